#include "labfixture.h"
#include "core/discovery.h"
#include "core/updatereply.h"
#include "session/updatesession.h"
#include "core/wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUdpSocket>
#include <atomic>
#include <thread>

using namespace naxo;

namespace {

// A session against the lab on loopback, with its own data folder.
struct SessionFixture {
    LabFixture lab;
    QTemporaryDir appData;
    std::unique_ptr<UpdateSession> session;
    QStringList infos;
    int resetDeadlineMs = kResetDeadlineMs; // a test that waits one out sets a short one

    explicit SessionFixture(const lab::Scenario &scenario) : lab(scenario) {}

    UpdateSession &open(int shutdownWaitMs = 5000)
    {
        SessionEnvironment env;
        env.profile = lab.profile;
        env.appDataDir = appData.path();
        env.trustedKeysFolder = QString(); // never the host's
        env.resetDeadlineMs = resetDeadlineMs;
        env.shutdownWaitMs = shutdownWaitMs;
        session = std::make_unique<UpdateSession>(env);
        QObject::connect(session.get(), &UpdateSession::infoText, [this](const QString &t) { infos << t; });
        session->start();
        return *session;
    }
    UpdateSession &openWithRows(int n)
    {
        open();
        EXPECT_TRUE(QTest::qWaitFor([&] { return session->table().rowCount() == n; }, 10000))
            << "rows: " << session->table().rowCount();
        return *session;
    }
    const DeviceRow &row(int device) const
    {
        const DeviceTable &t = session->table();
        return t.rowAt(t.findByMac(lab.mac(device)));
    }
};

// A discovery reply for this MAC, as a peer at another address sends it.
QByteArray replyFor(const QString &mac)
{
    const QByteArray bytes = QByteArray::fromHex(mac.toLatin1().replace(':', ""));
    return BuildDiscoveryReply(reinterpret_cast<const unsigned char *>(bytes.constData()), 0, 1, "IMPOSTOR");
}

// An address where an impostor would listen: counts every connection made
// to it on the devices' HTTP and FTP ports.
struct Impostor {
    static constexpr char kAddress[] = "127.0.0.99";
    QTcpServer http, ftp;
    int connections = 0;
    explicit Impostor(const NetworkProfile &profile)
    {
        EXPECT_TRUE(http.listen(QHostAddress(QString::fromLatin1(kAddress)), profile.deviceHttpPort));
        EXPECT_TRUE(ftp.listen(QHostAddress(QString::fromLatin1(kAddress)), profile.deviceFtpPort));
        for (QTcpServer *s : {&http, &ftp})
            QObject::connect(s, &QTcpServer::newConnection, [this, s] {
                ++connections;
                delete s->nextPendingConnection();
            });
    }
};

bool logSays(const QList<UpdateLogLine> &log, const QString &part)
{
    return std::any_of(log.begin(), log.end(), [&](const UpdateLogLine &l) { return l.text.contains(part); });
}

} // namespace

TEST(Session, FindsChecksUpdatesAndSeesDevicesBackWithoutAWindow)
{
    ASSERT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
    lab::Scenario s = lab::defaultScenario(3);
    s.devices[0].build = s.devices[1].build = QStringLiteral("v1.2.3-40");
    s.devices[0].resetMs = s.devices[1].resetMs = 600;
    s.devices[2].build = QStringLiteral("v1.2.3-45"); // current
    SessionFixture f(s);
    UpdateSession &session = f.open();
    QSignalSpy checked(&session, &UpdateSession::updateCheckFinished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.firmware().checkDone(); }, 10000));
    ASSERT_EQ(checked.size(), 1);
    const auto outcome = checked[0][0].value<CheckStatusMeaning>();
    EXPECT_TRUE(outcome.firmwareUsable);
    EXPECT_EQ(checked[0][1].toString(), QStringLiteral("NAXO_S_v1.2.3-45.naxo"));
    EXPECT_EQ(session.firmware().file(), session.downloadDir() + QStringLiteral("NAXO_S_v1.2.3-45.naxo"));
    EXPECT_TRUE(f.infos.contains(QStringLiteral("Server Download ready")));
    EXPECT_EQ(f.infos.last(), QStringLiteral("Searching for devices in the network"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return session.table().rowCount() == 3; }, 10000));
    EXPECT_EQ(f.row(0).Update, StageCode(JobStage::Selected));
    EXPECT_EQ(f.row(1).Update, StageCode(JobStage::Selected));
    EXPECT_EQ(f.row(2).Update, StageCode(JobStage::NotSelected));

    QMap<QString, QList<JobReport>> reports;
    QObject::connect(&session, &UpdateSession::jobReported,
                     [&reports](const JobReport &r) { reports[r.mac] << r; });
    QSignalSpy finished(&session, &UpdateSession::batchFinished);
    ASSERT_TRUE(session.startBatch());
    EXPECT_TRUE(session.batchRunning());
    EXPECT_EQ(session.ledger().counts().total, 2);
    EXPECT_FALSE(session.startBatch()) << "one batch at a time";
    EXPECT_EQ(session.toggleUpdate(session.table().findByMac(f.lab.mac(2))), QString())
        << "no ticking while a batch runs";
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_FALSE(session.batchRunning());

    ASSERT_TRUE(QTest::qWaitFor([&] {
        return f.row(0).Progress == QLatin1String(kResetOk) && f.row(1).Progress == QLatin1String(kResetOk)
            && f.row(0).BuildInfo == QLatin1String("v1.2.3-45") && f.row(1).BuildInfo == QLatin1String("v1.2.3-45");
    }, 15000)) << f.row(0).Progress.toStdString() << " / " << f.row(1).Progress.toStdString();
    for (int k : {0, 1}) {
        const QList<JobReport> &r = reports[f.lab.mac(k)];
        ASSERT_FALSE(r.isEmpty()) << k;
        // Every report of a device arrived, in order: the stage never goes back.
        for (int i = 1; i < r.size(); ++i)
            EXPECT_LE(StageCode(r[i - 1].stage), StageCode(r[i].stage)) << k << " at " << i;
        EXPECT_EQ(r.first().text, QStringLiteral("Upload 0%"));
        EXPECT_EQ(r.last().stage, JobStage::Resetting);
        EXPECT_EQ(f.row(k).Update, StageCode(JobStage::NotSelected));
    }
    EXPECT_EQ(f.lab.events(QStringLiteral("ftp_stored")).size(), 2);
    EXPECT_TRUE(f.lab.events(QStringLiteral("ftp_stored"), QStringLiteral("dev3")).isEmpty());
}

