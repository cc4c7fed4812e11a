/*
 * Tests how the update job turns the device's install reply and connection events into row steps,
 * each a text plus a JobStage, and how a failure reads in the row and in the log. ReplyPieceStep
 * maps one received piece of reply text, and ConnectionEventSteps maps a connect or disconnect.
 * InstallReplyLimit wraps the piece mapping, capping how much reply text is passed on while still
 * letting the ready marker move the stage.
 */
#include "core/updatereply.h"

#include "../qtprint.h"

#include <gtest/gtest.h>

using namespace naxo;

TEST(UpdateReply, UploadText)
{
    EXPECT_EQ(UploadText(0), QStringLiteral("Upload 0%"));
    EXPECT_EQ(UploadText(42), QStringLiteral("Upload 42%"));
    EXPECT_EQ(UploadText(100), QStringLiteral("Upload 100%"));
}

TEST(UpdateReply, ReplyPieces)
{
    const struct {
        const char *piece;
        const char *text;
        int code;
    } cases[] = {
        {"flashing kernel\r\n", "flashing kernel\n", 2},
        {"a\rb\rc", "ab\rc", 2},
        {"... ubifs is ready, writing\r\n", "Please wait", 3},
        {"run Update Script now\n", "Update Script", 2},
        {"Update Script; ubifs is ready\n", "Update Script", 2},
        {"update script", "update script", 2},
        {"", "", 2},
    };
    for (const auto &c : cases) {
        // Each piece starts in Updating, StageCode 2. CR LF becomes LF, and the ready marker moves
        // to code 3 with the text "Please wait". A piece containing "Update Script" shows just
        // that text and wins over the marker in the same piece; the lower-case spelling does not
        // match.
        const UpdateStep r = ReplyPieceStep(QString::fromLatin1(c.piece), JobStage::Updating);
        EXPECT_EQ(r.text, QString::fromLatin1(c.text)) << c.piece;
        EXPECT_EQ(StageCode(r.stage), c.code) << c.piece;
    }
    // A piece already in Installing keeps that stage rather than dropping back to Updating.
    EXPECT_EQ(ReplyPieceStep(QStringLiteral("Update Script"), JobStage::Installing).stage, JobStage::Installing)
        << "stage kept";
}

TEST(UpdateReply, ConnectionEvents)
{
    const UpdateStep cur{QStringLiteral("Please wait"), JobStage::Installing};
    const QString done = QString::fromLatin1(kDoneResetting);
    const QString err = QString::fromLatin1(kConnectionError);
    const QString prepare = QString::fromLatin1(kPrepareUpdate);
    using L = QList<UpdateStep>;
    // A connect keeps the current stage and shows the prepare text.
    EXPECT_EQ(ConnectionEventSteps(ConnectionEvent::Connected, true, cur), L({{prepare, JobStage::Installing}}));
    EXPECT_EQ(ConnectionEventSteps(ConnectionEvent::Disconnected, true, cur), L({{done, JobStage::Resetting}}));
    // With the flag false, a disconnect first reports the connection error in the current stage,
    // then moves to Resetting as it does when the flag is true.
    EXPECT_EQ(ConnectionEventSteps(ConnectionEvent::Disconnected, false, cur),
              L({{err, JobStage::Installing}, {done, JobStage::Resetting}}));
}

TEST(UpdateReply, FailedText)
{
    // The row's text never carries the detail; the log's does.
    const struct {
        JobFailure failure;
        const char *text;
        const char *logText;
    } cases[] = {
        {{JobStep::Upload, TransferFault::ConnectionLost, 0, QStringLiteral("426 after 10,000 of 262,144 bytes")},
         "Update failed: upload (connection lost)",
         "Update failed: upload (connection lost): 426 after 10,000 of 262,144 bytes"},
        {{JobStep::Install, TransferFault::HttpStatus, 500, QString()}, "Update failed: install (HTTP 500)",
         "Update failed: install (HTTP 500)"},
        {{JobStep::FirmwareFile, TransferFault::WrongDigest, 0, QString()},
         "Update failed: firmware file (not the pinned SHA-256)", "Update failed: firmware file (not the pinned SHA-256)"},
        {{JobStep::FirmwareFile, TransferFault::Missing, 0, QString()}, "Update failed: firmware file (missing)",
         "Update failed: firmware file (missing)"},
    };
    for (const auto &c : cases) {
        // text() gives only the step and the fault; logText() adds ": " and the detail when there
        // is a detail, as in the first case.
        EXPECT_EQ(c.failure.text(), QString::fromLatin1(c.text));
        EXPECT_EQ(c.failure.logText(), QString::fromLatin1(c.logText));
    }
}

TEST(UpdateReply, AtMost64KiBOfTheReplyIsReported)
{
    InstallReplyLimit limit;
    const QString chunk(16 * 1024, u'x');
    qsizetype reported = 0;
    auto take = [&](const QString &piece, JobStage stage) {
        const QList<UpdateStep> steps = limit.stepsFor(piece, stage);
        for (const UpdateStep &s : steps)
            reported += s.text.size();
        return steps;
    };
    // Four 16 KiB pieces fill the 64 KiB limit exactly, and each one passes through as a single
    // step.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(take(chunk, JobStage::Updating).size(), 1) << "within the limit, every piece as it is";
    EXPECT_FALSE(limit.cut());
    // The three-character piece crosses the limit, so its text is emptied and a second step
    // carries kInstallReplyCut.
    const QList<UpdateStep> crossing = take(QStringLiteral("abc"), JobStage::Updating);
    ASSERT_EQ(crossing.size(), 2) << "the piece that crosses it is cut, then one step says so";
    EXPECT_TRUE(crossing[0].text.isEmpty());
    EXPECT_EQ(crossing[1].text, QString::fromUtf8(kInstallReplyCut));
    EXPECT_TRUE(limit.cut());
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(take(chunk, JobStage::Updating).isEmpty());
    // sizeof also counts the string's terminator, so this bound leaves room for the full notice.
    EXPECT_LE(reported, kMaxInstallReplyChars + qsizetype(sizeof kInstallReplyCut));
    // Every character left out is counted: the 3 of "abc" plus 1000 dropped chunks of 16384
    // characters.
    EXPECT_EQ(limit.charsLeftOut(), 3 + 1000 * chunk.size());
    // The ready marker still moves the row on, once.
    const QList<UpdateStep> ready = take(QStringLiteral("... ubifs is ready\r\n"), JobStage::Updating);
    ASSERT_EQ(ready.size(), 1);
    EXPECT_EQ(ready[0], (UpdateStep{QString::fromLatin1(kPleaseWait), JobStage::Installing}));
    // The marker moves the stage only once; a second marker arriving in Installing yields no step
    // at all.
    EXPECT_TRUE(take(QStringLiteral("ubifs is ready"), JobStage::Installing).isEmpty());
}
