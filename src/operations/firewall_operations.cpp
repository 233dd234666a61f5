#include "operations/firewall_operations.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/counts.h"
#include "core/failure.h"
#include "operations/operation_steps.h"
#include "xmldoc/port_config.h"
#include "xmldoc/result_document.h"
#include "xmldoc/status_file.h"

namespace portwright {
namespace {

// The current profile with the policy that it came from; the policy lives as long as it.
struct CurrentProfile {
  std::unique_ptr<FwPolicy> policy;
  std::unique_ptr<FwProfile> profile;
  FwProfile* operator->() const { return profile.get(); }
};

// Reaches the current profile afresh through the manager's LocalPolicy.
CurrentProfile ProfileOf(FwMgr& manager) {
  CurrentProfile current;
  current.policy = NotNull(manager.LocalPolicy(), "LocalPolicy");
  current.profile = NotNull(current.policy->CurrentProfile(), "CurrentProfile");
  return current;
}

std::unique_ptr<FwMgr> CreateManager(FirewallFactory& firewall) {
  return NotNull(firewall.CreateManager(), "Creating the firewall manager");
}

std::int16_t SectionCount(DorvXml& config, std::string_view section) {
  return ToCount16(config.GetCount(SectionPath(section)),
                   "the number of " + std::string(section) + " lines");
}

void WriteApplicationRecord(DorvXml& records, const FwAuthorizedApplication& app) {
  records.BeginRecord();
  records.SetValue("Enabled", YesNo(app.Enabled()), 0);
  records.SetValue("IpVersion", std::to_string(app.IpVersion()), 0);
  records.SetValue("Name", app.Name(), 0);
  records.SetValue("ProcessImageFileName", app.ProcessImageFileName(), 0);
  records.SetValue("RemoteAddresses", app.RemoteAddresses(), 0);
  records.SetValue("Scope", std::to_string(app.Scope()), 0);
  records.EndRecord();
}

void WritePortRecord(DorvXml& records, const FwOpenPort& port) {
  records.BeginRecord();
  records.SetValue("BuiltIn", YesNo(port.BuiltIn()), 0);
  records.SetValue("Enabled", YesNo(port.Enabled()), 0);
  records.SetValue("IPVersion", std::to_string(port.IpVersion()), 0);
  records.SetValue("Name", port.Name(), 0);
  records.SetValue("Port", std::to_string(port.Port()), 0);
  records.SetValue("Protocol", std::to_string(port.Protocol()), 0);
  records.SetValue("RemoteAddresses", port.RemoteAddresses(), 0);
  records.SetValue("Scope", std::to_string(port.Scope()), 0);
  records.EndRecord();
}

}  // namespace

std::string QueryFireWall(const FirewallContext& context) {
  auto result = NewDocument(context.documents);
  auto records = NewDocument(context.documents);
  try {
    const auto manager = CreateManager(context.firewall);
    result->SetValue("FirewallEnabled", YesNo(ProfileOf(*manager)->FirewallEnabled()), 0);

    records->Clear();
    {
      const auto profile = ProfileOf(*manager);
      const auto list = NotNull(profile->AuthorizedApplications(), "AuthorizedApplications");
      const auto entries = NotNull(list->Enumerate(), "Enumerating AuthorizedApplications");
      while (const auto app = entries->Next()) WriteApplicationRecord(*records, *app);
    }
    result->AppendRecordList("AuthorizedApplications", *records);

    records->Clear();
    {
      const auto profile = ProfileOf(*manager);
      const auto list = NotNull(profile->GloballyOpenPorts(), "GloballyOpenPorts");
      const auto entries = NotNull(list->Enumerate(), "Enumerating GloballyOpenPorts");
      while (const auto port = entries->Next()) WritePortRecord(*records, *port);
    }
    result->AppendRecordList("GloballyOpenPorts", *records);

    return result->GetDocumentXml();
  } catch (const Failure& failure) {
    return FailureDocument(*result, failure);
  }
}

std::string CfgFireWall(const FirewallContext& context) {
  auto config = NewDocument(context.documents);
  const std::string folder = context.folder;

  PassOver([&] { config->Load(FileBesideProgram(folder, kPortConfigFileName)); });

  std::unique_ptr<FwMgr> manager;
  CurrentProfile held;
  PassOver([&] {
    manager = CreateManager(context.firewall);
    held = ProfileOf(*manager);
  });
  PassOver([&] { ProfileOf(Present(manager, "The firewall manager"))->SetFirewallEnabled(true); });
  PassOver(
      [&] { ProfileOf(Present(manager, "The firewall manager"))->SetExceptionsNotAllowed(false); });

  std::int16_t applications = 0;
  PassOver([&] { applications = SectionCount(*config, kApplicationSection); });
  for (std::int16_t i = 0; i < applications; ++i) {
    const auto field = [i](std::string_view name) {
      return FieldPath(kApplicationSection, i, name);
    };
    // A line whose entry cannot be made is skipped whole: no step of it reaches an entry.
    std::unique_ptr<FwAuthorizedApplication> app;
    const auto entry = [&app]() -> FwAuthorizedApplication& {
      return Present(app, "The new application entry");
    };
    PassOver([&] { app = NotNull(context.firewall.CreateApplication(), "Creating an entry"); });
    PassOver([&] { entry().SetName(config->GetText(field("Name"))); });
    PassOver([&] {
      entry().SetProcessImageFileName(
          SubstituteTarget(config->GetText(field("ProcessImageFileName")), folder));
    });
    PassOver([&] { entry().SetScope(ScopeFromText(config->GetText(field("Scope")))); });
    PassOver([&] { entry().SetRemoteAddresses("*"); });
    PassOver([&] { entry().SetEnabled(true); });
    PassOver([&] {
      FwAuthorizedApplication& filled = entry();
      Present(held.profile, "The current profile");
      NotNull(held->AuthorizedApplications(), "AuthorizedApplications")->Add(filled);
    });
  }

  std::int16_t ports = 0;
  PassOver([&] { ports = SectionCount(*config, kOpenPortSection); });
  for (std::int16_t i = 0; i < ports; ++i) {
    const auto field = [i](std::string_view name) { return FieldPath(kOpenPortSection, i, name); };
    std::unique_ptr<FwOpenPort> port;
    const auto entry = [&port]() -> FwOpenPort& { return Present(port, "The new port entry"); };
    PassOver([&] { port = NotNull(context.firewall.CreateOpenPort(), "Creating an entry"); });
    PassOver([&] { entry().SetName(config->GetText(field("Name"))); });
    PassOver([&] { entry().SetPort(config->GetText(field("Port"))); });
    PassOver(
        [&] { entry().SetProtocol(FirewallProtocolFromText(config->GetText(field("Protocol")))); });
    PassOver([&] { entry().SetScope(ScopeFromText(config->GetText(field("Scope")))); });
    PassOver([&] { entry().SetRemoteAddresses("*"); });
    PassOver([&] { entry().SetEnabled(true); });
    PassOver([&] {
      FwOpenPort& filled = entry();
      Present(held.profile, "The current profile");
      NotNull(held->GloballyOpenPorts(), "GloballyOpenPorts")->Add(filled);
    });
  }

  PassOver([&] {
    const StatusValue values[] = {{"Network/FireWallConfig", "Y"}};
    UpdateStatusFile(context.documents, FileBesideProgram(folder, kStatusFileName), values,
                     StatusFailureStyle::kPassOver);
  });

  // Stays empty when the component cannot be created at all.
  std::string text;
  PassOver([&] { text = SuccessDocument(*config); });
  return text;
}

std::string ClearFireWall(const FirewallContext& context) {
  auto config = NewDocument(context.documents);
  const std::string folder = context.folder;

  PassOver([&] { config->Load(FileBesideProgram(folder, kPortConfigFileName)); });

  std::unique_ptr<FwMgr> manager;
  PassOver([&] { manager = CreateManager(context.firewall); });
  AtFirstUse<FileSystem> files([&context] { return context.files.Create(); },
                               "The file system object");

  std::int16_t applications = 0;
  PassOver([&] { applications = SectionCount(*config, kApplicationSection); });
  for (std::int16_t i = 0; i < applications; ++i) {
    std::string path;
    std::unique_ptr<FileObject> file;
    PassOver(
        [&] { path = config->GetText(FieldPath(kApplicationSection, i, "ProcessImageFileName")); });
    PassOver([&] { path = SubstituteTarget(path, folder); });
    PassOver([&] { file = NotNull(files->GetFile(path), "GetFile"); });
    PassOver([&] {
      // The firewall keeps the entry under the path as the file system reports it.
      const std::string reported = Present(file, "The program's file").Path();
      const auto profile = ProfileOf(Present(manager, "The firewall manager"));
      NotNull(profile->AuthorizedApplications(), "AuthorizedApplications")->Remove(reported);
    });
  }

  std::int16_t ports = 0;
  PassOver([&] { ports = SectionCount(*config, kOpenPortSection); });
  for (std::int16_t i = 0; i < ports; ++i) {
    PassOver([&] {
      const std::string port = config->GetText(FieldPath(kOpenPortSection, i, "Port"));
      const std::string protocol = config->GetText(FieldPath(kOpenPortSection, i, "Protocol"));
      const auto profile = ProfileOf(Present(manager, "The firewall manager"));
      NotNull(profile->GloballyOpenPorts(), "GloballyOpenPorts")
          ->Remove(port, FirewallProtocolFromText(protocol));
    });
  }

  // Stays empty when the component cannot be created at all.
  std::string text;
  PassOver([&] { text = SuccessDocument(*config); });
  return text;
}

std::string EnableUPNPService(const FirewallContext& context) {
  try {
    const auto manager = CreateManager(context.firewall);
    const auto profile = ProfileOf(*manager);
    const auto services = NotNull(profile->Services(), "Services");
    const auto entries = NotNull(services->Enumerate(), "Enumerating Services");
    while (const auto service = entries->Next()) {
      if (service->Type() == kServiceUpnp) {
        service->SetEnabled(true);
        return {};
      }
    }
    return {};
  } catch (const Failure& failure) {
    auto document = NewDocument(context.documents);
    return FailureDocument(*document, failure);
  }
}

}  // namespace portwright
