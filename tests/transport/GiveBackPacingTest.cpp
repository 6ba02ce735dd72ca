// When the memory that ended sessions freed goes back to the system: not at every end while a
// server is busy, and never so late that a crowd that has left leaves its memory behind.

#include "Memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct End
{
    int serving; // the sessions left once this one has ended
    std::int64_t ms;
};

// For `seconds`, one terminal of `terminals` reconnecting every 10 ms; then `leaving` of 200
// leave in 200 ms.
std::vector<End> ends(int seconds, int leaving, int terminals = 200)
{
    std::vector<End> all;
    for (std::int64_t ms = 0; ms < seconds * 1000; ms += 10)
        all.push_back({terminals - 1, ms});
    for (int n = 1; n <= leaving; ++n)
        all.push_back({200 - n, seconds * 1000 + n});
    return all;
}

struct PacingRow
{
    const char *name;
    std::vector<End> ends;
    int fewest;
    int most;
    bool lastGivesBack;
};

void PrintTo(const PacingRow &row, std::ostream *out)
{
    *out << row.name;
}

class GiveBack : public ::testing::TestWithParam<PacingRow>
{
};

TEST_P(GiveBack, FollowsTheSessionsThatLeaveWithoutPayingAtEveryEnd)
{
    const PacingRow &row = GetParam();
    platform::GiveBackPacing pacing(1000);
    int givenBack = 0;
    bool last = false;
    for (const End &end : row.ends) {
        last = pacing.sessionEnded(end.serving, end.ms);
        givenBack += last ? 1 : 0;
    }
    EXPECT_GE(givenBack, row.fewest);
    EXPECT_LE(givenBack, row.most);
    EXPECT_EQ(last, row.lastGivesBack);
}

// Busy: once a second, not a hundred times. Leaving: each time half or fewer remain, about
// log2(200) times, the last at the last session's end.
INSTANTIATE_TEST_SUITE_P(Sessions, GiveBack,
                         ::testing::Values(PacingRow{"Busy", ends(10, 0), 10, 11, false},
                                           PacingRow{"AllLeaveAtOnce", ends(0, 200), 2, 10, true},
                                           PacingRow{"AllButOneLeave", ends(0, 199), 2, 10, true},
                                           PacingRow{"BusyThenAllLeave", ends(10, 200), 11, 21, true},
                                           PacingRow{"LoneTerminal", ends(5, 0, 1), 5, 6, false}),
                         [](const ::testing::TestParamInfo<PacingRow> &info) { return std::string(info.param.name); });

} // namespace
