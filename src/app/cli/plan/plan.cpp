/*
 * Runs a changing command against recorders in place of the real machine, then writes an XML
 * document of what would change and what would fail. RunPlan first checks the configuration if the
 * command needs it, then builds the command's contexts over one RecordingPlatform and starts the
 * runner from the command table. That platform is the shared state: the run fills it, and
 * WriteChanges and the failure list read it afterwards, so the run has to come first. The
 * configuration lines are read once more after the run, so that records can name the line they
 * come from. The document goes to `out`, messages to `err`.
 */
#include "app/cli/plan/plan.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <type_traits>
#include <vector>

#include "app/cli/check.h"
#include "app/cli/cli.h"
#include "app/cli/pinhole_commands.h"
#include "app/cli/plan/pinhole_recorder.h"
#include "app/modes/modes.h"
#include "core/text.h"
#include "operations/operation_table.h"
#include "operations/operations.h"
#include "operations/port_configuration.h"
#include "xmldoc/dorv_xml.h"
#include "xmldoc/port_config.h"
#include "xmldoc/result_document.h"
#include "xmldoc/status_file.h"

namespace portwright {
namespace {

// What a planned command runs, over the recording operations and contexts.
struct PlanRun {
  // The references point at locals of RunPlan, so a runner must not keep them beyond its call.
  Operations& operations;
  const FirewallContext& firewall;
  const GatewayContext& gateway;
  const PinholeContext& pinholes;
  std::ostream& err;
  // The result documents of commands that run outside the operations.
  std::vector<std::pair<std::string, std::string>> reported;
};

// The commands run as the CLI runs them, so that a plan runs exactly what the command does.
void AsTheCliRunsIt(std::string_view command, PlanRun& run) {
  // The printed output is thrown away because WatchedOperations sees each document as the
  // operation returns it.
  std::ostringstream dropped;
  RunCli(std::string(command), run.operations, dropped, run.err);
}

// The pinhole commands, which run outside the operations: their documents are kept under the
// command's name.
void AsThePinholeCommandRuns(std::string_view command, PlanRun& run) {
  std::ostringstream document;
  RunPinholeCommand(command, run.pinholes, document, run.err);
  // RunPlan looks for an error in each kept document after the run, as Watch does at once for an
  // operation's document.
  run.reported.emplace_back(std::string(command), document.str());
}

struct PlannedCommand {
  std::string_view name;
  // Called with the entry's own name, which lets one runner serve several commands.
  void (*run)(std::string_view command, PlanRun& run);
  bool reads_configuration;  // a plan of it needs the port configuration file
};

// Every command that changes something. A command that the CLI runs outside its operations
// (keep) gets an entry with a runner of its own over `PlanRun`'s contexts.
constexpr std::array<PlannedCommand, 9> kPlannedCommands{{
    {kConfigPinholes, AsThePinholeCommandRuns, true},
    {kClearPinholes, AsThePinholeCommandRuns, false},
    {"config", AsTheCliRunsIt, true},
    {"clear", AsTheCliRunsIt, true},
    {"config-firewall", AsTheCliRunsIt, true},
    {"config-gateway", AsTheCliRunsIt, true},
    {"clear-firewall", AsTheCliRunsIt, true},
    {"clear-gateway", AsTheCliRunsIt, true},
    {"enable-upnp", AsTheCliRunsIt, false},
}};

// Passes every call through under the operation's name, and keeps what each returned.
class WatchedOperations final : public Operations {
 public:
  WatchedOperations(Operations& inner, RecordingPlatform& recording)
      : inner_(inner), recording_(recording) {}

  std::string EnableUPNPService() override { return Watch(&Operations::EnableUPNPService); }
  std::string QueryFireWall() override { return Watch(&Operations::QueryFireWall); }
  std::string QueryIGDNAT() override { return Watch(&Operations::QueryIGDNAT); }
  std::string ClearFireWall() override { return Watch(&Operations::ClearFireWall); }
  std::string ClearIGDNAT() override { return Watch(&Operations::ClearIGDNAT); }
  std::string CfgFireWall() override { return Watch(&Operations::CfgFireWall); }
  std::string CfgIGDNAT() override { return Watch(&Operations::CfgIGDNAT); }
  // Returns no document to keep, so it goes straight through and leaves the current operation name
  // as it is.
  void CheckConfiguration() override { inner_.CheckConfiguration(); }

