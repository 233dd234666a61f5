/*
 * Compares ProgramFolder with the parent of what /proc/self/exe points to, Linux's link to the
 * running executable, so /proc must be mounted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/modes/program_folder.h"

namespace portwright {
namespace {

TEST(ProgramFolder, IsTheFolderOfTheRunningExecutable) {
  const std::string folder = ProgramFolder();
  EXPECT_EQ(folder, std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(folder.ends_with('/'));
}

}  // namespace
}  // namespace portwright
