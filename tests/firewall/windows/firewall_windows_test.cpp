#include "firewall/windows/firewall_windows.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "fakes/fake_firewall.h"
#include "fakes/fake_netfw.h"
#include "firewall/windows/com_support.h"

namespace portwright {
namespace {

using fakes::FakeNetFw;
using fakes::NetFwApp;
using fakes::NetFwPort;
using Names = std::vector<std::string>;

// The description the backend gives when `what` fails with `hr`.
std::string Described(HRESULT hr, const std::string& what) {
  // Building the expected text with com::FailureOf ties a test to the failed step and its HRESULT
  // without spelling out the wording for the code. Where the exact wording matters, the tests
  // below compare with literal text instead.
  return com::FailureOf(hr, what).description();
}

// The manager and the policy are temporaries that end with this statement, so the returned profile
// has to stay usable without them.
std::unique_ptr<FwProfile> ProfileOf(FirewallFactory& firewall) {
  return firewall.CreateManager()->LocalPolicy()->CurrentProfile();
}

// Drains the enumerator until Next returns null, keeping list order. Afterwards the enumerator is
// at its end, so a second call with the same one would give an empty vector.
template <class Entry>
std::vector<std::unique_ptr<Entry>> All(Enumerator<Entry>& entries) {
  std::vector<std::unique_ptr<Entry>> all;
  while (auto entry = entries.Next()) all.push_back(std::move(entry));
  return all;
}

// GoogleTest builds a new fixture object for each TEST_F, so planted state, planned failures and
// logged calls never carry over from one test to another.
class WindowsFirewallTest : public ::testing::Test {
 protected:
  // Whatever a test did, every object was released exactly once by its end.
  void TearDown() override {
    // The factory has to go before the count, or something it still holds could show up as a leak.
    // Profiles, lists and entries are locals of the test body and are already gone when TearDown
    // runs.
    firewall.reset();
    EXPECT_EQ(world.AliveKinds(), Names{}) << "COM objects left referenced";
    EXPECT_EQ(world.faults(), Names{});
  }

