#pragma once

#include <QElapsedTimer>
#include <cstdio>
#include <QFile>
#include <QTimer>
#include <sys/resource.h>
#include <sched.h>
#include <vector>
#include "machinestalls.h"

// Measures how late the UI thread's event loop runs a 1 ms timer: the
// longest gap between two firings, less the interval, is the longest stall.
// A machine-stall watch runs alongside; the part of a gap in which the host
// had taken the UI thread's CPU away is the machine's, and the net figure
// leaves it out.
class StallProbe {
public:
    struct Result {
        double rawMs = 0;     // the longest gap, as the user would feel it
        double netMs = 0;     // the longest gap less the machine's own stalls in it
        double machineMs = 0; // the machine's longest stall while the probe ran
        bool realtime = false; // the watch could tell the machine's stalls apart
    };

    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const int64_t now = MachineStallWatch::nowNs();
            const int cpu = sched_getcpu();
            // The thread's CPU time feeds only the gap trace; a system call
            // on every tick of the measured thread is not needed otherwise.
            const double busy = m_trace ? threadCpuMs() : 0.0;
            if (m_last >= 0 && now - m_last > 2'000'000)
                m_gaps.push_back({m_last, now, m_lastCpu, cpu, busy - m_lastBusy});
            m_last = now;
            m_lastCpu = cpu;
            m_lastBusy = busy;
        });
    }
    void start()
    {
        m_gaps.clear();
        m_last = -1;
        // NAXO_BENCH_NO_WATCH=1: no sleepers, raw figures only (the
        // sleepers preempt every thread once a millisecond).
        if (!qEnvironmentVariableIsSet("NAXO_BENCH_NO_WATCH"))
            m_watch.start();
        m_from = MachineStallWatch::nowNs();
        m_timer.start();
    }
    Result stop()
    {
        m_timer.stop();
        const int64_t to = MachineStallWatch::nowNs();
        m_watch.stop();
        Result r;
        r.realtime = m_watch.realtime();
        r.machineMs = m_watch.longestMs(m_from, to);
        for (const Gap &g : m_gaps) {
            const int64_t taken = r.realtime ? m_watch.takenNs(g.fromNs, g.toNs, g.cpuBefore, g.cpuAfter) : 0;
            const double raw = (g.toNs - g.fromNs) / 1e6 - 1.0;
            const double net = (g.toNs - g.fromNs - taken) / 1e6 - 1.0;
            r.rawMs = std::max(r.rawMs, raw);
            r.netMs = std::max(r.netMs, net);
            if (m_trace && raw > 8)
                fprintf(stderr, "gap %.1f ms at %.1f ms (%.3f) on CPU %d/%d: machine took %.1f ms, UI thread counted busy %.1f ms\n",
                        raw, (g.fromNs - m_from) / 1e6, g.fromNs / 1e9, g.cpuBefore, g.cpuAfter, taken / 1e6, g.busyMs);
        }
        return r;
    }

private:
    static double threadCpuMs()
    {
        rusage t{};
        getrusage(RUSAGE_THREAD, &t);
        return t.ru_utime.tv_sec * 1e3 + t.ru_utime.tv_usec / 1e3 + t.ru_stime.tv_sec * 1e3 + t.ru_stime.tv_usec / 1e3;
    }

    struct Gap {
        int64_t fromNs, toNs;
        int cpuBefore, cpuAfter;
        double busyMs;
    };
    const bool m_trace = qEnvironmentVariableIsSet("NAXO_BENCH_GAPS");
    QTimer m_timer;
    MachineStallWatch m_watch;
    std::vector<Gap> m_gaps;
    int64_t m_from = 0;
    int64_t m_last = -1;
    int m_lastCpu = -1;
    double m_lastBusy = 0;
};

inline double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// CPU time of the children this process has waited for (curl runs).
inline double childrenCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// "VmRSS" or "VmHWM" of this process, in MB.
inline double memoryMb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

#include <QEventLoop>
#include <functional>

// Waits in a real event loop (QTest's waits sleep between passes, which a
// stall probe would count as stalls). True when pred held in time.
inline bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer poll, deadline;
    bool ok = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (pred()) {
            ok = true;
            loop.quit();
        }
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(2);
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    loop.exec();
    return ok;
}

inline void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
