#pragma once
// What a test does when a fixture of ours (sshd, the simulated cluster, helvo-cloud, the sample
// artefacts) cannot start. Under ORVANE_CI=1 (.ci/run sets it) that is a failure, so CI cannot be
// green without running the tests. A limit of the machine itself (not root, no namespaces) stays
// a skip everywhere, and every skip says on stderr what did not run and why.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvane::test {

inline bool setupFailuresFail() {
  const char* value = std::getenv("ORVANE_CI");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

inline void announceSkip(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "\n*** %s SKIPPED: %s ***\n\n", what.c_str(), why.c_str());
  std::fflush(stderr);
}

}  // namespace orvane::test

// Ends the current test (body or SetUp) because `what` could not start for `reason`.
#define ORVANE_FIXTURE_UNAVAILABLE(what, reason, machineLimit)                                          \
  do {                                                                                                  \
    const std::string orvaneWhat_ = (what), orvaneReason_ = (reason);                                   \
    if (!(machineLimit) && ::orvane::test::setupFailuresFail())                                         \
      GTEST_FAIL() << orvaneWhat_ << " could not start (a failure under ORVANE_CI=1): " << orvaneReason_; \
    ::orvane::test::announceSkip(orvaneWhat_, orvaneReason_);                                           \
    GTEST_SKIP() << orvaneWhat_ << " SKIPPED: " << orvaneReason_;                                       \
  } while (0)
