/*
 * Runs the three gateway operations without a usable gateway and expects one shared outcome: a
 * failure document saying "No IGD Found!". The first suite crosses the operations with three ways
 * the look-up can go wrong, nine cases, and also checks that nothing was changed; the second uses
 * an empty NAT section. The operations are called through one function pointer type, so they must
 * keep the same signature.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "core/failure.h"
#include "operation_fixture.h"

namespace portwright::testing {
namespace {

using GatewayOperation = std::string (*)(const GatewayContext&);

struct Operation {
  const char* name;
  GatewayOperation run;
};

// How the look-up for the gateway goes, and the "Error" that the document then carries.
struct Lookup {
  const char* name;
  bool present;
  const char* failing_member;  // nullptr: nothing fails
  // 0 when the collection is merely absent, as no call failed then.
  std::int32_t expected_error;
};

constexpr std::int32_t kPlatformFailure = -2147023174;  // as a gateway client might report

class GatewayLookupTest : public OperationTest,
                          public ::testing::WithParamInterface<std::tuple<Operation, Lookup>> {};

TEST_P(GatewayLookupTest, NoGatewayGivesNoIgdFoundWithTheRememberedNumber) {
  const auto& [operation, lookup] = GetParam();
  // File, status and gateway all hold something to act on, so an operation that went on past the
  // look-up would show in the checks below.
  WriteConfig(ConfigXml({}, {}, {{"Web", "8080", "TCP", "8080"}}));
  WriteStatus("<Quorvel><Network/></Quorvel>");
  nat.state.present = lookup.present;
  nat.state.mappings = {fakes::MappingData{8080, "TCP", 8080, "192.168.1.10", true, "Web", ""}};
  // For NoNatObject the planned number is not the expected one: Nat.Create fails with
  // kPlatformFailure, then reading the collection fails with kAbsentObject, and the later number
  // is kept.
  if (lookup.failing_member != nullptr) {
    log.FailAlways(lookup.failing_member, Failure(kPlatformFailure, "the gateway is unreachable"));
  }

  // The failure's own text must not come through; only the number tells the cases apart.
  EXPECT_TRUE(IsFailureDocument(operation.run(Gateway()), lookup.expected_error, "No IGD Found!"));

  EXPECT_EQ(nat.state.mappings.size(), 1u) << "nothing added or removed";
  EXPECT_EQ(log.CountOf("Mappings.Add") + log.CountOf("Mappings.Remove"), 0);
  EXPECT_EQ(log.CountOf("Pause.Sleep"), 0);
  EXPECT_EQ(ReadStatus(), "<Quorvel><Network/></Quorvel>");
}

INSTANTIATE_TEST_SUITE_P(
    EachOperation, GatewayLookupTest,
    ::testing::Combine(
        ::testing::Values(Operation{"QueryIGDNAT", &QueryIGDNAT},
                          Operation{"CfgIGDNAT", &CfgIGDNAT},
                          Operation{"ClearIGDNAT", &ClearIGDNAT}),
        ::testing::Values(Lookup{"CollectionAbsent", false, nullptr, 0},
                          // Without a NAT object, reading its collection fails in turn.
                          Lookup{"NoNatObject", true, "Nat.Create", error::kAbsentObject},
                          Lookup{"CollectionUnreadable", true, "Nat.StaticPortMappingCollection",
                                 kPlatformFailure})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

class NoGatewayFirstTest : public OperationTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(NoGatewayFirstTest, TheGatewayIsLookedUpBeforeTheSectionIsCounted) {
  nat.state.present = false;
  // With a gateway present, an empty section lets ClearIGDNAT succeed, so the failure here shows
  // that the look-up comes first.
  WriteConfig(ConfigXml({}, {}, {}));
  EXPECT_TRUE(IsFailureDocument(GetParam().run(Gateway()), 0, "No IGD Found!"));
}

INSTANTIATE_TEST_SUITE_P(EachOperation, NoGatewayFirstTest,
                         ::testing::Values(Operation{"QueryIGDNAT", &QueryIGDNAT},
                                           Operation{"CfgIGDNAT", &CfgIGDNAT},
                                           Operation{"ClearIGDNAT", &ClearIGDNAT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace portwright::testing
