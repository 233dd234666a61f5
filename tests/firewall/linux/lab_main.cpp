#include <gtest/gtest.h>

#include <iostream>

#include "lab_support.h"
#include "support/lab_required.h"

// Helper modes first: the traffic tests run copies of this binary as listeners, probes and
// a gateway's SSDP responder. Then the tests, inside a network namespace of their own.
int main(int argc, char** argv) {
  if (const int status = portwright::lab::RunHelperMode(argc, argv); status >= 0) return status;
  testing::InitGoogleTest(&argc, argv);
  if (!portwright::lab::EnterPrivateNetworkNamespace()) {
    std::cerr << "firewall lab: no network namespace of our own (needs root); tests "
              << (portwright::labenv::Required() ? "fail (PORTWRIGHT_LAB_REQUIRED is set)\n"
                                                 : "skip\n");
  }
  return RUN_ALL_TESTS();
}
