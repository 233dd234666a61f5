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

struct GatewayRecordContent {
  std::vector<RecordedMapping> mappings;
  std::vector<RecordedPinhole> pinholes;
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
