/*
 * Gives the keep loop its two senses on Linux: whether the listening sockets differ from the last
 * look, and a wait that a stop signal cuts short.
 */
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "app/cli/keep.h"
#include "firewall/linux/listening_sockets.h"

namespace portwright {
namespace {

class LinuxKeepWatchHost final : public KeepWatchHost {
 public:
  // The stop signals are blocked and taken with sigtimedwait, so the wait between two looks
  // is also where a stop request arrives, with no handler and no shared flag.
  LinuxKeepWatchHost() {
    sigemptyset(&stop_signals_);
    sigaddset(&stop_signals_, SIGTERM);
    sigaddset(&stop_signals_, SIGINT);
    // The mask covers the calling thread and threads it starts later, so construct this before
    // starting others.
    pthread_sigmask(SIG_BLOCK, &stop_signals_, nullptr);
  }

  bool ListeningChanged() override {
    if (!sockets_) sockets_ = std::make_unique<fw::ListeningSockets>();
    std::vector<fw::ListeningSocket> now = sockets_->Now();
    // The first look counts as a change, since nothing has been seen yet.
    const bool changed = !seen_ || *seen_ != now;
    seen_ = std::move(now);
    return changed;
  }

  bool WaitForStop(std::chrono::milliseconds wait) override {
    // Fixed once, so a wait resumed after an interruption does not start over.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timespec timeout{};
      // Splits the rest into seconds and nanoseconds: 2.5 s gives 2 and 500'000'000.
      timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
      if (sigtimedwait(&stop_signals_, nullptr, &timeout) > 0) return true;
      // EINTR means another signal interrupted the wait, so the loop goes on; a timeout ends it
      // with false.
      if (errno != EINTR) return false;
    }
  }

 private:
  sigset_t stop_signals_{};
  std::unique_ptr<fw::ListeningSockets> sockets_;
  std::optional<std::vector<fw::ListeningSocket>> seen_;
};

}  // namespace

std::unique_ptr<KeepWatchHost> CreateKeepWatchHost() {
  return std::make_unique<LinuxKeepWatchHost>();
}

}  // namespace portwright
