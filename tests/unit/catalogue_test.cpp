/*
 * Pins how Catalogue reads a key=value firmware catalogue from raw bytes and how readModelEntry
 * fills a TAktVersions entry for one model name. It also covers the free helpers that check
 * catalogue date texts, firmware file names and SHA-256 texts, the model name table, and the
 * meaning of a check status. Catalogue::fromBytes is the single entry point, and value, blocked,
 * hasKnownKey and readModelEntry all read the lines it parsed.
 */
#include "core/catalogue.h"

#include <QDate>
#include <QStringEncoder>
#include "../qtprint.h"

#include <gtest/gtest.h>

using namespace naxo;

namespace {

// The size line is spelled NXAO because readModelEntry takes the size from that key;
// MissingAndOddEntries shows that a NAXO spelling reads as size 0.
const char kCatalogue[] =
    "Blocked=false\n"
    "NAXO S Build Info=v1.2.3\n"
    "NAXO S Build Minor=45\n"
    "NAXO S FPGA-Version=F7\n"
    "NAXO S SV-Firmware=SV1\n"
    "NAXO S SW-Firmware=SW2\n"
    "NAXO S Filterversion=FV3\n"
    "NAXO S FileName=fw_1.2.3.naxo\n"
    "NXAO S FileSize=12345\n"
    "NAXO S DateTime=24.12.2019 13:45\n";

// Rewrites every LF, so one text can be tried with CRLF and with lone CR endings.
QByteArray withEndings(const QByteArray &lf, const char *ending)
{
    QByteArray b = lf;
    b.replace("\n", ending);
    return b;
}

} // namespace

TEST(Catalogue, EveryEncodingAndLineEndingReadsTheSame)
{
    const QString text = QString::fromLatin1(kCatalogue);
    QStringEncoder le(QStringEncoder::Utf16LE), be(QStringEncoder::Utf16BE);
    // The files are plain, CRLF and CR, plus three marked with the byte-order mark of their
    // encoding, one of them UTF-16BE with CRLF endings; all must yield the same entry.
    const QByteArray files[] = {
        kCatalogue,
        withEndings(kCatalogue, "\r\n"),
        withEndings(kCatalogue, "\r"),
        QByteArray("\xEF\xBB\xBF") + kCatalogue,
        QByteArray("\xFF\xFE") + QByteArray(le.encode(text)),
        QByteArray("\xFE\xFF") + QByteArray(be.encode(withEndings(kCatalogue, "\r\n"))),
    };
    for (const QByteArray &bytes : files) {
        const Catalogue c = Catalogue::fromBytes(bytes);
        TAktVersions r;
        const qint64 size = c.readModelEntry(QStringLiteral("NAXO S"), r);
        EXPECT_EQ(size, 12345);
        // Build Info and Build Minor are joined with a hyphen into one build text.
        EXPECT_EQ(r.BuildInfo, QStringLiteral("v1.2.3-45"));
        EXPECT_DOUBLE_EQ(r.BuildNumber, 10203.45);
        EXPECT_EQ(r.FPGA, QStringLiteral("F7"));
        EXPECT_EQ(r.SvFw, QStringLiteral("SV1"));
        EXPECT_EQ(r.SwFw, QStringLiteral("SW2"));
        EXPECT_EQ(r.FilterVersion, QStringLiteral("FV3"));
        EXPECT_EQ(r.FileName, QStringLiteral("fw_1.2.3.naxo"));
        EXPECT_FALSE(c.blocked());
        EXPECT_EQ(r.Status, 0);
    }
}

TEST(Catalogue, LookUpRules)
{
    // The first line has no =, so it holds no entry, yet it must not stop the lines after it.
    const Catalogue c = Catalogue::fromBytes(
        "first line without separator\n"
        "key=one\n"
        "KEY=two\n"
        "naxo s filename=lower.naxo\n"
        "Spaced = x\n"
        "Trail= y\n"
        "Empty=\n"
        "Eq=a=b\n");
    EXPECT_EQ(c.value(QStringLiteral("key")), QStringLiteral("one")); // first line wins
    EXPECT_EQ(c.value(QStringLiteral("Key")), QStringLiteral("one")); // any case
    EXPECT_EQ(c.value(QStringLiteral("NAXO S FileName")), QStringLiteral("lower.naxo"));
    EXPECT_EQ(c.value(QStringLiteral("Spaced")), QString());          // blank is in the name
    // Nothing is trimmed on either side of the =: the blank stays in the name and in the value.
    EXPECT_EQ(c.value(QStringLiteral("Spaced ")), QStringLiteral(" x"));
    EXPECT_EQ(c.value(QStringLiteral("Trail")), QStringLiteral(" y"));
    EXPECT_EQ(c.value(QStringLiteral("Empty")), QString());
    // Only the first = splits the line, so any later one belongs to the value.
    EXPECT_EQ(c.value(QStringLiteral("Eq")), QStringLiteral("a=b"));
    EXPECT_EQ(c.value(QStringLiteral("Missing")), QString());
}

