#include "operations/gateway_operations.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The record is written once before the lines and once after them, not once per line: each
// write locks, reads, replaces and flushes the whole file, which for many mappings cost more
// than the gateway's own answers. The order keeps what the per-line writes kept:
// - Adding: every mapping that the lines are about to ask for is recorded before the first is
//   asked for (write-ahead), so a mapping that the gateway took is always recorded before the
//   run can report it, even when the run is killed in between. After the lines, one write puts
//   back what the record held for the lines that were not added (the refused one and those
//   after it). A run killed before that write leaves those lines recorded: keep then adds
//   them, as CONFIG was asked to, and a clearing removes them as its own.
// - Removing: every mapping of the lines is dropped from the record before the first removal,
//   so a mapping is never recorded once it is gone (keep would add it again). After a failure,
//   one write records again the lines that were not tried, which the gateway still holds. A
//   run killed before that write leaves them unrecorded, as a kill between the drop and the
//   removal of one line always could.
class RecordBatch {
 public:
  explicit RecordBatch(GatewayRecord& record) : record_(record) {}

  // Records `mappings` (one per line, in order, later lines winning) before any is added.
  void AddAhead(std::vector<RecordedMapping> mappings) {
    lines_ = std::move(mappings);
    if (lines_.empty()) return;
    try {
      record_.Change([&](GatewayRecordContent& content) {
        previous_.clear();
        for (const RecordedMapping& m : lines_) {
          Remember(content, m.external_port, m.protocol);
          RecordMapping(content, m);
        }
      });
    } catch (const Failure& failure) {
      throw Failure(failure.number(), "No mapping was added: the gateway record " +
                                          record_.Where() +
                                          " could not be updated, so keep would not restore "
                                          "them: " +
                                          failure.description());
    }
  }

  // Drops the mappings of the lines (external port and protocol, in order) before any is
  // removed.
  void ForgetAhead(std::vector<RecordedMapping> mappings) {
    lines_ = std::move(mappings);
    if (lines_.empty()) return;
    try {
      record_.Change([&](GatewayRecordContent& content) {
        previous_.clear();
        for (const RecordedMapping& m : lines_) {
          Remember(content, m.external_port, m.protocol);
          ForgetMapping(content, m.external_port, m.protocol);
        }
      });
    } catch (const Failure& failure) {
      throw Failure(failure.number(), "No mapping was removed: the gateway record " +
                                          record_.Where() +
                                          " could not be updated: " + failure.description());
    }
  }

