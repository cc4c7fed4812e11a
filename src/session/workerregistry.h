#pragma once

#include "worker.h"

#include <QList>
#include <QPointer>

namespace naxo {

// Every worker the session has started, so that shutdown can stop them all.
class WorkerRegistry {
public:
    // Called after the owner has connected its completion handler and
    // before start().
    void track(TWorker *worker);
    int running() const;

    // Cancels every worker, then waits up to timeoutMs for all of them on a
    // copy of the list. No event loop runs meanwhile: workers never wait for
    // the UI thread, so none can be stuck on it, and no user input slips in.
    // Returns whether all ended.
    bool cancelAndJoin(int timeoutMs);

    // Frees the workers that have ended but whose completion handlers will
    // no longer run (their owner is going away). One still running is left
    // alone: a running thread must not be freed.
    void releaseFinished();

private:
    QList<QPointer<TWorker>> m_workers;
};

} // namespace naxo
