/*
 * Keeps the in-memory lists of mappings, pinholes and leases that make up the gateway record, and
 * checks a recorded pinhole against the gateway. Each list is searched in order and keyed by a
 * port and a protocol compared without letter case. Recording replaces the entry with the same key
 * or appends a new one, which keeps keys unique as long as entries are added only this way.
 * Nothing here reads or writes storage.
 */
#include "gateway/gateway_record.h"

#include <algorithm>

namespace portwright {

// Only ASCII letters are folded, whatever the locale. Passing both ends makes texts of different
// lengths unequal: "tcp" matches "TCP", but "TCP " does not.
bool SameProtocol(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// The result points into the content's vector, so adding or erasing mappings can leave it
// dangling.
const RecordedMapping* FindMapping(const GatewayRecordContent& content, std::int32_t external_port,
                                   std::string_view protocol) {
  for (const RecordedMapping& m : content.mappings) {
    if (m.external_port == external_port && SameProtocol(m.protocol, protocol)) return &m;
  }
  return nullptr;
}

void RecordMapping(GatewayRecordContent& content, const RecordedMapping& mapping) {
  for (RecordedMapping& m : content.mappings) {
    if (m.external_port == mapping.external_port && SameProtocol(m.protocol, mapping.protocol)) {
      m = mapping;
      return;
    }
  }
  content.mappings.push_back(mapping);
}

bool ForgetMapping(GatewayRecordContent& content, std::int32_t external_port,
                   std::string_view protocol) {
  return std::erase_if(content.mappings, [&](const RecordedMapping& m) {
           return m.external_port == external_port && SameProtocol(m.protocol, protocol);
         }) > 0;
}

// Finds the entry by its key first, then compares the remaining fields exactly; only the protocol
// may differ in letter case.
bool IsRecordedMapping(const GatewayRecordContent& content, const RecordedMapping& entry) {
  const RecordedMapping* recorded = FindMapping(content, entry.external_port, entry.protocol);
  return recorded != nullptr && recorded->internal_port == entry.internal_port &&
         recorded->internal_client == entry.internal_client &&
         recorded->description == entry.description;
}

const RecordedPinhole* FindPinhole(const GatewayRecordContent& content, std::string_view protocol,
                                   std::int32_t internal_port) {
  for (const RecordedPinhole& p : content.pinholes) {
    if (p.internal_port == internal_port && SameProtocol(p.protocol, protocol)) return &p;
  }
  return nullptr;
}

void RecordPinhole(GatewayRecordContent& content, const RecordedPinhole& pinhole) {
  // A gateway hands an ID to one pinhole at a time: another pinhole recorded with it is gone
  // from the gateway (after a restart), and asking about its ID would reach this one.
  for (RecordedPinhole& p : content.pinholes) {
    // If TCP 80 is recorded with ID 7 and UDP 53 now arrives with ID 7, the TCP 80 entry stays but
    // loses its ID. An older entry with the new pinhole's own key may be cleared too, which does
    // no harm, as the next loop overwrites it.
    if (p.unique_id == pinhole.unique_id && pinhole.unique_id != kNoPinholeId) {
      p.unique_id = kNoPinholeId;
    }
  }
  for (RecordedPinhole& p : content.pinholes) {
    if (p.internal_port == pinhole.internal_port && SameProtocol(p.protocol, pinhole.protocol)) {
      p = pinhole;
      return;
    }
  }
  content.pinholes.push_back(pinhole);
}

bool ForgetPinhole(GatewayRecordContent& content, std::string_view protocol,
                   std::int32_t internal_port) {
  return std::erase_if(content.pinholes, [&](const RecordedPinhole& p) {
           return p.internal_port == internal_port && SameProtocol(p.protocol, protocol);
         }) > 0;
}

PinholeProof ProvePinhole(PinholeControl& control, const RecordedPinhole& pinhole) {
  // Checked before anything is sent: the request carries no address, so asking after the host's
  // address changed would concern a different pinhole.
  if (pinhole.internal_client != control.HostAddress()) return {};
  const int protocol = SameProtocol(pinhole.protocol, "UDP") ? kPinholeUdp : kPinholeTcp;
  const std::int32_t id =
      control.AddPinhole(protocol, pinhole.internal_port, pinhole.lease_seconds);
  // A recorded kNoPinholeId equals no ID from 0 to 65535, so such a pinhole comes out as reopened.
  // The record itself is not touched; the caller has to store the new ID.
  return {id == pinhole.unique_id ? PinholeProof::Kind::kHeld : PinholeProof::Kind::kReopened, id};
}

const RecordedLease* FindLease(const GatewayRecordContent& content, std::int32_t external_port,
                               std::string_view protocol) {
  for (const RecordedLease& l : content.leases) {
    if (l.external_port == external_port && SameProtocol(l.protocol, protocol)) return &l;
  }
  return nullptr;
}

void RecordLease(GatewayRecordContent& content, const RecordedLease& lease) {
  for (RecordedLease& l : content.leases) {
    if (l.external_port == lease.external_port && SameProtocol(l.protocol, lease.protocol)) {
      l = lease;
      return;
    }
  }
  content.leases.push_back(lease);
}

// Leases are a list apart from the mappings, so ForgetMapping leaves the lease in place and it has
// to be dropped here.
bool ForgetLease(GatewayRecordContent& content, std::int32_t external_port,
                 std::string_view protocol) {
  return std::erase_if(content.leases, [&](const RecordedLease& l) {
           return l.external_port == external_port && SameProtocol(l.protocol, protocol);
         }) > 0;
}

}  // namespace portwright
