// New entries are value objects: no privilege and no kernel needed.
#include <gtest/gtest.h>

#include <functional>

#include "core/failure.h"
#include "firewall/entry_rules.h"
#include "firewall/linux/firewall_linux.h"

namespace portwright {
namespace {

// Never CreateManager here: that would apply the table in the caller's namespace.
std::unique_ptr<FirewallFactory> Factory() {
  // The factory is a temporary: in Factory()->CreateOpenPort() it is destroyed at the end of that
  // statement, so the entry a test goes on using has to stand on its own.
  return CreateLinuxFirewall("/nonexistent/portwright-test/firewall.xml");
}

// Passes only if the call throws a Failure with kInvalidArgument whose description contains the
// fragment. An exception of another type is not caught here and ends the test as failed, while a
// wrong number or text is recorded and the test goes on.
template <class Call>
void ExpectRefused(Call call, const std::string& fragment) {
  try {
    call();
    ADD_FAILURE() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), error::kInvalidArgument) << failure.description();
    EXPECT_NE(failure.description().find(fragment), std::string::npos) << failure.description();
  }
}

TEST(NewEntries, HaveTheDefaultsOfANewEntry) {
  auto port = Factory()->CreateOpenPort();
  EXPECT_EQ(port->Port(), 0);
  EXPECT_EQ(port->Protocol(), 6);
  EXPECT_EQ(port->Scope(), 0);
  EXPECT_EQ(port->IpVersion(), 2);
  EXPECT_EQ(port->RemoteAddresses(), "*");
  EXPECT_TRUE(port->Enabled());
  EXPECT_FALSE(port->BuiltIn());
  auto app = Factory()->CreateApplication();
  EXPECT_EQ(app->ProcessImageFileName(), "");
  EXPECT_EQ(app->IpVersion(), 2);
  EXPECT_EQ(app->Scope(), 0);
  EXPECT_TRUE(app->Enabled());
}

TEST(NewEntries, ARefusedPortKeepsThePreviousPort) {
  auto port = Factory()->CreateOpenPort();
  port->SetPort("8080");
  // 65536 is one past the largest port, and 0 is refused as text even though a new entry reads 0.
  for (const char* text : {"", "0", "65536", "-1", "80abc", "8 0", "http", "8080.0", "\v80"}) {
    // The quotes are part of the fragment, so the refusal must show the text between them; for the
    // empty text it must contain a bare pair of quotes.
    ExpectRefused([&] { port->SetPort(text); }, "\"" + std::string(text) + "\"");
    // Checked after each refusal against 8080 rather than the default 0, so both a partial write
    // and a reset to the default would show.
    EXPECT_EQ(port->Port(), 8080) << text;
  }
  port->SetPort("65535");
  EXPECT_EQ(port->Port(), 65535);
}

TEST(NewEntries, APortWrittenOverSeveralLinesIsItsNumber) {
  auto port = Factory()->CreateOpenPort();
  const std::pair<const char*, std::int32_t> cases[] = {
      {"\n        8080\n      ", 8080}, {" 80", 80}, {"\t443\r\n", 443}, {"+81", 81}};
  // One entry takes all the texts in turn, and each number differs from the one before, so a
  // SetPort that silently kept the old value would fail.
  for (const auto& [text, number] : cases) {
    port->SetPort(text);
    EXPECT_EQ(port->Port(), number) << "[" << text << "]";
  }
}

