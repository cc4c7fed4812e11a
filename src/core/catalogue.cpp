/*
 * Reads the update catalogue and helps interpret its contents. fromBytes decodes the file and
 * splits it into lines. value looks up a name on those lines, and blocked, hasKnownKey and
 * readModelEntry are all built on value or the same lines. The other functions support the update
 * check: meanings for its status codes, build keys for comparing devices, conversion of the
 * catalogue's day-count date format, and checks on the file name and digest before a firmware path
 * is built.
 */
#include "core/catalogue.h"
#include "core/constants.h"
#include "core/singlebytetext.h"
#include "core/versiontext.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cmath>

namespace naxo {

const std::array<QString, 10> &ModelNames()
{
    // Slots 7 to 9 are empty; hasKnownKey skips them, so they add no keys.
    static const std::array<QString, 10> names = {
        QStringLiteral("NAXO C"),   QStringLiteral("NAXO S"),   QStringLiteral("NAXO SX"),
        QStringLiteral("NAXO C 1"), QStringLiteral("NAXO C 2"), QStringLiteral("NAXO C 3"),
        QStringLiteral("NAXO C 4"), QString(), QString(), QString(),
    };
    return names;
}

namespace {

QString decode(const QByteArray &bytes)
{
    // A byte order mark is stripped before decoding; without one the bytes go to the single-byte
    // decoder.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    return FromSingleByte(bytes);
}

} // namespace

Catalogue Catalogue::fromBytes(const QByteArray &bytes)
{
    QString text = decode(bytes);
    // Truncation happens after decoding, so it is measured in characters, not bytes.
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);

