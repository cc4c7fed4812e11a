#pragma once

#include "devicetable.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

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

struct DeviceOutcome {
    QString mac, serial, name, ip, model;
    QString buildBefore, buildAfter, expectedBuild;
    QString firmwareName, firmwareSha256;
    bool confirmed = false;
    QString reason; // the row's final text
    QDateTime start, end;
    QList<UpdateLogLine> log;
};

// One CSV field: quoted when it holds a comma, a quote, a line break or
// leading or trailing blanks; quotes inside are doubled.
QString CsvField(const QString &text);
// One CSV record: each field through CsvField, joined by commas.
QString CsvRecord(const QStringList &fields);

// A header line and one line per device, CRLF line ends, UTF-8.
QByteArray BatchReportCsv(const QList<DeviceOutcome> &devices);
// {"devices": [{..., "log": ["...", ...]}, ...]}, UTF-8.
QByteArray BatchReportJson(const QList<DeviceOutcome> &devices);
// One device of the report as JSON, without its log.
QJsonObject DeviceOutcomeJson(const DeviceOutcome &device);
// A verdict as the report words it: "confirmed" or "failed".
QString ResultText(bool confirmed);
// The line that sums up a batch: "Update finished: 3 confirmed, 1 failed
// (report: <report>)"; an empty report reads "not written".
QString BatchSummaryText(int confirmed, int failed, const QString &report);

// The device list as the grid has it: every column, hidden ones included,
// under the grid's captions, in the table's current order; the Update cell
// in words. CRLF line ends, UTF-8.
QByteArray DeviceTableCsv(const TDeviceTable &table);

// "NAXO_Update_20261212-140307" (UTC), without extension.
QString BatchReportBaseName(const QDateTime &finished);

} // namespace naxo
