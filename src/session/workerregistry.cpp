#include "workerregistry.h"

#include <QDeadlineTimer>

namespace naxo {

void WorkerRegistry::track(TWorker *worker)
{
    m_workers.removeAll(QPointer<TWorker>()); // those already deleted
    m_workers.append(worker);
    worker->announceEnd();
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
    const QList<QPointer<TWorker>> workers = m_workers;
    for (const auto &w : workers) {
        if (w)
            w->cancel();
    }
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
    const QList<QPointer<TWorker>> workers = m_workers;
    m_workers.clear();
    for (const auto &w : workers) {
        if (w && w->isFinished()) {
            w->joined();
            delete w.data();
        }
        else if (w)
            m_workers.append(w);
    }
}

} // namespace naxo
