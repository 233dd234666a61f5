// Figures for bench/host_firewalls.sh, not tests: disabled unless asked for by name. Times
// portwright-cli config-firewall + clear-firewall of UDP ports through real firewalld and ufw
// beside the same ports opened and closed with the firewall's own command, medians of rounds,
// whole processes. PORTWRIGHT_BENCH_OTHER_CLI names a second portwright-cli to time beside on
// the scattered ports (an older build), PORTWRIGHT_BENCH_ROUNDS the rounds (default 3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host_firewalls_lab.h"

namespace portwright::lab {
namespace {

constexpr int kFirst = 10000;
constexpr int kConsecutive = 1000;
constexpr int kScattered = 10;  // every other port from kFirst

int Rounds() {
  const char* r = std::getenv("PORTWRIGHT_BENCH_ROUNDS");
  return r != nullptr && std::atoi(r) > 0 ? std::atoi(r) : 3;
}

void WritePorts(const std::filesystem::path& folder, const std::vector<int>& ports) {
  std::ofstream out(folder / "IPPortConfig.xml");
  out << "<Quorvel><FwAuthorizedApplication/><FwOpenPort>\n";
  for (const int port : ports) {
    out << "<Line><Name>RTP " << port << "</Name><Port>" << port
        << "</Port><Protocol>udp</Protocol><Scope>all</Scope></Line>\n";
  }
  out << "</FwOpenPort></Quorvel>\n";
}

std::vector<int> Consecutive() {
  std::vector<int> ports;
  for (int i = 0; i < kConsecutive; ++i) ports.push_back(kFirst + i);
  return ports;
}
std::vector<int> Scattered() {
  std::vector<int> ports;
  for (int i = 0; i < kScattered; ++i) ports.push_back(kFirst + 2 * i);
  return ports;
}

// Seconds of `step`, which must succeed.
double Seconds(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// config-firewall then clear-firewall of `ports` with the CLI at `cli`.
void ConfigAndClear(const std::string& cli, const std::filesystem::path& folder) {
  for (const char* command : {"config-firewall", "clear-firewall"}) {
    const auto run = Sh(cli + " --folder " + folder.string() + " " + command);
    ASSERT_EQ(run.status, 0) << command << ": " << run.output;
  }
}

struct Figures {
  std::string what;
  double ours = 0, other = 0, tool = 0;
};

void Print(const char* firewall, const std::vector<Figures>& figures) {
  for (const auto& f : figures) {
    std::printf("%-9s %-34s ours %7.2f s   %s %7.2f s   ours/tool x%.2f", firewall, f.what.c_str(),
                f.ours, "tool", f.tool, f.ours / f.tool);
    if (f.other > 0) {
      std::printf("   other build %7.2f s (ours/other x%.2f)", f.other, f.ours / f.other);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

// Rounds of ours, the other build's and the tool's config+clear of each set of ports.
template <class Tool>
std::vector<Figures> Measure(const std::filesystem::path& folder, Tool tool) {
  const char* other = std::getenv("PORTWRIGHT_BENCH_OTHER_CLI");
  std::vector<Figures> figures;
  for (const bool consecutive : {true, false}) {
    const auto ports = consecutive ? Consecutive() : Scattered();
    WritePorts(folder, ports);
    std::vector<double> ours, others, tools;
    for (int round = 0; round < Rounds(); ++round) {
      ours.push_back(Seconds([&] { ConfigAndClear(PORTWRIGHT_CLI, folder); }));
      // An older build took a run of ufw per port: only the scattered ports are timed with it.
      if (other != nullptr && *other != '\0' && !consecutive) {
        others.push_back(Seconds([&] { ConfigAndClear(other, folder); }));
      }
      tools.push_back(Seconds([&] { tool(ports, consecutive); }));
    }
    figures.push_back({std::to_string(ports.size()) +
                           (consecutive ? " consecutive" : " scattered") +
                           " UDP ports, config+clear",
                       Median(ours), others.empty() ? 0 : Median(others), Median(tools)});
  }
  return figures;
}

class FirewalldBench : public FirewalldLab {};
class UfwBench : public UfwLab {};

TEST_F(FirewalldBench, DISABLED_ConfigAndClearBesideFirewallCmd) {
  const auto folder = folder_.path() / "app";
  std::filesystem::create_directories(folder);
  const auto figures = Measure(folder, [&](const std::vector<int>& ports, bool consecutive) {
    // What an administrator types: run time and permanent, added then removed.
    std::vector<std::string> openings;
    if (consecutive) {
      openings.push_back(std::to_string(ports.front()) + "-" + std::to_string(ports.back()) +
                         "/udp");
    } else {
      for (const int port : ports) openings.push_back(std::to_string(port) + "/udp");
    }
    for (const char* verb : {"--add-port=", "--remove-port="}) {
      for (const auto& opening : openings) {
        ASSERT_EQ(FirewallCmd(verb + opening).status, 0);
        ASSERT_EQ(FirewallCmd(std::string("--permanent ") + verb + opening).status, 0);
      }
    }
  });
  Print("firewalld", figures);
}

TEST_F(UfwBench, DISABLED_ConfigAndClearBesideUfw) {
  const auto folder = folder_.path() / "app";
  std::filesystem::create_directories(folder);
  const auto figures = Measure(folder, [&](const std::vector<int>& ports, bool consecutive) {
    std::vector<std::string> rules;
    if (consecutive) {
      rules.push_back(std::to_string(ports.front()) + ":" + std::to_string(ports.back()) + "/udp");
    } else {
      for (const int port : ports) rules.push_back(std::to_string(port) + "/udp");
    }
    for (const auto& rule : rules) ASSERT_EQ(Ufw("allow " + rule).status, 0);
    for (const auto& rule : rules) ASSERT_EQ(Ufw("delete allow " + rule).status, 0);
  });
  Print("ufw", figures);
}

}  // namespace
}  // namespace portwright::lab