// Slow devices are asked side by side: only a query's first moments count
// against the few that may start together, so thirty devices that each
// take 300 ms are not asked eight at a time.
TEST(Session, StatusQueriesRunSideBySideAndOncePerDevice)
{
    lab::Scenario s = lab::defaultScenario(30);
    for (auto &d : s.devices)
        d.statusDelayMs = 300; // queries overlap with further discovery rounds
    SessionFixture f(s);
    UpdateSession &session = f.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.firmware().checkDone(); }, 10000));
    int mostAtOnce = 0;
    for (int round = 0; round < 3; ++round) {
        session.startSearch();
        QTest::qWait(100);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] {
        mostAtOnce = std::max(mostAtOnce, session.runningWorkers());
        return session.table().rowCount() == 30;
    }, 15000)) << "rows: " << session.table().rowCount();
    EXPECT_LE(mostAtOnce, StatusQueryScheduler::kMaxRunning);
    EXPECT_GT(mostAtOnce, StatusQueryScheduler::kMaxStarting) << "a query waiting for its device makes room";
    for (int k = 0; k < 30; ++k) {
        EXPECT_EQ(f.lab.events(QStringLiteral("http"), QStringLiteral("dev%1").arg(k + 1)).size(), 1)
            << "device " << k + 1 << ": answers during its query start no second one";
    }
}

TEST(Session, AnUnsafeCatalogueNameNeverBecomesTheFirmwarePath)
{
    lab::Scenario s = lab::defaultScenario(1);
    s.server.fileName = QStringLiteral("../../evil.naxo");
    s.devices[0].build = QStringLiteral("v1.0.0-1");
    SessionFixture f(s);
    UpdateSession &session = f.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.firmware().checkDone(); }, 10000));
    EXPECT_EQ(session.firmware().catalogueEntry().Status, StatusNoCatalogue);
    EXPECT_EQ(session.firmware().file(), QString());
    // A file picked by hand is taken as it is.
    const QString manual = f.appData.path() + QStringLiteral("/manual.naxo");
    QFile file(manual);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(f.lab.image());
    file.close();
    QSignalSpy picked(&session, &UpdateSession::firmwareSelected);
    EXPECT_TRUE(session.selectFirmware(manual));
    EXPECT_EQ(session.firmware().file(), QDir::toNativeSeparators(manual));
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked[0][0].toString(), QStringLiteral("manual.naxo"));
}

TEST(Session, NothingStartsOnceShutDown)
{
    lab::Scenario s = lab::defaultScenario(4);
    for (auto &d : s.devices) {
        d.build = QStringLiteral("v1.0.0-1");
        d.ftpBytesPerSec = 20000; // still uploading when the session stops
    }
    s.server.size = 1000000;
    SessionFixture f(s);
    UpdateSession &session = f.openWithRows(4);
    ASSERT_TRUE(session.startBatch());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.lab.events(QStringLiteral("ftp_login")).size() >= 4; }, 10000));
    QElapsedTimer t;
    t.start();
    session.shutdown();
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(session.runningWorkers(), 0) << "jobs were cancelled and joined";
    EXPECT_TRUE(session.closing());

    const int datagrams = int(f.lab.events(QStringLiteral("datagram")).size());
    session.startSearch();
    EXPECT_FALSE(session.startBatch());
    EXPECT_FALSE(session.selectFirmware(f.appData.path() + QStringLiteral("/x.naxo")));
    EXPECT_EQ(session.selectAll(), QString());
    QTest::qWait(300); // queued completions arrive and change nothing
    EXPECT_EQ(int(f.lab.events(QStringLiteral("datagram")).size()), datagrams) << "no discovery after shutdown";
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(f.row(k).Update, StageCode(JobStage::Updating)) << "rows keep what their devices last confirmed";
    f.session.reset();
    QTest::qWait(50);
}

// The firmware is read once when the batch starts: every device is sent
// the same bytes, the report names their digest, and a file changed on disk
// after the start reaches no device.
TEST(Session, EveryDeviceGetsTheBytesReadAtTheStart)
{
    lab::Scenario s = lab::defaultScenario(3);
    for (auto &d : s.devices) {
        d.build = QStringLiteral("v1.0.0-1");
        d.resetMs = 300;
    }
    SessionFixture f(s);
    UpdateSession &session = f.openWithRows(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.firmware().checkDone(); }, 10000));
    const QString path = session.firmware().file();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray original = file.readAll();
    file.close();
    QSignalSpy written(&session, &UpdateSession::batchReportWritten);
    ASSERT_TRUE(session.startBatch());
    // Replaced on disk the moment the batch has started: no device may see it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.runner().image() != nullptr; }, 10000));
    ASSERT_TRUE(WriteWholeFile(path, QByteArray("NAXOFW build_info=v6.6.6-6\n") + QByteArray(5000, 'z')));
    ASSERT_TRUE(written.wait(30000));
    const auto stored = f.lab.events(QStringLiteral("ftp_stored"));
    ASSERT_EQ(stored.size(), 3);
    for (const auto &e : stored)
        EXPECT_EQ(e[QStringLiteral("sha256")].toString(), sha256(original));
    for (const DeviceRecord &o : session.ledger().records()) {
        EXPECT_EQ(o.firmwareSha256, sha256(original));
        EXPECT_TRUE(o.outcome.isConfirmed()) << o.reason.toStdString();
    }
}

// The file the update check took the digest of, replaced before Start
// Update (same name, other bytes): refused, and nothing reaches a device.
TEST(Session, AFileReplacedAfterTheCheckIsSentToNoDevice)
{
    lab::Scenario s = lab::defaultScenario(2);
    for (auto &d : s.devices)
        d.build = QStringLiteral("v1.0.0-1");
    s.server.sha256 = QStringLiteral("good");
    SessionFixture f(s);
    UpdateSession &session = f.openWithRows(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.firmware().checkDone(); }, 10000));
    ASSERT_FALSE(session.firmware().sha256().isEmpty());
    const QString path = session.firmware().file();
    const qint64 size = QFileInfo(path).size();
    ASSERT_TRUE(WriteWholeFile(path, QByteArray("NAXOFW build_info=v6.6.6-6\n").leftJustified(size, 'z')));
    QSignalSpy written(&session, &UpdateSession::batchReportWritten);
    ASSERT_TRUE(session.startBatch());
    ASSERT_TRUE(written.wait(30000));
    EXPECT_TRUE(f.lab.events(QStringLiteral("ftp_stored")).isEmpty());
    for (const DeviceRecord &d : session.ledger().records())
        EXPECT_EQ(d.outcome, UpdateOutcome::failed(FailureKind::FirmwareFile)) << d.reason.toStdString();
}

