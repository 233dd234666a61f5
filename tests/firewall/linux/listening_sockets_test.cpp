/*
 * Checks ListeningSockets against real sockets that the test opens itself: TCP listeners and bound
 * UDP sockets must be listed, loopback ones and a TCP socket that does not listen must not.
 * TestSocket lets the kernel choose a port and reads the number back, and Lists looks for it in
 * what Now returns. A second call to Now, after one socket has closed, shows that the result
 * follows the change.
 */
#include "firewall/linux/listening_sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace portwright::fw {
namespace {

// A socket of the test's own, bound to an ephemeral port; nothing is ever sent.
class TestSocket {
 public:
  TestSocket(int family, int type, const char* address, bool listen) {
    fd_ = ::socket(family, type | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd_, 0);
    // Zeroed storage leaves the port at 0, which makes bind choose a free one.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &in->sin_addr);
      length = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &in6->sin6_addr);
      length = sizeof *in6;
    }
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length), 0);
    if (listen) {
      EXPECT_EQ(::listen(fd_, 1), 0);
    }
    // getsockname reads the length as the room available, so it is set back to the full size.
    length = sizeof storage;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  ~TestSocket() { Close(); }
  // Can be called twice: fd_ becomes -1, so the destructor does not close a descriptor number that
  // has since been reused.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

bool Lists(const std::vector<ListeningSocket>& sockets, std::uint8_t protocol, std::uint16_t port) {
  return std::any_of(sockets.begin(), sockets.end(), [&](const ListeningSocket& s) {
    return s.protocol == protocol && s.port == port;
  });
}

TEST(ListeningSockets, ListsWhatListensOrIsBoundAndNothingElse) {
  ListeningSockets sockets;
  TestSocket tcp(AF_INET, SOCK_STREAM, "0.0.0.0", true);
  TestSocket tcp6(AF_INET6, SOCK_STREAM, "::", true);
  // UDP has no listening state; being bound is enough to receive.
  TestSocket udp(AF_INET6, SOCK_DGRAM, "::", false);
  TestSocket loopback(AF_INET, SOCK_STREAM, "127.0.0.1", true);
  TestSocket loopback6(AF_INET6, SOCK_DGRAM, "::1", false);
  TestSocket bound_only(AF_INET, SOCK_STREAM, "0.0.0.0", false);

  const auto now = sockets.Now();
  EXPECT_TRUE(std::is_sorted(now.begin(), now.end()));
  EXPECT_TRUE(Lists(now, IPPROTO_TCP, tcp.port()));
  EXPECT_TRUE(Lists(now, IPPROTO_TCP, tcp6.port()));
  EXPECT_TRUE(Lists(now, IPPROTO_UDP, udp.port()));
  EXPECT_FALSE(Lists(now, IPPROTO_TCP, loopback.port())) << "no remote host reaches it";
  EXPECT_FALSE(Lists(now, IPPROTO_UDP, loopback6.port()));
  EXPECT_FALSE(Lists(now, IPPROTO_TCP, bound_only.port())) << "not listening";

  // A socket that closes is gone at the next look; the rest stays as it was.
  tcp.Close();
  const auto later = sockets.Now();
  EXPECT_FALSE(Lists(later, IPPROTO_TCP, tcp.port()));
  EXPECT_TRUE(Lists(later, IPPROTO_UDP, udp.port()));
}

}  // namespace
}  // namespace portwright::fw
