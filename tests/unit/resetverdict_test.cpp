/*
 * Tests three parts of judging an update: which build a firmware file name or version entry should
 * install, how ResetWatch turns a device's disappearance and its later status answers into a
 * verdict, and how the CSV and JSON batch reports and their file name are written. ResetWatch is
 * driven by deviceGone, by statusAnswered with the reported build and a millisecond clock, and by
 * timeIs for the deadline; each case stops at the first verdict that is not Waiting. The CSV cases
 * check that a field always reaches a spreadsheet as text.
 */
#include "core/batchreport.h"
#include "core/csv.h"
#include "core/resetverdict.h"
#include "core/versiontext.h"

#include "../qtprint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <gtest/gtest.h>

using namespace naxo;

TEST(ExpectedBuild, FromFileNamesAndEntries)
{
    const struct {
        const char *name;
        const char *build; // nullptr: unknown
    } cases[] = {
        {"NAXO_S_v1.2.3-45.naxo", "v1.2.3-45"},
        {"fw v2.0.10.naxo", "v2.0.10"},
        {"v1.2.3-7", "v1.2.3-7"},
        {"manual.naxo", nullptr},
        {"NAXO_S_xv1.2.3-45.naxo", nullptr}, // not a build of its own
        {"v1.2.naxo", nullptr},
    };
    for (const auto &c : cases) {
        // As the cases show, a build is a "v" followed by three dotted numbers and an optional "-"
        // number, and a letter directly before the "v" disqualifies it. The key must match, by
        // SameBuild, the key of the build text on its own.
        const ExpectedBuild e = ExpectedBuildOfFileName(QString::fromLatin1(c.name));
        EXPECT_EQ(e.known, c.build != nullptr) << c.name;
        if (c.build) {
            EXPECT_EQ(e.text, QString::fromLatin1(c.build)) << c.name;
            EXPECT_TRUE(SameBuild(e.key, BuildKeyOf(QString::fromLatin1(c.build)))) << c.name;
        }
    }
    TAktVersions entry;
    entry.FileName = QStringLiteral("NAXO_S_v1.2.3-45.naxo");
    entry.BuildInfo = QStringLiteral("v1.2.3-45");
    entry.BuildNumber = BuildInfoToNumber(entry.BuildInfo);
    EXPECT_EQ(ExpectedBuildOfEntry(entry), (ExpectedBuild{true, entry.BuildInfo, BuildKeyOf(entry.BuildInfo)}));
    entry.BuildInfo = QStringLiteral("-"); // an entry without "Build Info" and "Build Minor"
    // A "-" placeholder in BuildInfo gives an unknown expected build rather than a parse of the
    // dash.
    EXPECT_FALSE(ExpectedBuildOfEntry(entry).known);
}

TEST(ResetWatch, VerdictsFromTheDevicesAnswers)
{
    const ExpectedBuild v45{true, QStringLiteral("v1.2.3-45"), BuildKeyOf(QStringLiteral("v1.2.3-45"))};
    const ExpectedBuild unknown;
    enum Step { Gone, Old, New, Newer, Tenfold, Quiet, Deadline };
    const struct {
        const char *name;
        ExpectedBuild expected;
        QList<Step> steps;
        ResetVerdict outcome;
    } cases[] = {
        {"back with the sent build", v45, {Old, Gone, New}, ResetVerdict::Confirmed},
        {"the sent build at once", v45, {New}, ResetVerdict::Confirmed},
        {"still the old build", v45, {Old, Gone, Old, Deadline}, ResetVerdict::OtherBuild},
        {"never answers", v45, {Gone, Gone, Deadline}, ResetVerdict::NoAnswer},
        // An answer from just before the reset is not what it came back with.
        {"answered before its reset, never back", v45, {Old, Gone, Deadline}, ResetVerdict::NoAnswer},
        {"back, gone again, never back", v45, {Gone, Old, Gone, Deadline}, ResetVerdict::NoAnswer},
        // Silent since its last answer for longer than two rounds, its
        // absence not counted yet: it answers no more.
        {"answered before its reset, silent since", v45, {Old, Quiet, Deadline}, ResetVerdict::NoAnswer},
        {"still the old build, answering", v45, {Old, Quiet, Old, Deadline}, ResetVerdict::OtherBuild},
        // Only the sent build, part by part, confirms: not a newer one, and
        // not -450 for -45 (the same number as a decimal fraction).
        {"back with a newer build", v45, {Old, Gone, Newer, Deadline}, ResetVerdict::OtherBuild},
        {"back with -450 for -45", v45, {Old, Gone, Tenfold, Deadline}, ResetVerdict::OtherBuild},
        {"unknown build, away and back", unknown, {Old, Gone, Old}, ResetVerdict::Confirmed},
        {"unknown build, never away", unknown, {Old, Old, Deadline}, ResetVerdict::OtherBuild},
        {"unknown build, only away", unknown, {Gone, Deadline}, ResetVerdict::NoAnswer},
        {"unknown build, the answer before going does not confirm", unknown, {Old, Gone, Deadline},
         ResetVerdict::NoAnswer},
    };
    // Each case stops where the session stops: at the first step that is
    // not "waiting". A verdict given too early fails it.
    for (const auto &c : cases) {
        // The second argument acts as the deadline: timeIs(999) must still return Waiting, and
        // timeIs at 1000 or later must decide.
        ResetWatch w(c.expected, 1000);
        ResetVerdict last = ResetVerdict::Waiting;
        // The clock moves only on Quiet steps, so answers on either side of a Quiet step lie more
        // than kFreshAnswerMs apart.
        qint64 clock = 0;
        for (Step s : c.steps) {
            if (last != ResetVerdict::Waiting)
                break;
            switch (s) {
            case Gone: w.deviceGone(); break;
            // Old is -40, New is the expected -45, Newer is -46 and Tenfold is -450, so only New
            // matches v45 part by part.
            case Old: last = w.statusAnswered(QStringLiteral("v1.2.3-40"), clock); break;
            case New: last = w.statusAnswered(QStringLiteral("v1.2.3-45"), clock); break;
            case Newer: last = w.statusAnswered(QStringLiteral("v1.2.3-46"), clock); break;
            case Tenfold: last = w.statusAnswered(QStringLiteral("v1.2.3-450"), clock); break;
            // Once the clock passes kFreshAnswerMs after the last answer, that answer no longer
            // counts at the deadline, which turns an OtherBuild verdict into NoAnswer.
            case Quiet: clock += ResetWatch::kFreshAnswerMs + 1; break;
            case Deadline:
                EXPECT_EQ(w.timeIs(999), ResetVerdict::Waiting) << c.name;
                // The max keeps the deadline call from going back in time when Quiet steps have
                // already moved the clock past 1000.
                last = w.timeIs(std::max<qint64>(clock, 1000));
                break;
            }
        }
        EXPECT_EQ(last, c.outcome) << c.name;
    }
    // OtherBuild quotes the build the device last reported; NoAnswer and Confirmed ignore the
    // build text.
    EXPECT_EQ(ResetVerdictText(ResetVerdict::OtherBuild, QStringLiteral("v1.2.3-40")),
              QStringLiteral("Update failed: device still runs v1.2.3-40"));
    EXPECT_EQ(ResetVerdictText(ResetVerdict::NoAnswer, QString()),
              QStringLiteral("Update failed: no answer after reset"));
    EXPECT_EQ(ResetVerdictText(ResetVerdict::Confirmed, QString()), QStringLiteral("Reset OK"));
}

