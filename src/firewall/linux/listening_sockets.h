#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

// Which ports the running processes of a program listen on.
namespace portwright::fw {

struct ListeningPorts {
  std::set<std::uint16_t> tcp;
  std::set<std::uint16_t> udp;
  bool operator==(const ListeningPorts&) const = default;
};

// For each executable (by its canonical path), the TCP ports its running processes listen on
// and the UDP ports they have bound, in the caller's network namespace. Sockets bound to a
// loopback address only are left out: no remote host can reach them. Processes that
// cannot be inspected are passed over. `proc` is the proc file system's mount point.
std::map<std::string, ListeningPorts> FindListeningPorts(
    const std::set<std::string>& executables, const std::filesystem::path& proc = "/proc");

// One /proc/net/{tcp,tcp6,udp,udp6} table: socket inode -> local port, for sockets in the
// wanted state (0A listening for TCP, 07 unconnected for UDP) not bound to loopback only.
std::map<std::uint64_t, std::uint16_t> ParseSocketTable(const std::string& text, bool ipv6,
                                                        const std::string& wanted_state);

// One listening TCP socket or bound, unconnected UDP socket.
struct ListeningSocket {
  std::uint8_t protocol = 0;  // IPPROTO_TCP, IPPROTO_UDP
  std::uint16_t port = 0;
  std::uint64_t inode = 0;  // tells a socket opened again on the same port from the old one
  auto operator<=>(const ListeningSocket&) const = default;
};

// The listening sockets of the caller's network namespace as the kernel's socket diagnostics
// list them: one netlink dump per family and protocol, no walk of /proc, so that they can be
// looked at several times a second for next to nothing. Loopback-only sockets are left out,
// as FindListeningPorts leaves them out.
class ListeningSockets {
 public:
  // Throws Failure when no netlink socket can be opened.
  ListeningSockets();
  ~ListeningSockets();
  ListeningSockets(const ListeningSockets&) = delete;
  ListeningSockets& operator=(const ListeningSockets&) = delete;

  // The sockets now, sorted. Throws Failure when the kernel cannot be asked or refuses.
  std::vector<ListeningSocket> Now();

 private:
  void Dump(std::uint8_t family, std::uint8_t protocol, std::uint32_t states,
            std::vector<ListeningSocket>& sockets);
  int fd_ = -1;
  std::uint32_t sequence_ = 0;
};

}  // namespace portwright::fw
