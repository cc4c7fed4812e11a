/*
 * Turns a batch's device records into the report files and the lines that go with them.
 * BatchReportCsv and BatchReportJson write the same fields per device, and isoUtc renders every
 * time in both. DeviceOutcomeJson builds one device's object, and BatchReportJson reuses it,
 * adding the log array. BatchReportBaseName names the files from the time the batch finished.
 */
#include "core/batchreport.h"
#include "core/printabletext.h"
#include "core/csv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace naxo {

namespace {

// An invalid time, such as a job that never started, gives an empty field instead of a text.
QString isoUtc(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

} // namespace

QString LogLineText(const UpdateLogLine &line)
{
    // The device's pieces end with their own line breaks; one line each here.
    QString text = line.text;
    // The loop removes any run of trailing CR and LF, so a piece ending in "\r\n" loses both.
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    return isoUtc(line.time) + QStringLiteral("  ") + text;
}

QByteArray BatchReportCsv(const QList<DeviceRecord> &devices)
{
    QStringList lines;
    // The header and each CsvRecord must list the columns in the same order. firmware_signer is
    // the last column in the CSV, while the JSON object puts it after firmware_sha256.
    lines << QStringLiteral("mac,serial,name,ip,model,build_before,build_after,expected_build,firmware,"
                            "firmware_sha256,result,reason,start,end,firmware_signer");
    for (const DeviceRecord &d : devices) {
        lines << CsvRecord({d.mac, d.serial, d.name, d.ip, d.model, d.buildBefore, d.buildAfter, d.expectedBuild,
                            d.firmwareName, d.firmwareSha256, ResultText(d.outcome), d.reason, isoUtc(d.start),
                            isoUtc(d.end), d.firmwareSigner});
    }
    return CsvLines(lines);
}

QJsonObject DeviceOutcomeJson(const DeviceRecord &d)
{
    return QJsonObject{
        {QStringLiteral("mac"), d.mac},
        {QStringLiteral("serial"), d.serial},
        {QStringLiteral("name"), d.name},
        {QStringLiteral("ip"), d.ip},
        {QStringLiteral("model"), d.model},
        {QStringLiteral("build_before"), d.buildBefore},
        {QStringLiteral("build_after"), d.buildAfter},
        {QStringLiteral("expected_build"), d.expectedBuild},
        {QStringLiteral("firmware"), d.firmwareName},
        {QStringLiteral("firmware_sha256"), d.firmwareSha256},
        {QStringLiteral("firmware_signer"), d.firmwareSigner},
        {QStringLiteral("result"), ResultText(d.outcome)},
        {QStringLiteral("reason"), d.reason},
        {QStringLiteral("failure"), FailureKindText(d.outcome.failure)},
        {QStringLiteral("detail"), d.detail},
        {QStringLiteral("start"), isoUtc(d.start)},
        {QStringLiteral("end"), isoUtc(d.end)},
    };
}

QByteArray BatchReportJson(const QList<DeviceRecord> &devices)
{
    QJsonArray list;
    for (const DeviceRecord &d : devices) {
        QJsonArray log;
        for (const UpdateLogLine &l : d.log)
            log.append(LogLineText(l));
        QJsonObject device = DeviceOutcomeJson(d);
        device.insert(QStringLiteral("log"), log);
        list.append(device);
    }
    // The indented document goes through JsonWithoutUnsafeText before it is returned.
    return JsonWithoutUnsafeText(QJsonDocument(QJsonObject{{QStringLiteral("devices"), list}}).toJson(QJsonDocument::Indented));
}

QString BatchSummaryText(int confirmed, int failed, const QString &report)
{
    return QStringLiteral("Update finished: %1 confirmed, %2 failed (report: %3)")
        .arg(confirmed)
        .arg(failed)
        .arg(report.isEmpty() ? QStringLiteral("not written") : report);
}

QString BatchReportBaseName(const QDateTime &finished)
{
    // The name has a resolution of whole seconds and uses UTC, whatever the local zone is.
    return QStringLiteral("NAXO_Update_") + finished.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

} // namespace naxo