  struct Reported {
    std::string operation;
    ReportedError error;
  };
  std::vector<Reported> reported;
  // Set when an operation throws. RunPlan tests this flag after the run, so an exception that is
  // caught on the way up still counts.
  bool escaped = false;

 private:
  std::string Watch(std::string (Operations::*member)()) {
    // The table row with the same member pointer gives the name, so each operation passed to Watch
    // needs a row in kOperationTable.
    const auto entry = std::find_if(kOperationTable.begin(), kOperationTable.end(),
                                    [&](const OperationEntry& e) { return e.member == member; });
    const std::string name(entry->name);
    // Set before the call, so that a write refused during the operation is filed under its name.
    recording_.SetOperation(name);
    try {
      std::string text = (inner_.*member)();
      // Only documents that carry an error are kept; the text itself goes back to the caller
      // unchanged.
      if (auto error = ErrorOf(text)) reported.push_back({name, std::move(*error)});
      return text;
    } catch (...) {
      escaped = true;
      // Rethrown, so the caller meets the same exception as it would without the watching.
      throw;
    }
  }

  Operations& inner_;
  RecordingPlatform& recording_;
};

// A whole number, with the blanks around it that the port rule allows (so that a line names the
// entry that the real run makes of it), in or out of a port's range.
std::optional<std::int32_t> Number(const std::string& written) {
  const std::string text(Trim(written));
  try {
    std::size_t used = 0;
    const long value = std::stol(text, &used);
    // The whole text must be used up: "80" gives 80, but "80a" stops after two of its three
    // characters and gives nothing. Empty text makes std::stol throw and gives nothing as well.
    if (used != text.size()) return std::nullopt;
    return static_cast<std::int32_t>(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string Lower(std::string text) {
  // Changes only the ASCII letters A to Z, whatever the locale, so "TCP" and "tcp" give the same
  // lookup key.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// What the run would tell as passed over, kept only as whether there was any: the plan's own
// failures list says what and why.
struct PassedOverCount final : Notices {
  bool any = false;
  void Notice(const std::string&) override {}
  void NothingToRemove(const std::string&) override {}
  void PassedOver(const std::string&) override { any = true; }
};

// The lines of the port configuration file, to name the line that a change comes from.
struct ConfigLines {
  struct Program {
    // The line's position in its section, counted from 0.
    std::int32_t index;
    std::string name, key;
  };
  struct Port {
    std::int32_t index;
    std::string name, port;
    // Empty when the port is no whole number; such a line can be found by its name but not by its
    // number.
    std::optional<std::int32_t> number;
    std::int32_t protocol;
  };
  struct Mapping {
    std::int32_t index;
    std::string name, external_port, protocol;
  };
  std::vector<Program> programs;
  std::vector<Port> ports;
  std::vector<Mapping> mappings;

  // The lines by what a change names, so that naming a line is no walk over all of them.
  std::map<std::string, std::int32_t> last_program_by_key, first_program_by_name;
  // Holds positions in `ports`, all of them for a number and protocol, because PortFields may need
  // a name from one line and the index of another.
  std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::size_t>> ports_by_number;
  std::map<std::pair<std::string, std::int32_t>, std::size_t> first_port_by_name;
  std::map<std::pair<std::optional<std::int32_t>, std::string>, std::int32_t> last_mapping_by_port;

  void Index() {
    for (const Program& line : programs) {
      last_program_by_key[line.key] = line.index;
      first_program_by_name.try_emplace(line.name, line.index);
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
      if (ports[i].number) ports_by_number[{*ports[i].number, ports[i].protocol}].push_back(i);
      first_port_by_name.try_emplace({ports[i].name, ports[i].protocol}, i);
    }
    for (const Mapping& line : mappings) {
      last_mapping_by_port[{Number(line.external_port), Lower(line.protocol)}] = line.index;
    }
  }
};

ConfigLines ReadConfigLines(const DocumentFactory& documents, const std::string& folder,
                            RecordingPlatform& recording) {
  ConfigLines lines;
  try {
    const auto config = documents.Create();
    LoadPortConfiguration(*config, folder);
    const auto count = [&](std::string_view section) {
      // Caps a section at 32767 lines; lines after that are not read here and cannot be named in a
      // record.
      return std::min<std::int32_t>(config->GetCount(SectionPath(section)), 32767);
    };
    const auto text = [&](std::string_view section, std::int32_t i, std::string_view field) {
      return config->GetText(FieldPath(section, i, field));
    };
    for (std::int32_t i = 0, n = count(kApplicationSection); i < n; ++i) {
      // The key is made from the path after substitution, through the same ProgramKey that
      // ProgramFields and WriteChanges use; without that, lines and recorded entries would not
      // meet.
      const auto path =
          SubstituteTarget(text(kApplicationSection, i, "ProcessImageFileName"), folder);
      lines.programs.push_back(
          {i, text(kApplicationSection, i, "Name"), recording.ProgramKey(path)});
    }
    for (std::int32_t i = 0, n = count(kOpenPortSection); i < n; ++i) {
      const auto port = text(kOpenPortSection, i, "Port");
      lines.ports.push_back({i, text(kOpenPortSection, i, "Name"), port, Number(port),
                             FirewallProtocolFromText(text(kOpenPortSection, i, "Protocol"))});
    }
    for (std::int32_t i = 0, n = count(kGatewaySection); i < n; ++i) {
      lines.mappings.push_back({i, text(kGatewaySection, i, "Name"),
                                text(kGatewaySection, i, "ExternalPort"),
                                text(kGatewaySection, i, "Protocol")});
    }
  } catch (const Failure&) {
    // A file that does not load names no lines; the operations report it themselves.
  }
  // Done outside the try block, so that lines read before a failure are indexed too.
  lines.Index();
  return lines;
}

// Builds the plan document's records.
class PlanWriter {
 public:
  PlanWriter(const ConfigLines& lines, RecordingPlatform& recording)
      : lines_(lines), recording_(recording) {}

  void Setting(DorvXml& out, std::string_view change) {
    out.BeginRecord();
    out.SetValue("Change", change);
    out.EndRecord();
  }

  void Service(DorvXml& out, std::string_view change, std::int32_t type) {
    static constexpr std::array<std::string_view, 3> kNames = {"File and printer sharing",
                                                               "UPnP framework", "Remote desktop"};
    out.BeginRecord();
    out.SetValue("Change", change);
    // Types 0 to 2 have a name here. Another type is written with its number alone, since it must
    // not index the array.
    if (type >= 0 && type < 3) out.SetValue("Name", kNames[static_cast<std::size_t>(type)]);
    out.SetValue("Type", std::to_string(type));
    out.EndRecord();
  }

  void Program(DorvXml& out, std::string_view change, const PlannedApplication& app) {
    out.BeginRecord();
    out.SetValue("Change", change);
    // No line is passed, so ProgramFields has to find it by the program's key or name.
    ProgramFields(out, app.name, app.path);
    out.SetValue("Scope", std::to_string(app.scope));
    out.SetValue("Enabled", YesNo(app.enabled));
    out.EndRecord();
  }

  void Port(DorvXml& out, std::string_view change, const PlannedPort& port) {
    out.BeginRecord();
    out.SetValue("Change", change);
    PortFields(out, port.name, std::to_string(port.port), port.protocol);
    out.SetValue("Scope", std::to_string(port.scope));
    out.SetValue("Enabled", YesNo(port.enabled));
    out.EndRecord();
  }

  void Mapping(DorvXml& out, std::string_view change, const PlannedMapping& m) {
    out.BeginRecord();
    out.SetValue("Change", change);
    MappingFields(out, m.description, std::to_string(m.external_port), m.protocol,
                  std::to_string(m.internal_port), m.internal_client);
    out.SetValue("Enabled", YesNo(m.enabled));
    out.EndRecord();
  }

  void MappingRecord(DorvXml& out, std::string_view change, const std::string& file,
                     const RecordedMapping& m) {
    out.BeginRecord();
    out.SetValue("Change", change);
    // For record entries, Section holds the name of the record's file, not a section of the port
    // configuration.
    out.SetValue("Section", file);
    out.SetValue("Entry", "Mapping");
    out.SetValue("Name", m.description);
    out.SetValue("ExternalPort", std::to_string(m.external_port));
    out.SetValue("Protocol", m.protocol);
    out.SetValue("InternalClient", m.internal_client);
    out.SetValue("InternalPort", std::to_string(m.internal_port));
    out.EndRecord();
  }

  // The pinhole's ID is left out: for an added pinhole it is only the recorder's assumption, and
  // the gateway may give another.
  void PinholeRecord(DorvXml& out, std::string_view change, const std::string& file,
                     const RecordedPinhole& p) {
    out.BeginRecord();
    out.SetValue("Change", change);
    out.SetValue("Section", file);
    out.SetValue("Entry", "Pinhole");
    out.SetValue("Name", p.description);
    out.SetValue("Protocol", p.protocol);
    out.SetValue("InternalClient", p.internal_client);
    out.SetValue("InternalPort", std::to_string(p.internal_port));
    out.SetValue("LeaseTime", std::to_string(p.lease_seconds));
    out.EndRecord();
  }

  void StatusValue(DorvXml& out, const std::string& file, const StatusChange& change) {
    out.BeginRecord();
    out.SetValue("Change", "StatusValueSet");
    out.SetValue("Section", file);
    out.SetValue("Element", change.element);
    // Only the new value is written, not the one it replaces.
    out.SetValue("Value", change.after);
    out.EndRecord();
  }

  void Failed(DorvXml& out, const PredictedFailure& failure) {
    out.BeginRecord();
    out.SetValue("Operation", failure.operation);
    const PlanSubject& s = failure.subject;
    // The operation said which line the refused write came from.
    const auto line = [&](std::string_view section) -> std::optional<std::int32_t> {
      // A line index counts only within its own section. If the failure names another section, the
      // caller gets none and falls back to a search by what the subject names.
      if (failure.section != section) return std::nullopt;
      return failure.line_index;
    };
    switch (s.kind) {
      case PlanSubject::Kind::kFirewall:
      case PlanSubject::Kind::kService:
        out.SetValue("Name", s.name);
        break;
      case PlanSubject::Kind::kProgram:
        ProgramFields(out, s.name, s.path, line(kApplicationSection));
        break;
      case PlanSubject::Kind::kPort:
        // The subject carries its protocol as text while the port index is keyed by number; text
        // that is no number becomes 0.
        PortFields(out, s.name, s.port, static_cast<std::int32_t>(Number(s.protocol).value_or(0)),
                   line(kOpenPortSection));
        break;
      case PlanSubject::Kind::kMapping:
        MappingFields(out, s.name, s.port, s.protocol, s.internal_port, s.internal_client,
                      line(kGatewaySection));
        break;
      case PlanSubject::Kind::kFile:
        // Section gets the bare file name, as in the other file records, and Path the full one.
        out.SetValue("Section", std::filesystem::path(s.path).filename().string());
        out.SetValue("Path", s.path);
        break;
    }
    // Written through ErrorNumberText, the form that RunPlan also compares with an operation's own
    // error to avoid listing it twice.
    out.SetValue("Error", ErrorNumberText(failure.number));
    out.SetValue("Description", failure.description);
    out.EndRecord();
  }

  void Reported(DorvXml& out, const std::string& operation, const ReportedError& error) {
    out.BeginRecord();
    out.SetValue("Operation", operation);
    out.SetValue("Error", error.error);
    out.SetValue("Description", error.description);
    out.EndRecord();
  }

 private:
  void Where(DorvXml& out, std::string_view section, std::optional<std::int32_t> index) {
    out.SetValue("Section", section);
    if (index) out.SetValue("LineIndex", std::to_string(*index));
  }

  // The line at `index` of a section's lines, when the file has it.
  template <class Line>
  static const Line* At(const std::vector<Line>& lines, std::optional<std::int32_t> index) {
    // The index can serve as a position because ReadConfigLines adds each section's lines in order
    // from 0.
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= lines.size()) return nullptr;
    return &lines[static_cast<std::size_t>(*index)];
  }

  // `known`: the line that the operation said the change came from; otherwise the line is
  // found by what the change names.
  void ProgramFields(DorvXml& out, const std::string& name, const std::string& path,
                     std::optional<std::int32_t> known = std::nullopt) {
    // Three sources in turn: the line the operation gave, the last line with the same program key,
    // then the first line with the same name. If none fits, the record has a section but no
    // LineIndex.
    std::optional<std::int32_t> index = known;
    std::string named = name;
    // The line's name only fills a gap; a name that came with the entry is kept.
    if (const auto* line = At(lines_.programs, known); line && named.empty()) named = line->name;
    if (!known) {
      const auto by_key = lines_.last_program_by_key.find(recording_.ProgramKey(path));
      if (by_key != lines_.last_program_by_key.end()) index = by_key->second;
    }
    if (!index) {
      const auto by_name = lines_.first_program_by_name.find(name);
      if (by_name != lines_.first_program_by_name.end()) index = by_name->second;
    }
    Where(out, kApplicationSection, index);
    out.SetValue("Name", named);
    out.SetValue("ProcessImageFileName", path);
  }

  void PortFields(DorvXml& out, const std::string& name, const std::string& port,
                  std::int32_t protocol, std::optional<std::int32_t> known = std::nullopt) {
    std::optional<std::int32_t> index = known;
    std::string shown = port;
    std::string named = name;
    if (const auto* line = At(lines_.ports, known)) {
      // What the line says, as written: a port that the firewall refused reached no entry.
      if (named.empty()) named = line->name;
      shown = std::string(Trim(line->port));
    }
    const auto number = Number(port);
    // A port that is no number takes the end iterator, so the search by number is skipped and the
    // name decides.
    const auto by_number =
        number ? lines_.ports_by_number.find({*number, protocol}) : lines_.ports_by_number.end();
    if (!known && by_number != lines_.ports_by_number.end()) {
      for (const std::size_t i : by_number->second) {
        const auto& line = lines_.ports[i];
        index = line.index;
        if (named.empty()) named = line.name;
      }
    }
    // An entry whose port the firewall refused keeps no port: the line says which it was.
    if (!index && !name.empty()) {
      // The protocol has to match as well, since one name may stand on a TCP line and on a UDP
      // line.
      const auto by_name = lines_.first_port_by_name.find({name, protocol});
      if (by_name != lines_.first_port_by_name.end()) {
        index = lines_.ports[by_name->second].index;
        shown = lines_.ports[by_name->second].port;
      }
    }
    Where(out, kOpenPortSection, index);
    out.SetValue("Name", named);
    out.SetValue("Port", shown);
    out.SetValue("Protocol", std::to_string(protocol));
  }

  void MappingFields(DorvXml& out, const std::string& name, const std::string& external_port,
                     const std::string& protocol, const std::string& internal_port,
                     const std::string& client, std::optional<std::int32_t> known = std::nullopt) {
    std::optional<std::int32_t> index = known;
    std::string named = name;
    if (const auto* line = At(lines_.mappings, known); line && named.empty()) named = line->name;
    if (!known) {
      const auto by_port =
          lines_.last_mapping_by_port.find({Number(external_port), Lower(protocol)});
      if (by_port != lines_.last_mapping_by_port.end()) index = by_port->second;
    }
    Where(out, kGatewaySection, index);
    if (!named.empty()) out.SetValue("Name", named);
    out.SetValue("ExternalPort", external_port);
    out.SetValue("Protocol", protocol);
    if (!client.empty()) out.SetValue("InternalClient", client);
    // The internal port and the client are left out when there is nothing to show, which for the
    // port is the text "0".
    if (internal_port != "0") out.SetValue("InternalPort", internal_port);
  }

  const ConfigLines& lines_;
  RecordingPlatform& recording_;
};

// Entries before and after, matched by key: those only after were added, those only before
// removed, those in both and different changed. Entries that are in both alike are no change.
template <class Value, class Key, class Emit>
void Compare(const std::vector<Value>& before, const std::vector<Value>& after, Key key, Emit emit,
             std::string_view added, std::string_view removed, std::string_view changed) {
  using KeyText = std::decay_t<decltype(key(std::declval<const Value&>()))>;
  // The first entry of each key, as a walk from the front finds it.
  const auto firsts = [&](const std::vector<Value>& values) {
    // The map points into the caller's vector, so `before` and `after` must stay unchanged until
    // Compare ends.
    std::map<KeyText, const Value*> out;
    for (const Value& v : values) out.try_emplace(key(v), &v);
    return out;
  };
  const auto in_before = firsts(before);
  const auto in_after = firsts(after);
  // Removals come first, in the old order; additions and changes follow in the new order. Before
  // {A=1, B=2} and after {B=3, C=4} give: A removed, B changed, C added.
  for (const Value& old : before) {
    if (!in_after.contains(key(old))) emit(removed, old);
  }
  for (const Value& now : after) {
    const auto it = in_before.find(key(now));
    if (it == in_before.end()) {
      emit(added, now);
    } else if (!(*it->second == now)) {
      // A change is reported once, with the entry as it is afterwards; the old values do not
      // appear.
      emit(changed, now);
    }
  }
}

bool SameMapping(const PlannedMapping& a, const PlannedMapping& b) {
  // External port and protocol are missing here because Compare has already matched the two
  // mappings by them.
  return a.internal_port == b.internal_port && a.internal_client == b.internal_client &&
         a.enabled == b.enabled && a.description == b.description;
}

void WriteChanges(DorvXml& out, PlanWriter& writer, RecordingPlatform& recording) {
  const auto before = recording.FirewallBefore();
  const auto after = recording.FirewallAfter();
  // Both snapshots are needed for a comparison; without them this part adds no records. The
  // mappings and the gateway record below follow the same rule.
  if (before && after) {
    if (before->firewall_enabled != after->firewall_enabled) {
      writer.Setting(out, after->firewall_enabled ? "FirewallSwitchedOn" : "FirewallSwitchedOff");
    }
    if (before->exceptions_not_allowed != after->exceptions_not_allowed) {
      writer.Setting(out,
                     after->exceptions_not_allowed ? "ExceptionsNotAllowed" : "ExceptionsAllowed");
    }
    for (const auto& now : after->services) {
      // Services are matched by type, and only a switch of `enabled` is reported. A type that the
      // earlier snapshot lacks gives no record.
      const auto it = std::find_if(before->services.begin(), before->services.end(),
                                   [&](const auto& s) { return s.type == now.type; });
      if (it != before->services.end() && it->enabled != now.enabled) {
        writer.Service(out, now.enabled ? "ServiceEnabled" : "ServiceDisabled", now.type);
      }
    }
    // Programs are matched by ProgramKey instead of the raw path, so two spellings that give one
    // key are one program, not a removal and an addition.
    Compare(
        before->applications, after->applications,
        [&](const PlannedApplication& a) { return recording.ProgramKey(a.path); },
        [&](std::string_view change, const PlannedApplication& a) {
          writer.Program(out, change, a);
        },
        "ProgramAdded", "ProgramRemoved", "ProgramChanged");
    Compare(
        before->ports, after->ports,
        [](const PlannedPort& p) {
          // The protocol is part of the key, so port 53 with protocol 17 ("53/17") and port 53
          // with protocol 6 ("53/6") are separate entries.
          return std::to_string(p.port) + "/" + std::to_string(p.protocol);
        },
        [&](std::string_view change, const PlannedPort& p) { writer.Port(out, change, p); },
        "PortAdded", "PortRemoved", "PortChanged");
  }
  const auto mappings_before = recording.MappingsBefore();
  const auto mappings_after = recording.MappingsAfter();
  if (mappings_before && mappings_after) {
    // Gives Compare an equality of its own, namely the four fields of SameMapping.
    struct Compared {
      PlannedMapping m;
      bool operator==(const Compared& other) const { return SameMapping(m, other.m); }
    };
    std::vector<Compared> old, now;
    // Each entry is copied into its wrapper, and both vectors live until Compare has finished with
    // its pointers to them.
    for (const auto& m : *mappings_before) old.push_back({m});
    for (const auto& m : *mappings_after) now.push_back({m});
    Compare(
        old, now,
        [](const Compared& c) {
          return std::to_string(c.m.external_port) + "/" + Lower(c.m.protocol);
        },
        [&](std::string_view change, const Compared& c) { writer.Mapping(out, change, c.m); },
        "MappingAdded", "MappingRemoved", "MappingChanged");
  }
  for (const auto& [path, file] : recording.Files()) {
    const auto name = std::filesystem::path(path).filename().string();
    // One file can give several records, one for each element that differs between its two states.
    for (const auto& change : StatusChanges(file.before, file.after)) {
      writer.StatusValue(out, name, change);
    }
  }
  const auto record_before = recording.RecordBefore();
  const auto record_after = recording.RecordAfter();
  if (record_before && record_after) {
    const std::string file = std::filesystem::path(recording.record().Where()).filename().string();
    Compare(
        record_before->mappings, record_after->mappings,
        [](const RecordedMapping& m) {
          // The lowered protocol keeps a mapping recorded as "TCP" and one recorded as "tcp" under
          // a single key, for example "8080/tcp".
          return std::to_string(m.external_port) + "/" + Lower(m.protocol);
        },
        [&](std::string_view change, const RecordedMapping& m) {
          writer.MappingRecord(out, change, file, m);
        },
        "RecordAdded", "RecordRemoved", "RecordChanged");
    // A pinhole is the same when it is for the same address with the same lease; its ID and
    // times are the gateway's and the clock's.
    struct Compared {
      RecordedPinhole p;
      bool operator==(const Compared& other) const {
        return p.internal_client == other.p.internal_client &&
               p.lease_seconds == other.p.lease_seconds && p.description == other.p.description;
      }
    };
    std::vector<Compared> old, now;
    for (const auto& p : record_before->pinholes) old.push_back({p});
    for (const auto& p : record_after->pinholes) now.push_back({p});
    // The key is protocol and internal port, such as "TCP/443". A pinhole that moves to another
    // address on the same port is therefore one RecordChanged, not a removal and an addition.
    Compare(
        old, now,
        [](const Compared& c) { return c.p.protocol + "/" + std::to_string(c.p.internal_port); },
        [&](std::string_view change, const Compared& c) {
          writer.PinholeRecord(out, change, file, c.p);
        },
        "RecordAdded", "RecordRemoved", "RecordChanged");
  }
}

// The documents' files with another configuration file read in place of the folder's, so that
// a new configuration can be planned before it is written. Paths in messages name the file
// actually read.
class ConfigurationInstead final : public DocumentFiles {
 public:
  ConfigurationInstead(const DocumentFiles& inner, const std::string& folder, std::string file)
      : inner_(inner),
        in_folder_(FileBesideProgram(folder, kPortConfigFileName)),
        file_(std::move(file)) {}

  std::optional<std::string> Read(const std::string& path, std::size_t max_bytes) const override {
    // Only a path spelled exactly like the folder's configuration path is redirected; other reads
    // keep their own path.
    return inner_.Read(path == in_folder_ ? file_ : path, max_bytes);
  }
  void Replace(const std::string& path, std::string_view content) const override {
    // Writes are not redirected: they go on under the path they were given.
    inner_.Replace(path, content);
  }
  void CheckReplace(const std::string& path) const override { inner_.CheckReplace(path); }

  std::string Named(std::string text) const {
    for (auto at = text.find(in_folder_); at != std::string::npos;
         at = text.find(in_folder_, at + file_.size())) {
      text.replace(at, in_folder_.size(), file_);
    }
    return text;
  }

 private:
  // Held by reference: the inner files must outlive this object.
  const DocumentFiles& inner_;
  std::string in_folder_;
  std::string file_;
};

}  // namespace

bool IsPlannable(std::string_view command) {
  // Uses the same table and the same exact comparison as RunPlan, so the two agree on what can be
  // planned.
  return std::any_of(kPlannedCommands.begin(), kPlannedCommands.end(),
                     [&](const PlannedCommand& c) { return c.name == command; });
}

int RunPlan(const std::string& command, PlanPlatform& platform, std::ostream& out,
            std::ostream& err) {
  const auto planned = std::find_if(kPlannedCommands.begin(), kPlannedCommands.end(),
                                    [&](const PlannedCommand& c) { return c.name == command; });
  if (planned == kPlannedCommands.end()) {
    err << "portwright-cli: plan: \"" << command << "\" is not a command that changes something\n";
    return kExitEscapedFailure;
  }
  const ConfigurationInstead instead(platform.files, platform.folder, platform.configuration_file);
  // An empty name means that the folder's own file is used; `instead` is then built but not read
  // through.
  const bool elsewhere = !platform.configuration_file.empty();
  const DocumentFiles& files = elsewhere ? instead : platform.files;
  // Messages are reworded only when another file was read in place of the folder's.
  const auto named = [&](std::string text) { return elsewhere ? instead.Named(text) : text; };
  if (planned->reads_configuration) {
    // Without the file there is nothing to plan: what the command would do is fail.
    try {
      CheckPortConfiguration(DefaultDocumentFactory(files), platform.folder);
    } catch (const Failure& failure) {
      err << "portwright-cli: plan: " << command
          << " cannot be planned without its configuration: " << named(failure.description())
          << '\n';
      return kExitEscapedFailure;
    }
    // What check finds in the files is what the command would meet without a word.
    for (CheckFinding finding :
         CheckConfiguration(files, platform.file_system, platform.folder).findings) {
      // Findings are printed and do not stop the plan. Each is a copy, so its path can be reworded
      // here.
      finding.path = named(finding.path);
      err << "portwright-cli: " << FindingLine(finding) << '\n';
    }
  }
  try {
    // Gets `files`, not platform.files, so that the commands run from the substituted
    // configuration too. It is declared before the contexts because they refer to what it hands
    // out.
    RecordingPlatform recording(platform.firewall, platform.file_system, platform.nat, files,
                                platform.record, platform.probes);
    // Kept in a local because the pinhole context below only refers to it.
    const auto pinhole_gateway = recording.pinholes(platform.pinholes);
    const DefaultDocumentFactory documents(recording.documents());
    PassedOverCount passed_over;
    const FirewallContext firewall{documents,       recording.firewall(), platform.file_system,
                                   platform.folder, &passed_over,         &recording.lines()};
    const GatewayContext gateway{documents,      recording.nat(),   platform.local_address,
                                 platform.pause, platform.folder,   recording.record(),
                                 nullptr,        &recording.lines()};
    const PinholeContext pinholes{documents,    *pinhole_gateway, recording.record(),
                                  platform.now, platform.folder,  platform.pinhole_lease,
                                  nullptr};
    PlatformOperations operations(firewall, gateway);
    WatchedOperations watched(operations, recording);
    PlanRun run{watched, firewall, gateway, pinholes, err, {}};
    // Gives refused writes a name from the start. The pinhole commands keep it, as they run
    // outside the operations; for the others Watch sets the operation's name in its place.
    recording.SetOperation(std::string(planned->name));
    planned->run(planned->name, run);
    // An operation that threw has left its work half done, so no plan document is written.
    if (watched.escaped) return kExitEscapedFailure;
    for (const auto& [name, document] : run.reported) {
      if (auto error = ErrorOf(document)) watched.reported.push_back({name, std::move(*error)});
    }

    // Read through the same document factory as the run, so the line numbers belong to the
    // configuration that was planned.
    const ConfigLines lines = ReadConfigLines(documents, platform.folder, recording);
    PlanWriter writer(lines, recording);
    DorvXml plan;
    plan.SetValue("Plan", command);

    DorvXml records;
    WriteChanges(records, writer, recording);
    plan.AppendRecordList("Changes", records);

    // The same builder serves both lists; without clearing it, the changes would appear again
    // among the failures.
    records.Clear();
    const auto& failures = recording.Failures();
    for (const auto& failure : failures) writer.Failed(records, failure);
    std::size_t predicted = failures.size();
    for (const auto& [operation, error] : watched.reported) {
      // A refused write that ended its operation is in the list already.
      const bool listed = std::any_of(failures.begin(), failures.end(), [&](const auto& f) {
        return f.operation == operation && ErrorNumberText(f.number) == error.error &&
               f.description == error.description;
      });
      if (listed) continue;
      writer.Reported(records, operation, error);
      ++predicted;
    }
    plan.AppendRecordList("Failures", records);

    // Written before the exit code is chosen, so a plan that predicts errors still delivers its
    // document.
    out << plan.GetDocumentXml();
    // As the run would exit: a document that reports an error; or documents that say OK while
    // steps are passed over (a refused write that ended no operation).
    if (!watched.reported.empty()) return kExitReportedError;
    // Two refused writes, with no error in a returned document, make `predicted` 2, and the
    // success code goes through WithPassedOver with true. With no failures and nothing passed over
    // it gets false.
    return WithPassedOver(kExitSuccess, predicted > 0 || passed_over.any);
  } catch (const Failure& failure) {
    // Only a Failure is turned into a message and an exit code here; other exceptions go on to the
    // caller.
    err << "portwright-cli: plan: failure " << failure.number() << ": " << failure.description()
        << '\n';
    return kExitEscapedFailure;
  }
}

}  // namespace portwright
