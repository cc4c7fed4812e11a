/*
 * Keeps every started worker in m_workers and the ones whose owner is done in m_retired, both as
 * guarded pointers that turn null when a worker is deleted. Retired workers are freed in small
 * batches by collect, which each track runs first. At shutdown, cancelAndJoin cancels and joins
 * them, and releaseFinished frees those that have ended.
 */
#include "session/workerregistry.h"

#include <QDeadlineTimer>

namespace naxo {

void WorkerRegistry::track(Worker *worker)
{
    collect();
    m_workers.removeAll(QPointer<Worker>()); // those already deleted
    m_workers.append(worker);
    worker->announceEnd();
}

void WorkerRegistry::retire(Worker *worker)
{
    m_retired.append(worker);
}

void WorkerRegistry::collect(int most)
{
    // A null entry was already deleted and is dropped without counting against most.
    // wait(QDeadlineTimer(0)) only polls, so a thread still winding down is skipped until a later
    // call.
    for (auto it = m_retired.begin(); it != m_retired.end() && most > 0;) {
        if (!*it) {
            it = m_retired.erase(it);
        } else if ((*it)->wait(QDeadlineTimer(0))) {
            (*it)->joined();
            delete it->data();
            it = m_retired.erase(it);
            --most;
        } else {
            ++it;
        }
    }
}

int WorkerRegistry::running() const
{
    int n = 0;
    for (const auto &w : m_workers)
        n += w && w->isRunning();
    return n;
}

bool WorkerRegistry::cancelAndJoin(int timeoutMs)
{
    const QList<QPointer<Worker>> workers = m_workers;
    for (const auto &w : workers) {
        if (w)
            w->cancel();
    }
    // One deadline serves every wait: the whole join takes at most timeoutMs, not timeoutMs per
    // worker.
    const QDeadlineTimer deadline(timeoutMs);
    bool all = true;
    for (const auto &w : workers) {
        if (!w)
            continue;
        if (w->wait(deadline))
            w->joined();
        else
            all = false;
    }
    return all;
}

void WorkerRegistry::releaseFinished()
{
    const QList<QPointer<Worker>> workers = m_workers;
    m_workers.clear();
    // Workers that went through track are also in m_workers, so the loop below still frees retired
    // ones that have finished.
    m_retired.clear();
    for (const auto &w : workers) {
        if (w && w->isFinished() && w->wait()) { // wait: it may still be winding down
            w->joined();
            delete w.data();
        } else if (w) {
            m_workers.append(w);
        }
    }
}

} // namespace naxo
