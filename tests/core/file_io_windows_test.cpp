// Putting a finished temporary file in the place of a file, with faults put into the system
// calls as virus scanners, indexers and ReplaceFileW's documented failures cause them.
#include "core/file_io_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/file_io.h"
#include "core/utf16_windows.h"
#include "support/temp_folder.h"

namespace portwright {
namespace {

using testing::Listing;
using testing::ReadAll;
using testing::TempFolder;

// The system's calls, except for the answers that a test plans for the next calls of each
// kind; waits are recorded, not slept.
class PlannedCalls final : public FileReplaceCalls {
 public:
  using Answer = std::function<unsigned long()>;
  std::deque<Answer> replace, move;
  std::vector<std::string> calls;
  std::vector<unsigned long> waits;

  unsigned long Replace(const std::wstring& replaced, const std::wstring& replacement) override {
    calls.push_back("Replace");
    return Next(replace, [&] { return FileReplaceCalls::Replace(replaced, replacement); });
  }
  unsigned long Move(const std::wstring& from, const std::wstring& to) override {
    calls.push_back("Move");
    return Next(move, [&] { return FileReplaceCalls::Move(from, to); });
  }
  unsigned long Delete(const std::wstring& path) override {
    calls.push_back("Delete");
    return FileReplaceCalls::Delete(path);
  }
  void Wait(unsigned long milliseconds) override { waits.push_back(milliseconds); }

 private:
  static unsigned long Next(std::deque<Answer>& planned, const Answer& system) {
    if (planned.empty()) return system();
    const Answer answer = std::move(planned.front());
    planned.pop_front();
    return answer();
  }
};

PlannedCalls::Answer Always(unsigned long code) {
  return [code] { return code; };
}

class PutFileInPlaceTest : public ::testing::Test {
 protected:
  PutFileInPlaceTest()
      : target_(folder_.Write("Kessamund.xml", "old")),
        temp_(folder_.Write("Kessamund.xml.tmp", "new")) {}

  void Put() { PutFileInPlace(Utf8ToWide(target_), Utf8ToWide(temp_), target_, calls); }
  // Put, expecting a failure; returns its description.
  std::string PutFails() {
    try {
      Put();
    } catch (const Failure& failure) {
      return failure.description();
    }
    ADD_FAILURE() << "no failure";
    return {};
  }
  // What ReplaceFileW leaves after these two failures without a backup name: the replaced
  // file no longer under its name (1176: gone; 1177: renamed), the replacement unmoved.
  PlannedCalls::Answer OldFileTakenAway(unsigned long code) {
    return [this, code]() -> unsigned long {
      const std::wstring target = Utf8ToWide(target_);
      if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        ::MoveFileExW(target.c_str(), (target + L".~hidden").c_str(), 0);
      } else {
        ::DeleteFileW(target.c_str());
      }
      return code;
    };
  }
  std::string Listed() const { return Listing(folder_.path()); }

  TempFolder folder_{"pw-replace"};
  std::string target_, temp_;
  PlannedCalls calls;
};

TEST_F(PutFileInPlaceTest, ReplacesTheOldFile) {
  Put();
  EXPECT_EQ(ReadAll(target_), "new");
  EXPECT_EQ(Listed(), "Kessamund.xml;");
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"Replace"}));
}

// A scanner that holds the new or the old file for a moment delays the write, never fails it.
TEST_F(PutFileInPlaceTest, AFileHeldForAMomentIsReplacedAfterShortWaits) {
  for (const unsigned long code : {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION}) {
    SCOPED_TRACE(code);
    folder_.Write("Kessamund.xml", "old");
    folder_.Write("Kessamund.xml.tmp", "new");
    calls = PlannedCalls();
    calls.replace = {Always(code), Always(code), Always(code)};
    Put();
    EXPECT_EQ(ReadAll(target_), "new");
    EXPECT_EQ(Listed(), "Kessamund.xml;");
    EXPECT_EQ(calls.waits, (std::vector<unsigned long>{10, 20, 40}));
  }
}

TEST_F(PutFileInPlaceTest, AFileHeldForLongGivesUpSoonAndKeepsTheOldFile) {
  calls.replace = std::deque<PlannedCalls::Answer>(100, Always(ERROR_SHARING_VIOLATION));
  const std::string description = PutFails();
  EXPECT_NE(description.find("still held by another program"), std::string::npos) << description;
  EXPECT_NE(description.find(target_), std::string::npos) << description;
  EXPECT_EQ(ReadAll(target_), "old");
  EXPECT_EQ(Listed(), "Kessamund.xml;") << "the temporary copy is removed";
  const unsigned long waited = std::accumulate(calls.waits.begin(), calls.waits.end(), 0ul);
  EXPECT_GT(calls.waits.size(), 3u);
  EXPECT_LE(waited, 2000ul) << "the retries are bounded";
}