// A file that cannot be sent fails every job with the reason, and nothing
// reaches a device.
TEST(Session, AnOversizedOrMissingFirmwareIsSentToNoDevice)
{
    lab::Scenario s = lab::defaultScenario(2);
    for (auto &d : s.devices)
        d.build = QStringLiteral("v1.0.0-1");
    SessionFixture f(s);
    UpdateSession &session = f.openWithRows(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.firmware().checkDone(); }, 10000));
    const QString missing = f.appData.path() + QStringLiteral("/gone.naxo");
    ASSERT_TRUE(session.selectFirmware(missing));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.firmware().digestPending(); }, 10000));
    EXPECT_EQ(session.firmware().sha256(), QString());
    session.chooseDevices({f.lab.mac(0), f.lab.mac(1)});
    QSignalSpy written(&session, &UpdateSession::batchReportWritten);
    ASSERT_TRUE(session.startBatch());
    ASSERT_TRUE(written.wait(10000));
    for (int k : {0, 1})
        EXPECT_EQ(f.row(k).Progress, QStringLiteral("Update failed: firmware file (missing)"));
    EXPECT_TRUE(f.lab.events(QStringLiteral("ftp_login")).isEmpty());
}

TEST(Session, RefreshEmptiesTheTableAndFindsTheDevicesAgain)
{
    SessionFixture f(lab::defaultScenario(3));
    UpdateSession &session = f.openWithRows(3);
    session.refresh();
    EXPECT_EQ(session.table().rowCount(), 0);
    EXPECT_EQ(f.infos.mid(f.infos.size() - 2),
              QStringList({"Refreshing", "Searching for devices in the network"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return session.table().rowCount() == 3; }, 10000));
    EXPECT_EQ(session.statusPageUrl(0), QStringLiteral("http://%1:%2/amp_status/")
                                            .arg(session.table().rowAt(0).IpAddress)
                                            .arg(f.lab.profile.deviceHttpPort));
}

// Every row ends with what its device confirmed: one case per lab knob, the
// row's final text and Build Info, and the batch report that says the same.
TEST(Session, VerdictsComeFromTheDevices)
{
    const struct {
        const char *name;
        std::function<void(lab::DeviceConfig &)> knob;
        const char *text;
        const char *build;
        int code; // failed shows 5; a device that answers with another build is ticked again
    } cases[] = {
        {"normal", [](lab::DeviceConfig &) {}, "Reset OK", "v1.2.3-45", 0},
        {"FTP login refused", [](lab::DeviceConfig &d) { d.ftpRefuse = true; }, "Update failed: upload (refused)",
         "v1.0.0-1", 5},
        {"FTP drop", [](lab::DeviceConfig &d) { d.ftpDropAfter = 20000; },
         "Update failed: upload (connection lost)", "v1.0.0-1", 5},
        {"install HTTP 500", [](lab::DeviceConfig &d) { d.installHttpError = 500; },
         "Update failed: install (HTTP 500)", "v1.0.0-1", 5},
        {"cut before the marker, no reset", [](lab::DeviceConfig &d) { d.earlyDisconnect = true; },
         "Update failed: device still runs v1.0.0-1", "v1.0.0-1", 1},
        {"cut after the marker, resets", [](lab::DeviceConfig &d) { d.cutAfterMarker = true; }, "Reset OK",
         "v1.2.3-45", 0},
        {"no marker, installs", [](lab::DeviceConfig &d) { d.omitMarker = true; }, "Reset OK", "v1.2.3-45", 0},
        {"back with its old build", [](lab::DeviceConfig &d) { d.keepOldBuild = true; },
         "Update failed: device still runs v1.0.0-1", "v1.0.0-1", 1},
        {"never back", [](lab::DeviceConfig &d) { d.resetNeverEnds = true; }, "Update failed: no answer after reset",
         "v1.0.0-1", 5},
        // Its one answer came before the reset began: it says nothing of
        // the update, and the device was never heard again.
        {"one answer before the reset, never back",
         [](lab::DeviceConfig &d) {
             d.statusBeforeReset = true;
             d.resetNeverEnds = true;
         },
         "Update failed: no answer after reset", "v1.0.0-1", 5},
        // Only the build that was sent confirms an update, not a newer one
        // (not ticked again: it is newer than the catalogue's).
        {"back with a newer build", [](lab::DeviceConfig &d) { d.buildAfterReset = QStringLiteral("v1.2.3-46"); },
         "Update failed: device still runs v1.2.3-46", "v1.2.3-46", 0},
    };
    const int n = int(std::size(cases));
    lab::Scenario s = lab::defaultScenario(n);
    for (int k = 0; k < n; ++k) {
        s.devices[k].build = QStringLiteral("v1.0.0-1");
        s.devices[k].resetMs = 300;
        s.devices[k].name = QStringLiteral("Amp, \"%1\"").arg(k + 1); // a name the CSV must quote
        cases[k].knob(s.devices[k]);
    }
    SessionFixture f(s);
    SessionEnvironment env;
    env.profile = f.lab.profile;
    env.appDataDir = f.appData.path();
    env.trustedKeysFolder = QString();
    // Long enough for a device that went quiet to miss two discovery rounds.
    env.resetDeadlineMs = 9000;
    f.session = std::make_unique<UpdateSession>(env);
    UpdateSession &session = *f.session;
    session.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.table().rowCount() == n; }, 10000));
    QSignalSpy written(&session, &UpdateSession::batchReportWritten);
    ASSERT_TRUE(session.startBatch());
    ASSERT_TRUE(written.wait(30000)) << "every device gets its verdict";
    EXPECT_EQ(session.verdicts().awaitingCount(), 0);
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(f.row(k).Progress, QString::fromLatin1(cases[k].text)) << cases[k].name;
        EXPECT_EQ(f.row(k).BuildInfo, QString::fromLatin1(cases[k].build)) << cases[k].name;
        EXPECT_EQ(f.row(k).Update, cases[k].code) << cases[k].name;
    }

    // The report says the same, one line per device, in CSV and JSON.
    const QString csvPath = written[0][0].toString();
    EXPECT_EQ(written[0][1].toInt(), 3);
    EXPECT_EQ(written[0][2].toInt(), n - 3);
    EXPECT_TRUE(csvPath.startsWith(session.downloadDir() + QStringLiteral("NAXO_Update_")));
    if (!qEnvironmentVariableIsEmpty("NAXO_SHOTS")) // material for the docs
        QFile::copy(csvPath, qEnvironmentVariable("NAXO_SHOTS") + QStringLiteral("/report.csv"));
    QFile csv(csvPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), n + 1);
    QFile jsonFile(csvPath.chopped(4) + QStringLiteral(".json"));
    ASSERT_TRUE(jsonFile.open(QIODevice::ReadOnly));
    const QJsonArray devices = QJsonDocument::fromJson(jsonFile.readAll()).object()[QStringLiteral("devices")].toArray();
    ASSERT_EQ(devices.size(), n);
    for (const QJsonValue &v : devices) {
        const QJsonObject d = v.toObject();
        const int k = d[QStringLiteral("name")].toString().section(u'"', 1, 1).toInt() - 1; // "Amp, \"k\""
        ASSERT_GE(k, 0);
        ASSERT_LT(k, n);
        EXPECT_EQ(d[QStringLiteral("reason")].toString(), QString::fromLatin1(cases[k].text)) << cases[k].name;
        EXPECT_EQ(d[QStringLiteral("result")].toString(),
                  QLatin1String(cases[k].text) == QLatin1String("Reset OK") ? QStringLiteral("confirmed")
                                                                            : QStringLiteral("failed"));
        EXPECT_EQ(d[QStringLiteral("build_before")].toString(), QStringLiteral("v1.0.0-1"));
        EXPECT_EQ(d[QStringLiteral("expected_build")].toString(), QStringLiteral("v1.2.3-45"));
        EXPECT_FALSE(d[QStringLiteral("log")].toArray().isEmpty()) << cases[k].name;
        EXPECT_FALSE(d[QStringLiteral("start")].toString().isEmpty());
        EXPECT_FALSE(d[QStringLiteral("end")].toString().isEmpty());
    }
    EXPECT_EQ(QString::fromUtf8(lines[1]).count(QStringLiteral("\"Amp, \"\"")), 1) << "names are quoted";
}

