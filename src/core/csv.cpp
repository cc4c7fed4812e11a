#include "core/csv.h"

namespace naxo {

namespace {

bool isControl(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

// A device's name or reply is the peer's text: in a spreadsheet, a cell
// starting like a formula would run as one.
bool startsLikeFormula(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        return c == u'=' || c == u'+' || c == u'-' || c == u'@';
    }
    return false;
}

} // namespace

QString CsvField(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    bool gap = false; // a run of line breaks and tabs becomes one blank
    for (const QChar c : text) {
        const bool space = c == u'\n' || c == u'\r' || c == u'\t';
        if (space && !gap)
            clean += u' '; // words on two lines stay two words
        else if (!isControl(c))
            clean += c;
        gap = space;
    }
    if (startsLikeFormula(clean) || text.startsWith(u'\t') || text.startsWith(u'\r'))
        clean.prepend(u'\'');
    const bool quote = clean.contains(u',') || clean.contains(u'"') || clean.startsWith(u' ') || clean.endsWith(u' ');
    if (!quote)
        return clean;
    clean.replace(u'"', QStringLiteral("\"\""));
    return u'"' + clean + u'"';
}

QString CsvRecord(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &f : fields)
        quoted << CsvField(f);
    return quoted.join(u',');
}

QByteArray DeviceTableCsv(const DeviceTable &table)
{
    QStringList header;
    for (const FieldSpec &f : DeviceFields())
        header << QString::fromLatin1(f.caption);
    QStringList lines{CsvRecord(header)};
    for (int i = 0; i < table.rowCount(); ++i) {
        const DeviceRow &row = table.rowAt(i);
        QStringList fields;
        for (const FieldSpec &f : DeviceFields())
            fields << (f.field == Field::Update ? StageText(row.Update) : row.value(f.field).toString());
        lines << CsvRecord(fields);
    }
    return CsvLines(lines);
}

QByteArray CsvLines(const QStringList &lines)
{
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

} // namespace naxo
