/*
 * Provides a pause that blocks the calling thread for the given milliseconds; zero or a negative
 * count returns at once.
 */
#include <chrono>
#include <thread>

#include "gateway/nat_objects.h"

namespace portwright {
namespace {

class ThreadPause final : public Pause {
 public:
  void Sleep(int milliseconds) override {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

std::unique_ptr<Pause> CreatePause() {
  return std::make_unique<ThreadPause>();
}

}  // namespace portwright
