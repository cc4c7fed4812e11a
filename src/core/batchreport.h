#pragma once

#include "core/outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The report of one batch: a line per device with what it ran before and
// after, what was sent, the verdict and why, and the job's log.
namespace naxo {

struct UpdateLogLine {
    QDateTime time; // UTC
    QString text;
    bool operator==(const UpdateLogLine &) const = default;
};

// "2026-12-12T14:03:07.250Z  Upload 42%", without the text's own line end.
QString LogLineText(const UpdateLogLine &line);

struct DeviceRecord {
    QString mac, serial, name, ip, model;
    QString buildBefore, buildAfter, expectedBuild;
    QString firmwareName, firmwareSha256;
    // The key id that signed the firmware ("F965BE0099CF4560"); "unsigned"
    // when a file without a signature was sent by explicit choice while keys
    // were trusted; empty when no key was trusted.
    QString firmwareSigner;
    UpdateOutcome outcome;
    QString reason; // the row's final text
    QString detail; // a failed transfer's detail (reply code, bytes, libcurl's words)
    QDateTime start, end;
    QList<UpdateLogLine> log;
};

// A header line and one line per device, CRLF line ends, UTF-8.
QByteArray BatchReportCsv(const QList<DeviceRecord> &devices);
// {"devices": [{..., "log": ["...", ...]}, ...]}, UTF-8.
QByteArray BatchReportJson(const QList<DeviceRecord> &devices);
// One device of the report as JSON, without its log.
QJsonObject DeviceOutcomeJson(const DeviceRecord &device);
// The line that sums up a batch: "Update finished: 3 confirmed, 1 failed
// (report: <report>)"; an empty report reads "not written".
QString BatchSummaryText(int confirmed, int failed, const QString &report);

// "NAXO_Update_20261212-140307" (UTC), without extension.
QString BatchReportBaseName(const QDateTime &finished);

} // namespace naxo
