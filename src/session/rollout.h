#pragma once

#include "core/devicetable.h"
#include "core/outcome.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace naxo {

// How a batch starts its jobs. The window starts every ticked device at
// once (the default); the command line can stage a rollout.
struct StartPolicy {
    QStringList order;          // MACs started first, in this order; the rest in the table's
    int canary = 0;             // the first N must be confirmed before any other starts
    bool haltOnFailure = false; // no new job after the first failed verdict
    int maxParallel = 0;        // jobs at once; 0: the session's limit
    int followMs = 0;           // keep adding devices that answer for this long
    QStringList followMacs;     // while following: these devices; empty: every outdated one
};

// The rules of a staged rollout, apart from the session that runs it: the
// order of the jobs, the canary gate, the halt, and which device that
// answers later joins. Plain state, driven by the session's events.
class Rollout {
public:
    // What a verdict changes.
    struct Step {
        QString haltReason; // not empty: start nothing more ("canary 198.18.0.12 failed")
        bool gateOpened = false; // the last canary is confirmed: the others may start
    };

    // A new batch: queue is put in the policy's order and its first
    // policy.canary devices become the canaries.
    void begin(const StartPolicy &policy, QList<JobTarget> &queue);
    // Whether the next queued job may start now.
    bool mayStart(const JobTarget &next) const;
    // A device's final word (ip: the address it was updated at).
    Step verdict(const QString &mac, const QString &ip, const UpdateOutcome &outcome);
    // While following: whether this row, just merged, joins the batch.
    bool wants(const DeviceRow &row) const;

    bool halted() const { return !m_haltReason.isEmpty(); }
    const QString &haltReason() const { return m_haltReason; }
    bool following() const { return m_following; }
    void followOver() { m_following = false; }

private:
    StartPolicy m_policy;
    QStringList m_canaries;
    int m_canariesOpen = 0; // canaries without a confirmed verdict
    QString m_haltReason;
    bool m_following = false;
};

// The text of a device that a halted rollout did not start.
QString NotStartedText(const QString &reason);

} // namespace naxo
