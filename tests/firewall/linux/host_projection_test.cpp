// The choice of the firewall that takes Portwright's entries, with the detection told what to
// find: nothing here reaches the kernel, a bus or ufw.
#include <gtest/gtest.h>

#include <deque>

#include "core/failure.h"
#include "firewall/linux/firewall_linux_options.h"
#include "firewall/linux/host_projection.h"

namespace portwright::fw {
namespace {

struct Heard : Notices {
  void Notice(const std::string& line) override { lines.push_back(line); }
  void Detail(const std::string& line) override { details.push_back(line); }
  std::vector<std::string> lines;
  std::vector<std::string> details;
};

// Refuses every batch: a test that reached the kernel would fail.
struct NoKernel : RulesetApplier {
  void Apply(const std::string&) override {
    throw Failure(error::kUnspecified, "the test reached the kernel");
  }
};

TEST(HostProjection, IsChosenAgainAtEachCallAndSaysWhichFirewallTakesTheEntriesWhenItIsNews) {
  std::deque<HostFirewallKind> found = {HostFirewallKind::kNftables, HostFirewallKind::kUfw,
                                        HostFirewallKind::kUfw, HostFirewallKind::kNftables};
  int asked = 0;
  Heard heard;
  auto projection = CreateHostProjection({.applier = std::make_shared<NoKernel>(),
                                          .boot_file = {},
                                          .firewalld_record = {},
                                          .notices = &heard,
                                          .warnings = nullptr,
                                          .detect = [&] {
                                            ++asked;
                                            const auto kind = found.front();
                                            if (found.size() > 1) found.pop_front();
                                            return kind;
                                          }});
  struct Step {
    std::optional<bool> filtering;
    int asked;
    std::size_t told;
    std::size_t details;
  };
  const std::vector<Step> steps = {
      {std::nullopt, 1, 0, 1},  // our own table: the store's switches decide; no news
      {true, 2, 1, 1},          // ufw started: it decides, and that is news
      {true, 3, 1, 1},          // still ufw: nothing new to tell
  };
  for (const auto& step : steps) {
    projection->BeginCall();
    EXPECT_EQ(projection->HostFiltering(), step.filtering);
    EXPECT_EQ(projection->HostFiltering(), step.filtering);  // one look per call
    EXPECT_EQ(asked, step.asked);
    EXPECT_EQ(heard.lines.size(), step.told);
    EXPECT_EQ(heard.details.size(), step.details);
  }
  ASSERT_EQ(heard.details.size(), 1u);
  EXPECT_EQ(heard.details[0], "firewall backend: nftables table inet portwright");
  ASSERT_EQ(heard.lines.size(), 1u);
  EXPECT_EQ(heard.lines[0].rfind("firewall backend: ufw", 0), 0u) << heard.lines[0];

  // ufw gone while the program runs: back to our own table, which is news now.
  projection->BeginCall();
  EXPECT_EQ(projection->HostFiltering(), std::nullopt);
  ASSERT_EQ(heard.lines.size(), 2u);
  EXPECT_EQ(heard.lines[1], "firewall backend: nftables table inet portwright");
}

TEST(HostProjection, SwitchesThatAnotherFirewallDecidesAreReadFromItAndRefused) {
  auto factory = CreateLinuxFirewall(LinuxFirewallOptions{
      .store_path = "/nonexistent/portwright-test/firewall.xml",
      .applier = nullptr,
      .projection = CreateHostProjection({.applier = std::make_shared<NoKernel>(),
                                          .boot_file = {},
                                          .firewalld_record = {},
                                          .notices = nullptr,
                                          .warnings = nullptr,
                                          .detect = [] { return HostFirewallKind::kUfw; }})});
  auto profile = factory->CreateManager()->LocalPolicy()->CurrentProfile();
  EXPECT_TRUE(profile->FirewallEnabled());  // the store, never written, says off
  for (const auto& change :
       std::vector<std::function<void()>>{[&] { profile->SetFirewallEnabled(false); },
                                          [&] { profile->SetExceptionsNotAllowed(true); }}) {
    try {
      change();
      ADD_FAILURE() << "a switch that ufw decides was changed";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kNotImplemented);
      EXPECT_NE(failure.description().find("ufw"), std::string::npos) << failure.description();
    }
  }
}

}  // namespace
}  // namespace portwright::fw
