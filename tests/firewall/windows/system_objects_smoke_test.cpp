// Calls the system's own firewall objects. Under Wine they are stubs (FirewallEnabled reads
// false, enumerations give E_NOTIMPL); on Windows without administrator rights the reads work
// and writes are denied. This test changes nothing: it only reads and enumerates, and checks
// that every answer is a value or a described failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/failure.h"
#include "fakes/fake_file_system.h"
#include "firewall/windows/com_support.h"
#include "firewall/windows/firewall_windows.h"
#include "operations/firewall_operations.h"
#include "xmldoc/dorv_xml.h"

namespace portwright {
namespace {

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Runs the step; a failure must carry an HRESULT and say what failed, why, and its code.
// Returns the failure's number, or 0 when the step succeeded.
std::int32_t AnswerOrDescribedFailure(const std::string& what, const std::function<void()>& step) {
  try {
    step();
    return 0;
  } catch (const Failure& failure) {
    EXPECT_LT(failure.number(), 0) << failure.description();
    const std::string& text = failure.description();
    EXPECT_EQ(text.rfind(what + " failed: ", 0), 0u) << text;
    const std::string code = " (" + com::HexCode(failure.number()) + ")";
    EXPECT_TRUE(text.size() > code.size() && text.ends_with(code)) << text;
    return failure.number();
  }
}

template <class List>
void EnumerateAll(List& list) {
  const auto entries = list.Enumerate();
  while (const auto entry = entries->Next()) {
  }
}

TEST(SystemFirewallObjects, ReadAndEnumerateWithoutCrashing) {
  const auto firewall = CreateWindowsFirewall();
  std::unique_ptr<FwProfile> profile;
  ASSERT_EQ(AnswerOrDescribedFailure(
                "Creating the firewall manager (HNetCfg.FwMgr)",
                [&] { profile = firewall->CreateManager()->LocalPolicy()->CurrentProfile(); }),
            0);
  ASSERT_NE(profile, nullptr);

  bool enabled = true;
  AnswerOrDescribedFailure("Reading FirewallEnabled of the current profile",
                           [&] { enabled = profile->FirewallEnabled(); });
  const std::int32_t ports = AnswerOrDescribedFailure(
      "Enumerating the globally open ports", [&] { EnumerateAll(*profile->GloballyOpenPorts()); });
  const std::int32_t apps =
      AnswerOrDescribedFailure("Enumerating the authorized applications",
                               [&] { EnumerateAll(*profile->AuthorizedApplications()); });
  AnswerOrDescribedFailure("Enumerating the firewall services",
                           [&] { EnumerateAll(*profile->Services()); });

  if (UnderWine()) {
    EXPECT_FALSE(enabled) << "Wine's profile reads as switched off";
    EXPECT_EQ(ports, error::kNotImplemented);
    EXPECT_EQ(apps, error::kNotImplemented);
  }
}

TEST(SystemFirewallObjects, NewEntriesCanBeMadeAndFilled) {
  const auto firewall = CreateWindowsFirewall();
  AnswerOrDescribedFailure("Creating an open port entry (HNetCfg.FWOpenPort)", [&] {
    const auto port = firewall->CreateOpenPort();
    port->SetName("Portwright smoke test");
    port->SetPort("50123");
    port->SetProtocol(6);
  });
  AnswerOrDescribedFailure(
      "Creating an authorized application entry (HNetCfg.FwAuthorizedApplication)", [&] {
        const auto app = firewall->CreateApplication();
        app->SetName("Portwright smoke test");
      });
}

TEST(SystemFirewallObjects, TheQueryAnswersWithADocument) {
  const auto firewall = CreateWindowsFirewall();
  const DefaultDocumentFactory documents;
  fakes::CallLog log;
  fakes::FakeFileSystemFactory files(log);
  const std::string text = QueryFireWall(FirewallContext{documents, *firewall, files, "C:\\"});
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find("<Quorvel"), std::string::npos) << text;
  if (UnderWine()) {
    EXPECT_NE(text.find("<Error>" + std::to_string(error::kNotImplemented) + "</Error>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("failed: "), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find("<FirewallEnabled>"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace portwright
