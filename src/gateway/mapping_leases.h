#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Mappings that a gateway grants for a time (PCP, NAT-PMP) must be renewed before it runs out;
// keep asks for that here.
namespace portwright {

// What one renewal pass did and could not do.
struct LeaseKeep {
  std::vector<std::string> restored;  // one short line per lease renewed or mapping made again
  std::vector<std::string> missing;   // one line per lease not renewed, with why
  // How long until the next lease is due (half its lifetime); nothing when none is recorded.
  std::optional<std::chrono::seconds> next_due;
};

// The recorded leases of the gateway record.
class MappingLeases {
 public:
  virtual ~MappingLeases() = default;
  // Renews every recorded lease that has reached half its lifetime, and maps again each one
  // the gateway has lost (its epoch went back, or the lease ran out); forgets, and says so, a
  // mapping that now belongs to another program. Throws Failure when the record cannot be read.
  virtual LeaseKeep Keep() = 0;
};

}  // namespace portwright
