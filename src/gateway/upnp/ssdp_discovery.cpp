/*
 * Finds the internet gateway by SSDP multicast and returns the usable answer that best fits the
 * default route. DiscoverGateway opens a socket per interface that allows one, repeats the
 * searches on a schedule, and filters what arrives through ParseSsdpLocation, IsFollowableLocation
 * and RouteFit before asking the caller's check. An answer with the best possible fit ends the
 * search at once; a lesser one is held while a better one may still come. Two deadlines steer the
 * loop: search_end is fixed, while wait_end can move earlier.
 */
#include "gateway/upnp/ssdp_discovery.h"


#include <algorithm>
#include <array>
#include <set>

#include "gateway/upnp/igd_description.h"
#include "gateway/upnp/sockets.h"

namespace portwright {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 2> kSearchTargets{
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:device:InternetGatewayDevice:2"};

// Sends waits after the first search; their sum stays under the usual timeout.
constexpr std::array<std::chrono::milliseconds, 3> kRetransmitWaits{
    std::chrono::milliseconds(250), std::chrono::milliseconds(500),
    std::chrono::milliseconds(1000)};

// How long, after the first usable answer, discovery waits for one that fits the default route
// better: a gateway may hold its answer for up to the MX we send (1 s).
constexpr std::chrono::milliseconds kPreferenceWait(1000);

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Lines are split at the newline, so a CRLF ending leaves a carriage return at the end, and just
  // there.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<UdpSocket> OpenSearchSocket(const LocalInterface& interface) {
  UdpSocket socket(/*nonblocking=*/true);
  if (!socket.valid()) return std::nullopt;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // With this address and port 0 the system picks a free port; unicast answers to it then show
  // which interface they came in on.
  local.sin_addr = interface.address;
  if (!socket.Bind(local)) return std::nullopt;
  socket.SetMulticast(interface.address, 2);
  return socket;
}

void SendSearches(std::vector<UdpSocket>& sockets) {
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(1900);
  inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
  for (auto& socket : sockets) {
    for (const auto target : kSearchTargets) {
      std::string message =
          "M-SEARCH * HTTP/1.1\r\n"
          "HOST: 239.255.255.250:1900\r\n"
          "MAN: \"ssdp:discover\"\r\n"
          "MX: 1\r\n"
          "ST: ";
      message += target;
      message += "\r\n\r\n";
      // A failed send (interface going down) only costs that interface's answers.
      (void)socket.SendTo(message.data(), message.size(), group);
    }
  }
}

}  // namespace

std::optional<std::string> ParseSsdpLocation(std::string_view datagram) {
  const auto first_end = datagram.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  const auto status = Trim(datagram.substr(0, first_end));
  // In "HTTP/1.1 200 OK" the version takes bytes 0 to 7 and " 200" bytes 8 to 11, hence the
  // minimum of 12.
  if (status.size() < 12 || !EqualsNoCase(status.substr(0, 5), "HTTP/") ||
      status.substr(8, 4) != " 200") {
    return std::nullopt;
  }
  std::string_view rest = datagram.substr(first_end + 1);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty()) break;
    // Splitting at the first colon leaves those inside the URL in the value.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (EqualsNoCase(Trim(line.substr(0, colon)), "location")) {
      const auto value = Trim(line.substr(colon + 1));
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
  }
  return std::nullopt;
}

bool IsFollowableLocation(std::string_view location, in_addr responder,
                          const LocalInterface& interface) {
  const auto url = ParseHttpUrl(location);
  if (!url) return false;
  in_addr host{};
  // The host must be a dotted IPv4 literal; a name is refused rather than resolved.
  if (inet_pton(AF_INET, url->host.c_str(), &host) != 1) return false;
  if (host.s_addr != responder.s_addr) return false;
  const auto mask = interface.netmask.s_addr;
  // All three values are in network byte order, so they can be masked as they are. With a 24-bit
  // mask the first three bytes must agree. A zero mask would match any responder, so it is
  // refused.
  return mask != 0 && (responder.s_addr & mask) == (interface.address.s_addr & mask) &&
         responder.s_addr != interface.address.s_addr;
}

// 2 means the responder is the default route's next hop, 1 the same interface but another or
// unknown next hop, 0 no route or another interface.
int RouteFit(const SsdpAnswer& answer, const std::optional<DefaultRoute>& route) {
  if (!route || answer.interface.name != route->interface_name) return 0;
  return route->next_hop && *route->next_hop == answer.responder.s_addr ? 2 : 1;
}

