#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/notices.h"
#include "gateway/gateway_record.h"
#include "gateway/mapping_leases.h"
#include "gateway/nat_objects.h"
#include "gateway/pcp/port_control_client.h"

// The NAT object backed by our PCP or NAT-PMP client, for gateways without UPnP. Neither
// protocol lists mappings: the collection is what the gateway record holds for the gateway,
// and each mapping's ownership is its PCP nonce, kept with its lease in the record.
namespace portwright {

enum class PortControlMethod { kPcp, kNatPmp };

struct PortControlOptions {
  PortControlTiming timing;
  // When set, the server's IPv4 address instead of the default route's next hop (tests).
  std::string server_address;
  std::uint16_t server_port = 5351;
  // Asked for with every mapping; the server grants what it allows, and that is kept.
  std::uint32_t requested_lifetime = 86400;
  // Seconds since 1970 (UTC) now; the system clock when empty (tests set their own).
  std::function<std::int64_t()> now;
  // As UpnpGatewayOptions::share_found_gateway.
  bool share_found_gateway = true;
  // keep's timer turn: a granted lifetime shorter than two turns is told.
  std::chrono::seconds keep_timer{300};
};

class PortControlGateway : public NatFactory, public LocalAddress, public MappingLeases {
 public:
  // Ends a search for the server that runs on another thread (another gateway has won); the
  // next NAT object searches again.
  virtual void StopSearching() = 0;
};

// `record` holds the leases and must outlive the gateway; `notices`, when given, hears where a
// listing comes from, a short lifetime, and a mapping that is no longer ours.
std::unique_ptr<PortControlGateway> CreatePortControlGateway(PortControlMethod method,
                                                             GatewayRecord& record,
                                                             Notices* notices,
                                                             const PortControlOptions& options);

// Whether the server's epoch in a new answer fits the one recorded `elapsed_seconds` ago
// (RFC 6887 section 8.5): false when it went back, or moved much more or less than the time
// between them; the server then lost its mappings.
bool EpochFits(std::int64_t recorded_epoch, std::int64_t epoch, std::int64_t elapsed_seconds);

}  // namespace portwright
