#include "platform/os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace {

namespace fs = std::filesystem;

class OsTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        "playplugin-os-" + std::to_string(os::CurrentThreadId()) + "-" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');  // a case of a table
    root = fs::temp_directory_path() / name;
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  std::string Path(const std::string& name) const { return (root / name).string(); }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root;
};

TEST_F(OsTest, FoldersAreCreatedOneLevelAtATime) {
  EXPECT_FALSE(os::PathExists(Path("a").c_str()));
  // The parent "a" does not exist yet, and missing parents are not filled in.
  EXPECT_FALSE(os::CreateFolder(Path("a/b").c_str()));
  EXPECT_TRUE(os::CreateFolder(Path("a").c_str()));
  EXPECT_TRUE(os::PathExists(Path("a").c_str()));
  // Creating a folder that is already there also gives false, so false alone does not mean that
  // the folder is missing.
  EXPECT_FALSE(os::CreateFolder(Path("a").c_str()));
  EXPECT_TRUE(os::CreateFolder(Path("a/b").c_str()));
  EXPECT_FALSE(os::PathExists(nullptr));
  EXPECT_FALSE(os::CreateFolder(nullptr));
}

TEST_F(OsTest, WriteWholeFileCreatesAndReplaces) {
  const std::string file = Path("shot.jpg");
  // 77 is a marker: both writes succeed and must leave it untouched.
  uint32_t systemError = 77;
  EXPECT_EQ(os::WriteWholeFile(file.c_str(), "first picture", 13, &systemError), 0);
  // 6 bytes go over 13. Without truncation the file would read "secondpicture".
  EXPECT_EQ(os::WriteWholeFile(file.c_str(), "second", 6, &systemError), 0);
  EXPECT_EQ(Contents(file), "second");
  EXPECT_EQ(systemError, 77u);
  EXPECT_TRUE(os::PathExists(file.c_str()));
}

TEST_F(OsTest, WriteIntoAMissingFolderGivesTheSystemError) {
  uint32_t systemError = 0;
  EXPECT_EQ(os::WriteWholeFile(Path("missing/shot.bmp").c_str(), "x", 1, &systemError), -1);
#if defined(_WIN32)
  EXPECT_EQ(systemError, 3u);  // ERROR_PATH_NOT_FOUND
#else
  EXPECT_EQ(systemError, 2u);  // ENOENT
#endif
}

#ifndef _WIN32
struct CutShortCase {
  const char* name;
  rlim_t fileLimit;  // bytes the file may grow to
  size_t size;
};

class OsCutShortTest : public OsTest, public testing::WithParamInterface<CutShortCase> {};

// In a child limited to fileLimit bytes a file (a write beyond it fails with
// EFBIG, as on a full disk): the write fails with the system error and leaves
// no file.
TEST_P(OsCutShortTest, FileNotWrittenWholeIsRemoved) {
  const std::string file = Path("shot.bmp");
  const std::string picture(GetParam().size, 'B');
  int results[2] = {};
  ASSERT_EQ(::pipe(results), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = GetParam().fileLimit;
    uint32_t systemError = 0;
    int32_t written[2] = {-2, -2};
    if (::setrlimit(RLIMIT_FSIZE, &limit) == 0) {
      written[0] = os::WriteWholeFile(file.c_str(), picture.data(), picture.size(), &systemError);
      written[1] = static_cast<int32_t>(systemError);
    }
    ::_exit(::write(results[1], written, sizeof written) == sizeof written ? 0 : 1);
  }
  ::close(results[1]);
  int32_t written[2] = {};
  EXPECT_EQ(::read(results[0], written, sizeof written), static_cast<ssize_t>(sizeof written));
  ::close(results[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(written[0], -1);
  EXPECT_EQ(written[1], EFBIG);
  EXPECT_FALSE(fs::exists(file));
}

INSTANTIATE_TEST_SUITE_P(Limits, OsCutShortTest,
                         testing::Values(CutShortCase{"Empty", 0, 64},
                                         CutShortCase{"CutAfter100Bytes", 100, 4096}),
                         [](const testing::TestParamInfo<CutShortCase>& param) {
                           return param.param.name;
                         });
#endif

TEST(OsThreadTest, ThreadIdsAreStablePerThreadAndDistinct) {
  const uint32_t mine = os::CurrentThreadId();
  EXPECT_EQ(os::CurrentThreadId(), mine);
  uint32_t other = mine;
  std::thread([&] { other = os::CurrentThreadId(); }).join();
  EXPECT_NE(other, mine);
}

#ifndef _WIN32
// The id is kept per thread; a forked child's only thread has the child's id.
TEST(OsThreadTest, ForkedChildHasItsOwnThreadId) {
  const uint32_t parent = os::CurrentThreadId();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports through its exit status, as a failed EXPECT in it would not reach the
    // parent. _exit skips the exit handlers and stdio buffers inherited from the parent.
    const uint32_t id = os::CurrentThreadId();
    ::_exit(id == static_cast<uint32_t>(::getpid()) && id != parent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(OsClockTest, CalendarSecondsAreSecondsSince1970) {
  const auto now = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(std::abs(os::CalendarSeconds() - now), 2);
  EXPECT_GT(os::CalendarSeconds(), int64_t{1700000000});
}

TEST(OsWindowTest, UnknownWindowHasNoSize) {
  // Starting at -1 shows that the zeros were written by the call.
  int32_t width = -1;
  int32_t height = -1;
  os::WindowClientSize(nullptr, &width, &height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
}

}  // namespace
