#pragma once

#include <map>
#include <string>

#include "operations/operations.h"
#include "fakes/call_log.h"

namespace portwright::fakes {

// A success document, the default answer of FakeOperations.
inline constexpr const char* kOkDocument =
    "<?xml version=\"1.0\"?>\n<Quorvel>\n  <Result>OK</Result>\n</Quorvel>\n";
// A failure document, for answers that report an error.
inline constexpr const char* kErrorDocument =
    "<Quorvel>\n  <Error>-2147467259</Error>\n  <Description>planned</Description>\n</Quorvel>\n";

// The seven operations as names in the shared CallLog (EnableUPNPService, QueryFireWall, ...):
// each records its name, throws when the log plans a failure for it, and otherwise returns
// `texts[name]`, or kOkDocument when none is set.
class FakeOperations final : public Operations {
 public:
  explicit FakeOperations(CallLog& log) : log_(log) {}
  std::map<std::string, std::string> texts;

  std::string EnableUPNPService() override { return Run("EnableUPNPService"); }
  std::string QueryFireWall() override { return Run("QueryFireWall"); }
  std::string QueryIGDNAT() override { return Run("QueryIGDNAT"); }
  std::string ClearFireWall() override { return Run("ClearFireWall"); }
  std::string ClearIGDNAT() override { return Run("ClearIGDNAT"); }
  std::string CfgFireWall() override { return Run("CfgFireWall"); }
  std::string CfgIGDNAT() override { return Run("CfgIGDNAT"); }

 private:
  std::string Run(const std::string& name) {
    log_.Call(name);
    const auto it = texts.find(name);
    return it == texts.end() ? kOkDocument : it->second;
  }
  CallLog& log_;
};

}  // namespace portwright::fakes