  // The order of these two members matters: the firewall's initializer calls world.Creator(), and
  // destruction in reverse order ends the firewall while the world still exists.
  FakeNetFw world;
  std::unique_ptr<FirewallFactory> firewall = CreateWindowsFirewall(world.Creator());
};

TEST_F(WindowsFirewallTest, ReachesTheProfileThroughManagerAndPolicyAndReadsIt) {
  world.state.firewall_enabled = true;
  world.state.exceptions_not_allowed = false;
  const auto profile = ProfileOf(*firewall);
  EXPECT_TRUE(profile->FirewallEnabled());
  EXPECT_FALSE(profile->ExceptionsNotAllowed());
  // The state changes behind a live profile, and the next read must see it. The log confirms this
  // with a second get_FirewallEnabled, so a profile that cached its first answer would fail twice
  // here.
  world.state.firewall_enabled = false;
  EXPECT_FALSE(profile->FirewallEnabled());
  EXPECT_EQ(world.calls(),
            (Names{"Create.FwMgr", "Mgr.get_LocalPolicy", "Policy.get_CurrentProfile",
                   "Profile.get_FirewallEnabled", "Profile.get_ExceptionsNotAllowed",
                   "Profile.get_FirewallEnabled"}));
}

// COM's VARIANT_TRUE is -1, not 1. The log shows the raw argument, so a bool passed on as a plain
// 1 would be caught here even if the fake's state came out right.
TEST_F(WindowsFirewallTest, WritesBooleansAsVariantTrueAndVariantFalse) {
  const auto profile = ProfileOf(*firewall);
  // Drops the calls that led to the profile, so the exact comparison at the end covers the four
  // writes alone.
  world.ClearCalls();
  profile->SetFirewallEnabled(true);
  EXPECT_TRUE(world.state.firewall_enabled);
  profile->SetExceptionsNotAllowed(false);
  EXPECT_FALSE(world.state.exceptions_not_allowed);
  profile->SetExceptionsNotAllowed(true);
  profile->SetFirewallEnabled(false);
  EXPECT_EQ(world.calls(),
            (Names{"Profile.put_FirewallEnabled(-1)", "Profile.put_ExceptionsNotAllowed(0)",
                   "Profile.put_ExceptionsNotAllowed(-1)", "Profile.put_FirewallEnabled(0)"}));
}

// COM texts are UTF-16 and the portable interface speaks UTF-8, so the names are chosen to need
// real conversion: U+00DC must come back as the two bytes C3 9C.
TEST_F(WindowsFirewallTest, EnumeratesApplicationsWithTheirTextsInUtf8) {
  NetFwApp watcher{L"\u00DCberwachung",   L"C:\\Program Files\\W\u00E4chter\\w.exe",
                   NET_FW_IP_VERSION_ANY, NET_FW_SCOPE_LOCAL_SUBNET,
                   L"LocalSubnet",        true};
  // This name is one character outside the 16-bit range, stored as the surrogate pair D83D DD25.
  // It must become the single four-byte sequence F0 9F 94 A5; converting each half separately
  // would give six bytes.
  NetFwApp fire{
      L"\xD83D\xDD25", L"C:\\fire.exe", NET_FW_IP_VERSION_V4, NET_FW_SCOPE_ALL, L"", false};
  world.state.applications = {watcher, fire};

  const auto list = ProfileOf(*firewall)->AuthorizedApplications();
  const auto entries = list->Enumerate();
  const auto apps = All(*entries);
  ASSERT_EQ(apps.size(), 2u);
  // The literal is split after the escape because a hex escape takes in every hex digit that
  // follows, and the "be" of the next letters would be read as part of it. The other split
  // literals have the same reason.
  EXPECT_EQ(apps[0]->Name(),
            "\xC3\x9C"
            "berwachung");
  EXPECT_EQ(apps[0]->ProcessImageFileName(),
            "C:\\Program Files\\W\xC3\xA4"
            "chter\\w.exe");
  // The portable interface hands the system's enumeration values through as plain numbers:
  // NET_FW_IP_VERSION_ANY is 2 and NET_FW_SCOPE_LOCAL_SUBNET is 1.
  EXPECT_EQ(apps[0]->IpVersion(), 2);
  EXPECT_EQ(apps[0]->Scope(), 1);
  EXPECT_EQ(apps[0]->RemoteAddresses(), "LocalSubnet");
  EXPECT_TRUE(apps[0]->Enabled());
  EXPECT_EQ(apps[1]->Name(), "\xF0\x9F\x94\xA5");
  EXPECT_EQ(apps[1]->IpVersion(), 0);
  EXPECT_EQ(apps[1]->Scope(), 0);
  EXPECT_EQ(apps[1]->RemoteAddresses(), "") << "an empty BSTR reads as the empty text";
  EXPECT_FALSE(apps[1]->Enabled());
  // Two entries take three Next calls, because entries are fetched one at a time and the third
  // call is the one that reports the end.
  EXPECT_EQ(world.CallsStartingWith({"Apps."}),
            (Names{"Apps.get__NewEnum", "Apps.Next", "Apps.Next", "Apps.Next"}));
}

// An enumerated VARIANT may carry its object as IDispatch or as plain IUnknown. Both must lead to
// the same port entry, so the same checks run once for each type.
TEST_F(WindowsFirewallTest, TakesEntriesFromVariantsOfDispatchOrUnknown) {
  NetFwPort dns{
      L"DNS", 53,  NET_FW_IP_PROTOCOL_UDP, NET_FW_IP_VERSION_V6, NET_FW_SCOPE_CUSTOM, L"10.0.0.0/8",
      false,  true};
  world.state.ports = {dns};
  for (VARTYPE type : {VT_DISPATCH, VT_UNKNOWN}) {
    world.enum_item_type = type;
    // A new enumerator is needed on each pass, since the previous one has been read to its end.
    const auto entries = ProfileOf(*firewall)->GloballyOpenPorts()->Enumerate();
    const auto port = entries->Next();
    ASSERT_NE(port, nullptr) << type;
    EXPECT_EQ(port->Name(), "DNS");
    EXPECT_EQ(port->Port(), 53);
    // 17 is the protocol number of UDP. Below it, 1 stands for IP version 6 and 2 for a custom
    // scope.
    EXPECT_EQ(port->Protocol(), 17);
    EXPECT_EQ(port->IpVersion(), 1);
    EXPECT_EQ(port->Scope(), 2);
    EXPECT_EQ(port->RemoteAddresses(), "10.0.0.0/8");
    EXPECT_FALSE(port->Enabled());
    EXPECT_TRUE(port->BuiltIn());
    EXPECT_EQ(entries->Next(), nullptr);
  }
}

TEST_F(WindowsFirewallTest, AListValueThatIsNoObjectFailsTheEnumeration) {
  world.state.ports = {NetFwPort{}};
  // VT_I4 marks a 32-bit integer and has the value 3, which is the "variant type 3" in the
  // expected description.
  world.enum_item_type = VT_I4;
  const auto entries = ProfileOf(*firewall)->GloballyOpenPorts()->Enumerate();
  try {
    entries->Next();
    // Reached only when Next did not throw; without this line a missing failure would let the test
    // pass silently. The other try blocks that expect a failure use the same guard.
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), static_cast<std::int32_t>(DISP_E_TYPEMISMATCH));
    EXPECT_EQ(failure.description(),
              "Enumerating the globally open ports failed: the list handed out a value of "
              "variant type 3 instead of an entry (0x80020005)");
  }
}

// The first Next gives the entry, the second meets the end, and the third must answer null from
// memory: the log holds two Ports.Next calls for three requests.
TEST_F(WindowsFirewallTest, TheEndOfAListIsFinalAndLetsTheEnumeratorGo) {
  world.state.ports = {NetFwPort{}};
  const auto entries = ProfileOf(*firewall)->GloballyOpenPorts()->Enumerate();
  EXPECT_NE(entries->Next(), nullptr);
  EXPECT_EQ(entries->Next(), nullptr);
  EXPECT_EQ(entries->Next(), nullptr);
  EXPECT_EQ(world.CallsStartingWith({"Ports.Next"}), (Names{"Ports.Next", "Ports.Next"}));
  // Checked while `entries` is still in scope, because the point is that the COM enumerator is
  // released on reaching the end and not merely when the wrapper is destroyed.
  for (const std::string& kind : world.AliveKinds()) EXPECT_NE(kind, "PortsEnum");
}

