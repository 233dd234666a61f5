#include "operations/gateway_operations.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/counts.h"
#include "core/failure.h"
#include "core/text.h"
#include "operations/operation_steps.h"
#include "operations/port_configuration.h"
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

std::int16_t GatewayLineCount(DorvXml& config) {
  return ToCount16(config.GetCount(SectionPath(kGatewaySection)),
                   "the number of " + std::string(kGatewaySection) + " lines");
}

// One line of the gateway section, read in the order CfgIGDNAT reads it.
struct MappingLine {
  std::int32_t external_port = 0;
  std::string protocol;
  std::int32_t internal_port = 0;
  std::string name;
};

MappingLine ReadMappingLine(DorvXml& config, std::int16_t i) {
  const auto field = [i](std::string_view name) {
    return AbsoluteFieldPath(kGatewaySection, i, name);
  };
  MappingLine line;
  line.external_port = config.GetNumber(field("ExternalPort"));
  line.protocol = config.GetText(field("Protocol"));
  line.internal_port = config.GetNumber(field("InternalPort"));
  // The line's InternalClient is not used: every mapping points at this host.
  line.name = config.GetText(field("Name"));
  return line;
}

void WriteMappingRecord(DorvXml& records, const StaticPortMapping& mapping) {
  records.BeginRecord();
  records.SetValue("Description", mapping.Description());
  records.SetValue("Enabled", YesNo(mapping.Enabled()));
  records.SetValue("ExternalIPAddress", mapping.ExternalIPAddress());
  records.SetValue("ExternalPort", std::to_string(mapping.ExternalPort()));
  records.SetValue("InternalClient", mapping.InternalClient());
  records.SetValue("InternalPort", std::to_string(mapping.InternalPort()));
  records.SetValue("Protocol", mapping.Protocol());
  records.EndRecord();
}

// How messages name a mapping: "8080/TCP".
std::string MappingName(std::int32_t external_port, std::string_view protocol) {
  return std::to_string(external_port) + "/" + std::string(protocol);
}

// The record is read, and its file checked, before the first change, so that a record that
// cannot be kept up to date stops the operation while nothing has changed.
void CheckRecord(GatewayRecord& record, bool will_write) {
  record.Read();
  if (will_write) record.CheckChange();
}

// Keeps a mapping that the gateway now holds in the record.
void RecordAdded(GatewayRecord& record, const RecordedMapping& mapping) {
  try {
    record.Change([&](GatewayRecordContent& content) { RecordMapping(content, mapping); });
  } catch (const Failure& failure) {
    throw Failure(
        failure.number(),
        "The mapping " + MappingName(mapping.external_port, mapping.protocol) +
            " was added, but the gateway record " + record.Where() +
            " could not be updated, so keep would not restore it: " + failure.description());
  }
}

// Drops a mapping from the record before it is removed from the gateway: the other way round,
// a failure in between would leave keep a record of a mapping that was removed, and keep would
// add it again.
void ForgetBeforeRemoving(GatewayRecord& record, std::int32_t external_port,
                          const std::string& protocol) {
  try {
    record.Change(
        [&](GatewayRecordContent& content) { ForgetMapping(content, external_port, protocol); });
  } catch (const Failure& failure) {
    throw Failure(failure.number(), "The mapping " + MappingName(external_port, protocol) +
                                        " was not removed: the gateway record " + record.Where() +
                                        " could not be updated: " + failure.description());
  }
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

    result->SetValue("Count", std::to_string(counter));
    result->AppendRecordList("StaticPortMappingCollection", *records);
    return result->GetDocumentXml();
  } catch (const Failure& failure) {
    return FailureDocument(*result, failure);
  }
}