// The discovery port is the tool's alone: a second program holding it makes
// the search fail visibly, instead of sharing out the replies.
TEST(Session, ADiscoveryPortInUseIsReported)
{
    QUdpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    SessionFixture f(lab::defaultScenario(0));
    f.lab.profile.discoveryLocalPort = other.localPort();
    UpdateSession &session = f.open();
    QSignalSpy failed(&session, &UpdateSession::activationFailed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.firmware().checkDone(); }, 10000));
    EXPECT_EQ(failed.size(), 1);
    EXPECT_FALSE(session.discovery().searching());
}

TEST(Session, AFailedSendIsShown)
{
    SessionFixture f(lab::defaultScenario(0));
    f.lab.profile.discoveryRemotePort = 0; // no datagram can go to port 0
    UpdateSession &session = f.open();
    QSignalSpy failed(&session, &UpdateSession::searchRequestFailed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.firmware().checkDone(); }, 10000));
    ASSERT_FALSE(f.infos.isEmpty());
    EXPECT_TRUE(f.infos.last().startsWith(QStringLiteral("Search request not sent: "))) << f.infos.last().toStdString();
    ASSERT_EQ(failed.size(), 1); // the reason, for a front end that shows it elsewhere
    EXPECT_EQ(QStringLiteral("Search request not sent: ") + failed[0][0].toString(), f.infos.last());
}

TEST(Session, AHandPickedFileSurvivesTheCheckWhateverItsOutcome)
{
    const struct {
        const char *name;
        std::function<void(lab::ServerConfig &)> server;
        qint32 status;
    } cases[] = {
        {"unsafe name", [](lab::ServerConfig &s) { s.fileName = QStringLiteral("NUL.naxo"); }, StatusNoCatalogue},
        {"download failed", [](lab::ServerConfig &s) { s.missingFile = true; }, StatusDownloadFailed},
        {"firmware ready", [](lab::ServerConfig &) {}, StatusReady},
    };
    for (const auto &c : cases) {
        lab::Scenario s = lab::defaultScenario(0);
        c.server(s.server);
        SessionFixture f(s);
        UpdateSession &session = f.open();
        const QString manual = f.appData.path() + QStringLiteral("/NAXO_S_v1.2.4-1.naxo");
        ASSERT_TRUE(WriteWholeFile(manual, "NAXOFW build_info=v1.2.4-1\n"));
        // Picked before the check's end is handled (it is handled on the event loop).
        ASSERT_TRUE(session.selectFirmware(manual));
        EXPECT_TRUE(session.firmware().digestPending()) << "hashed off the UI thread";
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.firmware().checkDone() && !session.firmware().digestPending(); }, 10000));
        EXPECT_EQ(session.firmware().catalogueEntry().Status, c.status) << c.name;
        EXPECT_EQ(session.firmware().file(), QDir::toNativeSeparators(manual)) << c.name;
        EXPECT_EQ(session.firmware().expectedBuild().text, QStringLiteral("v1.2.4-1")) << c.name;
        EXPECT_EQ(session.firmware().sha256(), sha256("NAXOFW build_info=v1.2.4-1\n")) << c.name;
    }
}

// One reply with a real device's MAC from another address, during the
// batch: nothing goes there, and the verdict comes from the device itself.
TEST(Session, ASpoofedReplyDuringABatchChangesNothing)
{
    lab::Scenario s = lab::defaultScenario(1);
    s.devices[0].build = QStringLiteral("v1.0.0-1");
    s.devices[0].resetMs = 2500; // away for a round: the impostor's moment
    SessionFixture f(s);
    Impostor impostor(f.lab.profile);
    UpdateSession &session = f.openWithRows(1);
    QTimer spoof; // the impostor answers with the device's MAC, again and again
    QObject::connect(&spoof, &QTimer::timeout,
                     [&] { session.discovery().datagramIn(replyFor(f.lab.mac(0)), QString::fromLatin1(Impostor::kAddress)); });
    spoof.start(150);
    // Until the verdict: once it is given the pin is gone, and a MAC still
    // heard from two addresses is a conflict, as for any row.
    QObject::connect(&session, &UpdateSession::deviceVerdict, &spoof, &QTimer::stop);
    QSignalSpy written(&session, &UpdateSession::batchReportWritten);
    ASSERT_TRUE(session.startBatch());
    ASSERT_TRUE(written.wait(30000));
    EXPECT_EQ(f.row(0).Progress, QStringLiteral("Reset OK"));
    EXPECT_EQ(f.row(0).IpAddress, f.lab.ip(0)) << "the row stays at the device's address";
    EXPECT_EQ(impostor.connections, 0) << "no job, status query or upload reached the impostor";
    EXPECT_EQ(f.lab.events(QStringLiteral("ftp_stored")).size(), 1);
    EXPECT_TRUE(logSays(session.updateLog(f.lab.mac(0)), QStringLiteral("answered from 127.0.0.99: ignored")));
}

// Before a batch: one MAC from two addresses is a conflict; the row says
// so, is not ticked and is not started.
TEST(Session, AMacFromTwoAddressesIsAConflictNeverUpdated)
{
    lab::Scenario s = lab::defaultScenario(2);
    for (lab::DeviceConfig &d : s.devices)
        d.build = QStringLiteral("v1.0.0-1");
    SessionFixture f(s);
    Impostor impostor(f.lab.profile);
    UpdateSession &session = f.openWithRows(2);
    ASSERT_EQ(f.row(0).Update, 1);
    session.discovery().datagramIn(replyFor(f.lab.mac(0)), QString::fromLatin1(Impostor::kAddress));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.row(0).outcome.failure == FailureKind::Conflict; }, 5000));
    EXPECT_EQ(f.row(0).Progress, QStringLiteral("MAC conflict: %1 / 127.0.0.99").arg(f.lab.ip(0)));
    EXPECT_EQ(f.row(0).Update, StageCode(JobStage::Failed));
    EXPECT_TRUE(session.toggleUpdate(session.table().findByMac(f.lab.mac(0))).isEmpty()) << "cannot be ticked";
    session.selectAll();
    EXPECT_EQ(f.row(0).Update, StageCode(JobStage::Failed)) << "not even by Select All";
    QSignalSpy written(&session, &UpdateSession::batchReportWritten);
    ASSERT_TRUE(session.startBatch());
    ASSERT_TRUE(written.wait(30000));
    EXPECT_EQ(session.ledger().records().size(), 1) << "only the other device was started";
    EXPECT_EQ(session.ledger().records()[0].mac, f.lab.mac(1));
    EXPECT_EQ(impostor.connections, 0);
    EXPECT_TRUE(f.lab.events(QStringLiteral("ftp_stored"), QStringLiteral("dev1")).isEmpty()) << "the first device got nothing";
}

