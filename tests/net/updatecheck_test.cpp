/*
 * Runs TLookForUpdates into temporary folders against the lab's update server. Each outcome is
 * checked three ways: the TAktVersions result, the status texts and progress it emits, and the
 * files left in the folder. Scenarios vary the server (unreachable, blocked, wrong sizes, names,
 * digests or bodies) and what an earlier check left behind, and the lab's HTTP log is used to
 * count image requests. A Check owns one folder, so a run can start clean or reuse files put there
 * first.
 */
#include "labfixture.h"
#include "workers/lookforupdates.h"

#include <QDate>
#include <QDir>
#include <QFile>

using namespace naxo;

namespace {

// It is a QObject so it can be the context of the queued lambdas; it only collects what they
// deliver.
struct Recorder : QObject {
    QStringList statuses;
    QList<int> progress;
};

// Runs one update check into folder, recording what it shows; its result.
TAktVersions runCheck(const QString &folder, const NetworkProfile &profile, Recorder &view)
{
    TLookForUpdates w(folder, profile);
    // Queued connections deliver the worker's signals on this thread while runWorker spins the
    // event loop, so view is filled by the time result() is read.
    QObject::connect(&w, &TLookForUpdates::statusText, &view, [&view](const QString &t) { view.statuses << t; },
                     Qt::QueuedConnection);
    QObject::connect(&w, &TLookForUpdates::progress, &view, [&view](int p) { view.progress << p; },
                     Qt::QueuedConnection);
    EXPECT_TRUE(runWorker(w));
    return w.result();
}

struct Check {
    Recorder view;
    TAktVersions result;
    QTemporaryDir dir;
    // The worker takes the folder with a trailing slash, and file() and put() append names
    // directly to it.
    QString folder() const { return dir.path() + u'/'; }

