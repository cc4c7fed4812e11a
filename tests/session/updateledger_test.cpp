#include "session/updateledger.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

DeviceRecord device(const QString &mac)
{
    DeviceRecord d;
    d.mac = mac;
    return d;
}

QString line(const BatchCounts &c)
{
    return QStringLiteral("%1 up %2 inst %3 wait %4 ok %5 failed %6 pct %7")
        .arg(c.total).arg(c.uploading).arg(c.installing).arg(c.waiting).arg(c.confirmed).arg(c.failed)
        .arg(c.uploadPercent);
}

} // namespace

// The counts that the window's summary, the report and the command line's
// status line read: each device counted once, in the place its reports and
// verdict put it.
TEST(UpdateLedger, CountsEachDeviceOnceWhereItIs)
{
    const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C"), d = QStringLiteral("D");
    UpdateLedger batch;
    batch.begin({device(a), device(b), device(c), device(d)});
    auto report = [&](const QString &mac, JobStage stage, int percent) {
        batch.report(JobReport{mac, QString(), stage, percent, QString(), {}});
    };
    const struct {
        std::function<void()> step;
        BatchCounts expected;
    } steps[] = {
        {[] {}, {4, 0, 0, 0, 0, 0, 0}},
        {[&] { report(a, JobStage::Updating, 40); report(b, JobStage::Updating, 80); }, {4, 2, 0, 0, 0, 0, 30}}, // the queued ones count with 0%
        {[&] { report(a, JobStage::Installing, 0); }, {4, 1, 1, 0, 0, 0, 45}},
        {[&] { report(b, JobStage::Updating, 20); }, {4, 1, 1, 0, 0, 0, 45}}, // the percentage never goes back
        {[&] { batch.jobEnded(a, false); batch.jobEnded(b, true); }, {4, 0, 0, 1, 0, 1, 33}}, // a failed device leaves the count
        {[&] { EXPECT_FALSE(batch.close(b, UpdateOutcome::failed(FailureKind::Upload), QString(), QString())); },
         {4, 0, 0, 1, 0, 1, 33}},
        {[&] { report(b, JobStage::Updating, 90); }, {4, 0, 0, 1, 0, 1, 33}}, // failed stays failed
        {[&] {
             batch.close(a, UpdateOutcome::confirmed(), QStringLiteral("Reset OK"), QString());
             report(c, JobStage::Resetting, 0);
             batch.close(d, UpdateOutcome::failed(FailureKind::NoAnswer), QString(), QString());
         },
         {4, 0, 0, 1, 1, 2, 100}},
    };
    int n = 0;
    for (const auto &s : steps) {
        s.step();
        EXPECT_EQ(line(batch.counts()), line(s.expected)) << "step " << n;
        ++n;
    }
    EXPECT_EQ(batch.unsettled(), 1);
    EXPECT_TRUE(batch.close(c, UpdateOutcome::failed(FailureKind::OtherBuild), QString(), QString()))
        << "the last verdict of the batch says the report is due";
    EXPECT_FALSE(batch.close(c, UpdateOutcome::confirmed(), QString(), QString())) << "a verdict is given once";
    const QList<DeviceRecord> outcomes = batch.records();
    ASSERT_EQ(outcomes.size(), 4);
    EXPECT_EQ(outcomes[0].outcome, UpdateOutcome::confirmed());
    EXPECT_EQ(outcomes[2].outcome, UpdateOutcome::failed(FailureKind::OtherBuild));
}

// A device of an earlier batch may still get its verdict while the next
// batch runs; it is logged, and counts for neither batch's report.
TEST(UpdateLedger, AnEarlierBatchsVerdictDoesNotEndTheCurrentOne)
{
    UpdateLedger batch;
    batch.begin({device(QStringLiteral("A"))});
    batch.jobEnded(QStringLiteral("A"), false);
    batch.begin({device(QStringLiteral("B"))});
    EXPECT_FALSE(batch.close(QStringLiteral("A"), UpdateOutcome::confirmed(), QStringLiteral("Reset OK"), QString()));
    EXPECT_EQ(batch.lastLogText(QStringLiteral("A")), QString()) << "a verdict is logged by the verdict book";
    EXPECT_EQ(batch.counts().total, 1);
    EXPECT_TRUE(batch.close(QStringLiteral("B"), UpdateOutcome::failed(FailureKind::Upload), QString(), QString()));
}

// A failure report goes into the log with its detail, and the detail into
// the report's record.
TEST(UpdateLedger, AFailureIsLoggedWithItsDetail)
{
    UpdateLedger batch;
    batch.begin({device(QStringLiteral("A"))});
    JobReport r{QStringLiteral("A"), QString(), JobStage::Failed, -1, QStringLiteral("Update failed: upload (connection lost)"),
                JobFailure{JobStep::Upload, TransferFault::ConnectionLost, 0, QStringLiteral("426 after 10,000 of 262,144 bytes")}};
    batch.report(r);
    EXPECT_EQ(batch.lastLogText(QStringLiteral("A")),
              QStringLiteral("Update failed: upload (connection lost): 426 after 10,000 of 262,144 bytes"));
    batch.close(QStringLiteral("A"), UpdateOutcome::failed(FailureKind::Upload), r.text, QString());
    EXPECT_EQ(batch.records()[0].detail, QStringLiteral("426 after 10,000 of 262,144 bytes"));
}

// A device that keeps talking cannot fill memory through its log: the
// start and the newest lines stay, with one line saying how many went.
TEST(UpdateLedger, ALogKeepsItsHeadAndItsNewestLines)
{
    UpdateLedger batch;
    const QString mac = QStringLiteral("A");
    batch.begin({device(mac)});
    const qsizetype total = UpdateLedger::kMaxLogLines + 500;
    for (qsizetype i = 0; i < total; ++i)
        batch.log(mac, QStringLiteral("line %1").arg(i));
    const QList<UpdateLogLine> log = batch.logOf(mac);
    ASSERT_EQ(log.size(), UpdateLedger::kMaxLogLines + 1);
    EXPECT_EQ(log[0].text, QStringLiteral("line 0"));
    EXPECT_EQ(log[UpdateLedger::kLogHead - 1].text, QStringLiteral("line %1").arg(UpdateLedger::kLogHead - 1));
    EXPECT_EQ(log[UpdateLedger::kLogHead].text, QStringLiteral("\u2026 %1 lines left out").arg(total - UpdateLedger::kMaxLogLines));
    EXPECT_EQ(log[UpdateLedger::kLogHead + 1].text, QStringLiteral("line %1").arg(UpdateLedger::kLogHead + total - UpdateLedger::kMaxLogLines));
    EXPECT_EQ(log.last().text, QStringLiteral("line %1").arg(total - 1));
    EXPECT_EQ(batch.records()[0].log.size(), UpdateLedger::kMaxLogLines + 1) << "the report carries the capped log";
}