// A made-up MAC announced from a listed device's address makes no second
// row there, so no second job reaches the device: the address is in
// conflict, and only the other device is updated.
TEST(Session, ASecondMacFromADevicesAddressIsAConflictNotASecondJob)
{
    lab::Scenario s = lab::defaultScenario(2);
    for (lab::DeviceConfig &d : s.devices)
        d.build = QStringLiteral("v1.0.0-1");
    SessionFixture f(s);
    UpdateSession &session = f.openWithRows(2);
    const QString madeUp = QStringLiteral("02:66:66:66:66:66");
    session.discovery().datagramIn(replyFor(madeUp), f.lab.ip(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return InConflict(f.row(0)); }, 5000));
    QTest::qWait(300); // any status query the made-up MAC could have asked for is back
    EXPECT_EQ(session.table().rowCount(), 2) << "no row for the made-up MAC";
    EXPECT_EQ(f.row(0).Progress, QStringLiteral("Address conflict: %1 answers for %2 too").arg(f.lab.ip(0), madeUp));
    QSignalSpy written(&session, &UpdateSession::batchReportWritten);
    ASSERT_TRUE(session.startBatch());
    ASSERT_TRUE(written.wait(30000));
    EXPECT_TRUE(f.lab.events(QStringLiteral("ftp_stored"), QStringLiteral("dev1")).isEmpty());
    EXPECT_EQ(f.lab.events(QStringLiteral("ftp_stored"), QStringLiteral("dev2")).size(), 1);
    EXPECT_EQ(f.lab.events(QStringLiteral("install_done"), QStringLiteral("dev2")).size(), 1);
}

// After Refresh, while its verdict is open, the device is heard only at the
// address it was updated at: an impostor that repeats its MAC from another
// address and claims the new build makes no row and confirms nothing.
TEST(Session, AfterRefreshAnImpostorWithTheMacAndTheNewBuildConfirmsNothing)
{
    lab::Scenario s = lab::defaultScenario(2);
    s.devices[0].build = QStringLiteral("v1.0.0-1");
    s.devices[0].resetNeverEnds = true; // the victim never comes back
    s.devices[1].mac = s.devices[0].mac; // its status names the victim's MAC...
    s.devices[1].build = QStringLiteral("v1.2.3-45"); // ...and the build that was sent
    s.devices[1].replyKind = QStringLiteral("silent"); // it speaks only when it wants to
    SessionFixture f(s);
    f.resetDeadlineMs = 5000;
    UpdateSession &session = f.openWithRows(1);
    QTimer impostor; // from the moment the job has ended, again and again
    QObject::connect(&impostor, &QTimer::timeout,
                     [&] { session.discovery().datagramIn(replyFor(f.lab.mac(0)), f.lab.ip(1)); });
    QObject::connect(&session, &UpdateSession::jobFinished, [&](const QString &, bool) {
        session.refresh();
        impostor.start(150);
    });
    QSignalSpy verdicts(&session, &UpdateSession::deviceVerdict);
    ASSERT_TRUE(session.startBatch());
    ASSERT_TRUE(verdicts.wait(30000));
    impostor.stop();
    EXPECT_FALSE(verdicts[0][1].value<UpdateOutcome>().isConfirmed()) << verdicts[0][2].toString().toStdString();
    EXPECT_EQ(session.table().findByIp(f.lab.ip(1)), -1) << "no row at the impostor's address";
}

