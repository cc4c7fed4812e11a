/*
 * Tests that feed faults into the simulated lab and check what the window makes of them: malformed
 * discovery replies and status documents, each kind of update failure in a single batch, faults of
 * the update server, and closing while fifty uploads run. Each test builds a lab::Scenario, opens
 * the window through WindowFixture, waits on session state with time-outs, and then compares
 * device rows, labels and files on disk. Two helpers serve the checks: filesUnder lists every file
 * below a folder as sorted relative paths, and macs collects the MAC column to show that no MAC
 * has two rows.
 */
#include "core/discovery.h"
#include "windowfixture.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QUdpSocket>

using namespace naxo;

namespace {

// Lists hidden files and files in subfolders too. Sorting the list makes it comparable with a
// literal list whatever order the directory is walked in.
QStringList filesUnder(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The set collapses duplicates, so its size equals rowCount only when every row has a distinct
// MAC.
QSet<QString> macs(const DeviceTable &t)
{
    QSet<QString> out;
    for (int i = 0; i < t.rowCount(); ++i)
        out.insert(t.rowAt(i).MAC);
    return out;
}

} // namespace

// Odd discovery replies and status documents: which devices get a row, and
// what the row shows.
TEST(FaultMatrix, DiscoveryAndStatusFaults)
{
    lab::Scenario s = lab::defaultScenario(16);
    // The six reply kinds go to devices 0 to 5, in that order.
    const char *kinds[] = {"short28", "short29", "long", "noZero", "markerLater", "silent"};
    for (int i = 0; i < 6; ++i)
        s.devices[i].replyKind = QString::fromLatin1(kinds[i]);
    s.devices[1].name = QStringLiteral("Q-name");
    s.devices[2].name = QString(40, u'L');
    s.devices[3].name = QStringLiteral("NoZero");
    s.devices[6].macOf = QStringLiteral("02AB00000008"); // shares device 8's MAC
    s.devices[8].positionStep = 1;                       // a position that changes
    // The 2600 ms status delay lies beyond the status time-out, and the 3000 ms wait below lets
    // that time-out pass.
    s.devices[9].statusDelayMs = 2600;
    s.devices[10].statusHttpError = 404;
    s.devices[11].statusHttpError = 500;
    s.devices[12].statusBody = QStringLiteral("bad");
    s.devices[13].statusBody = QStringLiteral("partial");
    s.devices[14].statusBody = QStringLiteral("strings");
    s.devices[14].position = 2;
    WindowFixture w(s);
    TMainForm &f = w.open();
    // Searching starts only after the firmware check is done. Four rounds 700 ms apart give the
    // device with a changing position time to move.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.session().firmware().checkDone(); }, 10000));
    for (int round = 0; round < 4; ++round) {
        QTest::qWait(700);
        f.session().startSearch();
    }
    QTest::qWait(3000); // past the slow device's time-out
    const DeviceTable &t = f.session().table();

    auto rowOf = [&](int device) { return t.findByIp(w.lab.ip(device)); };
    EXPECT_LT(rowOf(0), 0) << "28 bytes: ignored";
    ASSERT_GE(rowOf(1), 0);
    EXPECT_EQ(t.rowAt(rowOf(1)).Name, QStringLiteral("Q")) << "29 bytes: one name character";
    ASSERT_GE(rowOf(2), 0);
    // A 28-byte reply is dropped and a 29-byte reply yields one character, so the name starts at
    // byte 28. Cutting at 59 bytes then leaves 59 − 28 = 31 characters.
    EXPECT_EQ(t.rowAt(rowOf(2)).Name, QString(31, u'L')) << "longer than 59: first 59 bytes";
    ASSERT_GE(rowOf(3), 0);
    EXPECT_EQ(t.rowAt(rowOf(3)).Name, QStringLiteral("NoZero"));
    // The marker may stand later, but the MAC is read at its fixed place:
    // shifted bytes, not the device's MAC, and its status says so.
    EXPECT_LT(rowOf(4), 0) << "marker not at the start: a reply whose MAC the device's status denies makes no row";
    EXPECT_LT(rowOf(5), 0) << "silent device";
    for (int d : {9, 10, 11, 12, 13})
        EXPECT_LT(rowOf(d), 0) << "failed status query: no row for device " << d + 1;
    ASSERT_GE(rowOf(14), 0);
    // The device sends position 2 as a string, and the row shows 3.
    EXPECT_EQ(t.rowAt(rowOf(14)).Position, 3) << "numbers sent as strings";
    ASSERT_GE(t.findByMac(QStringLiteral("02:AB:00:00:00:09")), 0);
    EXPECT_GE(t.rowAt(t.findByMac(QStringLiteral("02:AB:00:00:00:09"))).Position, 2) << "position follows the device";
    // Device 6 claims device 8's MAC, and that MAC must still have a row, but only one.
    EXPECT_EQ(macs(t).size(), t.rowCount()) << "one row per MAC";
    EXPECT_GE(t.findByMac(QStringLiteral("02:AB:00:00:00:08")), 0);
}

// Every update fault ends the batch, brings the buttons back and leaves a
// text that says what happened.
TEST(FaultMatrix, UpdateFaults)
{
    lab::Scenario s = lab::defaultScenario(10);
    for (auto &d : s.devices) {
        d.build = QStringLiteral("v1.0.0-1");
        d.resetMs = 400;
    }
    // Devices 0 to 8 each get one upload, install or reset fault, and device 9 gets none. The rate
    // limit on device 3 still lets its update succeed.
    s.devices[0].ftpRefuse = true;
    s.devices[1].ftpStallAfter = 30000;
    s.devices[2].ftpDropAfter = 30000;
    s.devices[3].ftpBytesPerSec = 400000;
    s.devices[4].installError = true;
    s.devices[5].installHttpError = 500;
    s.devices[6].earlyDisconnect = true;
    s.devices[7].bothMarkers = true;
    s.devices[8].resetNeverEnds = true;
    // device 9: no fault
    WindowFixture w(s);
    // Bounds the wait for device 8, whose reset never ends, at 5 s.
    w.resetDeadlineMs = 5000;
    TMainForm &f = w.openWithRows(10);
    f.ButtonStartUpdateClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.session().batchRunning(); }, 30000));
    EXPECT_TRUE(f.ButtonStartUpdate->isVisible());
    EXPECT_TRUE(f.ButtonSelectAll->isVisible());
    EXPECT_TRUE(f.ButtonAktualisieren->isVisible());
    // Then each row waits for its device's word, up to the deadline.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.session().verdicts().awaitingCount() == 0; }, 30000));
    // The info line no longer says "Updating selected devices": the search
    // goes on, as before the batch.
    EXPECT_EQ(w.info(), QStringLiteral("Searching for devices in the network"));
    // Failed rows carry 5 when a stage failed and 1 when the device came back on its old build.
    // Confirmed rows carry 0. That gives 3 confirmed and 7 failed for the summary.
    const struct {
        int device;
        const char *progress;
        int code;
    } expected[] = {
        {0, "Update failed: upload (refused)", 5},
        {1, "Update failed: upload (timeout)", 5},
        {2, "Update failed: upload (connection lost)", 5},
        {3, "Reset OK", 0},
        {4, "Update failed: device still runs v1.0.0-1", 1}, // the image was refused: no reset
        {5, "Update failed: install (HTTP 500)", 5},
        {6, "Update failed: device still runs v1.0.0-1", 1}, // cut before the marker
        {7, "Reset OK", 0},
        {8, "Update failed: no answer after reset", 5},
        {9, "Reset OK", 0},
    };
    for (const auto &e : expected) {
        const DeviceRow &r = w.row(w.lab.ip(e.device));
        EXPECT_EQ(r.Progress, QString::fromLatin1(e.progress)) << "device " << e.device + 1;
        EXPECT_EQ(r.Update, e.code) << "device " << e.device + 1;
    }
    EXPECT_TRUE(f.LabelBatchSummary->text().startsWith(QStringLiteral("Update finished: 3 confirmed, 7 failed (report: NAXO_Update_")))
        << f.LabelBatchSummary->text().toStdString();
    EXPECT_EQ(w.row(w.lab.ip(9)).BuildInfo, QStringLiteral("v1.2.3-45"));
    QStringList files = filesUnder(w.appData.path());
    // The batch writes exactly two report files, a CSV and a JSON, named with a date-time stamp.
    EXPECT_EQ(files.filter(QRegularExpression(QStringLiteral("^NAXO_Downloads/NAXO_Update_\\d{8}-\\d{6}\\.(csv|json)$"))).size(), 2)
        << files.join(u' ').toStdString();
    // With the reports removed, the remaining files must be exactly the downloaded firmware, its
    // NAXOInfo and their archived copies.
    files.removeIf([](const QString &f) { return f.startsWith(QLatin1String("NAXO_Downloads/NAXO_Update_")); });
    EXPECT_EQ(files, QStringList({"NAXO_Downloads/NAXOInfo", "NAXO_Downloads/NAXO_S_v1.2.3-45.naxo",
                                  "NAXO_Downloads/archive/NAXO_S/v1.2.3-45/NAXOInfo",
                                  "NAXO_Downloads/archive/NAXO_S/v1.2.3-45/NAXO_S_v1.2.3-45.naxo",
                                  "NAXO_Downloads/archive/NAXO_S/v1.2.3-45/kept.json"}))
        << "nothing written outside the download folder (and its archive)";
}

