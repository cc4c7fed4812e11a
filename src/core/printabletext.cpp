/*
 * Decides which UTF-16 units are unsafe, then blanks them, escapes them or escapes them for JSON,
 * working one code unit at a time.
 */
#include "core/printabletext.h"

namespace naxo {

bool IsUnsafeInText(char16_t u)
{
    // C0 includes tab and newline, so both count as unsafe here.
    const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
    const bool bidi = u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E)
        || (u >= 0x2066 && u <= 0x2069);
    return control || bidi;
}

QString PrintableText(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        // Each unit is replaced where it stands, so the text keeps its length.
        if (IsUnsafeInText(c.unicode()))
            c = u' ';
    }
    return out;
}

QString EscapedText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!IsUnsafeInText(u))
            out += c;
        else if (u <= 0xFF)
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
    return out;
}

QByteArray JsonWithoutUnsafeText(const QByteArray &utf8Json)
{
    const QString text = QString::fromUtf8(utf8Json);
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // The writer escapes controls inside strings itself; a raw line
        // break is the document's own layout.
        if (IsUnsafeInText(c.unicode()) && c != u'\n')
            out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out.toUtf8();
}

} // namespace naxo
