// A folder of the test's own under the system's temporary folder, removed
// afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/os.h"

// Create it only while a test is running: the name is built from the current test's info, which is
// null otherwise.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "playplugin-" + std::to_string(os::CurrentThreadId()) + "-" +
                       info->test_suite_name() + "-" + info->name();
    for (char& c : name) {
      // Parameterized tests have slashes in their names, which would turn one folder into nested
      // ones.
      if (c == '/') {
        c = '_';
      }
    }
    root_ = std::filesystem::temp_directory_path() / name;
    // Clears what an earlier run with the same name left behind.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The path of name inside the folder, with this system's separators.
  std::string Path(const std::string& name = "") const {
    return name.empty() ? root_.string() : (root_ / name).make_preferred().string();
  }
  bool IsFolder(const std::string& name) const {
    return std::filesystem::is_directory(root_ / name);
  }

  static std::string Contents(const std::string& path) {
    // Binary mode returns the bytes unchanged; a file that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path root_;
};
