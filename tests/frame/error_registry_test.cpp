#include "frame/error_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame/call_frame.h"
#include "plugin_fixture.h"

namespace {

using RegistryTest = PluginTest;

struct Translation {
  int32_t recorded;
  int32_t read;
};

class TranslationTest : public PluginTest, public testing::WithParamInterface<Translation> {};

TEST_P(TranslationTest, RecordedCodeReadsBackTranslated) {
  frame::Record(GetParam().recorded);
  EXPECT_EQ(LastError(), GetParam().read);
}

// The header's macro gives a host the registry's translation.
TEST_P(TranslationTest, TheHeadersMacroTranslatesAsTheRegistry) {
  EXPECT_EQ(PLAY_ERR_DECODER(GetParam().recorded), GetParam().read);
}

// The cases sit on the edges of the translation: 33 becomes 8033 but 34 stays 34, and 99 becomes
// 8099 between the unchanged 98 and 100. Codes already in the 8000 range must not be shifted a
// second time, so 8001 stays 8001.
INSTANTIATE_TEST_SUITE_P(CodeTable, TranslationTest,
                         testing::Values(Translation{0, 8000}, Translation{1, 8001},
                                         Translation{5, 8005}, Translation{33, 8033},
                                         Translation{34, 34}, Translation{37, 37},
                                         Translation{98, 98}, Translation{99, 8099},
                                         Translation{100, 100}, Translation{-1, -1},
                                         Translation{INT_MIN, INT_MIN}, Translation{8001, 8001},
                                         Translation{8034, 8034}, Translation{8037, 8037}));

TEST_F(RegistryTest, LastRecordingWinsAndReadingResets) {
  frame::Record(3);
  frame::Record(8034);
  EXPECT_EQ(LastError(), 8034);
  EXPECT_EQ(LastError(), 0);
}

TEST_F(RegistryTest, ThreadThatNeverRecordedReadsZero) {
  // Starts at a value LastError should not return here, so the check passes only if the thread
  // really stored a 0.
  int32_t read = -2;
  std::thread([&] { read = LastError(); }).join();
  EXPECT_EQ(read, 0);
}

TEST_F(RegistryTest, ErrorsOfOneThreadAreInvisibleToAnother) {
  frame::Record(8001);
  int32_t otherRead = -2;
  int32_t otherOwn = -2;
  // The join puts the thread's writes before the checks, so plain integers are enough. This
  // thread's 8001 stays pending throughout and is read last.
  std::thread([&] {
    otherRead = LastError();
    frame::Record(7);
    otherOwn = LastError();
  }).join();
  EXPECT_EQ(otherRead, 0);
  EXPECT_EQ(otherOwn, 8007);
  EXPECT_EQ(LastError(), 8001);
}

TEST_F(RegistryTest, FiniForgetsErrorsAndTheRegistryComesBack) {
  frame::Record(8037);
  CPlaySDKError* before = CPlaySDKError::GetInstance();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(Play_Fini(), 0);
  EXPECT_EQ(LastError(), 0);
  // Reading 8002 rather than 2 shows that the new registry has its code table again, not just an
  // empty error store.
  frame::Record(2);
  EXPECT_EQ(LastError(), 8002);
}

TEST_F(RegistryTest, ClearAllAlsoEmptiesTheCodeTable) {
  CPlaySDKError* registry = CPlaySDKError::GetInstance();
  // With the table emptied, 5 has no translation left and comes back as 5 instead of 8005.
  registry->ClearAll();
  registry->RecordError(5);
  EXPECT_EQ(registry->TakeError(), 5);
}

TEST_F(RegistryTest, ConcurrentFirstUseMakesOneRegistry) {
  // Without this, an instance that already exists would be returned and no thread would have to
  // create one.
  CPlaySDKError::DestroyInstance();
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<CPlaySDKError*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread counts itself in and spins until all eight have arrived, so the GetInstance
      // calls overlap as closely as possible.
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      // The vector has its full size from the start and each thread writes its own element, so no
      // lock is needed.
      seen[i] = CPlaySDKError::GetInstance();
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (CPlaySDKError* instance : seen) {
    EXPECT_EQ(instance, seen[0]);
  }
  EXPECT_NE(seen[0], nullptr);
}

TEST_F(RegistryTest, ThreadsRecordingAtOnceEachReadTheirOwn) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // No two threads or rounds share a code: thread 0 ends at 599 and thread 1 begins at 600.
        // A value leaking from another thread therefore shows as a mismatch. The highest code is
        // 4099, below the 8000 range.
        const int32_t code = 100 + t * kRounds + round;
        frame::Record(code);
        if (LastError() != code) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  }
}

// The header's texts: one of its own for each code a host can read, the
// generic one for every other, as a host without the plugin loaded sees them.
TEST(ErrorTextTest, EachNamedCodeHasItsOwnTextAndOthersTheGenericOne) {
  const std::string unknown = "unknown error code";
  const std::vector<std::pair<int32_t, std::string>> named = {
      {0, "no error"},
      {8001, "an argument is missing or out of range"},
      {8002, "not in this state (not open or not playing)"},
      {8003, "no such decoder port"},
      {8006, "out of memory"},
      {8007, "the file cannot be opened or read"},
      {8008, "a thread could not be started"},
      {8009, "the media has no video stream"},
      {8010, "the file index is not built yet"},
      {8011, "the source buffer is full"},
      {8012, "the sound device cannot be opened"},
      {8013, "the volume is out of range"},
      {8014, "only a file can do this, not a stream"},
      {8016, "not supported by the decoder"},
      {8017, "unknown media format"},
      {8018, "no picture has been displayed yet"},
      {8019, "the video decoder cannot be started"},
      {8020, "the position cannot be reached"},
      {8021, "the picture is larger than the buffer"},
      {8022, "the window cannot be painted"},
      {8023, "the picture cannot be encoded"},
      {8024, "the picture file was not written whole"},
      {8026, "beyond a limit of the decoder"},
      {8034, "no decoder port is bound"},
      {8037, "not supported by the plugin"},
  };
  std::set<std::string> texts = {unknown};
  for (const auto& [code, text] : named) {
    EXPECT_EQ(PlayErrorText(code), text) << code;
    EXPECT_TRUE(texts.insert(text).second) << code << " shares its text";
  }
  for (const int32_t code : {7999, 8000, 8004, 8005, 8015, 8025, 8027, 8033, 8035, 8036, 8038, 8099,
                             1, 7, 17, -1, INT_MIN, INT_MAX}) {
    EXPECT_EQ(PlayErrorText(code), unknown) << code;
  }
}

}  // namespace