    Catalogue c;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // CR LF counts as one break, and a lone CR or LF as one each. For example, "a\r\nb\n\nc" gives
    // "a", "b", "" and "c". A final break adds no empty line.
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text[i];
        if (ch != u'\r' && ch != u'\n')
            continue;
        c.m_lines.append(text.mid(start, i - start));
        if (ch == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // The last line is kept even when the text does not end with a line break.
    if (start < n)
        c.m_lines.append(text.mid(start));
    return c;
}

QString Catalogue::value(const QString &name) const
{
    for (const QString &line : m_lines) {
        // A line without "=" is skipped. A line starting with "=" has an empty name and matches
        // only an empty name.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        if (QStringView(line).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

CheckStatusMeaning MeaningOf(qint32 status)
{
    switch (status) {
    case StatusReady: return {QStringLiteral("Server Download ready"), QString(), true};
    case StatusBlocked: return {QStringLiteral("Server is maintained, try later."), QString(), false};
    case StatusUseLocal: return {QStringLiteral("No server found. Use local data."), QString(), true};
    case StatusNoCatalogue:
        return {QStringLiteral("No server found. Select Update File manually."),
                QStringLiteral("Select Update File manually!"), false};
    case StatusFetching: return {QStringLiteral("Download in Arbeit"), QString(), false};
    case StatusDownloadFailed: return {QStringLiteral("Unknown error!"), QString(), false};
    // An unknown code gives an empty meaning: the info label stays as it is and the firmware is
    // not usable.
    default: return {};
    }
}

BuildKey CatalogueBuildToCompare(const TAktVersions &entry)
{
    return EntryBuildKey(entry);
}

BuildKey EntryBuildKey(const TAktVersions &entry)
{
    BuildKey key = BuildKeyOf(entry.BuildInfo);
    // BuildKeyOf parses the text, but the number is replaced by the entry's stored BuildNumber.
    // readModelEntry derives that number from the same text.
    key.number = entry.BuildNumber; // as the entry holds it
    return key;
}

bool Catalogue::blocked() const
{
    // A missing key reads as empty, and so does "False " with a trailing blank; both count as
    // blocked.
    return value(QStringLiteral("Blocked")) != QLatin1String("false");
}

qint64 Catalogue::readModelEntry(const QString &model, TAktVersions &r) const
{
    // With neither key present the build text is "-", not empty.
    r.BuildInfo = value(model + QLatin1String(" Build Info")) + u'-'
        + value(model + QLatin1String(" Build Minor"));
    r.BuildNumber = BuildInfoToNumber(r.BuildInfo);
    r.FPGA = value(model + QLatin1String(" FPGA-Version"));
    r.SvFw = value(model + QLatin1String(" SV-Firmware"));
    r.SwFw = value(model + QLatin1String(" SW-Firmware"));
    r.FilterVersion = value(model + QLatin1String(" Filterversion"));
    r.FileName = value(model + QLatin1String(" FileName"));
    // The size key is fixed and not built from the model name; servers rely
    // on exactly this spelling.
    const qint64 size = TextToInt64(value(QStringLiteral("NXAO S FileSize")));
    // An unreadable date leaves r.DateTime as it was before the call.
    ReadCatalogueDateTime(value(model + QLatin1String(" DateTime")), r.DateTime);
    // Lower-cased so that a valid upper-case digest in the catalogue still matches IsSha256Text.
    // The value itself is not validated here.
    r.Sha256 = value(model + QLatin1String(" SHA256")).trimmed().toLower();
    return size;
}

bool Catalogue::hasKnownKey() const
{
    // Two fixed keys, plus nine keys for each of the seven named models.
    QStringList known = {QStringLiteral("Blocked"), QStringLiteral("NXAO S FileSize")};
    for (const QString &model : ModelNames()) {
        if (model.isEmpty())
            continue;
        for (const char *key : {" Build Info", " Build Minor", " FPGA-Version", " SV-Firmware", " SW-Firmware",
                                " Filterversion", " FileName", " DateTime", " SHA256"})
            known << model + QLatin1String(key);
    }
    for (const QString &line : m_lines) {
        const qsizetype eq = line.indexOf(u'=');
        // Requires eq > 0, unlike value. The name is compared untrimmed but ignoring case, so "
        // Blocked=false" does not count while "blocked=false" does.
        if (eq > 0 && known.contains(line.left(eq), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool IsSha256Text(const QString &text)
{
    // Upper-case hex digits do not match.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

namespace {

double timeFraction(int h, int m, int s)
{
    // For example, 06:00:00 gives 0.25 and 18:00:00 gives 0.75 of a day.
    return (h * 3600.0 + m * 60.0 + s) / 86400.0;
}

bool validTime(int h, int m, int s)
{
    // Seconds must be below 60, so a leap second such as 23:59:60 is refused.
    return h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60;
}

} // namespace

QString CatalogueDateTimeText(double value)
{
    // Anything beyond 3e6 days, or a value that is not finite, gives an empty text. A real 0.0 can
    // never be shown.
    if (value == 0.0 || !std::isfinite(value) || std::abs(value) > 3e6)
        return QString();
    const double days = std::floor(value);
    // The fraction is taken after flooring, so it stays positive for negative values. For example,
    // 1.5 gives noon on the day after the base day, and -0.25 gives 18:00 on the day before it.
    const qint64 ms = std::llround((value - days) * 86400000.0);
    const QDateTime at(QDate(1899, 12, 30).addDays(qint64(days)), QTime(0, 0));
    return at.addMSecs(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool ReadCatalogueDateTime(const QString &text, double &value)
{
    static const QRegularExpression dateTime(QStringLiteral(
        R"(^\s*(\d{1,2})\.(\d{1,2})\.(\d{4})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?\s*$)"));
    static const QRegularExpression timeOnly(
        QStringLiteral(R"(^\s*(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?\s*$)"));

    const auto dm = dateTime.match(text);
    if (dm.hasMatch()) {
        // Capture 1 is the day and capture 2 the month. A day like 31 in February makes the date
        // invalid, and the whole text is refused.
        const QDate date(dm.captured(3).toInt(), dm.captured(2).toInt(), dm.captured(1).toInt());
        if (!date.isValid())
            return false;
        double result = double(QDate(1899, 12, 30).daysTo(date));
        // Without a time the value is the whole day count, that is, midnight.
        if (dm.hasCaptured(4)) {
            const int h = dm.captured(4).toInt(), m = dm.captured(5).toInt();
            const int s = dm.hasCaptured(6) ? dm.captured(6).toInt() : 0;
            if (!validTime(h, m, s))
                return false;
            result += timeFraction(h, m, s);
        }
        value = result;
        return true;
    }
    const auto tm = timeOnly.match(text);
    // A time alone gives just the fraction, for example "12:00" gives 0.5.
    if (tm.hasMatch()) {
        const int h = tm.captured(1).toInt(), m = tm.captured(2).toInt();
        const int s = tm.hasCaptured(3) ? tm.captured(3).toInt() : 0;
        if (!validTime(h, m, s))
            return false;
        value = timeFraction(h, m, s);
        return true;
    }
    return false;
}

bool IsPlainFileName(const QString &name)
{
    // The length limit is checked first, so a very long name never reaches the regular
    // expressions.
    if (name.size() > kMaxFileNameLength)
        return false;
    // Anchored to the whole text: "$" alone would let a final line break
    // through (the fuzzer found "fw 1.naxo\n").
    // ASCII letters, digits, "._-", blanks inside, and the extension: the
    // same file on every system and (percent-encoded) in the URL, no 8.3
    // alias ("~"), no console name ("CONIN$"), nothing a file system rewrites.
    static const QRegularExpression plain(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]([A-Za-z0-9 ._-]*[A-Za-z0-9_-])?\\.naxo")),
                                          QRegularExpression::CaseInsensitiveOption);
    if (!plain.match(name).hasMatch())
        return false;
    // Windows' device names, with any extension: "NUL.naxo" is the null device.
    static const QRegularExpression device(QRegularExpression::anchoredPattern(QStringLiteral("(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9]) *(\\..*)?")),
                                           QRegularExpression::CaseInsensitiveOption);
    return !device.match(name).hasMatch();
}

QString FirmwarePath(const QString &downloadDir, const QString &fileName)
{
    // No separator is added, so downloadDir must already end in one.
    return IsPlainFileName(fileName) ? downloadDir + fileName : QString();
}

} // namespace naxo
