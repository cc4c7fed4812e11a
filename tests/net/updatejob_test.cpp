/*
 * Drives a firmware-update worker (TSendFTP) against a simulated lab whose devices can be set to
 * refuse, stall, drop, misreport a size or fail the install, and checks the reports it emits. Job
 * writes an image into a temporary folder, runs one worker for one device and collects each
 * JobReport both raw and as an (IP, text, stage code) tuple. Expected sequences are then compared
 * with those reports, and the lab's recorded events (ftp_stored, ftp_size, http, reset_end) show
 * what the device itself received. Cancellation goes through a WorkerRegistry, and the busy-UI
 * case uses an FTP server in another process.
 */
#include "labfixture.h"
#include "workers/sendftp.h"
#include "session/workerregistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>

using namespace naxo;

namespace {

using Report = std::tuple<QString, QString, int>;

struct Job {
    // Context object for forEachReport: reports are delivered to the thread that owns it, so they
    // only arrive while that thread handles events.
    QObject ui;
    QList<Report> reports;
    // Owns the temporary folder that holds the image file; the folder goes away with the Job, so
    // firmware is only valid while the Job lives.
    QTemporaryDir dir;
    QString firmware;
    bool failed = false;

    explicit Job(const QByteArray &image)
    {
        // An empty image still creates the file with zero bytes, which is what the empty-firmware
        // test relies on.
        firmware = dir.path() + QStringLiteral("/fw.naxo");
        QFile f(firmware);
        f.open(QIODevice::WriteOnly);
        f.write(image);
    }
    QList<JobReport> raw;
    // A non-empty file replaces the written image path, e.g. a name that was never written, to
    // exercise a missing file.
    void run(const LabFixture &lab, int device, const QString &file = QString())
    {
        // The image is read with the kMaxFirmwareBytes cap before the worker exists, so file
        // problems reach the worker as data rather than as I/O during the job.
        TSendFTP w(QString(), lab.lab->device(device)->macText(), lab.ip(device),
                   ReadFirmwareImage(file.isEmpty() ? firmware : file, kMaxFirmwareBytes), lab.profile);
        TSendFTP::forEachReport(&w, &ui, [this](const JobReport &r) {
            raw.append(r);
            reports.append({r.deviceIp, r.text, StageCode(r.stage)});
        });
        // A failing ASSERT here returns only from run(), not from the calling test; the worker
        // gets 30 s to finish.
        ASSERT_TRUE(runWorker(w, 30000));
        // Read only after the worker has ended, so it reflects the final outcome.
        failed = w.failed();
    }
    QStringList texts() const
    {
        QStringList out;
        for (const auto &r : reports)
            out << std::get<1>(r);
        return out;
    }
    // Both call last(), so callers must know that reports is non-empty.
    QString lastText() const { return std::get<1>(reports.last()); }
    int lastCode() const { return std::get<2>(reports.last()); }
};

// The build string is split at '-': "v1.2.3-45" gives build "v1.2.3" and buildMinor "45"; without
// a dash, value(1) yields an empty minor.
QByteArray image(int size = 300000, const QByteArray &build = "v1.2.3-45")
{
    lab::ServerConfig s;
    s.size = size;
    const QList<QByteArray> parts = build.split('-');
    s.build = QString::fromLatin1(parts[0]);
    s.buildMinor = QString::fromLatin1(parts.value(1));
    return lab::firmwareImage(s);
}

} // namespace