// The outcome of the update check, kept in view by a search that cannot start.
TEST(FaultMatrix, UpdateServerFaults)
{
    const struct {
        const char *name;
        std::function<void(lab::ServerConfig &)> fault;
        const char *info;
        const char *file;
        bool buttons;
    } cases[] = {
        {"normal", [](lab::ServerConfig &) {}, "Server Download ready", "NAXO_S_v1.2.3-45.naxo", true},
        {"blocked", [](lab::ServerConfig &s) { s.blocked = QStringLiteral("true"); },
         "Server is maintained, try later.", "NAXO_S_v1.2.3-45.naxo", false},
        {"missing", [](lab::ServerConfig &s) { s.missingFile = true; }, "Unknown error!", "NAXO_S_v1.2.3-45.naxo", false},
        // The server answered: the text says what was wrong instead.
        {"wrong size", [](lab::ServerConfig &s) { s.catalogueSizeDelta = 1; },
         "The firmware download does not have the catalogue's size", "Select Update File manually!", false},
        {"blank", [](lab::ServerConfig &s) { s.fileName = QStringLiteral("fw 1.naxo"); }, "Server Download ready",
         "fw 1.naxo", true},
        {"unreachable", [](lab::ServerConfig &s) { s.unreachable = true; },
         "No server found. Select Update File manually.", "Select Update File manually!", false},
        {"unsafe name", [](lab::ServerConfig &s) { s.fileName = QStringLiteral("../../evil.naxo"); },
         "The catalogue's firmware name is not a plain file name", "Select Update File manually!", false},
    };
    // Each case gets its own fixture with no devices, so the labels reflect only the update check.
    for (const auto &c : cases) {
        lab::Scenario s = lab::defaultScenario(0);
        c.fault(s.server);
        WindowFixture w(s);
        QUdpSocket blocker; // holds the discovery port, so the search cannot start
        // Binding port 0 takes a free port without sharing. Pointing the profile's discovery port
        // at it makes the search fail, so the window reports ": Cannot connect!!!" and the check's
        // own text stays on the info line.
        ASSERT_TRUE(blocker.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
        w.lab.profile.discoveryLocalPort = blocker.localPort();
        TMainForm &f = w.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.session().firmware().checkDone(); }, 15000)) << c.name;
        EXPECT_EQ(w.info(), QString::fromLatin1(c.info)) << c.name;
        EXPECT_EQ(f.LabelAktFileName->text(), QString::fromLatin1(c.file)) << c.name;
        EXPECT_EQ(f.ButtonStartUpdate->isVisible(), c.buttons) << c.name;
        EXPECT_TRUE(f.LabelAdapterName->text().endsWith(QStringLiteral(": Cannot connect!!!"))) << c.name;
        // No case may write a file named "evil" or anything beside NAXO_Downloads, not even when
        // the catalogue names a path outside it.
        EXPECT_TRUE(filesUnder(w.appData.path()).filter(QStringLiteral("evil")).isEmpty()) << c.name;
        EXPECT_EQ(QDir(w.appData.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList({"NAXO_Downloads"})) << c.name;
    }
}

// Each of the 50 devices receives 2097152 bytes at 20000 bytes/s, about 105 s of upload. Closing
// once all 50 have logged in therefore interrupts every upload, and the close must still return
// within 5 s with no workers left.
TEST(FaultMatrix, ClosingWithFiftyJobsRunningExitsQuickly)
{
    lab::Scenario s = lab::defaultScenario(50);
    for (auto &d : s.devices) {
        d.build = QStringLiteral("v1.0.0-1");
        d.ftpBytesPerSec = 20000;
    }
    s.server.size = 2 * 1024 * 1024;
    WindowFixture w(s);
    TMainForm &f = w.openWithRows(50);
    f.ButtonStartUpdateClick();
    EXPECT_EQ(f.session().ledger().counts().total, 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.count(QStringLiteral("ftp_login")) >= 50; }, 10000));
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(f.close());
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(f.session().runningWorkers(), 0);
    w.form.reset();
    QTest::qWait(100);
}
