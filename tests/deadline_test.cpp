// The monotonic clock's deadlines and the bounded waits built on them.
#include "deadline.h"

#include <gtest/gtest.h>

namespace {

TEST(Deadline, LeftTimeCountsDownAndNeverGoesBelowZero)
{
    deadline d = deadline_after_ms(10000);
    int64_t left = deadline_left_ms(d);
    EXPECT_GT(left, 9000);
    EXPECT_LE(left, 10000);
    EXPECT_EQ(deadline_left_ms(deadline_after_ms(-5)), 0);
    EXPECT_EQ(deadline_left_ms(deadline{clock_now_ms() - 1000}), 0);
}

TEST(DeadlineWait, ReadyAtOnceNeedsNoSleep)
{
    int polls = 0;
    wait_result r = deadline_wait(deadline_after_ms(60000), 1000, [&] { return ++polls > 0; }, [] { return false; });
    EXPECT_EQ(r, wait_result::ready);
    EXPECT_EQ(polls, 1);
}

TEST(DeadlineWait, ConditionThatComesTrueLaterIsSeen)
{
    int polls = 0;
    wait_result r = deadline_wait(deadline_after_ms(60000), 1, [&] { return ++polls == 3; }, [] { return false; });
    EXPECT_EQ(r, wait_result::ready);
    EXPECT_EQ(polls, 3);
}

TEST(DeadlineWait, ExpiresNoEarlierThanTheDeadlineAndTestsOnceMoreAtIt)
{
    int polls = 0;
    const int64_t start = clock_now_ms();
    wait_result r = deadline_wait(deadline_after_ms(60), 1000, [&] { return ++polls < 0; }, [] { return false; });
    EXPECT_EQ(r, wait_result::expired);
    EXPECT_GE(clock_now_ms() - start, 60);
    // Once before the sleep, which the deadline cuts to 60 ms, once after it.
    EXPECT_EQ(polls, 2);
}

TEST(DeadlineWait, StopComesBeforeTheCondition)
{
    int polls = 0;
    wait_result r = deadline_wait(deadline_after_ms(60000), 1, [&] { return ++polls > 0; }, [] { return true; });
    EXPECT_EQ(r, wait_result::stopped);
    EXPECT_EQ(polls, 0);
}

}  // namespace
