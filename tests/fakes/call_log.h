#pragma once

#include <climits>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"

namespace portwright::fakes {

// The failure a fake throws when a test plans one and gives none of its own.
inline Failure PlannedFailure(std::string_view member) {
  return Failure(error::kUnspecified, "planned failure of " + std::string(member));
}

// Records the calls of the fakes that share it, in order, and throws planned failures.
// A call is recorded as "Member" or "Member(args)"; plans name the member alone.
class CallLog {
 public:
  // Fails the k-th call of `member` (counting from 1); k = 0 fails every call.
  void FailAt(const std::string& member, int k, std::optional<Failure> failure = std::nullopt) {
    AddPlan(member, k, k, std::move(failure));
  }
  // Fails every call of `member` from the k-th on.
  void FailFrom(const std::string& member, int k, std::optional<Failure> failure = std::nullopt) {
    AddPlan(member, k, INT_MAX, std::move(failure));
  }
  // Fails every call of `member`.
  void FailAlways(const std::string& member, std::optional<Failure> failure = std::nullopt) {
    AddPlan(member, 1, INT_MAX, std::move(failure));
  }

  // Records "member", then throws when a plan covers the call.
  void Call(std::string_view member) { Record(member, std::string(member)); }
  // Records "member(args)", then throws when a plan covers the call.
  void Call(std::string_view member, std::string_view args) {
    Record(member, std::string(member) + "(" + std::string(args) + ")");
  }

  // Every recorded call, in order.
  const std::vector<std::string>& calls() const { return calls_; }
  // The recorded calls that start with one of the prefixes, in order.
  std::vector<std::string> CallsStartingWith(
      std::initializer_list<std::string_view> prefixes) const {
    std::vector<std::string> out;
    for (const std::string& call : calls_) {
      for (std::string_view prefix : prefixes) {
        if (call.starts_with(prefix)) {
          out.push_back(call);
          break;
        }
      }
    }
    return out;
  }
  // How often `member` was called (failed calls included).
  int CountOf(const std::string& member) const {
    const auto it = counts_.find(member);
    return it == counts_.end() ? 0 : it->second;
  }
  // Forgets every planned failure; the recorded calls stay.
  void ClearPlans() { plans_.clear(); }
  // Forgets the recorded calls and counts; the plans stay.
  void ClearCalls() {
    calls_.clear();
    counts_.clear();
  }

 private:
  struct Plan {
    int first;
    int last;
    Failure failure;
  };

  void AddPlan(const std::string& member, int first, int last, std::optional<Failure> failure) {
    plans_[member].push_back(Plan{first, last, failure.value_or(PlannedFailure(member))});
  }

  void Record(std::string_view member, std::string entry) {
    calls_.push_back(std::move(entry));
    const int n = ++counts_[std::string(member)];
    const auto it = plans_.find(std::string(member));
    if (it == plans_.end()) return;
    for (const Plan& plan : it->second) {
      if (n >= plan.first && n <= plan.last) throw plan.failure;
    }
  }

  std::vector<std::string> calls_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::vector<Plan>> plans_;
};

}  // namespace portwright::fakes
