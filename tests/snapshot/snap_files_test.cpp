/*
 * Checks how snapshot file names are put together, how their folders are created and how the
 * picture is written. FormatSnapFileName is tested with fixed inputs, so its cases compare whole
 * strings. BuildSnapFileName adds the current thread, the clock and a counter of the handle, so
 * its tests work out the expected parts at run time. The folder and file tests use a temporary
 * folder and look at what is really on disk.
 */
#include "snapshot/snap_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "playplugin.h"
#include "temp_folder.h"

namespace {

#if defined(_WIN32)
// The separator put between folder and file name when the folder does not already end in one.
constexpr const char* kSep = "\\";
#else
constexpr const char* kSep = "/";
#endif

// The handle's address as the names write it: a pointer's worth of digits.
std::string Hex(uintptr_t address) {
  char text[32];
  // The width is two digits for each byte of a pointer: 0x02A5F3C0 becomes 0000000002A5F3C0 with
  // 8-byte pointers and stays 02A5F3C0 with 4-byte ones.
  std::snprintf(text, sizeof text, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(address));
  return text;
}

struct NameCase {
  const char* folder;
  const char* prefix;
  int64_t seconds;
  int32_t sequence;
  const char* extension;
  std::string expected;  // with kSep standing for the appended separator
};

class SnapNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(SnapNameTest, FolderPrefixAndSuffix) {
  const NameCase& c = GetParam();
  // 468 and 0x02A5F3C0 take the places of the thread id and the handle's address. NativeFolder
  // runs first, so the expected names also show its work: outside Windows it turns backslashes
  // into slashes.
  EXPECT_EQ(FormatSnapFileName(NativeFolder(c.folder), c.prefix, 468, 0x02A5F3C0, c.seconds,
                               c.sequence, c.extension),
            c.expected);
}

// The cases cover a folder with and without a trailing separator, which is never doubled, an empty
// folder, which becomes ".", and an empty prefix, which still leaves its underscore. Seconds 950
// and counter 7 give "_9507".
std::vector<NameCase> NameCases() {
  return {
#if defined(_WIN32)
    NameCase{"D:\\pics", "cam01", 950,
             7,          "jpg",   "D:\\pics\\cam01_468_" + Hex(0x02A5F3C0) + "_9507.jpg"},
        NameCase{"D:\\pics\\", "cam01",
                 950,          7,
                 "jpg",        "D:\\pics\\cam01_468_" + Hex(0x02A5F3C0) + "_9507.jpg"},
        NameCase{"D:/pics/", "", 950, 8, "bmp", "D:/pics/_468_" + Hex(0x02A5F3C0) + "_9508.bmp"},
        NameCase{"", "", 950, 8, "bmp", ".\\_468_" + Hex(0x02A5F3C0) + "_9508.bmp"},
        NameCase{"pics", "a", 12, 3, "jpg", "pics\\a_468_" + Hex(0x02A5F3C0) + "_123.jpg"},
#else
    NameCase{"D:\\pics", "cam01", 950,
             7,          "jpg",   "D:/pics/cam01_468_" + Hex(0x02A5F3C0) + "_9507.jpg"},
        NameCase{"/srv/pics/", "cam01",
                 950,          7,
                 "jpg",        "/srv/pics/cam01_468_" + Hex(0x02A5F3C0) + "_9507.jpg"},
        NameCase{
            "/srv/pics\\", "", 950, 8, "bmp", "/srv/pics/_468_" + Hex(0x02A5F3C0) + "_9508.bmp"},
        NameCase{"", "", 950, 8, "bmp", "./_468_" + Hex(0x02A5F3C0) + "_9508.bmp"},
        NameCase{"pics", "a", 12, 3, "jpg", "pics/a_468_" + Hex(0x02A5F3C0) + "_123.jpg"},
#endif
        // The seconds and the counter run together.
        NameCase{"x/", "a", 1, 23, "jpg", "x/a_468_" + Hex(0x02A5F3C0) + "_123.jpg"}, NameCase {
      "x/", "a", -5, 0, "unknow", "x/a_468_" + Hex(0x02A5F3C0) + "_-50.unknow"
    }
  };
}

INSTANTIATE_TEST_SUITE_P(Names, SnapNameTest, testing::ValuesIn(NameCases()));

class SnapFolderTest : public testing::Test {
 protected:
  TempFolder temp;
};

// A handle that is never opened: its free calls no library.
struct UnopenedHandle {
  UnopenedHandle() = default;
  // Frees the handle even when an ASSERT leaves the test early. Copying is deleted because a copy
  // would free the same handle again.
  ~UnopenedHandle() { Play_FreePlayHandle(handle); }
  UnopenedHandle(const UnopenedHandle&) = delete;
  UnopenedHandle& operator=(const UnopenedHandle&) = delete;

