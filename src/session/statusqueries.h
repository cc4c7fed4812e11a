#pragma once

#include "constants.h"
#include "naxoinfo.h"
#include "timeslicer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>

namespace naxo {

class TGetStatusPage;
class WorkerRegistry;

// Schedules the status queries that discovery asks for:
// - one query per (MAC, address) at a time: a device that answers again
//   before its query has ended needs no second one;
// - at most kMaxRunning at once, so two hundred devices found together do
//   not starve the UI thread of CPU; the rest wait their turn in order;
// - results are merged a slice per event-loop pass, and waiting queries
//   start in the same slices.
class StatusQueryScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRunning = 8;
    // Queries waiting at most, and running or waiting per sending address:
    // a flood of made-up MACs from one address holds a few places, and the
    // real devices keep theirs.
    static constexpr int kMaxWaiting = 1024;
    static constexpr int kMaxPerSender = 4;

    // result gets every query's record and whether it succeeded, on the UI
    // thread, a slice at a time.
    StatusQueryScheduler(const NetworkProfile &profile, WorkerRegistry &registry,
                         std::function<void(const TNaxoInfo &, bool succeeded)> result, QObject *parent = nullptr);

    void request(const TNaxoInfo &info);
    // Forgets the waiting queries (devices of a search that is over; they
    // will answer again). Running ones finish and merge as usual.
    void clearQueue();
    // No query starts or merges any more.
    void stop() { m_stopped = true; }

    int running() const { return m_running; }
    int waiting() const { return int(m_queue.size()); }
    // No query running, waiting or waiting for its merge.
    bool idle() const { return m_inFlight.isEmpty() && m_finished.isEmpty(); }

private:
    static QString key(const TNaxoInfo &info);
    void start(const TNaxoInfo &info);
    void release(const TNaxoInfo &info);
    bool step();

    NetworkProfile m_profile;
    WorkerRegistry &m_registry;
    std::function<void(const TNaxoInfo &, bool)> m_result;
    TimeSlicer m_slicer;
    QList<QPointer<TGetStatusPage>> m_finished; // results waiting for their merge
    QList<TNaxoInfo> m_queue;
    QSet<QString> m_inFlight; // running or waiting
    QHash<QString, int> m_perSender; // running or waiting, by address
    int m_running = 0;
    bool m_stopped = false;
};

} // namespace naxo