  // After adding: lines [0, done) were added; the record gets back what it held for the rest.
  void SettleAdded(std::size_t done) {
    if (done >= lines_.size()) return;
    std::map<Key, const RecordedMapping*> added, intended;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      (i < done ? added : intended)[KeyOf(lines_[i])] = &lines_[i];
    }
    Settle([&](GatewayRecordContent& content) {
      for (const auto& [key, mapping] : intended) {
        if (added.contains(key)) {
          RecordMapping(content, *added.at(key));
        } else {
          PutBack(content, key);
        }
      }
    });
  }

  // After removing: lines [0, done] were tried; the record gets back what it held for the
  // lines after them, which were not.
  void SettleRemoved(std::size_t done) {
    if (done + 1 >= lines_.size()) return;
    std::set<Key> tried;
    for (std::size_t i = 0; i <= done; ++i) tried.insert(KeyOf(lines_[i]));
    Settle([&](GatewayRecordContent& content) {
      for (std::size_t i = done + 1; i < lines_.size(); ++i) {
        if (!tried.contains(KeyOf(lines_[i]))) PutBack(content, KeyOf(lines_[i]));
      }
    });
  }

 private:
  // The external port and the protocol in upper case: the identity of a mapping.
  using Key = std::pair<std::int32_t, std::string>;
  static Key KeyOf(const RecordedMapping& m) {
    std::string protocol = m.protocol;
    for (char& c : protocol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return {m.external_port, std::move(protocol)};
  }

  void Remember(const GatewayRecordContent& content, std::int32_t port,
                const std::string& protocol) {
    const RecordedMapping* held = FindMapping(content, port, protocol);
    previous_.try_emplace(KeyOf({port, protocol, 0, "", ""}),
                          held ? std::optional<RecordedMapping>(*held) : std::nullopt);
  }

  void PutBack(GatewayRecordContent& content, const Key& key) {
    const auto found = previous_.find(key);
    if (found == previous_.end()) return;
    if (found->second) {
      RecordMapping(content, *found->second);
    } else {
      ForgetMapping(content, key.first, key.second);
    }
  }

  template <class Change>
  void Settle(Change change) {
    try {
      record_.Change(change);
    } catch (const Failure& failure) {
      throw Failure(failure.number(), "the gateway record " + record_.Where() +
                                          " could not be put back for the lines that were not "
                                          "done: " +
                                          failure.description());
    }
  }

  GatewayRecord& record_;
  std::vector<RecordedMapping> lines_;
  // What the record held for each line's mapping before the first write.
  std::map<Key, std::optional<RecordedMapping>> previous_;
};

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
// `ahead(config, lines)` runs before the first line, once the record is checked, and
// `settle(done, failure)` after the last line tried (`done` lines succeeded; `failure` is the
// failure that stopped the next one, or null); a failure of settle is added to the one that
// stopped the lines.
template <class Ahead, class EachLine, class Settle, class After>
std::string OverGatewayLines(const GatewayContext& context, std::string_view operation,
                             RecordUse use, Ahead ahead, EachLine each_line, Settle settle,
                             After after) {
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
    if (lines > 0) {
      CheckRecord(context.record, use == RecordUse::kAdds);
      ahead(*config, lines);
    }
    for (std::int16_t i = 0; i < lines; ++i) {
      if (context.lines != nullptr) context.lines->AtLine(kGatewaySection, i);
      try {
        each_line(*config, gateway, i);
      } catch (const Failure& failure) {
        if (context.lines != nullptr) context.lines->AtLine({}, -1);
        try {
          settle(static_cast<std::size_t>(i), &failure);
        } catch (const Failure& also) {
          const Failure both(failure.number(), failure.description() + "; " + also.description());
          TellStoppedAt(context, operation, *config, i, lines, both);
          throw both;
        }
        TellStoppedAt(context, operation, *config, i, lines, failure);
        throw;
      }
    }
    if (context.lines != nullptr) context.lines->AtLine({}, -1);
    if (lines > 0) settle(static_cast<std::size_t>(lines), nullptr);
    after();

    return SuccessDocument(*config);
  } catch (const Failure& failure) {
    return FailureDocument(*config, failure);
  }
}

}  // namespace

std::string CfgIGDNAT(const GatewayContext& context) {
  std::string external_ip;
  RecordBatch batch(context.record);
  // Each line's mapping as it will be asked for, read ahead up to the first line that cannot
  // be read (which then fails in its turn, after the lines before it).
  std::vector<RecordedMapping> ahead;
  std::optional<Failure> unreadable;  // what stopped the reading ahead, failed at its line
  return OverGatewayLines(
      context, "CfgIGDNAT", RecordUse::kAdds,
      [&](DorvXml& config, std::int16_t lines) {
        try {
          for (std::int16_t i = 0; i < lines; ++i) {
            const MappingLine line = ReadMappingLine(config, i);
            ahead.push_back({line.external_port, line.protocol, line.internal_port,
                             context.local_address.LocalIP(), line.name});
          }
        } catch (const Failure& failure) {
          unreadable = failure;
        }
        batch.AddAhead(ahead);
      },
      [&](DorvXml&, const GatewayLookup& gateway, std::int16_t i) {
        const auto index = static_cast<std::size_t>(i);
        if (index >= ahead.size()) {
          throw unreadable ? *unreadable : Failure(error::kUnspecified, "line not read");
        }
        const RecordedMapping& line = ahead[index];
        const std::string& local_ip = line.internal_client;
        const auto added =
            NotNull(gateway.collection->Add(line.external_port, line.protocol, line.internal_port,
                                            local_ip, true, line.description),
                    "Adding a mapping");
        if (external_ip.empty()) external_ip = added->ExternalIPAddress();
      },
      [&](std::size_t done, const Failure*) { batch.SettleAdded(done); },
      [&] {
        const StatusValue values[] = {{"Network/IGDConfig", "Y"},
                                      {"Network/ExternalIP", external_ip},
                                      {"Network/LocalIP", context.local_address.LocalIP()}};
        UpdateStatusFile(context.documents, FileBesideProgram(context.folder, kStatusFileName),
                         values, StatusFailureStyle::kStop);
      });
}