TEST_F(WindowsFirewallTest, EnablesAServiceFoundByItsType) {
  world.state.services = {{NET_FW_SERVICE_FILE_AND_PRINT, false}, {NET_FW_SERVICE_UPNP, false}};
  const auto entries = ProfileOf(*firewall)->Services()->Enumerate();
  const auto services = All(*entries);
  ASSERT_EQ(services.size(), 2u);
  // 0 is file and print sharing and 1 is UPnP, so the service to enable is picked by this number
  // and not by its place in the list.
  EXPECT_EQ(services[0]->Type(), 0);
  EXPECT_EQ(services[1]->Type(), 1);
  EXPECT_FALSE(services[1]->Enabled());
  services[1]->SetEnabled(true);
  EXPECT_TRUE(world.state.services[1].enabled);
  EXPECT_FALSE(world.state.services[0].enabled);
  // The log holds just the reads and the write this test asked for, so enumerating must not read
  // any property of a service in advance.
  EXPECT_EQ(world.CallsStartingWith({"Service."}),
            (Names{"Service.get_Type", "Service.get_Type", "Service.get_Enabled",
                   "Service.put_Enabled(-1)"}));
}

// Setters write straight through to the COM entry, and the entry joins the list only with Add. The
// log therefore shows creation, then the setters in call order, then one Apps.Add.
TEST_F(WindowsFirewallTest, FillsANewApplicationEntryAndAddsIt) {
  const auto app = firewall->CreateApplication();
  app->SetName(
      "W\xC3\xA4"
      "chter");
  app->SetProcessImageFileName(
      "C:\\Tools\\w\xC3\xA4"
      "chter.exe");
  app->SetScope(1);
  app->SetRemoteAddresses("LocalSubnet");
  app->SetEnabled(true);
  ProfileOf(*firewall)->AuthorizedApplications()->Add(*app);

  // An ASSERT and not an EXPECT, because the next line indexes the vector and must not run on an
  // empty one.
  ASSERT_EQ(world.state.applications.size(), 1u);
  const NetFwApp& added = world.state.applications[0];
  EXPECT_EQ(added.name, L"W\u00E4chter");
  EXPECT_EQ(added.path, L"C:\\Tools\\w\u00E4chter.exe");
  EXPECT_EQ(added.scope, NET_FW_SCOPE_LOCAL_SUBNET);
  EXPECT_EQ(added.remote_addresses, L"LocalSubnet");
  EXPECT_TRUE(added.enabled);
  // The dot is part of each prefix: "App." does not match "Apps.Add", so the entry and the list
  // have to be named separately.
  EXPECT_EQ(
      world.CallsStartingWith({"Create.FwAuthorizedApplication", "App.", "Apps."}),
      (Names{"Create.FwAuthorizedApplication",
             "App.put_Name(W\xC3\xA4"
             "chter)",
             "App.put_ProcessImageFileName(C:\\Tools\\w\xC3\xA4"
             "chter.exe)",
             "App.put_Scope(1)", "App.put_RemoteAddresses(LocalSubnet)", "App.put_Enabled(-1)",
             "Apps.Add(W\xC3\xA4"
             "chter)"}));
}

TEST_F(WindowsFirewallTest, FillsANewPortEntryAndAddsIt) {
  const auto port = firewall->CreateOpenPort();
  port->SetName("Web");
  // The port goes in as text but must reach the COM entry as a number, so the log shows
  // put_Port(8080) and the stored entry holds the integer 8080.
  port->SetPort("8080");
  port->SetProtocol(17);
  port->SetScope(0);
  port->SetRemoteAddresses("*");
  port->SetEnabled(true);
  ProfileOf(*firewall)->GloballyOpenPorts()->Add(*port);

  ASSERT_EQ(world.state.ports.size(), 1u);
  const NetFwPort& added = world.state.ports[0];
  EXPECT_EQ(added.name, L"Web");
  EXPECT_EQ(added.port, 8080);
  EXPECT_EQ(added.protocol, NET_FW_IP_PROTOCOL_UDP);
  EXPECT_EQ(added.scope, NET_FW_SCOPE_ALL);
  EXPECT_TRUE(added.enabled);
  EXPECT_EQ(world.CallsStartingWith({"Create.FwOpenPort", "Port.", "Ports."}),
            (Names{"Create.FwOpenPort", "Port.put_Name(Web)", "Port.put_Port(8080)",
                   "Port.put_Protocol(17)", "Port.put_Scope(0)", "Port.put_RemoteAddresses(*)",
                   "Port.put_Enabled(-1)", "Ports.Add(Web)"}));
}

