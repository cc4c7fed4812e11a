/*
 * Checks how VerdictBook settles one device after its update job. Book builds a DeviceTable row on
 * the old build, opens a batch aiming at kNew and starts the job; each test then ends the job and
 * feeds what the network reports: the device missed, a status answer, a status naming another MAC,
 * or its MAC at another address. The book gives one verdict per device and writes it to the row's
 * stage and text, to the ledger's record and to the verdictGiven and deviceSettled signals.
 * Verdicts that wait on an answer come from a deadline timer, which only fires while the Qt event
 * loop turns.
 */
#include "core/resetverdict.h"
#include "session/firmwarechoice.h"
#include "session/verdictbook.h"
#include "session/workerregistry.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

// kNew is the build the batch installs and kOld the build the row starts on; a status answer is
// told apart only by which of the two it carries.
const QString kMac = QStringLiteral("00:1A:2B:3C:4D:5E");
const QString kIp = QStringLiteral("198.18.0.11");
const QString kNew = QStringLiteral("v1.2.4-1");
const QString kOld = QStringLiteral("v1.2.3-40");

// statusMac stays empty unless a test builds a status naming another MAC for statusNamesOtherMac.
TNaxoInfo status(const QString &build, const QString &statusMac = QString())
{
    TNaxoInfo info;
    info.MAC = kMac;
    info.IpAddress = kIp;
    info.BuildInfo = build;
    info.statusMac = statusMac;
    return info;
}

// A verdict book over a table with one device whose job has just ended.
struct Book {
    // Members are built in declaration order, so table and firmware exist before book's
    // constructor takes them; book must stay declared after both.
    DeviceTable table;
    WorkerRegistry workers;
    FirmwareChoice firmware{workers};
    VerdictBook book;
    QStringList verdicts; // every verdictGiven text
    QList<bool> last;     // every deviceSettled's "last"

    // Tests that do not wait never reach the 60 s default, so a verdict that depends on the
    // deadline stays open; VerdictsWithoutAnAnswer passes 50 ms.
    explicit Book(int deadlineMs = 60000) : book(table, firmware, deadlineMs)
    {
        // The empty BuildKey selects nothing, so the row starts unticked on kOld; the batch, not
        // the tick, makes the device a target.
        table.merge(status(kOld), BuildKey());
        // Both signals are connected before beginBatch, so no emission from the batch goes
        // unrecorded.
        QObject::connect(&book, &VerdictBook::verdictGiven,
                         [this](const QString &, const UpdateOutcome &, const QString &text) { verdicts << text; });
        QObject::connect(&book, &VerdictBook::deviceSettled,
                         [this](const QString &, const QString &, const UpdateOutcome &, bool l) { last << l; });
        DeviceRecord device;
        device.mac = kMac;
        device.ip = kIp;
        // The batch's firmware names kNew and its key, the build an answer must carry to count as
        // Reset OK.
        book.beginBatch({device}, {true, kNew, BuildKeyOf(kNew)});
        book.jobStarted(kMac);
    }
    const DeviceRow &row() const { return *table.rowByMac(kMac); }
    // value(0) yields a default record when the ledger holds none, so a missing record fails the
    // comparison instead of reading out of range.
    UpdateOutcome result() const { return book.ledger().records().value(0).outcome; }
};

} // namespace

