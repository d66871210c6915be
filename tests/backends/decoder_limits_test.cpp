// What a file name or a pushed stream may make the decoder library do: open
// local files only, read nothing beyond what is pushed, and stay within its
// limits of picture size, streams and memory; and what a picture file that
// cannot be written leaves: an error number and no file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media_fixture.h"
#include "outside/decoder.h"
#include "qs71_linux.h"

namespace {

using namespace std::chrono_literals;

// A local TCP port that notices any connection made to it.
class Listener {
 public:
  // Binding to port 0 lets the system pick a free one, which getsockname then reads back. If any
  // step fails port_ stays 0, so tests assert that it is above 0 before they rely on the listener.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (fd_ >= 0 && bind(fd_, generic, length) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, generic, &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Listener() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x.ts"; }
  // Nothing accepts connections, so one that was made stays queued and keeps the socket readable.
  // One look without waiting, after all attempts, is therefore enough to notice an earlier
  // connection.
  bool Connected() const {
    pollfd waiting{fd_, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The stream is a temporary that is flushed and closed at the end of its statement, so the file is
// complete when its path is returned.
std::string Write(const std::string& name, const std::string& bytes) {
  std::string path = (media::Folder() / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes of no format, the same in every run.
std::string Noise(size_t size) {
  std::mt19937 random(static_cast<uint32_t>(size));
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(random());
  }
  return bytes;
}

// An HLS playlist with a single two-second entry. The end tag marks it as finished, so a reader
// has no reason to load it again for more entries.
std::string Playlist(const std::string& entry) {
  return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + entry +
         "\n#EXT-X-ENDLIST\n";
}

// Media made by the ffmpeg CLI, once.
std::string Made(const std::string& name, const std::string& arguments) {
  // A file already in the folder is used again. A failed ffmpeg run is not reported here, so a
  // caller that needs to tell has to check that the file exists.
  std::string path = (media::Folder() / name).string();
  if (!std::filesystem::exists(path)) {
    media::Run("ffmpeg -v error -y " + arguments + " '" + path + "' 2>&1");
  }
  return path;
}

// Only the width is large: 8704 x 64 is 557056 pixels, far fewer than the 4096 x 4096 picture that
// another test here opens. The refusal must therefore come from the length of a side, not from the
// area. TallTs does the same for the height.
std::string WideH264() {
  return Made("wide.h264",
              "-f lavfi -i color=size=8704x64:rate=25 -frames:v 3 -c:v libx264 -f h264");
}
std::string TallTs() {
  return Made("tall.ts",
              "-f lavfi -i color=size=256x8704:rate=25 -frames:v 3 -c:v libx264 -f mpegts");
}
std::string ManyStreamsTs() {
  std::string maps = "-map 0:v";
  // With the video stream this makes QS71_MAX_STREAMS + 9 streams, clearly past the limit. All the
  // audio streams are copies of one input, which keeps the file small.
  for (int i = 0; i < QS71_MAX_STREAMS + 8; ++i) {
    maps += " -map 1:a";
  }
  return Made("many-streams.ts",
              "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=duration=0.2 -frames:v 5 " +
                  maps + " -c:v libx264 -c:a mp2 -f mpegts");
}
// A header that announces a picture of 9000 x 9000, and a little of it.
std::string HugeY4m() {
  // One whole picture would take 9000 * 9000 * 3 / 2 = 121500000 bytes, but only 4096 follow. The
  // refusal has to come from the announced size, before a full picture could arrive.
  return Write("huge.y4m",
               "YUV4MPEG2 W9000 H9000 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(4096, '\x80'));
}

// Holds a decoder port for the length of a scope. Checks use EXPECT because ASSERT returns from
// the function, which a constructor or destructor does not allow. Where a callback gets a local
// object as its user, the Port is declared after that object and so is freed before it.
class Port {
 public:
  Port() { EXPECT_EQ(QS71_Vexo_GetPort(&id), 1); }
  ~Port() { EXPECT_EQ(QS71_Vexo_FreePort(id), 1); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  int32_t id = -1;
};

// The user pointer must be an atomic counter that outlives the playing, since the decoder's
// display thread adds to it.
void QS71_CALL CountShown(const DisplayInfo* info) {
  static_cast<std::atomic<int>*>(info->user)->fetch_add(1);
}

// Nothing is open on the port: it cannot play and has no picture size.
void ExpectNothingOpen(int32_t port) {
  // The failed Play sets a last error of its own, so callers read the error of the refused opening
  // before they call this.
  EXPECT_EQ(QS71_Vexo_Play(port, nullptr), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_WRONG_ORDER);
  int32_t width = 0;
  int32_t height = 0;
  EXPECT_EQ(QS71_Vexo_GetPictureSize(port, &width, &height), 0);
}

// Opening name is refused with error, and leaves nothing open.
void ExpectOpeningRefused(int32_t port, const std::string& name, int32_t error) {
  SCOPED_TRACE(name);
  EXPECT_EQ(QS71_Vexo_OpenFile(port, name.c_str()), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), error);
  ExpectNothingOpen(port);
}

TEST(DecoderLimitsTest, FilesOpenThroughTheFileProtocolOnly) {
  const std::string clip = media::H264Ts().path;
  const Listener listener;
  ASSERT_GT(listener.Port(), 0);
  const std::vector<std::pair<std::string, int32_t>> refused = {
      {listener.Url(), QS71_ERR_CANNOT_OPEN},
      {"tcp://127.0.0.1:" + std::to_string(listener.Port()), QS71_ERR_CANNOT_OPEN},
      {"concat:" + clip + "|" + clip, QS71_ERR_CANNOT_OPEN},
      {"subfile,,start,0,end,100,,:" + clip, QS71_ERR_CANNOT_OPEN},
      {"pipe:0", QS71_ERR_CANNOT_OPEN},
      {"data:video/mp2t;base64,RwAAEA==", QS71_ERR_CANNOT_OPEN},
      {Write("http.m3u8", Playlist(listener.Url())), QS71_ERR_NOT_SUPPORTED},
      {Write("concat.m3u8", Playlist("concat:" + clip + "|" + clip)), QS71_ERR_NOT_SUPPORTED},
      {Write("subfile.m3u8", Playlist("subfile,,start,0,end,0,,:" + clip)), QS71_ERR_NOT_SUPPORTED},
      {Write("local.m3u8", Playlist(clip)), QS71_ERR_NOT_SUPPORTED},
      {Write("http.ffconcat", "ffconcat version 1.0\nfile '" + listener.Url() + "'\n"),
       QS71_ERR_NOT_SUPPORTED},
      {Write("local.ffconcat", "ffconcat version 1.0\nfile '" + clip + "'\n"),
       QS71_ERR_NOT_SUPPORTED},
  };
  Port port;
  for (const auto& [name, error] : refused) {
    ExpectOpeningRefused(port.id, name, error);
  }
  EXPECT_FALSE(listener.Connected());
  for (const std::string& name : {clip, "file:" + clip}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(QS71_Vexo_OpenFile(port.id, name.c_str()), 1);
    int32_t width = 0;
    int32_t height = 0;
    EXPECT_EQ(QS71_Vexo_GetPictureSize(port.id, &width, &height), 1);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(QS71_Vexo_CloseFile(port.id), 1);
  }
}

// A file that opens and reads but holds no media is of an unknown format,
// whatever container its name promises; a file that is not there cannot be
// opened.
TEST(DecoderLimitsTest, AFileThatIsNoMediaIsOfAnUnknownFormat) {
  const std::vector<std::pair<std::string, int32_t>> refused = {
      {Write("notes.txt", "Shopping list:\n- milk\n- bread\n"), QS71_ERR_UNKNOWN_FORMAT},
      {Write("noise.bin", Noise(65536)), QS71_ERR_UNKNOWN_FORMAT},
      {Write("noise.mp4", Noise(4096)), QS71_ERR_UNKNOWN_FORMAT},
      {Write("empty.ts", ""), QS71_ERR_UNKNOWN_FORMAT},
      {Write("empty.mp4", ""), QS71_ERR_UNKNOWN_FORMAT},
      {(media::Folder() / "missing.mp4").string(), QS71_ERR_CANNOT_OPEN},
  };
  Port port;
  for (const auto& [name, error] : refused) {
    ExpectOpeningRefused(port.id, name, error);
  }
}

TEST(DecoderLimitsTest, FilesBeyondTheLimitsAreRefused) {
  Port port;
  for (const std::string& name : {WideH264(), TallTs(), HugeY4m(), ManyStreamsTs()}) {
    ASSERT_TRUE(std::filesystem::exists(name)) << "ffmpeg made no file: " << name;
    ExpectOpeningRefused(port.id, name, QS71_ERR_LIMIT);
  }
}

// Pushes bytes again and again until the stream is refused (or 20 s pass):
// the error number of the refusal, and no picture shown.
int32_t PushUntilRefused(const std::string& bytes, std::atomic<int>* shown) {
  Port port;
  // No header is handed over, so the format has to be found from the pushed bytes alone.
  EXPECT_EQ(QS71_Vexo_OpenStream(port.id, nullptr, 0, 256 * 1024), 1);
  QS71_Vexo_SetDisplayCallBackEx(port.id, CountShown, shown);
  EXPECT_EQ(QS71_Vexo_Play(port.id, nullptr), 1);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int32_t error = QS71_OK;
  while (error == QS71_OK && std::chrono::steady_clock::now() < deadline) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // Each round pushes the whole content from its beginning, whether or not the last push was
    // taken.
    if (QS71_Vexo_InputData(port.id, data, static_cast<uint32_t>(bytes.size())) == 0) {
      error = QS71_Vexo_GetLastError(port.id);
      // A full buffer is no refusal, only a sign that the decoder has yet to catch up. The error
      // goes back to QS71_OK so that the loop goes on. If the deadline passes without a refusal,
      // QS71_OK is returned and the caller's comparison fails.
      if (error == QS71_ERR_BUFFER_FULL) {
        error = QS71_OK;
        std::this_thread::sleep_for(1ms);
      }
    }
  }
  EXPECT_EQ(QS71_Vexo_CloseStream(port.id), 1);
  return error;
}

TEST(DecoderLimitsTest, PushedStreamsOpenNothingThemselves) {
  const Listener listener;
  ASSERT_GT(listener.Port(), 0);
  // Long enough for the format to be found from the first bytes.
  const std::string padding(4096, '#');
  // A network address, a plain local path and a nested protocol: none may be followed from pushed
  // data, not even the local file that could be opened by name.
  for (const std::string& entry : {listener.Url(), media::H264Ts().path,
                                   "concat:" + media::H264Ts().path + "|" + media::H264Ts().path}) {
    SCOPED_TRACE(entry);
    std::atomic<int> shown{0};
    EXPECT_EQ(PushUntilRefused(Playlist(entry) + padding + "\n", &shown), QS71_ERR_NOT_SUPPORTED);
    EXPECT_EQ(shown.load(), 0);
  }
  EXPECT_FALSE(listener.Connected());
}

TEST(DecoderLimitsTest, PushedStreamsBeyondTheLimitsAreRefused) {
  for (const std::string& name : {WideH264(), TallTs(), HugeY4m(), ManyStreamsTs()}) {
    SCOPED_TRACE(name);
    std::atomic<int> shown{0};
    EXPECT_EQ(PushUntilRefused(Bytes(name), &shown), QS71_ERR_LIMIT);
    EXPECT_EQ(shown.load(), 0);
  }
}

TEST(DecoderLimitsTest, ASourceBufferBeyondItsLimitIsRefused) {
  Port port;
  // The limit itself is still allowed: one byte more is refused, and exactly QS71_MAX_SOURCE_BYTES
  // opens below. The value between them is the largest of 32 bits, where adding anything to the
  // size would wrap round to a small number.
  EXPECT_EQ(QS71_Vexo_OpenStream(port.id, nullptr, 0, QS71_MAX_SOURCE_BYTES + 1), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port.id), QS71_ERR_LIMIT);
  EXPECT_EQ(QS71_Vexo_OpenStream(port.id, nullptr, 0, 0xFFFFFFFFu), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port.id), QS71_ERR_LIMIT);
  EXPECT_EQ(QS71_Vexo_OpenStream(port.id, nullptr, 0, QS71_MAX_SOURCE_BYTES), 1);
  EXPECT_EQ(QS71_Vexo_CloseStream(port.id), 1);
}

// Large pictures queue for display no further than the memory bound, however
// many display buffers were asked for.
TEST(DecoderLimitsTest, DecodedPicturesWaitWithinTheMemoryBound) {
  const std::string big = Made("big.ts",
                               "-f lavfi -i color=size=4096x4096:rate=25 -frames:v 14 -c:v "
                               "libx264 -preset ultrafast -g 100 -f mpegts");
  // A 4:2:0 picture takes one and a half bytes a pixel, here 25165824 bytes. The division rounds
  // down, so fitting counts whole pictures within the bound.
  const uint32_t picture = 4096 * 4096 * 3 / 2;
  const uint32_t fitting = QS71_MAX_QUEUED_BYTES / picture;
  // At most 12 may fit, so the clip of 14 pictures has at least two to spare. Otherwise the queue
  // could stop growing because the clip had ended, and the test would prove nothing about the
  // bound.
  ASSERT_LT(fitting, 13u);
  Port port;
  ASSERT_EQ(QS71_Vexo_OpenFile(port.id, big.c_str()), 1);
  ASSERT_EQ(QS71_Vexo_SetDisplayBuf(port.id, QS71_MAX_DISPLAY_BUFFERS), 1);
  ASSERT_EQ(QS71_Vexo_Play(port.id, nullptr), 1);
  // While paused, the display takes no pictures from the queue, so it fills up to whatever limit
  // holds.
  ASSERT_EQ(QS71_Vexo_Pause(port.id, 1), 1);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Waits for the queue to reach the bound; the check after the further pause then shows that it
  // did not grow past it.
  while (QS71_Vexo_GetBufferValue(port.id, QS71_BUFFER_DECODED_FRAMES) < fitting &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(300ms);  // room for any picture beyond the bound
  EXPECT_EQ(QS71_Vexo_GetBufferValue(port.id, QS71_BUFFER_DECODED_FRAMES), fitting);
  EXPECT_EQ(QS71_Vexo_Stop(port.id), 1);
}

}  // namespace

namespace {

// Filled by RecordSize on the display thread while the test looks at it, so sizes is touched only
// with the mutex held.
struct Shown {
  std::mutex mutex;
  std::vector<std::pair<int32_t, int32_t>> sizes;
};

void QS71_CALL RecordSize(const DisplayInfo* info) {
  auto* shown = static_cast<Shown*>(info->user);
  std::lock_guard<std::mutex> lock(shown->mutex);
  shown->sizes.emplace_back(info->width, info->height);
}

// Sends the bytes in blocks of at most 4096 and moves on only when a block is accepted: 10000
// bytes go as 4096, 4096 and 1808. When the buffer is full, the same block is tried again. Any
// other error ends the push, but ASSERT leaves only this function, not the test that called it.
void Push(int32_t port, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const size_t block = std::min<size_t>(4096, bytes.size() - sent);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data() + sent);
    if (QS71_Vexo_InputData(port, data, static_cast<uint32_t>(block)) == 1) {
      sent += block;
    } else {
      ASSERT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_BUFFER_FULL);
      std::this_thread::sleep_for(1ms);
    }
  }
}

// A stream whose pictures grow beyond the limit on the way: those pictures
// are not decoded, and the stream plays on when they shrink again.
TEST(DecoderLimitsTest, PicturesBeyondTheLimitInAStreamAreSkipped) {
  const media::Clip& clip = media::H264Ts();
  const std::string wide = Made("wide.ts",
                                "-f lavfi -i color=size=8704x64:rate=25 -frames:v 12 -c:v libx264 "
                                "-f mpegts");
  Shown shown;
  Port port;
  ASSERT_EQ(QS71_Vexo_OpenStream(port.id, nullptr, 0, 256 * 1024), 1);
  QS71_Linux_SetPacing(port.id, 0);
  QS71_Vexo_SetDisplayCallBackEx(port.id, RecordSize, &shown);
  ASSERT_EQ(QS71_Vexo_Play(port.id, nullptr), 1);
  Push(port.id, Bytes(clip.path));
  Push(port.id, Bytes(wide));
  Push(port.id, Bytes(clip.path));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(shown.mutex);
      if (shown.sizes.size() >= 2 * clip.md5s.size() - 4) {
        break;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  // Closed before the sizes are read: the display callback takes the same lock.
  EXPECT_EQ(QS71_Vexo_CloseStream(port.id), 1);
  std::lock_guard<std::mutex> lock(shown.mutex);
  EXPECT_GE(shown.sizes.size(), 2 * clip.md5s.size() - 4);
  for (const auto& [width, height] : shown.sizes) {
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
  }
}

}  // namespace

namespace {

// A picture converted to a file from the display callback, as the plugin's
// snapshots of displayed frames convert it, within a limit of file size (a
// write beyond it fails with EFBIG, cutting the file short as a full file
// system would): the result, and the port's last error after it.
struct Conversion {
  const char* what;
  bool jpeg;
  std::string path;
  int32_t expected;  // QS71_OK: converted
  // Without a value of its own, a conversion runs under no limit beyond the one the process
  // already has.
  rlim_t fileLimit = RLIM_INFINITY;
  // -1 means that the conversion was never tried, as distinct from 0, a conversion that failed.
  int32_t converted = -1;
  int32_t lastError = -1;
};

// The test fills conversions before playing starts. The callback then writes the results into
// them, and the test reads them only after it has seen done, which is set and read under the
// mutex.
struct Converting {
  std::vector<Conversion> conversions;
  std::atomic<bool> claimed{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

void QS71_CALL ConvertShown(const DisplayInfo* info) {
  auto* converting = static_cast<Converting*>(info->user);
  // exchange returns the old value, so only the first displayed picture gets past this. Later ones
  // return at once, and every conversion works on the same frame.
  if (converting->claimed.exchange(true)) {
    return;
  }
  for (Conversion& c : converting->conversions) {
    QS71_Vexo_SetDDrawDevice(info->port, 1);  // another last error before each
    rlimit unlimited{};
    getrlimit(RLIMIT_FSIZE, &unlimited);
    // Only the soft limit is lowered. The hard limit stays, because a process without privileges
    // could not raise it again and the old soft limit has to come back afterwards.
    rlimit limited = unlimited;
    // A soft limit above the hard one would be rejected. A fileLimit of 100 gives 100 bytes, and
    // RLIM_INFINITY gives the hard limit.
    limited.rlim_cur = std::min(c.fileLimit, unlimited.rlim_max);
    setrlimit(RLIMIT_FSIZE, &limited);
    c.converted = c.jpeg
                      ? QS71_Vexo_ConvertToJpegFile(info->frame, info->frameSize, info->width,
                                                    info->height, info->frameType, c.path.c_str())
                      : QS71_Vexo_ConvertToBmpFile(info->frame, info->frameSize, info->width,
                                                   info->height, info->frameType, c.path.c_str());
    // The limit applies to the whole process, so it is lifted straight after the conversion,
    // before anything else needs to write.
    setrlimit(RLIMIT_FSIZE, &unlimited);
    // Read before the next round, whose first call replaces the last error.
    c.lastError = QS71_Vexo_GetLastError(info->port);
  }
  {
    // Setting done under the mutex means the waiting test cannot check it, find it false and then
    // miss the notification.
    std::lock_guard<std::mutex> lock(converting->mutex);
    converting->done = true;
  }
  converting->changed.notify_all();
}

TEST(DecoderLimitsTest, APictureFileNotWrittenWholeSaysWhyAndIsNotLeft) {
  namespace fs = std::filesystem;
  const fs::path folder = media::Folder() / "conversions";
  fs::create_directories(folder / "read-only");
  std::ofstream(folder / "plain") << "not a folder";
  fs::permissions(folder / "read-only", fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
  Converting converting;
  for (const bool jpeg : {true, false}) {
    const std::string name = jpeg ? "shot.jpg" : "shot.bmp";
    auto& table = converting.conversions;
    table.push_back({"a writable folder", jpeg, (folder / name).string(), QS71_OK});
    table.push_back({"a folder that is a plain file (ENOTDIR)", jpeg,
                     (folder / "plain" / name).string(), QS71_ERR_WRITE_FILE});
    // This device opens normally but fails each write with ENOSPC, so the error arises in writing
    // and not in opening.
    table.push_back({"a full device (ENOSPC)", jpeg, "/dev/full", QS71_ERR_WRITE_FILE});
    // The trailing 100 is fileLimit, which the other rows leave at its default.
    table.push_back({"a file cut short after 100 bytes (EFBIG)", jpeg,
                     (folder / ("short-" + name)).string(), QS71_ERR_WRITE_FILE, 100});
    if (geteuid() != 0) {  // modes bind all but root
      table.push_back({"a read-only folder (EACCES)", jpeg, (folder / "read-only" / name).string(),
                       QS71_ERR_WRITE_FILE});
    }
  }
  // Beyond the limit, a write fails instead of ending the process.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  {
    // The port lives in a scope of its own: it is stopped and freed before the signal gets back
    // its old action and before the results are read.
    Port port;
    ASSERT_EQ(QS71_Vexo_OpenFile(port.id, media::H264Ts().path.c_str()), 1);
    QS71_Vexo_SetDisplayCallBackEx(port.id, ConvertShown, &converting);
    ASSERT_EQ(QS71_Vexo_Play(port.id, nullptr), 1);
    {
      std::unique_lock<std::mutex> lock(converting.mutex);
      // The predicate also covers a callback that finished before the wait began. After 20 seconds
      // the wait gives up, and the assertion on done reports it.
      converting.changed.wait_for(lock, 20s, [&] { return converting.done; });
    }
    EXPECT_EQ(QS71_Vexo_Stop(port.id), 1);
  }
  // Restored before the assertion, which may leave the test early.
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(converting.done) << "no picture was shown";
  for (const Conversion& c : converting.conversions) {
    SCOPED_TRACE(std::string(c.jpeg ? "JPEG, " : "BMP, ") + c.what);
    if (c.expected == QS71_OK) {
      EXPECT_EQ(c.converted, 1);
      EXPECT_GT(fs::file_size(c.path), 100u);  // larger than the file cut short
      continue;
    }
    EXPECT_EQ(c.converted, 0);
    EXPECT_EQ(c.lastError, c.expected);
    // The device was there before the conversion and has to survive it: clearing away a failed
    // file must not remove a device node.
    if (c.path == "/dev/full") {
      EXPECT_TRUE(fs::is_character_file(c.path));
    } else {
      EXPECT_FALSE(fs::exists(c.path));
    }
  }
  // Deleting anything inside a folder takes write permission on it, so the permission is given
  // back before the whole tree is removed.
  fs::permissions(folder / "read-only", fs::perms::owner_all);
  fs::remove_all(folder);
}

}  // namespace

namespace {

int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0;
  int64_t resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Sixteen standard-definition live channels hold over a hundred MB of
// pictures and decoders; once the last port is freed the process gives that
// memory back instead of keeping it in the allocator's free lists.
TEST(DecoderMemoryTest, WhatClosedChannelsHeldIsHandedBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory by design";
#endif
  const std::string clip = Made("memory-576p.ts",
                                "-f lavfi -i testsrc2=size=704x576:rate=25 -frames:v 60 -c:v "
                                "libx264 -preset ultrafast -bf 0 -g 25 -f mpegts");
  std::ifstream in(clip, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  constexpr int kChannels = 16;
  const int64_t before = ResidentBytes();
  int64_t held = 0;
  {
    std::vector<std::unique_ptr<Port>> ports;
    std::vector<std::atomic<int>> shown(kChannels);
    for (int c = 0; c < kChannels; ++c) {
      ports.push_back(std::make_unique<Port>());
      const int32_t id = ports.back()->id;
      ASSERT_EQ(QS71_Vexo_OpenStream(id, nullptr, 0, 4 << 20), 1);
      QS71_Linux_SetPacing(id, 0);  // every picture decoded and shown
      QS71_Vexo_SetDisplayCallBackEx(id, CountShown, &shown[static_cast<size_t>(c)]);
      ASSERT_EQ(QS71_Vexo_Play(id, nullptr), 1);
      ASSERT_EQ(QS71_Vexo_InputData(id, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<uint32_t>(bytes.size())),
                1);
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (const std::atomic<int>& count : shown) {
      while (count.load() < 40 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      ASSERT_GE(count.load(), 40);
    }
    held = ResidentBytes() - before;
  }  // every port freed
  const int64_t kept = ResidentBytes() - before;
  EXPECT_GT(held, int64_t{64} << 20) << "the channels held less than the test is about";
  EXPECT_LT(kept, int64_t{16} << 20) << "held " << (held >> 20) << " MB while playing";
}

}  // namespace
