#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/firewall_numbers.h"

// The host firewall's policy store: one XML file that is the truth for every query, changed
// under an exclusive lock and replaced atomically.
namespace portwright::fw {

struct ServiceRecord {
  std::int32_t type = 0;
  bool enabled = false;
  bool operator==(const ServiceRecord&) const = default;
};

struct ApplicationRecord {
  std::string name;
  std::string path;  // the program path as it was given
  std::int32_t ip_version = kIpVersionAny;
  std::int32_t scope = kScopeAll;
  std::string remote_addresses = "*";  // what the scope reads as: "*" or "LocalSubnet"
  bool enabled = true;
  bool operator==(const ApplicationRecord&) const = default;
};

struct PortRecord {
  std::string name;
  std::int32_t port = 0;  // 0 until a port number is set
  std::int32_t protocol = kProtocolTcp;
  std::int32_t ip_version = kIpVersionAny;
  std::int32_t scope = kScopeAll;
  std::string remote_addresses = "*";  // what the scope reads as: "*" or "LocalSubnet"
  bool enabled = true;
  bool built_in = false;
  bool operator==(const PortRecord&) const = default;
};

struct Policy {
  bool firewall_enabled = false;
  bool exceptions_not_allowed = false;
  std::vector<ServiceRecord> services;  // the three classic services, by type
  std::vector<ApplicationRecord> applications;
  std::vector<PortRecord> ports;
  bool operator==(const Policy&) const = default;
};

// A policy with the firewall off and the three services present and disabled.
Policy DefaultPolicy();

// The store's XML text for a policy.
std::string SerializePolicy(const Policy& policy);

// Reads a store's XML text; `origin` names it in failures (kInvalidData).
Policy ParsePolicy(std::string_view xml, const std::string& origin);

// The form in which two program paths are compared: canonical where the file exists,
// lexically normal otherwise.
std::string ProgramIdentity(const std::string& path);

// The store file plus its lock file (`<store>.lock`) and the boot restore file beside it. Every
// write of them goes through here: temp file in the same folder, fsync, rename, so a crash
// leaves the old file or the new one, never a partial one. The folder is not synced, since
// that doubles the cost of every change and losing the rename only loses that last change.
class PolicyStore {
 public:
  explicit PolicyStore(std::filesystem::path store_path);

  const std::filesystem::path& path() const { return path_; }
  // The boot restore file beside the store.
  std::filesystem::path RulesetPath() const;
  // The record of what firewalld's projection opened at run time, beside the store.
  std::filesystem::path FirewalldRecordPath() const;

  // The stored policy; a store that does not exist yet gives DefaultPolicy().
  Policy Read() const;
  // The store's text as it is on disk; nothing when the store does not exist yet.
  std::optional<std::string> ReadText() const;
  // Writes the policy atomically.
  void Write(const Policy& policy) const;
  // Writes the store's text as SerializePolicy gave it.
  void WriteText(std::string_view text) const;
  // Writes the boot restore file: the batch last applied to the kernel.
  void WriteRuleset(std::string_view batch) const;

  // Holds the exclusive lock on the store until destroyed.
  class Lock {
   public:
    explicit Lock(int fd) : fd_(fd) {}
    Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Lock& operator=(Lock&&) = delete;
    ~Lock();

   private:
    int fd_;
  };
  // Creates the store's folder when needed and takes the exclusive lock, waiting a bounded
  // time for another process. Throws kAccessDenied when the folder is not writable.
  Lock LockExclusive() const;

 private:
  std::filesystem::path path_;
};

}  // namespace portwright::fw