TEST(Catalogue, ZeroCharacterEndsTheText)
{
    // The array is 13 bytes including the embedded zero; the text stops there, so B still reads
    // but C never does.
    const QByteArray bytes("A=1\nB=2\0\nC=3\n", 13);
    const Catalogue c = Catalogue::fromBytes(bytes);
    EXPECT_EQ(c.value(QStringLiteral("B")), QStringLiteral("2"));
    EXPECT_EQ(c.value(QStringLiteral("C")), QString());
}

TEST(Catalogue, SingleByteTextIsWindows1252)
{
    // These bytes carry no byte-order mark and are not valid UTF-8, so they are read as
    // Windows-1252: 0x80 gives € and 0xE9 gives é.
    const Catalogue c = Catalogue::fromBytes("NAXO S FPGA-Version=\x80 \xE9\n");
    TAktVersions r;
    c.readModelEntry(QStringLiteral("NAXO S"), r);
    EXPECT_EQ(r.FPGA, QString::fromUtf8("€ é"));
}

TEST(Catalogue, OnlyExactFalseIsNotBlocked)
{
    // The name is found in any case, but the value must be exactly false; a missing entry counts
    // as blocked.
    const struct {
        const char *file;
        bool blocked;
    } cases[] = {{"Blocked=false\n", false}, {"blocked=false\n", false}, {"Blocked=False\n", true},
                 {"Blocked=true\n", true},   {"Blocked= false\n", true}, {"Other=1\n", true}};
    for (const auto &c : cases)
        EXPECT_EQ(Catalogue::fromBytes(c.file).blocked(), c.blocked) << c.file;
}

TEST(Catalogue, MissingAndOddEntries)
{
    TAktVersions r;
    // With no Build Minor, the build text ends in a bare hyphen and the size is 0.
    qint64 size = Catalogue::fromBytes("NAXO S Build Info=v1.2.3\nNAXO S FileSize=99\n")
                      .readModelEntry(QStringLiteral("NAXO S"), r);
    EXPECT_EQ(r.BuildInfo, QStringLiteral("v1.2.3-"));
    EXPECT_DOUBLE_EQ(r.BuildNumber, 10200.3);
    EXPECT_EQ(size, 0) << "the size key is spelled NXAO, not NAXO";

    TAktVersions empty;
    // An empty file still gives "-" as the build text, with 0 as build number and size.
    size = Catalogue::fromBytes("").readModelEntry(QStringLiteral("NAXO S"), empty);
    EXPECT_EQ(empty.BuildInfo, QStringLiteral("-"));
    EXPECT_DOUBLE_EQ(empty.BuildNumber, 0.0);
    EXPECT_EQ(empty.FileName, QString());
    EXPECT_EQ(size, 0);

    TAktVersions x;
    // Digits before a stray character still count, and 17179869184, beyond 32 bits, comes back
    // whole.
    EXPECT_EQ(Catalogue::fromBytes("NXAO S FileSize=12345x\n").readModelEntry(QStringLiteral("NAXO S"), x),
              12345);
    EXPECT_EQ(Catalogue::fromBytes("NXAO S FileSize=17179869184\n").readModelEntry(QStringLiteral("NAXO S"), x),
              17179869184LL) << "sizes are 64-bit";
}