std::optional<SsdpAnswer> DiscoverGateway(std::chrono::milliseconds timeout,
                                          const std::optional<DefaultRoute>& route,
                                          const SsdpAnswerCheck& usable) {
  const auto start = Clock::now();
  const auto search_end = start + timeout;
  auto wait_end = search_end;
  const auto interfaces = LocalInterfaces();
  std::vector<UdpSocket> sockets;
  // Runs parallel to sockets: entry i is the interface that socket i is bound to. The pointers
  // stay good because interfaces is const and outlives them.
  std::vector<const LocalInterface*> socket_interfaces;
  for (const auto& interface : interfaces) {
    if (auto socket = OpenSearchSocket(interface)) {
      sockets.push_back(std::move(*socket));
      socket_interfaces.push_back(&interface);
    }
  }
  if (sockets.empty()) return std::nullopt;
  // The best fit an answer can have on this host; one that has it ends the search at once.
  int best_fit = 0;
  for (const auto* interface : socket_interfaces) {
    if (route && interface->name == route->interface_name) best_fit = route->next_hop ? 2 : 1;
  }

  std::optional<SsdpAnswer> chosen;
  int chosen_fit = -1;
  std::set<std::string> tried;
  std::size_t sends = 0;
  auto next_send = start;
  std::vector<bool> readable;
  while (true) {
    const auto now = Clock::now();
    if (now >= wait_end) break;
    // Three waits make four rounds, at about 0, 250, 750 and 1750 ms; the <= lets the fourth go
    // out, after which sends is 4 and stops them.
    if (sends <= kRetransmitWaits.size() && now >= next_send) {
      SendSearches(sockets);
      next_send = now + (sends < kRetransmitWaits.size() ? kRetransmitWaits[sends]
                                                         : std::chrono::milliseconds(0));
      ++sends;
    }
    auto wake = wait_end;
    if (sends <= kRetransmitWaits.size() && next_send < wake) wake = next_send;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    // The cast above drops the fraction, so 249.6 ms becomes 249; adding 1 avoids waking early and
    // spinning on a zero timeout.
    if (!WaitReadable(sockets, readable, static_cast<int>(wait) + 1)) continue;
    // Everything that has arrived, so that an answer that fits the route better is checked
    // before one that merely came first.
    std::vector<std::pair<int, SsdpAnswer>> arrived;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (!readable[i]) continue;
      while (true) {
        std::array<char, 2048> buffer;
        sockaddr_in from{};
        const auto size = sockets[i].ReceiveFrom(buffer.data(), buffer.size(), from);
        // The sockets are non-blocking, so an empty queue answers negative and ends the drain; a
        // blocking one would hang here.
        if (size <= 0) break;
        const auto location =
            ParseSsdpLocation(std::string_view(buffer.data(), static_cast<std::size_t>(size)));
        // Repeated searches bring the same Location again; the set lets it through once, so usable
        // is not asked about it twice.
        if (!location || !tried.insert(*location).second) continue;
        const LocalInterface& interface = *socket_interfaces[i];
        if (!IsFollowableLocation(*location, from.sin_addr, interface)) continue;
        SsdpAnswer answer{*location, from.sin_addr, interface};
        const int fit = RouteFit(answer, route);
        arrived.emplace_back(fit, std::move(answer));
      }
    }
    std::stable_sort(arrived.begin(), arrived.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [fit, answer] : arrived) {
      if (fit <= chosen_fit) continue;  // cannot replace what was chosen
      if (chosen && Clock::now() >= wait_end) break;
      // The check is given search_end, not wait_end, so the preference wait does not shorten the
      // time a better answer gets.
      if (!usable(answer, search_end)) continue;
      if (fit == best_fit) return std::move(answer);
      // Set once, at the first usable answer. With a 3000 ms timeout and a fit of 1 accepted at
      // 300 ms, the wait ends at 1300 ms unless a usable fit of 2 returns sooner; replacing a 0 by
      // a 1 does not extend it.
      if (!chosen) wait_end = std::min(search_end, Clock::now() + kPreferenceWait);
      chosen = std::move(answer);
      chosen_fit = fit;
    }
  }
  return chosen;
}

}  // namespace portwright