TEST(UpdateJob, SuccessfulUpdateReportsTheWholeSequence)
{
    lab::Scenario s = lab::defaultScenario(1);
    // A short simulated reset lets the reset_end wait further down see it within its 3 s.
    s.devices[0].resetMs = 300;
    LabFixture f(s);
    Job job(image());
    job.run(f, 0);
    ASSERT_FALSE(job.failed);
    for (const auto &r : job.reports)
        EXPECT_EQ(std::get<0>(r), f.ip(0));
    for (const JobReport &r : job.raw) {
        EXPECT_EQ(r.mac, f.lab->device(0)->macText()) << "every report names its device's MAC";
        EXPECT_FALSE(r.failure.failed());
        // A non-negative percent marks exactly the "Upload " texts, in both directions.
        EXPECT_EQ(r.percent >= 0, r.text.startsWith(QLatin1String("Upload "))) << r.text.toStdString();
    }

    // Upload percentages rise from 0 to 100 at code 2, each text once.
    int i = 0;
    QList<int> percents;
    // Consumes the leading run of upload reports; i stops at the first other text, where the fixed
    // sequence begins.
    while (i < job.reports.size() && std::get<1>(job.reports[i]).startsWith(QLatin1String("Upload "))) {
        EXPECT_EQ(std::get<2>(job.reports[i]), 2);
        // mid(7) drops "Upload " and chopped(1) drops '%': "Upload 45%" becomes 45.
        percents << std::get<1>(job.reports[i]).mid(7).chopped(1).toInt();
        ++i;
    }
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.first(), 0);
    EXPECT_EQ(percents.last(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // Equal sizes mean no repeated percentage; together with is_sorted the values strictly rise.
    EXPECT_EQ(QSet<int>(percents.begin(), percents.end()).size(), percents.size());

    const QList<Report> rest = job.reports.mid(i);
    // Repeated texts are expected as they stand, and the stage code steps from 2 to 3 to 4.
    const QList<Report> expected = {
        {f.ip(0), "Prepare Update", 2},
        {f.ip(0), "Prepare Update", 2},
        {f.ip(0), "Starting update\n", 2},
        {f.ip(0), "Update Script", 2},
        {f.ip(0), "Flashing rootfs\n", 2},
        {f.ip(0), "Please wait", 3},
        {f.ip(0), "Update complete, rebooting\n", 3},
        {f.ip(0), "Done! Resetting, please wait!", 4},
        {f.ip(0), "Done! Resetting, please wait!", 4},
    };
    EXPECT_EQ(rest, expected);

    // The device got exactly the file's bytes.
    const auto stored = f.events(QStringLiteral("ftp_stored"));
    ASSERT_EQ(stored.size(), 1);
    // Relies on image() producing the same bytes for the same arguments.
    EXPECT_EQ(stored[0][QStringLiteral("sha256")].toString(), sha256(image()));
    EXPECT_EQ(stored[0][QStringLiteral("path")].toString(), QStringLiteral("/update/firmware.naxo"));
    EXPECT_TRUE(stored[0][QStringLiteral("binary")].toBool());
    // The build is only read once the simulated reset has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.events(QStringLiteral("reset_end")).isEmpty(); }, 3000));
    EXPECT_EQ(f.lab->device(0)->build(), QStringLiteral("v1.2.3-45"));

    // A second upload replaces the first.
    Job again(image(1000, "v2.0.0-1"));
    again.run(f, 0);
    // The last stored event must carry the second image's 1000 bytes, not the first's.
    EXPECT_EQ(f.events(QStringLiteral("ftp_stored")).last()[QStringLiteral("size")].toInt(), 1000);
}

TEST(UpdateJob, PieceWithBothMarkersStaysUpdateScript)
{
    lab::Scenario s = lab::defaultScenario(1);
    // The device's install reply carries both markers in one piece.
    s.devices[0].bothMarkers = true;
    LabFixture f(s);
    Job job(image(5000));
    job.run(f, 0);
    EXPECT_FALSE(job.failed);
    // That piece counts as "Update Script" and never as "Please wait", and the job still ends at
    // code 4.
    EXPECT_TRUE(job.reports.contains(Report{f.ip(0), "Update Script", 2}));
    EXPECT_FALSE(job.texts().contains(QStringLiteral("Please wait")));
    EXPECT_EQ(job.lastCode(), 4);
}

TEST(UpdateJob, FailuresBeforeTheInstallEndWithAClearTextAndCodeZero)
{
    // Four devices, one fault each; cases refer to them by index.
    lab::Scenario s = lab::defaultScenario(4);
    s.devices[0].ftpRefuse = true;
    s.devices[1].ftpStallAfter = 20000;
    s.devices[2].ftpDropAfter = 20000;
    s.devices[3].installHttpError = 500;
    LabFixture f(s);
    const struct {
        int device;
        const char *text;
    } cases[] = {
        {0, "Update failed: upload (refused)"},
        {1, "Update failed: upload (timeout)"},
        {2, "Update failed: upload (connection lost)"},
        {3, "Update failed: install (HTTP 500)"},
    };
    for (const auto &c : cases) {
        // A fresh Job per case, so no reports or files carry over between devices.
        Job job(image(400000));
        job.run(f, c.device);
        EXPECT_TRUE(job.failed) << c.text;
        ASSERT_FALSE(job.reports.isEmpty()) << c.text;
        EXPECT_EQ(job.lastText(), QString::fromLatin1(c.text));
        EXPECT_EQ(job.lastCode(), StageCode(JobStage::Failed)) << c.text;
        EXPECT_TRUE(job.raw.last().failure.failed()) << c.text;
        EXPECT_EQ(job.raw.last().failure.text(), QString::fromLatin1(c.text));
        // Only device 3 gets past the upload, so only it reports "Prepare Update" before its
        // install fails.
        EXPECT_EQ(job.texts().contains(QStringLiteral("Prepare Update")), c.device == 3) << c.text;
    }
    // No failure may reach the reset.
    EXPECT_TRUE(f.events(QStringLiteral("reset_begin")).isEmpty());
}

// Once the device's reply has started, the job cannot tell whether the
// update took: it ends at Resetting with its own text, and the device's
// next answers decide.
TEST(UpdateJob, AStartedReplyEndsProvisionallyHoweverItEnded)
{
    lab::Scenario s = lab::defaultScenario(4);
    // Each device ends its reply in a different way; all four must still end at Resetting without
    // a failure.
    s.devices[0].installError = true;   // closes normally, no marker
    s.devices[1].earlyDisconnect = true; // cut before the marker
    s.devices[2].cutAfterMarker = true;  // cut after the marker
    s.devices[3].omitMarker = true;      // closes normally, no marker, installs
    LabFixture f(s);
    const struct {
        int device;
        const char *text;
    } cases[] = {
        {0, "Done! Resetting, please wait!"},
        {1, "ERROR! Please reset and try again!"},
        {2, "ERROR! Please reset and try again!"},
        {3, "Done! Resetting, please wait!"},
    };
    for (const auto &c : cases) {
        Job job(image(5000));
        // Built directly rather than through Job::run, to keep the full JobReport values of each
        // case.
        TSendFTP w(QString(), f.lab->device(c.device)->macText(), f.ip(c.device), ReadFirmwareImage(job.firmware, kMaxFirmwareBytes), f.profile);
        QList<JobReport> seen;
        TSendFTP::forEachReport(&w, &job.ui, [&seen](const JobReport &r) { seen << r; });
        ASSERT_TRUE(runWorker(w, 30000));
        EXPECT_FALSE(w.failed()) << c.text;
        ASSERT_FALSE(seen.isEmpty());
        // Even the ERROR text arrives at Resetting stage and is not a failure; the job itself does
        // not fail.
        EXPECT_EQ(seen.last().text, QString::fromLatin1(c.text)) << c.device;
        EXPECT_EQ(seen.last().stage, JobStage::Resetting) << c.device;
        EXPECT_FALSE(seen.last().failure.failed()) << c.device;
    }
}

// After the upload the device is asked for the stored file's size: another
// size fails the job before the install request; a device without "SIZE"
// is taken at its word.
TEST(UpdateJob, StoredSizeIsCheckedWhenTheDeviceTellsIt)
{
    lab::Scenario s = lab::defaultScenario(2);
    // The device reports one byte less than it stored.
    s.devices[0].ftpSizeDelta = -1;
    s.devices[1].ftpNoSize = true;
    s.devices[1].resetMs = 100;
    LabFixture f(s);
    Job wrong(image(5000));
    wrong.run(f, 0);
    EXPECT_TRUE(wrong.failed);
    EXPECT_EQ(wrong.lastText(), QStringLiteral("Update failed: upload (wrong size)"));
    // Lab event names count from 1: device 0 is "dev1".
    EXPECT_TRUE(f.events(QStringLiteral("http"), QStringLiteral("dev1")).isEmpty()) << "no install request";
    EXPECT_EQ(f.events(QStringLiteral("ftp_size"), QStringLiteral("dev1")).size(), 1);
    Job unknown(image(5000));
    unknown.run(f, 1);
    EXPECT_FALSE(unknown.failed) << unknown.lastText().toStdString();
    // The device without SIZE was still asked exactly once.
    EXPECT_EQ(f.events(QStringLiteral("ftp_size"), QStringLiteral("dev2")).size(), 1);
}

// A device that stores the image but never sends its final "226" fails the
// job within the response time-out, not libcurl's own minute.
TEST(UpdateJob, TheFinalReplyAfterAnUploadHasTheProjectsLimit)
{
    lab::Scenario s = lab::defaultScenario(1);
    s.devices[0].ftpNoFinalReply = true;
    LabFixture f(s);
    // Changed after the fixture is built; run() reads lab.profile when it starts the worker, so
    // the 2 s limit applies.
    f.profile.ftpResponseTimeoutSec = 2;
    Job job(image(5000));
    QElapsedTimer t;
    t.start();
    job.run(f, 0);
    EXPECT_TRUE(job.failed);
    EXPECT_EQ(job.lastText(), QStringLiteral("Update failed: upload (timeout)"));
    // Well below the minute mentioned above.
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_TRUE(f.events(QStringLiteral("http"), QStringLiteral("dev1")).isEmpty()) << "no install request";
}

TEST(UpdateJob, AnEmptyFirmwareFileIsNeverSent)
{
    LabFixture f(lab::defaultScenario(1));
    // Braces, because Job job(QByteArray()) would declare a function.
    Job job{QByteArray()};
    job.run(f, 0);
    EXPECT_TRUE(job.failed);
    EXPECT_EQ(job.reports, QList<Report>({{f.ip(0), "Update failed: firmware file (empty)", 5}}));
    // No FTP login means the device was never contacted.
    EXPECT_TRUE(f.events(QStringLiteral("ftp_login")).isEmpty());
}

TEST(UpdateJob, MissingFirmwareFileSendsNothing)
{
    LabFixture f(lab::defaultScenario(1));
    // A real image is written, but run() is pointed at a file that does not exist.
    Job job(image(10));
    job.run(f, 0, job.dir.path() + QStringLiteral("/gone.naxo"));
    EXPECT_TRUE(job.failed);
    EXPECT_EQ(job.reports, QList<Report>({{f.ip(0), "Update failed: firmware file (missing)", 5}}));
    EXPECT_TRUE(f.events(QStringLiteral("ftp_login")).isEmpty());
    EXPECT_TRUE(f.events(QStringLiteral("http")).isEmpty());
}

TEST(UpdateJob, SixteenMegabyteUploadNeedsFewReports)
{
    LabFixture f(lab::defaultScenario(1));
    // 16 MiB; at most 101 upload reports, one per whole percent from 0 to 100.
    Job job(image(16 * 1024 * 1024));
    job.run(f, 0);
    ASSERT_FALSE(job.failed);
    const qsizetype uploads = job.texts().filter(QStringLiteral("Upload ")).size();
    EXPECT_LE(uploads, 101);
    ::testing::Test::RecordProperty("reports", int(job.reports.size()));
    ::testing::Test::RecordProperty("upload_reports", int(uploads));
    std::printf("16 MB upload: %d reports, %d of them upload percentages\n", int(job.reports.size()),
                int(uploads));
}

TEST(UpdateJob, CancelStopsTheTransferAndTheReports)
{
    lab::Scenario s = lab::defaultScenario(1);
    // At 50000 B/s, 2,000,000 bytes would take about 40 s, so the cancel lands mid-transfer.
    s.devices[0].ftpBytesPerSec = 50000;
    LabFixture f(s);
    Job job(image(2000000));
    QObject ui;
    QList<QString> seen;
    TSendFTP w(QString(), f.lab->device(0)->macText(), f.ip(0), ReadFirmwareImage(job.firmware, kMaxFirmwareBytes), f.profile);
    TSendFTP::forEachReport(&w, &ui, [&seen](const JobReport &r) { seen << r.text; });
    WorkerRegistry registry;
    // Tracked, so cancelAndJoin can stop the worker and wait for it.
    registry.track(&w);
    w.start();
    // The first report proves the transfer has begun before the cancel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.isEmpty(); }, 5000));
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(registry.cancelAndJoin(5000));
    EXPECT_LT(t.elapsed(), 3000);
    // After the join, 100 ms of event processing must deliver no further report.
    const qsizetype after = seen.size();
    QTest::qWait(100);
    EXPECT_EQ(seen.size(), after);
    EXPECT_TRUE(w.failed());
}

TEST(UpdateJob, SlowUploadStillSucceeds)
{
    lab::Scenario s = lab::defaultScenario(1);
    // About 1.5 s for 300000 bytes at this rate.
    s.devices[0].ftpBytesPerSec = 200000;
    s.devices[0].resetMs = 100;
    LabFixture f(s);
    Job job(image(300000));
    job.run(f, 0);
    EXPECT_FALSE(job.failed) << job.lastText().toStdString();
    EXPECT_EQ(job.lastCode(), 4);
}

// Reports are queued values: an upload runs to its end while the UI thread
// is too busy to take them, and they all arrive, in order, once it is free.
TEST(UpdateJob, BusyUiThreadDoesNotStallTheUpload)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("update")));
    // In a separate process, the FTP server keeps serving while this thread's event loop is
    // blocked.
    QProcess server; // a peer outside this thread's event loop
    server.start(QStringLiteral(SYSTEM_PYTHON), {QStringLiteral(PYFTPD_SCRIPT), root.path()});
    // The server's first output line is its port.
    ASSERT_TRUE(server.waitForReadyRead(10000)) << server.readAllStandardError().toStdString();
    NetworkProfile profile = NetworkProfile::product();
    profile.deviceFtpPort = quint16(server.readLine().trimmed().toUInt());
    // With nothing on port 9 and a 1 s limit, the install fails quickly, so the last report's
    // failure step is Install.
    profile.deviceHttpPort = 9; // nothing answers the install request
    profile.installTimeoutSec = 1;

    Job job(image(4 * 1024 * 1024));
    TSendFTP w(QString(), QStringLiteral("02:AB:00:00:00:01"), QStringLiteral("127.0.0.1"), ReadFirmwareImage(job.firmware, kMaxFirmwareBytes), profile);
    QList<JobReport> seen;
    TSendFTP::forEachReport(&w, &job.ui, [&seen](const JobReport &r) { seen << r; });
    w.start();
    // The UI thread takes no events until the worker has ended.
    EXPECT_TRUE(w.wait(20000)) << "the job waited for the UI thread";
    EXPECT_TRUE(seen.isEmpty());
    QFile stored(root.path() + QStringLiteral("/update/firmware.naxo"));
    EXPECT_EQ(stored.size(), 4 * 1024 * 1024) << "the whole image arrived while the UI thread was busy";
    // Delivers the queued reports, which must come in their sending order.
    QCoreApplication::processEvents();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first().text, QStringLiteral("Upload 0%"));
    QList<int> percents;
    for (const JobReport &r : seen) {
        if (r.percent >= 0)
            percents << r.percent;
    }
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.last(), 100);
    EXPECT_EQ(seen.last().failure.step, JobStep::Install);
    // Stops the server even though the checks above did not need it to end.
    server.kill();
    server.waitForFinished();
}
