/*
 * Keeps a staged rollout's rules as plain state. begin orders the queue and picks the canaries,
 * and mayStart then gates each start. verdict counts confirmed canaries and may set a halt reason,
 * while wants decides which merged row joins during following. A non-empty halt reason stops every
 * start and ends following.
 */
#include "session/rollout.h"

#include <algorithm>

namespace naxo {

void Rollout::begin(const StartPolicy &policy, QList<JobTarget> &queue)
{
    m_policy = policy;
    m_haltReason.clear();
    m_following = policy.followMs > 0;
    // The named order first (a stable sort keeps the table's order for the rest).
    auto rank = [&policy](const JobTarget &t) {
        const qsizetype i = policy.order.indexOf(t.mac);
        // Unnamed MACs all rank after every named one: with order {B,A}, B ranks 0, A ranks 1 and
        // the rest rank 2.
        return i < 0 ? policy.order.size() : i;
    };
    std::stable_sort(queue.begin(), queue.end(), [&rank](const JobTarget &a, const JobTarget &b) { return rank(a) < rank(b); });
    m_canaries.clear();
    // A canary count above the queue size takes the whole queue. Zero or less makes no canaries,
    // so the gate is open at once.
    for (qsizetype i = 0; i < std::min<qsizetype>(policy.canary, queue.size()); ++i)
        m_canaries << queue[i].mac;
    m_canariesOpen = int(m_canaries.size());
}

bool Rollout::mayStart(const JobTarget &next) const
{
    if (halted())
        return false;
    return m_canariesOpen == 0 || m_canaries.contains(next.mac);
}

Rollout::Step Rollout::verdict(const QString &mac, const QString &ip, const UpdateOutcome &outcome)
{
    Step step;
    // A job that never started changes nothing, not even the canary count.
    if (halted() || outcome.failure == FailureKind::NotStarted)
        return step;
    if (m_canariesOpen > 0 && m_canaries.contains(mac)) {
        // A failed canary halts the batch even without haltOnFailure.
        if (!outcome.isConfirmed()) {
            m_haltReason = QStringLiteral("canary %1 failed").arg(ip);
        } else if (--m_canariesOpen == 0) {
            step.gateOpened = true;
        }
    }
    if (!halted() && m_policy.haltOnFailure && outcome.isFailed())
        m_haltReason = QStringLiteral("halted after %1 failed").arg(ip);
    if (halted()) {
        m_following = false;
        step.haltReason = m_haltReason;
    }
    return step;
}

bool Rollout::wants(const DeviceRow &row) const
{
    if (!m_following || halted() || InConflict(row))
        return false;
    // Without followMacs, only rows whose Update stage reads Selected join.
    return m_policy.followMacs.isEmpty() ? row.Update == StageCode(JobStage::Selected)
                                         : m_policy.followMacs.contains(row.MAC);
}

QString NotStartedText(const QString &reason)
{
    return QStringLiteral("Not started: ") + reason;
}

} // namespace naxo
