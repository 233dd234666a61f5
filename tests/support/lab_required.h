#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Lab tests need root, namespaces of their own and real components. Run by hand without them
// they skip; under scripts/test (and so CI), which sets PORTWRIGHT_LAB_REQUIRED=1, a lab test
// that cannot run fails, so that a green run means that every lab test ran.
namespace portwright::labenv {

inline bool Required() {
  const char* value = std::getenv("PORTWRIGHT_LAB_REQUIRED");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

}  // namespace portwright::labenv

// Skips the current test with `why`, or fails it when lab tests are required to run.
#define PORTWRIGHT_LAB_UNAVAILABLE(why)                                \
  do {                                                                 \
    const std::string lab_unavailable_why = (why);                     \
    if (::portwright::labenv::Required()) {                            \
      FAIL() << lab_unavailable_why                                    \
             << " (PORTWRIGHT_LAB_REQUIRED is set: lab tests may not " \
                "skip)";                                               \
    }                                                                  \
    GTEST_SKIP() << lab_unavailable_why;                               \
  } while (0)
