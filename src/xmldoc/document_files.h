#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace portwright {

// The files that document component instances load and DOM documents save: the host's own,
// or a layer that records what would be written instead of writing it.
class DocumentFiles {
 public:
  virtual ~DocumentFiles() = default;
  // The file's whole content; nullopt when the path names no file. A file that cannot be
  // read, is no regular file or holds more than `max_bytes` is a Failure naming the path.
  virtual std::optional<std::string> Read(const std::string& path, std::size_t max_bytes) const = 0;
  // Replaces the file atomically; an existing file stays whole when this fails.
  virtual void Replace(const std::string& path, std::string_view content) const = 0;
  // Throws the Failure that Replace would meet for want of permission, writing nothing.
  virtual void CheckReplace(const std::string& path) const = 0;
};

// The host's files.
const DocumentFiles& HostDocumentFiles();

}  // namespace portwright