// A batch is open until its last verdict: while a device resets nothing
// else starts, and a shutdown in that time still writes the report, with
// the device "interrupted".
TEST(Session, ABatchIsOpenUntilItsLastVerdictAndShutdownReportsIt)
{
    lab::Scenario s = lab::defaultScenario(1);
    s.devices[0].build = QStringLiteral("v1.0.0-1");
    s.devices[0].resetNeverEnds = true;
    SessionFixture f(s);
    UpdateSession &session = f.openWithRows(1);
    QSignalSpy finished(&session, &UpdateSession::batchFinished);
    QSignalSpy written(&session, &UpdateSession::batchReportWritten);
    ASSERT_TRUE(session.startBatch());
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.runner().jobsLeft() == 0; }, 20000));
    QTest::qWait(200);
    EXPECT_TRUE(session.batchRunning()) << "its verdict is still open";
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_FALSE(session.startBatch()) << "no second batch while the first is open";
    EXPECT_TRUE(session.selectAll().isEmpty());
    session.shutdown();
    ASSERT_EQ(written.size(), 1) << "the report is written at shutdown";
    const QString csv = written[0][0].toString();
    QFile json(csv.chopped(4) + QStringLiteral(".json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly)) << csv.toStdString();
    const QJsonObject device =
        QJsonDocument::fromJson(json.readAll()).object()[QStringLiteral("devices")].toArray()[0].toObject();
    EXPECT_EQ(device[QStringLiteral("failure")].toString(), QStringLiteral("interrupted"));
    EXPECT_EQ(f.lab.events(QStringLiteral("ftp_stored")).size(), 1);
}

// A pinned digest is checked on the bytes the batch reads: a file that is
// not the pinned image reaches no device.
TEST(Session, APinnedDigestRefusesAnyOtherImage)
{
    lab::Scenario s = lab::defaultScenario(2);
    for (lab::DeviceConfig &d : s.devices)
        d.build = QStringLiteral("v1.0.0-1");
    SessionFixture f(s);
    UpdateSession &session = f.openWithRows(2);
    session.setPinnedSha256(QString(64, u'0'));
    QSignalSpy written(&session, &UpdateSession::batchReportWritten);
    ASSERT_TRUE(session.startBatch());
    ASSERT_TRUE(written.wait(30000));
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(f.row(k).Progress, QStringLiteral("Update failed: firmware file (not the pinned SHA-256)"));
    EXPECT_TRUE(f.lab.events(QStringLiteral("ftp_login")).isEmpty()) << "nothing reached a device";
}

// A firmware whose build is unknown (a hand-picked file without one in its
// name) is confirmed only by a device that was away, for its reset, and is
// back: two discovery rounds missed in a row. One lost reply is not a reset.
TEST(Session, WithAnUnknownBuildOnlyADeviceThatWasAwayIsConfirmed)
{
    lab::Scenario s = lab::defaultScenario(2);
    for (lab::DeviceConfig &d : s.devices)
        d.build = QStringLiteral("v1.0.0-1");
    s.devices[0].keepOldBuild = true; // takes the install, resets at once and misses one reply
    s.devices[0].resetMs = 100;
    s.devices[0].skipRepliesAfterInstall = 1;
    s.devices[1].resetMs = 4500; // away for more than two rounds
    SessionFixture f(s);
    f.resetDeadlineMs = 10000;
    UpdateSession &session = f.openWithRows(2);
    const QString manual = f.appData.path() + QStringLiteral("/manual.naxo");
    ASSERT_TRUE(WriteWholeFile(manual, "NAXOFW build_info=v1.2.3-45\n"));
    ASSERT_TRUE(session.selectFirmware(manual));
    ASSERT_FALSE(session.firmware().expectedBuild().known);
    ASSERT_TRUE(session.chooseDevices({f.lab.mac(0), f.lab.mac(1)}));
    QSignalSpy written(&session, &UpdateSession::batchReportWritten);
    ASSERT_TRUE(session.startBatch());
    ASSERT_TRUE(written.wait(30000));
    EXPECT_EQ(f.row(0).Progress, QStringLiteral("Update failed: device still runs v1.0.0-1"));
    EXPECT_EQ(f.row(1).Progress, QStringLiteral("Reset OK"));
    EXPECT_GE(f.lab.events(QStringLiteral("discovery_skipped")).size(), 1);
}

// A device that streams its install reply as fast as the tool reads it: the
// row, the log and the report keep at most 64 KiB of it, and the job still
// sees the ready marker at its end.
TEST(Session, AStreamingInstallReplyIsKeptWithinItsLimit)
{
    lab::Scenario s = lab::defaultScenario(1);
    s.devices[0].build = QStringLiteral("v1.0.0-1");
    s.devices[0].installFloodMs = 3000;
    s.devices[0].resetMs = 300;
    SessionFixture f(s);
    UpdateSession &session = f.openWithRows(1);
    qint64 reportedChars = 0;
    QObject::connect(&session, &UpdateSession::jobReported,
                     [&](const JobReport &r) { reportedChars += r.text.size(); });
    QSignalSpy written(&session, &UpdateSession::batchReportWritten);
    ASSERT_TRUE(session.startBatch());
    ASSERT_TRUE(written.wait(30000));
    EXPECT_EQ(f.row(0).Progress, QStringLiteral("Reset OK"));
    const QList<QJsonObject> end = f.lab.events(QStringLiteral("install_flood_end"));
    ASSERT_EQ(end.size(), 1);
    const qint64 linesSent = end[0][QStringLiteral("lines")].toInteger();
    EXPECT_GT(linesSent * 40, 16 * kMaxInstallReplyChars) << "the device sent far more than is kept";
    EXPECT_LE(reportedChars, kMaxInstallReplyChars + 1000);
    qint64 loggedChars = 0;
    for (const UpdateLogLine &l : session.updateLog(f.lab.mac(0)))
        loggedChars += l.text.size();
    EXPECT_LE(loggedChars, kMaxInstallReplyChars + 1000);
    bool cutSaid = false;
    for (const UpdateLogLine &l : session.updateLog(f.lab.mac(0)))
        cutSaid = cutSaid || l.text == QString::fromUtf8(kInstallReplyCut);
    EXPECT_TRUE(cutSaid) << "the log says that the rest of the reply is not kept";
}

// A device that, after its reset, answers only from a new address is not
// confirmed from there, and its row says where it answered.
TEST(Session, BackOnlyAtAnotherAddressIsNotConfirmed)
{
    lab::Scenario s = lab::defaultScenario(1);
    s.devices[0].build = QStringLiteral("v1.0.0-1");
    s.devices[0].resetNeverEnds = true; // never back at its own address
    SessionFixture f(s);
    Impostor elsewhere(f.lab.profile);
    f.resetDeadlineMs = 6000;
    UpdateSession &session = f.openWithRows(1);
    QObject::connect(&session, &UpdateSession::jobFinished, [&](const QString &, bool) {
        QTimer::singleShot(4500, &session, [&] {
            session.discovery().datagramIn(replyFor(f.lab.mac(0)), QString::fromLatin1(Impostor::kAddress));
        });
    });
    QSignalSpy verdicts(&session, &UpdateSession::deviceVerdict);
    ASSERT_TRUE(session.startBatch());
    ASSERT_TRUE(verdicts.wait(30000));
    EXPECT_EQ(verdicts[0][1].value<UpdateOutcome>(), UpdateOutcome::failed(FailureKind::OtherAddress));
    EXPECT_EQ(f.row(0).Progress, QStringLiteral("Not confirmed: device answered from 127.0.0.99"));
    EXPECT_EQ(elsewhere.connections, 0);
}

// 100,000 replies from made-up MACs at one address that never answers its
// status query, and one real device: the real device is listed within
// seconds, and nothing grows without bound.
TEST(Session, AFloodFromOneAddressCannotPushARealDeviceOut)
{
    SessionFixture f(lab::defaultScenario(1));
    const QHostAddress flooder(QStringLiteral("127.0.0.50"));
    QTcpServer silent; // takes the status queries and never answers them
    ASSERT_TRUE(silent.listen(flooder, f.lab.profile.deviceHttpPort));
    // An update server that never answers holds the search back for a
    // second, so the search starts in the middle of the flood.
    QTcpServer silentServer;
    ASSERT_TRUE(silentServer.listen(QHostAddress::LocalHost));
    f.lab.profile.updateFolderUrl = QStringLiteral("http://127.0.0.1:%1/x/").arg(silentServer.serverPort());
    f.lab.profile.updateCheckTimeoutSec = 1;
    quint16 port = 0;
    {
        QUdpSocket probe; // a free port for the discovery socket, known to the flood in advance
        ASSERT_TRUE(probe.bind(QHostAddress::AnyIPv4, 0));
        port = probe.localPort();
    }
    f.lab.profile.discoveryLocalPort = port;
    std::atomic_bool stop{false};
    std::atomic_int sent{0};
    std::thread flood([&stop, &sent, flooder, port] { lab::floodDiscoveryReplies(flooder, port, 100000, stop, sent); });
    UpdateSession &session = f.open();
    bool listed = QTest::qWaitFor([&] { return session.firmware().checkDone(); }, 10000);
    QElapsedTimer t;
    t.start();
    listed = listed && QTest::qWaitFor([&] { return session.table().rowCount() >= 1; }, 8000);
    const qint64 ms = t.elapsed();
    EXPECT_LE(session.runningWorkers(), StatusQueryScheduler::kMaxPerSender + 1)
        << "the flood holds no more than its address's share of the queries";
    stop = true;
    flood.join();
    ASSERT_TRUE(listed) << "the real device is not listed";
    EXPECT_EQ(session.table().rowAt(0).IpAddress, f.lab.ip(0));
    std::printf("real device listed %lld ms after the search started in the flood\n", ms);
    QTest::qWait(500);
    EXPECT_EQ(session.table().rowCount(), 1) << "no made-up device gets a row";
    session.shutdown();
}

// The most devices between their FTP login and the end of their install
// request at any moment, as the lab saw it.
int mostJobsAtOnce(const LabFixture &lab)
{
    QList<std::pair<double, int>> edges;
    for (const QJsonObject &e : lab.events(QStringLiteral("ftp_login")))
        edges.append({e[QStringLiteral("t")].toDouble(), +1});
    for (const QJsonObject &e : lab.events(QStringLiteral("install_done")))
        edges.append({e[QStringLiteral("t")].toDouble(), -1});
    std::sort(edges.begin(), edges.end(), [](const auto &a, const auto &b) {
        return a.first < b.first || (a.first == b.first && a.second < b.second);
    });
    int open = 0, most = 0;
    for (const auto &[t, step] : edges)
        most = std::max(most, open += step);
    return most;
}

// The time the lab saw the first event of this kind for a device (0: none).
double firstEvent(const LabFixture &lab, const char *kind, int device)
{
    const QList<QJsonObject> events = lab.events(QString::fromLatin1(kind), QStringLiteral("dev%1").arg(device + 1));
    return events.isEmpty() ? 0.0 : events.first()[QStringLiteral("t")].toDouble();
}

// Starts a batch with this policy and waits for its report: the spy holds
// (csv path, confirmed, failed).
std::unique_ptr<QSignalSpy> reportOf(UpdateSession &session, const StartPolicy &policy)
{
    auto written = std::make_unique<QSignalSpy>(&session, &UpdateSession::batchReportWritten);
    EXPECT_TRUE(session.startBatch(policy));
    EXPECT_TRUE(written->wait(60000)) << "the batch ends with its report";
    return written;
}

lab::Scenario outdated(int n)
{
    lab::Scenario s = lab::defaultScenario(n);
    for (lab::DeviceConfig &d : s.devices) {
        d.build = QStringLiteral("v1.0.0-1");
        d.resetMs = 300;
    }
    return s;
}

// Waves: at most two jobs at once over six devices; every device still gets
// its verdict.
TEST(Rollout, NoMoreJobsRunAtOnceThanTheLimit)
{
    lab::Scenario s = outdated(6);
    for (lab::DeviceConfig &d : s.devices)
        d.ftpBytesPerSec = 600000; // uploads long enough to overlap
    SessionFixture f(s);
    UpdateSession &session = f.openWithRows(6);
    int most = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { most = std::max(most, session.runner().jobsInFlight()); });
    watch.start(5);
    StartPolicy waves;
    waves.maxParallel = 2;
    const auto written = reportOf(session, waves);
    ASSERT_EQ(written->size(), 1);
    EXPECT_EQ((*written)[0][1].toInt(), 6) << "every device confirmed";
    EXPECT_EQ(most, 2);
    EXPECT_EQ(f.lab.events(QStringLiteral("install_done")).size(), 6);
    EXPECT_EQ(mostJobsAtOnce(f.lab), 2) << "the lab never saw more than two at once";
}

