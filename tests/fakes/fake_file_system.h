#pragma once

#include <map>
#include <memory>
#include <string>

#include "fakes/call_log.h"
#include "firewall/file_system.h"

// A file system in memory. Members record themselves in the shared CallLog and throw when
// the log plans a failure: Files.Create  Files.GetFile  File.Path
namespace portwright::fakes {

// A file that the fake file system knows.
class FakeFile final : public FileObject {
 public:
  FakeFile(CallLog& log, std::string path) : log_(log), path_(std::move(path)) {}
  std::string Path() const override {
    log_.Call("File.Path");
    return path_;
  }

 private:
  CallLog& log_;
  std::string path_;
};

// The file system object over the factory's `files` (path asked → path reported).
class FakeFileSystem final : public FileSystem {
 public:
  FakeFileSystem(CallLog& log, const std::map<std::string, std::string>& files)
      : log_(log), files_(files) {}
  std::unique_ptr<FileObject> GetFile(const std::string& path) override {
    log_.Call("Files.GetFile", path);
    const auto it = files_.find(path);
    if (it == files_.end()) throw Failure(error::kNotFound, "fake file system: no file " + path);
    return std::make_unique<FakeFile>(log_, it->second);
  }

 private:
  CallLog& log_;
  const std::map<std::string, std::string>& files_;
};

// Makes the file system object; `files` maps each existing path to the path that its file
// object reports (the canonical form).
class FakeFileSystemFactory final : public FileSystemFactory {
 public:
  explicit FakeFileSystemFactory(CallLog& log) : log_(log) {}
  std::map<std::string, std::string> files;

  std::unique_ptr<FileSystem> Create() override {
    log_.Call("Files.Create");
    return std::make_unique<FakeFileSystem>(log_, files);
  }

 private:
  CallLog& log_;
};

}  // namespace portwright::fakes