namespace {

// Tells the context's notices, when it has any; a notice that cannot be told is no failure.
void Tell(const GatewayContext& context, const std::string& line) {
  if (context.notices == nullptr) return;
  PassOver([&] { context.notices->Notice(line); });
}

// The failure document says what failed but not where: the line of the file, by its number
// from 1, its name, external port and protocol as written.
void TellStoppedAt(const GatewayContext& context, std::string_view operation, DorvXml& config,
                   std::int16_t index, std::int16_t lines, const Failure& failure) {
  if (context.notices == nullptr) return;
  const auto text = [&](std::string_view field) {
    std::string value;
    PassOver([&] {
      value = std::string(Trim(config.GetText(FieldPath(kGatewaySection, index, field))));
    });
    return value;
  };
  std::string line = std::string(operation) + ": " + std::string(kGatewaySection) + " line " +
                     std::to_string(index + 1);
  if (const std::string name = text("Name"); !name.empty()) line += " \"" + name + "\"";
  line += ", external port " + text("ExternalPort") + " " + text("Protocol") + ": " +
          failure.description();
  if (const int after = lines - index - 1; after > 0) {
    line += after == 1 ? "; the line after it was not tried"
                       : "; the " + std::to_string(after) + " lines after it were not tried";
  }
  Tell(context, line);
}

// Tells the context's line watch that the calls that follow come from no line, when it goes.
struct OutsideLinesAtEnd {
  LineWatch* lines;
  ~OutsideLinesAtEnd() {
    if (lines != nullptr) lines->AtLine({}, -1);
  }
};

// What an operation does with the gateway record.
enum class RecordUse { kAdds, kRemoves };

// The frame that configuring and clearing share: the configuration file loaded, the gateway
// looked up, the record checked (see CheckRecord), then `each_line` for every line of the
// gateway section, in order, and `after` once they are done. Answers with the success document, the
// "No IGD Found!" document, or the failure document of the first failure. For clearing, no file is
// nothing to remove.
template <class EachLine, class After>
std::string OverGatewayLines(const GatewayContext& context, std::string_view operation,
                             RecordUse use, EachLine each_line, After after) {
  const bool clearing = use == RecordUse::kRemoves;
  AtFirstUse<DorvXml> config = NewDocument(context.documents);
  const OutsideLinesAtEnd outside{context.lines};
  try {
    try {
      LoadPortConfiguration(*config, context.folder);
    } catch (const Failure& failure) {
      if (!clearing || !IsNoConfigurationFile(failure)) throw;
      Tell(context, std::string(operation) + ": " + NoConfigurationFileNotice(context.folder));
      return SuccessDocument(*config);
    }

    const GatewayLookup gateway = LookUpGateway(context.nat);
    if (!gateway.collection) return NoGatewayDocument(config, gateway.last_failure);

    const std::int16_t lines = GatewayLineCount(*config);
    if (lines > 0) CheckRecord(context.record, use == RecordUse::kAdds);
    for (std::int16_t i = 0; i < lines; ++i) {
      if (context.lines != nullptr) context.lines->AtLine(kGatewaySection, i);
      try {
        each_line(*config, gateway, i);
      } catch (const Failure& failure) {
        TellStoppedAt(context, operation, *config, i, lines, failure);
        throw;
      }
    }
    if (context.lines != nullptr) context.lines->AtLine({}, -1);
    after();

    return SuccessDocument(*config);
  } catch (const Failure& failure) {
    return FailureDocument(*config, failure);
  }
}

}  // namespace

namespace {

// Gateways report the protocol in upper case; the file may write it in any case.
std::string ProtocolKey(std::string_view protocol) {
  std::string key(protocol);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return key;
}

// A mapping the gateway holds, as keep compares it with a line.
struct HeldMapping {
  std::string internal_client;
  std::int32_t internal_port = 0;
  bool enabled = false;
  std::string external_ip;
  std::string description;
};
using HeldMappings = std::map<std::pair<std::int32_t, std::string>, HeldMapping>;

HeldMappings ListHeldMappings(StaticPortMappingCollection& collection) {
  HeldMappings held;
  const auto entries = NotNull(collection.Enumerate(), "Enumerating the mappings");
  while (const auto mapping = entries->Next()) {
    held[{mapping->ExternalPort(), ProtocolKey(mapping->Protocol())}] =
        HeldMapping{mapping->InternalClient(), mapping->InternalPort(), mapping->Enabled(),
                    mapping->ExternalIPAddress(), mapping->Description()};
  }
  return held;
}

}  // namespace

std::string CfgIGDNAT(const GatewayContext& context) {
  std::string external_ip;
  std::optional<HeldMappings> held;
  return OverGatewayLines(
      context, "CfgIGDNAT", RecordUse::kAdds,
      [&](DorvXml& config, const GatewayLookup& gateway, std::int16_t i) {
        const MappingLine line = ReadMappingLine(config, i);
        const std::string local_ip = context.local_address.LocalIP();
        // The gateway replaces an entry of the same client without a word: one for this host's
        // address that Portwright did not make (another program's, or a former holder's of the
        // address) is not replaced. Another client's is refused by the gateway itself (718).
        if (!held) held = ListHeldMappings(*gateway.collection);
        const auto found = held->find({line.external_port, ProtocolKey(line.protocol)});
        if (found != held->end() && found->second.internal_client == local_ip) {
          const HeldMapping& now = found->second;
          const RecordedMapping entry{line.external_port, line.protocol, now.internal_port,
                                      now.internal_client, now.description};
          const bool same = now.internal_port == line.internal_port && now.description == line.name;
          if (!same && !IsRecordedMapping(context.record.Read(), entry)) {
            throw Failure(error::kAccessDenied,
                          "The gateway maps " + MappingName(line.external_port, line.protocol) +
                              " to this host's " + now.internal_client + ":" +
                              std::to_string(now.internal_port) + " (\"" + now.description +
                              "\"), a mapping that Portwright did not make; it is not replaced");
          }
        }
        const auto added =
            NotNull(gateway.collection->Add(line.external_port, line.protocol, line.internal_port,
                                            local_ip, true, line.name),
                    "Adding a mapping");
        (*held)[{line.external_port, ProtocolKey(line.protocol)}] =
            HeldMapping{local_ip, line.internal_port, true, std::string(), line.name};
        RecordAdded(context.record, RecordedMapping{line.external_port, line.protocol,
                                                    line.internal_port, local_ip, line.name});
        if (external_ip.empty()) external_ip = added->ExternalIPAddress();
      },
      [&] {
        const StatusValue values[] = {{"Network/IGDConfig", "Y"},
                                      {"Network/ExternalIP", external_ip},
                                      {"Network/LocalIP", context.local_address.LocalIP()}};
        UpdateStatusFile(context.documents, FileBesideProgram(context.folder, kStatusFileName),
                         values, StatusFailureStyle::kStop);
      });
}

