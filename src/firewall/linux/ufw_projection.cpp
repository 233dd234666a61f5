#include "firewall/linux/ufw_projection.h"

#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

#include "core/failure.h"
#include "core/file_io.h"
#include "firewall/linux/child_process.h"
#include "firewall/linux/port_openings.h"
#include "firewall/linux/port_ranges.h"

namespace portwright::fw {
namespace {

constexpr const char* kPrefix = "portwright-";

// Runs ufw with these arguments, no shell between; its output in the C locale.
ChildRun RunUfw(const std::vector<std::string>& arguments, std::chrono::milliseconds deadline) {
  std::vector<std::string> argv{kUfwProgram};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunChild(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C", "LC_ALL=C"}, deadline);
}

std::string Command(const std::vector<std::string>& arguments) {
  std::string text = "ufw";
  for (const auto& a : arguments) text += " " + a;
  return text;
}

// `portwright-udp-5060` for one port (the name that single ports always had), and
// `portwright-udp-10000-10999` for consecutive ports.
std::string Profile(const PortRange& range) {
  return std::string(kPrefix) + range.protocol + "-" + SpanText(range, '-');
}

std::string PrefixText(const Prefix& p) {
  return p.network + "/" + std::to_string(p.length);
}

// One of our rules: a profile of ours, from anywhere ("") or from a prefix.
using Rule = std::pair<std::string, std::string>;

// Consecutive ports of one protocol and scope are one rule, so that a thousand ports cost one
// run of ufw, and a change deletes and adds only the ranges that differ.
std::set<Rule> Wanted(const PortOpenings& o) {
  std::set<Rule> rules;
  for (const auto& range : RangesOf(o.everywhere)) rules.emplace(Profile(range), "");
  for (const auto& range : RangesOf(o.local_subnet)) {
    for (const auto& prefix : o.local_prefixes) rules.emplace(Profile(range), PrefixText(prefix));
  }
  return rules;
}

// The protocol and ports of a profile name of ours, `portwright-<tcp|udp>-<PORT>` or
// `portwright-<tcp|udp>-<FIRST>-<LAST>` exactly as Profile() writes it; nothing for any other
// name.
std::optional<PortRange> RangeOf(const std::string& name) {
  if (name.rfind(kPrefix, 0) != 0) return std::nullopt;
  const std::string rest = name.substr(std::string(kPrefix).size());
  const auto dash = rest.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string protocol = rest.substr(0, dash);
  if (protocol != "tcp" && protocol != "udp") return std::nullopt;
  const auto span = ParseSpan(std::string_view(rest).substr(dash + 1), '-');
  if (!span) return std::nullopt;
  return PortRange{protocol, span->first, span->second};
}

// A source as PrefixText() writes it: an address, a slash and a length.
bool IsPrefix(const std::string& text) {
  const auto slash = text.find('/');
  return slash != std::string::npos && slash > 0 && slash + 1 < text.size() &&
         text.find_first_not_of("0123456789abcdefABCDEF.:", 0) == slash &&
         text.find_first_not_of("0123456789", slash + 1) == std::string::npos;
}

// One of the rules that we make, as `ufw show added` lists it; nothing for any other line.
std::optional<Rule> OurRule(const std::vector<std::string>& w) {
  if (w.size() == 3 && w[0] == "ufw" && w[1] == "allow" && RangeOf(w[2])) return Rule{w[2], ""};
  if (w.size() == 8 && w[0] == "ufw" && w[1] == "allow" && w[2] == "from" && IsPrefix(w[3]) &&
      w[4] == "to" && w[5] == "any" && w[6] == "app" && RangeOf(w[7])) {
    return Rule{w[7], w[3]};
  }
  return std::nullopt;
}

std::vector<std::string> RuleArguments(const Rule& rule) {
  if (rule.second.empty()) return {"allow", rule.first};
  return {"allow", "from", rule.second, "to", "any", "app", rule.first};
}

// The profiles file: one section per port or range, for every rule that must be named while
// changing. Only names of our own form get a section, so that ufw can read every one of them.
std::string ProfilesText(const std::set<Rule>& rules) {
  std::set<PortRange> ranges;
  for (const auto& r : rules) {
    if (const auto range = RangeOf(r.first)) ranges.insert(*range);
  }
  std::string text =
      "# Written by Portwright for the ports it opens; it rewrites and removes this file "
      "itself.\n";
  for (const auto& range : ranges) {
    text += "\n[" + Profile(range) +
            "]\ntitle=Portwright\ndescription=" + (range.first == range.last ? "A port" : "Ports") +
            " opened by Portwright\nports=" + SpanText(range, ':') + "/" + range.protocol + "\n";
  }
  return text;
}

void WriteProfiles(const std::set<Rule>& rules) {
  std::error_code ignored;
  if (rules.empty()) {
    std::filesystem::remove(kUfwProfiles, ignored);
    return;
  }
  WriteFileAtomically(kUfwProfiles, ProfilesText(rules), {.mode = 0644, .flush_folder = true});
}

class UfwProjection : public Projection {
 public:
  UfwProjection(Notices* notices, std::chrono::milliseconds deadline)
      : notices_(notices), deadline_(deadline) {}

  std::string Name() const override { return "ufw rules of the profiles portwright-*"; }

  void Apply(const Policy*, const Policy& after, const HostFacts& facts) override {
    const auto wanted = Wanted(OpeningsOf(after, facts));
    const auto present = Ours();
    try {
      Converge(present, wanted);
    } catch (const Failure&) {
      // Back to the rules that ufw held, as far as ufw lets us.
      try {
        Converge(Ours(), present);
      } catch (const Failure&) {
      }
      throw;
    }
  }

  std::string Difference(const Policy& policy, const HostFacts& facts) override {
    const auto wanted = Wanted(OpeningsOf(policy, facts));
    const auto now = Ours();
    for (const auto& r : wanted) {
      if (!now.count(r)) return "ufw lacks the rule " + Command(RuleArguments(r));
    }
    for (const auto& r : now) {
      if (!wanted.count(r))
        return "ufw holds the rule " + Command(RuleArguments(r)) +
               " that the store does not describe";
    }
    return {};
  }

  std::optional<bool> HostFiltering() override { return true; }

 private:
  ChildRun Checked(const std::vector<std::string>& arguments) {
    ChildRun run = RunUfw(arguments, deadline_);
    if (run.status != 0) {
      const bool denied = run.output.find("need to be root") != std::string::npos;
      throw Failure(denied ? error::kAccessDenied : error::kUnspecified,
                    Command(arguments) + " failed (exit status " + std::to_string(run.status) +
                        "): " + run.output);
    }
    return run;
  }

  // Our rules among ufw's own list of added rules. A rule that names a profile portwright-*
  // in any other way is someone else's: it is told once and left alone.
  std::set<Rule> Ours() {
    std::set<Rule> rules;
    std::istringstream lines(Checked({"show", "added"}).output);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::vector<std::string> w;
      bool names_ours = false;
      for (std::string word; words >> word;) {
        if (word.find(kPrefix) != std::string::npos) names_ours = true;
        w.push_back(word);
      }
      if (const auto rule = OurRule(w)) {
        rules.insert(*rule);
      } else if (names_ours) {
        Foreign(line);
      }
    }
    return rules;
  }

  void Foreign(const std::string& line) {
    if (!told_.insert(line).second) return;
    const std::string text =
        "ufw's rule \"" + line +
        "\" names a profile portwright-* but is not one of Portwright's rules (those are "
        "\"ufw allow portwright-tcp-PORT\", \"ufw allow portwright-udp-FIRST-LAST\" or \"ufw "
        "allow from PREFIX to any app portwright-udp-PORT\" and the like); Portwright leaves it "
        "alone";
    if (notices_ != nullptr) {
      try {
        notices_->Notice(text);
        return;
      } catch (...) {
      }
    }
    std::fputs(("portwright: " + text + "\n").c_str(), stderr);
  }

  // Turns our rules `present` into `wanted` and checks that ufw took exactly that: by its own
  // word for each rule, and, where a word is not the expected one, by reading the rules back.
  void Converge(const std::set<Rule>& present, const std::set<Rule>& wanted) {
    std::set<Rule> all = wanted;
    all.insert(present.begin(), present.end());
    // A rule names its profile, so the profiles must hold every rule while they change.
    WriteProfiles(all);
    bool said = true;
    for (const auto& r : present) {
      if (wanted.count(r)) continue;
      auto arguments = RuleArguments(r);
      arguments.insert(arguments.begin(), "delete");
      // ufw ends well even when a deletion found nothing; it says so ("Could not delete
      // non-existent rule"), for each address family.
      const std::string said_back = Checked(arguments).output;
      if (said_back.find("Rule deleted") == std::string::npos ||
          said_back.find("Could not") != std::string::npos) {
        said = false;
      }
    }
    for (const auto& r : wanted) {
      if (present.count(r)) continue;
      const std::string said_back = Checked(RuleArguments(r)).output;
      if (said_back.find("Rule added") == std::string::npos &&
          said_back.find("Skipping adding existing rule") == std::string::npos) {
        said = false;
      }
    }
    WriteProfiles(wanted);
    if (said) return;
    const auto now = Ours();
    if (now != wanted) {
      throw Failure(error::kUnspecified,
                    "ufw did not take Portwright's rules: after the change it shows " +
                        std::to_string(now.size()) + " rules of the profiles portwright-* where " +
                        std::to_string(wanted.size()) + " were asked for");
    }
  }

  Notices* notices_;
  std::chrono::milliseconds deadline_;
  std::set<std::string> told_;  // rules of others, told once
};

}  // namespace

bool UfwActive() {
  std::error_code ignored;
  if (!std::filesystem::exists(kUfwProgram, ignored) || ::geteuid() != 0) return false;
  // `ufw status` says "active" exactly when its chains are loaded, which the caller has seen in
  // this namespace's ruleset; what is left is whether ufw means to be on. Its configuration says
  // so without the second or so that starting ufw costs on every operation.
  std::optional<std::string> conf;
  try {
    conf = ReadFileCapped(kUfwConf, 64 * 1024);
  } catch (const Failure&) {
    return false;
  }
  if (!conf) return false;
  std::istringstream lines(*conf);
  for (std::string line; std::getline(lines, line);) {
    if (line == "ENABLED=yes" || line == "ENABLED=\"yes\"") return true;
  }
  return false;
}

std::unique_ptr<Projection> CreateUfwProjection(Notices* notices,
                                                std::chrono::milliseconds deadline) {
  return std::make_unique<UfwProjection>(notices, deadline);
}

}  // namespace portwright::fw
