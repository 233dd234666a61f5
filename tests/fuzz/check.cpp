// `portwright-cli check` over a configuration file of any content: every finding must come back
// without a crash, whatever the nesting, encoding or size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/cli/check.h"
#include "core/failure.h"

namespace {

constexpr std::string_view kFolder = "/fuzz";

// The input as the folder's IPPortConfig.xml beside a small status file; nothing is written.
class InputFiles final : public portwright::DocumentFiles {
 public:
  explicit InputFiles(std::string config) : config_(std::move(config)) {}
  std::optional<std::string> Read(const std::string& path, std::size_t max_bytes) const override {
    const std::string* text = path.ends_with("IPPortConfig.xml") ? &config_ : &status_;
    if (text->size() > max_bytes) {
      throw portwright::Failure(portwright::error::kInvalidData, path + " is too large");
    }
    return *text;
  }
  void Replace(const std::string&, std::string_view) const override {}
  void CheckReplace(const std::string&) const override {}

 private:
  std::string config_;
  std::string status_ = "<Quorvel><Network/></Quorvel>";
};

// No program file exists.
class NoFiles final : public portwright::FileSystemFactory {
  class None final : public portwright::FileSystem {
    std::unique_ptr<portwright::FileObject> GetFile(const std::string& path) override {
      throw portwright::Failure(portwright::error::kNotFound, "no file " + path);
    }
  };

 public:
  std::unique_ptr<portwright::FileSystem> Create() override { return std::make_unique<None>(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const InputFiles documents(std::string(reinterpret_cast<const char*>(data), size));
  NoFiles files;
  portwright::CheckConfiguration(documents, files, std::string(kFolder));
  return 0;
}
