/*
 * Checks ProgramFolder by finding app_tests.exe in it, so the test binary must keep that name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/modes/program_folder.h"

namespace portwright {
namespace {

TEST(ProgramFolder, IsTheFolderOfTheRunningExecutable) {
  const std::string folder = ProgramFolder();
  // A u8string makes path read the bytes as UTF-8, not the ANSI code page.
  const std::filesystem::path path(std::u8string(folder.begin(), folder.end()));
  EXPECT_TRUE(path.is_absolute()) << folder;
  EXPECT_TRUE(std::filesystem::is_regular_file(path / "app_tests.exe")) << folder;
  EXPECT_FALSE(folder.ends_with('\\')) << folder;
}

}  // namespace
}  // namespace portwright
