/*
 * Gives the firewall lab tests a private network namespace, shell and nftables queries, and real
 * traffic to try the rules with. The same binary plays both sides: RunHelperMode dispatches to
 * listeners, probes, an SSDP responder or one timed operation, while Helper, TcpConnects and
 * UdpEchoes start the program again in such a mode. The modes that serve print a line that Helper
 * waits for, and the probes answer through their exit status. EnterPrivateNetworkNamespace has to
 * come first: the readers of the live table and RunOperation compare the current namespace with
 * the one it recorded in the environment.
 */
#include "lab_support.h"

#include "firewall/file_system.h"
#include "firewall/linux/firewall_linux.h"
#include "operations/firewall_operations.h"
#include "xmldoc/dorv_xml.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

namespace portwright::lab {
namespace {

using Clock = std::chrono::steady_clock;

// Two processes share a namespace when these inodes are equal. Zero means the link could not be
// read, and both callers take it as a failure.
ino_t NamespaceInode(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return 0;
  return st.st_ino;
}

// Clamped at 0 because poll takes a negative timeout as "wait forever"; at 0 it only looks at what
// has already arrived.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

sockaddr_in Address(const std::string& address, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  return sa;
}

// Makes the text one shell word. Single quotes know no escape, so a quote inside closes the word,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'. The result can be quoted
// again, which FingerprintOfRulesetFile relies on.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The probe behind TcpConnects, returning 0 for connected and 1 otherwise. The socket is
// nonblocking so that poll bounds the wait; with a blocking connect, a dropped SYN would be
// retried by the kernel long after `ms`.
int Connect(const std::string& address, int port, int ms) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const auto sa = Address(address, port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  if (errno != EINPROGRESS) return 1;
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, ms) != 1) return 1;
  // Writable only means the attempt has ended, and a refused connection ends it too. SO_ERROR
  // tells the two apart.
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  return err == 0 ? 0 : 1;
}

// UDP has no handshake, so only a reply shows that the datagram got through; Listen sends back
// what it receives. A dropped datagram shows as poll running into its timeout.
int UdpEcho(const std::string& address, int port, int ms) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const auto sa = Address(address, port);
  const char ping[] = "ping";
  if (::sendto(fd, ping, sizeof ping, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) {
    return 1;
  }
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return 1;
  char buffer[64];
  return ::recv(fd, buffer, sizeof buffer, 0) > 0 ? 0 : 1;
}

// Standard output is a pipe to Helper and so fully buffered. Without the flush the word would stay
// in the buffer, as the callers go on to loop forever, and Helper would wait until its deadline.
void Ready() {
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
}

