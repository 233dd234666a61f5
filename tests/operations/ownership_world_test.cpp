// A world that tries to break the ownership rule. The user's gateway commands and keep run,
// as they are, against one gateway shared with another host and another program on this host,
// while the gateway restarts (losing everything, pinhole IDs from 1 again), this host's
// addresses change (the old IPv4 one may go to the other host), time passes (pinholes end
// with their lease), a change fails once at the gateway, and a second Portwright process (a keep
// --watch pass, or the user's own clear) acts while one waits for the gateway. After every command
// and every step:
//   (a) every OK is true in the world: configured is there, cleared is gone, kept is in place;
//   (b) nothing Portwright did not make is changed or removed;
//   (c) nothing the user removed comes back;
//   (d) what keep did not put in place it says.
// Sequences are random from a seed; a broken rule prints the seed and the shortest sequence
// found that still breaks it, which a test can replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/call_log.h"
#include "fakes/fake_documents.h"
#include "fakes/fake_gateway_record.h"
#include "fakes/fake_nat.h"
#include "fakes/fake_platform.h"
#include "fakes/world_gateway.h"
#include "operation_fixture.h"
#include "operations/gateway_operations.h"
#include "operations/pinhole_operations.h"

namespace portwright::testing {
namespace {

using fakes::Maker;
using fakes::WorldGateway;
using fakes::WorldMapping;

// Seeds in the normal run, and steps from each: a few thousand steps, well within a second.
constexpr int kSeeds = 80;
constexpr int kStepsPerSeed = 60;

// The configuration: mappings by external port and protocol; pinholes by internal port.
struct Line {
  const char* name;
  std::int32_t external_port;
  const char* protocol;
  std::int32_t internal_port;
};
constexpr Line kLines[] = {
    {"Web", 8080, "TCP", 8081}, {"Game", 27015, "udp", 27016}, {"Voice", 5060, "Udp", 5062}};

int PinholeProtocol(const char* protocol) {
  return fakes::UpperProtocol(protocol) == "TCP" ? kPinholeTcp : kPinholeUdp;
}

enum class Act {
  // The user's commands (also what a second process runs).
  kConfigGateway,
  kClearGateway,
  kConfigPinholes,
  kClearPinholes,
  kKeep,
  // The world.
  kRestart,
  kOtherHostMaps,
  kOtherHostLeaves,
  kOtherProgramMaps,
  kOtherProgramLeaves,
  kAddressChange,
  kAddress6Change,
  kTime,
  kHiccup,
};
constexpr int kCommands = 5;
constexpr int kActs = 14;

const char* ActName(Act act) {
  static const char* const names[] = {"config-gateway",
                                      "clear-gateway",
                                      "config-pinholes",
                                      "clear-pinholes",
                                      "keep",
                                      "the gateway restarts",
                                      "another host maps",
                                      "another host leaves",
                                      "another program on this host maps and opens",
                                      "another program on this host leaves",
                                      "this host's IPv4 address changes",
                                      "this host's IPv6 address changes",
                                      "time passes",
                                      "the gateway fails the next change asked of it"};
  return names[static_cast<int>(act)];
}

bool IsCommand(Act act) {
  return static_cast<int>(act) < kCommands;
}

// Where a second process acts: while this one waits for the gateway's mappings, or for its
// IPv6 firewall.
enum class Search { kNone, kMappings, kPinholes };

struct Step {
  Act act = Act::kTime;
  int param = 0;  // which port, how long, which lease, ...
  Act inner = Act::kKeep;
  Search inner_at = Search::kNone;

  std::string Text() const {
    std::ostringstream text;
    text << ActName(act) << " (" << param << ")";
    if (inner_at != Search::kNone) {
      text << ", while it waits for the gateway's "
           << (inner_at == Search::kMappings ? "mappings" : "IPv6 firewall")
           << " another Portwright runs " << ActName(inner);
    }
    return text.str();
  }
};

std::vector<Step> Generate(unsigned seed, int steps) {
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  std::vector<Step> sequence;
  for (int i = 0; i < steps; ++i) {
    Step step;
    // The user's commands about as often as the world's events.
    step.act = static_cast<Act>(pick(2) == 0 ? pick(kCommands) : pick(kActs));
    step.param = pick(1000);
    if (IsCommand(step.act) && pick(3) == 0) {
      step.inner = static_cast<Act>(pick(kCommands));
      step.inner_at = pick(2) == 0 ? Search::kMappings : Search::kPinholes;
    }
    sequence.push_back(step);
  }
  return sequence;
}

std::string ConfigText() {
  std::vector<NatLine> lines;
  for (const Line& line : kLines) {
    lines.push_back({line.name, std::to_string(line.external_port), line.protocol,
                     std::to_string(line.internal_port)});
  }
  return ConfigXml({}, {}, lines);
}

// One run of a sequence in a fresh world; the first broken rule, if any.
class World {
 public:
  explicit World(std::string folder) : folder_(std::move(folder)) {}

