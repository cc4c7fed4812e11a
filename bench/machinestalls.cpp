/*
 * Runs one sleeper thread per allowed CPU, pinned there at SCHED_FIFO priority, that sleeps to
 * absolute 1 ms deadlines and records each wake more than 1 ms late as a stall. start() spawns the
 * sleepers and waits until each has set its affinity and priority; stop() raises the shared flag,
 * joins them and merges their stall lists and real-time flags. The free functions then query the
 * merged stalls by time window.
 */
#include "machinestalls.h"

#include <algorithm>
#include <ctime>
#include <pthread.h>
#include <sched.h>

namespace {
constexpr int64_t kPeriodNs = 1'000'000;
// Later than this is a stall; less is timer and wake-up latency.
constexpr int64_t kLateNs = 1'000'000;
} // namespace

int64_t MachineStallWatch::nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void MachineStallWatch::sleepLoop(int cpu, Sleeper &self, const std::atomic_bool &stop, std::atomic_int &ready)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    const bool pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    sched_param rt{};
    rt.sched_priority = 1;
    // Priority is tried only once pinned, so realtime stays false for a sleeper not held on its
    // CPU.
    self.realtime = pinned && pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt) == 0;
    ++ready;
    int64_t due = nowNs() + kPeriodNs;
    while (!stop.load(std::memory_order_relaxed)) {
        timespec at{time_t(due / 1'000'000'000), long(due % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        const int64_t woke = nowNs();
        if (woke - due > kLateNs)
            self.stalls.push_back({cpu, due, woke});
        // Skips missed periods: due 10 ms, woke 25 ms gives next due max(11, 25.5) = 25.5 ms, not
        // a burst of late catch-up wakes.
        due = std::max(due + kPeriodNs, woke + kPeriodNs / 2);
    }
}

void MachineStallWatch::start()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    const int cpus = CPU_COUNT(&allowed);
    m_stop = false;
    m_sleepers = std::vector<Sleeper>(size_t(cpus));
    std::atomic_int ready{0};
    size_t k = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && k < m_sleepers.size(); ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        Sleeper &s = m_sleepers[k++];
        s.thread = std::thread(sleepLoop, cpu, std::ref(s), std::cref(m_stop), std::ref(ready));
    }
    // ready lives on this stack, so start() must wait for all k threads to count in before it
    // returns.
    while (ready.load() < int(k))
        std::this_thread::yield();
}

void MachineStallWatch::stop()
{
    if (m_sleepers.empty())
        return;
    m_stop = true;
    // ANDed over the sleepers: true only when every one got SCHED_FIFO.
    m_realtime = true;
    m_stalls.clear();
    for (Sleeper &s : m_sleepers) {
        s.thread.join();
        m_realtime = m_realtime && s.realtime;
        m_stalls.insert(m_stalls.end(), s.stalls.begin(), s.stalls.end());
    }
    m_sleepers.clear();
}

double LongestStallMs(const std::vector<MachineStall> &stalls, int64_t fromNs, int64_t toNs)
{
    int64_t longest = 0;
    for (const MachineStall &s : stalls) {
        if (s.toNs > fromNs && s.fromNs < toNs)
            longest = std::max(longest, s.toNs - s.fromNs);
    }
    return longest / 1e6;
}

int64_t TakenNs(const std::vector<MachineStall> &stalls, int64_t fromNs, int64_t toNs, int cpuA, int cpuB)
{
    std::vector<std::pair<int64_t, int64_t>> parts;
    for (const MachineStall &s : stalls) {
        if ((s.cpu == cpuA || s.cpu == cpuB) && s.toNs > fromNs && s.fromNs < toNs)
            parts.emplace_back(std::max(s.fromNs, fromNs), std::min(s.toNs, toNs));
    }
    std::sort(parts.begin(), parts.end());
    int64_t taken = 0, reached = fromNs;
    for (const auto &[a, b] : parts) {
        // reached is the union's end so far: window [0,10] with parts [2,6] and [4,8] adds 4, then
        // 8 - 6 = 2, total 6.
        const int64_t from = std::max(a, reached);
        if (b > from) {
            taken += b - from;
            reached = b;
        }
    }
    return taken;
}
