// UPnP, PCP and NAT-PMP asked at once: the first in order that has a gateway wins.
#include "gateway/gateway_choice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/failure.h"

namespace portwright {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Drives CreateGatewayChoice with in-memory ways to a gateway whose delay, result and failure each
// test sets, so that precedence, searching at once, stopping and failures are checked without a
// network. A test builds SlowWay objects, passes their Candidate() values in order of preference,
// then reads the collection from the NAT object that the choice creates. A way that finds a
// gateway returns an EmptyCollection, which the tests only compare with null. Candidates carry the
// address of their SlowWay, so the ways are declared before the choice and outlive it.
class EmptyCollection final : public StaticPortMappingCollection {
 public:
  std::int32_t Count() override { return 0; }
  std::unique_ptr<Enumerator<StaticPortMapping>> Enumerate() override { return nullptr; }
  std::unique_ptr<StaticPortMapping> Add(std::int32_t, const std::string&, std::int32_t,
                                         const std::string&, bool, const std::string&) override {
    return nullptr;
  }
  void Remove(std::int32_t, const std::string&) override {}
};

// A way to the gateway that answers (or finds nothing, or fails) after a while, unless stopped.
class SlowWay final : public NatFactory, public LocalAddress {
 public:
  SlowWay(std::string name, std::chrono::milliseconds delay, bool found, bool fails = false)
      : name_(std::move(name)), delay_(delay), found_(found), fails_(fails) {}

  class Nat final : public UPnPNAT {
   public:
    explicit Nat(SlowWay& way) : way_(way) {}
    std::unique_ptr<portwright::StaticPortMappingCollection> StaticPortMappingCollection()
        override {
      // Counted before the wait, so a search that is stopped or fails counts too.
      ++way_.searches;
      const auto end = Clock::now() + way_.delay_;
      // Sleeps in 5 ms steps instead of once for the whole delay, so that a stop is noticed soon.
      // With a delay of 0 the loop body never runs, and the way answers without looking at the
      // flag.
      while (Clock::now() < end) {
        if (way_.stopped) return nullptr;
        std::this_thread::sleep_for(5ms);
      }
      // Tested before found_, so a failing way throws whatever found_ says; a way stopped while
      // waiting has already returned null and does not throw.
      if (way_.fails_) throw Failure(-1, way_.name_ + " failed");
      return way_.found_ ? std::make_unique<EmptyCollection>() : nullptr;
    }

   private:
    SlowWay& way_;
  };

  std::unique_ptr<UPnPNAT> CreateNat() override {
    ++creates;
    // Clears a stop left from an earlier search; only a stop that comes after CreateNat() ends the
    // wait.
    stopped = false;
    return std::make_unique<Nat>(*this);
  }
  // The name doubles as the address, so LocalIP() on the choice tells which way won.
  std::string LocalIP() override { return name_; }
  GatewayCandidate Candidate() {
    return {this, this, [this] { stopped = true; }};
  }

  std::atomic<bool> stopped{false};
  std::atomic<int> searches{0};
  std::atomic<int> creates{0};

 private:
  std::string name_;
  std::chrono::milliseconds delay_;
  bool found_;
  bool fails_;
};

TEST(GatewayChoice, TheFirstInOrderThatFindsAGatewayWins) {
  struct Case {
    bool upnp, pcp, natpmp;
    const char* chosen;  // whose local address; empty: no gateway
  };
  const Case cases[] = {
      {true, true, true, "upnp"},   {false, true, true, "pcp"}, {false, false, true, "natpmp"},
      {true, false, false, "upnp"}, {false, false, false, ""},
  };
  for (const Case& c : cases) {
    // UPnP answers last of all, and still wins when it answers.
    SlowWay upnp("upnp", 200ms, c.upnp), pcp("pcp", 10ms, c.pcp), natpmp("natpmp", 0ms, c.natpmp);
    const auto choice =
        CreateGatewayChoice({upnp.Candidate(), pcp.Candidate(), natpmp.Candidate()});
    const auto started = Clock::now();
    const auto collection = choice->CreateNat()->StaticPortMappingCollection();
    const auto took = Clock::now() - started;
    // An empty chosen string starts with its terminator, so that case expects null.
    EXPECT_EQ(collection != nullptr, *c.chosen != '\0');
    if (collection) {
      EXPECT_EQ(choice->LocalIP(), c.chosen);
    }
    // Asked at once: the whole costs the slowest, not the sum.
    EXPECT_LT(took, 400ms);
  }
}

TEST(GatewayChoice, ALaterWayStillSearchingIsStoppedOnceAnEarlierOneWon) {
  SlowWay upnp("upnp", 0ms, true), pcp("pcp", 5000ms, false);
  const auto choice = CreateGatewayChoice({upnp.Candidate(), pcp.Candidate()});
  const auto started = Clock::now();
  EXPECT_TRUE(choice->CreateNat()->StaticPortMappingCollection());
  // PCP alone would take 5 s, so this limit fails if the call waits the loser out.
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_TRUE(pcp.stopped);
}

TEST(GatewayChoice, TheFirstWaysFailureIsRaisedWhenNoneFindsAGateway) {
  SlowWay upnp("upnp", 0ms, false, /*fails=*/true), pcp("pcp", 0ms, false);
  const auto choice = CreateGatewayChoice({upnp.Candidate(), pcp.Candidate()});
  EXPECT_THROW(choice->CreateNat()->StaticPortMappingCollection(), Failure);
  // A failure of a later way is no reason to give up an earlier one's gateway.
  SlowWay upnp2("upnp", 0ms, true), pcp2("pcp", 0ms, false, /*fails=*/true);
  const auto choice2 = CreateGatewayChoice({upnp2.Candidate(), pcp2.Candidate()});
  EXPECT_TRUE(choice2->CreateNat()->StaticPortMappingCollection());
}

TEST(GatewayChoice, ReadingTheCollectionAgainAsksTheSameNatObjects) {
  SlowWay upnp("upnp", 0ms, true);
  const auto choice = CreateGatewayChoice({upnp.Candidate()});
  const auto nat = choice->CreateNat();
  nat->StaticPortMappingCollection();
  nat->StaticPortMappingCollection();
  // Two reads search twice but create one Nat, so the way's NAT object must be kept between reads.
  EXPECT_EQ(upnp.searches, 2);
  EXPECT_EQ(upnp.creates, 1);
}

}  // namespace
}  // namespace portwright
