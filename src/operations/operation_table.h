#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "operations/operations.h"

namespace portwright {

// The seven operations, one name each.
enum class OperationId {
  kQueryFireWall,
  kQueryIGDNAT,
  kCfgFireWall,
  kCfgIGDNAT,
  kClearFireWall,
  kClearIGDNAT,
  kEnableUPNPService,
};

// What the window does with an operation's result document.
enum class WindowAfter {
  kDrop,         // nothing is shown
  kShow,         // the document is shown
  kShowAndSave,  // shown, and saved to the Save To path when the box is ticked
};

// One operation as the modes, the CLI and the window know it.
struct OperationEntry {
  OperationId id;
  std::string_view name;      // as the modes and the window's messages name it
  std::string_view cli_word;  // portwright-cli's command for it
  std::string (Operations::*member)();
  WindowAfter window_after;
};

// Every operation once, in the order of the window's buttons and the CLI's usage.
inline constexpr std::array<OperationEntry, 7> kOperationTable{{
    {OperationId::kQueryFireWall, "QueryFireWall", "query-firewall", &Operations::QueryFireWall,
     WindowAfter::kShowAndSave},
    {OperationId::kQueryIGDNAT, "QueryIGDNAT", "query-gateway", &Operations::QueryIGDNAT,
     WindowAfter::kShowAndSave},
    {OperationId::kCfgFireWall, "CfgFireWall", "config-firewall", &Operations::CfgFireWall,
     WindowAfter::kShow},
    {OperationId::kCfgIGDNAT, "CfgIGDNAT", "config-gateway", &Operations::CfgIGDNAT,
     WindowAfter::kShow},
    {OperationId::kClearFireWall, "ClearFireWall", "clear-firewall", &Operations::ClearFireWall,
     WindowAfter::kShow},
    {OperationId::kClearIGDNAT, "ClearIGDNAT", "clear-gateway", &Operations::ClearIGDNAT,
     WindowAfter::kShow},
    {OperationId::kEnableUPNPService, "EnableUPNPService", "enable-upnp",
     &Operations::EnableUPNPService, WindowAfter::kDrop},
}};

// Row i of the table is the operation whose id is i.
constexpr bool RowsFollowIds() {
  for (std::size_t i = 0; i < kOperationTable.size(); ++i) {
    if (static_cast<std::size_t>(kOperationTable[i].id) != i) return false;
  }
  return true;
}
static_assert(RowsFollowIds());

// The table's entry for the operation.
constexpr const OperationEntry& EntryOf(OperationId id) {
  return kOperationTable[static_cast<std::size_t>(id)];
}

// The entry whose CLI word is `word`, or nullptr.
constexpr const OperationEntry* EntryForCliWord(std::string_view word) {
  for (const OperationEntry& entry : kOperationTable) {
    if (entry.cli_word == word) return &entry;
  }
  return nullptr;
}

// Runs the entry's operation and returns its result document.
inline std::string RunOperation(const OperationEntry& entry, Operations& operations) {
  return (operations.*entry.member)();
}

}  // namespace portwright
