#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "firewall/linux/policy_store.h"

// A policy changed entry by entry, each change costing what the change is worth: entries are
// found by their identity through an index and removed without moving the others.
namespace portwright::fw {

class PolicyEditor {
 public:
  explicit PolicyEditor(const Policy& policy);

  // The policy as it stands, entries in the order the store keeps them.
  Policy Snapshot() const;

  bool FirewallEnabled() const { return firewall_enabled_; }
  void SetFirewallEnabled(bool enabled) { firewall_enabled_ = enabled; }
  bool ExceptionsNotAllowed() const { return exceptions_not_allowed_; }
  void SetExceptionsNotAllowed(bool not_allowed) { exceptions_not_allowed_ = not_allowed; }
  // False when the policy has no service of that type.
  bool SetServiceEnabled(std::int32_t type, bool enabled);

  // Puts `record` where the entry of `old_identity` (a ProgramIdentity) stands, or at the end
  // when there is none and `append` is set, and drops every other entry of the record's own
  // identity, so that one entry stays per program. False, changing nothing, when there is
  // nothing to replace and `append` is not set.
  bool PutApplication(const std::string& old_identity, const ApplicationRecord& record,
                      bool append);
  // Removes every entry of the program; how many there were.
  std::size_t RemoveApplication(const std::string& identity);
  // As PutApplication, for open ports by port and protocol.
  bool PutPort(std::int32_t old_port, std::int32_t old_protocol, const PortRecord& record,
               bool append);
  std::size_t RemovePort(std::int32_t port, std::int32_t protocol);

  // The changes since the last Accept stand / are taken back.
  void Accept();
  void Undo();

  // An entry list whose entries keep their places: a removed one leaves a hole until the
  // holes outnumber the entries.
  template <class Record, class Key>
  class Entries {
   public:
    void Append(Record record, Key key);
    std::vector<Record> Records() const;
    bool Put(const Key& old_key, Record record, const Key& new_key, bool append);
    std::size_t Remove(const Key& key);
    void Accept();
    void Undo();

   private:
    struct Slot {
      std::optional<Record> record;
      Key key{};
    };
    struct Step {
      std::size_t slot;
      Slot before;
      bool appended;
    };
    void Place(std::size_t slot, Slot value, bool appended);
    void Index(std::size_t slot, const Key& key);
    void Unindex(std::size_t slot, const Key& key);
    void Compact();

    std::vector<Slot> slots_;
    std::size_t holes_ = 0;
    std::unordered_map<Key, std::vector<std::size_t>> where_;  // slots in ascending order
    std::vector<Step> journal_;                                // since the last Accept
  };

 private:
  struct Flags {
    bool firewall_enabled;
    bool exceptions_not_allowed;
    std::vector<ServiceRecord> services;
  };
  bool firewall_enabled_ = false;
  bool exceptions_not_allowed_ = false;
  std::vector<ServiceRecord> services_;
  Flags accepted_;
  Entries<ApplicationRecord, std::string> applications_;
  Entries<PortRecord, std::int64_t> ports_;
};

}  // namespace portwright::fw