std::string ClearIGDNAT(const GatewayContext& context) {
  std::optional<HeldMappings> held;
  return OverGatewayLines(
      context, "ClearIGDNAT", RecordUse::kRemoves,
      [&](DorvXml& config, const GatewayLookup& gateway, std::int16_t i) {
        const std::int32_t external_port =
            config.GetNumber(FieldPath(kGatewaySection, i, "ExternalPort"));
        const std::string protocol = config.GetText(FieldPath(kGatewaySection, i, "Protocol"));
        // Read anew for every line, as the gateway may have gone since the last one.
        const auto collection = gateway.nat->StaticPortMappingCollection();
        if (!collection) {
          throw Failure(error::kAbsentObject,
                        "The gateway's StaticPortMappingCollection was absent "
                        "when read again for line " +
                            std::to_string(i));
        }
        // A port that no mapping can have: the client refuses the removal before sending, in
        // its own words, whatever the gateway holds.
        if (external_port < 1 || external_port > 65535) {
          collection->Remove(external_port, protocol);
          return;
        }
        // The gateway's entries once, before the first line that asks: what a line removes is
        // taken out of the list as well.
        if (!held) held = ListHeldMappings(*collection);
        const auto key = std::make_pair(external_port, ProtocolKey(protocol));
        const auto found = held->find(key);
        // Only the entry that is exactly the recorded one is Portwright's to remove.
        const bool ours =
            found != held->end() &&
            IsRecordedMapping(
                context.record.Read(),
                RecordedMapping{external_port, protocol, found->second.internal_port,
                                found->second.internal_client, found->second.description});
        ForgetBeforeRemoving(context.record, external_port, protocol);
        if (ours) {
          collection->Remove(external_port, protocol);
          held->erase(found);
        } else if (found != held->end()) {
          Tell(context, "ClearIGDNAT: " + std::string(kGatewaySection) + " line " +
                            std::to_string(i + 1) + ", external port " +
                            MappingName(external_port, protocol) + ": the gateway's mapping to " +
                            found->second.internal_client + ":" +
                            std::to_string(found->second.internal_port) + " (\"" +
                            found->second.description +
                            "\") is not one that Portwright made and recorded; left alone");
        }
      },
      [] {});
}

namespace {

// Records the gateway's external address and this host's address where a configured status
// file holds others; nothing is written when both are as recorded.
void KeepStatusFile(const GatewayContext& context, const std::string& external_ip,
                    GatewayKeep& keep) {
  const std::string path = FileBesideProgram(context.folder, kStatusFileName);
  AtFirstUse<DorvXml> status = NewDocument(context.documents);
  try {
    status->Load(path);
  } catch (const Failure&) {
    return;  // CfgIGDNAT could not have recorded anything in it either
  }
  if (status->LoadResult() < 1 || status->GetText("Network/IGDConfig") != "Y") return;

  std::vector<StatusValue> values;
  const auto follow = [&](const std::string& element, const std::string& now) {
    const std::string recorded = status->GetText(element);
    if (now.empty() || now == recorded) return;
    values.emplace_back(element, now);
    keep.restored.push_back("status " + element + " " + now + " (was \"" + recorded + "\")");
  };
  follow("Network/ExternalIP", external_ip);
  follow("Network/LocalIP", context.local_address.LocalIP());
  if (values.empty()) return;
  try {
    UpdateStatusFile(context.documents, path, values, StatusFailureStyle::kStop);
  } catch (const Failure& failure) {
    keep.missing.push_back("the status file could not be updated: " + failure.description());
  }
}

}  // namespace