  PlayHandle* const handle = Play_GetPlayHandle();
};

TEST_F(SnapFolderTest, BuildingANameCreatesTheFolderAndCountsUp) {
  const UnopenedHandle unopened;
  PlayHandle* const handle = unopened.handle;
  ASSERT_NE(handle, nullptr);
  // The counter belongs to the handle and goes on across folders and prefixes: after six names
  // here, the next one ends in 7.
  for (int i = 0; i < 6; ++i) {
    BuildSnapFileName("", temp.Path().c_str(), handle, "jpg");  // the handle's first six names
  }
  const std::string folder = temp.Path("shots");
  // The second may change while the name is built. Reading the clock on both sides gives the two
  // values the name can contain.
  const int64_t before = os::CalendarSeconds();
  const std::string name = BuildSnapFileName("cam01", folder.c_str(), handle, "jpg");
  const int64_t after = os::CalendarSeconds();
  EXPECT_TRUE(temp.IsFolder("shots"));
  const std::string start = folder + kSep + "cam01_" + std::to_string(os::CurrentThreadId()) + "_" +
                            Hex(reinterpret_cast<uintptr_t>(handle)) + "_";
  EXPECT_TRUE(name == start + std::to_string(before) + "7.jpg" ||
              name == start + std::to_string(after) + "7.jpg")
      << name;
  // A null extension is written as "unknow", and the counter has moved on to 8.
  EXPECT_NE(BuildSnapFileName("", folder.c_str(), handle, nullptr).find("8.unknow"),
            std::string::npos);
}

TEST_F(SnapFolderTest, NamesOfTwoThreadsDiffer) {
  const UnopenedHandle unopened;
  PlayHandle* const handle = unopened.handle;
  ASSERT_NE(handle, nullptr);
  const std::string folder = temp.Path();
  std::string other;
  const std::string mine = BuildSnapFileName("p", folder.c_str(), handle, "jpg");
  // Folder, prefix and handle are the same for both names, which leaves the thread id and the
  // handle's counter to tell them apart.
  std::thread([&] { other = BuildSnapFileName("p", folder.c_str(), handle, "jpg"); }).join();
  EXPECT_NE(mine, other);
}

struct FolderCase {
  const char* relative;  // below the temporary folder, '/' as the separator
  const char* created;   // what must be a folder afterwards
};

class EnsureFolderTest : public SnapFolderTest, public testing::WithParamInterface<FolderCase> {};

TEST_P(EnsureFolderTest, EveryLevelIsCreated) {
  // The path is joined by hand so that the case's own separators reach EnsureFolder unchanged.
  EnsureFolder((temp.Path() + "/" + GetParam().relative).c_str());
  EXPECT_TRUE(temp.IsFolder(GetParam().created)) << GetParam().relative;
}

// A trailing or doubled separator adds no level, both kinds of slash separate levels on every
// platform, and a dot in the last part does not make it a file name: "shots/week.12" is created
// whole.
INSTANTIATE_TEST_SUITE_P(Folders, EnsureFolderTest,
                         testing::Values(FolderCase{"a", "a"}, FolderCase{"a/b/c", "a/b/c"},
                                         FolderCase{"a/b/c/", "a/b/c"},
                                         FolderCase{"shots/week.12", "shots/week.12"},
                                         FolderCase{"2026.12", "2026.12"},
                                         FolderCase{"mixed/one\\two", "mixed/one/two"},
                                         FolderCase{"mixed\\day.1/x", "mixed/day.1/x"},
                                         FolderCase{"double//slash", "double/slash"}));

TEST_F(SnapFolderTest, RelativeFolderIsCreatedInTheCurrentDirectory) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(temp.Path());
  EnsureFolder("pics");
  EnsureFolder("more\\levels.d");
  // The current directory belongs to the whole process, so it is restored before the checks and
  // before the temporary folder is removed.
  std::filesystem::current_path(previous);
  EXPECT_TRUE(temp.IsFolder("pics"));
  EXPECT_TRUE(temp.IsFolder("more/levels.d"));
}

TEST_F(SnapFolderTest, APlainFileBlocksTheLevelsBelowIt) {
  // The unnamed stream is closed at the end of this statement, so the file is complete before
  // EnsureFolder meets it.
  std::ofstream(temp.Path("blocker")) << "not a folder";
  EnsureFolder((temp.Path() + "/blocker/below/deeper").c_str());
  EXPECT_FALSE(std::filesystem::exists(temp.Path("blocker/below")));
  // Null and empty names have nothing to create; the calls just have to return.
  EnsureFolder(nullptr);
  EnsureFolder("");
}

TEST_F(SnapFolderTest, WriteSnapFileReplacesAnExistingFile) {
  const std::string file = temp.Path("shot.jpg");
  // Longer than the new content, so bytes left over from the old file would show in the
  // comparison.
  std::ofstream(file) << "an older and longer picture";
  // 5 is a marker that a successful write must leave alone.
  uint32_t systemError = 5;
  EXPECT_EQ(WriteSnapFile(file.c_str(), "new", 3, &systemError), 0);
  EXPECT_EQ(TempFolder::Contents(file), "new");
  EXPECT_EQ(systemError, 5u);
  // Writing does not create missing folders; that is left to EnsureFolder.
  EXPECT_EQ(WriteSnapFile(temp.Path("no/such/folder.jpg").c_str(), "x", 1, &systemError), -1);
  EXPECT_NE(systemError, 0u);
}

}  // namespace
