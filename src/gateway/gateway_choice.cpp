/*
 * Asks several ways to the gateway at once and settles on the earliest in the list that yields a
 * mapping collection. The searches run in parallel, but their answers are collected in list order
 * on the calling thread, so speed does not decide the winner. The winner's local address goes into
 * a state shared with the factory, so that LocalIP answers for the way the latest win came
 * through.
 */
#include "gateway/gateway_choice.h"

#include <exception>
#include <future>
#include <utility>

namespace portwright {
namespace {

struct Chosen {
  LocalAddress* local = nullptr;
};

class ChoiceNat final : public UPnPNAT {
 public:
  ChoiceNat(const std::vector<GatewayCandidate>& candidates, std::shared_ptr<Chosen> chosen)
      : candidates_(candidates), chosen_(std::move(chosen)) {}

  std::unique_ptr<portwright::StaticPortMappingCollection> StaticPortMappingCollection() override {
    // Made once, so that reading the collection again asks the same NAT objects, which keep
    // what they found.
    if (nats_.empty()) {
      for (const GatewayCandidate& candidate : candidates_) {
        nats_.push_back(candidate.nat->CreateNat());
      }
    }
    std::vector<std::future<std::unique_ptr<portwright::StaticPortMappingCollection>>> searches;
    for (const auto& owned : nats_) {
      UPnPNAT* nat = owned.get();
      // The async policy starts each search now; a deferred one would wait for its get() and the
      // searches would run one after another.
      searches.push_back(std::async(std::launch::async, [nat] {
        return nat != nullptr ? nat->StaticPortMappingCollection() : nullptr;
      }));
    }
    std::unique_ptr<portwright::StaticPortMappingCollection> won;
    std::exception_ptr first_failure;
    // Every search is waited for, even after a win, so none still uses its NAT object when this
    // returns.
    for (std::size_t i = 0; i < searches.size(); ++i) {
      try {
        auto collection = searches[i].get();
        if (!won && collection) {
          won = std::move(collection);
          chosen_->local = candidates_[i].local;
          // If the first of three candidates finds nothing and the second wins, only the third is
          // told to stop.
          for (std::size_t j = i + 1; j < candidates_.size(); ++j) {
            if (candidates_[j].stop) candidates_[j].stop();
          }
        }
      } catch (...) {
        // A later candidate's failure counts as finding nothing.
        if (i == 0) first_failure = std::current_exception();
      }
    }
    if (!won && first_failure) std::rethrow_exception(first_failure);
    return won;
  }

 private:
  // Refers to the factory's own list, so the factory must outlive this object.
  const std::vector<GatewayCandidate>& candidates_;
  std::shared_ptr<Chosen> chosen_;
  std::vector<std::unique_ptr<UPnPNAT>> nats_;
};

class GatewayChoiceImpl final : public GatewayChoice {
 public:
  explicit GatewayChoiceImpl(std::vector<GatewayCandidate> candidates)
      : candidates_(std::move(candidates)), chosen_(std::make_shared<Chosen>()) {}

  std::unique_ptr<UPnPNAT> CreateNat() override {
    return std::make_unique<ChoiceNat>(candidates_, chosen_);
  }

  // The address towards the gateway that the latest NAT object chose; before any, the first
  // candidate's.
  std::string LocalIP() override {
    LocalAddress* local = chosen_->local;
    if (local == nullptr && !candidates_.empty()) local = candidates_.front().local;
    return local->LocalIP();
  }

 private:
  std::vector<GatewayCandidate> candidates_;
  std::shared_ptr<Chosen> chosen_;
};

}  // namespace

std::unique_ptr<GatewayChoice> CreateGatewayChoice(std::vector<GatewayCandidate> candidates) {
  return std::make_unique<GatewayChoiceImpl>(std::move(candidates));
}

}  // namespace portwright