TEST(NewEntries, ValuesOutsideWhatTheFirewallSupportsAreRefused) {
  auto port = Factory()->CreateOpenPort();
  ExpectRefused([&] { port->SetProtocol(1); }, "protocol 1");
  ExpectRefused([&] { port->SetScope(2); }, "scope 2");
  ExpectRefused([&] { port->SetRemoteAddresses("10.0.0.0/8"); }, "10.0.0.0/8");
  // The length 3 is needed: built from the literal alone, the string would stop at the NUL and be
  // the acceptable name "a".
  ExpectRefused([&] { port->SetName(std::string("a\0b", 3)); }, "NUL");
  EXPECT_EQ(port->Protocol(), 6);
  EXPECT_EQ(port->Scope(), 0);
  auto app = Factory()->CreateApplication();
  ExpectRefused([&] { app->SetProcessImageFileName("relative/prog"); }, "relative/prog");
  // Empty is what a new application reads as its path, yet it cannot be written.
  ExpectRefused([&] { app->SetProcessImageFileName(""); }, "full path");
  app->SetProcessImageFileName("/opt/prog");
  app->SetScope(1);
  EXPECT_EQ(app->ProcessImageFileName(), "/opt/prog");
  EXPECT_EQ(app->Scope(), 1);
}

// A line whose Port was refused reaches Add with the new entry's port 0: the refusal says so
// instead of naming a port 0 that nobody wrote.
TEST(NewEntries, AnEntryWhosePortWasNeverSetIsRefusedForThat) {
  struct Case {
    std::int32_t port;
    std::string fragment;
  };
  const Case cases[] = {
      {0,
       "the open port \"Web\" has no port number: its Port was never set, or was refused (it "
       "must be a whole number from 1 to 65535)"},
      {70000, "the open port \"Web\" has no port number from 1 to 65535 (it has 70000)"},
      {-1, "(it has -1)"},
  };
  // The check takes a bare number, so it can be given 70000 and -1, which SetPort refuses as text.
  for (const Case& c : cases)
    ExpectRefused([&] { RequireOpenPortNumber("Web", c.port); }, c.fragment);
  // Both ends of the range must pass; a Failure thrown here would leave the test uncaught and fail
  // it.
  RequireOpenPortNumber("Web", 1);
  RequireOpenPortNumber("Web", 65535);
}

// Scope and RemoteAddresses are one setting, as on Windows: writing one changes the other.
TEST(NewEntries, ScopeAndRemoteAddressesReadAsOneSetting) {
  // In each row the last write wins: scope 1 followed by "*" reads as scope 0. The list
  // "localsubnet,LocalSubnet" names one thing twice in different case and reads back as a single
  // "LocalSubnet" with scope 1.
  const struct {
    std::function<void(FwOpenPort&)> write;
    const char* shown;
    std::int32_t scope;
    const char* remote_addresses;
  } cases[] = {
      {[](FwOpenPort& p) { p.SetScope(1); }, "Scope 1", 1, "LocalSubnet"},
      {[](FwOpenPort& p) { p.SetScope(0); }, "Scope 0", 0, "*"},
      {[](FwOpenPort& p) {
         p.SetScope(1);
         p.SetRemoteAddresses("*");
       },
       "Scope 1, then *", 0, "*"},
      {[](FwOpenPort& p) { p.SetRemoteAddresses("localsubnet,LocalSubnet"); }, "localsubnet", 1,
       "LocalSubnet"},
  };
  for (const auto& c : cases) {
    // A new port for each row, so that no row starts from the scope an earlier one wrote.
    auto port = Factory()->CreateOpenPort();
    c.write(*port);
    EXPECT_EQ(port->Scope(), c.scope) << c.shown;
    EXPECT_EQ(port->RemoteAddresses(), c.remote_addresses) << c.shown;
  }
  auto app = Factory()->CreateApplication();
  app->SetScope(1);
  EXPECT_EQ(app->RemoteAddresses(), "LocalSubnet");
  app->SetRemoteAddresses("*");
  EXPECT_EQ(app->Scope(), 0);
  // A custom scope is refused whole: the entry keeps what it had.
  ExpectRefused([&] { app->SetRemoteAddresses("LocalSubnet,10.0.0.2"); }, "10.0.0.2");
  // The refused list begins with LocalSubnet, which is valid alone; had it been applied up to the
  // bad address, the scope would now be 1.
  EXPECT_EQ(app->Scope(), 0);
  EXPECT_EQ(app->RemoteAddresses(), "*");
}

}  // namespace
}  // namespace portwright
