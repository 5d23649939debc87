/*
 * Checks that a fixed time is returned exactly and that clearing it brings the system clock back.
 */
#include "support/clock.h"

#include <ctime>
#include <gtest/gtest.h>

TEST(Clock, FixedTimeReplacesSystemClockUntilCleared) {
  qstd::ClockSetFixed(1700000000);
  EXPECT_EQ(qstd::ClockNow(), 1700000000);
  qstd::ClockClearFixed();
  int64_t now = qstd::ClockNow();
  EXPECT_LE(std::llabs(now - static_cast<int64_t>(std::time(nullptr))), 2);
}
