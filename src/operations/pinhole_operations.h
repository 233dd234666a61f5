#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/notices.h"
#include "gateway/gateway_record.h"
#include "gateway/pinholes.h"
#include "xmldoc/dorv_xml.h"

// IPv6 pinholes for the lines of the InternetGatewayDeviceNAT section: each line's internal
// port and protocol, opened from any remote host to this host's stable global IPv6 address
// through the gateway's WANIPv6FirewallControl, and kept in the gateway record, since no
// gateway lists its pinholes.
namespace portwright {

// What new pinholes ask for when no other lease is given: long enough that a keep pass every
// five minutes renews it well before half of it has passed.
inline constexpr std::int32_t kDefaultPinholeLease = 3600;
// How often the installed keep timer (and the Windows task) runs keep.
inline constexpr std::int32_t kKeepTimerSeconds = 300;

// Failure numbers of the gateway's firewall status, as the UPnP error codes that say the same
// (702 FirewallDisabled, 703 InboundPinholeNotAllowed) map to failures.
inline constexpr std::int32_t kPinholeFirewallDisabled = -2147220634;
inline constexpr std::int32_t kPinholesNotAllowed = -2147220633;

struct PinholeContext {
  const DocumentFactory& documents;
  PinholeGateway& gateway;
  GatewayRecord& record;
  std::function<std::int64_t()> now;                  // seconds since 1970 (UTC)
  std::string folder;                                 // the program's folder
  std::int32_t lease_seconds = kDefaultPinholeLease;  // for pinholes opened now
  Notices* notices = nullptr;  // hears which address pinholes are for; may be null
};

// Each returns its result document: the success document, the failure document (no gateway:
// "No IGD Found!"; a gateway without the service; no stable global IPv6 address), or the
// query document. They stop at the first failure; a failure of the document component inside
// their own failure handling is thrown.

// Opens a pinhole for each line (once per port and protocol) and records it.
std::string ConfigPinholes(const PinholeContext& context);
// Deletes the recorded pinhole of each line once the gateway has proven its ID ours (see
// ProvePinhole), and forgets it only once the gateway has deleted it.
std::string ClearPinholes(const PinholeContext& context);
// The firewall's status and every recorded pinhole, checked against the gateway.
std::string QueryPinholes(const PinholeContext& context);

// What one pass of KeepPinholes did and could not do.
struct PinholeKeep {
  std::vector<std::string> restored;  // one short line per pinhole added again or moved
  std::vector<std::string> missing;   // one line per recorded pinhole not in place, with why
  std::optional<std::int32_t> shortest_lease;  // of the pinholes kept, to schedule the next pass
};

// Renews every recorded pinhole whose line the file still lists by proving it (ProvePinhole:
// the gateway renews ours, or opens it again when it lost it), and moves those of an address
// this host no longer uses to its stable address now, leaving the old one to its lease; goes
// on past one that fails. Each is acted on under the record's lock, as the record is then. Changes
// nothing on the gateway for what the record does not hold. Failures of the document component, of
// loading the configuration and of the line count, and a record that cannot be read, are thrown.
PinholeKeep KeepPinholes(const PinholeContext& context);

}  // namespace portwright
