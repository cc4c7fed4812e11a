/*
 * Checks the reporter that turns job reports and verdicts into output, collected here through the
 * write callback given to MakeReporter. Without a terminal it writes one DeviceChangeLine per
 * change, prints upload progress only in steps of ten, and drops a verdict whose text repeats the
 * failed job's last report. On a terminal it keeps one status line, built from the counts callback
 * and redrawn below each printed line. On a terminal nothing is drawn before batchStarted or after
 * end.
 */
#include "cli/clireporter.h"

#include <gtest/gtest.h>

using namespace naxo;

namespace {

JobReport report(const char *text, JobStage stage = JobStage::Updating, int percent = -1)
{
    JobReport r;
    r.mac = QStringLiteral("00:1A:2B:3C:4D:5E");
    r.deviceIp = QStringLiteral("198.18.0.11");
    r.stage = stage;
    r.percent = percent;
    r.text = QString::fromLatin1(text);
    return r;
}

// The line the reporter is expected to print for the fixed device: its address, the name E2E-1,
// and the text.
QString line(const char *text)
{
    return DeviceChangeLine(QStringLiteral("198.18.0.11"), QStringLiteral("E2E-1"), QString::fromLatin1(text));
}

VerdictEvent verdict(FailureKind kind, const char *text)
{
    // FailureKind::None stands for a confirmed outcome.
    const UpdateOutcome outcome = kind == FailureKind::None ? UpdateOutcome::confirmed() : UpdateOutcome::failed(kind);
    return {QStringLiteral("00:1A:2B:3C:4D:5E"), QStringLiteral("198.18.0.11"), QStringLiteral("E2E-1"), outcome,
            QString::fromLatin1(text)};
}

} // namespace

// The lines a log gets: one per change, the upload in tens (the first from
// 10 %), and no second
// line for a verdict that the failed job's last report already said.
TEST(CliReporter, ALogGetsOneLinePerChange)
{
    QByteArray out;
    // Text format, not a terminal, and output collected into out; no counts callback is given,
    // since there is no status line to draw.
    auto reporter = MakeReporter(OutputFormat::Text, false, [&out](const QByteArray &b) { out += b; }, nullptr);
    reporter->batchStarted();
    // Of 1, 5, 12, 19, 20 and 100, only 12, 20 and 100 print. Nothing prints below 10, and after
    // that one line per new ten, so 19 shares its ten with 12.
    for (int percent : {1, 5, 12, 19, 20, 100})
        reporter->jobReported(report(qPrintable(QStringLiteral("Uploading %1%").arg(percent)), JobStage::Updating, percent),
                              QStringLiteral("E2E-1"));
    reporter->jobReported(report("Update failed: install (timeout)", JobStage::Failed), QStringLiteral("E2E-1"));
    // Same text as the failed report just above, so it adds no line; the next two verdicts differ
    // from it and print.
    reporter->verdict(verdict(FailureKind::Install, "Update failed: install (timeout)"));
    reporter->verdict(verdict(FailureKind::NoAnswer, "Update failed: no answer after reset"));
    reporter->verdict(verdict(FailureKind::None, "Reset OK"));
    const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    const QStringList expected = {
        line("Uploading 12%"),
        line("Uploading 20%"),
        line("Uploading 100%"),
        line("Update failed: install (timeout)"),
        line("Update failed: no answer after reset"),
        line("Reset OK"),
    };
    EXPECT_EQ(lines.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
}

// On a terminal one status line is drawn, replaced in place, and drawn
// again below each printed line; at the end it stays with the last counts.
TEST(CliReporter, ATerminalKeepsOneStatusLineBelowThePrintedOnes)
{
    QByteArray out;
    BatchCounts counts;
    counts.total = 2;
    counts.uploading = 2;
    // The callback reads counts by reference, so the changes made further down show in the next
    // redraw.
    auto reporter = MakeReporter(OutputFormat::Text, true, [&out](const QByteArray &b) { out += b; },
                                 [&counts] { return counts; });
    reporter->jobReported(report("Uploading 5%"), QString());
    EXPECT_TRUE(out.isEmpty()) << "nothing is drawn before the batch has started";
    reporter->batchStarted();
    // On a terminal an upload report prints no line of its own.
    reporter->jobReported(report("Uploading 6%"), QString());
    counts.uploading = 1;
    counts.confirmed = 1;
    // Counts now read one uploading and one confirmed, which is what status2 shows after this
    // verdict's line.
    reporter->verdict(verdict(FailureKind::None, "Reset OK"));
    reporter->end();
    // Comes after end, so it must add nothing.
    reporter->jobReported(report("Uploading 7%"), QString());
    const QString status1 = BatchStatusLine({2, 2, 0, 0, 0, 0, 0});
    const QString status2 = BatchStatusLine({2, 1, 0, 0, 1, 0, 0});
    // Every draw begins with a carriage return and erase-to-end-of-line, so it overwrites what
    // stood there. The expected sequence is status1, then the verdict's line over it with its
    // newline, status2 drawn below, and at end status2 once more, closed by a newline so it stays.
    EXPECT_EQ(out.toStdString(), (QStringLiteral("\r\033[K") + status1 + QStringLiteral("\r\033[K") + line("Reset OK") + u'\n'
                                          + QStringLiteral("\r\033[K") + status2 + QStringLiteral("\r\033[K") + status2
                                          + u'\n').toStdString());
}
