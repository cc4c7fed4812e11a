#pragma once

#include "workers/worker.h"

#include <QList>
#include <QObject>
#include <QPointer>

namespace naxo {

// Every worker the session has started, so that shutdown can stop them all.
class WorkerRegistry {
public:
    // Called after the owner has connected its completion handler and
    // before start().
    void track(Worker *worker);
    // Tracks and starts the worker. When its thread has finished,
    // onFinished(worker) runs on context's thread, and the worker is
    // retired after it.
    template <class WorkerType, class Handler>
    void start(WorkerType *worker, QObject *context, Handler onFinished, QThread::Priority priority = QThread::InheritPriority)
    {
        const QPointer<WorkerType> guarded(worker);
        QObject::connect(worker, &QThread::finished, context, [this, guarded, onFinished] {
            if (!guarded)
                return;
            guarded->joined();
            onFinished(guarded.data());
            retire(guarded);
        });
        track(worker);
        worker->start(priority);
    }
    int running() const;

    // Cancels every worker, then waits up to timeoutMs for all of them on a
    // copy of the list. No event loop runs meanwhile: workers never wait for
    // the UI thread, so none can be stuck on it, and no user input slips in.
    // Returns whether all ended.
    bool cancelAndJoin(int timeoutMs);

    // The owner is done with the worker (its completion handler has run).
    // It is freed once its thread is gone: freeing it while the thread still
    // winds down would wait for it on the UI thread.
    void retire(Worker *worker);
    // Frees up to most retired workers whose threads are gone.
    void collect(int most = 16);

    // Frees the workers that have ended but whose completion handlers will
    // no longer run (their owner is going away). One still running is left
    // alone: a running thread must not be freed.
    void releaseFinished();

private:
    QList<QPointer<Worker>> m_workers;
    QList<QPointer<Worker>> m_retired;
};

} // namespace naxo
