#pragma once

#include <QThread>
#include <atomic>

namespace naxo {

// Base of the three worker threads. The creator connects its completion
// handler to finished() (queued to the UI thread) before start(), and
// hands the worker back to its registry after the handler has run, which
// frees it once its thread is gone.
//
// A worker hands its results over as values through queued signals and
// never waits for the UI thread, so a busy window cannot stall a transfer.
// Once cancelled, its transfers abort at libcurl's next progress call.
class Worker : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;
    void cancel() { m_cancel.store(true); }
    bool isCancelled() const { return m_cancel.load(); }

    // For ThreadSanitizer, which cannot see Qt's own wait for a thread:
    // announceEnd() is called once, after every other connection to
    // finished() has been made and before start(); joined() on the owner's
    // thread once the worker has finished, before the owner reads or frees
    // it. Without the sanitizer both do nothing.
    void announceEnd();
    void joined();

protected:
    const std::atomic_bool *cancelFlag() const { return &m_cancel; }

private:
    std::atomic_bool m_cancel{false};
};

} // namespace naxo