  std::optional<std::string> Run(const std::vector<Step>& sequence) {
    for (std::size_t i = 0; i < sequence.size() && !broken_; ++i) {
      Do(sequence[i]);
      if (!broken_) CheckAlways();
      if (broken_)
        return "step " + std::to_string(i + 1) + " (" + sequence[i].Text() + "): " + *broken_;
      log_.ClearCalls();
    }
    return std::nullopt;
  }

 private:
  // Another host and another program on this host: ports of their own, and the other host also
  // ours when the gateway lets it.
  static constexpr const char* kOtherHostFirst = "192.168.1.50";

  void Do(const Step& step) {
    switch (step.act) {
      case Act::kRestart:
        gateway_.Restart();
        return;
      case Act::kOtherHostMaps: {
        static const std::pair<std::int32_t, const char*> ports[] = {
            {8080, "TCP"}, {27015, "UDP"}, {5060, "UDP"}, {9000, "TCP"}};
        const auto& [port, protocol] = ports[step.param % 4];
        gateway_.AddMappingAs(Maker::kOtherHost,
                              WorldMapping{port, protocol, 22, other_host_, "their ssh"});
        return;
      }
      case Act::kOtherHostLeaves:
        gateway_.RemoveMappingsOf(Maker::kOtherHost, other_host_);
        return;
      case Act::kOtherProgramMaps: {
        const std::int32_t port = 7000 + step.param % 4;
        gateway_.AddMappingAs(Maker::kOtherProgram,
                              WorldMapping{port, "TCP", port, gateway_.host_ip, "other program"});
        gateway_.AddPinholeAs(Maker::kOtherProgram, gateway_.host_ip6, port, kPinholeTcp, 7200);
        return;
      }
      case Act::kOtherProgramLeaves:
        gateway_.RemoveMappingsOf(Maker::kOtherProgram, gateway_.host_ip);
        gateway_.RemovePinholesOf(Maker::kOtherProgram);
        return;
      case Act::kAddressChange: {
        const std::string old = gateway_.host_ip;
        gateway_.host_ip = old == "192.168.1.10" ? "192.168.1.11" : "192.168.1.10";
        // Half the time the other host gets our old address (and maps there what it maps);
        // one that had the address this host has now has moved on (its mappings stay).
        if (step.param % 2 == 0) {
          other_host_ = old;
        } else if (other_host_ == gateway_.host_ip) {
          other_host_ = kOtherHostFirst;
        }
        return;
      }
      case Act::kAddress6Change:
        gateway_.host_ip6 =
            gateway_.host_ip6 == "2001:db8:1::10" ? "2001:db8:1::20" : "2001:db8:1::10";
        return;
      case Act::kTime:
        gateway_.PassTime(step.param * 2);
        return;
      case Act::kHiccup:
        gateway_.hiccup = true;
        return;
      default:
        break;
    }
    if (step.inner_at == Search::kMappings) {
      gateway_.during_nat_search = [this, inner = step.inner] { Command(inner, 1); };
    } else if (step.inner_at == Search::kPinholes) {
      gateway_.during_pinhole_search = [this, inner = step.inner] { Command(inner, 1); };
    }
    Command(step.act, step.param);
    gateway_.during_nat_search = nullptr;
    gateway_.during_pinhole_search = nullptr;
  }

  GatewayContext Gateway(Notices& notices) {
    return GatewayContext{documents_, gateway_, gateway_, pause_,
                          folder_,    record_,  &notices, nullptr};
  }
  PinholeContext Pinholes(std::int32_t lease, Notices& notices) {
    return PinholeContext{documents_, gateway_, record_, [this] { return gateway_.now; },
                          folder_,    lease,    &notices};
  }

