#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/message_presenter.h"
#include "operations/operations.h"
#include "core/failure.h"

namespace portwright::gui_test {

// Operations that record their calls by name and answer with a planned text or failure.
class ScriptedOperations final : public Operations {
 public:
  std::vector<std::string> calls;
  std::map<std::string, std::string> texts;  // answer per operation name
  std::map<std::string, Failure> failures;   // thrown instead of answering
  std::function<void()> during;              // runs inside every operation

  std::string EnableUPNPService() override { return Run("EnableUPNPService"); }
  std::string QueryFireWall() override { return Run("QueryFireWall"); }
  std::string QueryIGDNAT() override { return Run("QueryIGDNAT"); }
  std::string ClearFireWall() override { return Run("ClearFireWall"); }
  std::string ClearIGDNAT() override { return Run("ClearIGDNAT"); }
  std::string CfgFireWall() override { return Run("CfgFireWall"); }
  std::string CfgIGDNAT() override { return Run("CfgIGDNAT"); }

 private:
  std::string Run(const std::string& name) {
    calls.push_back(name);
    if (during) during();
    if (const auto it = failures.find(name); it != failures.end()) throw it->second;
    if (const auto it = texts.find(name); it != texts.end()) return it->second;
    return "<Quorvel><Result>OK</Result></Quorvel>";
  }
};

// Records every text that would have been shown, without a modal loop.
class RecordingPresenter final : public MessagePresenter {
 public:
  std::vector<std::string> shown;
  void Show(std::string_view text) override { shown.emplace_back(text); }
};

}  // namespace portwright::gui_test