// The entries' Scope and RemoteAddresses are one setting; the backend passes both through, so
// what one write did is read back through the other.
TEST_F(WindowsFirewallTest, ScopeAndRemoteAddressesReadAsOneSetting) {
  // The expected pair is what the entry reads back, not what was written. Writing "localsubnet"
  // gives scope 1 and the system's spelling "LocalSubnet", while a mixed address list keeps its
  // text and turns the scope to 2.
  const struct {
    std::function<void(FwOpenPort&)> write;
    const char* shown;
    std::int32_t scope;
    const char* remote_addresses;
  } cases[] = {
      {[](FwOpenPort& p) { p.SetScope(1); }, "Scope 1", 1, "LocalSubnet"},
      {[](FwOpenPort& p) { p.SetScope(0); }, "Scope 0", 0, "*"},
      {[](FwOpenPort& p) {
         // The later write wins: scope 1 first sets the addresses to LocalSubnet, then "*"
         // replaces them and takes the scope back to 0.
         p.SetScope(1);
         p.SetRemoteAddresses("*");
       },
       "Scope 1, then *", 0, "*"},
      {[](FwOpenPort& p) { p.SetRemoteAddresses("localsubnet"); }, "localsubnet", 1, "LocalSubnet"},
      {[](FwOpenPort& p) { p.SetRemoteAddresses("10.0.0.0/8,LocalSubnet"); }, "custom", 2,
       "10.0.0.0/8,LocalSubnet"},
  };
  for (const auto& c : cases) {
    // A new entry for each case, so a setting left by the previous one cannot make a read look
    // right.
    const auto port = firewall->CreateOpenPort();
    c.write(*port);
    EXPECT_EQ(port->Scope(), c.scope) << c.shown;
    EXPECT_EQ(port->RemoteAddresses(), c.remote_addresses) << c.shown;
  }
  // Scope itself takes only all and local subnet; a custom scope is written as addresses.
  const auto port = firewall->CreateOpenPort();
  EXPECT_THROW(port->SetScope(2), Failure);
  EXPECT_THROW(port->SetRemoteAddresses("*,LocalSubnet"), Failure);
  // Both refused writes must leave the entry as it was created, with scope 0 and "*", and not half
  // changed.
  EXPECT_EQ(port->Scope(), 0);
  EXPECT_EQ(port->RemoteAddresses(), "*");
}

// In the table below the two outcomes stay together: a text that is taken reaches put_Port, and a
// refused one stops before it and carries its own reason.
struct PortTextCase {
  std::string text;
  HRESULT expected;    // S_OK when the entry takes it
  bool reaches_entry;  // whether put_Port is called at all
  std::string reason;  // our own reason, when the text never reaches the entry
};

TEST_F(WindowsFirewallTest, APortTextBecomesANumberOrADescribedFailure) {
  const std::vector<PortTextCase> cases = {
      {"8080", S_OK, true, ""},
      {"1", S_OK, true, ""},
      {"65535", S_OK, true, ""},
      // The shared port rule, as on every platform and as plan predicts it: blanks around the
      // number and a leading "+" are allowed, the range is checked before the entry sees it.
      {" 80", S_OK, true, ""},
      {"80 ", S_OK, true, ""},
      {"\n\t80\n", S_OK, true, ""},
      {"+80", S_OK, true, ""},
      {"0", E_INVALIDARG, false, "the port \"0\" is not a port number from 1 to 65535"},
      {"70000", E_INVALIDARG, false, "the port \"70000\" is not a port number from 1 to 65535"},
      {"-1", E_INVALIDARG, false, "the port \"-1\" is not a port number from 1 to 65535"},
      {"abc", E_INVALIDARG, false, "the port \"abc\" is not a port number from 1 to 65535"},
      {"", E_INVALIDARG, false, "the port \"\" is not a port number from 1 to 65535"},
      {"8080x", E_INVALIDARG, false, "the port \"8080x\" is not a port number from 1 to 65535"},
      {"99999999999", E_INVALIDARG, false,
       "the port \"99999999999\" is not a port number from 1 to 65535"},
  };
  for (const PortTextCase& c : cases) {
    // The log is cleared for each text, so the put_Port count at the end of the loop belongs to
    // this text alone.
    world.ClearCalls();
    const auto port = firewall->CreateOpenPort();
    const std::string what = "Setting Port of an open port to \"" + c.text + "\"";
    try {
      port->SetPort(c.text);
      // Runs only when SetPort returned normally. For a row that expects E_INVALIDARG this
      // comparison fails, which does the work of ADD_FAILURE in a table that mixes accepted and
      // refused texts.
      EXPECT_EQ(c.expected, S_OK) << c.text;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), static_cast<std::int32_t>(c.expected)) << c.text;
      // A refusal by the COM entry would be described as the failed step with its HRESULT; one
      // made before the entry is asked carries just the row's reason.
      EXPECT_EQ(failure.description(), c.reaches_entry ? Described(c.expected, what) : c.reason);
    }
    EXPECT_EQ(world.CountOf("Port.put_Port"), c.reaches_entry ? 1 : 0) << c.text;
  }
}

TEST_F(WindowsFirewallTest, ARefusedPortKeepsTheEntryNamedByItsPreviousPort) {
  const auto port = firewall->CreateOpenPort();
  port->SetPort("8080");
  port->SetProtocol(6);
  try {
    port->SetPort("abc");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.description(), "the port \"abc\" is not a port number from 1 to 65535");
  }
  // The refused "abc" must not disturb what the entry already holds: the 8080 set earlier is still
  // read back.
  EXPECT_EQ(port->Port(), 8080);
}

// An application is identified by its path alone, a port by its number together with its protocol.
// The path also crosses from UTF-8 to UTF-16 on the way in, so a wrong conversion would find
// nothing to remove.
TEST_F(WindowsFirewallTest, RemovesApplicationsByPathAndPortsByNumberAndProtocol) {
  world.state.applications = {NetFwApp{L"W", L"C:\\W\u00E4chter\\w.exe"}};
  NetFwPort dns;
  dns.port = 53;
  dns.protocol = NET_FW_IP_PROTOCOL_UDP;
  world.state.ports = {dns};
  const auto profile = ProfileOf(*firewall);
  world.ClearCalls();
  profile->AuthorizedApplications()->Remove(
      "C:\\W\xC3\xA4"
      "chter\\w.exe");
  profile->GloballyOpenPorts()->Remove("53", 17);
  EXPECT_TRUE(world.state.applications.empty());
  EXPECT_TRUE(world.state.ports.empty());
  EXPECT_EQ(world.CallsStartingWith({"Apps.Remove", "Ports.Remove"}),
            (Names{"Apps.Remove(C:\\W\xC3\xA4"
                   "chter\\w.exe)",
                   "Ports.Remove(53,17)"}));
}

