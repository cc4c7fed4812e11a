/*
 * Table-driven tests of TakenNs and LongestStallMs. Each stall gives a CPU, a start and an end in
 * nanoseconds, and a gap is given by its bounds and the CPUs before and after it.
 */
#include "machinestalls.h"

#include <gtest/gtest.h>

namespace {

// Nanoseconds per millisecond; every time in these tests is in nanoseconds.
constexpr int64_t ms = 1'000'000;

// One TakenNs case: a label for failure output, the stalls, the gap's bounds, the CPUs at its
// start and end, and the expected nanoseconds.
struct TakenCase {
    const char *what;
    std::vector<MachineStall> stalls;
    int64_t from, to;
    int cpuBefore, cpuAfter;
    int64_t expected;
};

} // namespace

// A UI gap is charged to the machine only for the time its own CPU (or the
// one it ended on) was taken, counted once however the stalls overlap.
TEST(MachineStalls, TheTakenPartOfAGap)
{
    // Worked numbers: the whole-machine case joins [5,15] and [6,16] into [5,16], which is 11 ms.
    // The one-CPU overlap joins [12,20] and [5,14] into [5,20], 15 ms, plus [25,26], 1 ms, which
    // is 16 ms. A stall from -5 to 40 is clipped to the gap's 30 ms.
    const std::vector<TakenCase> cases = {
        {"no stall", {}, 0, 30 * ms, 0, 0, 0},
        {"inside the gap", {{0, 5 * ms, 15 * ms}}, 0, 30 * ms, 0, 0, 10 * ms},
        {"cut at both ends of the gap", {{0, -5 * ms, 40 * ms}}, 0, 30 * ms, 0, 0, 30 * ms},
        {"another CPU's stall is not this gap's", {{1, 5 * ms, 15 * ms}}, 0, 30 * ms, 0, 0, 0},
        {"both CPUs count when the thread moved", {{1, 5 * ms, 15 * ms}}, 0, 30 * ms, 0, 1, 10 * ms},
        {"the whole machine taken: counted once",
         {{0, 5 * ms, 15 * ms}, {1, 6 * ms, 16 * ms}}, 0, 30 * ms, 0, 1, 11 * ms},
        {"overlapping stalls of one CPU, in any order",
         {{0, 12 * ms, 20 * ms}, {0, 5 * ms, 14 * ms}, {0, 25 * ms, 26 * ms}}, 0, 30 * ms, 0, 0, 16 * ms},
        {"a stall before the gap", {{0, -20 * ms, -1 * ms}}, 0, 30 * ms, 0, 0, 0},
        {"a stall right after the gap", {{0, 30 * ms, 40 * ms}}, 0, 30 * ms, 0, 0, 0},
    };
    for (const TakenCase &c : cases)
        EXPECT_EQ(TakenNs(c.stalls, c.from, c.to, c.cpuBefore, c.cpuAfter), c.expected) << c.what;
}

TEST(MachineStalls, TheLongestStallTouchingAWindow)
{
    const std::vector<MachineStall> stalls = {{0, -10 * ms, 2 * ms}, {1, 40 * ms, 90 * ms}, {0, 200 * ms, 300 * ms}};
    // In the window [0,100] ms, the stall on CPU 1 from 40 to 90 is the longest at 50 ms; the one
    // starting at 200 is outside.
    EXPECT_DOUBLE_EQ(LongestStallMs(stalls, 0, 100 * ms), 50.0) << "whole stalls, any CPU; the one after is out";
    // Only the stall from -10 to 2 touches [0,30]; it counts whole, 12 ms, not just the 2 ms
    // inside.
    EXPECT_DOUBLE_EQ(LongestStallMs(stalls, 0, 30 * ms), 12.0) << "one that began before the window counts whole";
    EXPECT_DOUBLE_EQ(LongestStallMs(stalls, 100 * ms, 150 * ms), 0.0);
}
