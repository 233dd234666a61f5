#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gateway/pcp/natpmp_wire.h"
#include "gateway/pcp/pcp_wire.h"
#include "gateway/upnp/sockets.h"

// One exchange with a PCP or NAT-PMP server (both listen on the gateway's UDP 5351): the
// request sent, retransmitted with doubling waits, and the first fitting answer from the
// server's own address and port taken; everything else is dropped.
namespace portwright {

// When to give up on the server.
struct PortControlTiming {
  std::chrono::milliseconds first_wait{250};  // doubles at each retransmission (RFC 6886)
  std::chrono::milliseconds total{2500};      // the whole exchange, retransmissions included
};

class PortControlClient {
 public:
  // How an exchange ended.
  enum class Outcome {
    kAnswered,    // a fitting answer came
    kSilent,      // nothing fitting came in the whole time
    kRefused,     // the server's host said that nothing listens on the port
    kNatPmpOnly,  // a PCP request was answered by NAT-PMP's UNSUPPORTED_VERSION
  };

  struct PcpAnswer {
    Outcome outcome = Outcome::kSilent;
    pcp::Response response;
  };
  struct NatPmpAnswer {
    Outcome outcome = Outcome::kSilent;
    natpmp::Response response;
  };

  // `server` in network byte order, `port` in host byte order.
  // `stop`, when given, ends a waiting exchange as silent soon after it turns true.
  PortControlClient(in_addr server, std::uint16_t port, PortControlTiming timing,
                    const std::atomic<bool>* stop = nullptr);

  in_addr server() const { return server_; }
  std::string ServerText() const;
  // This host's address towards the server (no packet is sent); throws Failure when there is
  // no way there.
  in_addr LocalAddress() const;

  // Sends a PCP request and waits for the response to it: the same opcode, and for MAP the
  // same nonce, protocol and internal port.
  PcpAnswer Pcp(std::span<const std::uint8_t> request);
  // Sends a NAT-PMP request and waits for the response to its opcode (and internal port).
  NatPmpAnswer NatPmp(std::span<const std::uint8_t> request);

 private:
  using Accept = std::function<bool(std::span<const std::uint8_t>)>;
  Outcome Exchange(std::span<const std::uint8_t> request, const Accept& accept);

  in_addr server_{};
  std::uint16_t port_;
  PortControlTiming timing_;
  const std::atomic<bool>* stop_;
};

}  // namespace portwright
