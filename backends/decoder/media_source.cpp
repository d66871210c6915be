/*
 * Keeps what a port plays, a file opened in one step or a stream opened part by part, with one
 * mutex over the members. For a stream, OpenStream makes a buffer and a reader over it, Input
 * fills the buffer, OpenStreamPart opens a VideoFile on the reader, and NextPart tells whether
 * another part is to be opened. Calls that may wait for bytes run with the mutex free, so that
 * Input can still deliver them and Interrupt can still close the buffer. Once a file or part is
 * held, OpenFile and OpenStream both refuse until Release.
 */
#include "media_source.h"

#include <string>
#include <utility>

#include "qs71_linux.h"

namespace qs71 {

void MediaSource::TakeFormat(const VideoFile& file) {
  // The values fill MediaFormat in the order its members are declared. Width and height have the
  // same type, so swapping them would still compile.
  format_ = MediaFormat{file.TimeBase(), file.FrameRate(), file.Duration(),
                        file.StartPts(), file.Width(),     file.Height()};
}

int32_t MediaSource::OpenFile(const std::string& name, AudioSink* sound) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  std::unique_ptr<VideoFile> file;
  const int32_t opened = VideoFile::Open(name, &file);
  if (opened != QS71_OK) {
    return opened;
  }
  // What may run out of memory comes first: a refused opening changes
  // nothing.
  std::string kept = name;
  auto index = std::make_shared<FileIndex>();
  file->SetAudioSink(sound);
  // Must come before file is moved into file_, which leaves the local pointer null.
  TakeFormat(*file);
  name_ = std::move(kept);
  file_ = std::move(file);
  index_ = std::move(index);
  return QS71_OK;
}

int32_t MediaSource::OpenStream(uint32_t capacity, bool realTime) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr || buffer_ != nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  if (capacity == 0) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  if (capacity > QS71_MAX_SOURCE_BYTES) {
    return QS71_ERR_LIMIT;
  }
  // Both are built as locals first: if the reader's allocation throws, buffer_ is still null and
  // the stream does not count as opened.
  auto buffer = std::make_unique<SourceBuffer>(capacity);
  auto reader = std::make_unique<StreamReader>(*buffer);
  buffer_ = std::move(buffer);
  reader_ = std::move(reader);
  refusal_ = QS71_OK;
  realTime_ = realTime;
  last_ = Decoded{};
  return QS71_OK;
}

int32_t MediaSource::Input(const uint8_t* data, uint32_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (buffer_ == nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  if (data == nullptr && size > 0) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  if (refusal_ != QS71_OK) {
    return refusal_;  // the stream cannot be played: its bytes would only wait
  }
  return buffer_->Push(data, size) ? QS71_OK : QS71_ERR_BUFFER_FULL;
}

int32_t MediaSource::ClearStream() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (buffer_ == nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  buffer_->Clear();
  reader_->Clear();
  return QS71_OK;
}

void MediaSource::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (buffer_ != nullptr) {
    buffer_->Close();
  }
  if (index_ != nullptr) {
    index_->Cancel();  // a long file's index is not waited for
  }
}

void MediaSource::EndStream() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (buffer_ != nullptr) {
    buffer_->Close();
  }
}

void MediaSource::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  file_.reset();
  index_.reset();
  // The reader goes before the buffer it was built on, and the file before both, since a stream's
  // part reads through the reader.
  reader_.reset();
  buffer_.reset();
  refusal_ = QS71_OK;
  name_.clear();
}

bool MediaSource::HasMedia() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr || buffer_ != nullptr;
}

bool MediaSource::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

bool MediaSource::IsStream() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffer_ != nullptr;
}

bool MediaSource::RealTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffer_ != nullptr && realTime_;
}

uint32_t MediaSource::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffer_ == nullptr ? 0 : static_cast<uint32_t>(buffer_->Waiting());
}

MediaSource::IndexWork MediaSource::IndexJob() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr || index_ == nullptr) {
    return IndexWork{};
  }
  // The job holds its own share of the index and a copy of the path, so both outlive a Release
  // while the index thread works.
  return IndexWork{index_, name_, file_->VideoStream(),
                   FileIndex::Untimed{file_->StartPts(), file_->FrameDuration()}};
}

MediaFormat MediaSource::Format() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return format_;
}

std::shared_ptr<FileIndex> MediaSource::Index() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_;
}

double MediaSource::DurationSeconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_ != nullptr && index_->Ready() && index_->Duration() > 0 ? index_->Duration()
                                                                        : format_.duration;
}

VideoFile* MediaSource::File() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_.get();
}

int32_t MediaSource::OpenStreamPart(AudioSink* sound) {
  StreamReader* reader = nullptr;
  bool realTime = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reader = reader_.get();
    realTime = realTime_;
  }
  if (reader == nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  // A part that fails to open leaves the former file_ and format_ in place, because they are
  // replaced only after success.
  std::unique_ptr<VideoFile> opened;
  const int32_t result = VideoFile::OpenStream(reader, realTime, &opened);
  if (result != QS71_OK) {
    return result;
  }
  opened->SetAudioSink(sound);
  std::lock_guard<std::mutex> lock(mutex_);
  TakeFormat(*opened);
  file_ = std::move(opened);
  return QS71_OK;
}

bool MediaSource::NextPart() {
  StreamReader* reader = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reader = reader_.get();
  }
  return reader != nullptr && reader->NextPart();
}

void MediaSource::Refuse(int32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusal_ = error;
}

bool MediaSource::FormatChanged(const Picture& picture, int codec) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A width of 0 means no picture came yet, so the first never counts as a change. After 1280x720,
  // a 1920x1080 picture gives true once; the next of that size gives false, as last_ is updated
  // every time.
  const bool changed = last_.width != 0 && (picture.width != last_.width ||
                                            picture.height != last_.height || codec != last_.codec);
  last_ = Decoded{picture.width, picture.height, codec};
  return changed;
}

}  // namespace qs71
