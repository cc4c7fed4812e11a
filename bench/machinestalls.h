#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// On a virtual machine the host can take a CPU away from the guest for tens
// of milliseconds; no thread of ours runs then, whatever it is doing. This
// watch puts one sleeper per CPU, pinned to it and at real-time priority,
// that wakes every millisecond: when it wakes late, nothing in the guest
// could have run on that CPU, so the interval is the machine's, not the
// tool's. The stall probe subtracts those intervals from the UI thread's gaps.
// One interval in which a CPU was taken from the guest.
struct MachineStall {
    int cpu;
    int64_t fromNs; // CLOCK_MONOTONIC
    int64_t toNs;
};

// The longest stall of any CPU that overlaps [fromNs, toNs], in ms.
double LongestStallMs(const std::vector<MachineStall> &stalls, int64_t fromNs, int64_t toNs);
// How much of [fromNs, toNs] the given CPUs spent taken away: the union of
// their stalls within it, since both can be taken at once.
int64_t TakenNs(const std::vector<MachineStall> &stalls, int64_t fromNs, int64_t toNs, int cpuA, int cpuB);

class MachineStallWatch {
public:
    using Stall = MachineStall;

    MachineStallWatch() = default;
    MachineStallWatch(const MachineStallWatch &) = delete;
    MachineStallWatch &operator=(const MachineStallWatch &) = delete;
    ~MachineStallWatch() { stop(); }

    void start();
    void stop();

    // True when every sleeper got real-time priority (needs root or
    // CAP_SYS_NICE). Without it a sleeper can be late because of our own
    // threads, and its stalls prove nothing about the machine.
    bool realtime() const { return m_realtime; }
    // The stalls seen, after stop().
    const std::vector<Stall> &stalls() const { return m_stalls; }
    double longestMs(int64_t fromNs, int64_t toNs) const { return LongestStallMs(m_stalls, fromNs, toNs); }
    int64_t takenNs(int64_t fromNs, int64_t toNs, int cpuA, int cpuB) const
    {
        return TakenNs(m_stalls, fromNs, toNs, cpuA, cpuB);
    }

    static int64_t nowNs();

private:
    struct Sleeper {
        std::thread thread;
        std::vector<Stall> stalls;
        bool realtime = false;
    };
    static void sleepLoop(int cpu, Sleeper &self, const std::atomic_bool &stop, std::atomic_int &ready);

    std::atomic_bool m_stop{false};
    std::vector<Sleeper> m_sleepers;
    std::vector<Stall> m_stalls;
    bool m_realtime = false;
};
