#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/nat_objects.h"

// Several ways to the gateway asked at once (UPnP, PCP, NAT-PMP), the first of them in order
// that answers taken: a later one wins only when every earlier one has found nothing.
namespace portwright {

struct GatewayCandidate {
  NatFactory* nat = nullptr;
  LocalAddress* local = nullptr;
  // Ends this candidate's search early once an earlier one has won; may be empty.
  std::function<void()> stop;
};

// The chosen candidate's NAT object and local address. Each NAT object asks every candidate
// for its mapping collection, each on a thread of its own; a failure of the first candidate is
// raised when no candidate has a collection.
class GatewayChoice : public NatFactory, public LocalAddress {};

std::unique_ptr<GatewayChoice> CreateGatewayChoice(std::vector<GatewayCandidate> candidates);

}  // namespace portwright
