// Any text through the CSV writer: what comes out is one field of data that
// no spreadsheet runs as a formula.
#include "core/csv.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString field = naxo::CsvField(text);
    for (const QChar c : field) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            __builtin_trap(); // no control character survives
    }
    // The cell's value: the field without its quotes, doubled quotes undone.
    QString value = field;
    if (value.startsWith(u'"')) {
        if (!value.endsWith(u'"') || value.size() < 2)
            __builtin_trap();
        value = value.mid(1, value.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    }
    const QString start = value.trimmed();
    if (!start.isEmpty() && (start[0] == u'=' || start[0] == u'+' || start[0] == u'-' || start[0] == u'@'))
        __builtin_trap(); // a formula start would run
    (void)naxo::CsvRecord({text, field});
    return 0;
}