    void run(const NetworkProfile &profile)
    {
        result = runCheck(folder(), profile, view);
    }
    QByteArray file(const QString &name) const
    {
        QFile f(folder() + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void put(const QString &name, const QByteArray &bytes) const
    {
        QFile f(folder() + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Hidden files are included and the list is sorted ignoring case. "NAXO_S_..." comes before
    // "NAXOInfo" because '_' sorts below 'i', which fixes the order of the expected lists.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase); }
};

int firmwareRequests(const LabFixture &f)
{
    int n = 0;
    for (const auto &e : f.events(QStringLiteral("http"), QStringLiteral("server")))
        n += e[QStringLiteral("path")].toString().endsWith(QLatin1String(".naxo"));
    return n;
}

lab::Scenario server(std::function<void(lab::ServerConfig &)> change)
{
    // The scenario has no devices, only an update server shaped by change.
    lab::Scenario s = lab::defaultScenario(0);
    change(s.server);
    return s;
}

} // namespace

TEST(UpdateCheck, NormalRunFetchesCatalogueAndFirmware)
{
    LabFixture f(lab::defaultScenario(0));
    Check c;
    c.run(f.profile);
    EXPECT_EQ(c.view.statuses, QStringList({"Download NAXO Info", "Download NAXO_S_v1.2.3-45.naxo", "Download Fertig"}));
    EXPECT_EQ(c.result.Status, StatusReady);
    EXPECT_EQ(c.result.FileName, QStringLiteral("NAXO_S_v1.2.3-45.naxo"));
    EXPECT_EQ(c.result.BuildInfo, QStringLiteral("v1.2.3-45"));
    EXPECT_DOUBLE_EQ(c.result.BuildNumber, 10203.45);
    EXPECT_EQ(c.file(QStringLiteral("NAXO_S_v1.2.3-45.naxo")), f.lab->server()->image());
    EXPECT_EQ(c.file(QStringLiteral("NAXOInfo")), f.lab->server()->catalogue());
    EXPECT_EQ(c.files(), QStringList({"NAXO_S_v1.2.3-45.naxo", "NAXOInfo"})) << "no temporary files left";
    // Progress: shown while transferring, back to 0 at the end of each transfer.
    ASSERT_FALSE(c.view.progress.isEmpty());
    EXPECT_TRUE(c.view.progress.contains(100));
    EXPECT_EQ(c.view.progress.last(), 0);

    // Second run: the file is there with the right size, so no firmware request.
    const int before = firmwareRequests(f);
    Check again;
    // The image already lies in the new folder at its full size, so the check must not fetch it
    // again.
    again.put(QStringLiteral("NAXO_S_v1.2.3-45.naxo"), f.lab->server()->image());
    again.run(f.profile);
    EXPECT_EQ(firmwareRequests(f), before);
    EXPECT_EQ(again.result.Status, StatusReady);
}

TEST(UpdateCheck, NoServerAndNoLocalCatalogue)
{
    LabFixture f(server([](lab::ServerConfig &s) { s.unreachable = true; }));
    Check c;
    c.run(f.profile);
    EXPECT_EQ(c.view.statuses,
              QStringList({"Download NAXO Info", "Server not reachable", "Kein Server, keine lokalen Dateien"}));
    EXPECT_EQ(c.result.Status, StatusNoCatalogue);
    EXPECT_TRUE(c.files().isEmpty());
}

// Out of the server's reach, the firmware kept by an earlier check is
// checked again and used, and the status says so.
TEST(UpdateCheck, NoServerButEarlierCatalogueAndFile)
{
    LabFixture online(lab::defaultScenario(0));
    Check c;
    c.run(online.profile);
    // A second fixture with an unreachable server checks the folder the first run filled.
    LabFixture offline(server([](lab::ServerConfig &s) { s.unreachable = true; }));
    Recorder view;
    const TAktVersions result = runCheck(c.folder(), offline.profile, view);
    // The offline text names the day the kept file was written, which is today because the first
    // run just wrote it.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(view.statuses, QStringList({"Download NAXO Info", "Server not reachable",
                                          "Checking the kept firmware NAXO_S_v1.2.3-45.naxo",
                                          "Offline: NAXO_S_v1.2.3-45.naxo, kept " + today}));
    EXPECT_EQ(result.Status, StatusReady);
    EXPECT_EQ(c.file(QStringLiteral("NAXOInfo")), online.lab->server()->catalogue())
        << "a failed request keeps the earlier catalogue";
}

TEST(UpdateCheck, FailedCatalogueRequestKeepsEarlierCopy)
{
    LabFixture f(server([](lab::ServerConfig &s) { s.fileName = QStringLiteral("other.naxo"); }));
    Check c;
    // This earlier catalogue names kept.naxo with size 3, which matches the three bytes put below.
    c.put(QStringLiteral("NAXOInfo"), "Blocked=false\r\nNAXO S FileName=kept.naxo\r\nNXAO S FileSize=3\r\n");
    c.put(QStringLiteral("kept.naxo"), "abc");
    // The catalogue is missing on this server path: 404.
    NetworkProfile p = f.profile;
    // The update folder is redirected to a path where the lab serves nothing, so only the kept
    // files can make the result.
    p.updateFolderUrl = QStringLiteral("HTTP://127.0.0.2:%1/elsewhere/").arg(f.lab->ports().server);
    c.run(p);
    EXPECT_TRUE(c.file(QStringLiteral("NAXOInfo")).contains("kept.naxo"));
    EXPECT_EQ(c.result.Status, StatusReady);
    EXPECT_EQ(c.result.FileName, QStringLiteral("kept.naxo"));
}

TEST(UpdateCheck, WrongSizeIsDeletedWithStatus3)
{
    // The catalogue's size is off by 10 from the real image. The stale local file is removed, the
    // download does not match, and only NAXOInfo remains.
    LabFixture f(server([](lab::ServerConfig &s) { s.catalogueSizeDelta = 10; }));
    Check c;
    c.put(QStringLiteral("NAXO_S_v1.2.3-45.naxo"), "stale");
    c.run(f.profile);
    EXPECT_EQ(c.result.Status, StatusNoCatalogue);
    EXPECT_EQ(c.view.statuses.last(), QStringLiteral("The firmware download does not have the catalogue's size"));
    EXPECT_EQ(c.files(), QStringList({"NAXOInfo"})) << "neither the stale nor the short file stays";
}

TEST(UpdateCheck, BlockedMissingAndBlankNames)
{
    {
        // A blocked catalogue gives StatusBlocked, yet the status texts still end as a finished
        // download.
        LabFixture f(server([](lab::ServerConfig &s) { s.blocked = QStringLiteral("true"); }));
        Check c;
        c.run(f.profile);
        EXPECT_EQ(c.result.Status, StatusBlocked);
        EXPECT_EQ(c.view.statuses.last(), QStringLiteral("Download Fertig"));
    }
    {
        // The named file is missing on the server, so the check fails and no part file is left.
        LabFixture f(server([](lab::ServerConfig &s) { s.missingFile = true; }));
        Check c;
        c.run(f.profile);
        EXPECT_EQ(c.result.Status, StatusDownloadFailed);
        EXPECT_EQ(c.view.statuses.last(), QStringLiteral("Download Fehler"));
        EXPECT_EQ(c.files(), QStringList({"NAXOInfo"})) << "no half file under the real name";
    }
    {
        LabFixture f(server([](lab::ServerConfig &s) { s.fileName = QStringLiteral("fw 2.naxo"); }));
        Check c;
        c.run(f.profile);
        EXPECT_EQ(c.result.Status, StatusReady);
        EXPECT_EQ(c.file(QStringLiteral("fw 2.naxo")).size(), f.lab->server()->image().size());
        const auto requests = f.events(QStringLiteral("http"), QStringLiteral("server"));
        // The space in the name appears unescaped in the lab's logged path.
        EXPECT_EQ(requests.last()[QStringLiteral("path")].toString(),
                  QStringLiteral("/QW58-Remote-Updater/NAXO_Firmware/fw 2.naxo"));
    }
}

TEST(UpdateCheck, UnsafeFileNameNeverLeavesTheFolder)
{
    // The names lead out of the folder or into a sub-folder, or are drive-relative or ".." itself.
    for (const char *name : {"../escape.naxo", "sub/dir.naxo", "C:evil.naxo", ".."}) {
        LabFixture f(server([name](lab::ServerConfig &s) { s.fileName = QString::fromLatin1(name); }));
        QTemporaryDir outer;
        // The download folder sits one level inside outer, so a file escaping by ".." would show
        // up in outer's listing.
        const QString folder = outer.path() + QStringLiteral("/dl/");
        ASSERT_TRUE(QDir().mkpath(folder));
        Recorder view;
        const TAktVersions result = runCheck(folder, f.profile, view);
        EXPECT_EQ(result.Status, StatusNoCatalogue) << name;
        EXPECT_EQ(QDir(outer.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList()) << name;
        EXPECT_EQ(firmwareRequests(f), 0) << name;
    }
}

// What an update server, a captive portal or an attacker on the way can send
// instead of a catalogue and its image: none of it becomes "ready", none of
// it replaces the earlier catalogue, and nothing half is left behind.
TEST(UpdateCheck, OnlyARealCatalogueAndACompleteImageCount)
{
    // This earlier catalogue and its three-byte file are put before each case, so a rejected
    // answer can fall back to them.
    const QByteArray earlier = "Blocked=false\r\nNAXO S FileName=kept.naxo\r\nNXAO S FileSize=3\r\n";
    const struct {
        const char *name;
        std::function<void(lab::ServerConfig &)> fault;
        qint32 status;
        bool earlierKept; // the earlier catalogue is what the check read
    } cases[] = {
        {"size -1", [](lab::ServerConfig &s) { s.sizeText = QStringLiteral("-1"); }, StatusNoCatalogue, false},
        {"size 0", [](lab::ServerConfig &s) { s.sizeText = QStringLiteral("0"); }, StatusNoCatalogue, false},
        {"no size", [](lab::ServerConfig &s) { s.sizeText = QStringLiteral("none"); }, StatusNoCatalogue, false},
        // A claim over the ceiling is refused before anything is fetched.
        {"a 4 GB claim", [](lab::ServerConfig &s) { s.sizeText = QStringLiteral("4000000000"); }, StatusNoCatalogue,
         false},
        {"captive portal page",
         [](lab::ServerConfig &s) { s.catalogueBody = QStringLiteral("<html><body>Log in to the Wi-Fi</body></html>"); },
         StatusReady, true},
        {"status 204", [](lab::ServerConfig &s) { s.catalogueStatus = 204; }, StatusReady, true},
        {"huge catalogue", [](lab::ServerConfig &s) { s.catalogueBytes = 10 * 1024 * 1024; }, StatusReady, true},
        {"image larger than its size", [](lab::ServerConfig &s) { s.catalogueSizeDelta = -1000; }, StatusNoCatalogue,
         false},
        {"matching digest", [](lab::ServerConfig &s) { s.sha256 = QStringLiteral("good"); }, StatusReady, false},
        {"wrong digest", [](lab::ServerConfig &s) { s.sha256 = QString(64, u'0'); }, StatusNoCatalogue, false},
    };
    for (const auto &c : cases) {
        LabFixture f(server(c.fault));
        Check check;
        check.put(QStringLiteral("NAXOInfo"), earlier);
        check.put(QStringLiteral("kept.naxo"), "abc");
        check.run(f.profile);
        EXPECT_EQ(check.result.Status, c.status) << c.name;
        // The earlier catalogue survives only when the answer was not taken as a catalogue. The
        // size faults are taken and replace it, yet do not reach ready.
        EXPECT_EQ(check.file(QStringLiteral("NAXOInfo")) == earlier, c.earlierKept) << c.name;
        // Only the two earlier files may remain, plus the image when the result is ready; no
        // partial or temporary file may remain.
        for (const QString &file : check.files()) {
            EXPECT_TRUE(file == QLatin1String("NAXOInfo") || file == QLatin1String("kept.naxo")
                        || (file == QLatin1String("NAXO_S_v1.2.3-45.naxo") && c.status == StatusReady))
                << c.name << ": " << file.toStdString();
        }
        if (QLatin1String(c.name) == QLatin1String("wrong digest")) {
            EXPECT_EQ(check.view.statuses.last(), QStringLiteral("Firmware file does not match its checksum"));
        }
        if (QLatin1String(c.name) == QLatin1String("a 4 GB claim")) {
            // A 4 GB claim stops after the catalogue, so the server sees one request and no image
            // request.
            EXPECT_EQ(f.events(QStringLiteral("http"), QStringLiteral("server")).size(), 1) << "no image request";
            EXPECT_EQ(check.view.statuses.last(), QStringLiteral("Firmware in NAXOInfo is larger than 256 MiB"));
        }
        if (QLatin1String(c.name) == QLatin1String("image larger than its size")) {
            // A catalogue claiming 1000 bytes fewer still gets its one image request, and the
            // result is then refused.
            const auto requests = f.events(QStringLiteral("http"), QStringLiteral("server"));
            EXPECT_EQ(requests.size(), 2) << "one catalogue, one image request";
        }
    }
}

TEST(UpdateCheck, ACatalogueTooLargeOnDiskIsNotRead)
{
    LabFixture offline(server([](lab::ServerConfig &s) { s.unreachable = true; }));
    Check c;
    // "Blocked=false\r\n" is 15 bytes, so the file is kMaxCatalogueBytes + 15. Offline, this disk
    // copy is all the check has, and it is not read.
    c.put(QStringLiteral("NAXOInfo"), "Blocked=false\r\n" + QByteArray(kMaxCatalogueBytes, '#'));
    c.run(offline.profile);
    EXPECT_EQ(c.result.Status, StatusNoCatalogue);
    EXPECT_EQ(c.view.statuses.last(), QStringLiteral("Kein Server, keine lokalen Dateien"));
}
