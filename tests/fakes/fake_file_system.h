#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/machine_folder.h"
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

// Folders with their security as Windows keeps it: an owner, a discretionary access list
// (or none: a null DACL) and whether the folder is a reparse point (a junction). Made folders
// get what CreateProtected promises; `creator` stands for the token's owner, which Windows
// gives them when the process may not name the Administrators group (a standard user may
// make folders under ProgramData, and owns them).
class FakeMachineFolders final : public MachineFolders {
 public:
  std::map<std::string, FolderSecurity> folders;
  // Who makes folders: an elevated administrator names the Administrators group the owner.
  std::string creator = sid::kAdministrators;
  // What another program makes at the path between our look and our making, if anything.
  std::optional<FolderSecurity> made_by_another;
  // Calls in order: "Inspect <path>", "CreateProtected <path>".
  std::vector<std::string> calls;

  // The access list that CreateProtected gives, as the system reads it back.
  static std::vector<AccessEntry> ProtectedList() {
    return {
        {sid::kSystem, "NT AUTHORITY\\SYSTEM", true, 0x1f01ff, false, true},
        {sid::kAdministrators, "BUILTIN\\Administrators", true, 0x1f01ff, false, true},
        {sid::kUsers, "BUILTIN\\Users", true, 0x1200a9, false, true},
    };
  }
  // What a folder made under ProgramData without a list of its own inherits there: Users may
  // add files and folders, and CREATOR OWNER has full control of what is made inside.
  static std::vector<AccessEntry> InheritedFromProgramData() {
    return {
        {sid::kSystem, "NT AUTHORITY\\SYSTEM", true, 0x1f01ff, false, true},
        {sid::kAdministrators, "BUILTIN\\Administrators", true, 0x1f01ff, false, true},
        {sid::kCreatorOwner, "CREATOR OWNER", true, 0x10000000, true, true},
        {sid::kUsers, "BUILTIN\\Users", true, 0x1200a9, false, true},
        {sid::kUsers, "BUILTIN\\Users", true, 0x116, false, true},
    };
  }

  std::optional<FolderSecurity> Inspect(const std::string& folder) override {
    calls.push_back("Inspect " + folder);
    const auto it = folders.find(folder);
    if (it == folders.end()) return std::nullopt;
    return it->second;
  }
  void CreateProtected(const std::string& folder) override {
    calls.push_back("CreateProtected " + folder);
    if (made_by_another) folders[folder] = *made_by_another;
    if (folders.count(folder) != 0) return;  // ERROR_ALREADY_EXISTS: made by another
    folders[folder] = FolderSecurity{
        .reparse_point = false, .owner = creator, .owner_name = {}, .dacl = ProtectedList()};
  }
};

}  // namespace portwright::fakes