// Canary: the first device named must be confirmed before any other
// starts; when it fails, nothing else is touched and each says why.
TEST(Rollout, TheCanaryGoesFirstAndAFailedOneStopsTheRun)
{
    for (const bool canaryFails : {false, true}) {
        lab::Scenario s = outdated(4);
        if (canaryFails)
            s.devices[2].installHttpError = 500;
        SessionFixture f(s);
        UpdateSession &session = f.openWithRows(4);
        StartPolicy canary;
        canary.canary = 1;
        canary.order = {f.lab.mac(2)}; // the third device is the canary
        const auto written = reportOf(session, canary);
        ASSERT_EQ(written->size(), 1) << canaryFails;
        const double canaryBack = firstEvent(f.lab, "reset_end", 2);
        if (canaryFails) {
            EXPECT_EQ(f.row(2).Progress, QStringLiteral("Update failed: install (HTTP 500)"));
            for (int k : {0, 1, 3}) {
                EXPECT_EQ(firstEvent(f.lab, "ftp_login", k), 0.0) << "device " << k << " was not touched";
                EXPECT_EQ(f.row(k).Progress, QStringLiteral("Not started: canary %1 failed").arg(f.lab.ip(2)));
            }
            EXPECT_EQ((*written)[0][1].toInt(), 0);
            EXPECT_EQ((*written)[0][2].toInt(), 4);
            EXPECT_EQ(session.runner().rollout().haltReason(), QStringLiteral("canary %1 failed").arg(f.lab.ip(2)));
        } else {
            ASSERT_GT(canaryBack, 0.0);
            for (int k : {0, 1, 3}) {
                EXPECT_GT(firstEvent(f.lab, "ftp_login", k), canaryBack) << "device " << k << " started after the canary";
                EXPECT_EQ(f.row(k).Progress, QStringLiteral("Reset OK"));
            }
            EXPECT_EQ((*written)[0][1].toInt(), 4);
        }
    }
}

// A canary that fails with nothing behind it still ends the batch and
// writes its report.
TEST(Rollout, ALoneCanaryThatFailsStillEndsTheBatch)
{
    lab::Scenario s = outdated(1);
    s.devices[0].installHttpError = 500;
    SessionFixture f(s);
    UpdateSession &session = f.openWithRows(1);
    StartPolicy canary;
    canary.canary = 1;
    canary.haltOnFailure = true;
    const auto written = reportOf(session, canary);
    ASSERT_EQ(written->size(), 1);
    EXPECT_EQ((*written)[0][2].toInt(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session.batchRunning(); }, 5000));
}

// Halt on failure: one at a time, the second device fails, the rest are
// not started and say after whom.
TEST(Rollout, HaltOnFailureStartsNothingMore)
{
    lab::Scenario s = outdated(4);
    s.devices[1].ftpRefuse = true;
    SessionFixture f(s);
    UpdateSession &session = f.openWithRows(4);
    StartPolicy halt;
    halt.maxParallel = 1;
    halt.haltOnFailure = true;
    halt.order = {f.lab.mac(0), f.lab.mac(1), f.lab.mac(2), f.lab.mac(3)};
    ASSERT_EQ(reportOf(session, halt)->size(), 1);
    EXPECT_EQ(f.row(0).Progress, QStringLiteral("Reset OK"));
    EXPECT_EQ(f.row(1).Progress, QStringLiteral("Update failed: upload (refused)"));
    for (int k : {2, 3}) {
        EXPECT_EQ(f.row(k).Progress, QStringLiteral("Not started: halted after %1 failed").arg(f.lab.ip(1)));
        EXPECT_EQ(firstEvent(f.lab, "ftp_login", k), 0.0);
    }
    const QList<DeviceRecord> outcomes = session.ledger().records();
    ASSERT_EQ(outcomes.size(), 4);
    EXPECT_EQ(outcomes[3].outcome, UpdateOutcome::failed(FailureKind::NotStarted)) << "the report lists it";
}

