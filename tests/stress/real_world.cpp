// The run's shared state: tags, violations, the allowed errors.
#include "real_world.h"

#include <algorithm>

#include "qs71_linux.h"
#include "real_calls.h"

namespace real_stress {
namespace {

// Every error number of the decoder library.
constexpr std::array<int32_t, 27> kDecoderNumbers = {
    QS71_ERR_BAD_ARGUMENT,    QS71_ERR_WRONG_ORDER,    QS71_ERR_NO_SUCH_PORT,
    QS71_ERR_DECODE_VIDEO,    QS71_ERR_DECODE_AUDIO,   QS71_ERR_OUT_OF_MEMORY,
    QS71_ERR_CANNOT_OPEN,     QS71_ERR_THREAD,         QS71_ERR_NO_VIDEO,
    QS71_ERR_INDEX_NOT_READY, QS71_ERR_BUFFER_FULL,    QS71_ERR_SOUND,
    QS71_ERR_VOLUME,          QS71_ERR_FILE_ONLY,      QS71_ERR_STREAM_ONLY,
    QS71_ERR_NOT_SUPPORTED,   QS71_ERR_UNKNOWN_FORMAT, QS71_ERR_NO_PICTURE,
    QS71_ERR_DECODER_INIT,    QS71_ERR_SEEK,           QS71_ERR_BUFFER_TOO_SMALL,
    QS71_ERR_DISPLAY,         QS71_ERR_ENCODE,         QS71_ERR_WRITE_FILE,
    QS71_ERR_NO_FREE_PORT,    QS71_ERR_LIMIT,          QS71_ERR_UNKNOWN};

// An error passes if it is 0, one of the plugin's three codes listed here, or a decoder number as
// PLAY_ERR_DECODER maps it; a bare decoder number is not matched by the loop.
bool Allowed(int32_t error) {
  if (OneOf(error, {0, PLAY_ERR_ARGUMENT, PLAY_ERR_NO_PORT, PLAY_ERR_NOT_SUPPORTED})) {
    return true;
  }
  for (const int32_t number : kDecoderNumbers) {
    if (error == PLAY_ERR_DECODER(number)) {
      return true;
    }
  }
  return false;
}

}  // namespace

HandleTag* HandleTags::Issue(Slot& slot) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The tag is built in place at the deque's end, so its address stays good for callbacks while
  // later tags are added.
  HandleTag& tag = tags_.emplace_back(slot);
  issued_.insert(&tag);
  return &tag;
}

bool HandleTags::Issued(const void* user) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Only the address is looked up, so user is never dereferenced and may be any pointer, even
  // null.
  return issued_.count(user) != 0;
}

long HandleTags::NotFreed() {
  const std::lock_guard<std::mutex> lock(mutex_);
  long notFreed = 0;
  for (const HandleTag& tag : tags_) {
    // A tag still in kFreeing counts too, so a free that never returned shows up here.
    notFreed += tag.phase.load() != HandleTag::kFreed ? 1 : 0;
  }
  return notFreed;
}

size_t HandleTags::Count() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return tags_.size();
}

void Violations::Add(const std::string& what) {
  std::string key = what;
  // With the digits gone, "Play recorded 12" and "Play recorded 345" share the key "Play recorded
  // " and become one kind with count 2.
  key.erase(std::remove_if(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }),
            key.end());
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Kind& kind : kinds_) {
    if (kind.key == key) {
      ++kind.count;
      return;
    }
  }
  // Past 50 kinds a new key is not stored, so each repeat of it adds to dropped_ again; kinds
  // already kept go on counting.
  if (kinds_.size() < 50) {
    kinds_.push_back(Kind{key, what, 1});
  } else {
    ++dropped_;
  }
}

std::vector<std::string> Violations::Take() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> all;
  for (const Kind& kind : kinds_) {
    all.push_back(kind.first +
                  (kind.count > 1 ? " (" + std::to_string(kind.count) + " times)" : ""));
  }
  kinds_.clear();
  if (dropped_ > 0) {
    all.push_back("... and " + std::to_string(dropped_) + " of other kinds");
  }
  return all;
}

void World::Rest(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(endMutex);
  // The condition is tested before sleeping and after each wakeup, so a rest begun after End
  // returns at once.
  ended.wait_for(lock, time, [this] { return !running.load(); });
}

void World::End() {
  {
    // Without the lock, the store and the notify could fall between a waiter's test and its sleep,
    // and it would sleep its full time.
    const std::lock_guard<std::mutex> lock(endMutex);
    running.store(false);
  }
  ended.notify_all();
}

bool OneOf(int64_t value, std::initializer_list<int64_t> allowed) {
  for (const int64_t each : allowed) {
    if (value == each) {
      return true;
    }
  }
  return false;
}

int32_t CheckLastError(const char* op) {
  // Only the address is used, as a non-null handle value, so the check needs no slot.
  static int anyHandle = 0;
  const int32_t error = PLAY(Play_GetLastError, reinterpret_cast<PlayHandle*>(&anyHandle));
  if (!Allowed(error)) {
    TheWorld().violations.Add(std::string(op) + " recorded " + std::to_string(error));
  }
  return error;
}

int32_t Command(const char* op, int32_t result) {
  // Result and error are judged separately: -1 with error 0 passes, while 5 is reported as "gave
  // 5".
  Expect(op, OneOf(result, {0, -1}), "gave " + std::to_string(result));
  return CheckLastError(op);
}

void Expect(const char* op, bool fine, const std::string& what) {
  if (!fine) {
    TheWorld().violations.Add(std::string(op) + ": " + what);
  }
}

}  // namespace real_stress