TEST_F(WindowsFirewallTest, RemovingWhatIsNotThereIsTheFirewallsFailure) {
  const auto profile = ProfileOf(*firewall);
  // Runs one removal and expects the fake's not-found code to come back with a description naming
  // what was to be removed, including the protocol as a word: 17 shows as "/UDP".
  const auto expect = [](const std::function<void()>& remove, const std::string& what) {
    try {
      remove();
      ADD_FAILURE() << what << ": no failure";
    } catch (const Failure& failure) {
      // The signed 32-bit form of 0x80070002, written out to pin the number that callers of the
      // portable interface see.
      EXPECT_EQ(failure.number(), -2147024894);
      EXPECT_EQ(failure.description(), Described(fakes::kNetFwNotFound, what));
    }
  };
  expect([&] { profile->AuthorizedApplications()->Remove("C:\\none.exe"); },
         "Removing the authorized application C:\\none.exe");
  expect([&] { profile->GloballyOpenPorts()->Remove("9", 17); }, "Removing the open port 9/UDP");
}

// The text is checked before the list is asked, so "http" ends in the backend's own message and no
// Ports.Remove call. This message names the removal, unlike the one SetPort gives for the same
// kind of text.
TEST_F(WindowsFirewallTest, ARemovalWithAPortTextThatIsNoNumberNeverReachesTheList) {
  try {
    ProfileOf(*firewall)->GloballyOpenPorts()->Remove("http", 6);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), static_cast<std::int32_t>(E_INVALIDARG));
    EXPECT_EQ(failure.description(),
              "cannot remove the open port \"http\": not a port number from 1 to 65535");
  }
  EXPECT_EQ(world.CountOf("Ports.Remove"), 0);
  // Blanks around the number are the port, as the configuration file may write it.
  NetFwPort web;
  // The protocol stays at the fake's default, which is the TCP that the removal below names with
  // 6.
  web.port = 8080;
  world.state.ports = {web};
  ProfileOf(*firewall)->GloballyOpenPorts()->Remove("\n  8080\n", 6);
  EXPECT_TRUE(world.state.ports.empty());
  EXPECT_EQ(world.CallsStartingWith({"Ports.Remove"}), Names{"Ports.Remove(8080,6)"});
}

// The firewall takes changes only from an elevated process; the check says what to do.
TEST_F(WindowsFirewallTest, TheRightsCheckRefusesAProcessThatIsNotElevated) {
  // Elevation has three answers: false is refused, true passes, and nullopt, when it cannot be
  // told, passes as well, so an unknown state does not block a change.
  struct Case {
    std::optional<bool> elevated;
    bool refused;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}, Case{std::nullopt, false}}) {
    // The second argument replaces the question to the system about elevation, so the result does
    // not depend on how the test process itself was started.
    const auto checked = CreateWindowsFirewall(world.Creator(), [c] { return c.elevated; });
    try {
      checked->CheckMayChange();
      EXPECT_FALSE(c.refused);
    } catch (const Failure& failure) {
      EXPECT_TRUE(c.refused);
      EXPECT_EQ(failure.number(), static_cast<std::int32_t>(E_ACCESSDENIED));
      EXPECT_EQ(failure.description(),
                "access denied: changing the Windows Firewall needs administrator rights, and "
                "this process is not elevated; run Portwright from an elevated command prompt "
                "(Run as administrator)");
    }
  }
  EXPECT_NO_THROW(firewall->CheckMayChange()) << "over objects that are not the system's";
  // Neither creating a factory nor checking the rights may touch COM: the log is still empty after
  // all the factories that share this world.
  EXPECT_EQ(world.calls(), Names{});
}

// These fakes implement the same portable interfaces but have no COM object behind them that could
// be handed to the list. Add must notice this itself and fail before calling the system.
TEST_F(WindowsFirewallTest, AddRefusesEntriesThatOtherBackendsMade) {
  fakes::CallLog log;
  const fakes::FakeOpenPort port(log, fakes::detail::EntryData<fakes::PortData>());
  const fakes::FakeApplication app(log, fakes::detail::EntryData<fakes::AppData>());
  const auto profile = ProfileOf(*firewall);
  try {
    profile->GloballyOpenPorts()->Add(port);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), error::kInvalidArgument);
    EXPECT_EQ(failure.description(),
              "Adding an open port failed: the entry was not made by the Windows firewall "
              "(0x80070057)");
  }
  EXPECT_THROW(profile->AuthorizedApplications()->Add(app), Failure);
  // The sum is zero only if both counts are, so neither list was asked to take a foreign entry.
  EXPECT_EQ(world.CountOf("Ports.Add") + world.CountOf("Apps.Add"), 0);
}

// One step that a member's failure interrupts, with what the failure must say failed.
struct MemberCase {
  std::string member;
  std::string what;
  std::function<void(FirewallFactory&)> step;
  // Set for members that deliver an object on success. The null-result test runs these rows and
  // skips the others, such as property reads and the QueryInterface rows.
  bool hands_out_object = false;
};