// Returns only when the setup fails, with 2; otherwise it serves until Helper's destructor kills
// it.
int Listen(const std::string& protocol, int port) {
  const bool tcp = protocol == "tcp";
  const int fd = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  // Lets a listener bind a port on which connections of an earlier one are still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const auto sa = Address("0.0.0.0", port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return 2;
  if (tcp && ::listen(fd, 16) != 0) return 2;
  // Not before bind and listen have succeeded: a probe sent earlier could fail for want of a
  // listener and look like a blocked port.
  Ready();
  for (;;) {
    if (tcp) {
      const int client = ::accept(fd, nullptr, nullptr);
      // The probe needs no more than the completed handshake, so the connection is closed at once.
      if (client >= 0) ::close(client);
    } else {
      char buffer[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const auto n =
          ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0) {
        ::sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }
}

// A gateway's answer to searches: received on the SSDP group, sent from `reply_port`.
int SsdpResponder(const std::string& interface_address, int reply_port) {
  const int group_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  ::setsockopt(group_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Bound to the wildcard address because searches are addressed to the group; a socket bound to
  // the interface's own address would not receive them.
  const auto any = Address("0.0.0.0", 1900);
  if (::bind(group_fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return 2;
  ip_mreq membership{};
  ::inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
  ::inet_pton(AF_INET, interface_address.c_str(), &membership.imr_interface);
  if (::setsockopt(group_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    return 2;
  }
  // The firewall sees the source port of the answer. For 1900 the group socket sends it; for
  // another port a second socket, bound to the interface address, does.
  int reply_fd = group_fd;
  if (reply_port != 1900) {
    reply_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const auto from = Address(interface_address, reply_port);
    if (::bind(reply_fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return 2;
  }
  Ready();
  const std::string answer =
      "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
      "LOCATION: http://" +
      interface_address + ":5000/rootDesc.xml\r\n\r\n";
  for (;;) {
    char buffer[1024];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    if (::recvfrom(group_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len) >
        0) {
      ::sendto(reply_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
}

// One firewall operation with the real backend, timed; for the benchmark script, which
// runs it in a namespace of its own.
int RunOperation(const std::string& name, const std::string& folder, const std::string& store) {
  if (!InPrivateNetworkNamespace()) {
    std::cerr << "refusing to change nftables outside a private network namespace\n";
    return 3;
  }
  DefaultDocumentFactory documents;
  auto firewall = CreateLinuxFirewall(store);
  auto files = CreateFileSystemFactory();
  const FirewallContext context{documents, *firewall, *files, folder};
  using Operation = std::string (*)(const FirewallContext&);
  Operation operation = nullptr;
  // A name that matches none of these leaves the pointer null and ends in status 2.
  if (name == "cfg") operation = &CfgFireWall;
  if (name == "clear") operation = &ClearFireWall;
  if (name == "query") operation = &QueryFireWall;
  if (name == "enable-upnp") operation = &EnableUPNPService;
  if (operation == nullptr) return 2;
  // Only the operation itself is timed, not the creation of the backend above.
  const auto start = Clock::now();
  const std::string result = operation(context);
  const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::cout << result << (result.empty() || result.back() == '\n' ? "" : "\n");
  // CPU time, unlike the elapsed time, covers this process from its start, user and system
  // together. RUSAGE_SELF leaves out child processes. Both figures go to standard error, which
  // keeps them apart from the result.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::cerr << name << " seconds " << elapsed << "\n" << name << " cpu " << cpu << "\n";
  return 0;
}

}  // namespace

// Process 1's namespace may not be readable, so the one we left is remembered in the
// environment, which the helpers inherit as well.
constexpr const char* kOriginalNamespace = "PORTWRIGHT_LAB_ORIGINAL_NETNS";

// True only when the recorded inode exists, the current one is readable and the two differ. With
// 4026531840 recorded and 4026532200 current the answer is true; without the variable it is false,
// so the callers leave nftables alone.
bool InPrivateNetworkNamespace() {
  const char* original = std::getenv(kOriginalNamespace);
  const ino_t own = NamespaceInode("/proc/self/ns/net");
  return original != nullptr && own != 0 && std::to_string(own) != original;
}

bool EnterPrivateNetworkNamespace() {
  // Read before unshare, since afterwards /proc/self shows the new namespace.
  const ino_t original = NamespaceInode("/proc/self/ns/net");
  if (::geteuid() != 0 || original == 0) return false;
  ::setenv(kOriginalNamespace, std::to_string(original).c_str(), 1);
  // This moves only the calling thread, and threads started later inherit its namespace, so main
  // calls it before any test runs.
  if (::unshare(CLONE_NEWNET) != 0) {
    ::unsetenv(kOriginalNamespace);
    return false;
  }
  return InPrivateNetworkNamespace() && Sh("ip link set lo up").status == 0;
}

// popen passes the line to sh, so the command is quoted once to reach bash unchanged. The
// redirection stands outside the quotes and covers the whole command. For a pipeline the status is
// that of its last command, unless the command sets pipefail.
CommandResult Sh(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(("bash -c " + Quote(command) + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {
// Set elements are sorted: the order in which the kernel lists them follows its history.
constexpr const char* kFingerprintFilter =
    R"(jq -c '[.nftables[] | select(.metainfo == null)] | walk(if type == "object" then del(.handle) | (if has("elem") then .elem |= sort else . end) else . end)')";
}  // namespace

// Without a table nft writes nothing to standard output, and jq, given no input, prints nothing
// and succeeds: the result is empty. The text for a missing namespace keeps that case distinct
// from an empty table.
std::string TableFingerprint() {
  if (!InPrivateNetworkNamespace()) return "not in a private namespace";
  const auto r =
      Sh(std::string("nft -j list table inet portwright 2>/dev/null | ") + kFingerprintFilter);
  return r.status == 0 ? r.output : "";
}

// unshare -n gives the load a throwaway namespace, so the live table stays untouched and the file
// meets an empty ruleset. The filter is the one TableFingerprint uses, which makes the two results
// comparable. The "failed: " prefix keeps an error from passing for a fingerprint.
std::string FingerprintOfRulesetFile(const std::filesystem::path& file) {
  const auto r = Sh("unshare -n bash -c " +
                    Quote("ip link set lo up && nft -j -f " + Quote(file.string()) +
                          " && nft -j list table inet portwright | " + kFingerprintFilter));
  return r.status == 0 ? r.output : "failed: " + r.output;
}

std::string ChainPolicy() {
  if (!InPrivateNetworkNamespace()) return "not in a private namespace";
  const auto r =
      Sh("nft -j list table inet portwright 2>/dev/null | jq -r '.nftables[] | select(.chain) | "
         ".chain.policy'");
  // jq ends its output with a newline, which would spoil a comparison with "drop".
  auto text = r.output;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The filter maps set names to their elements, then takes protocol, address family and ports from
// the match expressions of each rule with the comment. A rule without a source address match reads
// "any". Ports are sorted as numbers before they become text, so 9090 comes before 10000.
std::vector<std::string> PortRules(const std::string& comment) {
  std::vector<std::string> lines;
  if (!InPrivateNetworkNamespace()) return {"not in a private namespace"};
  // Ports are listed in a set of the rule, or in a named set the rule refers to ("@name").
  const std::string filter =
      R"((.nftables | map(select(.set) | .set | {key: .name, value: (.elem // [])}) | from_entries) as $sets | )"
      R"(.nftables[] | select(.rule) | .rule | select(.comment == $c) | [.expr[] | .match? | select(. != null)] as $m | )"
      R"([ ([$m[] | select(.left.payload.field == "dport") | .left.payload.protocol][0]), )"
      R"(([$m[] | select(.left.payload.field == "saddr") | .left.payload.protocol][0] // "any"), )"
      R"(([$m[] | select(.left.payload.field == "dport") | .right | if type == "object" then .set )"
      R"(elif type == "string" and startswith("@") then $sets[.[1:]] else [.] end][0] | sort | map(tostring) | join(","))] | join(" "))";
  // The comment goes in through --arg, so jq takes it as a value and not as part of the program.
  const auto r = Sh("nft -j list table inet portwright 2>/dev/null | jq -r --arg c " +
                    Quote(comment) + " " + Quote(filter));
  std::string line;
  for (char c : r.output) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// mkdtemp writes the final name over the X characters, hence the mutable string. On failure path_
// stays empty and the destructor removes nothing.
TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pw-fw-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  // The overload with an error code is used so that a failed removal does not throw out of the
  // destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// Returns at the word "ready", at end of file or at the deadline, whichever comes first. A helper
// that exits early closes its end of the pipe, so the wait ends at once with ready_ false.
Helper::Helper(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::string& netns, std::chrono::milliseconds ready_within) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the new program; dup2 clears the flag on the copy
  // that becomes its standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv;
  // ip netns exec replaces itself with the program, so pid_ is the helper's own and the kill in
  // the destructor reaches it.
  if (!netns.empty()) argv = {"ip", "netns", "exec", netns};
  argv.push_back(program.string());
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    // If execvp fails, _exit leaves without running the exit handlers and buffer flushes copied
    // from the parent.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent's write end has to be closed before this wait: while it is open, the pipe never
  // reaches end of file. One deadline covers all the reads together.
  const auto deadline = Clock::now() + ready_within;
  std::string seen;
  while (pid_ > 0 && seen.find("ready") == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, RemainingMs(deadline)) != 1) break;
    char buffer[64];
    const auto n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  ready_ = seen.find("ready") != std::string::npos;
}

Helper::~Helper() {
  // The check matters: pid_ is -1 when the pipe or the fork failed, and kill(-1) would signal
  // every process it may. Waiting afterwards leaves no zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::filesystem::path SelfPath() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

// A mode counts only with its exact number of arguments, program name included: "--listen tcp
// 8080" makes argc 4. Anything else, such as a Google Test flag, gives -1 and main goes on to the
// tests.
int RunHelperMode(int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string_view mode = argv[1];
  if (mode == "--listen" && argc == 4) return Listen(argv[2], std::atoi(argv[3]));
  if (mode == "--connect" && argc == 5)
    return Connect(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "--udp-echo" && argc == 5)
    return UdpEcho(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "--operation" && argc == 5) return RunOperation(argv[2], argv[3], argv[4]);
  if (mode == "--ssdp-responder" && argc == 4) return SsdpResponder(argv[2], std::atoi(argv[3]));
  return -1;
}

// The probe is a process of its own, so this one never has to change namespace. The namespace and
// address go into the command unquoted and must be plain words. False also covers a namespace that
// does not exist.
bool TcpConnects(const std::string& netns, const std::string& address, int port,
                 std::chrono::milliseconds deadline) {
  return Sh("ip netns exec " + netns + " " + Quote(SelfPath().string()) + " --connect " + address +
            " " + std::to_string(port) + " " + std::to_string(deadline.count()))
             .status == 0;
}

bool UdpEchoes(const std::string& netns, const std::string& address, int port,
               std::chrono::milliseconds deadline) {
  return Sh("ip netns exec " + netns + " " + Quote(SelfPath().string()) + " --udp-echo " + address +
            " " + std::to_string(port) + " " + std::to_string(deadline.count()))
             .status == 0;
}

// The search leaves from an ephemeral port, and the answer comes back there from the responder's
// own address, not from the group. `via` picks the outgoing interface, which the routing table
// would otherwise choose.
bool SsdpAnswered(const std::string& via, std::chrono::milliseconds deadline) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  in_addr interface_address{};
  ::inet_pton(AF_INET, via.c_str(), &interface_address);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface_address, sizeof interface_address);
  const unsigned char ttl = 2;
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  const auto group = Address("239.255.255.250", 1900);
  const std::string search =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
      "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n";
  bool answered = false;
  if (::sendto(fd, search.data(), search.size(), 0, reinterpret_cast<const sockaddr*>(&group),
               sizeof group) > 0) {
    pollfd p{fd, POLLIN, 0};
    char buffer[1024];
    // Any datagram counts as an answer; its content is not examined.
    answered = ::poll(&p, 1, static_cast<int>(deadline.count())) == 1 &&
               ::recv(fd, buffer, sizeof buffer, 0) > 0;
  }
  ::close(fd);
  return answered;
}

}  // namespace portwright::lab