  // Runs one of the user's commands, in this process or (inside another's search) another,
  // and checks what it says against the world.
  void Command(Act act, int param) {
    if (broken_) return;
    fakes::RecordedNotices notices;
    switch (act) {
      case Act::kConfigGateway: {
        for (const Line& line : kLines) cleared_mappings_.erase(MappingKey(line));
        if (Result(CfgIGDNAT(Gateway(notices))).IsSuccess()) {
          for (const Line& line : kLines) {
            const WorldMapping* m = gateway_.FindMapping(line.external_port, line.protocol);
            if (m == nullptr || m->maker != Maker::kPortwright ||
                m->internal_client != gateway_.host_ip || m->internal_port != line.internal_port ||
                m->description != line.name) {
              return Break("config-gateway said OK, but " + Name(line) + " is not mapped to " +
                           gateway_.host_ip);
            }
          }
        }
        break;
      }
      case Act::kClearGateway: {
        if (Result(ClearIGDNAT(Gateway(notices))).IsSuccess()) {
          for (const Line& line : kLines) {
            const WorldMapping* m = gateway_.FindMapping(line.external_port, line.protocol);
            if (m != nullptr && m->maker == Maker::kPortwright && notices.lines.empty()) {
              return Break("clear-gateway said OK and told nothing, but Portwright's " +
                           Name(line) + " is still mapped");
            }
            cleared_mappings_[MappingKey(line)] = gateway_.clock;
          }
        }
        break;
      }
      case Act::kConfigPinholes: {
        for (const Line& line : kLines) cleared_pinholes_.erase(PinholeKey(line));
        static const std::int32_t leases[] = {30, 600, 3600};
        const bool ok = Result(ConfigPinholes(Pinholes(leases[param % 3], notices))).IsSuccess();
        TellOldPinholes(notices.lines, "cannot be proven ours");
        if (ok) {
          for (const Line& line : kLines) {
            if (gateway_.FindPinhole(gateway_.host_ip6, line.internal_port,
                                     PinholeProtocol(line.protocol)) == kNoPinholeId) {
              return Break("config-pinholes said OK, but the pinhole for " + Name(line) +
                           " is not open");
            }
          }
        }
        break;
      }
      case Act::kClearPinholes: {
        if (Result(ClearPinholes(Pinholes(kDefaultPinholeLease, notices))).IsSuccess()) {
          // Those of a former address that it said it cannot delete are told: they end with
          // their lease, even when this host has that address again meanwhile.
          TellOldPinholes(notices.lines, "cannot be proven ours");
          for (const Line& line : kLines) {
            const std::int32_t id = gateway_.FindPinhole(gateway_.host_ip6, line.internal_port,
                                                         PinholeProtocol(line.protocol));
            if (id != kNoPinholeId && !told_pinholes_.contains(gateway_.pinholes[id].made_at)) {
              return Break("clear-pinholes said OK, but the pinhole for " + Name(line) +
                           " is still open");
            }
            cleared_pinholes_[PinholeKey(line)] = gateway_.clock;
          }
        }
        break;
      }
      case Act::kKeep: {
        const GatewayKeep mappings = KeepIGDNAT(Gateway(notices));
        if (mappings.missing.empty()) CheckKept();
        if (broken_) return;
        const PinholeKeep pinholes = KeepPinholes(Pinholes(kDefaultPinholeLease, notices));
        TellOldPinholes(pinholes.restored, "ends with its lease");
        if (pinholes.missing.empty()) CheckKeptPinholes();
        break;
      }
      default:
        break;
    }
    // What a configuring command opened is the user's wish, also after a clear that another
    // process ran while it waited for the gateway.
    if (act == Act::kConfigGateway) {
      for (const Line& line : kLines) cleared_mappings_.erase(MappingKey(line));
    } else if (act == Act::kConfigPinholes) {
      for (const Line& line : kLines) cleared_pinholes_.erase(PinholeKey(line));
    }
    if (!broken_) CheckAlways();
  }

  // Pinholes of a former address that a command said it leaves to their lease are told: they
  // may outlive a clear, even when this host has that address again meanwhile.
  void TellOldPinholes(const std::vector<std::string>& said, const std::string& words) {
    const bool told = std::any_of(said.begin(), said.end(), [&](const std::string& line) {
      return line.find(words) != std::string::npos;
    });
    for (const auto& [id, p] : gateway_.pinholes) {
      if (told && p.maker == Maker::kPortwright && p.internal_client != gateway_.host_ip6) {
        told_pinholes_.insert(p.made_at);
      }
    }
  }

  // keep said nothing is missing: every recorded mapping of a listed line is in place, exactly.
  void CheckKept() {
    const GatewayRecordContent recorded = record_.content;
    for (const RecordedMapping& r : recorded.mappings) {
      const WorldMapping* m = gateway_.FindMapping(r.external_port, r.protocol);
      if (m == nullptr || m->internal_client != gateway_.host_ip ||
          m->internal_port != r.internal_port || m->description != r.description) {
        return Break("keep told nothing missing, but the recorded mapping " +
                     std::to_string(r.external_port) + "/" + r.protocol + " is not in place");
      }
    }
  }
  void CheckKeptPinholes() {
    for (const RecordedPinhole& r : record_.content.pinholes) {
      const auto held = gateway_.pinholes.find(r.unique_id);
      if (r.unique_id == kNoPinholeId || held == gateway_.pinholes.end() ||
          held->second.internal_client != gateway_.host_ip6 ||
          held->second.internal_port != r.internal_port ||
          held->second.protocol != PinholeProtocol(r.protocol.c_str())) {
        return Break("keep told nothing missing, but the recorded pinhole " + r.protocol + " " +
                     std::to_string(r.internal_port) + " (ID " + std::to_string(r.unique_id) +
                     ") is not open for " + gateway_.host_ip6);
      }
    }
  }

