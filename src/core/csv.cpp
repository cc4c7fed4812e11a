#include "csv.h"

namespace naxo {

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