// Follow: a device powered on 3 s into an 8 s follow joins the batch as
// soon as its status is merged, and gets its own verdict; the report waits
// for the follow to end.
TEST(Rollout, ADeviceThatAnswersLaterJoinsWhileFollowing)
{
    lab::Scenario s = outdated(2);
    s.devices[1].silentForMs = 3000;
    SessionFixture f(s);
    UpdateSession &session = f.openWithRows(1);
    StartPolicy follow;
    follow.followMs = 8000;
    QElapsedTimer t;
    t.start();
    const auto written = reportOf(session, follow);
    ASSERT_EQ(written->size(), 1);
    EXPECT_GE(t.elapsed(), 7500) << "not before the follow is over";
    EXPECT_EQ((*written)[0][1].toInt(), 2);
    EXPECT_EQ(f.row(1).Progress, QStringLiteral("Reset OK"));
    EXPECT_EQ(session.ledger().records().size(), 2);
    EXPECT_FALSE(session.batchRunning());
}

// Follow with a named MAC that two peers announce: whichever answers first
// is not the device. The MAC is in conflict and neither peer gets a job.
TEST(Rollout, ANamedDeviceThatTwoPeersAnnounceWhileFollowingIsAConflict)
{
    lab::Scenario s = outdated(2);
    s.devices[1].mac = s.devices[0].mac;
    for (lab::DeviceConfig &d : s.devices)
        d.silentForMs = 2500; // both come up while the batch follows
    SessionFixture f(s);
    UpdateSession &session = f.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.firmware().checkDone(); }, 10000));
    StartPolicy follow;
    follow.followMs = 6000;
    follow.followMacs = {f.lab.mac(0)};
    const auto written = reportOf(session, follow);
    ASSERT_EQ(written->size(), 1);
    EXPECT_TRUE(session.ledger().records().isEmpty()) << "nobody joined";
    EXPECT_TRUE(f.lab.events(QStringLiteral("ftp_login")).isEmpty());
    ASSERT_GE(session.table().findByMac(f.lab.mac(0)), 0);
    EXPECT_EQ(f.row(0).outcome.failure, FailureKind::Conflict) << f.row(0).Progress.toStdString();
}

// 300 silent addresses with four made-up MACs each, all answering every
// round: a real device is still listed within seconds, because senders take
// turns, a failed address is left alone for a while, and a query waiting for
// a connection that never comes does not hold up the others.
TEST(Session, ThreeHundredSilentSendersCannotHideARealDevice)
{
    SessionFixture f(lab::defaultScenario(1));
    const SilentListeners silent(300, 1, f.lab.profile.deviceHttpPort);
    ASSERT_TRUE(silent.listening(300));
    const QStringList &addresses = silent.addresses;
    UpdateSession &session = f.open();
    auto crowd = [&] {
        for (int k = 0; k < 300; ++k) {
            for (int m = 0; m < 4; ++m)
                session.discovery().datagramIn(replyFor(QStringLiteral("02:EE:00:%1:%2:%3").arg(k / 256, 2, 16, QLatin1Char('0'))
                                                .arg(k % 256, 2, 16, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0'))),
                                   addresses[k]);
        }
    };
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, crowd);
    crowd(); // the crowd is in line before the real device's first reply
    refresh.start(2000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.firmware().checkDone(); }, 10000));
    QElapsedTimer t;
    t.start();
    const bool listed = QTest::qWaitFor([&] { return f.session->table().findByMac(f.lab.mac(0)) >= 0; }, 60000);
    const qint64 ms = t.elapsed();
    std::printf("real device listed %lld ms after the search started among 300 silent senders\n", ms);
    ASSERT_TRUE(listed);
    EXPECT_LT(ms, 10000);
    EXPECT_EQ(session.table().rowCount(), 1) << "no made-up device gets a row";
    refresh.stop();
    session.shutdown();
}

// The scheduler's share per address, on its own: a hundred made-up devices
// behind one silent address take four places and run one at a time, a real
// device that comes after them is asked at once, and once the silent
// address has failed it is left alone for a while.
TEST(Session, OneAddressTakesOnlyItsShareOfTheStatusQueries)
{
    LabFixture lab(lab::defaultScenario(1));
    const QHostAddress flooder(QStringLiteral("127.0.0.50"));
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(flooder, lab.profile.deviceHttpPort));
    WorkerRegistry registry;
    QList<TNaxoInfo> answered;
    StatusQueryScheduler queries(lab.profile, registry, [&answered](const TNaxoInfo &info, bool ok) {
        if (ok)
            answered << info;
    });
    for (int k = 0; k < 100; ++k) {
        TNaxoInfo fake;
        fake.MAC = QStringLiteral("02:FF:00:00:%1:%2").arg(k / 256, 2, 16, QLatin1Char('0')).arg(k % 256, 2, 16, QLatin1Char('0'));
        fake.IpAddress = flooder.toString();
        queries.request(fake);
    }
    QTest::qWait(50); // queries start in the event loop's slices
    EXPECT_EQ(queries.running(), 1) << "one newcomer query per address at a time";
    EXPECT_EQ(queries.waiting(), StatusQueryScheduler::kMaxPerSender - 1) << "the rest are asked again at their next reply";
    TNaxoInfo real;
    real.MAC = lab.mac(0);
    real.IpAddress = lab.ip(0);
    queries.request(real);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answered.isEmpty(); }, 5000));
    EXPECT_LT(t.elapsed(), 1500) << "not behind the silent address's queries";
    EXPECT_EQ(answered[0].MAC, real.MAC);
    // The silent address's first query times out: what waits for it goes,
    // and it is not asked again for a while.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queries.backedOff(flooder.toString()); }, 5000));
    EXPECT_EQ(queries.waiting(), 0);
    TNaxoInfo again;
    again.MAC = QStringLiteral("02:FF:00:00:01:00");
    again.IpAddress = flooder.toString();
    queries.request(again);
    QTest::qWait(50);
    EXPECT_EQ(queries.waiting() + queries.running(), 0) << "a backed-off address is not asked";
    queries.request(again, true);
    QTest::qWait(50);
    EXPECT_EQ(queries.waiting() + queries.running(), 1) << "a listed device always is";
    queries.stop();
    EXPECT_TRUE(registry.cancelAndJoin(5000));
    registry.releaseFinished();
}