// Profile, list and enumerator are temporaries here, so the returned entry must live without them.
// The steps dereference the result unchecked, which relies on FillState giving each list one
// entry; the two helpers below work alike.
std::unique_ptr<FwAuthorizedApplication> FirstApp(FirewallFactory& f) {
  return ProfileOf(f)->AuthorizedApplications()->Enumerate()->Next();
}
std::unique_ptr<FwOpenPort> FirstPort(FirewallFactory& f) {
  return ProfileOf(f)->GloballyOpenPorts()->Enumerate()->Next();
}
std::unique_ptr<FwService> FirstService(FirewallFactory& f) {
  return ProfileOf(f)->Services()->Enumerate()->Next();
}

// Pairs each COM member with the shortest step that reaches it and the text its failure must
// carry. The text names an entry by what was read or set on it earlier: a port is "an open port"
// at first, then "Web" by its name, then 8080 by its number, then 8080/TCP. Steps that read or set
// something before the failing call do so to produce that name, so their order must stay.
std::vector<MemberCase> MemberCases() {
  using F = FirewallFactory&;
  return {
      {"Create.FwMgr", "Creating the firewall manager (HNetCfg.FwMgr)",
       [](F f) { f.CreateManager(); }, true},
      {"Mgr.QueryInterface", "Creating the firewall manager (HNetCfg.FwMgr)",
       [](F f) { f.CreateManager(); }},
      {"Create.FwAuthorizedApplication",
       "Creating an authorized application entry (HNetCfg.FwAuthorizedApplication)",
       [](F f) { f.CreateApplication(); }, true},
      {"Create.FwOpenPort", "Creating an open port entry (HNetCfg.FWOpenPort)",
       [](F f) { f.CreateOpenPort(); }, true},
      {"Mgr.get_LocalPolicy", "Reading LocalPolicy of the firewall manager",
       [](F f) { f.CreateManager()->LocalPolicy(); }, true},
      {"Policy.get_CurrentProfile", "Reading CurrentProfile of the firewall's local policy",
       [](F f) { ProfileOf(f); }, true},
      {"Profile.get_FirewallEnabled", "Reading FirewallEnabled of the current profile",
       [](F f) { ProfileOf(f)->FirewallEnabled(); }},
      {"Profile.put_FirewallEnabled", "Switching the firewall on",
       [](F f) { ProfileOf(f)->SetFirewallEnabled(true); }},
      {"Profile.get_ExceptionsNotAllowed", "Reading ExceptionsNotAllowed of the current profile",
       [](F f) { ProfileOf(f)->ExceptionsNotAllowed(); }},
      {"Profile.put_ExceptionsNotAllowed", "Allowing exceptions",
       [](F f) { ProfileOf(f)->SetExceptionsNotAllowed(false); }},
      {"Profile.get_Services", "Reading Services of the current profile",
       [](F f) { ProfileOf(f)->Services(); }, true},
      {"Profile.get_AuthorizedApplications",
       "Reading AuthorizedApplications of the current profile",
       [](F f) { ProfileOf(f)->AuthorizedApplications(); }, true},
      {"Profile.get_GloballyOpenPorts", "Reading GloballyOpenPorts of the current profile",
       [](F f) { ProfileOf(f)->GloballyOpenPorts(); }, true},
      {"Services.get__NewEnum", "Enumerating the firewall services",
       [](F f) { ProfileOf(f)->Services()->Enumerate(); }, true},
      {"ServicesEnum.QueryInterface", "Enumerating the firewall services",
       [](F f) { ProfileOf(f)->Services()->Enumerate(); }},
      {"Services.Next", "Enumerating the firewall services", [](F f) { FirstService(f); }},
      {"Service.QueryInterface", "Enumerating the firewall services", [](F f) { FirstService(f); }},
      {"Service.get_Type", "Reading Type of a firewall service",
       [](F f) { FirstService(f)->Type(); }},
      {"Service.get_Enabled", "Reading Enabled of a firewall service",
       [](F f) { FirstService(f)->Enabled(); }},
      {"Service.put_Enabled", "Enabling the UPnP framework service exception",
       [](F f) {
         // Reading the type first is what lets the failure say "UPnP framework"; without it the
         // entry is just "a firewall service".
         auto s = FirstService(f);
         s->Type();
         s->SetEnabled(true);
       }},
      {"Apps.get__NewEnum", "Enumerating the authorized applications",
       [](F f) { ProfileOf(f)->AuthorizedApplications()->Enumerate(); }, true},
      {"Apps.Next", "Enumerating the authorized applications", [](F f) { FirstApp(f); }},
      {"App.get_Name", "Reading Name of an authorized application",
       [](F f) { FirstApp(f)->Name(); }},
      {"App.get_ProcessImageFileName",
       "Reading ProcessImageFileName of the authorized application \"Web app\"",
       [](F f) {
         // With the name known, the failed path read can point to the application by its quoted
         // name.
         auto a = FirstApp(f);
         a->Name();
         a->ProcessImageFileName();
       }},
      {"App.get_IpVersion", "Reading IpVersion of the authorized application C:\\web.exe",
       [](F f) {
         // Here the path is known, and the application is named by it, without quotes.
         auto a = FirstApp(f);
         a->ProcessImageFileName();
         a->IpVersion();
       }},
      {"App.get_Scope", "Reading Scope of an authorized application",
       [](F f) { FirstApp(f)->Scope(); }},
      {"App.get_RemoteAddresses", "Reading RemoteAddresses of an authorized application",
       [](F f) { FirstApp(f)->RemoteAddresses(); }},
      {"App.get_Enabled", "Reading Enabled of an authorized application",
       [](F f) { FirstApp(f)->Enabled(); }},
      {"App.put_Name", "Setting Name of an authorized application",
       [](F f) { f.CreateApplication()->SetName("Web app"); }},
      {"App.put_ProcessImageFileName",
       "Setting ProcessImageFileName of the authorized application \"Web app\" to "
       "\"C:\\web.exe\"",
       [](F f) {
         auto a = f.CreateApplication();
         a->SetName("Web app");
         a->SetProcessImageFileName("C:\\web.exe");
       }},
      {"App.put_Scope", "Setting Scope of the authorized application C:\\web.exe to 1",
       [](F f) {
         auto a = f.CreateApplication();
         a->SetProcessImageFileName("C:\\web.exe");
         a->SetScope(1);
       }},
      {"App.put_RemoteAddresses", "Setting RemoteAddresses of an authorized application to \"*\"",
       [](F f) { f.CreateApplication()->SetRemoteAddresses("*"); }},
      {"App.put_Enabled", "Setting Enabled of an authorized application to true",
       [](F f) { f.CreateApplication()->SetEnabled(true); }},
      {"Apps.Add", "Adding the authorized application C:\\new.exe",
       [](F f) {
         auto a = f.CreateApplication();
         a->SetProcessImageFileName("C:\\new.exe");
         ProfileOf(f)->AuthorizedApplications()->Add(*a);
       }},
      {"Apps.Remove", "Removing the authorized application C:\\web.exe",
       [](F f) { ProfileOf(f)->AuthorizedApplications()->Remove("C:\\web.exe"); }},
      {"Ports.get__NewEnum", "Enumerating the globally open ports",
       [](F f) { ProfileOf(f)->GloballyOpenPorts()->Enumerate(); }, true},
      {"PortsEnum.QueryInterface", "Enumerating the globally open ports",
       [](F f) { ProfileOf(f)->GloballyOpenPorts()->Enumerate(); }},
      {"Ports.Next", "Enumerating the globally open ports", [](F f) { FirstPort(f); }},
      {"Port.QueryInterface", "Enumerating the globally open ports", [](F f) { FirstPort(f); }},
      {"Port.get_Name", "Reading Name of an open port", [](F f) { FirstPort(f)->Name(); }},
      {"Port.get_Port", "Reading Port of the open port \"Web\"",
       [](F f) {
         auto p = FirstPort(f);
         p->Name();
         p->Port();
       }},
      {"Port.get_Protocol", "Reading Protocol of the open port 8080",
       [](F f) {
         auto p = FirstPort(f);
         p->Port();
         p->Protocol();
       }},
      {"Port.get_BuiltIn", "Reading BuiltIn of the open port 8080/TCP",
       [](F f) {
         // Number and protocol have both been read, so the description gives the full 8080/TCP.
         auto p = FirstPort(f);
         p->Port();
         p->Protocol();
         p->BuiltIn();
       }},
      {"Port.get_IpVersion", "Reading IpVersion of an open port",
       [](F f) { FirstPort(f)->IpVersion(); }},
      {"Port.get_Scope", "Reading Scope of an open port", [](F f) { FirstPort(f)->Scope(); }},
      {"Port.get_RemoteAddresses", "Reading RemoteAddresses of an open port",
       [](F f) { FirstPort(f)->RemoteAddresses(); }},
      {"Port.get_Enabled", "Reading Enabled of an open port", [](F f) { FirstPort(f)->Enabled(); }},
      {"Port.put_Name", "Setting Name of an open port",
       [](F f) { f.CreateOpenPort()->SetName("Web"); }},
      {"Port.put_Port", "Setting Port of the open port \"Web\" to \"8080\"",
       [](F f) {
         auto p = f.CreateOpenPort();
         p->SetName("Web");
         p->SetPort("8080");
       }},
      {"Port.put_Protocol", "Setting Protocol of the open port 8080 to 6",
       [](F f) {
         // Only the number is set when put_Protocol fails. The refused protocol must not show up
         // in the entry's name, so the text says 8080 and not 8080/TCP.
         auto p = f.CreateOpenPort();
         p->SetPort("8080");
         p->SetProtocol(6);
       }},
      {"Port.put_Scope", "Setting Scope of an open port to 0",
       [](F f) { f.CreateOpenPort()->SetScope(0); }},
      {"Port.put_RemoteAddresses", "Setting RemoteAddresses of an open port to \"*\"",
       [](F f) { f.CreateOpenPort()->SetRemoteAddresses("*"); }},
      {"Port.put_Enabled", "Setting Enabled of an open port to true",
       [](F f) { f.CreateOpenPort()->SetEnabled(true); }},
      {"Ports.Add", "Adding the open port 8080/UDP",
       [](F f) {
         auto p = f.CreateOpenPort();
         // The name does not appear in the expected text: once number and protocol are known,
         // 8080/UDP identifies the port in place of "Voice".
         p->SetName("Voice");  // the system requires a name
         p->SetPort("8080");
         p->SetProtocol(17);
         ProfileOf(f)->GloballyOpenPorts()->Add(*p);
       }},
      {"Ports.Remove", "Removing the open port 8080/TCP",
       [](F f) { ProfileOf(f)->GloballyOpenPorts()->Remove("8080", 6); }},
  };
}

