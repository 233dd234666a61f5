/*
 * Checks how EnableUPNPService walks the firewall's service list: it reads types in order, enables
 * the first entry of type 1 and stops there. One suite runs it over different lists and counts the
 * logged calls; the other plans a failure at successive steps and expects a failure document. That
 * document is created only on failure, so success gives the empty text.
 */
#include <gtest/gtest.h>

#include "core/failure.h"
#include "operation_fixture.h"

namespace portwright::testing {
namespace {

using fakes::ServiceData;

// The service list before, which entries are enabled afterwards, how many types were read.
struct ServiceCase {
  const char* name;
  std::vector<ServiceData> services;
  std::vector<bool> enabled_after;
  // Shows where the walk stopped: with type 1 in second place, two types are read and the third
  // entry is left alone.
  int types_read;
  int writes;
};

class EnableUPNPServiceTest : public OperationTest,
                              public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(EnableUPNPServiceTest, EnablesOnlyTheFirstUpnpEntryAndReturnsTheEmptyText) {
  firewall.state.services = GetParam().services;

  EXPECT_EQ(EnableUPNPService(Firewall()), "");

  std::vector<bool> enabled;
  for (const ServiceData& service : firewall.state.services) enabled.push_back(service.enabled);
  EXPECT_EQ(enabled, GetParam().enabled_after);
  EXPECT_EQ(log.CountOf("Service.Type"), GetParam().types_read);
  EXPECT_EQ(log.CountOf("Service.SetEnabled"), GetParam().writes);
  EXPECT_EQ(log.CountOf("Docs.Create"), 0) << "no document on the normal path";
}

// AlreadyEnabled still expects one write, so the present state is no reason to skip it. A list
// without type 1 is no error and gives no write.
INSTANTIATE_TEST_SUITE_P(
    Services, EnableUPNPServiceTest,
    ::testing::Values(
        ServiceCase{
            "UpnpInTheMiddle", {{0, false}, {1, false}, {2, false}}, {false, true, false}, 2, 1},
        ServiceCase{"TwoUpnpEntries", {{1, false}, {1, false}}, {true, false}, 1, 1},
        ServiceCase{"AlreadyEnabled", {{2, true}, {1, true}}, {true, true}, 2, 1},
        ServiceCase{"NoUpnpEntry", {{0, false}, {2, false}}, {false, false}, 2, 0},
        ServiceCase{"EmptyList", {}, {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailingStep {
  const char* member;
  int k;
};

class EnableUPNPServiceFailureTest : public OperationTest,
                                     public ::testing::WithParamInterface<FailingStep> {};

TEST_P(EnableUPNPServiceFailureTest, StopsWithTheFailureDocument) {
  // Type 1 comes last, so failing the second Next or the second Type stops the walk before it gets
  // there.
  firewall.state.services = {{0, false}, {2, false}, {1, false}};
  log.FailAt(GetParam().member, GetParam().k, Failure(-2147024891, "refused"));

  EXPECT_TRUE(IsFailureDocument(EnableUPNPService(Firewall()), -2147024891, "refused"));
  // A failed call is logged too: the comparison counts as 1 when SetEnabled is the failing step
  // and as 0 for the steps before it.
  EXPECT_EQ(log.CountOf("Service.SetEnabled"),
            std::string(GetParam().member) == "Service.SetEnabled");
  EXPECT_FALSE(firewall.state.services[2].enabled);
  EXPECT_EQ(log.CountOf("Docs.Create"), 1) << "a new instance for the failure document";
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, EnableUPNPServiceFailureTest,
    ::testing::Values(FailingStep{"Firewall.CheckMayChange", 1},
                      FailingStep{"Firewall.CreateManager", 1}, FailingStep{"Mgr.LocalPolicy", 1},
                      FailingStep{"Policy.CurrentProfile", 1}, FailingStep{"Profile.Services", 1},
                      FailingStep{"Services.Enumerate", 1}, FailingStep{"Services.Next", 2},
                      FailingStep{"Service.Type", 2}, FailingStep{"Service.SetEnabled", 1}),
    [](const auto& info) {
      std::string name = info.param.member;
      // GoogleTest does not accept a dot in these names, so Service.Type becomes ServiceType.
      std::erase(name, '.');
      return name;
    });

TEST_F(EnableUPNPServiceFailureTest, TheComponentIsNeededOnlyByTheHandler) {
  firewall.state.services = {{1, false}};
  log.FailAlways("Docs.Create");
  EXPECT_EQ(EnableUPNPService(Firewall()), "");

  // The entry is enabled by now, yet SetEnabled is called again and fails. With Docs.Create
  // failing too, no document can be built and the exception escapes.
  log.FailAlways("Service.SetEnabled");
  EXPECT_THROW(EnableUPNPService(Firewall()), Failure);
}

}  // namespace
}  // namespace portwright::testing
