/*
 * Passes document reads, atomic replacements and permission checks on to core/file_io.h, through
 * one shared object that holds no state.
 */
#include "xmldoc/document_files.h"

#include "core/file_io.h"

namespace portwright {
namespace {

class HostFiles final : public DocumentFiles {
 public:
  std::optional<std::string> Read(const std::string& path, std::size_t max_bytes) const override {
    return ReadFileCapped(path, max_bytes);
  }
  void Replace(const std::string& path, std::string_view content) const override {
    WriteFileAtomically(path, content);
  }
  void CheckReplace(const std::string& path) const override { CheckWriteAllowed(path); }
};

}  // namespace

const DocumentFiles& HostDocumentFiles() {
  // Built on the first call, so static initializers elsewhere can already use it.
  static const HostFiles files;
  return files;
}

}  // namespace portwright
