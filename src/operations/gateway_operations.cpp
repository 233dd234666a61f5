#include "operations/gateway_operations.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/counts.h"
#include "core/failure.h"
#include "operations/operation_steps.h"
#include "xmldoc/port_config.h"
#include "xmldoc/result_document.h"
#include "xmldoc/status_file.h"

namespace portwright {
namespace {

// QueryIGDNAT waits this long between Count and the enumeration.
constexpr int kQueryPauseMilliseconds = 500;

// The gateway as the operations look it up, with failures passed over: either object may be
// absent, and `last_failure` is the number of the last failure of the lookup (0 for none).
struct GatewayLookup {
  std::unique_ptr<UPnPNAT> nat;
  std::unique_ptr<StaticPortMappingCollection> collection;
  std::int32_t last_failure = 0;
};

GatewayLookup LookUpGateway(NatFactory& factory) {
  GatewayLookup gateway;
  try {
    gateway.nat = factory.CreateNat();
  } catch (const Failure& failure) {
    gateway.last_failure = failure.number();
  }
  try {
    // Without a NAT object, reading its collection is a failure of its own.
    if (!gateway.nat) {
      throw Failure(error::kAbsentObject,
                    "The NAT object is absent, so its StaticPortMappingCollection cannot be read");
    }
    gateway.collection = gateway.nat->StaticPortMappingCollection();
  } catch (const Failure& failure) {
    gateway.last_failure = failure.number();
  }
  return gateway;
}

// The "No IGD Found!" document. Each step on its own: a failing step is passed over and the
// next one runs, so the text is empty when the component cannot be created at all.
std::string NoGatewayDocument(AtFirstUse<DorvXml>& document, std::int32_t number) {
  std::string text;
  PassOver([&] { document->Clear(); });
  PassOver([&] { document->AddElement("/Quorvel", "Error", ErrorNumberText(number), 0); });
  PassOver([&] { document->AddElement("/Quorvel", "Description", kNoIgdFound, 0); });
  PassOver([&] { text = document->GetXml(); });
  return text;
}

std::int16_t GatewayLineCount(DorvXml& config) {
  return ToCount16(config.GetCount(SectionPath(kGatewaySection)),
                   "the number of " + std::string(kGatewaySection) + " lines");
}

void WriteMappingRecord(DorvXml& records, const StaticPortMapping& mapping) {
  records.BeginRecord();
  records.SetValue("Description", mapping.Description(), 0);
  records.SetValue("Enabled", YesNo(mapping.Enabled()), 0);
  records.SetValue("ExternalIPAddress", mapping.ExternalIPAddress(), 0);
  records.SetValue("ExternalPort", std::to_string(mapping.ExternalPort()), 0);
  records.SetValue("InternalClient", mapping.InternalClient(), 0);
  records.SetValue("InternalPort", std::to_string(mapping.InternalPort()), 0);
  records.SetValue("Protocol", mapping.Protocol(), 0);
  records.EndRecord();
}

}  // namespace

std::string QueryIGDNAT(const GatewayContext& context) {
  AtFirstUse<DorvXml> result = NewDocument(context.documents);
  AtFirstUse<DorvXml> records = NewDocument(context.documents);

  const GatewayLookup gateway = LookUpGateway(context.nat);
  if (!gateway.collection) return NoGatewayDocument(result, gateway.last_failure);

  try {
    records->Clear();
    const std::int16_t limit =
        ToCount16(gateway.collection->Count(), "the gateway's mapping count");
    context.pause.Sleep(kQueryPauseMilliseconds);

    std::int16_t counter = 0;
    const auto entries = NotNull(gateway.collection->Enumerate(), "Enumerating the mappings");
    while (const auto mapping = entries->Next()) {
      WriteMappingRecord(*records, *mapping);
      counter = ToCount16(std::int64_t{counter} + 1, "the record counter");
      // A Count of 0 never stops the listing: the counter is at least 1 here.
      if (counter == limit) break;
    }

    result->SetValue("Count", std::to_string(counter), 0);
    result->AppendRecordList("StaticPortMappingCollection", *records);
    return result->GetDocumentXml();
  } catch (const Failure& failure) {
    return FailureDocument(*result, failure);
  }
}

std::string CfgIGDNAT(const GatewayContext& context) {
  AtFirstUse<DorvXml> config = NewDocument(context.documents);
  try {
    config->Load(FileBesideProgram(context.folder, kPortConfigFileName));

    const GatewayLookup gateway = LookUpGateway(context.nat);
    if (!gateway.collection) return NoGatewayDocument(config, gateway.last_failure);

    const std::int16_t lines = GatewayLineCount(*config);
    std::string external_ip;
    for (std::int16_t i = 0; i < lines; ++i) {
      const auto field = [i](std::string_view name) {
        return AbsoluteFieldPath(kGatewaySection, i, name);
      };
      const std::int32_t external_port = config->GetNumber(field("ExternalPort"));
      const std::string protocol = config->GetText(field("Protocol"));
      const std::int32_t internal_port = config->GetNumber(field("InternalPort"));
      const std::string name = config->GetText(field("Name"));
      // The line's InternalClient is not used: every mapping points at this host.
      const std::string local_ip = context.local_address.LocalIP();
      const auto added = NotNull(
          gateway.collection->Add(external_port, protocol, internal_port, local_ip, true, name),
          "Adding a mapping");
      if (external_ip.empty()) external_ip = added->ExternalIPAddress();
    }

    const StatusValue values[] = {{"Network/IGDConfig", "Y"},
                                  {"Network/ExternalIP", external_ip},
                                  {"Network/LocalIP", context.local_address.LocalIP()}};
    UpdateStatusFile(context.documents, FileBesideProgram(context.folder, kStatusFileName), values,
                     StatusFailureStyle::kStop);

    return SuccessDocument(*config);
  } catch (const Failure& failure) {
    return FailureDocument(*config, failure);
  }
}

std::string ClearIGDNAT(const GatewayContext& context) {
  AtFirstUse<DorvXml> config = NewDocument(context.documents);
  try {
    config->Load(FileBesideProgram(context.folder, kPortConfigFileName));

    const GatewayLookup gateway = LookUpGateway(context.nat);
    if (!gateway.collection) return NoGatewayDocument(config, gateway.last_failure);

    const std::int16_t lines = GatewayLineCount(*config);
    for (std::int16_t i = 0; i < lines; ++i) {
      const std::int32_t external_port =
          config->GetNumber(FieldPath(kGatewaySection, i, "ExternalPort"));
      const std::string protocol = config->GetText(FieldPath(kGatewaySection, i, "Protocol"));
      // Read anew for every line, as the gateway may have gone since the last one.
      const auto collection = gateway.nat->StaticPortMappingCollection();
      if (!collection) {
        throw Failure(error::kAbsentObject,
                      "The gateway's StaticPortMappingCollection was absent "
                      "when read again for line " +
                          std::to_string(i));
      }
      collection->Remove(external_port, protocol);
    }

    return SuccessDocument(*config);
  } catch (const Failure& failure) {
    return FailureDocument(*config, failure);
  }
}

}  // namespace portwright
