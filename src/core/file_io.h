#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace portwright {

// A Failure for an errno value: access denied for EACCES, EPERM and EROFS, not found for
// ENOENT and ENOTDIR, unspecified otherwise; the description is `what`, a colon and the
// system's text. The one mapping of errno values to failures.
Failure FailureFromErrno(int error_number, std::string_view what);

// The whole content of the regular file at `path`, or nullopt when the path names no file.
// Throws Failure naming the path for a file that cannot be read, is not a regular file or
// holds more than `max_bytes` bytes (checked before reading it all).
std::optional<std::string> ReadFileCapped(const std::string& path, std::size_t max_bytes);

struct AtomicWriteOptions {
  // The new file's permissions; without, a replaced file keeps its own and a new one gets
  // 0666 less the umask.
  std::optional<unsigned> mode;
  // Flushing the folder makes the rename itself durable; a writer that can afford to lose its
  // last change in a crash may skip it, since it doubles the cost of a write.
  bool flush_folder = true;
};

// Replaces the file at `path` with `content`: writes a temporary file in the same folder,
// flushes it to disk, renames it over the old file and flushes the folder. On failure the old
// file is untouched and the temporary file is removed. Throws Failure naming the path.
// On POSIX hosts a `path` that is a symbolic link (or a chain of them) has its final target
// replaced and stays a link; a replaced file keeps its mode, and its owner and group where the
// process may set them. On Windows a replaced file keeps its security and attributes.
void WriteFileAtomically(const std::string& path, std::string_view content,
                         const AtomicWriteOptions& options = {});

// Throws the Failure that WriteFileAtomically would meet for want of permission (the folder
// takes no new file, or the path is a folder), writing nothing. It looks where the write would
// go; on Windows it also opens an existing file as the replacing would (to write and to
// delete), so a read-only file or one that this account may not replace is told.
void CheckWriteAllowed(const std::string& path);

}  // namespace portwright
