/*
 * Holds a policy in memory and can take back whatever changed since the last accept. Applications
 * and ports live in slot lists: an index finds entries by key, and a removal empties its slot in
 * place, so the slot numbers held by the index and the journal stay valid. Put and Remove change
 * slots through Place, which journals the old content; Undo plays the journal backwards, while
 * Accept forgets it and may then close the holes. The two flags and the services are restored from
 * a copy taken at accept instead.
 */
#include "firewall/linux/policy_editor.h"

#include <algorithm>
#include <utility>

namespace portwright::fw {
namespace {

// The port fills the high half and the protocol the low one: port 80 with protocol 6 gives 80 *
// 2^32 + 6 = 343597383686. The unsigned cast keeps a negative protocol from spreading its sign
// bits over the port.
std::int64_t PortKey(std::int32_t port, std::int32_t protocol) {
  return (static_cast<std::int64_t>(port) << 32) | static_cast<std::uint32_t>(protocol);
}

}  // namespace

template <class Record, class Key>
void PolicyEditor::Entries<Record, Key>::Append(Record record, Key key) {
  // Indexed before the push, while the key still has its value and the size is still the number of
  // the coming slot.
  Index(slots_.size(), key);
  slots_.push_back(Slot{std::move(record), std::move(key)});
}

template <class Record, class Key>
std::vector<Record> PolicyEditor::Entries<Record, Key>::Records() const {
  std::vector<Record> records;
  records.reserve(slots_.size() - holes_);
  for (const auto& slot : slots_) {
    if (slot.record) records.push_back(*slot.record);
  }
  return records;
}

template <class Record, class Key>
bool PolicyEditor::Entries<Record, Key>::Put(const Key& old_key, Record record, const Key& new_key,
                                             bool append) {
  std::size_t target = slots_.size();
  if (const auto found = where_.find(old_key); found != where_.end() && !found->second.empty()) {
    // Among duplicates the lowest slot, the earliest entry, is the one replaced.
    target = found->second.front();
  } else if (!append) {
    return false;
  }
  if (target == slots_.size()) {
    slots_.emplace_back();
    ++holes_;  // an empty slot until placed
    Place(target, Slot{std::move(record), new_key}, true);
  } else {
    Place(target, Slot{std::move(record), new_key}, false);
  }
  if (const auto found = where_.find(new_key); found != where_.end()) {
    // A copy, because Place unindexes each slot and so shrinks or erases the very list being
    // walked.
    const std::vector<std::size_t> others = found->second;
    for (const std::size_t slot : others) {
      if (slot != target) Place(slot, Slot{std::nullopt, {}}, false);
    }
  }
  return true;
}

template <class Record, class Key>
std::size_t PolicyEditor::Entries<Record, Key>::Remove(const Key& key) {
  const auto found = where_.find(key);
  if (found == where_.end()) return 0;
  // Copied for the same reason as in Put; `found` is dangling once the last slot is unindexed.
  const std::vector<std::size_t> slots = found->second;
  for (const std::size_t slot : slots) Place(slot, Slot{std::nullopt, {}}, false);
  return slots.size();
}

template <class Record, class Key>
void PolicyEditor::Entries<Record, Key>::Place(std::size_t slot, Slot value, bool appended) {
  Slot& current = slots_[slot];
  // The old content has to be copied before the slot is overwritten, or Undo would have nothing to
  // restore.
  journal_.push_back(Step{slot, current, appended});
  if (current.record) {
    Unindex(slot, current.key);
    ++holes_;
  }
  current = std::move(value);
  if (current.record) {
    Index(slot, current.key);
    --holes_;
  }
}

template <class Record, class Key>
void PolicyEditor::Entries<Record, Key>::Index(std::size_t slot, const Key& key) {
  auto& slots = where_[key];
  // Kept sorted because Undo can bring back a low slot after higher ones: 4 put into {2, 7} gives
  // {2, 4, 7}, and Put relies on the front being the earliest.
  slots.insert(std::lower_bound(slots.begin(), slots.end(), slot), slot);
}

template <class Record, class Key>
void PolicyEditor::Entries<Record, Key>::Unindex(std::size_t slot, const Key& key) {
  const auto found = where_.find(key);
  if (found == where_.end()) return;
  std::erase(found->second, slot);
  if (found->second.empty()) where_.erase(found);
}

template <class Record, class Key>
void PolicyEditor::Entries<Record, Key>::Accept() {
  // The journal must be empty before Compact renumbers the slots its steps refer to. With 200
  // slots it takes 101 holes to compact, with 100 slots 65.
  journal_.clear();
  // Holes cost a step each when the list is read; once they outnumber the entries, closing
  // them costs no more than the removals that made them did.
  if (holes_ > 64 && holes_ > slots_.size() / 2) Compact();
}

template <class Record, class Key>
void PolicyEditor::Entries<Record, Key>::Undo() {
  // Newest step first, so that a slot changed twice ends with its oldest content and an appended
  // slot is the last one again when it is popped.
  while (!journal_.empty()) {
    Step step = std::move(journal_.back());
    journal_.pop_back();
    Slot& current = slots_[step.slot];
    if (current.record) {
      Unindex(step.slot, current.key);
      ++holes_;
    }
    current = std::move(step.before);
    if (current.record) {
      Index(step.slot, current.key);
      --holes_;
    }
    if (step.appended) {
      slots_.pop_back();
      --holes_;
    }
  }
}

template <class Record, class Key>
void PolicyEditor::Entries<Record, Key>::Compact() {
  std::erase_if(slots_, [](const Slot& slot) { return !slot.record; });
  holes_ = 0;
  where_.clear();
  // Closing the holes moved later entries down, so the whole index is rebuilt.
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) Index(slot, slots_[slot].key);
}

