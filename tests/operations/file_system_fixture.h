#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "firewall/file_system.h"
#include "xmldoc/temp_folder.h"

namespace portwright::testing {

namespace fs = std::filesystem;

// The host's real file system object over a folder of the test's own holding bin/tool.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::canonical(portwright::testing::MakeUniqueFolder("pw-files-"));
    fs::create_directory(folder_ / "bin");
    std::ofstream(folder_ / "bin" / "tool") << "x";
    files_ = CreateFileSystemFactory()->Create();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
  std::unique_ptr<FileSystem> files_;
};

}  // namespace portwright::testing
