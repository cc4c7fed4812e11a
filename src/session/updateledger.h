#pragma once

#include "core/batchreport.h"
#include "core/jobreport.h"
#include "core/outcome.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace naxo {

// The ledger of the devices a session has updated, one record each: the row
// as it was at the start, the result, every report and verdict with its
// time, and start and end. A record outlives its batch: it lives until a new
// job for the same device replaces it, so a device of an earlier batch can
// still get its verdict while the next one runs; the order and the counts
// are the current batch's. Plain state: the verdict book writes it.
class UpdateLedger {
public:
    // A new batch of these devices, in the order their jobs start; each
    // one's earlier record (log, open verdict) is replaced.
    void begin(const QList<DeviceRecord> &devices);
    // One more device for the current batch (it answered while the batch
    // follows the network); its earlier record is replaced.
    void add(const DeviceRecord &device);
    // The device is part of the current batch.
    bool contains(const QString &mac) const;

    // ---- What the jobs say ------------------------------------------
    void jobStarted(const QString &mac);
    // Logs the report (with a failure's detail) and follows the device's
    // place in the batch.
    void report(const JobReport &report);
    void jobEnded(const QString &mac, bool failed);
    // Every device of the current batch gets the digest of the bytes sent.
    void setFirmwareSha256(const QString &sha256);

    // ---- A device's address during its update ------------------------
    // From its start until its verdict a device is reached only at the
    // address it had when the batch started; empty when it has no open
    // update.
    QString pinnedAddress(const QString &mac) const;
    // Its MAC answered from another address: logged (the first few such
    // addresses, so a flood of them is not a log).
    void otherAddressSeen(const QString &mac, const QString &address);

    // ---- Verdicts -----------------------------------------------------
    // A line in the device's log. A log keeps its first kLogHead lines and
    // its newest ones up to kMaxLogLines, with one line between them that
    // says how many were left out.
    void log(const QString &mac, const QString &text);
    static constexpr qsizetype kMaxLogLines = 2000;
    static constexpr qsizetype kLogHead = 1000;
    // The device's final word. True when it was the last device of the
    // current batch without one (the report is due).
    bool close(const QString &mac, const UpdateOutcome &outcome, const QString &text, const QString &buildAfter);

    // ---- Read by the front ends and the report ----------------------
    QList<UpdateLogLine> logOf(const QString &mac) const;
    QString lastLogText(const QString &mac) const;
    // The current batch's devices in the order they started, each with its
    // verdict once it has one.
    QList<DeviceRecord> records() const;
    BatchCounts counts() const;
    int unsettled() const;

private:
    enum class Place { Queued, Uploading, Installing, Waiting, Confirmed, Failed };
    struct Record {
        DeviceRecord device; // the report's line, filled in as the job goes
        Place place = Place::Queued;
        int percent = 0;
        int batch = 0;
        qint64 logLeftOut = 0;
        QStringList otherAddresses; // logged already (at most kMaxOtherAddresses)
        bool closed() const { return device.outcome.isSettled(); }
    };

    QHash<QString, Record> m_records; // by MAC
    QStringList m_order;              // the current batch's MACs in start order
    int m_current = 0;                // the current batch's number
};

} // namespace naxo
