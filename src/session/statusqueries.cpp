#include "session/statusqueries.h"
#include "workers/getstatuspage.h"
#include "session/workerregistry.h"

#include <QDateTime>
#include <algorithm>
#include <utility>

namespace naxo {

namespace {
constexpr qint64 kSliceBudgetNs = 3'000'000;
}

StatusQueryScheduler::StatusQueryScheduler(const NetworkProfile &profile, WorkerRegistry &registry,
                                           std::function<void(const TNaxoInfo &, bool)> result, QObject *parent)
    : QObject(parent), m_profile(profile), m_registry(registry), m_result(std::move(result)),
      m_slicer(kSliceBudgetNs, [this] { return step(); }, this)
{
    m_clock.start();
    m_startingOver.setSingleShot(true);
    connect(&m_startingOver, &QTimer::timeout, this, [this] { m_slicer.schedule(); });
}

QString StatusQueryScheduler::key(const TNaxoInfo &info)
{
    return info.MAC + u'/' + info.IpAddress;
}

void StatusQueryScheduler::request(const TNaxoInfo &info, bool listed)
{
    if (m_stopped)
        return;
    const QString k = key(info);
    if (m_inFlight.contains(k) || (!listed && backedOff(info.IpAddress)))
        return;
    Sender &sender = m_senders[info.IpAddress];
    if (sender.share >= kMaxPerSender || (m_running >= kMaxRunning && m_waiting >= kMaxWaiting)) {
        if (sender.share == 0)
            m_senders.remove(info.IpAddress);
        return; // asked again at the device's next reply
    }
    ++sender.share;
    m_inFlight.insert(k);
    ++m_waiting;
    if (listed) {
        m_listed.append(info);
    } else {
        sender.waiting.append(info);
        if (!sender.inTurn) {
            sender.inTurn = true;
            m_turns.append(info.IpAddress);
        }
    }
    // Started in the slices: a thread start costs the UI thread a little,
    // and a round of a thousand new devices must not take it all at once.
    m_slicer.schedule();
}

bool StatusQueryScheduler::backedOff(const QString &address) const
{
    const auto it = m_backoff.constFind(address);
    return it != m_backoff.cend() && QDateTime::currentMSecsSinceEpoch() < it->untilMs;
}

void StatusQueryScheduler::release(const TNaxoInfo &info)
{
    m_inFlight.remove(key(info));
    const auto it = m_senders.find(info.IpAddress);
    if (it != m_senders.end() && --it->share <= 0 && !it->inTurn)
        m_senders.erase(it);
}

void StatusQueryScheduler::clearQueue()
{
    for (const TNaxoInfo &waiting : std::as_const(m_listed))
        release(waiting);
    m_listed.clear();
    for (const QString &address : std::as_const(m_turns)) {
        Sender &sender = m_senders[address];
        sender.inTurn = false;
        const QList<TNaxoInfo> waiting = std::exchange(sender.waiting, {});
        for (const TNaxoInfo &info : waiting)
            release(info);
    }
    m_turns.clear();
    m_waiting = 0;
}

std::optional<TNaxoInfo> StatusQueryScheduler::next()
{
    if (!m_listed.isEmpty())
        return m_listed.takeFirst();
    for (qsizetype turns = m_turns.size(); turns > 0; --turns) {
        const QString address = m_turns.takeFirst();
        Sender &sender = m_senders[address];
        if (sender.running > 0 && !sender.waiting.isEmpty()) {
            m_turns.append(address); // one newcomer query per address at a time
            continue;
        }
        sender.inTurn = false;
        if (sender.waiting.isEmpty()) {
            if (sender.share <= 0)
                m_senders.remove(address);
            continue;
        }
        const TNaxoInfo info = sender.waiting.takeFirst();
        if (!sender.waiting.isEmpty()) {
            sender.inTurn = true;
            m_turns.append(address); // its next one after every other address's
        }
        return info;
    }
    return std::nullopt;
}

int StatusQueryScheduler::startingNow()
{
    const qint64 now = m_clock.elapsed();
    while (!m_starting.isEmpty() && now - m_starting.first() >= kStartingMs)
        m_starting.erase(m_starting.begin());
    return int(m_starting.size());
}

bool StatusQueryScheduler::startOne()
{
    if (m_stopped || m_running >= kMaxRunning || m_waiting == 0)
        return false;
    if (startingNow() >= kMaxStarting) {
        // Ids grow with time: the first one is the oldest.
        if (!m_startingOver.isActive())
            m_startingOver.start(int(std::max<qint64>(1, m_starting.first() + kStartingMs - m_clock.elapsed())));
        return false;
    }
    const std::optional<TNaxoInfo> info = next();
    if (!info)
        return false;
    --m_waiting;
    start(*info);
    return true;
}

void StatusQueryScheduler::start(const TNaxoInfo &info)
{
    ++m_running;
    ++m_senders[info.IpAddress].running;
    const quint64 id = m_nextId++;
    m_starting.insert(id, m_clock.elapsed());
    auto *query = new TGetStatusPage(info, m_profile);
    const QPointer<TGetStatusPage> guarded(query);
    connect(query, &QThread::finished, this, [this, guarded, info, id] {
        m_starting.remove(id);
        --m_running;
        --m_senders[info.IpAddress].running;
        // Still in flight until its result is merged: a reply of the device
        // handled before that would otherwise find neither a row nor a
        // query, and ask the device a second time.
        m_finished.append({guarded, info});
        m_slicer.schedule(); // the slice merges it and starts the next waiting query
    });
    m_registry.track(query);
    query->start(QThread::LowPriority);
}

void StatusQueryScheduler::failed(const QString &address)
{
    // What waits for this address is dropped: its devices ask again at a
    // reply once the while is over.
    const auto sender = m_senders.find(address);
    if (sender != m_senders.end() && !sender->waiting.isEmpty()) {
        const QList<TNaxoInfo> waiting = std::exchange(sender->waiting, {});
        m_waiting -= int(waiting.size());
        for (const TNaxoInfo &info : waiting)
            release(info);
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    auto it = m_backoff.find(address);
    if (it == m_backoff.end()) {
        if (m_backoff.size() >= kMaxBackoffEntries) {
            m_backoff.removeIf([now](const auto &entry) { return entry.value().untilMs <= now; });
            if (m_backoff.size() >= kMaxBackoffEntries)
                return; // a crowd that large is held back by the per-address rules alone
        }
        it = m_backoff.insert(address, {0, kFirstBackoffMs / 2});
    }
    it->delayMs = std::min(it->delayMs * 2, kMaxBackoffMs);
    it->untilMs = now + it->delayMs;
}

bool StatusQueryScheduler::step()
{
    if (!m_finished.isEmpty()) {
        const auto [query, asked] = m_finished.takeFirst();
        release(asked);
        if (query) {
            query->joined();
            if (!m_stopped) {
                const TNaxoInfo info = query->info();
                if (query->succeeded())
                    m_backoff.remove(info.IpAddress);
                else
                    failed(info.IpAddress);
                m_result(info, query->succeeded());
            }
            m_registry.retire(query);
        }
        return true;
    }
    return startOne(); // one per step: the slice's budget bounds a burst of starts
}

} // namespace naxo
