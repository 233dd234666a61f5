/*
 * Exercises the gateway record against real files in a temporary folder. Tests open the record by
 * path, hand Change() a function that edits the content in memory, and then look at the disk:
 * text, permissions, write time, neighbouring files. The "state" folder is absent when a test
 * starts, so its existence tells whether something was written. Refusals arrive as a thrown
 * Failure, and the loops over several uses check after it that the file's bytes are as before. The
 * last tests pass in a folder check, which has to speak before the record or its lock is used.
 */
#include "gateway/record/record_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "core/failure.h"
#include "core/file_lock.h"
#include "core/machine_folder.h"
#include "fakes/fake_file_system.h"
#include "support/temp_folder.h"

namespace portwright {
namespace {

namespace fs = std::filesystem;

class GatewayRecordFileTest : public ::testing::Test {
 protected:
  // The "state" folder is named here but not made. Tests that need it beforehand create it
  // themselves, and the others use its absence as proof that nothing was written.
  std::string Path() const { return (temp_.path() / "state" / "gateway.xml").string(); }
  // Binary mode keeps line ends as they are on each platform. A file that cannot be opened gives
  // an empty string, not an error.
  std::string Text() const {
    std::ifstream in(Path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Plants raw bytes without going through the record's own writer, which is how a damaged file
  // gets in place. The stream would not make the missing folder, so that comes first.
  void Write(const std::string& text) const {
    fs::create_directories(fs::path(Path()).parent_path());
    std::ofstream(Path(), std::ios::binary) << text;
  }
  // The mapping is captured by value: callers pass a temporary, which is gone by the time Change()
  // runs the returned function.
  static auto Add(RecordedMapping mapping) {
    return [mapping](GatewayRecordContent& content) { RecordMapping(content, mapping); };
  }

  testing::TempFolder temp_{"pw-record"};
};

TEST_F(GatewayRecordFileTest, NoFileIsAnEmptyRecordAndReadingMakesNothing) {
  const auto record = OpenGatewayRecordFile(Path());
  EXPECT_EQ(record->Read(), GatewayRecordContent{});
  EXPECT_EQ(record->Where(), Path());
  EXPECT_FALSE(fs::exists(fs::path(Path()).parent_path())) << "a read made the folder";
}

TEST_F(GatewayRecordFileTest, AChangeIsWrittenWhereTheNextReadFindsIt) {
  const auto record = OpenGatewayRecordFile(Path());
  record->Change(Add({8080, "TCP", 80, "10.0.0.2", "Web"}));
  record->Change(Add({5353, "UDP", 5353, "10.0.0.2", "Chat"}));
  // A second object does the reading, so the content has to come from the file and not from
  // anything the first one still holds.
  const auto content = OpenGatewayRecordFile(Path())->Read();
  ASSERT_EQ(content.mappings.size(), 2u);
  EXPECT_EQ(content.mappings[1].description, "Chat");
#ifndef _WIN32
  // Readable for everyone, as the firewall's store: it names ports, not secrets.
  EXPECT_EQ(fs::status(Path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
#endif
  // Nothing of the writer is left behind but the lock file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(Path()).parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"gateway.xml", "gateway.xml.lock"}));
}

TEST_F(GatewayRecordFileTest, AChangeThatChangesNothingWritesNothing) {
  const auto record = OpenGatewayRecordFile(Path());
  // Forgetting a mapping in an empty record leaves the content as it was, so not even the folder
  // may appear.
  record->Change([](GatewayRecordContent& content) { ForgetMapping(content, 80, "TCP"); });
  EXPECT_FALSE(fs::exists(fs::path(Path()).parent_path()));
  record->Change(Add({8080, "TCP", 80, "10.0.0.2", "Web"}));
  // The write time can reveal a rewrite with identical bytes, which comparing the text alone
  // cannot.
  const auto time = fs::last_write_time(Path());
  const std::string text = Text();
  record->Change(Add({8080, "TCP", 80, "10.0.0.2", "Web"}));
  EXPECT_EQ(Text(), text);
  EXPECT_EQ(fs::last_write_time(Path()), time);
}

TEST_F(GatewayRecordFileTest, ADamagedRecordIsNeverReplaced) {
  // Wrong in two ways: "x" is no port number, and the elements are never closed.
  const std::string damaged = "<PortwrightGatewayRecord><Mappings><Mapping ExternalPort='x' />";
  Write(damaged);
  const auto record = OpenGatewayRecordFile(Path());
  // The third use throws away whatever was read and is refused all the same, so a damaged record
  // cannot be cleared through Change().
  for (const auto& attempt : std::vector<std::function<void()>>{
           [&] { record->Read(); },
           [&] {
             record->Change(Add({1, "TCP", 1, "10.0.0.2", ""}));
           },
           [&] { record->Change([](GatewayRecordContent& content) { content = {}; }); }}) {
    try {
      attempt();
      ADD_FAILURE() << "a damaged record was taken";
    } catch (const Failure& failure) {
      EXPECT_NE(failure.description().find(Path()), std::string::npos) << failure.description();
    }
    EXPECT_EQ(Text(), damaged);
  }
}

TEST_F(GatewayRecordFileTest, AnUnreadableRecordSaysSo) {
  fs::create_directories(Path());  // a folder where the file should be
  try {
    // A missing file reads as an empty record, but something at the path that cannot be read has
    // to throw, or existing mappings would seem to be gone.
    OpenGatewayRecordFile(Path())->Read();
    ADD_FAILURE() << "a folder was read as the record";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.description().find("the gateway record cannot be read"), std::string::npos)
        << failure.description();
  }
}

// Two writers at once lose nothing of each other's: each change reads the record afresh
// under the lock.
TEST_F(GatewayRecordFileTest, ChangesAtOnceAreAllKept) {
  constexpr int kEach = 40;
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      // Each thread opens its own object, so the two cannot rely on a mutex inside a shared one;
      // what keeps them apart has to work through the path.
      const auto record = OpenGatewayRecordFile(Path());
      for (int i = 0; i < kEach; ++i) {
        // Writer 0 records ports 1 to 40 and writer 1 ports 41 to 80. No key is shared, so a
        // change lost to the other writer shows as fewer than 80 mappings.
        record->Change(Add({1 + w * kEach + i, "TCP", 80, "10.0.0.2", ""}));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(OpenGatewayRecordFile(Path())->Read().mappings.size(), 2u * kEach);
}

TEST_F(GatewayRecordFileTest, ALockHeldElsewhereMakesTheWaiterFailInTime) {
  const std::string lock_path = Path() + ".lock";
  // Held until the test ends. The second lock comes from the same process and thread and must
  // still wait out its 200 ms and throw.
  const FileLock held(lock_path, std::chrono::milliseconds(100), "the test's record");
  const auto start = std::chrono::steady_clock::now();
  try {
    FileLock waiting(lock_path, std::chrono::milliseconds(200), "the test's record");
    ADD_FAILURE() << "the lock was taken twice";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), error::kTimeout);
    EXPECT_NE(failure.description().find("stayed locked"), std::string::npos);
  }
  // The bound is far above the 200 ms asked for, so a slow machine passes while a wait without end
  // does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(GatewayRecordFileTest, CheckingAChangeWritesNothing) {
  const auto record = OpenGatewayRecordFile(Path());
  record->CheckChange();
  EXPECT_FALSE(fs::exists(fs::path(Path()).parent_path()));
}

// The folder is judged before the record is read, checked or changed; a folder that is
// refused leaves the record, and its lock, untouched.
TEST_F(GatewayRecordFileTest, TheFolderIsJudgedBeforeTheRecordIsUsed) {
  fs::create_directories(fs::path(Path()).parent_path());
  std::vector<std::string> asked;
  bool refuse = false;
  const auto record = OpenGatewayRecordFile(Path(), [&](bool make) {
    asked.push_back(make ? "make" : "look");
    if (refuse) throw Failure(error::kAccessDenied, "access denied: the folder is a junction");
  });
  record->Read();
  record->CheckChange();
  record->Change(Add({8080, "TCP", 80, "10.0.0.2", "Web"}));
  // Read() and CheckChange() each look once. Change() looks first and asks to make the folder
  // afterwards, which fits the rule that a change without effect creates nothing.
  EXPECT_EQ(asked, (std::vector<std::string>{"look", "look", "look", "make"}));

  const std::string before = Text();
  // The check captured this flag by reference, so the record that is already open meets the
  // refusal on its next use.
  refuse = true;
  for (const auto& use : std::vector<std::function<void()>>{
           [&] { record->Read(); }, [&] { record->CheckChange(); },
           [&] {
             record->Change(Add({5353, "UDP", 5353, "10.0.0.2", "Chat"}));
           }}) {
    try {
      use();
      ADD_FAILURE() << "the refused folder was used";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kAccessDenied);
      // The check's own error number and reason survive, and the record's path is put in front of
      // them.
      EXPECT_NE(failure.description().find("the gateway record " + Path() + " cannot be"),
                std::string::npos)
          << failure.description();
      EXPECT_NE(failure.description().find("junction"), std::string::npos);
    }
  }
  EXPECT_EQ(Text(), before);
}

// The host's check over folders that a user made first: nothing is written there.
TEST_F(GatewayRecordFileTest, AFolderThatAUserMadeFirstTakesNoRecord) {
  fakes::FakeMachineFolders folders;
  const std::string folder = fs::path(Path()).parent_path().string();
  // Only the owner is out of place here: the folder is no junction and has the protected list. A
  // SID that starts with S-1-5-21 and ends in 1001 is an ordinary account, not a built-in one.
  folders.folders[folder] = {.reparse_point = false,
                             .owner = "S-1-5-21-1-2-3-1001",
                             .owner_name = {},
                             .dacl = fakes::FakeMachineFolders::ProtectedList()};
  const auto record = OpenGatewayRecordFile(
      Path(), [&](bool make) { CheckMachineFolder(folders, folder, make, "the gateway record"); });
  EXPECT_THROW(record->Change(Add({8080, "TCP", 80, "10.0.0.2", "Web"})), Failure);
  EXPECT_FALSE(fs::exists(Path()));
  EXPECT_FALSE(fs::exists(Path() + ".lock")) << "the lock was taken in a refused folder";
}

}  // namespace
}  // namespace portwright
