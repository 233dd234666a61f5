// The PCP and NAT-PMP client and the NAT object over it, against servers of the tests' own on
// loopback: healthy ones, and hostile ones that must end in a failure or be ignored, in
// bounded time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/failure.h"
#include "fake_port_control_server.h"
#include "fakes/call_log.h"
#include "fakes/fake_gateway_record.h"
#include "gateway/pcp/port_control_gateway.h"

namespace portwright {
namespace {

using testing::FakePortControlServer;
using Fault = FakePortControlServer::Fault;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class RecordingNotices final : public Notices {
 public:
  void Notice(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
  bool Told(const std::string& part) const {
    for (const auto& line : lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

// A server, the gateway over it, a record and a wall clock that the test moves.
struct Bench {
  explicit Bench(PortControlMethod method = PortControlMethod::kPcp) : method(method) {}

  FakePortControlServer server;
  fakes::CallLog log;
  fakes::FakeGatewayRecord record{log};
  RecordingNotices notices;
  std::atomic<std::int64_t> now{1'700'000'000};
  PortControlMethod method;

  PortControlOptions Options(std::chrono::milliseconds total = 1000ms) {
    PortControlOptions options;
    options.server_address = "127.0.0.1";
    options.server_port = server.port();
    options.timing.total = total;
    options.now = [this] { return now.load(); };
    return options;
  }
  std::unique_ptr<PortControlGateway> Gateway(std::chrono::milliseconds total = 1000ms) {
    return CreatePortControlGateway(method, record, &notices, Options(total));
  }
  // Moves the wall clock and the server's epoch on together, as time passes for both.
  void Pass(std::int64_t seconds, std::uint32_t& epoch) {
    now += seconds;
    epoch += static_cast<std::uint32_t>(seconds);
    server.SetEpoch(epoch);
  }
};

std::unique_ptr<StaticPortMappingCollection> CollectionOf(PortControlGateway& gateway) {
  return gateway.CreateNat()->StaticPortMappingCollection();
}

std::string FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Failure& failure) {
    return failure.description();
  }
  return "(no failure)";
}

TEST(PortControlGateway, MapsWithANonceAndRecordsTheGrantedLease) {
  for (const auto method : {PortControlMethod::kPcp, PortControlMethod::kNatPmp}) {
    Bench bench(method);
    bench.server.SetLifetimeRange(20, 40);
    const auto gateway = bench.Gateway();
    const auto collection = CollectionOf(*gateway);
    ASSERT_TRUE(collection);
    const auto mapping = collection->Add(8080, "tcp", 8081, "127.0.0.1", true, "Web");
    EXPECT_EQ(mapping->ExternalPort(), 8080);
    // PCP's MAP reports the address; NAT-PMP's mapping answer does not, its address request does.
    EXPECT_EQ(mapping->ExternalIPAddress(),
              method == PortControlMethod::kPcp ? "203.0.113.9" : "203.0.113.10");
    ASSERT_EQ(bench.record.content.leases.size(), 1u);
    const RecordedLease& lease = bench.record.content.leases[0];
    EXPECT_EQ(lease.protocol, "TCP");
    EXPECT_EQ(lease.gateway, "127.0.0.1");
    EXPECT_EQ(lease.renewed_at, bench.now.load());
    EXPECT_EQ(lease.epoch, 1000);
    if (method == PortControlMethod::kPcp) {
      EXPECT_EQ(lease.method, "PCP");
      EXPECT_EQ(lease.nonce.size(), 24u);
      // Asked for 86400, granted 40: what was granted is kept.
      EXPECT_EQ(lease.lifetime_seconds, 40);
      EXPECT_TRUE(bench.notices.Told("only keep --watch renews it in time"));
      // No THIRD_PARTY or other option: a MAP is exactly 60 bytes, asking for 86400 s.
      const auto requests = bench.server.requests();
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.back().size(), 60u);
      EXPECT_EQ(requests.back()[4] << 24 | requests.back()[5] << 16 | requests.back()[6] << 8 |
                    requests.back()[7],
                86400);
    } else {
      EXPECT_EQ(lease.method, "NAT-PMP");
      EXPECT_TRUE(lease.nonce.empty());
      EXPECT_EQ(lease.lifetime_seconds, 86400);
    }
  }
}

TEST(PortControlGateway, AnotherPortGrantedFailsTheLineAndIsReleasedAtOnce) {
  for (const auto method : {PortControlMethod::kPcp, PortControlMethod::kNatPmp}) {
    Bench bench(method);
    bench.server.SetBusy(8080);  // someone else's: the gateway grants 8081 with SUCCESS
    const auto gateway = bench.Gateway();
    const auto collection = CollectionOf(*gateway);
    ASSERT_TRUE(collection);
    const std::string why =
        FailureOf([&] { collection->Add(8080, "TCP", 8080, "127.0.0.1", true, "Web"); });
    EXPECT_NE(why.find("gave external port 8081 instead of 8080"), std::string::npos) << why;
    EXPECT_NE(why.find("released at once"), std::string::npos) << why;
    EXPECT_TRUE(bench.server.mappings().empty());
    EXPECT_TRUE(bench.record.content.leases.empty());
  }
}

TEST(PortControlGateway, RemoveDeletesOnlyRecordedMappingsWithTheirOwnNonce) {
  Bench bench;
  const auto gateway = bench.Gateway();
  const auto collection = CollectionOf(*gateway);
  ASSERT_TRUE(collection);
  collection->Add(8080, "TCP", 8080, "127.0.0.1", true, "Web");
  const std::string nonce = bench.record.content.leases.at(0).nonce;
  // A mapping of another program that the record does not hold: nothing is sent.
  const auto before = bench.server.requests().size();
  collection->Remove(9090, "TCP");
  EXPECT_EQ(bench.server.requests().size(), before);

  collection->Remove(8080, "TCP");
  const auto requests = bench.server.requests();
  ASSERT_EQ(requests.size(), before + 1);
  const auto& del = requests.back();
  EXPECT_EQ(del[4] | del[5] | del[6] | del[7], 0);  // lifetime 0
  std::string sent;
  for (int i = 24; i < 36; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    sent += kHex[del[i] >> 4];
    sent += kHex[del[i] & 0xf];
  }
  EXPECT_EQ(sent, nonce);
  EXPECT_TRUE(bench.server.mappings().empty());
  EXPECT_TRUE(bench.record.content.leases.empty());
}

TEST(PortControlGateway, AMappingTakenOverByAnotherProgramIsForgottenNotTakenBack) {
  Bench bench;
  const auto gateway = bench.Gateway();
  auto collection = CollectionOf(*gateway);
  ASSERT_TRUE(collection);
  collection->Add(8080, "TCP", 8080, "127.0.0.1", true, "Web");
  bench.record.content.mappings.push_back({8080, "TCP", 8080, "127.0.0.1", "Web"});
  std::array<std::uint8_t, 12> theirs{};
  theirs.fill(0xee);
  bench.server.TakeOver({6, 8080}, theirs);

  // Clearing: NOT_AUTHORIZED; forgotten and said so, the other program's mapping stays.
  collection->Remove(8080, "TCP");
  EXPECT_TRUE(bench.notices.Told("belongs to another program now"));
  EXPECT_TRUE(bench.notices.Told("NOT_AUTHORIZED (2)"));
  EXPECT_TRUE(bench.record.content.leases.empty());
  EXPECT_TRUE(bench.record.content.mappings.empty());
  ASSERT_EQ(bench.server.mappings().size(), 1u);
  EXPECT_EQ(bench.server.mappings().begin()->second.nonce, theirs);

  // Adding it again is refused: the gateway holds it for the other program's nonce.
  EXPECT_NE(FailureOf([&] {
              collection->Add(8080, "TCP", 8080, "127.0.0.1", true, "Web");
            }).find("NOT_AUTHORIZED"),
            std::string::npos);

  // Renewing: the same; keep says so and never maps it back with a new nonce.
  collection->Add(8081, "TCP", 8081, "127.0.0.1", true, "Web 2");
  bench.record.content.mappings.push_back({8081, "TCP", 8081, "127.0.0.1", "Web 2"});
  bench.server.TakeOver({6, 8081}, theirs);
  bench.now += 30 * 3600;  // past half of 86400
  bench.server.SetEpoch(1000 + 30 * 3600);
  const auto sent_before = bench.server.requests().size();
  const LeaseKeep keep = gateway->Keep();
  ASSERT_EQ(keep.missing.size(), 1u);
  EXPECT_NE(keep.missing[0].find("8081/TCP belongs to another program now"), std::string::npos)
      << keep.missing[0];
  EXPECT_TRUE(bench.record.content.leases.empty());
  EXPECT_TRUE(bench.record.content.mappings.empty());
  EXPECT_EQ(bench.server.mappings().at({6, 8081}).nonce, theirs);
  // The probe and the one renewal, nothing more: no second try with another nonce.
  EXPECT_EQ(bench.server.requests().size(), sent_before + 2);
}

TEST(PortControlGateway, KeepRenewsAtHalfTheLifetimeAndMapsAgainWhenTheEpochGoesBack) {
  Bench bench;
  bench.server.SetLifetimeRange(20, 40);
  std::uint32_t epoch = 1000;
  bench.server.SetEpoch(epoch);
  const auto gateway = bench.Gateway();
  CollectionOf(*gateway)->Add(8080, "UDP", 8080, "127.0.0.1", true, "Chat");
  const std::string nonce = bench.record.content.leases.at(0).nonce;

  bench.Pass(10, epoch);
  LeaseKeep keep = gateway->Keep();
  EXPECT_TRUE(keep.restored.empty());
  ASSERT_TRUE(keep.next_due);
  EXPECT_EQ(*keep.next_due, 10s);

  bench.Pass(11, epoch);
  keep = gateway->Keep();
  ASSERT_EQ(keep.restored.size(), 1u);
  EXPECT_NE(keep.restored[0].find("renewed through PCP for 40 s"), std::string::npos)
      << keep.restored[0];
  EXPECT_EQ(bench.record.content.leases.at(0).nonce, nonce);
  EXPECT_EQ(bench.record.content.leases.at(0).renewed_at, bench.now.load());

  // The gateway restarts: its epoch starts again near 0, and it lost the mapping.
  bench.server.mappings();
  bench.Pass(5, epoch);
  epoch = 3;
  bench.server.SetEpoch(epoch);
  keep = gateway->Keep();
  ASSERT_EQ(keep.restored.size(), 1u);
  EXPECT_NE(keep.restored[0].find("mapped again (the gateway lost it: its epoch went back)"),
            std::string::npos)
      << keep.restored[0];
  EXPECT_EQ(bench.record.content.leases.at(0).epoch, 3);

  // A lease that ran out is made again too.
  bench.Pass(100, epoch);
  keep = gateway->Keep();
  ASSERT_EQ(keep.restored.size(), 1u);
  EXPECT_NE(keep.restored[0].find("its lease had run out"), std::string::npos);

  // A gateway that is away: said, and tried again after a quarter of the lifetime.
  bench.server.SetFault(Fault::kSilent);
  bench.Pass(30, epoch);
  keep = gateway->Keep();
  EXPECT_TRUE(keep.restored.empty());
  ASSERT_EQ(keep.missing.size(), 1u);
  EXPECT_NE(keep.missing[0].find("did not answer PCP; not renewed"), std::string::npos)
      << keep.missing[0];
  EXPECT_EQ(keep.next_due, 10s);
}

TEST(PortControlGateway, TheListIsTheRecordsForThisGatewayAndSaysSo) {
  Bench bench;
  std::uint32_t epoch = 1000;
  const auto gateway = bench.Gateway();
  auto collection = CollectionOf(*gateway);
  collection->Add(8080, "TCP", 8080, "127.0.0.1", true, "Web");
  bench.record.content.mappings.push_back({8080, "TCP", 8080, "127.0.0.1", "Web"});
  // Another gateway's lease is not listed here.
  RecordedLease elsewhere = bench.record.content.leases.at(0);
  elsewhere.external_port = 9999;
  elsewhere.gateway = "192.0.2.1";
  bench.record.content.leases.push_back(elsewhere);
  const auto requests_before = bench.server.requests().size();

  EXPECT_EQ(collection->Count(), 1);
  auto entries = collection->Enumerate();
  auto entry = entries->Next();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Description(), "Web");
  // From NAT-PMP's read-only address request, not from what the MAP reported.
  EXPECT_EQ(entry->ExternalIPAddress(), "203.0.113.10");
  EXPECT_TRUE(entry->Enabled());
  EXPECT_FALSE(entries->Next());
  EXPECT_TRUE(bench.notices.Told("which lists no mappings: the list is what the gateway record"));
  // Listing changes nothing: beside what found the gateway it sends one read-only request.
  const auto requests = bench.server.requests();
  ASSERT_EQ(requests.size(), requests_before + 1);
  EXPECT_EQ(requests.back(), (std::vector<std::uint8_t>{0, 0}));

  // After a restart of the gateway the entry shows as not in place.
  bench.Pass(60, epoch);
  bench.server.SetEpoch(2);
  collection = CollectionOf(*bench.Gateway());
  entry = collection->Enumerate()->Next();
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->Enabled());
}

TEST(PortControlGateway, NatPmpNeverSendsDeleteAll) {
  Bench bench(PortControlMethod::kNatPmp);
  const auto gateway = bench.Gateway();
  auto collection = CollectionOf(*gateway);
  collection->Add(5000, "UDP", 5000, "127.0.0.1", true, "a");
  collection->Remove(5000, "UDP");
  collection->Remove(5000, "UDP");  // no longer recorded: nothing sent
  for (const auto& request : bench.server.requests()) {
    if (request.size() >= 12 && request[1] != 0) {
      EXPECT_NE(request[4] << 8 | request[5], 0) << "a request for internal port 0";
    }
  }
  EXPECT_EQ(bench.server.requests().size(), 3u);  // address, map, delete
}

// Hostile and absent servers: every call ends within its deadline.
TEST(PortControlGateway, HostileServersEndInNothingOrAFailureInBoundedTime) {
  struct Case {
    Fault fault;
    PortControlMethod method;
    bool found;
  };
  const Case cases[] = {
      {Fault::kSilent, PortControlMethod::kPcp, false},
      {Fault::kWrongSource, PortControlMethod::kPcp, false},
      {Fault::kWrongSource, PortControlMethod::kNatPmp, false},
      {Fault::kTruncated, PortControlMethod::kPcp, false},
      {Fault::kTruncated, PortControlMethod::kNatPmp, false},
      {Fault::kNatPmpOnly, PortControlMethod::kPcp, false},
      {Fault::kNatPmpOnly, PortControlMethod::kNatPmp, true},
  };
  for (const Case& c : cases) {
    Bench bench(c.method);
    bench.server.SetFault(c.fault);
    const auto gateway = bench.Gateway(600ms);
    const auto started = Clock::now();
    const auto collection = CollectionOf(*gateway);
    const auto took = Clock::now() - started;
    EXPECT_EQ(collection != nullptr, c.found) << static_cast<int>(c.fault);
    EXPECT_LT(took, 2s) << static_cast<int>(c.fault);
    if (c.fault == Fault::kNatPmpOnly && c.method == PortControlMethod::kPcp) {
      // UNSUPP_VERSION from a NAT-PMP server: given up at once, not after the whole wait.
      EXPECT_LT(took, 300ms);
    }
  }
}

// A connected UDP socket learns from the ICMP port unreachable that nothing listens. Wine's
// Winsock does not pass that on (the probe then costs the window, beside UPnP's search).
#ifndef _WIN32
TEST(PortControlGateway, NoServerIsKnownAtOnce) {
  std::uint16_t closed = 0;
  {
    FakePortControlServer gone;
    closed = gone.port();
  }
  fakes::CallLog log;
  fakes::FakeGatewayRecord record(log);
  PortControlOptions options;
  options.server_address = "127.0.0.1";
  options.server_port = closed;
  options.timing.total = 2500ms;
  const auto gateway = CreatePortControlGateway(PortControlMethod::kPcp, record, nullptr, options);
  const auto started = Clock::now();
  EXPECT_FALSE(gateway->CreateNat()->StaticPortMappingCollection());
  EXPECT_LT(Clock::now() - started, 1s);
}
#endif

TEST(PortControlGateway, AServerThatFaultsAfterDiscoveryFailsTheCallInWords) {
  Bench bench;
  const auto gateway = bench.Gateway(500ms);
  const auto collection = CollectionOf(*gateway);
  ASSERT_TRUE(collection);
  bench.server.SetFault(Fault::kWrongSource);
  std::string why = FailureOf([&] { collection->Add(1, "TCP", 1, "127.0.0.1", true, ""); });
  EXPECT_NE(why.find("did not answer the PCP request for 1/TCP within 500 ms"), std::string::npos)
      << why;
  bench.server.SetFault(Fault::kOtherPort);
  why = FailureOf([&] { collection->Add(2, "TCP", 2, "127.0.0.1", true, ""); });
  EXPECT_NE(why.find("instead of 2"), std::string::npos) << why;
  why = FailureOf([&] { collection->Add(3, "SCTP", 3, "127.0.0.1", true, ""); });
  EXPECT_NE(why.find("TCP and UDP only"), std::string::npos) << why;
  why = FailureOf([&] { collection->Add(3, "TCP", 3, "10.9.9.9", true, ""); });
  EXPECT_NE(why.find("for this host only"), std::string::npos) << why;
}

// Every refusal says what the gateway answered, in the protocol's own words.
TEST(PortControlGateway, RefusalsAreToldInWords) {
  struct Case {
    PortControlMethod method;
    std::uint8_t result;
    const char* words;
  };
  const Case cases[] = {
      {PortControlMethod::kPcp, 2, "NOT_AUTHORIZED (2)"},
      {PortControlMethod::kPcp, 7, "NETWORK_FAILURE (7)"},
      {PortControlMethod::kPcp, 8, "NO_RESOURCES (8)"},
      {PortControlMethod::kPcp, 9, "UNSUPP_PROTOCOL (9)"},
      {PortControlMethod::kPcp, 11, "CANNOT_PROVIDE_EXTERNAL (11)"},
      {PortControlMethod::kPcp, 12, "ADDRESS_MISMATCH (12)"},
      {PortControlMethod::kPcp, 99, "unknown result (99)"},
      {PortControlMethod::kNatPmp, 2, "NOT_AUTHORIZED (2)"},
      {PortControlMethod::kNatPmp, 4, "OUT_OF_RESOURCES (4)"},
  };
  for (const Case& c : cases) {
    Bench bench(c.method);
    const auto gateway = bench.Gateway();
    const auto collection = CollectionOf(*gateway);
    ASSERT_TRUE(collection);
    bench.server.SetRefusal(c.result);
    const std::string why =
        FailureOf([&] { collection->Add(8080, "TCP", 8080, "127.0.0.1", true, "Web"); });
    EXPECT_NE(why.find(c.words), std::string::npos) << why;
    EXPECT_NE(why.find("refused the"), std::string::npos) << why;
    EXPECT_TRUE(bench.record.content.leases.empty());
  }
}

TEST(PortControlEpoch, FitsAsRfc6887SaysSo) {
  struct Case {
    std::int64_t recorded, now, elapsed;
    bool fits;
  };
  const Case cases[] = {
      {1000, 1000, 0, true},   {1000, 1060, 60, true},  {1000, 999, 0, true},
      {1000, 998, 0, false},   {1000, 3, 60, false},    {1000, 1060, 600, false},
      {1000, 5000, 60, false}, {0, 86400, 86400, true}, {100, 100 + 1600, 1700, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EpochFits(c.recorded, c.now, c.elapsed), c.fits)
        << c.recorded << " " << c.now << " " << c.elapsed;
  }
}

}  // namespace
}  // namespace portwright
