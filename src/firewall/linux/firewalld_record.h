#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "firewall/linux/port_openings.h"

// What Portwright itself opened in firewalld's run-time configuration, zone by zone: the ports
// and the port rich rules that it added there. firewalld does not say who opened a run-time
// port, and the administrator's own run-time openings look the same, so this record is what
// makes an opening ours to remove once the store no longer wants it (a program that stopped,
// an entry cleared, a zone no longer active). Kept beside the policy store, replaced
// atomically; a record that holds nothing stays a file, since no file at all means a store
// from before the record was kept (see ReadFirewalldRecord).
namespace portwright::fw {

struct FirewalldRecord {
  struct Zone {
    std::set<PortKey> ports;
    std::set<std::string> rules;
    // The one rule of ownership: an opening is ours to close only when this record says we
    // made it and the administrator's permanent configuration of the zone does not hold it
    // too (`administrators`).
    bool OursToClose(const PortKey& key, const std::set<PortKey>& administrators) const {
      return ports.count(key) > 0 && administrators.count(key) == 0;
    }
    bool OursToClose(const std::string& rule, const std::set<std::string>& administrators) const {
      return rules.count(rule) > 0 && administrators.count(rule) == 0;
    }
    bool operator==(const Zone&) const = default;
  };
  std::map<std::string, Zone> zones;  // no zone without an entry
  bool operator==(const FirewalldRecord&) const = default;
};

// One line per opening: "ZONE<TAB>port<TAB>5000/tcp", consecutive ports of a protocol as one
// line "ZONE<TAB>port<TAB>10000-10999/udp", or "ZONE<TAB>rule<TAB>RULE".
std::string SerializeFirewalldRecord(const FirewalldRecord& record);
// Throws Failure (kInvalidData) naming `origin` and the line when the text is not a record.
FirewalldRecord ParseFirewalldRecord(std::string_view text, const std::string& origin);

// The record in the file; nothing when there is no file (a store from before the record was
// kept: only then are the openings of the policy before a change taken as ours). An empty
// record is an empty FirewalldRecord. Throws Failure when it cannot be read.
std::optional<FirewalldRecord> ReadFirewalldRecord(const std::filesystem::path& file);
// Replaces the file atomically, even when the record holds nothing.
void WriteFirewalldRecord(const std::filesystem::path& file, const FirewalldRecord& record);

}  // namespace portwright::fw
