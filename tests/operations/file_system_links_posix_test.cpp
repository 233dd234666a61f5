/*
 * Checks that GetFile on a symbolic link gives the target's path; the fixture's folder is
 * canonical, so the two strings can match.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_system_fixture.h"

namespace portwright {
namespace {

using testing::FileSystemTest;

TEST_F(FileSystemTest, ALinkReportsItsTargetsCanonicalPath) {
  std::filesystem::create_symlink(folder_ / "bin" / "tool", folder_ / "link");
  EXPECT_EQ(files_->GetFile((folder_ / "link").string())->Path(),
            (folder_ / "bin" / "tool").string());
}

}  // namespace
}  // namespace portwright
