/*
 * Turns the CLI's results into the bytes it prints: the device list as an aligned table, CSV or
 * JSON, the update check's findings as text or JSON, and the batch's progress, verdict and summary
 * events as one-line JSON. A single column table drives the list's headers, keys and fields in all
 * three formats, so they keep the same order. Text for people goes through PrintableText, and JSON
 * goes through JsonWithoutUnsafeText before it is returned.
 */
#include "cli/clioutput.h"
#include "core/printabletext.h"
#include "core/csv.h"
#include "core/versiontext.h"

#include <QDir>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace naxo {

namespace {

// Unknown maps to an empty text, so the table and the CSV show a blank cell; JSON writes null from
// the enum itself instead.
const char *outdatedText(ListedDevice::Outdated o)
{
    switch (o) {
    case ListedDevice::Outdated::Yes: return "yes";
    case ListedDevice::Outdated::No: return "no";
    case ListedDevice::Outdated::Unknown: break;
    }
    return "";
}

// The list's columns, once: the text table's header, the CSV's and the
// JSON's key, and the member that fills it ("outdated" is the last, made
// from the comparison; JSON writes it as true, false or null).
struct ListColumn {
    const char *header;
    const char *key;
    QString ListedDevice::*text;
};
// The order here is the column order of every list format; the outdated entry has no member, and
// that null pointer is what fieldsOf and DeviceListJson test for.
constexpr ListColumn kListColumns[] = {
    {"MAC", "mac", &ListedDevice::mac},          {"IP", "ip", &ListedDevice::ip},
    {"MODEL", "model", &ListedDevice::model},    {"NAME", "name", &ListedDevice::name},
    {"SERIAL", "serial", &ListedDevice::serial}, {"BUILD", "build", &ListedDevice::build},
    {"OUTDATED", "outdated", nullptr},
};

QStringList fieldsOf(const ListedDevice &d)
{
    QStringList fields;
    for (const ListColumn &c : kListColumns)
        fields << (c.text ? d.*c.text : QString::fromLatin1(outdatedText(d.outdated)));
    return fields;
}

QStringList listHeader(bool keys)
{
    QStringList header;
    for (const ListColumn &c : kListColumns)
        header << QString::fromLatin1(keys ? c.key : c.header);
    return header;
}

QByteArray jsonLine(const QJsonObject &object)
{
    // Compact output puts each object on one line with no line end; the callers add the newline.
    return JsonWithoutUnsafeText(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

QList<ListedDevice> ListedDevices(const DeviceTable &table, const BuildKey &catalogueBuild)
{
    QList<ListedDevice> list;
    for (int i = 0; i < table.rowCount(); ++i) {
        const DeviceRow &row = table.rowAt(i);
        ListedDevice d{row.MAC, row.IpAddress, row.Modell, row.Name, row.SrNr, row.BuildInfo};
        // When the catalogue build is unknown, every device keeps Outdated::Unknown instead of
        // being compared.
        if (catalogueBuild.known()) {
            d.outdated = NeedsUpdate(BuildKeyOf(row.BuildInfo), catalogueBuild) ? ListedDevice::Outdated::Yes
                                                                                      : ListedDevice::Outdated::No;
        }
        list << d;
    }
    // By address, as a technician reads a rig; the table's order is the
    // order of the first replies, which differs from run to run.
    std::stable_sort(list.begin(), list.end(), [](const ListedDevice &a, const ListedDevice &b) {
        const QHostAddress x(a.ip), y(b.ip);
        return x.toIPv4Address() != y.toIPv4Address() ? x.toIPv4Address() < y.toIPv4Address() : a.mac < b.mac;
    });
    return list;
}

QByteArray DeviceListText(const QList<ListedDevice> &devices)
{
    const QStringList header = listHeader(false);
    // The header is the first line, so it also counts toward each column's width.
    QList<QStringList> lines{header};
    for (const ListedDevice &d : devices) {
        QStringList fields = fieldsOf(d);
        for (QString &f : fields)
            f = PrintableText(f);
        lines << fields;
    }
    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList &line : lines) {
        for (qsizetype c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], line[c].size());
    }
    QString out;
    for (const QStringList &line : lines) {
        QString text;
        for (qsizetype c = 0; c < line.size(); ++c)
            text += c + 1 < line.size() ? line[c].leftJustified(widths[c] + 2) : line[c];
        // Trimming drops the padding left at the end of a line whose last cells are empty, for
        // example an unknown outdated.
        out += text.trimmed() + u'\n';
    }
    return out.toUtf8();
}

QByteArray DeviceListJson(const QList<ListedDevice> &devices, const QString &catalogueBuild)
{
    QJsonArray list;
    for (const ListedDevice &d : devices) {
        QJsonObject o;
        // Only the string members are written here; outdated follows as true, false or null.
        for (const ListColumn &c : kListColumns) {
            if (c.text)
                o.insert(QLatin1String(c.key), d.*c.text);
        }
        o.insert(QStringLiteral("outdated"), d.outdated == ListedDevice::Outdated::Unknown
                                                 ? QJsonValue(QJsonValue::Null)
                                                 : QJsonValue(d.outdated == ListedDevice::Outdated::Yes));
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("catalogue_build"),
                catalogueBuild.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(catalogueBuild));
    root.insert(QStringLiteral("devices"), list);
    return JsonWithoutUnsafeText(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

QByteArray DeviceListCsv(const QList<ListedDevice> &devices)
{
    // The header keys are plain and go out as they are; device fields are quoted by CsvRecord and
    // are not passed through PrintableText.
    QString out = listHeader(true).join(u',') + u'\n';
    for (const ListedDevice &d : devices)
        out += CsvRecord(fieldsOf(d)) + u'\n';
    return out.toUtf8();
}

namespace {

// The catalogue entry's fields, named for people and for JSON.
struct CatalogueField {
    QString label, key, value;
};

// This order is the order of the "Catalogue entry" lines in the text output and of the keys in the
// JSON object.
QList<CatalogueField> catalogueFields(const TAktVersions &e)
{
    return {
        {QStringLiteral("Build"), QStringLiteral("build"), e.BuildInfo},
        {QStringLiteral("File"), QStringLiteral("file_name"), e.FileName},
        {QStringLiteral("Date"), QStringLiteral("date"), CatalogueDateTimeText(e.DateTime)},
        {QStringLiteral("FPGA"), QStringLiteral("fpga"), e.FPGA},
        {QStringLiteral("SV firmware"), QStringLiteral("sv_firmware"), e.SvFw},
        {QStringLiteral("SW firmware"), QStringLiteral("sw_firmware"), e.SwFw},
        {QStringLiteral("Filter version"), QStringLiteral("filter_version"), e.FilterVersion},
        {QStringLiteral("SHA-256"), QStringLiteral("sha256"), e.Sha256},
    };
}

} // namespace

QByteArray CheckText(const CheckFacts &f)
{
    QString out = QStringLiteral("Update check: %1 (%2)\n").arg(f.status).arg(f.meaning);
    const TAktVersions &e = f.entry;
    // The entry is printed only when it has a file name or a positive build number; otherwise it
    // counts as empty.
    if (!e.FileName.isEmpty() || e.BuildNumber > 0.0) {
        out += QStringLiteral("Catalogue entry:\n");
        for (const CatalogueField &f : catalogueFields(e)) {
            // The text output leaves out empty fields; the JSON output writes every field, even an
            // empty one.
            if (!f.value.isEmpty())
                out += QStringLiteral("  %1 %2\n").arg(f.label + u':', -16).arg(PrintableText(f.value));
        }
    }
    if (f.firmwarePath.isEmpty()) {
        out += QStringLiteral("Firmware: none usable\n");
    } else {
        // The firmware block appears only when a usable file was found; the three labels share the
        // same 16-character padding.
        out += QStringLiteral("Firmware: %1\n  %2 %3 bytes\n  %4 %5\n  %6 %7\n")
                   .arg(QDir::toNativeSeparators(f.firmwarePath))
                   .arg(QStringLiteral("Size:"), -16)
                   .arg(f.firmwareSize)
                   .arg(QStringLiteral("SHA-256:"), -16)
                   .arg(f.firmwareSha256)
                   .arg(QStringLiteral("Signed by:"), -16)
                   .arg(f.firmwareSigner.isEmpty() ? QStringLiteral("not signed (no trusted key)") : f.firmwareSigner);
    }
    return out.toUtf8();
}

QByteArray CheckJson(const CheckFacts &f)
{
    const TAktVersions &e = f.entry;
    QJsonObject entry;
    for (const CatalogueField &field : catalogueFields(e))
        entry.insert(field.key, field.value);
    QJsonObject root{
        {QStringLiteral("status"), f.status},
        {QStringLiteral("status_text"), f.meaning},
        {QStringLiteral("catalogue"), entry},
    };
    // With no usable file, firmware is null rather than an object with empty fields.
    if (f.firmwarePath.isEmpty()) {
        root.insert(QStringLiteral("firmware"), QJsonValue(QJsonValue::Null));
    } else {
        root.insert(QStringLiteral("firmware"), QJsonObject{{QStringLiteral("path"), f.firmwarePath},
                                                            {QStringLiteral("size"), f.firmwareSize},
                                                            {QStringLiteral("sha256"), f.firmwareSha256},
                                                            {QStringLiteral("signer"), f.firmwareSigner}});
    }
    return JsonWithoutUnsafeText(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

QString BatchStatusLine(const BatchCounts &c)
{
    // The first two placeholders are uploading and total, giving "3/10 uploading, ...".
    return QStringLiteral("%1/%2 uploading, %3 installing, %4 waiting for reset, %5 confirmed, %6 failed; upload %7%")
        .arg(c.uploading)
        .arg(c.total)
        .arg(c.installing)
        .arg(c.waiting)
        .arg(c.confirmed)
        .arg(c.failed)
        .arg(c.uploadPercent);
}

QByteArray ReportEventJson(const JobReport &r, const QString &name)
{
    QJsonObject o{
        {QStringLiteral("event"), QStringLiteral("report")},
        {QStringLiteral("mac"), r.mac},
        {QStringLiteral("ip"), r.deviceIp},
        {QStringLiteral("name"), name},
        {QStringLiteral("stage"), StageCode(r.stage)},
        {QStringLiteral("percent"), r.percent},
        {QStringLiteral("text"), r.text},
    };
    // failure and detail appear only for a failed report, so a consumer can test for the key.
    if (r.failure.failed()) {
        o.insert(QStringLiteral("failure"), r.failure.text());
        o.insert(QStringLiteral("detail"), r.failure.detail);
    }
    return jsonLine(o);
}

QByteArray VerdictEventJson(const QString &mac, const QString &ip, const QString &name,
                            const UpdateOutcome &outcome, const QString &text)
{
    return jsonLine({
        {QStringLiteral("event"), QStringLiteral("verdict")},
        {QStringLiteral("mac"), mac},
        {QStringLiteral("ip"), ip},
        {QStringLiteral("name"), name},
        {QStringLiteral("result"), ResultText(outcome)},
        {QStringLiteral("text"), text},
    });
}

QByteArray SummaryJson(const QList<DeviceRecord> &devices, const QList<UnstartedDevice> &unstarted,
                       const QString &reportPath, ExitCode exit)
{
    QJsonArray list;
    int confirmed = 0;
    for (const DeviceRecord &d : devices) {
        // isConfirmed adds 1 for a confirmed device and 0 otherwise.
        confirmed += d.outcome.isConfirmed();
        // The report's record; a reason only for a device that failed.
        QJsonObject device = DeviceOutcomeJson(d);
        // A confirmed device gets an empty reason, replacing any reason the record already
        // carries.
        if (d.outcome.isConfirmed())
            device.insert(QStringLiteral("reason"), QString());
        list.append(device);
    }
    // A device that was never started is written as failed, with the text as it was given in place
    // of a full record.
    for (const UnstartedDevice &u : unstarted) {
        list.append(QJsonObject{
            {QStringLiteral("chosen"), u.chosen},
            {QStringLiteral("result"), ResultText(UpdateOutcome::failed(u.kind))},
            {QStringLiteral("failure"), FailureKindText(u.kind)},
            {QStringLiteral("reason"), u.reason},
        });
    }
    return jsonLine({
        {QStringLiteral("event"), QStringLiteral("summary")},
        {QStringLiteral("confirmed"), confirmed},
        {QStringLiteral("failed"), int(list.size()) - confirmed},
        {QStringLiteral("devices"), list},
        {QStringLiteral("report"), reportPath.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(reportPath)},
        {QStringLiteral("exit_code"), ExitValue(exit)},
    });
}

QString DeviceChangeLine(const QString &ip, const QString &name, const QString &text)
{
    // The address is padded to 15 characters, the length of the longest dotted IPv4 text; only the
    // name and the text go through PrintableText.
    return QStringLiteral("%1  %2  %3").arg(ip, -15).arg(PrintableText(name)).arg(PrintableText(text));
}

} // namespace naxo
