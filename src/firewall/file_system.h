#pragma once

#include <memory>
#include <string>

namespace portwright {

// A file as the file system reports it.
class FileObject {
 public:
  virtual ~FileObject() = default;
  // The canonical absolute path of the file.
  virtual std::string Path() const = 0;
};

// Finds files by path.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The file at the path; a path that names no existing file is a failure.
  virtual std::unique_ptr<FileObject> GetFile(const std::string& path) = 0;
};

// Creates the file system object; creation may fail (Failure).
class FileSystemFactory {
 public:
  virtual ~FileSystemFactory() = default;
  virtual std::unique_ptr<FileSystem> Create() = 0;
};

// The real file system of this host.
std::unique_ptr<FileSystemFactory> CreateFileSystemFactory();

}  // namespace portwright