TEST(Catalogue, DateTimeFixedFormat)
{
    // Days count from 30.12.1899, and the time of day is a fraction of one day: 13:45 is 825/1440
    // ≈ 0.5729 and 13:45:30 is 49530/86400 ≈ 0.5733.
    const double day = QDate(1899, 12, 30).daysTo(QDate(2019, 12, 24));
    const struct {
        const char *text;
        bool read;
        double value;
    } cases[] = {
        {"24.12.2019 13:45", true, day + (13 * 60 + 45) / 1440.0},
        {"24.12.2019", true, day},
        {"24.12.2019 13:45:30", true, day + (13 * 3600 + 45 * 60 + 30) / 86400.0},
        {"13:45", true, (13 * 60 + 45) / 1440.0},
        {"2019-12-24 13:45", false, 0},
        {"12/24/2019 13:45", false, 0},
        {"31.02.2019", false, 0},
        {"24.12.2019 25:00", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        // v starts at 7.0 to prove that a rejected text leaves the output untouched.
        double v = 7.0;
        EXPECT_EQ(ReadCatalogueDateTime(QString::fromLatin1(c.text), v), c.read) << c.text;
        EXPECT_DOUBLE_EQ(v, c.read ? c.value : 7.0) << c.text;
    }
}

TEST(Catalogue, PlainFileNames)
{
    // Accepted: reserved device names only when they are not the whole stem (CONSOLE, COM10),
    // upper-case extensions, and single inner blanks.
    for (const char *ok : {"fw.naxo", "NAXO_S_v1.2.3-45.naxo", "CONSOLE.naxo", "NAXOInfo.naxo", "COM10.naxo",
                           "fw.NAXO", "a-b_c.d.naxo", "fw 1.naxo", "a.naxo"})
        EXPECT_TRUE(IsPlainFileName(QString::fromLatin1(ok))) << ok;
    // Rejected: path parts, separators, drive prefixes, reserved characters, reserved device names
    // in any case or with a trailing blank, short-name tildes, a missing or wrong extension, a
    // trailing dot or blank, control characters, # and %, and a leading hyphen.
    for (const char *bad : {"", ".", "..", "..naxo", ".naxo", "a.b", "fw .naxo", "fw..naxo", "../x.naxo", "a/b.naxo",
                            "a\\b.naxo", "C:x.naxo", "/etc/passwd", "fw<1>.naxo", "fw\"1\".naxo", "what?.naxo",
                            "*.naxo", "fw.naxo.", "fw.naxo ", "CON", "nul.naxo", "NUL .naxo", "COM1.naxo", "lpt9.naxo",
                            "CONIN$", "CONIN$.naxo", "NAXO_U~1.naxo", "NAXO_U~1.CSV", "NAXOInfo", "tab\there.naxo",
                            "fw#1.naxo", "fw%20.naxo", "-fw.naxo", "fw 1.naxo\n", "NUL\n.naxo"})
        EXPECT_FALSE(IsPlainFileName(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(IsPlainFileName(QStringLiteral("COM") + QChar(0xB9) + QStringLiteral(".naxo"))) << "COM1 in superscript";
    EXPECT_FALSE(IsPlainFileName(QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b.naxo")));
    // 195 x plus ".naxo" is 200 characters and passes; 196 makes 201 and fails.
    EXPECT_TRUE(IsPlainFileName(QString(195, u'x') + QStringLiteral(".naxo")));
    EXPECT_FALSE(IsPlainFileName(QString(196, u'x') + QStringLiteral(".naxo")));
    // FirmwarePath gives an empty path for a name IsPlainFileName refuses, and otherwise appends
    // the name to the folder.
    EXPECT_EQ(FirmwarePath(QStringLiteral("/dl/"), QStringLiteral("NUL.naxo")), QString());
    EXPECT_EQ(FirmwarePath(QStringLiteral("/dl/"), QStringLiteral("fw 1.naxo")), QStringLiteral("/dl/fw 1.naxo"));
}

TEST(Catalogue, KnownKeysAndDigest)
{
    EXPECT_FALSE(Catalogue::fromBytes("<html><body>Please log in</body></html>").hasKnownKey());
    EXPECT_FALSE(Catalogue::fromBytes("").hasKnownKey());
    EXPECT_FALSE(Catalogue::fromBytes("Foo=bar\r\n").hasKnownKey());
    EXPECT_TRUE(Catalogue::fromBytes("Blocked=false\r\n").hasKnownKey());
    // Unlike value(), the digest read drops the leading blank and lowercases, giving 6 + 58 = 64
    // hex characters.
    const Catalogue c = Catalogue::fromBytes("naxo s filename=fw.naxo\r\nNAXO S SHA256= ABCDEF" + QByteArray(58, '0') + "\r\n");
    EXPECT_TRUE(c.hasKnownKey()) << "names ignore case";
    TAktVersions entry;
    c.readModelEntry(QStringLiteral("NAXO S"), entry);
    EXPECT_EQ(entry.Sha256, QStringLiteral("abcdef") + QString(58, u'0'));
    EXPECT_TRUE(IsSha256Text(entry.Sha256));
    // "abc" fails on length and 64 g's fail on a non-hex digit, so both rules are checked.
    EXPECT_FALSE(IsSha256Text(QStringLiteral("abc")));
    EXPECT_FALSE(IsSha256Text(QString(64, u'g')));
}

TEST(Catalogue, ModelNameSlots)
{
    // kCatalogueModelSlot is the slot named NAXO S; slot 9 holds no name.
    EXPECT_EQ(ModelNames()[kCatalogueModelSlot], QStringLiteral("NAXO S"));
    EXPECT_EQ(ModelNames()[6], QStringLiteral("NAXO C 4"));
    EXPECT_TRUE(ModelNames()[9].isEmpty());
}

TEST(Catalogue, OutcomeOfEveryStatus)
{
    const struct {
        qint32 status;
        const char *info;
        const char *fileLabel;
        bool buttons;
    } cases[] = {
        {0, "Server Download ready", "", true},
        {1, "Server is maintained, try later.", "", false},
        {2, "No server found. Use local data.", "", true},
        {3, "No server found. Select Update File manually.", "Select Update File manually!", false},
        {8, "Download in Arbeit", "", false},
        {9, "Unknown error!", "", false},
        {5, "", "", false},
    };
    for (const auto &c : cases) {
        // Each status maps to an info text, a file label, and whether firmware may be used; only 0
        // and 2 allow it, and an unknown status such as 5 gives empty texts.
        const CheckStatusMeaning o = MeaningOf(c.status);
        EXPECT_EQ(o.info, QString::fromLatin1(c.info)) << c.status;
        EXPECT_EQ(o.fileLabel, QString::fromLatin1(c.fileLabel)) << c.status;
        EXPECT_EQ(o.firmwareUsable, c.buttons) << c.status;
    }
}
