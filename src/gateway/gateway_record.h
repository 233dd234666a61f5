#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// The recorded pinhole for this protocol and internal port, or nullptr.
const RecordedPinhole* FindPinhole(const GatewayRecordContent& content, std::string_view protocol,
                                   std::int32_t internal_port);
// Records the pinhole, replacing one with the same protocol and internal port; another one
// recorded with its ID is known to be lost and keeps no ID.
void RecordPinhole(GatewayRecordContent& content, const RecordedPinhole& pinhole);
// Drops the pinhole for this protocol and internal port; false when there was none.
bool ForgetPinhole(GatewayRecordContent& content, std::string_view protocol,
                   std::int32_t internal_port);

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
  // Throws the Failure that writing the record would meet for want of permission; changes
  // nothing.
  virtual void CheckChange() = 0;
};

}  // namespace portwright
