/*
 * Runs the real file system and pause services against the host. The fixture builds a private
 * folder holding a file and a symbolic link to it, and the tests compare the paths and failures
 * that GetFile gives for it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/failure.h"
#include "firewall/file_system.h"
#include "gateway/nat_objects.h"

namespace portwright {
namespace {

namespace fs = std::filesystem;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // create_directory returns false for a name that already exists, so a folder left by another
    // run is never adopted, and removed, as this one's.
    for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
      const auto candidate = fs::temp_directory_path() / ("pw-files-" + std::to_string(random()));
      std::error_code code;
      // The temp path may itself run through a link; without canonical the expected paths would
      // then differ from what Path() returns.
      if (fs::create_directory(candidate, code) && !code) folder_ = fs::canonical(candidate);
    }
    ASSERT_FALSE(folder_.empty());
    fs::create_directory(folder_ / "bin");
    std::ofstream(folder_ / "bin" / "tool") << "x";
    fs::create_symlink(folder_ / "bin" / "tool", folder_ / "link");
    files_ = CreateFileSystemFactory()->Create();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
  std::unique_ptr<FileSystem> files_;
};

TEST_F(FileSystemTest, AFileReportsItsCanonicalPath) {
  const std::string tool = (folder_ / "bin" / "tool").string();
  const std::string inputs[] = {tool, (folder_ / "bin" / ".." / "bin" / "tool").string(),
                                (folder_ / "bin" / "." / "tool").string(),
                                (folder_ / "link").string()};
  for (const std::string& input : inputs) {
    EXPECT_EQ(files_->GetFile(input)->Path(), tool) << "for " << input;
  }
}

TEST_F(FileSystemTest, APathThatNamesNoFileIsNotFound) {
  // In order: no path, an absent name, a folder, and a path that goes on below a regular file.
  const std::string inputs[] = {"", (folder_ / "missing").string(), (folder_ / "bin").string(),
                                (folder_ / "bin" / "tool" / "x").string()};
  for (const std::string& input : inputs) {
    try {
      files_->GetFile(input);
      ADD_FAILURE() << "no failure for \"" << input << "\"";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kNotFound) << "for \"" << input << "\"";
      EXPECT_FALSE(failure.description().empty());
    }
  }
}

TEST(Pause, WaitsAtLeastTheTimeAsked) {
  const auto pause = CreatePause();
  const auto start = std::chrono::steady_clock::now();
  pause->Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  // Zero and negative times must return without throwing; their duration is not checked.
  pause->Sleep(0);
  pause->Sleep(-5);
}

}  // namespace
}  // namespace portwright