// The given policy counts as accepted: Append writes no journal, so an Undo before the first
// Accept comes back to it.
PolicyEditor::PolicyEditor(const Policy& policy)
    : firewall_enabled_(policy.firewall_enabled),
      exceptions_not_allowed_(policy.exceptions_not_allowed),
      services_(policy.services),
      accepted_{policy.firewall_enabled, policy.exceptions_not_allowed, policy.services} {
  for (const auto& a : policy.applications) applications_.Append(a, ProgramIdentity(a.path));
  for (const auto& p : policy.ports) ports_.Append(p, PortKey(p.port, p.protocol));
}

Policy PolicyEditor::Snapshot() const {
  Policy policy;
  policy.firewall_enabled = firewall_enabled_;
  policy.exceptions_not_allowed = exceptions_not_allowed_;
  policy.services = services_;
  policy.applications = applications_.Records();
  policy.ports = ports_.Records();
  return policy;
}

bool PolicyEditor::SetServiceEnabled(std::int32_t type, bool enabled) {
  for (auto& s : services_) {
    if (s.type == type) {
      s.enabled = enabled;
      return true;
    }
  }
  return false;
}

bool PolicyEditor::PutApplication(const std::string& old_identity, const ApplicationRecord& record,
                                  bool append) {
  // The new key comes from the record's own path, so a changed path re-keys the entry without
  // moving it.
  return applications_.Put(old_identity, record, ProgramIdentity(record.path), append);
}

std::size_t PolicyEditor::RemoveApplication(const std::string& identity) {
  return applications_.Remove(identity);
}

bool PolicyEditor::PutPort(std::int32_t old_port, std::int32_t old_protocol,
                           const PortRecord& record, bool append) {
  return ports_.Put(PortKey(old_port, old_protocol), record, PortKey(record.port, record.protocol),
                    append);
}

std::size_t PolicyEditor::RemovePort(std::int32_t port, std::int32_t protocol) {
  return ports_.Remove(PortKey(port, protocol));
}

void PolicyEditor::Accept() {
  accepted_ = Flags{firewall_enabled_, exceptions_not_allowed_, services_};
  applications_.Accept();
  ports_.Accept();
}

void PolicyEditor::Undo() {
  firewall_enabled_ = accepted_.firewall_enabled;
  exceptions_not_allowed_ = accepted_.exceptions_not_allowed;
  services_ = accepted_.services;
  applications_.Undo();
  ports_.Undo();
}

}  // namespace portwright::fw
