#include "session/verdictbook.h"
#include "core/batchreport.h"
#include "core/catalogue.h"
#include "core/discovery.h"
#include "core/logcategories.h"
#include "core/wholefile.h"
#include "session/firmwarechoice.h"
#include "session/rollout.h"

#include <QDateTime>
#include <QFileInfo>

namespace naxo {

namespace {
constexpr int kDeadlineCheckMs = 250;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
}

VerdictBook::VerdictBook(DeviceTable &table, const FirmwareChoice &firmware, int resetDeadlineMs, QObject *parent)
    : QObject(parent), m_table(table), m_firmware(firmware), m_resetDeadlineMs(resetDeadlineMs)
{
    m_deadlineTimer.setInterval(kDeadlineCheckMs);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &VerdictBook::checkDeadlines);
}

void VerdictBook::stop()
{
    m_deadlineTimer.stop();
}

void VerdictBook::beginBatch(const QList<DeviceRecord> &devices, const ExpectedBuild &expected)
{
    m_expected = expected;
    m_ledger.begin(devices); // a new job replaces an open verdict
    for (const DeviceRecord &device : devices)
        m_awaited.remove(device.mac);
}

void VerdictBook::addDevice(const DeviceRecord &device)
{
    m_ledger.add(device);
    m_awaited.remove(device.mac);
}

void VerdictBook::jobReported(const JobReport &report)
{
    m_table.applyReport(report);
    m_ledger.report(report);
}

void VerdictBook::jobEnded(const QString &mac, bool failed, const JobFailure &failure)
{
    m_table.completeJob(mac, failed);
    m_ledger.jobEnded(mac, failed);
    if (failed) {
        // Failed before the device took the install: its last report says why.
        const UpdateOutcome outcome = UpdateOutcome::failed(FailureOf(failure.step));
        settle(mac, outcome, failure.text(), QString());
        return;
    }
    Awaited awaited;
    awaited.watch = ResetWatch(m_expected, nowMs() + m_resetDeadlineMs);
    m_awaited.insert(mac, awaited);
    if (!m_deadlineTimer.isActive())
        m_deadlineTimer.start();
}

void VerdictBook::notStarted(const QString &mac, const QString &reason)
{
    const QString text = NotStartedText(reason);
    const UpdateOutcome outcome = UpdateOutcome::failed(FailureKind::NotStarted);
    m_table.showVerdict(mac, outcome, text);
    m_ledger.log(mac, text);
    settle(mac, outcome, text, QString());
}

void VerdictBook::interruptOpen()
{
    const QString text = QStringLiteral("Interrupted: the program ended before the device's verdict");
    for (const DeviceRecord &device : m_ledger.records()) {
        if (device.outcome.isSettled())
            continue;
        m_awaited.remove(device.mac);
        m_ledger.log(device.mac, text);
        m_ledger.close(device.mac, UpdateOutcome::failed(FailureKind::Interrupted), text, QString());
    }
}

void VerdictBook::otherAddressHeard(const QString &mac, const QString &address)
{
    const auto awaited = m_awaited.find(mac);
    if (awaited != m_awaited.end())
        awaited->otherAddress = address;
    m_ledger.otherAddressSeen(mac, address);
}

void VerdictBook::conflict(const QString &mac, ConflictKind kind, const QString &with)
{
    if (m_table.showConflict(mac, kind, with))
        qCInfo(lcDiscovery).noquote() << mac << ConflictText(*m_table.rowByMac(mac));
}

void VerdictBook::statusNamesOtherMac(const TNaxoInfo &info)
{
    const auto it = m_awaited.find(info.MAC);
    if (it == m_awaited.end()) {
        if (m_ledger.pinnedAddress(info.MAC).isEmpty())
            conflict(info.MAC, ConflictKind::StatusMac, info.statusMac);
        return;
    }
    const QString status = info.IpAddress + u'/' + info.statusMac;
    if (it->notedStatus != status) { // logged once while it repeats
        it->notedStatus = status;
        m_ledger.log(info.MAC, StatusNamesOtherMacText(info.IpAddress, info.statusMac)
                                   + QStringLiteral(": not taken as this device's answer"));
    }
}

