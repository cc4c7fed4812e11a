#include "statusqueries.h"
#include "getstatuspage.h"
#include "workerregistry.h"

namespace naxo {

namespace {
constexpr qint64 kSliceBudgetNs = 3'000'000;
}

StatusQueryScheduler::StatusQueryScheduler(const NetworkProfile &profile, WorkerRegistry &registry,
                                           std::function<void(const TNaxoInfo &)> merge, QObject *parent)
    : QObject(parent), m_profile(profile), m_registry(registry), m_merge(std::move(merge)),
      m_slicer(kSliceBudgetNs, [this] { return step(); }, this)
{
}

QString StatusQueryScheduler::key(const TNaxoInfo &info)
{
    return info.MAC + u'/' + info.IpAddress;
}

void StatusQueryScheduler::request(const TNaxoInfo &info)
{
    if (m_stopped)
        return;
    const QString k = key(info);
    if (m_inFlight.contains(k))
        return;
    m_inFlight.insert(k);
    if (m_running >= kMaxRunning) {
        m_queue.append(info);
        return;
    }
    start(info);
}

void StatusQueryScheduler::clearQueue()
{
    for (const TNaxoInfo &waiting : std::as_const(m_queue))
        m_inFlight.remove(key(waiting));
    m_queue.clear();
}

void StatusQueryScheduler::start(const TNaxoInfo &info)
{
    ++m_running;
    auto *query = new TGetStatusPage(info, m_profile);
    const QPointer<TGetStatusPage> guarded(query);
    connect(query, &QThread::finished, this, [this, guarded, k = key(info)] {
        --m_running;
        m_inFlight.remove(k);
        m_finished.append(guarded);
        m_slicer.schedule(); // the slice merges it and starts the next waiting query
    });
    m_registry.track(query);
    query->start(QThread::LowPriority);
}

bool StatusQueryScheduler::step()
{
    if (!m_finished.isEmpty()) {
        const QPointer<TGetStatusPage> query = m_finished.takeFirst();
        if (query) {
            query->joined();
            if (query->succeeded() && !m_stopped)
                m_merge(query->info());
            query->deleteLater();
        }
        return true;
    }
    if (!m_stopped && !m_queue.isEmpty() && m_running < kMaxRunning) {
        const TNaxoInfo next = m_queue.takeFirst();
        m_inFlight.remove(key(next));
        request(next);
        return true;
    }
    return false;
}

} // namespace naxo
