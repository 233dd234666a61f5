#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/pinholes.h"

// Portwright's own record of what it has configured on the gateway and not removed: the port
// mappings it added and the IPv6 pinholes it opened. A gateway lists mappings without saying
// who asked for them, and lists no pinholes at all; this record is how keep knows what is ours.
namespace portwright {

// A port mapping as it was added.
struct RecordedMapping {
  std::int32_t external_port = 0;  // with the protocol, the mapping's identity
  std::string protocol;            // as it was sent: TCP or UDP in any letter case
  std::int32_t internal_port = 0;
  std::string internal_client;  // the IPv4 address of this host that it was made for
  std::string description;
  bool operator==(const RecordedMapping&) const = default;
};

inline constexpr std::int32_t kNoPinholeId = -1;

// An inbound IPv6 pinhole from any remote host and port, as the gateway accepted it.
struct RecordedPinhole {
  // The gateway's identifier, 0 to 65535; kNoPinholeId once the gateway is known to have lost
  // the pinhole (its ID went to another one), until keep adds it again.
  std::int32_t unique_id = 0;
  std::string protocol;  // "TCP" or "UDP"; with the internal port, the pinhole's identity
  std::int32_t internal_port = 0;
  std::string internal_client;     // this host's IPv6 address, in its canonical text form
  std::int32_t lease_seconds = 0;  // 1 to 86400
  std::int64_t renewed_at = 0;     // seconds since 1970 (UTC) when the gateway last took it
  std::int64_t ends_at = 0;        // when its lease runs out: renewed_at + lease_seconds
  std::string description;
  bool operator==(const RecordedPinhole&) const = default;
};

// How a mapping was made through PCP or NAT-PMP, and its lease; a recorded mapping without
// one was made through UPnP. Kept apart from the mapping, so that removing a mapping can still
// find its nonce after the mapping itself has left the record.
struct RecordedLease {
  std::int32_t external_port = 0;  // with the protocol, the identity of the mapping it is for
  std::string protocol;            // "TCP" or "UDP"
  std::string method;              // "PCP" or "NAT-PMP"
  std::string nonce;               // PCP: the mapping's nonce, 24 hex digits; NAT-PMP: empty
  std::int32_t internal_port = 0;
  std::string internal_client;        // this host's IPv4 address that it maps to
  std::string gateway;                // the IPv4 address of the server that granted it
  std::string external_address;       // as the server reported it; may be empty
  std::int32_t lifetime_seconds = 0;  // as granted, 1 and up
  std::int64_t renewed_at = 0;        // seconds since 1970 (UTC) when it was last granted
  std::int64_t ends_at = 0;           // renewed_at + lifetime_seconds
  std::int64_t epoch = 0;             // the server's epoch in that answer
  bool operator==(const RecordedLease&) const = default;
};

struct GatewayRecordContent {
  std::vector<RecordedMapping> mappings;
  std::vector<RecordedPinhole> pinholes;
  std::vector<RecordedLease> leases;
  bool operator==(const GatewayRecordContent&) const = default;
};

// Whether two protocol texts name the same protocol (letter case aside), as gateways take them.
bool SameProtocol(std::string_view a, std::string_view b);

// The recorded mapping of this external port and protocol, or nullptr.
const RecordedMapping* FindMapping(const GatewayRecordContent& content, std::int32_t external_port,
                                   std::string_view protocol);
// Records the mapping, replacing one with the same external port and protocol.
void RecordMapping(GatewayRecordContent& content, const RecordedMapping& mapping);
// Drops the mapping of this external port and protocol; false when there was none.
bool ForgetMapping(GatewayRecordContent& content, std::int32_t external_port,
                   std::string_view protocol);

// Whether the gateway's `entry` is exactly the mapping recorded for its external port and
// protocol: internal client, internal port and description as well (letter case of the protocol
// aside). Only such an entry is Portwright's to move, replace or remove; any other is someone
// else's, whatever port it holds.
bool IsRecordedMapping(const GatewayRecordContent& content, const RecordedMapping& entry);

// The recorded pinhole for this protocol and internal port, or nullptr.
const RecordedPinhole* FindPinhole(const GatewayRecordContent& content, std::string_view protocol,
                                   std::int32_t internal_port);
// Records the pinhole, replacing one with the same protocol and internal port; another one
// recorded with its ID is known to be lost and keeps no ID.
void RecordPinhole(GatewayRecordContent& content, const RecordedPinhole& pinhole);
// Drops the pinhole for this protocol and internal port; false when there was none.
bool ForgetPinhole(GatewayRecordContent& content, std::string_view protocol,
                   std::int32_t internal_port);

// What proving a recorded pinhole against the gateway found.
struct PinholeProof {
  enum class Kind {
    kHeld,      // the gateway holds it at `id`, and has renewed it for its lease
    kReopened,  // the gateway had lost it and has opened it again, at `id`
    kCannotAsk  // it is for an address that pinholes are no longer opened for: unprovable
  };
  Kind kind = Kind::kCannotAsk;
  std::int32_t id = kNoPinholeId;
};

// Which ID is the recorded pinhole's now. An ID alone proves nothing: after a restart the
// gateway hands IDs out from 1 again and another program on this host may hold our old one.
// AddPinhole with exactly the recorded address, protocol and port (any remote host and port)
// answers with the ID of the pinhole that the gateway holds for those, renewing it for the
// recorded lease, or opens it again. Throws Failure when the gateway refuses.
PinholeProof ProvePinhole(PinholeControl& control, const RecordedPinhole& pinhole);

// The lease recorded for this external port and protocol, or nullptr.
const RecordedLease* FindLease(const GatewayRecordContent& content, std::int32_t external_port,
                               std::string_view protocol);
// Records the lease, replacing one for the same external port and protocol.
void RecordLease(GatewayRecordContent& content, const RecordedLease& lease);
// Drops the lease of this external port and protocol; false when there was none.
bool ForgetLease(GatewayRecordContent& content, std::int32_t external_port,
                 std::string_view protocol);

// Where the record is kept: a file beside the firewall's store (gateway/record/), a fake in
// tests, a recorder in plans. Every member may throw Failure.
class GatewayRecord {
 public:
  virtual ~GatewayRecord() = default;
  // Where it is kept, to name it in messages.
  virtual std::string Where() const = 0;
  // What it holds; nothing when there is no record yet. Takes no lock and writes nothing.
  // Throws Failure naming the record when it cannot be read or is damaged.
  virtual GatewayRecordContent Read() = 0;
  // Applies `change` to the record as it is now, under its lock, and replaces it atomically
  // when the content changed. `change` may run more than once and must depend on its argument
  // alone. Throws Failure, leaving the record as it was, when it cannot be read (a damaged
  // record is never replaced), locked or written.
  virtual void Change(const std::function<void(GatewayRecordContent&)>& change) = 0;
  // Runs `act` once, under the record's lock, on the record as it is now, and replaces the
  // record atomically when `act` changed it. For acts on the gateway that must see what
  // another process (a clear) changed meanwhile: that process waits for the lock. A Failure
  // thrown by `act` passes on and leaves the record as it was; otherwise throws as Change.
  virtual void Hold(const std::function<void(GatewayRecordContent&)>& act) = 0;
  // Throws the Failure that writing the record would meet for want of permission; changes
  // nothing.
  virtual void CheckChange() = 0;
};

}  // namespace portwright