std::string ClearIGDNAT(const GatewayContext& context) {
  RecordBatch batch(context.record);
  const auto external_port_of = [](DorvXml& config, std::int16_t i) {
    return config.GetNumber(FieldPath(kGatewaySection, i, "ExternalPort"));
  };
  const auto protocol_of = [](DorvXml& config, std::int16_t i) {
    return config.GetText(FieldPath(kGatewaySection, i, "Protocol"));
  };
  return OverGatewayLines(
      context, "ClearIGDNAT", RecordUse::kRemoves,
      [&](DorvXml& config, std::int16_t lines) {
        std::vector<RecordedMapping> ahead;
        try {
          for (std::int16_t i = 0; i < lines; ++i) {
            const std::int32_t external_port = external_port_of(config, i);
            ahead.push_back({external_port, protocol_of(config, i), 0, "", ""});
          }
        } catch (const Failure&) {
          // Told at its line.
        }
        batch.ForgetAhead(std::move(ahead));
      },
      [&](DorvXml& config, const GatewayLookup& gateway, std::int16_t i) {
        const std::int32_t external_port = external_port_of(config, i);
        const std::string protocol = protocol_of(config, i);
        // Read anew for every line, as the gateway may have gone since the last one.
        const auto collection = gateway.nat->StaticPortMappingCollection();
        if (!collection) {
          throw Failure(error::kAbsentObject,
                        "The gateway's StaticPortMappingCollection was absent "
                        "when read again for line " +
                            std::to_string(i));
        }
        collection->Remove(external_port, protocol);
      },
      [&](std::size_t done, const Failure* failure) {
        if (failure != nullptr) batch.SettleRemoved(done);
      },
      [] {});
}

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
};
using HeldMappings = std::map<std::pair<std::int32_t, std::string>, HeldMapping>;

HeldMappings ListHeldMappings(StaticPortMappingCollection& collection) {
  HeldMappings held;
  const auto entries = NotNull(collection.Enumerate(), "Enumerating the mappings");
  while (const auto mapping = entries->Next()) {
    held[{mapping->ExternalPort(), ProtocolKey(mapping->Protocol())}] =
        HeldMapping{mapping->InternalClient(), mapping->InternalPort(), mapping->Enabled(),
                    mapping->ExternalIPAddress()};
  }
  return held;
}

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
  config->Load(FileBesideProgram(context.folder, kPortConfigFileName));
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
        if (now.internal_client == local_ip) {
          if (now.internal_port == mapping.internal_port && now.enabled) {
            any_of_ours = true;
            if (external_ip.empty()) external_ip = now.external_ip;
            continue;
          }
          how = "set again";  // the gateway replaces this host's own mapping
        } else if (now.internal_client == mapping.internal_client) {
          // Made for this host before its address changed: a gateway maps an external port
          // to one host only, so the old mapping goes first.
          gateway.collection->Remove(mapping.external_port, mapping.protocol);
          how = "moved from " + mapping.internal_client;
        } else {
          keep.missing.push_back(what + " is held by " + now.internal_client +
                                 ", not by this host (" + local_ip + "); left alone");
          continue;
        }
      }
      const auto added = NotNull(
          gateway.collection->Add(mapping.external_port, mapping.protocol, mapping.internal_port,
                                  local_ip, true, mapping.description),
          "Adding a mapping");
      keep.restored.push_back("mapping " + what + " -> " + local_ip + ":" +
                              std::to_string(mapping.internal_port) + " " + how);
      any_of_ours = true;
      const std::string reported = added->ExternalIPAddress();
      if (external_ip.empty()) external_ip = reported;
      held[key] = HeldMapping{local_ip, mapping.internal_port, true, reported};
      if (mapping.internal_client != local_ip) {
        RecordedMapping moved = mapping;
        moved.internal_client = local_ip;
        try {
          context.record.Change(
              [&](GatewayRecordContent& content) { RecordMapping(content, moved); });
        } catch (const Failure& failure) {
          keep.missing.push_back(what + ": the gateway record " + context.record.Where() +
                                 " could not be updated: " + failure.description());
        }
      }
    } catch (const Failure& failure) {
      keep.missing.push_back(what + ": " + failure.description());
    }
  }

  if (any_of_ours) KeepStatusFile(context, external_ip, keep);
  return keep;
}

}  // namespace portwright