// After these failures the temporary file is the only complete copy: it goes into place.
TEST_F(PutFileInPlaceTest, WhenTheSystemTookTheOldFileAwayTheNewOneIsMovedIntoPlace) {
  for (const unsigned long code :
       {ERROR_UNABLE_TO_MOVE_REPLACEMENT, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2}) {
    SCOPED_TRACE(code);
    folder_.Write("Kessamund.xml", "old");
    folder_.Write("Kessamund.xml.tmp", "new");
    calls = PlannedCalls();
    calls.replace = {OldFileTakenAway(code)};
    calls.move = {Always(ERROR_SHARING_VIOLATION)};
    Put();
    EXPECT_EQ(ReadAll(target_), "new");
    EXPECT_FALSE(std::filesystem::exists(temp_)) << Listed();
    std::filesystem::remove(target_ + ".~hidden");
  }
}

TEST_F(PutFileInPlaceTest, ANewFileThatCannotBeMovedIntoPlaceIsKeptAndNamed) {
  calls.replace = {OldFileTakenAway(ERROR_UNABLE_TO_MOVE_REPLACEMENT)};
  calls.move = std::deque<PlannedCalls::Answer>(100, Always(ERROR_ACCESS_DENIED));
  const std::string description = PutFails();
  EXPECT_EQ(ReadAll(temp_), "new") << "the only complete copy is never deleted";
  EXPECT_NE(description.find(temp_), std::string::npos) << description;
  EXPECT_NE(description.find("1176"), std::string::npos) << description;
  EXPECT_EQ(std::count(calls.calls.begin(), calls.calls.end(), "Delete"), 0);
}

TEST_F(PutFileInPlaceTest, OtherFailuresKeepTheOldFileAndRemoveTheCopy) {
  calls.replace = {Always(ERROR_INVALID_PARAMETER)};
  const std::string description = PutFails();
  EXPECT_NE(description.find("replacing it"), std::string::npos) << description;
  EXPECT_EQ(ReadAll(target_), "old");
  EXPECT_EQ(Listed(), "Kessamund.xml;");
  EXPECT_TRUE(calls.waits.empty()) << "only a held file is waited for";
}

TEST_F(PutFileInPlaceTest, WithoutAnOldFileTheNewOneIsMovedInEvenWhenHeldForAMoment) {
  std::filesystem::remove(target_);
  calls.move = {Always(ERROR_SHARING_VIOLATION)};
  Put();
  EXPECT_EQ(ReadAll(target_), "new");
  EXPECT_EQ(Listed(), "Kessamund.xml;");
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"Replace", "Move", "Move"}));
}

// A denied access is no scanner's moment: told at once, in words, the old file kept.
TEST_F(PutFileInPlaceTest, ADeniedAccessIsToldAtOnceInWords) {
  const struct {
    bool read_only;
    const char* says;
  } cases[] = {
      {true, "the file is read-only; clear its Read-only attribute (attrib -r"},
      {false, "do not let this account replace it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    folder_.Write("Kessamund.xml", "old");
    folder_.Write("Kessamund.xml.tmp", "new");
    if (c.read_only) ::SetFileAttributesW(Utf8ToWide(target_).c_str(), FILE_ATTRIBUTE_READONLY);
    calls = PlannedCalls();
    calls.replace = {Always(ERROR_ACCESS_DENIED)};
    std::string description;
    try {
      Put();
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kAccessDenied);
      description = failure.description();
    }
    ::SetFileAttributesW(Utf8ToWide(target_).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_NE(description.find("access denied"), std::string::npos) << description;
    EXPECT_NE(description.find(c.says), std::string::npos) << description;
    EXPECT_EQ(description.find("still held"), std::string::npos) << description;
    EXPECT_TRUE(calls.waits.empty()) << "a denied access was waited on";
    EXPECT_EQ(ReadAll(target_), "old");
    EXPECT_EQ(Listed(), "Kessamund.xml;");
  }
}

// The check before a write opens the file that is there as the replacing would: a read-only
// one is told before anything is changed, and the check leaves nothing behind.
TEST_F(PutFileInPlaceTest, TheWriteCheckTellsAReadOnlyFileThatIsThere) {
  std::filesystem::remove(temp_);
  CheckWriteAllowed(target_);
  ::SetFileAttributesW(Utf8ToWide(target_).c_str(), FILE_ATTRIBUTE_READONLY);
  // Windows refuses to open a read-only file for writing; Wine, run as root here, does not,
  // and then the write itself tells (ADeniedAccessIsToldAtOnceInWords).
  try {
    CheckWriteAllowed(target_);
  } catch (const Failure& failure) {
    EXPECT_NE(failure.description().find("read-only"), std::string::npos) << failure.description();
  }
  ::SetFileAttributesW(Utf8ToWide(target_).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadAll(target_), "old");
  EXPECT_EQ(Listed(), "Kessamund.xml;");
}

}  // namespace
}  // namespace portwright
