#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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
// is first, and every 200 ms while the pacer asks for a look; the moments at which the page is
// told.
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
            next =
                std::min({next, now + 200,
                          static_cast<int>(
                              std::chrono::duration_cast<milliseconds>(*wanted - zero).count())});
        // A look comes after the commits it finds.
        now = std::max(next, now + 1);
    }
    return told;
}

// A commit every `every_ms` from `from_ms` to `to_ms`: another program's scan (100 ms), or a
// slow writer.
std::vector<Look> stream(int from_ms, int to_ms, int every_ms = 100) {
    std::vector<Look> looks;
    for (int t = from_ms; t <= to_ms; t += every_ms) looks.push_back({t, true});
    return looks;
}

// The first change of a stream is told at once, the rest at most every four seconds while the
// stream goes on, however slowly it goes (a slow writer's pauses are not its end), and its last
// change within about a second of its end, however the stream's end falls between two of
// those; with no change nothing is told.
TEST(OutsideChangePacer, TellsAStreamAtItsStartEveryFewSecondsAndSoonAfterItsEnd) {
    struct Case {
        const char* label;
        std::vector<Look> changes;
        std::vector<int> told;
    } cases[] = {
        {"nothing", {}, {}},
        {"one change", {{2500, true}}, {3000}},
        // Found at 1,600 ms, up to 1,600 ms after the told one (made after the look at 0): told
        // once quiet for twice that, as a slow writer's second commit would be.
        {"a second change soon after a told one", {{500, true}, {1500, true}}, {1000, 4800}},
        {"two changes far apart", {{500, true}, {9500, true}}, {1000, 10000}},
        // From 1,000 to 9,300 ms: the looks at 1,000, 5,000 and 9,000 find commits and tell;
        // the stream's last commits, just after that, are found at 9,200 and 9,400 and told at
        // the quiet look 500 ms later, not four seconds on.
        {"a stream ending just after a telling", stream(1000, 9300), {1000, 5000, 9000, 9900}},
        {"a stream ending just before a telling", stream(1000, 8900), {1000, 5000, 9000}},
        // Its last change 800 ms after a telling: the stream's quick pauses count, not that one.
        {"a stream's last change a moment after a telling",
         [] {
             auto looks = stream(1000, 5000);
             looks.push_back({5800, true});
             return looks;
         }(),
         {1000, 5000, 6300}},
        // Another program's change alone, 2.5 s after a quick stream's end: told soon after it,
        // as the stream's quick pauses would end it.
        {"a change alone soon after a stream's end",
         [] {
             auto looks = stream(1000, 5000);
             looks.push_back({7500, true});
             return looks;
         }(),
         {1000, 5000, 8100}},
        // A commit every 1.5 s (or 2.5 s) for 20 s: told with the first commit four seconds or
        // more after a telling, not after each pause; the last commit, when it was not told
        // with a telling, once quiet for twice the pauses.
        {"a slow writer", stream(1000, 21000, 1500), {1000, 5600, 10000, 14600, 19000, 23800}},
        {"a slower writer", stream(1000, 21000, 2500), {1000, 6000, 11000, 16000, 21000}},
        // Its commits come a little late on a busy machine: still no telling more.
        {"a slow writer running late",
         [] {
             std::vector<Look> looks;
             for (int t = 1000, i = 0; t <= 21000; t += 1500 + (i++ % 3) * 100)
                 looks.push_back({t, true});
             return looks;
         }(),
         {1000, 5800, 10600, 15400, 20200}},
    };
    for (const auto& c : cases) EXPECT_EQ(told_at(c.changes, 30000), c.told) << c.label;
}

