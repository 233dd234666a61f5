/*
 * Finds the ports on which sockets accept traffic from beyond the host, in two independent ways
 * that both leave out port 0 and loopback addresses. Now() asks the kernel over netlink: it runs
 * Dump once per address family and protocol, and the dumps share one descriptor and one sequence
 * counter, so each must be read to its end before the next begins. FindListeningPorts works from
 * the proc file system instead: it maps socket inodes to executables through the processes'
 * descriptor links, then joins that map with the inode-to-port tables that ParseSocketTable reads.
 */
#include "firewall/linux/listening_sockets.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/failure.h"

namespace portwright::fw {
namespace {

// A file that cannot be opened gives an empty string, which ParseSocketTable turns into an empty
// table; a host without tcp6 or udp6 thus adds nothing and raises no error.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ReadLink(const std::filesystem::path& path) {
  char buffer[4096];
  // readlink writes no terminating null, so the string is built from the returned length. Failure
  // gives an empty string, which matches no executable and no socket link.
  const auto n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

template <class Number>
bool ParseHex(std::string_view text, Number& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops quietly at the first character that is not a digit, so the end is checked
  // too: "1F90" gives 8080, "1F90x" is refused. A number too large for the type sets ec, so a port
  // above FFFF fails as well.
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// /proc/net prints the address as the kernel's 32-bit words in host order.
bool IsLoopback(std::string_view address, bool ipv6) {
  if (!ipv6) {
    std::uint32_t word = 0;
    if (!ParseHex(address, word)) return false;
    return (word & 0xFF) == 127;  // first byte in memory is the first octet (little endian)
  }
  // This is ::1 as four words: the last one holds the bytes 00 00 00 01, which read as a
  // little-endian number print as 01000000.
  return address == "00000000000000000000000001000000";
}

Failure NetlinkFailure(const std::string& what, int number) {
  return Failure(error::kUnspecified,
                 "Listing the listening sockets: " + what + ": " + std::strerror(number));
}

// Whether the diagnostics' source address is a loopback address (network byte order words).
bool IsLoopbackSource(std::uint8_t family, const inet_diag_sockid& id) {
  if (family == AF_INET) return (ntohl(id.idiag_src[0]) >> 24) == 127;
  return id.idiag_src[0] == 0 && id.idiag_src[1] == 0 && id.idiag_src[2] == 0 &&
         id.idiag_src[3] == htonl(1);
}

}  // namespace

ListeningSockets::ListeningSockets() {
  fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  // Throwing from the constructor means the destructor does not run, so close never gets a
  // negative descriptor.
  if (fd_ < 0) throw NetlinkFailure("opening a socket diagnostics socket", errno);
}

ListeningSockets::~ListeningSockets() {
  ::close(fd_);
}

std::vector<ListeningSocket> ListeningSockets::Now() {
  std::vector<ListeningSocket> sockets;
  // The kernel takes the wanted states as a bit mask indexed by state number: TCP_LISTEN is 10, so
  // the mask is 0x400, and TCP_CLOSE is 7, so it is 0x80. They are the states that the proc tables
  // print as 0A and 07.
  constexpr std::uint32_t kListening = 1U << TCP_LISTEN;
  constexpr std::uint32_t kUnconnected = 1U << TCP_CLOSE;
  for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
    Dump(family, IPPROTO_TCP, kListening, sockets);
    Dump(family, IPPROTO_UDP, kUnconnected, sockets);
  }
  // The order is protocol, port, inode, so two results can be compared directly whatever order the
  // kernel listed them in. A port open on both families by separate sockets appears twice, with
  // different inodes.
  std::sort(sockets.begin(), sockets.end());
  return sockets;
}

void ListeningSockets::Dump(std::uint8_t family, std::uint8_t protocol, std::uint32_t states,
                            std::vector<ListeningSocket>& sockets) {
  // Header and request lie back to back and go out as one datagram. The zeroed remainder asks for
  // no extensions and names no particular socket.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // Raised before sending, so that during the read loop sequence_ is the number of the dump in
  // progress.
  message.header.nlmsg_seq = ++sequence_;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = protocol;
  message.request.idiag_states = states;
  // nl_pid stays 0, which is the kernel's address.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    throw NetlinkFailure("asking the kernel", errno);
  }

