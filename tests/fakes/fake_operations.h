#pragma once

#include <functional>
#include <map>
#include <string>

#include "fakes/call_log.h"
#include "operations/operations.h"

namespace portwright::fakes {

// A success document, the default answer of FakeOperations.
inline constexpr const char* kOkDocument =
    "<?xml version=\"1.0\"?>\n<Quorvel>\n  <Result>OK</Result>\n</Quorvel>\n";
// A failure document, for answers that report an error.
inline constexpr const char* kErrorDocument =
    "<Quorvel>\n  <Error>-2147467259</Error>\n  <Description>planned</Description>\n</Quorvel>\n";

// The seven operations as names in a CallLog (EnableUPNPService, QueryFireWall, ...): each
// records its name, throws when the log plans a failure for it, runs `during`, and otherwise
// returns `texts[name]`, or kOkDocument when none is set.
class FakeOperations final : public Operations {
 public:
  // With a log of its own, reached through log().
  FakeOperations() : log_(own_log_) {}
  // Recording into a log that other fakes share.
  explicit FakeOperations(CallLog& log) : log_(log) {}
  FakeOperations(const FakeOperations&) = delete;
  FakeOperations& operator=(const FakeOperations&) = delete;

  std::map<std::string, std::string> texts;
  std::function<void()> during;  // runs inside every operation that is not planned to fail

  CallLog& log() { return log_; }

  std::string EnableUPNPService() override { return Run("EnableUPNPService"); }
  std::string QueryFireWall() override { return Run("QueryFireWall"); }
  std::string QueryIGDNAT() override { return Run("QueryIGDNAT"); }
  std::string ClearFireWall() override { return Run("ClearFireWall"); }
  std::string ClearIGDNAT() override { return Run("ClearIGDNAT"); }
  std::string CfgFireWall() override { return Run("CfgFireWall"); }
  std::string CfgIGDNAT() override { return Run("CfgIGDNAT"); }
  // Records "CheckConfiguration"; fails as the log plans.
  void CheckConfiguration() override { log_.Call("CheckConfiguration"); }

 private:
  std::string Run(const std::string& name) {
    log_.Call(name);
    if (during) during();
    const auto it = texts.find(name);
    return it == texts.end() ? kOkDocument : it->second;
  }
  CallLog own_log_;
  CallLog& log_;
};

}  // namespace portwright::fakes
