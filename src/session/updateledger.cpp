/*
 * Keeps one Record per MAC in m_records and the current batch's MACs, in start order, in m_order;
 * m_current numbers the batches, so an earlier batch's record stays findable for its verdict
 * without counting as part of the current batch. Reports and job ends move a record's place and
 * percent until close() settles its outcome. After that, report, jobEnded, otherAddressSeen and
 * pinnedAddress ignore the record, while log still appends to it. records, unsettled and counts
 * walk m_order, so they see only the current batch.
 */
#include "session/updateledger.h"

#include <QDateTime>
#include <algorithm>

namespace naxo {

// The batch number goes up first so that add() stamps every device with the new number; any record
// left from an earlier batch and not listed here stops satisfying contains().
void UpdateLedger::begin(const QList<DeviceRecord> &devices)
{
    ++m_current;
    m_order.clear();
    for (const DeviceRecord &device : devices)
        add(device); // a new job replaces an open verdict
}

void UpdateLedger::add(const DeviceRecord &device)
{
    Record record;
    record.device = device;
    record.device.outcome = UpdateOutcome::pending();
    record.batch = m_current;
    // insert replaces any earlier record under this MAC, including its log, place, percent and
    // other addresses.
    m_records.insert(device.mac, record);
    m_order << device.mac;
}

bool UpdateLedger::contains(const QString &mac) const
{
    const auto it = m_records.constFind(mac);
    // A record that is still present but carries an older batch number is treated as outside the
    // current batch.
    return it != m_records.cend() && it->batch == m_current;
}

void UpdateLedger::jobStarted(const QString &mac)
{
    const auto it = m_records.find(mac);
    if (it != m_records.end())
        it->device.start = QDateTime::currentDateTimeUtc();
}

void UpdateLedger::report(const JobReport &r)
{
    // Logging happens before the closed check, so a report still reaches the log of a device that
    // is already settled.
    log(r.mac, r.failure.failed() ? r.failure.logText() : r.text);
    const auto it = m_records.find(r.mac);
    if (it == m_records.end() || it->closed())
        return;
    if (r.failure.failed())
        it->device.detail = r.failure.detail;
    switch (r.stage) {
    case JobStage::Updating:
        it->place = Place::Uploading;
        // For example, reports of 40 and then 35 leave percent at 40.
        it->percent = std::max(it->percent, r.percent); // a percentage never goes back
        break;
    case JobStage::Installing:
        it->place = Place::Installing;
        it->percent = 100;
        break;
    case JobStage::Resetting:
        it->place = Place::Waiting;
        it->percent = 100;
        break;
    // These stages change neither place nor percent; any failure detail was already copied above.
    case JobStage::Failed:
    case JobStage::NotSelected:
    case JobStage::Selected:
        break;
    }
}

void UpdateLedger::jobEnded(const QString &mac, bool failed)
{
    const auto it = m_records.find(mac);
    if (it == m_records.end() || it->closed())
        return;
    // The place becomes Failed, but the outcome stays pending until close(), so unsettled() still
    // counts the device.
    if (failed) {
        it->place = Place::Failed;
        return;
    }
    it->place = Place::Waiting;
    it->percent = 100;
}

void UpdateLedger::setFirmwareSha256(const QString &sha256)
{
    // Every MAC in m_order was inserted by add(), so operator[] finds an existing record here and
    // creates none.
    for (const QString &mac : std::as_const(m_order))
        m_records[mac].device.firmwareSha256 = sha256;
}

QString UpdateLedger::pinnedAddress(const QString &mac) const
{
    const auto it = m_records.constFind(mac);
    // Empty when the MAC is unknown or already settled.
    return it == m_records.cend() || it->closed() ? QString() : it->device.ip;
}

void UpdateLedger::otherAddressSeen(const QString &mac, const QString &address)
{
    const auto it = m_records.find(mac);
    if (it == m_records.end() || it->closed())
        return;
    constexpr qsizetype kMaxOtherAddresses = 8;
    // Each distinct address is logged once, and only up to eight per record; any further addresses
    // are dropped without a log line.
    if (it->otherAddresses.contains(address) || it->otherAddresses.size() >= kMaxOtherAddresses)
        return;
    it->otherAddresses << address;
    log(mac, QStringLiteral("Its MAC answered from %1: ignored, the update goes on at %2 only")
                 .arg(address, it->device.ip));
}

void UpdateLedger::log(const QString &mac, const QString &text)
{
    const auto it = m_records.find(mac);
    if (it == m_records.end())
        return;
    QList<UpdateLogLine> &lines = it->device.log;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    lines.append({now, text});
    // The limit is kMaxLogLines until a marker exists, and one line more afterwards, because the
    // marker counts. On the first overflow (2001 lines), a marker is inserted at index 1000 and
    // the line after it is removed, which leaves 1000 head lines, the marker and 1000 tail lines,
    // with logLeftOut at 1.
    if (lines.size() <= kMaxLogLines + (it->logLeftOut > 0 ? 1 : 0))
        return;
    // The start says what the job did, the end how it ended: the middle goes.
    if (it->logLeftOut == 0)
        lines.insert(kLogHead, {now, QString()});
    // The line removed is always the oldest one after the head, so the head and the newest lines
    // are kept.
    lines.remove(kLogHead + 1);
    ++it->logLeftOut;
    // Only the marker's text is rewritten; its time stays that of the first overflow.
    lines[kLogHead].text = QStringLiteral("\u2026 %1 lines left out").arg(it->logLeftOut);
}

bool UpdateLedger::close(const QString &mac, const UpdateOutcome &outcome, const QString &text, const QString &buildAfter)
{
    const auto it = m_records.find(mac);
    if (it == m_records.end() || it->closed())
        return false; // not in any batch, or settled already
    // Works on a record from any batch. Only a confirmed outcome gives Confirmed; every other
    // outcome gives Failed.
    it->place = outcome.isConfirmed() ? Place::Confirmed : Place::Failed;
    it->device.outcome = outcome;
    it->device.reason = text;
    it->device.buildAfter = buildAfter;
    it->device.end = QDateTime::currentDateTimeUtc();
    // A device from an earlier batch that settles while the current batch is open returns false,
    // so it never triggers the current batch's report.
    return it->batch == m_current && unsettled() == 0;
}

QList<UpdateLogLine> UpdateLedger::logOf(const QString &mac) const
{
    const auto it = m_records.constFind(mac);
    return it == m_records.cend() ? QList<UpdateLogLine>() : it->device.log;
}

QString UpdateLedger::lastLogText(const QString &mac) const
{
    const auto it = m_records.constFind(mac);
    return it == m_records.cend() || it->device.log.isEmpty() ? QString() : it->device.log.last().text;
}

QList<DeviceRecord> UpdateLedger::records() const
{
    QList<DeviceRecord> devices;
    for (const QString &mac : m_order)
        devices << m_records.value(mac).device;
    return devices;
}

int UpdateLedger::unsettled() const
{
    int open = 0;
    for (const QString &mac : m_order)
        open += !m_records.constFind(mac)->closed();
    return open;
}

BatchCounts UpdateLedger::counts() const
{
    BatchCounts c;
    c.total = int(m_order.size());
    int percentSum = 0, inPlay = 0;
    for (const QString &mac : m_order) {
        const Record &r = *m_records.constFind(mac);
        switch (r.place) {
        case Place::Queued: break;
        case Place::Uploading: ++c.uploading; break;
        case Place::Installing: ++c.installing; break;
        case Place::Waiting: ++c.waiting; break;
        case Place::Confirmed: ++c.confirmed; break;
        // Failed devices are counted, but they add nothing to the sum or to inPlay. For example, a
        // confirmed device, one uploading at 50% and one failed give 150 / 2 = 75.
        case Place::Failed: ++c.failed; continue; // a failed device leaves the percentage
        }
        percentSum += r.place == Place::Confirmed ? 100 : r.percent;
        ++inPlay;
    }
    // Integer division, so the result rounds down.
    c.uploadPercent = inPlay == 0 ? 0 : percentSum / inPlay;
    return c;
}

} // namespace naxo
