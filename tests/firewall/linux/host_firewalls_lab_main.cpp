#include <gtest/gtest.h>

#include <iostream>

#include "host_firewalls_lab.h"
#include "support/lab_required.h"

// Helper modes first (listeners and probes), then the tests inside network and mount
// namespaces of their own.
int main(int argc, char** argv) {
  if (const int status = portwright::lab::RunHelperMode(argc, argv); status >= 0) return status;
  testing::InitGoogleTest(&argc, argv);
  if (!portwright::lab::EnterPrivateNamespaces()) {
    std::cerr << "host firewalls lab: no namespaces of our own (needs root); tests "
              << (portwright::labenv::Required() ? "fail (PORTWRIGHT_LAB_REQUIRED is set)\n"
                                                 : "skip\n");
  }
  return RUN_ALL_TESTS();
}
