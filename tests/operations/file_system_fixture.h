#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "firewall/file_system.h"
#include "support/temp_folder.h"

namespace portwright::testing {

namespace fs = std::filesystem;

// The host's real file system object over a folder of the test's own holding bin/tool.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder_ / "bin");
    std::ofstream(folder_ / "bin" / "tool") << "x";
    files_ = CreateFileSystemFactory()->Create();
  }
  TempFolder temp_{"pw-files"};
  const fs::path folder_ = fs::canonical(temp_.path());
  std::unique_ptr<FileSystem> files_;
};

}  // namespace portwright::testing