// Plants one entry in each list, with the names, path and port the table's texts expect. Changing
// a value here means changing those texts, and an empty list would make the First helpers return
// null.
void FillState(FakeNetFw& world) {
  world.state.services = {{NET_FW_SERVICE_UPNP, false}};
  world.state.applications = {NetFwApp{L"Web app", L"C:\\web.exe"}};
  NetFwPort web;
  web.name = L"Web";
  web.port = 8080;
  world.state.ports = {web};
}

// Crosses every row of the table with every HRESULT, so a member that treats one code specially,
// for example E_NOINTERFACE from a QueryInterface, is found out.
TEST(WindowsFirewallFailures, EveryMembersHresultBecomesAFailureWithItsNumberAndWhatFailed) {
  // The last code needs the cast because the literal does not fit a signed 32-bit type, and braces
  // refuse such a narrowing conversion.
  const HRESULT results[] = {E_ACCESSDENIED, E_NOTIMPL,
                             E_INVALIDARG,   HRESULT_FROM_WIN32(RPC_S_CALL_FAILED),
                             E_NOINTERFACE,  static_cast<HRESULT>(0x8FFF1234)};
  for (const MemberCase& c : MemberCases()) {
    for (HRESULT hr : results) {
      SCOPED_TRACE(c.member + " " + com::HexCode(hr));
      // A new world for each pair keeps planned failures apart and ties a leak to the one failure
      // that caused it.
      FakeNetFw world;
      FillState(world);
      world.Fail(c.member, hr);
      {
        // The inner block ends the firewall before AliveKinds is read. These tests use TEST
        // without the fixture, so they repeat by hand the checks that TearDown makes.
        const auto firewall = CreateWindowsFirewall(world.Creator());
        try {
          c.step(*firewall);
          ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
          EXPECT_EQ(failure.number(), static_cast<std::int32_t>(hr));
          EXPECT_EQ(failure.description(), Described(hr, c.what));
        }
      }
      EXPECT_EQ(world.AliveKinds(), Names{}) << "COM objects left referenced";
      EXPECT_EQ(world.faults(), Names{});
    }
  }
}

