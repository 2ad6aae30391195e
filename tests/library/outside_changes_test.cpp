#include <gtest/gtest.h>

#include <vector>

#include "library/outside_changes.h"

namespace zunavo {
namespace {

using std::chrono::milliseconds;
using Clock = OutsideChangePacer::Clock;

struct Look {
    int at_ms;
    bool changed;
};

// The looks of a refresher, which comes every second, or when the pacer asks for it, whichever
// is first; the moments at which the page is told.
std::vector<int> told_at(const std::vector<Look>& changes_at, int until_ms) {
    OutsideChangePacer pacer(milliseconds(4000), milliseconds(500));
    const Clock::time_point zero{};
    std::vector<int> told;
    size_t next_change = 0;
    int now = 0;
    while (now <= until_ms) {
        bool changed = false;
        while (next_change < changes_at.size() && changes_at[next_change].at_ms <= now)
            changed |= changes_at[next_change++].changed;
        if (pacer.look(zero + milliseconds(now), changed)) told.push_back(now);
        int next = now + 1000;
        if (const auto wanted = pacer.next_look())
            next = std::min(
                next,
                static_cast<int>(std::chrono::duration_cast<milliseconds>(*wanted - zero).count()));
        // A look comes after the commits it finds.
        now = std::max(next, now + 1);
    }
    return told;
}

// A commit every 100 ms from `from_ms` to `to_ms`, as another program's scan makes them.
std::vector<Look> stream(int from_ms, int to_ms) {
    std::vector<Look> looks;
    for (int t = from_ms; t <= to_ms; t += 100) looks.push_back({t, true});
    return looks;
}

// The first change of a stream is told at once, the rest at most every four seconds while the
// stream goes on, and its last change within about a second of its end, however the stream's
// end falls between two of those; with no change nothing is told.
TEST(OutsideChangePacer, TellsAStreamAtItsStartEveryFewSecondsAndSoonAfterItsEnd) {
    struct Case {
        const char* label;
        std::vector<Look> changes;
        std::vector<int> told;
    } cases[] = {
        {"nothing", {}, {}},
        {"one change", {{2500, true}}, {3000}},
        {"a second change soon after a told one", {{500, true}, {1500, true}}, {1000, 2000}},
        {"two changes far apart", {{500, true}, {9500, true}}, {1000, 9500}},
        // From 1,000 to 9,300 ms: the looks at 1,000, 5,000 and 9,000 find commits and tell;
        // the stream's last commits, just after that, are found at 9,500 and told at the quiet
        // look 500 ms later, not four seconds on.
        {"a stream ending just after a telling", stream(1000, 9300), {1000, 5000, 9000, 10000}},
        {"a stream ending just before a telling", stream(1000, 8900), {1000, 5000, 9000}},
    };
    for (const auto& c : cases) EXPECT_EQ(told_at(c.changes, 20000), c.told) << c.label;
}

// While a change waits, the next look is asked for by the end of the quiet or of the wait
// between two tellings, whichever is first; with nothing waiting, no look is asked for.
TEST(OutsideChangePacer, AsksForTheLookThatCanTellNext) {
    OutsideChangePacer pacer(milliseconds(4000), milliseconds(500));
    const Clock::time_point zero{};
    EXPECT_FALSE(pacer.next_look());
    EXPECT_TRUE(pacer.look(zero, true));
    EXPECT_FALSE(pacer.pending());
    EXPECT_EQ(pacer.next_look(), zero + milliseconds(500));
    EXPECT_FALSE(pacer.look(zero + milliseconds(500), false));
    EXPECT_FALSE(pacer.next_look());
    EXPECT_FALSE(pacer.look(zero + milliseconds(1000), true));
    EXPECT_TRUE(pacer.pending());
    EXPECT_EQ(pacer.next_look(), zero + milliseconds(1500));
    EXPECT_FALSE(pacer.look(zero + milliseconds(1500), true));
    EXPECT_FALSE(pacer.look(zero + milliseconds(3800), true));
    EXPECT_EQ(pacer.next_look(), zero + milliseconds(4000));
    EXPECT_TRUE(pacer.look(zero + milliseconds(4000), true));
    EXPECT_EQ(pacer.next_look(), zero + milliseconds(4500));
    EXPECT_FALSE(pacer.look(zero + milliseconds(4500), false));
    EXPECT_FALSE(pacer.next_look());
}

}  // namespace
}  // namespace zunavo
