#pragma once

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

}  // namespace portwright::fw