// What the device says after its job decides its verdict, and the verdict
// is written once: the row, the ledger, one signal.
TEST(VerdictBook, TheDeviceAnswerAfterItsResetDecides)
{
    struct Case {
        const char *name;
        std::function<void(VerdictBook &)> after; // what the network says after the job
        bool awaited;                             // still without a verdict
        const char *verdict;                      // the row's text once given
    };
    // Two cases decide at once and two leave the device awaited: an answer with kOld is not final
    // before the deadline, and a status naming another MAC is never the device's answer.
    const Case cases[] = {
        {"back with the new build", [](VerdictBook &b) { b.deviceMissed(kMac); b.deviceAnswered(status(kNew)); },
         false, "Reset OK"},
        {"the new build even before it was seen gone", [](VerdictBook &b) { b.deviceAnswered(status(kNew)); }, false,
         "Reset OK"},
        {"back with the old build: the deadline decides", [](VerdictBook &b) {
             b.deviceMissed(kMac);
             b.deviceAnswered(status(kOld));
         },
         true, ""},
        {"a status that names another MAC is not its answer", [](VerdictBook &b) {
             b.deviceMissed(kMac);
             b.statusNamesOtherMac(status(kNew, QStringLiteral("02:00:00:00:00:99")));
             b.statusNamesOtherMac(status(kNew, QStringLiteral("02:00:00:00:00:99")));
         },
         true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Book b;
        b.book.jobEnded(kMac, false, {});
        // A job that ends without failure leaves the row in the Resetting stage until its verdict
        // comes.
        EXPECT_EQ(b.row().Update, StageCode(JobStage::Resetting));
        c.after(b.book);
        EXPECT_EQ(b.book.awaits(kMac), c.awaited);
        if (c.awaited) {
            EXPECT_TRUE(b.verdicts.isEmpty());
            EXPECT_EQ(b.result(), UpdateOutcome::pending());
            continue;
        }
        EXPECT_EQ(b.verdicts, QStringList{QString::fromLatin1(c.verdict)});
        // The fixture's batch holds one device, so its verdict is also the batch's last.
        EXPECT_EQ(b.last, QList<bool>{true}) << "the batch's last open device";
        EXPECT_EQ(b.row().Progress, QString::fromLatin1(c.verdict));
        EXPECT_TRUE(b.row().outcome.isConfirmed());
        EXPECT_TRUE(b.result().isConfirmed());
    }
}

// Three statuses naming the same other MAC add one log note, not three, and leave the awaited row
// unmarked; only once no verdict is open, as after a failed job, does such a status put the row in
// conflict and set its text.
TEST(VerdictBook, AStatusNamingAnotherMacIsNeverTheDevicesAnswer)
{
    Book b;
    b.book.jobEnded(kMac, false, {});
    for (int i = 0; i < 3; ++i)
        b.book.statusNamesOtherMac(status(kNew, QStringLiteral("02:00:00:00:00:99")));
    int notes = 0;
    for (const UpdateLogLine &line : b.book.ledger().logOf(kMac))
        notes += line.text.contains(QStringLiteral("names MAC 02:00:00:00:00:99"));
    EXPECT_EQ(notes, 1);
    EXPECT_FALSE(InConflict(b.row())) << "an awaited device may still come back as itself";

    // A row outside any open update cannot be trusted to be its device.
    Book idle;
    // A failed job gives its verdict at once, so the row is no longer awaited when the foreign
    // status arrives.
    idle.book.jobEnded(kMac, true, {JobStep::Upload, TransferFault::Timeout, 0, QString()});
    idle.book.statusNamesOtherMac(status(kNew, QStringLiteral("02:00:00:00:00:99")));
    EXPECT_TRUE(InConflict(idle.row()));
    EXPECT_EQ(idle.row().Progress, QStringLiteral("The status at %1 names MAC 02:00:00:00:00:99").arg(kIp));
}

// Verdicts that need no answer: a failed job, a device a halted rollout did
// not start, and the deadline.
TEST(VerdictBook, VerdictsWithoutAnAnswer)
{
    {
        Book b;
        const JobFailure failure{JobStep::Upload, TransferFault::Timeout, 0, QString()};
        // A failed job's verdict text is the failure's own text, and its kind follows the step
        // that failed.
        b.book.jobEnded(kMac, true, failure);
        EXPECT_EQ(b.verdicts, QStringList{failure.text()});
        EXPECT_EQ(b.result(), UpdateOutcome::failed(FailureKind::Upload));
        EXPECT_EQ(b.row().Update, StageCode(JobStage::Failed));
    }
    {
        Book b;
        // A device the halted rollout skipped gets "Not started: " followed by the reason.
        b.book.notStarted(kMac, QStringLiteral("canary 198.18.0.12 failed"));
        EXPECT_EQ(b.verdicts, QStringList{QStringLiteral("Not started: canary 198.18.0.12 failed")});
        EXPECT_EQ(b.result(), UpdateOutcome::failed(FailureKind::NotStarted));
    }
    struct Case {
        const char *name;
        std::function<void(VerdictBook &)> after;
        FailureKind failure;
        QString verdict;
    };
    // Each case leaves the device awaited until the 50 ms deadline; the verdict then follows the
    // last thing heard: nothing, the old build, or its MAC at another address.
    const Case cases[] = {
        {"never back", [](VerdictBook &b) { b.deviceMissed(kMac); }, FailureKind::NoAnswer,
         ResetVerdictText(ResetVerdict::NoAnswer, QString())},
        {"back with the old build", [](VerdictBook &b) { b.deviceMissed(kMac); b.deviceAnswered(status(kOld)); },
         FailureKind::OtherBuild, ResetVerdictText(ResetVerdict::OtherBuild, kOld)},
        {"its MAC back only at another address", [](VerdictBook &b) {
             b.deviceMissed(kMac);
             b.otherAddressHeard(kMac, QStringLiteral("198.18.0.66"));
         },
         FailureKind::OtherAddress, OtherAddressText(QStringLiteral("198.18.0.66"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Book b(50);
        b.book.jobEnded(kMac, false, {});
        c.after(b.book);
        // qWaitFor turns the event loop until the condition holds or 5 s pass, which lets the
        // deadline timer fire.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !b.book.awaits(kMac); }, 5000)) << "the deadline gives the verdict";
        EXPECT_EQ(b.verdicts, QStringList{c.verdict});
        EXPECT_EQ(b.result(), UpdateOutcome::failed(c.failure));
        EXPECT_EQ(b.row().Progress, c.verdict);
    }
}

TEST(VerdictBook, AConflictMarksTheRowWithWhomItConflicts)
{
    Book b;
    // A TwoAddresses conflict stores the other address in conflictWith and shows both addresses in
    // the row's text.
    b.book.conflict(kMac, ConflictKind::TwoAddresses, QStringLiteral("198.18.0.66"));
    EXPECT_TRUE(InConflict(b.row()));
    EXPECT_EQ(b.row().conflictWith, QStringLiteral("198.18.0.66"));
    EXPECT_EQ(b.row().Progress, MacConflictText(kIp, QStringLiteral("198.18.0.66")));
}

// Two reports in one second (a second batch, or a copy already there) each
// get a file of their own.
TEST(VerdictBook, AReportNeverReplacesAnother)
{
    QTemporaryDir folder;
    const QString path = folder.path() + u'/';
    Book b;
    b.book.jobEnded(kMac, true, {JobStep::Upload, TransferFault::Timeout, 0, QString()});
    QStringList written;
    // Three reports written back to back fall in the same second, yet each must get its own name.
    for (int i = 0; i < 3; ++i)
        written << b.book.writeReport(path);
    EXPECT_EQ(QSet<QString>(written.cbegin(), written.cend()).size(), 3) << written.join(u' ').toStdString();
    QStringList byName = written;
    byName.sort();
    // Names sort in the order the reports were written, so the newest is last.
    EXPECT_EQ(byName, written) << "the newest report is the last by name";
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 6) << "a CSV and a JSON each";
}

// A device of an earlier batch keeps its open verdict while the next batch
// runs; a new job for that same device replaces it.
TEST(VerdictBook, AnEarlierBatchsDeviceStaysAwaitedThroughTheNextBatch)
{
    Book b;
    b.book.jobEnded(kMac, false, {});
    DeviceRecord other;
    other.mac = QStringLiteral("02:00:00:00:00:02");
    // A new batch that does not contain kMac leaves kMac's open watch alone.
    b.book.beginBatch({other}, {true, kNew, BuildKeyOf(kNew)});
    EXPECT_TRUE(b.book.awaits(kMac)) << "its watch stays open";
    b.book.deviceMissed(kMac);
    b.book.deviceAnswered(status(kNew));
    EXPECT_EQ(b.verdicts, QStringList{QStringLiteral("Reset OK")});
    // The late verdict reports last as false, so it ends neither the earlier batch nor the running
    // one.
    EXPECT_EQ(b.last, QList<bool>{false}) << "counts for neither batch's end";
    DeviceRecord again;
    again.mac = kMac;
    b.book.jobEnded(kMac, false, {});
    // A batch that contains kMac again drops the open watch left by its previous job.
    b.book.beginBatch({again}, {true, kNew, BuildKeyOf(kNew)});
    EXPECT_FALSE(b.book.awaits(kMac)) << "a new job replaces an open verdict";
}
