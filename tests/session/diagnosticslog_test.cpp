// The diagnostics log file, on the platform the test program was built for
// (the Windows build runs it under wine).
#include "net/diagnosticslog.h"
#include "core/logcategories.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace naxo;

namespace {

// What reaches the handler that was there before the log (stderr in the
// programs).
QStringList g_elsewhere;
void captureElsewhere(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_elsewhere << message;
}

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Installs the capture, then the log, and takes both away at the end.
struct LogFixture {
    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/NAXO Updater");
    QtMessageHandler previous = nullptr;

    explicit LogFixture(qint64 maxBytes = kDiagnosticsLogBytes)
    {
        g_elsewhere.clear();
        QLoggingCategory::setFilterRules(QString());
        previous = qInstallMessageHandler(captureElsewhere);
        EXPECT_TRUE(StartDiagnosticsLog(folder, QStringLiteral("naxo-test.log"), maxBytes, 3));
    }
    ~LogFixture()
    {
        StopDiagnosticsLog();
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QString file(const QString &suffix = QString()) const
    {
        return readAll(folder + QStringLiteral("/naxo-test.log") + suffix);
    }
};

} // namespace

TEST(DiagnosticsLog, KeepsInfoWhateverTheRulesAndShowsElsewhereOnlyWhatTheyTurnOn)
{
    LogFixture log;
    EXPECT_TRUE(QDir(log.folder).entryList(QDir::Files).isEmpty()) << "no file before the first line";
    qCInfo(lcBatch) << "batch info";
    qCWarning(lcJob) << "job warning";
    qCDebug(lcBatch) << "batch debug";
    qInfo() << "not ours";
    const QString text = log.file();
    // Where a run begins: the program, and how its local times relate to UTC.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^---- \\S+ .* started \\(pid \\d+\\) on .+; times are local, "
                                                  "UTC[+-]\\d\\d:\\d\\d\n"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral(
        "\\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} info naxo\\.batch: batch info\\n"))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(" warning naxo.job: job warning\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("debug")));
    EXPECT_FALSE(text.contains(QStringLiteral("not ours")));
    EXPECT_EQ(g_elsewhere, QStringList({"job warning", "not ours"})) << "info stays off stderr unless asked for";

    // --verbose, or QT_LOGGING_RULES: the rules turn info on for stderr too.
    g_elsewhere.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("naxo.batch.info=true"));
    qCInfo(lcBatch) << "shown";
    qCInfo(lcJob) << "file only";
    EXPECT_EQ(g_elsewhere, QStringList({"shown"}));
    EXPECT_TRUE(log.file().contains(QStringLiteral("naxo.job: file only\n")));

    // Stopped: the rules alone decide again, and the file gets nothing.
    StopDiagnosticsLog();
    g_elsewhere.clear();
    qCInfo(lcJob) << "after";
    qCInfo(lcBatch) << "after, shown";
    EXPECT_EQ(g_elsewhere, QStringList({"after, shown"}));
    EXPECT_FALSE(log.file().contains(QStringLiteral("after")));
}

TEST(DiagnosticsLog, ADevicesControlAndBidiCharactersAreEscapedOnBothWaysOut)
{
    LogFixture log;
    QLoggingCategory::setFilterRules(QStringLiteral("naxo.*=true"));
    const QString build = QStringLiteral("v1.2.3-45\x1b[31m\u202Eevil\r\nforged line");
    qCInfo(lcStatus).noquote() << "status of dev1:" << build;
    const QString escaped = QStringLiteral("status of dev1: v1.2.3-45\\x1b[31m\\u202eevil\\x0d\\x0aforged line");
    ASSERT_EQ(g_elsewhere.size(), 1);
    EXPECT_EQ(g_elsewhere[0], escaped);
    const QStringList lines = log.file().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2); // the header and the one line
    EXPECT_TRUE(lines[1].endsWith(escaped)) << lines[1].toStdString();
}

TEST(DiagnosticsLog, RotatesThroughThreeFilesOfBoundedSizeWithWholeLines)
{
    LogFixture log(4000);
    // From two threads at once, as workers log beside the UI thread.
    auto burst = [](int from) {
        for (int k = 0; k < 300; ++k)
            qCInfo(lcJob).noquote() << QStringLiteral("line %1 of a job's long report text").arg(from + k);
    };
    std::thread other(burst, 1000);
    burst(0);
    other.join();
    const QStringList files = QDir(log.folder).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, QStringList({"naxo-test.log", "naxo-test.log.1", "naxo-test.log.2"}));
    const QRegularExpression whole(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} info naxo\\.job: "
                                                  "line \\d+ of a job's long report text$"));
    for (const QString &name : files) {
        const QString path = log.folder + u'/' + name;
        EXPECT_LE(QFileInfo(path).size(), 4000) << name.toStdString();
        for (const QString &line : readAll(path).split(u'\n', Qt::SkipEmptyParts)) {
            if (!line.startsWith(QStringLiteral("---- "))) {
                EXPECT_TRUE(whole.match(line).hasMatch()) << name.toStdString() << ": " << line.toStdString();
            }
        }
    }
    // The newest lines are in the current file.
    EXPECT_TRUE(log.file().contains(QStringLiteral("line 299 ")) || log.file().contains(QStringLiteral("line 1299 ")));
}
