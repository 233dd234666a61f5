#include "operations/firewall_operations.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/counts.h"
#include "core/failure.h"
#include "core/firewall_numbers.h"
#include "core/text.h"
#include "operations/operation_steps.h"
#include "operations/port_configuration.h"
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
  records.SetValue("Enabled", YesNo(app.Enabled()));
  records.SetValue("IpVersion", std::to_string(app.IpVersion()));
  records.SetValue("Name", app.Name());
  records.SetValue("ProcessImageFileName", app.ProcessImageFileName());
  records.SetValue("RemoteAddresses", app.RemoteAddresses());
  records.SetValue("Scope", std::to_string(app.Scope()));
  records.EndRecord();
}

void WritePortRecord(DorvXml& records, const FwOpenPort& port) {
  records.BeginRecord();
  records.SetValue("BuiltIn", YesNo(port.BuiltIn()));
  records.SetValue("Enabled", YesNo(port.Enabled()));
  records.SetValue("IPVersion", std::to_string(port.IpVersion()));
  records.SetValue("Name", port.Name());
  records.SetValue("Port", std::to_string(port.Port()));
  records.SetValue("Protocol", std::to_string(port.Protocol()));
  records.SetValue("RemoteAddresses", port.RemoteAddresses());
  records.SetValue("Scope", std::to_string(port.Scope()));
  records.EndRecord();
}

// The RemoteAddresses that read as the scope a line asks for ("*" or "LocalSubnet"), so that
// writing them after Scope keeps it.
std::string RemoteAddressesFor(std::string_view scope_text) {
  return std::string(RemoteAddressesOfScope(ScopeFromText(scope_text)));
}

// Runs the steps of a best-effort operation, passing over each one that fails and telling the
// context's notices which step of which line it was and why.
class BestEffort {
 public:
  BestEffort(const FirewallContext& context, std::string_view operation)
      : notices_(context.notices), lines_(context.lines), operation_(operation) {}

  // The steps that follow belong to this line of the configuration file; its name is read
  // only when one of them is passed over.
  void AtLine(std::string_view section, std::int16_t index, std::function<std::string()> name) {
    section_ = section;
    index_ = index;
    name_ = std::move(name);
    if (lines_ != nullptr) lines_->AtLine(section, index);
  }
  void OutsideLines() {
    section_ = {};
    name_ = nullptr;
    if (lines_ != nullptr) lines_->AtLine({}, -1);
  }

  template <class Body>
  void Step(std::string_view step, Body&& body) {
    try {
      std::forward<Body>(body)();
    } catch (const Failure& failure) {
      if (notices_ != nullptr) notices_->PassedOver(Told(step, failure));
    }
  }

  // A step that removes an entry: an entry that is not there is told apart, since it is
  // what the clearing in front of a configuration expects.
  template <class Body>
  void RemovalStep(std::string_view step, Body&& body) {
    try {
      std::forward<Body>(body)();
    } catch (const Failure& failure) {
      if (notices_ == nullptr) return;
      if (failure.number() == error::kNotFound) {
        notices_->NothingToRemove(Told(step, failure));
      } else {
        notices_->PassedOver(Told(step, failure));
      }
    }
  }

  // Tells the notices something about the current line (or the operation) that is no failure.
  void Tell(const std::string& what) {
    if (notices_ != nullptr) notices_->Notice(AboutLine(what));
  }

 private:
  std::string Told(std::string_view step, const Failure& failure) {
    return AboutLine("passed over " + std::string(step) + ": " + failure.description());
  }

  // `what`, after the operation and the current line with its name.
  std::string AboutLine(const std::string& what) {
    std::string line = operation_ + ": ";
    if (!section_.empty()) {
      line += section_ + " line " + std::to_string(index_ + 1);
      std::string name;
      PassOver([&] { name = name_ ? name_() : std::string(); });
      if (!name.empty()) line += " \"" + name + "\"";
      line += ": ";
    }
    return line + what;
  }

  Notices* notices_;
  LineWatch* lines_;
  std::string operation_;
  std::string section_;
  std::int16_t index_ = 0;
  std::function<std::string()> name_;
};

// The failure document, or the empty text when the component cannot be made for it.
std::string FailureDocumentIfAny(AtFirstUse<DorvXml>& document, const Failure& failure) {
  std::string text;
  PassOver([&] { text = FailureDocument(*document, failure); });
  return text;
}

// Removes the program's entry by its path as configured: a program whose file is gone, or
// that was added under a path through a link, a substituted drive or a short name, is kept
// under that path. When the firewall holds no entry there, by the path as the file system
// reports the file.
void RemoveProgram(FwAuthorizedApplications& list, const std::string& path,
                   AtFirstUse<FileSystem>& files) {
  try {
    list.Remove(path);
  } catch (const Failure& as_configured) {
    if (as_configured.number() != error::kNotFound) throw;
    std::string reported;
    try {
      reported = NotNull(files->GetFile(path), "GetFile")->Path();
    } catch (const Failure&) {
      throw as_configured;
    }
    if (reported == path) throw;
    try {
      list.Remove(reported);
    } catch (const Failure& as_reported) {
      if (as_reported.number() != error::kNotFound) throw;
      throw Failure(as_reported.number(), as_configured.description() +
                                              "; nor under the path that the file system "
                                              "reports for it: " +
                                              as_reported.description());
    }
  }
}

}  // namespace

