#pragma once

#include "core/devicetable.h"
#include "core/jobreport.h"
#include "core/naxoinfo.h"
#include "core/outcome.h"
#include "core/resetverdict.h"
#include "session/updateledger.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

namespace naxo {

class FirmwareChoice;

// The verdict book: the only writer of a device's result. It takes what the
// jobs report and what the devices answer after their reset, and writes each
// fact once into the ledger (the record, its log, its result) and once into
// the device's row (its text, its stage, its outcome). It owns the devices
// awaited after their reset (each one's reset watch, its last status, an
// address other than its pinned one that its MAC answered from), the
// deadline timer, and the batch report's files. When a device has its final
// word it says so (deviceSettled), and whoever runs the batch decides what
// follows from it.
class VerdictBook : public QObject {
    Q_OBJECT
public:
    // resetDeadlineMs: how long a device may take, from the end of its
    // install request, to answer with the firmware that was sent.
    VerdictBook(DeviceTable &table, const FirmwareChoice &firmware, int resetDeadlineMs, QObject *parent = nullptr);

    // ---- A batch and its jobs ---------------------------------------
    // A new batch of these devices (in start order), or one more device for
    // the current one; each one's earlier record is replaced.
    void beginBatch(const QList<DeviceRecord> &devices, const ExpectedBuild &expected);
    void addDevice(const DeviceRecord &device);
    void jobStarted(const QString &mac) { m_ledger.jobStarted(mac); }
    void jobReported(const JobReport &report);
    // A job has ended: a failed one is the device's verdict; one that got
    // through to the reset leaves the device awaited until it answers.
    void jobEnded(const QString &mac, bool failed, const JobFailure &failure);
    // A staged rollout stopped before this device's turn.
    void notStarted(const QString &mac, const QString &reason);
    // The program ends: every device of the current batch without its
    // verdict gets "interrupted" (in the ledger; the rows go with the window).
    void interruptOpen();
    // The digest of the bytes the batch sends (empty: none could be read).
    void setFirmwareSha256(const QString &sha256) { m_ledger.setFirmwareSha256(sha256); }

    // ---- What the network says ----------------------------------------
    // From its start until its verdict a device is reached only at this
    // address; empty when it has no open update.
    QString pinnedAddress(const QString &mac) const { return m_ledger.pinnedAddress(mac); }
    // Devices of the current batch without their verdict yet.
    int openCount() const { return m_ledger.unsettled(); }
    void otherAddressHeard(const QString &mac, const QString &address);
    // The row cannot be trusted to be one device: it says so and is never
    // ticked or started until the table is emptied.
    void conflict(const QString &mac, ConflictKind kind, const QString &with);
    // The status at the device's address names another MAC: noted in the
    // log of an awaited device (it may still come back as itself), a
    // conflict for any other row.
    void statusNamesOtherMac(const TNaxoInfo &info);
    // A status answer of a device: it may confirm an awaited one.
    void deviceAnswered(const TNaxoInfo &info);
    // An awaited device did not answer (a failed query, or two rounds of
    // silence): for a device that resets, its reset has begun.
    void deviceMissed(const QString &mac);
    bool awaits(const QString &mac) const { return m_awaited.contains(mac); }
    int awaitingCount() const { return int(m_awaited.size()); }

    // ---- Read by the front ends ----------------------------------------
    const UpdateLedger &ledger() const { return m_ledger; }
    // The row's whole current text (the table keeps 80 characters).
    QString fullProgress(const QString &mac) const;
    // Writes the current batch's report as <base>.json and <base>.csv into
    // the folder; the CSV's path, or empty when the folder took no file.
    QString writeReport(const QString &folder) const { return writeReportOf(folder, m_ledger.records()); }
    // The same for records taken before: what a worker thread runs, so
    // that formatting and syncing a large report never holds the UI.
    static QString writeReportOf(const QString &folder, const QList<DeviceRecord> &devices);

    // No deadline is checked any more (the program is closing).
    void stop();

signals:
    // The device's final word, before the ledger closes its record.
    void verdictGiven(const QString &mac, const naxo::UpdateOutcome &outcome, const QString &text);
    // The record is closed; last: no device of the current batch is open.
    void deviceSettled(const QString &mac, const QString &ip, const naxo::UpdateOutcome &outcome, bool last);

private:
    // A device between the end of its install request and its verdict.
    struct Awaited {
        ResetWatch watch;
        TNaxoInfo lastInfo;
        bool haveInfo = false;
        QString otherAddress; // the last address other than the pinned one its MAC answered from
        QString notedStatus;  // the last status naming another MAC that was logged ("address/MAC")
    };
    void checkDeadlines();
    void conclude(const QString &mac, ResetVerdict outcome);
    void settle(const QString &mac, const UpdateOutcome &outcome, const QString &text, const QString &buildAfter);

    DeviceTable &m_table;
    const FirmwareChoice &m_firmware;
    int m_resetDeadlineMs;
    UpdateLedger m_ledger;
    QHash<QString, Awaited> m_awaited; // by MAC
    ExpectedBuild m_expected;          // of the firmware the current batch sends
    QTimer m_deadlineTimer;
};

} // namespace naxo
