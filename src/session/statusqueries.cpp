#include "statusqueries.h"
#include "getstatuspage.h"
#include "workerregistry.h"

namespace naxo {

namespace {
constexpr qint64 kSliceBudgetNs = 3'000'000;
}

StatusQueryScheduler::StatusQueryScheduler(const NetworkProfile &profile, WorkerRegistry &registry,
                                           std::function<void(const TNaxoInfo &, bool)> result, QObject *parent)
    : QObject(parent), m_profile(profile), m_registry(registry), m_result(std::move(result)),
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
    int &share = m_perSender[info.IpAddress];
    if (share >= kMaxPerSender || (m_running >= kMaxRunning && m_queue.size() >= kMaxWaiting)) {
        if (share == 0)
            m_perSender.remove(info.IpAddress);
        return; // asked again at the device's next reply
    }
    ++share;
    m_inFlight.insert(k);
    if (m_running >= kMaxRunning) {
        m_queue.append(info);
        return;
    }
    start(info);
}

void StatusQueryScheduler::release(const TNaxoInfo &info)
{
    m_inFlight.remove(key(info));
    const auto it = m_perSender.find(info.IpAddress);
    if (it != m_perSender.end() && --it.value() <= 0)
        m_perSender.erase(it);
}

void StatusQueryScheduler::clearQueue()
{
    for (const TNaxoInfo &waiting : std::as_const(m_queue))
        release(waiting);
    m_queue.clear();
}

void StatusQueryScheduler::start(const TNaxoInfo &info)
{
    ++m_running;
    auto *query = new TGetStatusPage(info, m_profile);
    const QPointer<TGetStatusPage> guarded(query);
    connect(query, &QThread::finished, this, [this, guarded, info] {
        --m_running;
        release(info);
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
            if (!m_stopped)
                m_result(query->info(), query->succeeded());
            m_registry.retire(query);
        }
        return true;
    }
    if (!m_stopped && !m_queue.isEmpty() && m_running < kMaxRunning) {
        start(m_queue.takeFirst()); // its place in flight and its sender's share stay taken
        return true;
    }
    return false;
}

} // namespace naxo
