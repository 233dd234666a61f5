/*
 * Runs the IPv6 firewall's pinhole actions through an IgdClient and turns the replies into typed
 * values. Arguments go out as text through client_.Call, and the SoapValues that come back pass
 * through a Parse function, which is given the same action name so that a failure says where it
 * belongs. AddPinhole has to come first for a pinhole, since the ID it returns is the key for
 * updating, checking, counting and deleting it. The object keeps no list of those IDs, so the
 * caller must hold on to them.
 */
#include "gateway/upnp/pinhole_client.h"

#include "core/failure.h"
#include "core/text.h"

namespace portwright {
namespace {

// Accepts the spellings UPnP allows for a boolean, in lower case: "yes" is true, while "Yes" or an
// empty value throws. The message quotes at most 40 bytes of the value, which bounds its length.
bool ParseBoolean(std::string_view action, std::string_view name, std::string_view text) {
  const auto value = Trim(text);
  if (value == "1" || value == "true" || value == "yes") return true;
  if (value == "0" || value == "false" || value == "no") return false;
  throw Failure(error::kInvalidData, std::string(action) + " failed: the reply's " +
                                         std::string(name) + " \"" +
                                         std::string(value.substr(0, 40)) + "\" is not 0 or 1");
}

}  // namespace

FirewallStatus ParseFirewallStatus(std::string_view action, const SoapValues& values) {
  // A braced list is evaluated left to right, so when both values are missing the failure names
  // FirewallEnabled.
  return FirewallStatus{
      ParseBoolean(action, "FirewallEnabled", RequireValue(action, values, "FirewallEnabled")),
      ParseBoolean(action, "InboundPinholeAllowed",
                   RequireValue(action, values, "InboundPinholeAllowed"))};
}

std::int32_t ParsePinholeId(std::string_view action, const SoapValues& values) {
  // The range check makes the narrowing cast lossless: "65535" passes, "65536" and "-1" throw.
  return static_cast<std::int32_t>(
      ParseReplyNumber(action, "UniqueID", RequireValue(action, values, "UniqueID"), 0, 65535));
}

std::uint32_t ParsePinholePackets(std::string_view action, const SoapValues& values) {
  // The upper bound is the largest 32-bit unsigned value, so 4294967296 throws instead of wrapping
  // to 0 in the cast.
  return static_cast<std::uint32_t>(ParseReplyNumber(
      action, "PinholePackets", RequireValue(action, values, "PinholePackets"), 0, 4294967295LL));
}

bool ParsePinholeWorking(std::string_view action, const SoapValues& values) {
  return ParseBoolean(action, "IsWorking", RequireValue(action, values, "IsWorking"));
}

FirewallStatus PinholeClient::GetFirewallStatus() {
  constexpr std::string_view kAction = "GetFirewallStatus";
  return ParseFirewallStatus(kAction, client_.Call(kAction, {}));
}

std::int32_t PinholeClient::AddPinhole(const std::string& internal_client,
                                       std::int32_t internal_port, int protocol,
                                       std::int32_t lease_seconds) {
  constexpr std::string_view kAction = "AddPinhole";
  // An empty remote host and port 0 are the service's wildcards: from anywhere.
  return ParsePinholeId(kAction, client_.Call(kAction, {{"RemoteHost", ""},
                                                        {"RemotePort", "0"},
                                                        {"InternalClient", internal_client},
                                                        {"InternalPort", std::to_string(internal_port)},
                                                        {"Protocol", std::to_string(protocol)},
                                                        {"LeaseTime", std::to_string(lease_seconds)}}));
}

void PinholeClient::UpdatePinhole(std::int32_t unique_id, std::int32_t lease_seconds) {
  // The lease argument is NewLeaseTime here but LeaseTime in AddPinhole.
  client_.Call("UpdatePinhole", {{"UniqueID", std::to_string(unique_id)},
                                 {"NewLeaseTime", std::to_string(lease_seconds)}});
}

void PinholeClient::DeletePinhole(std::int32_t unique_id) {
  client_.Call("DeletePinhole", {{"UniqueID", std::to_string(unique_id)}});
}

std::uint32_t PinholeClient::GetPinholePackets(std::int32_t unique_id) {
  constexpr std::string_view kAction = "GetPinholePackets";
  return ParsePinholePackets(kAction,
                             client_.Call(kAction, {{"UniqueID", std::to_string(unique_id)}}));
}

bool PinholeClient::CheckPinholeWorking(std::int32_t unique_id) {
  constexpr std::string_view kAction = "CheckPinholeWorking";
  return ParsePinholeWorking(kAction,
                             client_.Call(kAction, {{"UniqueID", std::to_string(unique_id)}}));
}

}  // namespace portwright