// A writer committing every 1.5 s for 20 s, whichever moment between the refresher's looks its
// commits fall on (its first one is found up to a second after it was made, the others soon
// after), or with two commits close together: told with its first commit, at most every four
// seconds while it goes on, and its last commit within four seconds of it; six times at most.
TEST(OutsideChangePacer, TellsASlowWriterAtMostEveryFourSecondsWhereverItsCommitsFall) {
    struct Case {
        std::string label;
        std::vector<Look> changes;
    };
    std::vector<Case> cases;
    for (int lag = 0; lag < 1500; lag += 50)
        cases.push_back(
            {std::to_string(lag) + " ms after a look", stream(1000 + lag, 21000 + lag, 1500)});
    // The writer's first commit late (its program slow to start), a moment before its second.
    for (int first = 1000; first < 1500; first += 100) {
        auto looks = stream(1500, 21000, 1500);
        looks.insert(looks.begin(), {first, true});
        cases.push_back({"its first commit at " + std::to_string(first) + " ms", looks});
    }
    // One commit more between two of its own (two made at once after a wait for a lock).
    for (int extra = 6000; extra < 12000; extra += 350) {
        auto looks = stream(1000, 21000, 1500);
        looks.push_back({extra, true});
        std::sort(looks.begin(), looks.end(),
                  [](const Look& a, const Look& b) { return a.at_ms < b.at_ms; });
        cases.push_back({"a commit more at " + std::to_string(extra) + " ms", looks});
    }
    for (const auto& c : cases) {
        const auto told = told_at(c.changes, 40000);
        const int first = c.changes.front().at_ms;
        const int last = c.changes.back().at_ms;
        ASSERT_FALSE(told.empty()) << c.label;
        EXPECT_LE(told.size(), 6u) << c.label;
        EXPECT_LE(told.front(), first + 1000) << c.label;
        EXPECT_GE(told.back(), last) << c.label;
        EXPECT_LE(told.back(), last + 4000) << c.label;
        // Every telling before the one of its end comes four seconds or more after the last.
        for (size_t i = 1; i + 1 < told.size(); ++i)
            EXPECT_GE(told[i] - told[i - 1], 4000) << c.label << ", telling " << i;
    }
}

// While a change waits, the next look is asked for by the end of the quiet (twice the middle one
// of the stream's last three pauses, the shorter of two, at least 500 ms); with nothing waiting, by
// the end of the four seconds after the last change in which the stream may go on; then no look is
// asked for.
TEST(OutsideChangePacer, AsksForTheLookThatCanTellNext) {
    OutsideChangePacer pacer(milliseconds(4000), milliseconds(500));
    const Clock::time_point zero{};
    EXPECT_FALSE(pacer.next_look());
    EXPECT_TRUE(pacer.look(zero, true));
    EXPECT_FALSE(pacer.pending());
    EXPECT_EQ(pacer.next_look(), zero + milliseconds(4000));
    EXPECT_FALSE(pacer.look(zero + milliseconds(500), false));
    EXPECT_EQ(pacer.next_look(), zero + milliseconds(4000));
    // A pause of 1,000 ms: quiet for 2,000 ms ends the stream.
    EXPECT_FALSE(pacer.look(zero + milliseconds(1000), true));
    EXPECT_TRUE(pacer.pending());
    EXPECT_EQ(pacer.next_look(), zero + milliseconds(3000));
    // Pauses of 1,000 and 500 ms: the shorter one counts, quiet for 1,000 ms.
    EXPECT_FALSE(pacer.look(zero + milliseconds(1500), true));
    EXPECT_EQ(pacer.next_look(), zero + milliseconds(2500));
    // Pauses of 1,000, 500 and 2,300 ms: the middle one counts, quiet for 2,000 ms. The wait
    // between two tellings is over at 4,000 ms: a change found then is told at once.
    EXPECT_FALSE(pacer.look(zero + milliseconds(3800), true));
    EXPECT_EQ(pacer.next_look(), zero + milliseconds(5800));
    EXPECT_TRUE(pacer.look(zero + milliseconds(4000), true));
    EXPECT_EQ(pacer.next_look(), zero + milliseconds(8000));
    EXPECT_FALSE(pacer.look(zero + milliseconds(4500), false));
    EXPECT_EQ(pacer.next_look(), zero + milliseconds(8000));
    EXPECT_FALSE(pacer.look(zero + milliseconds(8000), false));
    EXPECT_FALSE(pacer.next_look());
}

}  // namespace
}  // namespace zunavo