TEST(BatchReport, CsvFieldsAreQuotedDataNeverFormulas)
{
    const struct {
        const char *text;
        const char *field;
    } cases[] = {
        {"Truss L1", "Truss L1"},
        {"Stage, left", "\"Stage, left\""},
        {"the \"big\" one", "\"the \"\"big\"\" one\""},
        {"two\r\nlines", "two lines"},
        {" padded", "\" padded\""},
        {"", ""},
        // A peer's text that a spreadsheet would run is neutralised.
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"  =1", "'  =1"},
        {"\t=1", "' =1"},
        {"\rcmd", "' cmd"},
        {"a\x01=b\x7f", "a=b"},
        {"\x01=b", "'=b"},                      // removing a control cannot make a live formula
        {"v1.2.3-45", "v1.2.3-45"},
    };
    // Per the cases, a field with a comma, a quote or a leading space is quoted, with inner quotes
    // doubled. CR LF, a lone CR and a tab each become one space, and other control characters are
    // dropped. A field beginning with =, @, + or -, or with = after leading blanks, or beginning
    // with a tab or CR, gets a leading apostrophe; this check runs after the drops, and the
    // apostrophe then leads, so "'  =1" needs no quotes.
    for (const auto &c : cases)
        EXPECT_EQ(CsvField(QString::fromLatin1(c.text)), QString::fromLatin1(c.field)) << c.text;

    DeviceRecord d;
    d.mac = QStringLiteral("02:AB:00:00:00:01");
    d.name = QStringLiteral("Stage, \"left\"");
    d.outcome = UpdateOutcome::confirmed();
    d.reason = QStringLiteral("Reset OK");
    d.start = QDateTime(QDate(2026, 12, 12), QTime(14, 0, 0), Qt::UTC);
    d.end = d.start.addSecs(42);
    d.log = {{d.start, QStringLiteral("Upload 0%")}, {d.end, QStringLiteral("Reset OK")}};
    // Rows end in CR LF, so splitting on LF leaves a CR on each row and one empty piece after the
    // last row.
    const QList<QByteArray> lines = BatchReportCsv({d}).split('\n');
    ASSERT_EQ(lines.size(), 3); // header, one device, the final line end
    EXPECT_TRUE(lines[0].startsWith("mac,serial,name,ip,model,build_before,build_after"));
    // Seven empty columns lie between the quoted name and the result, and both times are written
    // in ISO 8601 UTC with milliseconds and a Z suffix.
    EXPECT_EQ(lines[1], "02:AB:00:00:00:01,,\"Stage, \"\"left\"\"\",,,,,,,,confirmed,Reset OK,"
                        "2026-12-12T14:00:00.000Z,2026-12-12T14:00:42.000Z,\r");

    const QJsonObject json = QJsonDocument::fromJson(BatchReportJson({d})).object();
    const QJsonObject device = json[QStringLiteral("devices")].toArray()[0].toObject();
    EXPECT_EQ(device[QStringLiteral("name")].toString(), d.name);
    EXPECT_EQ(device[QStringLiteral("result")].toString(), QStringLiteral("confirmed"));
    EXPECT_EQ(device[QStringLiteral("log")].toArray().size(), 2);
    // Each log entry becomes one JSON string: its UTC timestamp, two spaces, then the text.
    EXPECT_EQ(device[QStringLiteral("log")].toArray()[1].toString(),
              QStringLiteral("2026-12-12T14:00:42.000Z  Reset OK"));
    // The base name is a fixed prefix followed by the end time as yyyyMMdd-HHmmss.
    EXPECT_EQ(BatchReportBaseName(d.end), QStringLiteral("NAXO_Update_20261212-140042"));
}
