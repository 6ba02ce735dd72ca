// When the memory that ended sessions freed goes back to the system: not at every end while a
// server is busy, and never so late that a crowd that has left leaves its memory behind.

#include "Memory.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(GiveBackPacing, FollowsTheSessionsThatLeaveWithoutPayingAtEveryEnd)
{
    // For `busySeconds`, one of 200 terminals reconnecting every 10 ms; then `leaving` of the 200
    // leave within 200 ms. Busy: once a second, not a hundred times. Leaving: each time half or
    // fewer remain, about log2(200) times, the last at the last session's end.
    const struct
    {
        int busySeconds;
        int leaving;
        int fewest;
        int most;
        bool lastGivesBack;
    } rows[] = {{10, 0, 10, 11, false}, {0, 200, 2, 10, true}, {0, 199, 2, 10, true}, {10, 200, 11, 21, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.busySeconds << " s busy, then " << row.leaving << " leave");
        platform::GiveBackPacing pacing(1000);
        int givenBack = 0;
        bool last = false;
        auto end = [&](int serving, std::int64_t ms) {
            last = pacing.sessionEnded(serving, ms);
            givenBack += last ? 1 : 0;
        };
        for (std::int64_t ms = 0; ms < row.busySeconds * 1000; ms += 10)
            end(199, ms);
        for (int n = 1; n <= row.leaving; ++n)
            end(200 - n, row.busySeconds * 1000 + n);
        EXPECT_GE(givenBack, row.fewest);
        EXPECT_LE(givenBack, row.most);
        EXPECT_EQ(last, row.lastGivesBack);
    }
}