std::string QueryFireWall(const FirewallContext& context) {
  auto result = NewDocument(context.documents);
  auto records = NewDocument(context.documents);
  try {
    const auto manager = CreateManager(context.firewall);
    result->SetValue("FirewallEnabled", YesNo(ProfileOf(*manager)->FirewallEnabled()));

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
  BestEffort steps(context, "CfgFireWall");

  // Without the file's entries, switching on would shut the host with nothing opened; without
  // the rights, every step would be passed over. Either way nothing is changed, and said so.
  try {
    LoadPortConfiguration(*config, folder);
    context.firewall.CheckMayChange();
  } catch (const Failure& failure) {
    return FailureDocumentIfAny(config, failure);
  }

  std::unique_ptr<FwMgr> manager;
  CurrentProfile held;
  steps.Step("creating the firewall manager", [&] {
    manager = CreateManager(context.firewall);
    held = ProfileOf(*manager);
  });
  steps.Step("switching the firewall on", [&] {
    ProfileOf(Present(manager, "The firewall manager"))->SetFirewallEnabled(true);
  });
  steps.Step("allowing exceptions", [&] {
    ProfileOf(Present(manager, "The firewall manager"))->SetExceptionsNotAllowed(false);
  });
  AtFirstUse<FileSystem> files([&context] { return context.files.Create(); },
                               "The file system object");

  std::int16_t applications = 0;
  steps.Step("counting the FwAuthorizedApplication lines",
             [&] { applications = SectionCount(*config, kApplicationSection); });
  for (std::int16_t i = 0; i < applications; ++i) {
    const auto field = [i](std::string_view name) {
      return FieldPath(kApplicationSection, i, name);
    };
    steps.AtLine(kApplicationSection, i, [&] { return config->GetText(field("Name")); });
    // A line whose entry cannot be made is skipped whole: no step of it reaches an entry.
    std::unique_ptr<FwAuthorizedApplication> app;
    const auto entry = [&app]() -> FwAuthorizedApplication& {
      return Present(app, "The new application entry");
    };
    std::string program;
    bool added = false;
    steps.Step("creating the entry",
               [&] { app = NotNull(context.firewall.CreateApplication(), "Creating an entry"); });
    steps.Step("setting Name", [&] { entry().SetName(config->GetText(field("Name"))); });
    steps.Step("setting ProcessImageFileName", [&] {
      program = SubstituteTarget(config->GetText(field("ProcessImageFileName")), folder);
      entry().SetProcessImageFileName(program);
    });
    steps.Step("setting Scope",
               [&] { entry().SetScope(ScopeFromText(config->GetText(field("Scope")))); });
    // Scope and RemoteAddresses are one setting: "*" here would open the entry to everyone.
    steps.Step("setting RemoteAddresses", [&] {
      entry().SetRemoteAddresses(RemoteAddressesFor(config->GetText(field("Scope"))));
    });
    steps.Step("enabling the entry", [&] { entry().SetEnabled(true); });
    steps.Step("adding the entry", [&] {
      FwAuthorizedApplication& filled = entry();
      Present(held.profile, "The current profile");
      NotNull(held->AuthorizedApplications(), "AuthorizedApplications")->Add(filled);
      added = true;
    });
    // Most likely a mistake in the file; the firewall takes the path all the same, and
    // clearing finds the entry by it.
    FileSystem* file_system = nullptr;
    if (added && !program.empty()) PassOver([&] { file_system = &*files; });
    if (file_system != nullptr) {
      try {
        NotNull(file_system->GetFile(program), "GetFile");
      } catch (const Failure& failure) {
        steps.Tell(
            "authorized the program " + program +
            ", whose file does not exist (check ProcessImageFileName): " + failure.description());
      }
    }
  }
  steps.OutsideLines();

  std::int16_t ports = 0;
  steps.Step("counting the FwOpenPort lines",
             [&] { ports = SectionCount(*config, kOpenPortSection); });
  for (std::int16_t i = 0; i < ports; ++i) {
    const auto field = [i](std::string_view name) { return FieldPath(kOpenPortSection, i, name); };
    steps.AtLine(kOpenPortSection, i, [&] { return config->GetText(field("Name")); });
    std::unique_ptr<FwOpenPort> port;
    const auto entry = [&port]() -> FwOpenPort& { return Present(port, "The new port entry"); };
    steps.Step("creating the entry",
               [&] { port = NotNull(context.firewall.CreateOpenPort(), "Creating an entry"); });
    steps.Step("setting Name", [&] { entry().SetName(config->GetText(field("Name"))); });
    steps.Step("setting Port", [&] { entry().SetPort(config->GetText(field("Port"))); });
    steps.Step("setting Protocol", [&] {
      entry().SetProtocol(FirewallProtocolFromText(config->GetText(field("Protocol"))));
    });
    steps.Step("setting Scope",
               [&] { entry().SetScope(ScopeFromText(config->GetText(field("Scope")))); });
    // Scope and RemoteAddresses are one setting: "*" here would open the entry to everyone.
    steps.Step("setting RemoteAddresses", [&] {
      entry().SetRemoteAddresses(RemoteAddressesFor(config->GetText(field("Scope"))));
    });
    steps.Step("enabling the entry", [&] { entry().SetEnabled(true); });
    steps.Step("adding the entry", [&] {
      FwOpenPort& filled = entry();
      Present(held.profile, "The current profile");
      NotNull(held->GloballyOpenPorts(), "GloballyOpenPorts")->Add(filled);
    });
  }
  steps.OutsideLines();

  steps.Step("updating the status file", [&] {
    const StatusValue values[] = {{"Network/FireWallConfig", "Y"}};
    std::vector<std::string> passed_over;
    UpdateStatusFile(context.documents, FileBesideProgram(folder, kStatusFileName), values,
                     StatusFailureStyle::kPassOver, &passed_over);
    // Told as one step, whatever failed in it.
    if (!passed_over.empty()) {
      std::string why = passed_over.front();
      for (std::size_t i = 1; i < passed_over.size(); ++i) why += "; " + passed_over[i];
      throw Failure(error::kUnspecified, why);
    }
  });

  // Stays empty when the component cannot be created at all.
  std::string text;
  steps.Step("making the result document", [&] { text = SuccessDocument(*config); });
  return text;
}

std::string ClearFireWall(const FirewallContext& context) {
  auto config = NewDocument(context.documents);
  const std::string folder = context.folder;
  BestEffort steps(context, "ClearFireWall");

  try {
    LoadPortConfiguration(*config, folder);
  } catch (const Failure& failure) {
    if (!IsNoConfigurationFile(failure)) return FailureDocumentIfAny(config, failure);
    // Nothing is listed, so nothing is there to remove; but the user should know why.
    steps.Tell(NoConfigurationFileNotice(folder));
    std::string text;
    PassOver([&] { text = SuccessDocument(*config); });
    return text;
  }
  try {
    context.firewall.CheckMayChange();
  } catch (const Failure& failure) {
    return FailureDocumentIfAny(config, failure);
  }

  std::unique_ptr<FwMgr> manager;
  steps.Step("creating the firewall manager", [&] { manager = CreateManager(context.firewall); });
  AtFirstUse<FileSystem> files([&context] { return context.files.Create(); },
                               "The file system object");

  std::int16_t applications = 0;
  steps.Step("counting the FwAuthorizedApplication lines",
             [&] { applications = SectionCount(*config, kApplicationSection); });
  for (std::int16_t i = 0; i < applications; ++i) {
    steps.AtLine(kApplicationSection, i,
                 [&] { return config->GetText(FieldPath(kApplicationSection, i, "Name")); });
    std::string path;
    bool have_path = false;
    steps.Step("reading ProcessImageFileName", [&] {
      path = SubstituteTarget(
          config->GetText(FieldPath(kApplicationSection, i, "ProcessImageFileName")), folder);
      have_path = true;
    });
    steps.RemovalStep("removing the entry", [&] {
      if (!have_path) throw Failure(error::kUnspecified, "The program's path is not available");
      const auto profile = ProfileOf(Present(manager, "The firewall manager"));
      RemoveProgram(*NotNull(profile->AuthorizedApplications(), "AuthorizedApplications"), path,
                    files);
    });
  }
  steps.OutsideLines();

  std::int16_t ports = 0;
  steps.Step("counting the FwOpenPort lines",
             [&] { ports = SectionCount(*config, kOpenPortSection); });
  for (std::int16_t i = 0; i < ports; ++i) {
    steps.AtLine(kOpenPortSection, i,
                 [&] { return config->GetText(FieldPath(kOpenPortSection, i, "Name")); });
    steps.RemovalStep("removing the entry", [&] {
      const std::string port = config->GetText(FieldPath(kOpenPortSection, i, "Port"));
      const std::string protocol = config->GetText(FieldPath(kOpenPortSection, i, "Protocol"));
      const auto profile = ProfileOf(Present(manager, "The firewall manager"));
      NotNull(profile->GloballyOpenPorts(), "GloballyOpenPorts")
          ->Remove(port, FirewallProtocolFromText(protocol));
    });
  }
  steps.OutsideLines();

  // Stays empty when the component cannot be created at all.
  std::string text;
  steps.Step("making the result document", [&] { text = SuccessDocument(*config); });
  return text;
}

std::string EnableUPNPService(const FirewallContext& context) {
  try {
    context.firewall.CheckMayChange();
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