void VerdictBook::deviceAnswered(const TNaxoInfo &info)
{
    const auto it = m_awaited.find(info.MAC);
    if (it == m_awaited.end())
        return;
    it->lastInfo = info;
    it->haveInfo = true;
    if (it->watch.statusAnswered(info.BuildInfo, nowMs()) == ResetVerdict::Confirmed)
        conclude(info.MAC, ResetVerdict::Confirmed);
}

void VerdictBook::deviceMissed(const QString &mac)
{
    const auto it = m_awaited.find(mac);
    if (it != m_awaited.end())
        it->watch.deviceGone();
}

void VerdictBook::checkDeadlines()
{
    const qint64 now = nowMs();
    QList<std::pair<QString, ResetVerdict>> due;
    for (auto it = m_awaited.cbegin(); it != m_awaited.cend(); ++it) {
        const ResetVerdict outcome = it->watch.timeIs(now);
        if (outcome != ResetVerdict::Waiting)
            due.append({it.key(), outcome});
    }
    for (const auto &[mac, outcome] : due)
        conclude(mac, outcome);
    if (m_awaited.isEmpty())
        m_deadlineTimer.stop();
}

void VerdictBook::conclude(const QString &mac, ResetVerdict outcome)
{
    const Awaited awaited = m_awaited.take(mac);
    QString text = ResetVerdictText(outcome, awaited.watch.lastBuild());
    UpdateOutcome verdict = OutcomeOf(outcome);
    // Back from its reset only at another address (a new lease, or someone
    // else): not confirmed from there, and the row says where to look.
    if (outcome != ResetVerdict::Confirmed && !awaited.otherAddress.isEmpty() && !awaited.watch.answeredSinceGone()) {
        text = OtherAddressText(awaited.otherAddress);
        verdict = UpdateOutcome::failed(FailureKind::OtherAddress);
    }
    m_table.showVerdict(mac, verdict, text);
    m_ledger.log(mac, text);
    qCInfo(lcBatch).noquote() << mac << text;
    // A device that answers with another build is ticked again by the
    // usual rule, ready for another try; one that no longer answers keeps
    // its failed mark (what it said before its reset is not its state).
    if (outcome == ResetVerdict::OtherBuild && verdict.isFailed() && awaited.haveInfo)
        m_table.merge(awaited.lastInfo, CatalogueBuildToCompare(m_firmware.catalogueEntry()));
    settle(mac, verdict, text, awaited.watch.lastBuild());
}

void VerdictBook::settle(const QString &mac, const UpdateOutcome &outcome, const QString &text,
                         const QString &buildAfter)
{
    emit verdictGiven(mac, outcome, text);
    // Not asked after its job: the build its row shows, last reported.
    const DeviceRow *row = m_table.rowByMac(mac);
    const QString after = buildAfter.isEmpty() && row ? row->BuildInfo : buildAfter;
    const bool last = m_ledger.close(mac, outcome, text, after);
    emit deviceSettled(mac, row ? row->IpAddress : mac, outcome, last);
}

QString VerdictBook::fullProgress(const QString &mac) const
{
    const QString last = m_ledger.lastLogText(mac);
    if (!last.isEmpty())
        return last;
    const DeviceRow *row = m_table.rowByMac(mac);
    return row ? row->Progress : QString();
}

QString VerdictBook::writeReportOf(const QString &folder, const QList<DeviceRecord> &devices)
{
    if (folder.isEmpty())
        return QString(); // nowhere to write it
    // Two batches in one second (or a copy already there) get a suffix:
    // a report is never replaced. "_02" sorts after the name without it,
    // so the newest report is still the last by name.
    const QString name = folder + BatchReportBaseName(QDateTime::currentDateTimeUtc());
    QString base = name;
    for (int n = 2; QFileInfo::exists(base + QStringLiteral(".csv")) || QFileInfo::exists(base + QStringLiteral(".json")); ++n)
        base = name + QStringLiteral("_%1").arg(n, 2, 10, QLatin1Char('0'));
    const QString csv = base + QStringLiteral(".csv");
    // The JSON first: once the CSV (the file the front ends name) is there,
    // the whole report is. A download folder that takes no file leaves the
    // path empty: the rows still say it all.
    const bool written = WriteWholeFile(base + QStringLiteral(".json"), BatchReportJson(devices))
        && WriteWholeFile(csv, BatchReportCsv(devices));
    return written ? csv : QString();
}

} // namespace naxo
