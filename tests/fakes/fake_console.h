#pragma once

#include <string>
#include <vector>

#include "app/cli/console_output.h"

namespace portwright::fakes {

// A console as SetConsoleOutputCP and GetConsoleOutputCP show it: one code page, 0 when the
// process has none (and then nothing can be set); a refused change leaves the page as it was.
class FakeConsole final : public ConsoleCodePage {
 public:
  explicit FakeConsole(unsigned code_page, bool refuses = false)
      : code_page_(code_page), refuses_(refuses) {}

  unsigned Get() override { return code_page_; }
  bool Set(unsigned code_page) override {
    sets.push_back(code_page);
    if (code_page_ == 0 || refuses_) return false;
    code_page_ = code_page;
    return true;
  }

  void RestoreWhenInterrupted(unsigned code_page) override { armed.push_back(code_page); }

  unsigned code_page() const { return code_page_; }
  std::vector<unsigned> sets;   // every Set call, in order
  std::vector<unsigned> armed;  // every RestoreWhenInterrupted call, in order

 private:
  unsigned code_page_;
  bool refuses_;
};

}  // namespace portwright::fakes
