/*
 * Wraps a real pinhole gateway so that questions still reach it, while additions, renewals and
 * deletions are answered locally. Opening goes to the real gateway, and a control that comes back
 * is wrapped before the caller gets it. An addition looks up the recorded pinholes in the shared
 * state to choose the ID it returns. Those are read from the record on first need, unless the
 * state already holds them.
 */
#include "app/cli/plan/pinhole_recorder.h"

#include <algorithm>
#include <utility>

#include "core/failure.h"

namespace portwright {
namespace {

class RecordedPinholeControl final : public PinholeControl {
 public:
  RecordedPinholeControl(std::shared_ptr<RecordingState> state,
                         std::unique_ptr<PinholeControl> real)
      : state_(std::move(state)), real_(std::move(real)) {}

  std::string HostAddress() const override { return real_->HostAddress(); }
  std::string HostAddressKind() const override { return real_->HostAddressKind(); }
  PinholeFirewallStatus GetFirewallStatus() override { return real_->GetFirewallStatus(); }

  std::int32_t AddPinhole(int protocol, std::int32_t internal_port,
                          std::int32_t lease_seconds) override {
    // The rules the real client applies before sending.
    if (lease_seconds < kMinPinholeLease || lease_seconds > kMaxPinholeLease) {
      throw Failure(error::kInvalidArgument, "AddPinhole refused before sending: a lease of " +
                                                 std::to_string(lease_seconds) +
                                                 " s is outside 1..86400 s");
    }
    if (internal_port < 1 || internal_port > 65535) {
      throw Failure(error::kInvalidArgument, "AddPinhole refused before sending: internal port " +
                                                 std::to_string(internal_port) +
                                                 " is outside 1..65535");
    }
    const GatewayRecordContent& recorded = Recorded();
    const RecordedPinhole* known =
        FindPinhole(recorded, protocol == kPinholeTcp ? "TCP" : "UDP", internal_port);
    // The recorded ID is reused only if the entry is for this host's own address and has an ID. In
    // the other cases the addition counts as a new pinhole.
    if (known != nullptr && known->internal_client == HostAddress() &&
        known->unique_id != kNoPinholeId) {
      return known->unique_id;  // the gateway renews it under its ID
    }
    // Zero means that no ID has been handed out yet. With recorded IDs 4 and 9 the first new
    // pinhole gets 10 and the next 11; with none recorded, the first gets 1.
    if (next_id_ == 0) {
      for (const auto& p : recorded.pinholes) next_id_ = std::max(next_id_, p.unique_id);
      ++next_id_;
    }
    return next_id_++;
  }

  PinholeState UpdatePinhole(const std::string& internal_client, std::int32_t,
                             std::int32_t) override {
    // The answer depends on the address alone: the real control can speak only for its own host
    // address.
    return Speaks(internal_client) ? PinholeState::kHeld : PinholeState::kCannotAsk;
  }
  PinholeState DeletePinhole(const std::string& internal_client, std::int32_t) override {
    return Speaks(internal_client) ? PinholeState::kHeld : PinholeState::kCannotAsk;
  }
  PinholeState CheckPinhole(const std::string& internal_client, std::int32_t unique_id,
                            PinholeUse& use) override {
    return real_->CheckPinhole(internal_client, unique_id, use);
  }

 private:
  bool Speaks(const std::string& address) const { return address == real_->HostAddress(); }

  const GatewayRecordContent& Recorded() {
    if (!state_->record_after) {
      // Before and after start from the same read, so the later comparison shows only what the run
      // changed.
      state_->record_before = state_->record.Read();
      state_->record_after = state_->record_before;
    }
    return *state_->record_after;
  }

  std::shared_ptr<RecordingState> state_;
  std::unique_ptr<PinholeControl> real_;
  std::int32_t next_id_ = 0;
};

class RecordedPinholeGateway final : public PinholeGateway {
 public:
  RecordedPinholeGateway(std::shared_ptr<RecordingState> state, PinholeGateway& real)
      : state_(std::move(state)), real_(real) {}

  PinholeAccess OpenPinholes() override {
    PinholeAccess access = real_.OpenPinholes();
    if (access.control) {
      access.control = std::make_unique<RecordedPinholeControl>(state_, std::move(access.control));
    }
    return access;
  }

 private:
  std::shared_ptr<RecordingState> state_;
  // Held by reference, so the real gateway must outlive this wrapper.
  PinholeGateway& real_;
};

}  // namespace

std::unique_ptr<PinholeGateway> RecordPinholes(std::shared_ptr<RecordingState> state,
                                               PinholeGateway& real) {
  return std::make_unique<RecordedPinholeGateway>(std::move(state), real);
}

}  // namespace portwright
