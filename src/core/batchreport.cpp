#include "batchreport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace naxo {

namespace {

QString isoUtc(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QByteArray crlfLines(const QStringList &lines)
{
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

} // namespace

QString LogLineText(const UpdateLogLine &line)
{
    // The device's pieces end with their own line breaks; one line each here.
    QString text = line.text;
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    return isoUtc(line.time) + QStringLiteral("  ") + text;
}

QString CsvField(const QString &text)
{
    const bool quote = text.contains(u',') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r')
        || text.startsWith(u' ') || text.endsWith(u' ');
    if (!quote)
        return text;
    QString inner = text;
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

QString CsvRecord(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &f : fields)
        quoted << CsvField(f);
    return quoted.join(u',');
}

QByteArray DeviceTableCsv(const TDeviceTable &table)
{
    QStringList header;
    for (const FieldSpec &f : DeviceFields())
        header << QString::fromLatin1(f.caption);
    QStringList lines{CsvRecord(header)};
    for (int i = 0; i < table.rowCount(); ++i) {
        const TDeviceRow &row = table.rowAt(i);
        QStringList fields;
        for (const FieldSpec &f : DeviceFields())
            fields << (f.field == Field::Update ? StageText(row.Update) : row.value(f.field).toString());
        lines << CsvRecord(fields);
    }
    return crlfLines(lines);
}

QByteArray BatchReportCsv(const QList<DeviceOutcome> &devices)
{
    QStringList lines;
    lines << QStringLiteral("mac,serial,name,ip,model,build_before,build_after,expected_build,firmware,"
                            "firmware_sha256,result,reason,start,end");
    for (const DeviceOutcome &d : devices) {
        lines << CsvRecord({d.mac, d.serial, d.name, d.ip, d.model, d.buildBefore, d.buildAfter, d.expectedBuild,
                            d.firmwareName, d.firmwareSha256, ResultText(d.confirmed), d.reason, isoUtc(d.start),
                            isoUtc(d.end)});
    }
    return crlfLines(lines);
}

QString ResultText(bool confirmed)
{
    return confirmed ? QStringLiteral("confirmed") : QStringLiteral("failed");
}

QJsonObject DeviceOutcomeJson(const DeviceOutcome &d)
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
        {QStringLiteral("result"), ResultText(d.confirmed)},
        {QStringLiteral("reason"), d.reason},
        {QStringLiteral("start"), isoUtc(d.start)},
        {QStringLiteral("end"), isoUtc(d.end)},
    };
}

QByteArray BatchReportJson(const QList<DeviceOutcome> &devices)
{
    QJsonArray list;
    for (const DeviceOutcome &d : devices) {
        QJsonArray log;
        for (const UpdateLogLine &l : d.log)
            log.append(LogLineText(l));
        QJsonObject device = DeviceOutcomeJson(d);
        device.insert(QStringLiteral("log"), log);
        list.append(device);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("devices"), list}}).toJson(QJsonDocument::Indented);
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
    return QStringLiteral("NAXO_Update_") + finished.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

} // namespace naxo