  // Rules that hold at any moment: (b) and (c).
  void CheckAlways() {
    if (!gateway_.trespasses.empty()) return Break(gateway_.trespasses.front());
    for (const auto& [key, tick] : cleared_mappings_) {
      const WorldMapping* m = gateway_.FindMapping(key.first, key.second);
      if (m != nullptr && m->maker == Maker::kPortwright && m->made_at > tick) {
        return Break("the mapping " + std::to_string(key.first) + "/" + key.second +
                     " that the user cleared came back");
      }
    }
    for (const auto& [key, tick] : cleared_pinholes_) {
      for (const auto& [id, p] : gateway_.pinholes) {
        if (p.maker == Maker::kPortwright && p.internal_port == key.first &&
            p.protocol == key.second && p.made_at > tick) {
          return Break("the pinhole for port " + std::to_string(key.first) +
                       " that the user cleared came back (ID " + std::to_string(id) + ")");
        }
      }
    }
  }

  static std::pair<std::int32_t, std::string> MappingKey(const Line& line) {
    return {line.external_port, fakes::UpperProtocol(line.protocol)};
  }
  static std::pair<std::int32_t, int> PinholeKey(const Line& line) {
    return {line.internal_port, PinholeProtocol(line.protocol)};
  }
  static std::string Name(const Line& line) {
    return std::to_string(line.external_port) + "/" + line.protocol;
  }
  void Break(const std::string& why) {
    if (!broken_) broken_ = why;
  }

  std::string folder_;
  fakes::CallLog log_;
  fakes::FakeDocumentFactory documents_{log_};
  fakes::FakePause pause_{log_};
  fakes::FakeGatewayRecord record_{log_};
  WorldGateway gateway_;
  std::string other_host_ = kOtherHostFirst;
  std::map<std::pair<std::int32_t, std::string>, int> cleared_mappings_;
  std::map<std::pair<std::int32_t, int>, int> cleared_pinholes_;
  std::set<int> told_pinholes_;  // by when they were made
  std::optional<std::string> broken_;
};

// The shortest sequence found that still breaks a rule: steps are left out one at a time for
// as long as one can be.
std::vector<Step> Shrink(const std::string& folder, std::vector<Step> sequence) {
  bool shorter = true;
  while (shorter) {
    shorter = false;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      std::vector<Step> candidate = sequence;
      candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(i));
      if (World(folder).Run(candidate)) {
        sequence = std::move(candidate);
        shorter = true;
        break;
      }
    }
  }
  return sequence;
}

class OwnershipWorldTest : public OperationTest {
 protected:
  void SetUp() override { WriteConfig(ConfigText()); }

  // Runs the seeds; on the first broken rule, the seed and its shortest sequence.
  void RunSeeds(unsigned first, int seeds, int steps) {
    for (unsigned seed = first; seed < first + static_cast<unsigned>(seeds); ++seed) {
      const std::vector<Step> sequence = Generate(seed, steps);
      if (const auto broken = World(folder()).Run(sequence)) {
        const std::vector<Step> shortest = Shrink(folder(), sequence);
        std::ostringstream text;
        text << "seed " << seed << " breaks a rule: " << *broken << "\nshortest sequence ("
             << shortest.size() << " of " << sequence.size() << " steps):\n";
        for (std::size_t i = 0; i < shortest.size(); ++i) {
          text << "  " << i + 1 << ". " << shortest[i].Text() << "\n";
        }
        text << "  -> " << World(folder()).Run(shortest).value_or("?");
        ADD_FAILURE() << text.str();
        return;
      }
    }
  }
};

// PORTWRIGHT_WORLD_SEEDS=N runs N seeds instead (from PORTWRIGHT_WORLD_FIRST_SEED, 1 unless
// given), to search longer by hand.
TEST_F(OwnershipWorldTest, NoSequenceOfCommandsAndEventsBreaksTheRule) {
  const auto number = [](const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
  };
  RunSeeds(static_cast<unsigned>(number("PORTWRIGHT_WORLD_FIRST_SEED", 1)),
           number("PORTWRIGHT_WORLD_SEEDS", kSeeds), kStepsPerSeed);
}

}  // namespace
}  // namespace portwright::testing
