#include "gateway/record/record_file.h"

#include <chrono>
#include <filesystem>

#include "core/failure.h"
#include "core/file_io.h"
#include "core/file_lock.h"
#include "gateway/record/record_format.h"

namespace portwright {
namespace {

constexpr auto kLockWait = std::chrono::seconds(20);
// Far more than 32,767 mappings and as many pinholes take.
constexpr std::size_t kMaxBytes = 64 << 20;

class GatewayRecordFile final : public GatewayRecord {
 public:
  GatewayRecordFile(std::string path, RecordFolderCheck check_folder)
      : path_(std::move(path)), check_folder_(std::move(check_folder)) {}

  std::string Where() const override { return path_; }

  GatewayRecordContent Read() override {
    CheckFolder(false, "read");
    return ReadFile();
  }

  void Change(const std::function<void(GatewayRecordContent&)>& change) override {
    // Most calls change nothing (a removal of what was never recorded); those need neither
    // the lock nor the right to write.
    if (!Changes(Read(), change)) return;
    CheckFolder(true, "written");
    const FileLock lock(path_ + ".lock", kLockWait, "the gateway record " + path_);
    const GatewayRecordContent now = ReadFile();
    GatewayRecordContent next = now;
    change(next);
    if (next == now) return;
    // Not flushing the folder halves the cost of a write; a crash then loses at most this one
    // change, which leaves the gateway's entry unrecorded rather than the record damaged.
    WriteFileAtomically(path_, SerializeGatewayRecord(next),
                        AtomicWriteOptions{.mode = 0644, .flush_folder = false});
  }

  void Hold(const std::function<void(GatewayRecordContent&)>& act) override {
    const FileLock lock(path_ + ".lock", kLockWait, "the gateway record " + path_);
    const GatewayRecordContent now = Read();
    GatewayRecordContent next = now;
    act(next);
    if (next == now) return;
    WriteFileAtomically(path_, SerializeGatewayRecord(next),
                        AtomicWriteOptions{.mode = 0644, .flush_folder = false});
  }

  void CheckChange() override {
    CheckFolder(false, "written");
    // A missing folder is made by the first change, in the nearest folder that exists.
    std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    std::error_code ec;
    std::string probe = path_;
    while (!folder.empty() && !std::filesystem::exists(folder, ec) &&
           folder != folder.parent_path()) {
      probe = (folder.parent_path() / folder.filename()).string();
      folder = folder.parent_path();
    }
    try {
      CheckWriteAllowed(probe);
      // The lock is taken before the record is written: one that cannot be opened stops the
      // change as surely.
      if (probe == path_) CheckWriteAllowed(path_ + ".lock");
    } catch (const Failure& failure) {
      throw Failure(failure.number(),
                    "the gateway record " + path_ + " cannot be written: " + failure.description());
    }
  }

 private:
  static bool Changes(const GatewayRecordContent& now,
                      const std::function<void(GatewayRecordContent&)>& change) {
    GatewayRecordContent next = now;
    change(next);
    return !(next == now);
  }

  GatewayRecordContent ReadFile() {
    std::optional<std::string> text;
    try {
      text = ReadFileCapped(path_, kMaxBytes);
    } catch (const Failure& failure) {
      throw Failure(failure.number(),
                    "the gateway record cannot be read: " + failure.description());
    }
    return text ? ParseGatewayRecord(*text, path_) : GatewayRecordContent{};
  }

  void CheckFolder(bool make, const char* how) {
    if (!check_folder_) return;
    try {
      check_folder_(make);
    } catch (const Failure& failure) {
      throw Failure(failure.number(), std::string("the gateway record ") + path_ + " cannot be " +
                                          how + ": " + failure.description());
    }
  }

  std::string path_;
  RecordFolderCheck check_folder_;
};

}  // namespace

std::unique_ptr<GatewayRecord> OpenGatewayRecordFile(std::string path) {
  return std::make_unique<GatewayRecordFile>(std::move(path), nullptr);
}

std::unique_ptr<GatewayRecord> OpenGatewayRecordFile(std::string path,
                                                     RecordFolderCheck check_folder) {
  return std::make_unique<GatewayRecordFile>(std::move(path), std::move(check_folder));
}

}  // namespace portwright
