/*
 * Checks the quota parser on fixed texts, and the core count against the real affinity of the
 * process running the test.
 */
#include "pool/usable_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>

#include "support/test_support.h"

namespace dialsift {
namespace {

TEST(UsableCoresTest, QuotaTextGivesItsCoresRoundedUp) {
  const struct {
    const char* text;
    unsigned cores;
  } cases[] = {
      {"max 100000\n", 0},   {"200000 100000\n", 2}, {"150000 100000\n", 2},
      {"50000 100000", 1},   {"100000 100000\n", 1}, {"", 0},
      {"abc 100000\n", 0},   {"100000\n", 0},        {"100000 0\n", 0},
      {"100000 100000x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CoresOfQuota(c.text), c.cores) << c.text;
}

TEST(UsableCoresTest, FollowsTheAffinity) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  // Not an equality, since a cgroup quota may cut the count further.
  EXPECT_LE(UsableCores(), static_cast<unsigned>(CPU_COUNT(&set)));
  EXPECT_GE(UsableCores(), 1U);
  const std::string count = support::InChild([&set] {
    // Picks a CPU the mask already holds, as CPU 0 may not be in it.
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) return std::string("setaffinity failed");
    return std::to_string(UsableCores());
  });
  // Holds under a cgroup quota too, since one that is set rounds up to at least 1.
  EXPECT_EQ(count, "1");
}

}  // namespace
}  // namespace dialsift