// Covers a call that reports success but leaves its out pointer null. The backend must turn this
// into an E_POINTER failure for the same step instead of passing on an empty object.
TEST(WindowsFirewallFailures, EveryMemberThatSucceedsWithoutAnObjectIsAFailure) {
  for (const MemberCase& c : MemberCases()) {
    if (!c.hands_out_object) continue;
    SCOPED_TRACE(c.member);
    FakeNetFw world;
    FillState(world);
    world.null_results = {c.member};
    {
      const auto firewall = CreateWindowsFirewall(world.Creator());
      try {
        c.step(*firewall);
        ADD_FAILURE() << "no failure";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), static_cast<std::int32_t>(E_POINTER));
        EXPECT_EQ(failure.description(),
                  c.what + " failed: the call succeeded but returned no object (0x80004003)");
      }
    }
    EXPECT_EQ(world.AliveKinds(), Names{}) << "COM objects left referenced";
    EXPECT_EQ(world.faults(), Names{});
  }
}

// The control for the two tests above: with the same data and nothing planned, each step must
// pass. Otherwise a failure there could come from the step or the planted state and not from the
// member under test.
TEST(WindowsFirewallFailures, EveryStepSucceedsWithoutPlannedFailures) {
  for (const MemberCase& c : MemberCases()) {
    SCOPED_TRACE(c.member);
    FakeNetFw world;
    FillState(world);
    {
      const auto firewall = CreateWindowsFirewall(world.Creator());
      EXPECT_NO_THROW(c.step(*firewall));
    }
    EXPECT_EQ(world.AliveKinds(), Names{});
    EXPECT_EQ(world.faults(), Names{});
  }
}

// A query names the profiles whose settings it lists, as HNetCfg.FwPolicy2 reports them.
TEST_F(WindowsFirewallTest, TheActiveProfilesAreNamedInWords) {
  // The types are bits that can be combined, and the words come in the fixed order domain,
  // private, public. Domain with public is 1 | 4 = 5 and reads "domain and public"; with all
  // three, a comma parts the first two and "and" comes before the last.
  const struct {
    LONG types;
    const char* named;
  } cases[] = {
      {NET_FW_PROFILE2_PRIVATE, "private"},
      {NET_FW_PROFILE2_PUBLIC, "public"},
      {NET_FW_PROFILE2_DOMAIN | NET_FW_PROFILE2_PUBLIC, "domain and public"},
      {NET_FW_PROFILE2_DOMAIN | NET_FW_PROFILE2_PRIVATE | NET_FW_PROFILE2_PUBLIC,
       "domain, private and public"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    world.state.current_profile_types = c.types;
    EXPECT_EQ(ActiveFirewallProfiles(world.Creator()), c.named);
  }
  // Naming the profiles is optional information, so a failure gives an empty text and not an
  // exception, first when the read fails and then when the object cannot be created. TearDown
  // still checks that the object from the failed read was released.
  world.Fail("Policy2.get_CurrentProfileTypes", E_FAIL);
  EXPECT_EQ(ActiveFirewallProfiles(world.Creator()), "") << "what cannot be read is not named";
  world.Fail("Create.FwPolicy2", REGDB_E_CLASSNOTREG);
  EXPECT_EQ(ActiveFirewallProfiles(world.Creator()), "");
}

}  // namespace
}  // namespace portwright
