#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "gateway/upnp/sockets.h"

// A PCP and NAT-PMP server on 127.0.0.1 (one socket for both, as gateways have it) that keeps
// its mappings in memory and answers as RFC 6887 and RFC 6886 say and as the lab's gateway was
// seen to: a taken external port is granted as the next free one with SUCCESS, lifetimes are
// clamped, a MAP or a delete with another nonce than the mapping's is NOT_AUTHORIZED, a
// delete of nothing NO_RESOURCES, THIRD_PARTY is UNSUPP_OPTION. Faults make it
// hostile.
namespace portwright::testing {

class FakePortControlServer {
 public:
  enum class Fault {
    kNone,
    kSilent,       // answers nothing
    kWrongSource,  // answers only from another port
    kTruncated,    // answers cut short
    kOtherPort,    // grants every MAP and NAT-PMP mapping the asked port + 1000
    kNatPmpOnly,   // answers PCP with NAT-PMP's UNSUPPORTED_VERSION
  };

  struct Mapping {
    std::array<std::uint8_t, 12> nonce{};  // all zero for NAT-PMP
    std::uint16_t external_port = 0;
    std::uint32_t lifetime = 0;
    bool natpmp = false;
  };
  // Keyed by protocol number (6, 17) and internal port.
  using Key = std::pair<std::uint8_t, std::uint16_t>;

  FakePortControlServer();
  ~FakePortControlServer();

  std::uint16_t port() const { return port_; }

  void SetFault(Fault fault) { fault_ = fault; }
  void SetEpoch(std::uint32_t epoch) { epoch_ = epoch; }
  // Every MAP (and NAT-PMP mapping request) is answered with this result code; 0: as usual.
  void SetRefusal(std::uint8_t result) { refusal_ = result; }
  void SetLifetimeRange(std::uint32_t low, std::uint32_t high);
  void SetBusy(std::uint16_t external_port);
  // Another program on the host takes the mapping over with a nonce of its own.
  void TakeOver(Key key, const std::array<std::uint8_t, 12>& nonce);

  std::map<Key, Mapping> mappings();
  // Every request received, in order.
  std::vector<std::vector<std::uint8_t>> requests();

 private:
  void Serve();
  std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& request);
  std::vector<std::uint8_t> AnswerPcp(const std::vector<std::uint8_t>& request);
  std::vector<std::uint8_t> AnswerNatPmp(const std::vector<std::uint8_t>& request);
  std::uint16_t FreePort(std::uint8_t protocol, std::uint16_t wanted, Key self);

  UdpSocket socket_{true};
  UdpSocket other_{true};
  std::uint16_t port_ = 0;
  std::atomic<Fault> fault_{Fault::kNone};
  std::atomic<std::uint32_t> epoch_{1000};
  std::atomic<std::uint8_t> refusal_{0};
  std::mutex mutex_;
  std::uint32_t min_lifetime_ = 1;
  std::uint32_t max_lifetime_ = 86400;
  std::set<std::uint16_t> busy_;
  std::map<Key, Mapping> mappings_;
  std::vector<std::vector<std::uint8_t>> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace portwright::testing