GatewayKeep KeepIGDNAT(const GatewayContext& context) {
  GatewayKeep keep;
  AtFirstUse<DorvXml> config = NewDocument(context.documents);
  LoadPortConfiguration(*config, context.folder);
  const std::int16_t lines = GatewayLineCount(*config);
  if (lines <= 0) return keep;
  const GatewayRecordContent recorded = context.record.Read();

  // What to keep: the recorded mappings of the lines that the file lists, once each.
  std::vector<RecordedMapping> wanted;
  for (std::int16_t i = 0; i < lines; ++i) {
    try {
      const std::int32_t external_port =
          config->GetNumber(FieldPath(kGatewaySection, i, "ExternalPort"));
      const std::string protocol = config->GetText(FieldPath(kGatewaySection, i, "Protocol"));
      const RecordedMapping* mapping = FindMapping(recorded, external_port, protocol);
      if (mapping == nullptr) continue;
      const bool listed = std::any_of(wanted.begin(), wanted.end(), [&](const auto& m) {
        return m.external_port == external_port && SameProtocol(m.protocol, protocol);
      });
      if (!listed) wanted.push_back(*mapping);
    } catch (const Failure& failure) {
      keep.missing.push_back("line " + std::to_string(i) + ": " + failure.description());
    }
  }
  if (wanted.empty()) return keep;

  const GatewayLookup gateway = LookUpGateway(context.nat);
  if (!gateway.collection) {
    keep.missing.push_back(std::string(kNoIgdFound) + " (error " +
                           ErrorNumberText(gateway.last_failure) +
                           "): " + std::to_string(wanted.size()) + " mapping(s) not checked");
    return keep;
  }
  HeldMappings held;
  try {
    held = ListHeldMappings(*gateway.collection);
  } catch (const Failure& failure) {
    keep.missing.push_back("the gateway's mappings could not be listed: " + failure.description());
    return keep;
  }

  // The address as CfgIGDNAT records it: the first one a mapping of ours reports.
  std::string external_ip;
  bool any_of_ours = false;
  for (const RecordedMapping& mapping : wanted) {
    const std::string what = MappingName(mapping.external_port, mapping.protocol);
    try {
      const std::string local_ip = context.local_address.LocalIP();
      const auto key = std::make_pair(mapping.external_port, ProtocolKey(mapping.protocol));
      const auto found = held.find(key);
      std::string how = "added again";
      if (found != held.end()) {
        const HeldMapping& now = found->second;
        // Only the entry that is exactly the recorded one is ours: a host that has our former
        // address, or another program on this host, may hold the port with its own.
        const RecordedMapping entry{mapping.external_port, mapping.protocol, now.internal_port,
                                    now.internal_client, now.description};
        if (!IsRecordedMapping(recorded, entry)) {
          keep.missing.push_back(what + " is held by " + now.internal_client + ":" +
                                 std::to_string(now.internal_port) + " (\"" + now.description +
                                 "\"), not by Portwright's mapping for this host (" + local_ip +
                                 "); left alone");
          continue;
        }
        if (now.internal_client == local_ip && now.enabled) {
          any_of_ours = true;
          if (external_ip.empty()) external_ip = now.external_ip;
          continue;
        }
        how = now.internal_client == local_ip ? "set again" : "moved from " + now.internal_client;
      }
      // Under the record's lock, on the record as it is now: a clear that ran since it was
      // read has forgotten the mapping, and it stays removed.
      bool acted = false;
      try {
        context.record.Hold([&](GatewayRecordContent& content) {
          const RecordedMapping* still =
              FindMapping(content, mapping.external_port, mapping.protocol);
          if (still == nullptr || !(*still == mapping)) return;
          if (found != held.end() && found->second.internal_client != local_ip) {
            // A gateway maps an external port to one host only: our old entry goes first.
            gateway.collection->Remove(mapping.external_port, mapping.protocol);
          }
          const auto added = NotNull(
              gateway.collection->Add(mapping.external_port, mapping.protocol,
                                      mapping.internal_port, local_ip, true, mapping.description),
              "Adding a mapping");
          keep.restored.push_back("mapping " + what + " -> " + local_ip + ":" +
                                  std::to_string(mapping.internal_port) + " " + how);
          any_of_ours = true;
          const std::string reported = added->ExternalIPAddress();
          if (external_ip.empty()) external_ip = reported;
          held[key] =
              HeldMapping{local_ip, mapping.internal_port, true, reported, mapping.description};
          RecordedMapping moved = mapping;
          moved.internal_client = local_ip;
          RecordMapping(content, moved);
          acted = true;
        });
      } catch (const Failure& failure) {
        if (!acted) throw;
        throw Failure(failure.number(), "the gateway record " + context.record.Where() +
                                            " could not be updated: " + failure.description());
      }
    } catch (const Failure& failure) {
      keep.missing.push_back(what + ": " + failure.description());
    }
  }

  if (any_of_ours) KeepStatusFile(context, external_ip, keep);
  return keep;
}

}  // namespace portwright