  // The buffer is read through nlmsghdr pointers and needs their alignment. One datagram can carry
  // many messages and one dump many datagrams, hence the two loops.
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    const ssize_t received = ::recv(fd_, buffer, sizeof buffer, 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      throw NetlinkFailure("reading the kernel's answer", errno);
    }
    if (received == 0) return;
    auto length = static_cast<unsigned int>(received);
    // NLMSG_NEXT also subtracts the message it steps over from length, which is therefore the
    // number of bytes left.
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_seq != sequence_) continue;  // a late answer to an earlier dump
      if (header->nlmsg_type == NLMSG_DONE) return;
      // The kernel reports a negative errno, so the sign is turned for strerror. Throwing leaves
      // the rest of the answer unread; the sequence check above discards it in a later dump.
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        throw NetlinkFailure(std::string(protocol == IPPROTO_TCP ? "TCP" : "UDP") +
                                 (family == AF_INET ? " over IPv4" : " over IPv6"),
                             -failure->error);
      }
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      const std::uint16_t port = ntohs(socket->id.idiag_sport);
      if (port == 0 || IsLoopbackSource(family, socket->id)) continue;
      sockets.push_back(ListeningSocket{protocol, port, socket->idiag_inode});
    }
  }
}

// A row such as "0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1000 0
// 12345" with wanted state 0A gives 12345 -> 8080. Ports are hexadecimal, inodes decimal.
// Malformed rows are skipped, not reported.
std::map<std::uint64_t, std::uint16_t> ParseSocketTable(const std::string& text, bool ipv6,
                                                        const std::string& wanted_state) {
  std::map<std::uint64_t, std::uint16_t> sockets;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    if (state != wanted_state) continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    std::uint16_t port = 0;
    std::uint64_t number = 0;
    if (!ParseHex(std::string_view(local).substr(colon + 1), port) || port == 0) continue;
    const auto [end, ec] = std::from_chars(inode.data(), inode.data() + inode.size(), number);
    // Inode 0 stands for a socket without an open file, so no process could be matched to it.
    if (ec != std::errc() || end != inode.data() + inode.size() || number == 0) continue;
    if (IsLoopback(std::string_view(local).substr(0, colon), ipv6)) continue;
    sockets[number] = port;
  }
  return sockets;
}

std::map<std::string, ListeningPorts> FindListeningPorts(const std::set<std::string>& executables,
                                                         const std::filesystem::path& proc) {
  std::map<std::string, ListeningPorts> result;
  if (executables.empty()) return result;

  // Which processes run one of the programs, and which socket inodes they hold.
  std::map<std::uint64_t, std::string> inode_owner;
  // The error_code overloads matter: processes come and go during the walk, and a failed step ends
  // the loop with what was found so far where the others would throw.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(proc, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string exe = ReadLink(it->path() / "exe");
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux appends this suffix once the program's file has been removed or replaced, as an
    // upgrade does. Without the trim, a process still running the old file would no longer match
    // its path.
    if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    if (exe.empty() || !executables.contains(exe)) continue;
    // Kept apart from ec, so that a process whose fd folder cannot be read is skipped without
    // ending the outer walk.
    std::error_code fd_ec;
    for (auto fd = std::filesystem::directory_iterator(it->path() / "fd", fd_ec);
         !fd_ec && fd != std::filesystem::directory_iterator(); fd.increment(fd_ec)) {
      const std::string target = ReadLink(fd->path());
      constexpr std::string_view kSocket = "socket:[";
      if (!target.starts_with(kSocket) || !target.ends_with("]")) continue;
      std::uint64_t inode = 0;
      // For "socket:[12345]" the length is 14 and the prefix 8, so the substring has 14 - 8 - 1 =
      // 5 characters: 12345.
      const std::string_view digits =
          std::string_view(target).substr(kSocket.size(), target.size() - kSocket.size() - 1);
      const auto [end, parse_ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), inode);
      if (parse_ec == std::errc() && end == digits.data() + digits.size()) {
        inode_owner[inode] = exe;
      }
    }
  }
  if (inode_owner.empty()) return result;

  struct Table {
    const char* file;
    bool ipv6;
    bool tcp;
  };
  for (const Table table : {Table{"tcp", false, true}, Table{"tcp6", true, true},
                            Table{"udp", false, false}, Table{"udp6", true, false}}) {
    const auto sockets =
        ParseSocketTable(ReadAll(proc / "net" / table.file), table.ipv6, table.tcp ? "0A" : "07");
    for (const auto& [inode, port] : sockets) {
      const auto owner = inode_owner.find(inode);
      if (owner == inode_owner.end()) continue;
      // The entry is created only on a match, so a program without a listening socket is absent
      // from the result. A port found in both the IPv4 and the IPv6 table is held once.
      auto& ports = result[owner->second];
      (table.tcp ? ports.tcp : ports.udp).insert(port);
    }
  }
  return result;
}

}  // namespace portwright::fw
