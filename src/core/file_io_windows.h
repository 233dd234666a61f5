#pragma once

#include <string>

// How a finished temporary file takes the place of a file on Windows, with the system calls
// it makes behind a seam so that tests can put faults in.
namespace portwright {

// The calls; each returns 0 (ERROR_SUCCESS) or the system error it met. The defaults call
// the system.
class FileReplaceCalls {
 public:
  virtual ~FileReplaceCalls() = default;
  // ReplaceFileW without a backup name.
  virtual unsigned long Replace(const std::wstring& replaced, const std::wstring& replacement);
  // MoveFileExW, replacing an existing file, written through.
  virtual unsigned long Move(const std::wstring& from, const std::wstring& to);
  // DeleteFileW.
  virtual unsigned long Delete(const std::wstring& path);
  // Sleep.
  virtual void Wait(unsigned long milliseconds);
};

// Puts the complete file `temp` in the place of `target` (`path` names the target in
// failures). Sharing and lock violations, as a virus scanner or an indexer that holds one of
// the files briefly causes, are retried with a short bounded back-off; access denied (a
// read-only file, permissions) fails at once, in words. When the
// system has already taken the old file away (ERROR_UNABLE_TO_MOVE_REPLACEMENT and _2), the
// temporary file is moved into place. The temporary file is removed on a failure only while
// the old file is still in place: it is never deleted when it is the only complete copy, and
// the failure then names it.
void PutFileInPlace(const std::wstring& target, const std::wstring& temp, const std::string& path,
                    FileReplaceCalls& calls);

}  // namespace portwright
