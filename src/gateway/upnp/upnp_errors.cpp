#include "gateway/upnp/upnp_errors.h"

#include <array>
#include <utility>

namespace portwright {

namespace {
constexpr std::array<std::pair<int, std::string_view>, 25> kNames{{
    {401, "InvalidAction"},
    {402, "InvalidArgs"},
    {404, "InvalidVar"},
    {501, "ActionFailed"},
    {600, "ArgumentValueInvalid"},
    {601, "ArgumentValueOutOfRange"},
    {602, "OptionalActionNotImplemented"},
    {603, "OutOfMemory"},
    {604, "HumanInterventionRequired"},
    {605, "StringArgumentTooLong"},
    {606, "ActionNotAuthorized"},
    {713, "SpecifiedArrayIndexInvalid"},
    {714, "NoSuchEntryInArray"},
    {715, "WildCardNotPermittedInSrcIP"},
    {716, "WildCardNotPermittedInExtPort"},
    {718, "ConflictInMappingEntry"},
    {724, "SamePortValuesRequired"},
    {725, "OnlyPermanentLeasesSupported"},
    {726, "RemoteHostOnlySupportsWildcard"},
    {727, "ExternalPortOnlySupportsWildcard"},
    {728, "NoPortMapsAvailable"},
    {729, "ConflictWithOtherMechanisms"},
    {730, "PortMappingNotFound"},
    {732, "WildCardNotPermittedInIntPort"},
    {733, "InconsistentParameters"},
}};

std::string Describe(std::string_view action, int code, std::string_view note) {
  std::string text(action);
  text += " failed: ";
  text += std::to_string(code);
  text += ' ';
  text += UpnpErrorName(code);
  if (!note.empty()) {
    text += " (";
    text += note;
    text += ')';
  }
  return text;
}
}  // namespace

std::string_view UpnpErrorName(int code) {
  for (const auto& [number, name] : kNames) {
    if (number == code) return name;
  }
  return "UnknownError";
}

std::int32_t UpnpFailureNumber(int code) {
  constexpr std::int64_t kBase = 0x80040000;  // FACILITY_ITF, as the UPnP API uses it
  std::int64_t value;
  if (code == upnp::kInvalidAction) {
    value = kBase + 0x204;  // UPNP_E_INVALID_ACTION
  } else if (code == upnp::kInvalidArgs) {
    value = kBase + 0x205;  // UPNP_E_INVALID_ARGUMENTS
  } else if (code >= 600 && code <= 855) {
    value = kBase + 0x300 + (code - 600);  // UPNP_E_ACTION_SPECIFIC_BASE + offset
  } else {
    value = kBase + 0x206;  // UPNP_E_ACTION_REQUEST_FAILED
  }
  return static_cast<std::int32_t>(value - 0x100000000);
}

UpnpActionFailure::UpnpActionFailure(std::string_view action, int code, std::string_view note)
    : Failure(UpnpFailureNumber(code), Describe(action, code, note)), code_(code) {}

}  // namespace portwright
