#pragma once

#include "core/constants.h"
#include "core/naxoinfo.h"
#include "session/timeslicer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <optional>
#include <utility>

namespace naxo {

class TGetStatusPage;
class WorkerRegistry;

// Schedules the status queries that discovery asks for, so that no crowd of
// senders, real or made up, keeps a real device out of the table:
// - one query per (MAC, address) at a time: a device that answers again
//   before its query has ended needs no second one;
// - devices the table lists already are asked first, in order;
// - newcomers are asked in turn by sending address (round-robin), one query
//   per address at a time, and at most kMaxPerSender running or waiting per
//   address: a hundred MACs behind one address wait behind each other;
// - an address whose query failed is left alone for a while (4 s, doubling
//   to 64 s while it keeps failing) and what waits for it is dropped: a
//   silent address costs one time-out per while, not one per MAC and round.
//   A listed device is never held back (a device that resets is asked
//   again as soon as it answers);
// - at most kMaxRunning at once. A query waiting for a connection costs no
//   CPU (the workers run below the UI thread's priority), and a silent
//   address holds its place for the whole time-out: the limit is set so
//   that a few hundred silent addresses are through in seconds;
// - at most kMaxStarting in their first kStartingMs. A device on the LAN
//   answers within that time, and its query's CPU (thread, connection,
//   parse) is spent in it: a thousand answering devices never have more than
//   a few queries at work beside the UI thread on a small PC, while a query
//   that waits longer (a silent address, a slow device) costs nothing and
//   makes room for the next;
// - results are merged a slice per event-loop pass, and waiting queries
//   start in the same slices.
class StatusQueryScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRunning = 128;
    static constexpr int kMaxStarting = 8;
    static constexpr int kStartingMs = 100;
    static constexpr int kMaxWaiting = 1024;
    static constexpr int kMaxPerSender = 4;
    static constexpr int kFirstBackoffMs = 4000;
    static constexpr int kMaxBackoffMs = 64000;
    static constexpr int kMaxBackoffEntries = 8192;

    // result gets every query's record and whether it succeeded, on the UI
    // thread, a slice at a time.
    StatusQueryScheduler(const NetworkProfile &profile, WorkerRegistry &registry,
                         std::function<void(const TNaxoInfo &, bool succeeded)> result, QObject *parent = nullptr);

    // listed: the table has a row for this MAC at this address.
    void request(const TNaxoInfo &info, bool listed = false);
    // Forgets the waiting queries (devices of a search that is over; they
    // will answer again). Running ones finish and merge as usual.
    void clearQueue();
    // No query starts or merges any more.
    void stop() { m_stopped = true; }

    int running() const { return m_running; }
    int waiting() const { return m_waiting; }
    // No query running, waiting or waiting for its merge.
    bool idle() const { return m_inFlight.isEmpty() && m_finished.isEmpty(); }
    // The address is left alone after failed queries (newcomers only).
    bool backedOff(const QString &address) const;

private:
    struct Sender {
        QList<TNaxoInfo> waiting; // newcomers, oldest first
        int share = 0;            // running or waiting, both lanes
        int running = 0;
        bool inTurn = false;      // listed in m_turns
    };
    struct Backoff {
        qint64 untilMs = 0;
        int delayMs = 0;
    };

    static QString key(const TNaxoInfo &info);
    void start(const TNaxoInfo &info);
    void release(const TNaxoInfo &info);
    std::optional<TNaxoInfo> next();
    bool startOne();
    int startingNow();
    void failed(const QString &address);
    bool step();

    NetworkProfile m_profile;
    WorkerRegistry &m_registry;
    std::function<void(const TNaxoInfo &, bool)> m_result;
    TimeSlicer m_slicer;
    // Results waiting for their merge, each with what it asked; its key
    // stays in flight until then.
    QList<std::pair<QPointer<TGetStatusPage>, TNaxoInfo>> m_finished;
    QList<TNaxoInfo> m_listed;                  // listed devices waiting, served first
    QHash<QString, Sender> m_senders;           // by address
    QList<QString> m_turns;                     // addresses with newcomers waiting, in turn
    QHash<QString, Backoff> m_backoff;          // by address
    QSet<QString> m_inFlight; // running or waiting
    QElapsedTimer m_clock;
    QMap<quint64, qint64> m_starting; // running queries in their first kStartingMs: id, start on m_clock
    quint64 m_nextId = 0;
    QTimer m_startingOver; // wakes the slices when the oldest of them has had its time
    int m_waiting = 0;
    int m_running = 0;
    bool m_stopped = false;
};

} // namespace naxo
