#include "firewall/linux/ufw_projection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <vector>

#include "core/failure.h"
#include "core/file_io.h"
#include "firewall/linux/port_openings.h"

extern char** environ;

namespace portwright::fw {
namespace {

constexpr auto kDeadline = std::chrono::seconds(60);
constexpr const char* kPrefix = "portwright-";

struct Run {
  int status = -1;
  std::string output;
};

// Runs ufw with these arguments, no shell between; its output in the C locale.
Run RunUfw(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{kUfwProgram};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C", "LC_ALL=C"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw FailureFromErrno(errno, "running ufw");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, kUfwProgram, &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    throw FailureFromErrno(spawned, std::string("running ") + kUfwProgram);
  }
  Run run;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const auto n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    if (run.output.size() < (1u << 20)) run.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (timed_out) {
    throw Failure(error::kTimeout, "ufw " + arguments.front() + " did not end within " +
                                       std::to_string(kDeadline.count()) + " seconds");
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Command(const std::vector<std::string>& arguments) {
  std::string text = "ufw";
  for (const auto& a : arguments) text += " " + a;
  return text;
}

Run Checked(const std::vector<std::string>& arguments) {
  Run run = RunUfw(arguments);
  if (run.status != 0) {
    const bool denied = run.output.find("need to be root") != std::string::npos;
    throw Failure(denied ? error::kAccessDenied : error::kUnspecified,
                  Command(arguments) + " failed (exit status " + std::to_string(run.status) +
                      "): " + run.output);
  }
  return run;
}

std::string Profile(const PortKey& key) {
  return std::string(kPrefix) + key.first + "-" + std::to_string(key.second);
}

std::string PrefixText(const Prefix& p) {
  return p.network + "/" + std::to_string(p.length);
}

// One of our rules: a profile of ours, from anywhere ("") or from a prefix.
using Rule = std::pair<std::string, std::string>;

std::set<Rule> Wanted(const PortOpenings& o) {
  std::set<Rule> rules;
  for (const auto& key : o.everywhere) rules.emplace(Profile(key), "");
  for (const auto& key : o.local_subnet) {
    for (const auto& prefix : o.local_prefixes) rules.emplace(Profile(key), PrefixText(prefix));
  }
  return rules;
}

// Our rules among ufw's own list of added rules; nothing else is looked at.
std::set<Rule> Ours() {
  std::set<Rule> rules;
  std::istringstream lines(Checked({"show", "added"}).output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() == 3 && w[0] == "ufw" && w[1] == "allow" && w[2].rfind(kPrefix, 0) == 0) {
      rules.emplace(w[2], "");
    } else if (w.size() == 8 && w[0] == "ufw" && w[1] == "allow" && w[2] == "from" &&
               w[4] == "to" && w[5] == "any" && w[6] == "app" && w[7].rfind(kPrefix, 0) == 0) {
      rules.emplace(w[7], w[3]);
    }
  }
  return rules;
}

std::vector<std::string> RuleArguments(const Rule& rule) {
  if (rule.second.empty()) return {"allow", rule.first};
  return {"allow", "from", rule.second, "to", "any", "app", rule.first};
}

// The profiles file: one section per port, for every rule that must be named while changing.
std::string ProfilesText(const std::set<Rule>& rules) {
  std::set<std::string> names;
  for (const auto& r : rules) names.insert(r.first);
  std::string text =
      "# Written by Portwright for the ports it opens; it rewrites and removes this file "
      "itself.\n";
  for (const auto& name : names) {
    // The name is ours and its last two parts are a protocol word and a port number.
    const auto dash = name.rfind('-');
    const std::string protocol =
        name.substr(std::string(kPrefix).size(), dash - std::string(kPrefix).size());
    text += "\n[" + name + "]\ntitle=Portwright\ndescription=A port opened by Portwright\nports=" +
            name.substr(dash + 1) + "/" + protocol + "\n";
  }
  return text;
}

bool Valid(const Rule& rule) {
  const std::string& name = rule.first;
  const auto dash = name.rfind('-');
  if (name.rfind(kPrefix, 0) != 0 || dash == std::string::npos) return false;
  const std::string protocol =
      name.substr(std::string(kPrefix).size(), dash - std::string(kPrefix).size());
  const std::string port = name.substr(dash + 1);
  return (protocol == "tcp" || protocol == "udp") && !port.empty() && port.size() <= 5 &&
         port.find_first_not_of("0123456789") == std::string::npos &&
         rule.second.find_first_not_of("0123456789abcdefABCDEF.:/") == std::string::npos;
}

void WriteProfiles(const std::set<Rule>& rules) {
  std::error_code ignored;
  if (rules.empty()) {
    std::filesystem::remove(kUfwProfiles, ignored);
    return;
  }
  WriteFileAtomically(kUfwProfiles, ProfilesText(rules), {.mode = 0644, .flush_folder = true});
}

// Turns our rules `present` into `wanted` and checks that ufw shows exactly that.
void Converge(const std::set<Rule>& present, const std::set<Rule>& wanted) {
  std::set<Rule> all = wanted;
  // Rules that name a profile of ours but do not parse as ours are left alone.
  for (const auto& r : present) {
    if (Valid(r)) all.insert(r);
  }
  // A rule names its profile, so the profiles must hold every rule while they change.
  WriteProfiles(all);
  for (const auto& r : present) {
    if (!Valid(r) || wanted.count(r)) continue;
    auto arguments = RuleArguments(r);
    arguments.insert(arguments.begin(), "delete");
    Checked(arguments);
  }
  for (const auto& r : wanted) {
    if (!present.count(r)) Checked(RuleArguments(r));
  }
  WriteProfiles(wanted);
  const auto now = Ours();
  if (now != wanted) {
    throw Failure(error::kUnspecified,
                  "ufw did not take Portwright's rules: after the change it shows " +
                      std::to_string(now.size()) + " rules of the profiles portwright-* where " +
                      std::to_string(wanted.size()) + " were asked for");
  }
}

class UfwProjection : public Projection {
 public:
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
};

}  // namespace

bool UfwActive() {
  std::error_code ignored;
  if (!std::filesystem::exists(kUfwProgram, ignored) || ::geteuid() != 0) return false;
  try {
    const Run run = RunUfw({"status"});
    return run.status == 0 && run.output.rfind("Status: active", 0) == 0;
  } catch (const Failure&) {
    return false;
  }
}

std::unique_ptr<Projection> CreateUfwProjection() {
  return std::make_unique<UfwProjection>();
}

}  // namespace portwright::fw
