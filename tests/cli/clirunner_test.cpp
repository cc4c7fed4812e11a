/*
 * Runs the whole command-line program inside the test process against a simulated lab of devices
 * and an update server on loopback. The checks cover exit codes, stdout, stderr and what the lab
 * recorded. CliRun wires one CliRunner to a LabFixture, a temporary data folder and a CliIo whose
 * callbacks capture output and answer confirmation questions; begin parses the arguments and
 * starts the runner, and run then waits for the finished signal. The lab's events, such as stored
 * uploads and discovery datagrams, show what reached the devices. A later run can reuse an earlier
 * run's data folder, and the SignedFirmware tests skip when the minisign tool is missing.
 */
#include "cli/clirunner.h"
#include "core/discovery.h"
#include "labfixture.h"
#include "minisigntool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QUdpSocket>

using namespace naxo;

namespace {

// One naxo-cli run in this process against the lab on loopback, with its
// output captured instead of printed.
struct CliRun {
    // Built from the scenario before anything else; its profile and addresses feed the session
    // that begin creates.
    LabFixture lab;
    QTemporaryDir appData;
    QByteArray out;
    // Each error sentence arrives as one entry, so tests can count sentences.
    QStringList err;
    // Stays at -1 until finished fires; run waits for a value of zero or more.
    int exit = -1;
    // Passed to the runner as whether stdin and stdout are terminals. They decide whether it may
    // ask a question (see AskingFirst) and whether a status line is drawn.
    bool inTerminal = false;
    bool outTerminal = false;
    std::function<bool()> answer; // the person at the terminal
    // Every question the runner asked, kept so tests can check its count and wording.
    QStringList questions;
    // Kept after the run so tests can inspect the session it used.
    std::unique_ptr<CliRunner> runner;
    std::function<void(CliRunner &)> during; // called on every report
    QString dataDir;    // another run's data folder (a later visit of the same PC); empty: its own
    QString keysFolder; // the administrator's trusted keys; empty: none (the host's are never read)

    explicit CliRun(const lab::Scenario &scenario) : lab(scenario) {}

    void begin(QStringList args)
    {
        // ParseCommandLine expects the program name first, as in argv.
        args.prepend(QStringLiteral("naxo-cli"));
        const ParsedCommandLine parsed = ParseCommandLine(args);
        ASSERT_TRUE(parsed.run) << parsed.error;
        SessionEnvironment env;
        env.profile = lab.profile;
        env.appDataDir = dataDir.isEmpty() ? appData.path() : dataDir;
        env.trustedKeysFolder = keysFolder;
        CliIo io;
        io.out = [this](const QByteArray &b) { out += b; };
        io.err = [this](const QString &s) { err << s; };
        io.inIsTerminal = inTerminal;
        io.outIsTerminal = outTerminal;
        // The reply is posted to the event loop, so the runner gets it after confirm has returned;
        // an unset answer counts as no.
        io.confirm = [this](const QString &q, std::function<void(bool)> reply) {
            questions << q;
            QTimer::singleShot(0, [this, reply] { reply(answer && answer()); });
        };
        runner = std::make_unique<CliRunner>(parsed.options, env, QList<Adapter>{{QStringLiteral("lab0"), QStringLiteral("127.0.0.1")}}, io);
        // The lambda copies the exit code; the tests wait on exit rather than on the runner's
        // state.
        QObject::connect(runner.get(), &CliRunner::finished, [this](int code) { exit = code; });
        runner->start();
    }
    int run(const QStringList &args, int timeoutMs = 60000)
    {
        begin(args);
        // qWaitFor spins the event loop until exit is set or the time runs out; on a time-out, -1
        // is returned.
        EXPECT_TRUE(QTest::qWaitFor([this] { return exit >= 0; }, timeoutMs)) << "the run ends";
        return exit;
    }
    // Splits stdout into one JSON object per non-blank line, matching the one-event-per-line
    // stream the JSON output writes.
    QList<QJsonObject> jsonLines() const
    {
        QList<QJsonObject> lines;
        for (const QByteArray &line : out.split('\n')) {
            if (!line.trimmed().isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        }
        return lines;
    }
    QString mac(int k) const { return lab.mac(k); }
    // Device k, counted from 0, was uploaded when the lab recorded an ftp_stored event for the lab
    // device named dev(k+1).
    bool uploaded(int k) const { return !lab.events(QStringLiteral("ftp_stored"), QStringLiteral("dev%1").arg(k + 1)).isEmpty(); }
};

// Two devices on v1.2.3-40 and one on v1.2.3-45, the build the server's catalogue names, so
// --all-outdated picks the first two.
lab::Scenario threeDevices()
{
    lab::Scenario s = lab::defaultScenario(3);
    s.devices[0].build = QStringLiteral("v1.2.3-40");
    s.devices[1].build = QStringLiteral("v1.2.3-40");
    s.devices[2].build = QStringLiteral("v1.2.3-45"); // current
    // Each device comes back from reset after 400 ms, which keeps the update runs short.
    for (auto &d : s.devices)
        d.resetMs = 400;
    return s;
}

} // namespace

TEST(CliRun, ListsEveryDeviceWithItsBuildAndWhetherItIsOutdated)
{
    CliRun r(threeDevices());
    ASSERT_EQ(r.run({"list", "--json", "--wait", "1"}), 0) << r.err.join(u'\n');
    const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(doc.value(QStringLiteral("catalogue_build")).toString(), QStringLiteral("v1.2.3-45"));
    const QJsonArray devices = doc.value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 3) << r.out.constData();
    QHash<QString, QJsonObject> byMac;
    for (const QJsonValue &d : devices)
        byMac.insert(d.toObject().value(QStringLiteral("mac")).toString(), d.toObject());
    // Looked up by MAC, since the order of devices in the JSON is not relied on.
    EXPECT_EQ(byMac.value(r.mac(0)).value(QStringLiteral("outdated")), QJsonValue(true));
    EXPECT_EQ(byMac.value(r.mac(2)).value(QStringLiteral("outdated")), QJsonValue(false));
    EXPECT_EQ(byMac.value(r.mac(2)).value(QStringLiteral("build")).toString(), QStringLiteral("v1.2.3-45"));
    EXPECT_EQ(byMac.value(r.mac(1)).value(QStringLiteral("ip")).toString(), r.lab.ip(1));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.join(u'\n');
    // A list starts no job; the lab must record no upload and the session no running worker.
    EXPECT_FALSE(r.uploaded(0)) << "a list sends nothing to a device";
    EXPECT_EQ(r.runner->session()->runningWorkers(), 0);
}

// "Outdated" is one rule: the command line's column and the ticks the
// window's table gives by itself agree whatever the update check ended with.
// A failed download still compares with the catalogue's build; with no
// catalogue at all nothing is outdated.
TEST(CliRun, OutdatedAgreesWithTheTablesTicksWhateverTheCheckEndedWith)
{
    struct Case {
        const char *name;
        std::function<void(lab::ServerConfig &)> server;
        int outdated; // devices the list calls outdated
        const char *note; // the start of the one line on stderr, or empty
    };
    // A blocked server or a missing file still leaves a catalogue, so two devices stay outdated
    // and stderr gets one note. An unreachable server leaves no catalogue, so nothing is outdated.
    const Case cases[] = {
        {"file there", [](lab::ServerConfig &) {}, 2, ""},
        {"server blocked", [](lab::ServerConfig &c) { c.blocked = QStringLiteral("true"); }, 2, "The update check said"},
        {"file missing", [](lab::ServerConfig &c) { c.missingFile = true; }, 2, "The update check said"},
        {"no catalogue", [](lab::ServerConfig &c) { c.unreachable = true; }, 0, "The update check failed"},
    };
    for (const Case &c : cases) {
        lab::Scenario s = threeDevices();
        c.server(s.server);
        CliRun r(s);
        ASSERT_EQ(r.run({"list", "--json", "--wait", "1"}), 0) << c.name << r.err.join(u'\n').toStdString();
        const QJsonArray devices = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("devices")).toArray();
        ASSERT_EQ(devices.size(), 3) << c.name;
        // The session's table is what the window shows; a row ticked for update has the Selected
        // stage code in its Update column.
        const DeviceTable &table = r.runner->session()->table();
        int outdated = 0;
        for (const QJsonValue &v : devices) {
            const QJsonObject d = v.toObject();
            const DeviceRow *row = table.rowByMac(d.value(QStringLiteral("mac")).toString());
            ASSERT_NE(row, nullptr) << c.name;
            const bool ticked = row->Update == StageCode(JobStage::Selected);
            // The list's flag must equal the tick device by device, not only in total.
            EXPECT_EQ(d.value(QStringLiteral("outdated")).toBool(), ticked) << c.name << " " << row->MAC.toStdString();
            outdated += ticked;
        }
        EXPECT_EQ(outdated, c.outdated) << c.name;
        if (*c.note) {
            ASSERT_EQ(r.err.size(), 1) << c.name;
            EXPECT_TRUE(r.err[0].startsWith(QString::fromLatin1(c.note))) << c.name << " " << r.err[0].toStdString();
        } else {
            EXPECT_TRUE(r.err.isEmpty()) << c.name << " " << r.err.join(u'\n').toStdString();
        }
    }
}

TEST(CliRun, AFailedDownloadBlocksTheUpdate)
{
    lab::Scenario s = threeDevices();
    // The catalogue answers, but the firmware file it names is missing.
    s.server.missingFile = true;
    {
        CliRun r(s);
        // check exits 3 when no firmware is usable.
        EXPECT_EQ(r.run({"check"}), 3);
        EXPECT_TRUE(r.out.contains("Firmware: none usable")) << r.out.constData();
    }
    {
        CliRun r(s);
        EXPECT_EQ(r.run({"update", "--all-outdated", "--yes"}), 3);
        ASSERT_EQ(r.err.size(), 1);
        EXPECT_TRUE(r.err[0].startsWith(QStringLiteral("No usable firmware"))) << r.err[0];
        // The update stops before discovery, so no datagram reaches the lab.
        EXPECT_TRUE(r.lab.events(QStringLiteral("datagram")).isEmpty()) << "no search without firmware";
    }
}

TEST(CliRun, CheckNamesTheFirmwareWithSizeAndDigest)
{
    // No devices: check only needs the server.
    lab::Scenario s = lab::defaultScenario(0);
    s.server.sha256 = QStringLiteral("good");
    CliRun r(s);
    ASSERT_EQ(r.run({"check", "--json"}), 0) << r.err.join(u'\n');
    const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(doc.value(QStringLiteral("status")).toInt(), 0);
    EXPECT_EQ(doc.value(QStringLiteral("status_text")).toString(), QStringLiteral("Server Download ready"));
    const QJsonObject fw = doc.value(QStringLiteral("firmware")).toObject();
    const QByteArray image = lab::firmwareImage(s.server);
    EXPECT_EQ(fw.value(QStringLiteral("size")).toInteger(), image.size());
    // Size and digest belong to the exact image the lab serves, and the catalogue's digest is
    // expected to match the file's.
    EXPECT_EQ(fw.value(QStringLiteral("sha256")).toString(), sha256(image));
    EXPECT_EQ(doc.value(QStringLiteral("catalogue")).toObject().value(QStringLiteral("sha256")).toString(), sha256(image));
    EXPECT_TRUE(QFileInfo(fw.value(QStringLiteral("path")).toString()).isFile());
    // check talks to the server only; discovery is never started.
    EXPECT_TRUE(r.lab.events(QStringLiteral("datagram")).isEmpty()) << "a check sends no discovery request";
}

TEST(CliRun, UpdateAllOutdatedReportsEachDeviceAndExitsOneWhenOneFails)
{
    lab::Scenario s = threeDevices();
    s.devices[1].keepOldBuild = true; // resets, but comes back with its old build
    CliRun r(s);
    // One device that comes back on its old build is enough to make the exit code 1.
    ASSERT_EQ(r.run({"update", "--all-outdated", "--yes", "--json", "--wait", "1", "--deadline", "6"}), 1)
        << r.err.join(u'\n') << r.out.constData();
    const QList<QJsonObject> lines = r.jsonLines();
    ASSERT_FALSE(lines.isEmpty());
    const QJsonObject summary = lines.last();
    EXPECT_EQ(summary.value(QStringLiteral("event")).toString(), QStringLiteral("summary"));
    EXPECT_EQ(summary.value(QStringLiteral("exit_code")).toInt(), 1);
    QHash<QString, QJsonObject> byMac;
    for (const QJsonValue &d : summary.value(QStringLiteral("devices")).toArray())
        byMac.insert(d.toObject().value(QStringLiteral("mac")).toString(), d.toObject());
    ASSERT_EQ(byMac.size(), 2) << "the current device is not in the batch";
    EXPECT_EQ(byMac.value(r.mac(0)).value(QStringLiteral("result")).toString(), QStringLiteral("confirmed"));
    // build_after records what the device reported once it came back.
    EXPECT_EQ(byMac.value(r.mac(0)).value(QStringLiteral("build_after")).toString(), QStringLiteral("v1.2.3-45"));
    EXPECT_EQ(byMac.value(r.mac(1)).value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    // A failed device's reason names the build it still runs.
    EXPECT_EQ(byMac.value(r.mac(1)).value(QStringLiteral("reason")).toString(),
              QStringLiteral("Update failed: device still runs v1.2.3-40"));
    // Every line before the summary is a report or a verdict, each device's
    // verdict once.
    int verdicts = 0, reports = 0;
    // Every line but the last, which is the summary.
    for (const QJsonObject &line : lines.mid(0, lines.size() - 1)) {
        const QString kind = line.value(QStringLiteral("event")).toString();
        verdicts += kind == QLatin1String("verdict");
        reports += kind == QLatin1String("report");
    }
    EXPECT_EQ(verdicts, 2);
    EXPECT_GE(reports, 6);
    // The same batch report as the window's.
    const QString report = summary.value(QStringLiteral("report")).toString();
    EXPECT_TRUE(QFileInfo(report).isFile()) << report;
    // The report path ends in a four-character extension, as in r.csv; its .json sibling is
    // written beside it.
    EXPECT_TRUE(QFileInfo(report.chopped(4) + QStringLiteral(".json")).isFile());
    EXPECT_TRUE(r.uploaded(0));
    EXPECT_TRUE(r.uploaded(1));
    // The current device was never in the batch, so it gets no upload.
    EXPECT_FALSE(r.uploaded(2));
}

TEST(CliRun, UpdateByMacTouchesOnlyThatDevice)
{
    CliRun r(threeDevices());
    // In text mode without a terminal: one line per change of a device.
    ASSERT_EQ(r.run({"update", "--mac", r.mac(1).toLower(), "--yes", "--wait", "5"}), 0) << r.err.join(u'\n');
    EXPECT_FALSE(r.uploaded(0)) << "outdated, but not chosen";
    EXPECT_TRUE(r.uploaded(1));
    EXPECT_FALSE(r.uploaded(2));
    const QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3) << r.out.constData();
    // Every line but the closing summary begins with the chosen device's address.
    for (const QString &line : lines.mid(0, lines.size() - 1))
        EXPECT_TRUE(line.startsWith(r.lab.ip(1))) << line;
    // The verdict line for the second lab device, named AMP-02, appears exactly once.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^%1 +AMP-02  Reset OK$").arg(r.lab.ip(1)))).size(), 1)
        << r.out.constData();
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Update finished: 1 confirmed, 0 failed (report: ")));
    for (const QString &line : lines)
        EXPECT_LE(lines.count(line), 1) << "each change once: " << line;
    // Without a terminal no carriage return is written, so no status line is drawn.
    EXPECT_FALSE(QString::fromUtf8(r.out).contains(u'\r')) << "no status line without a terminal";
}

TEST(CliRun, AFailedDeviceSaysWhyOnceAndTheRunExitsOne)
{
    lab::Scenario s = threeDevices();
    // The device answers its install request with HTTP 500.
    s.devices[0].installHttpError = 500;
    CliRun r(s);
    EXPECT_EQ(r.run({"update", "--mac", r.mac(0), "--yes", "--wait", "5"}), 1);
    const QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    // The failure is printed once; the verdict that repeats the last report adds no line.
    EXPECT_EQ(lines.filter(QStringLiteral("Update failed: install (HTTP 500)")).size(), 1) << r.out.constData();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Update finished: 0 confirmed, 1 failed"))) << lines.last();
}

TEST(CliRun, OnATerminalOneStatusLineRefreshes)
{
    CliRun r(threeDevices());
    // Marks stdout as a terminal, so a status line is drawn and replaced in place instead of
    // per-device lines.
    r.outTerminal = true;
    ASSERT_EQ(r.run({"update", "--mac", r.mac(0), "--yes", "--wait", "5"}), 0) << r.err.join(u'\n');
    const QString out = QString::fromUtf8(r.out);
    // Each refresh returns to the line's start and clears it; the verdict
    // and the summary are lines of their own, the last counts stay above.
    const QStringList lines = out.split(u'\n');
    ASSERT_EQ(lines.size(), 4) << out; // the verdict, the last counts, the summary, and after the last line end
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("Reset OK"))) << lines[0];
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\r\033[K0/1 uploading, 0 installing, 0 waiting for reset, 1 confirmed, "
                                                 "0 failed; upload 100%"))) << lines[1];
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Update finished: 1 confirmed"))) << lines[2];
    // The first line still holds the earlier status draws, because carriage returns overwrote them
    // without ending the line.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("uploading"))) << "the counts were shown while it ran";
    EXPECT_FALSE(out.contains(QStringLiteral("Upload 5"))) << "no per-device upload lines";
}

TEST(CliRun, AnUnknownDeviceFailsWithoutTouchingOthers)
{
    CliRun r(threeDevices());
    const QString missing = QStringLiteral("00:00:5E:00:53:01");
    EXPECT_EQ(r.run({"update", "--mac", missing, "--yes", "--json", "--wait", "1"}), 1);
    ASSERT_EQ(r.err.size(), 1);
    // The sentence gives the wait in seconds, as passed with --wait.
    EXPECT_EQ(r.err[0], QStringLiteral("No device %1 answered within 1 seconds.").arg(missing));
    EXPECT_TRUE(r.lab.events(QStringLiteral("ftp_stored")).isEmpty());
    // With --json and no device found, the summary is the only stdout line; the missing MAC is
    // listed under "chosen".
    const QJsonObject summary = r.jsonLines().value(0);
    EXPECT_EQ(summary.value(QStringLiteral("failed")).toInt(), 1);
    // The failed count of 1 comes from the unfound device alone, since no job started.
    EXPECT_EQ(summary.value(QStringLiteral("devices")).toArray()[0].toObject().value(QStringLiteral("chosen")).toString(), missing);
}

TEST(CliRun, AskingFirst)
{
    const struct {
        const char *name;
        bool terminal;
        bool yes;
        int exit;
        bool uploads;
    } cases[] = {
        {"no terminal to ask", false, false, 2, false},
        {"declined", true, false, 1, false},
        {"accepted", true, true, 0, true},
    };
    for (const auto &c : cases) {
        lab::Scenario s = threeDevices();
        // Giving the second device the current build leaves one outdated device, hence "These 1
        // devices".
        s.devices[1].build = s.devices[2].build; // only the first one is outdated
        CliRun r(s);
        r.inTerminal = c.terminal;
        r.answer = [&c] { return c.yes; };
        // No --yes is given. Without a terminal the run cannot ask and exits 2, a declined answer
        // exits 1, and an accepted one exits 0 and uploads.
        EXPECT_EQ(r.run({"update", "--all-outdated", "--wait", "1"}), c.exit) << c.name << ": " << r.err.join(u'\n');
        EXPECT_EQ(r.uploaded(0), c.uploads) << c.name;
        // A question is asked only when stdin is a terminal.
        EXPECT_EQ(r.questions.size(), c.terminal ? 1 : 0) << c.name;
        if (c.terminal) {
            EXPECT_TRUE(r.questions[0].startsWith(QStringLiteral("These 1 devices get NAXO_S_v1.2.3-45.naxo:\n")))
                << r.questions[0];
            // The question lists each chosen device's address.
            EXPECT_TRUE(r.questions[0].contains(r.lab.ip(0))) << r.questions[0];
        }
    }
}

TEST(CliRun, InterruptedMidUploadCancelsJoinsAndExits130)
{
    lab::Scenario s = threeDevices();
    // A 4 MiB image, sent at 200 KiB per second, keeps the upload running long enough to interrupt
    // it.
    s.server.size = 4 * 1024 * 1024;
    s.devices[0].ftpBytesPerSec = 200 * 1024; // twenty seconds of upload
    CliRun r(s);
    r.begin({"update", "--mac", r.mac(0), "--yes", "--json", "--wait", "3"});
    // Stage 2 in a JSON report means the upload has begun; ReportEventJson writes Updating as 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.out.contains("\"stage\":2"); }, 30000)) << "the upload runs";
    QElapsedTimer clock;
    clock.start();
    // The run must then end within six seconds with exit 130, every worker joined and no upload
    // stored.
    r.runner->interrupt();
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.exit >= 0; }, 10000));
    EXPECT_EQ(r.exit, 130);
    EXPECT_LT(clock.elapsed(), 6000);
    EXPECT_EQ(r.runner->session()->runningWorkers(), 0) << "every worker joined";
    ASSERT_FALSE(r.err.isEmpty());
    EXPECT_TRUE(r.err.last().startsWith(QStringLiteral("Interrupted"))) << r.err.last();
    EXPECT_TRUE(r.lab.events(QStringLiteral("ftp_stored")).isEmpty());
    // Nothing half-written is left in the download folder.
    const QStringList left = QDir(r.runner->session()->downloadDir()).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : left)
        EXPECT_FALSE(name.contains(QStringLiteral(".tmp")) || name.startsWith(u'.')) << name.toStdString();
}

TEST(CliRun, EnvironmentErrorsAreOneSentence)
{
    {
        CliRun r(lab::defaultScenario(1));
        // An unknown adapter exits 2 with one sentence naming the adapters there are.
        EXPECT_EQ(r.run({"list", "--adapter", "wlan7"}), 2);
        ASSERT_EQ(r.err.size(), 1);
        EXPECT_EQ(r.err[0], QStringLiteral("No network adapter named 'wlan7'; the adapters are: lab0 (127.0.0.1)."));
    }
    {
        QUdpSocket other;
        // Port 0 lets the system choose a free port; the lab's discovery is then set to that same
        // port, which is already taken.
        ASSERT_TRUE(other.bind(QHostAddress::AnyIPv4, 0));
        CliRun r(lab::defaultScenario(1));
        r.lab.profile.discoveryLocalPort = other.localPort();
        // A busy discovery port exits 1.
        EXPECT_EQ(r.run({"list", "--wait", "1"}), 1);
        ASSERT_EQ(r.err.size(), 1);
        EXPECT_EQ(r.err[0], QStringLiteral("Port %1 is in use by another program (is NAXO Updater running?), so the "
                                           "search cannot start.").arg(other.localPort()));
    }
}

// A network that never settles (a stream of made-up devices at silent
// addresses) cannot hold "list --wait 6" beyond its bound: after the wait
// and one status time-out the list comes with what is merged, and stderr
// says how many replies stayed unanswered.
TEST(CliRun, TheWaitIsABoundEvenWhenTheNetworkNeverSettles)
{
    CliRun r(lab::defaultScenario(1));
    // The addresses that the made-up replies below claim to come from.
    const SilentListeners silent(500, 10, r.lab.profile.deviceHttpPort);
    ASSERT_TRUE(silent.listening(500));
    const QStringList &addresses = silent.addresses;
    int next = 0;
    QTimer stream;
    // Every 15 ms a reply with a new MAC arrives from one of the silent addresses, so discovery
    // keeps finding devices.
    QObject::connect(&stream, &QTimer::timeout, [&] {
        // Ticks before the runner and its session exist are skipped.
        if (!r.runner || !r.runner->session())
            return;
        // next fills two bytes of the made-up MAC, so successive ticks give different MACs.
        const unsigned char mac[6] = {0x02, 0xEE, 0x01, static_cast<unsigned char>(next >> 8),
                                      static_cast<unsigned char>(next & 0xFF), 0x00};
        r.runner->session()->discovery().datagramIn(BuildDiscoveryReply(mac, 0, 1, "CROWD"), addresses[next % addresses.size()]);
        ++next;
    });
    stream.start(15);
    QElapsedTimer t;
    t.start();
    ASSERT_EQ(r.run({"list", "--wait", "6"}, 30000), 0);
    const qint64 ms = t.elapsed();
    // The bound is 6 s of wait, plus a status time-out and slack taken as 2 s each: 10 s.
    EXPECT_LT(ms, (6 + 2 + 2) * 1000) << "the wait, one status time-out, and a little";
    ASSERT_FALSE(r.err.isEmpty());
    EXPECT_TRUE(r.err.last().contains(QStringLiteral("were still unanswered after 6 seconds"))) << r.err.join(u'\n');
    EXPECT_TRUE(r.out.contains(r.lab.ip(0).toLatin1())) << "the real device is listed";
}

// An outdated device whose MAC answers from two addresses is not updated:
// named on stderr, counted as failed.
TEST(CliRun, ADeviceInMacConflictIsNamedAndCountedAsFailed)
{
    CliRun r(threeDevices());
    QTimer spoof;
    QObject::connect(&spoof, &QTimer::timeout, [&] {
        if (!r.runner || !r.runner->session())
            return;
        // The first real device's MAC as six raw bytes, so the spoofed reply carries exactly that
        // MAC.
        const QByteArray bytes = QByteArray::fromHex(r.mac(0).toLatin1().replace(':', ""));
        r.runner->session()->discovery().datagramIn(
            BuildDiscoveryReply(reinterpret_cast<const unsigned char *>(bytes.constData()), 0, 1, "TWIN"),
            QStringLiteral("127.0.0.99"));
    });
    spoof.start(100);
    EXPECT_EQ(r.run({"update", "--all-outdated", "--yes", "--json", "--wait", "3"}), 1);
    spoof.stop();
    // The sentence names the MAC and both addresses, the real device's address first.
    EXPECT_TRUE(r.err.contains(QStringLiteral("Device %1 is not updated: MAC conflict: %2 / 127.0.0.99.")
                                   .arg(r.mac(0), r.lab.ip(0))))
        << r.err.join(u'\n');
    EXPECT_FALSE(r.uploaded(0)) << "the device in conflict got nothing";
    // The conflict keeps only that device out; the other outdated device is still updated.
    EXPECT_TRUE(r.uploaded(1));
    const QJsonObject summary = r.jsonLines().last();
    EXPECT_EQ(summary.value(QStringLiteral("confirmed")).toInt(), 1);
    EXPECT_EQ(summary.value(QStringLiteral("failed")).toInt(), 1);
}

// --sha256 pins the firmware: another digest sends nothing (exit 2, one
// sentence); the right one updates as usual.
TEST(CliRun, Sha256PinsTheFirmware)
{
    // The SHA-256 of the image the lab serves, as lowercase hex.
    const QString good = QString::fromLatin1(QCryptographicHash::hash(lab::firmwareImage(threeDevices().server),
                                                                       QCryptographicHash::Sha256).toHex());
    const struct {
        QString pin;
        int exit;
        bool sent;
    } cases[] = {{QString(64, u'a'), 2, false}, {good.toUpper(), 0, true}};
    for (const auto &c : cases) {
        CliRun r(threeDevices());
        EXPECT_EQ(r.run({"update", "--mac", r.mac(0), "--yes", "--wait", "1", "--sha256", c.pin}), c.exit)
            << r.err.join(u'\n');
        EXPECT_EQ(r.uploaded(0), c.sent);
        if (!c.sent) {
            ASSERT_EQ(r.err.size(), 1);
            EXPECT_TRUE(r.err[0].contains(QStringLiteral("that --sha256 asks for; nothing was sent."))) << r.err[0];
        }
    }
}

// --retry takes exactly the devices a batch report lists as failed.
TEST(CliRun, RetryUpdatesTheFailedDevicesOfAReport)
{
    CliRun r(threeDevices());
    // A report written by hand into the data folder, with one failed device and two confirmed.
    const QString report = r.appData.path() + QStringLiteral("/earlier.json");
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("devices"), QJsonArray{
        QJsonObject{{QStringLiteral("mac"), r.mac(0)}, {QStringLiteral("result"), QStringLiteral("confirmed")}},
        QJsonObject{{QStringLiteral("mac"), r.mac(1)}, {QStringLiteral("result"), QStringLiteral("failed")}},
        QJsonObject{{QStringLiteral("mac"), r.mac(2)}, {QStringLiteral("result"), QStringLiteral("confirmed")}},
    }}}).toJson());
    file.close();
    // Only mac(1) is failed in the report, so only it is uploaded, although mac(0) is outdated
    // too.
    EXPECT_EQ(r.run({"update", "--retry", report, "--yes", "--json", "--wait", "1"}), 0) << r.err.join(u'\n');
    EXPECT_FALSE(r.uploaded(0));
    EXPECT_TRUE(r.uploaded(1)) << "the failed device, and only it";
    EXPECT_FALSE(r.uploaded(2));
}

// --follow with a named MAC that two peers announce: neither is updated,
// whichever answered first; the MAC is named as in conflict, the run exits 1.
TEST(CliRun, FollowUpdatesNoNamedDeviceThatTwoPeersAnnounce)
{
    lab::Scenario s = threeDevices();
    // Two lab devices share the first device's MAC.
    s.devices[1].mac = s.devices[0].mac;
    CliRun r(s);
    EXPECT_EQ(r.run({"update", "--mac", r.mac(0), "--follow", "5", "--yes"}), 1);
    EXPECT_FALSE(r.uploaded(0));
    EXPECT_FALSE(r.uploaded(1));
    EXPECT_TRUE(std::any_of(r.err.begin(), r.err.end(), [&](const QString &line) {
        // The sentence reads "was not updated" here, where the conflict seen without --follow
        // reads "is not updated".
        return line.startsWith(QStringLiteral("Device %1 was not updated: MAC conflict: ").arg(r.mac(0)));
    })) << r.err.join(u'\n');
}

// --follow with a device named that never answers: the others are
// updated, it is listed as not found, the run exits 1.
TEST(CliRun, FollowListsANamedDeviceThatNeverAppeared)
{
    CliRun r(threeDevices());
    const QString missing = QStringLiteral("00:00:5E:00:53:01");
    // Two --mac options. The known one is confirmed and the missing one fails, so the summary
    // reads 1 confirmed and 1 failed.
    EXPECT_EQ(r.run({"update", "--mac", r.mac(0), "--mac", missing, "--follow", "3", "--yes", "--json"}), 1);
    EXPECT_TRUE(r.uploaded(0));
    EXPECT_FALSE(r.uploaded(1)) << "not named";
    const QJsonObject summary = r.jsonLines().last();
    EXPECT_EQ(summary.value(QStringLiteral("confirmed")).toInt(), 1);
    EXPECT_EQ(summary.value(QStringLiteral("failed")).toInt(), 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("No device %1 answered within 3 seconds.").arg(missing))) << r.err.join(u'\n');
}

namespace {

// Counts stored uploads across all devices in the lab.
int uploads(const CliRun &r)
{
    return int(r.lab.events(QStringLiteral("ftp_stored")).size());
}

} // namespace

// A release signed by a trusted key goes out, and the report names its signer.
TEST(SignedFirmware, ATrustedSignatureUpdatesAndTheReportNamesTheSigner)
{
    if (!MinisignTool::available())
        GTEST_SKIP() << "the minisign tool is not installed";
    lab::Scenario s = threeDevices();
    // Prepares the scenario's release with a key whose public file and key id the checks below
    // use.
    SignedRelease release(s);
    CliRun r(s);
    EXPECT_EQ(r.run({"update", "--all-outdated", "--yes", "--json", "--wait", "2", "--trusted-key", release.key.pub()}), 0)
        << r.err.join(u'\n');
    // Both outdated devices get the signed firmware.
    EXPECT_EQ(uploads(r), 2);
    const QJsonObject summary = r.jsonLines().last();
    for (const QJsonValue &d : summary.value(QStringLiteral("devices")).toArray())
        EXPECT_EQ(d.toObject().value(QStringLiteral("firmware_signer")).toString(), release.key.keyId());
    QFile json(summary.value(QStringLiteral("report")).toString().chopped(4) + QStringLiteral(".json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly)) << json.fileName();
    // The JSON report written to disk carries the same signer.
    EXPECT_TRUE(json.readAll().contains(("\"firmware_signer\": \"" + release.key.keyId() + "\"").toUtf8()));
}

// A man in the middle serves changed bytes with a catalogue whose digest
// matches them: with a trusted key nothing reaches any device, and the
// sentence says why. Without one, this is the old behaviour.
TEST(SignedFirmware, AManInTheMiddleReachesNoDevice)
{
    if (!MinisignTool::available())
        GTEST_SKIP() << "the minisign tool is not installed";
    lab::Scenario s = threeDevices();
    // The second argument selects the altered release that the comment above describes.
    SignedRelease release(s, true);
    CliRun r(s);
    // Exit 3, as when no firmware is usable, and the lab records no upload.
    EXPECT_EQ(r.run({"update", "--all-outdated", "--yes", "--wait", "2", "--trusted-key", release.key.pub()}), 3);
    EXPECT_EQ(uploads(r), 0) << "the lab saw no upload";
    EXPECT_TRUE(r.err.join(u'\n').contains(QStringLiteral("Firmware refused: signature does not match the file")))
        << r.err.join(u'\n');
    // The same with the key in the administrator's folder, for 'check'.
    CliRun admin(s);
    const QString keys = admin.appData.filePath(QStringLiteral("keys"));
    QDir().mkpath(keys);
    // The public key is placed in a folder passed as keysFolder, with no --trusted-key on the
    // command line.
    QFile::copy(release.key.pub(), keys + QStringLiteral("/release.pub"));
    admin.keysFolder = keys;
    EXPECT_EQ(admin.run({"check"}), 3);
    EXPECT_TRUE(QString::fromUtf8(admin.out).contains(QStringLiteral("signature does not match the file"))) << admin.out.constData();
}

// A file given by hand needs its signature beside it when keys are
// trusted; --allow-unsigned sends one that has none, and says so.
TEST(SignedFirmware, AHandPickedFileNeedsItsSignatureUnlessAllowedUnsigned)
{
    if (!MinisignTool::available())
        GTEST_SKIP() << "the minisign tool is not installed";
    lab::Scenario s = threeDevices();
    SignedRelease release(s);
    QTemporaryDir other;
    const QString bare = other.filePath(QStringLiteral("NAXO_S_v1.2.3-45.naxo"));
    QFile::copy(release.image, bare); // no .minisig beside it
    CliRun refused(s);
    EXPECT_EQ(refused.run({"update", "--all-outdated", "--yes", "--wait", "2", "--firmware", bare, "--trusted-key",
                           release.key.pub()}),
              3);
    EXPECT_EQ(uploads(refused), 0);
    EXPECT_TRUE(refused.err.join(u'\n').contains(QStringLiteral("is refused: firmware not signed"))) << refused.err.join(u'\n');
    CliRun allowed(s);
    EXPECT_EQ(allowed.run({"update", "--all-outdated", "--yes", "--json", "--wait", "2", "--firmware", bare,
                           "--allow-unsigned", "--trusted-key", release.key.pub()}),
              0)
        << allowed.err.join(u'\n');
    EXPECT_EQ(uploads(allowed), 2);
    const QJsonArray devices = allowed.jsonLines().last().value(QStringLiteral("devices")).toArray();
    ASSERT_FALSE(devices.isEmpty());
    // Sent without a signature, the firmware's signer is recorded as "unsigned".
    EXPECT_EQ(devices[0].toObject().value(QStringLiteral("firmware_signer")).toString(), QStringLiteral("unsigned"));
}

// Out of the server's reach, the firmware kept by an earlier visit is
// checked again and sent; a bundle carries it to a PC that never saw the
// server.
TEST(SignedFirmware, OfflineFromTheArchiveAndFromABundle)
{
    if (!MinisignTool::available())
        GTEST_SKIP() << "the minisign tool is not installed";
    lab::Scenario online = threeDevices();
    SignedRelease release(online);
    CliRun first(online);
    // The first run, with the server reachable: its check leaves verified firmware in first's data
    // folder.
    ASSERT_EQ(first.run({"check", "--trusted-key", release.key.pub()}), 0) << first.err.join(u'\n');

    lab::Scenario cutOff = threeDevices();
    cutOff.server.unreachable = true;
    CliRun later(cutOff);
    // later reuses that folder while the server is unreachable, and still updates both outdated
    // devices.
    later.dataDir = first.appData.path();
    EXPECT_EQ(later.run({"update", "--all-outdated", "--yes", "--wait", "2", "--trusted-key", release.key.pub()}), 0)
        << later.err.join(u'\n');
    EXPECT_EQ(uploads(later), 2) << "both outdated devices updated from the kept firmware";

    // Exported here, imported on a PC with no archive and no server.
    const QString bundle = first.appData.filePath(QStringLiteral("v1.2.3-45.naxobundle"));
    CliRun exporter(cutOff);
    exporter.dataDir = first.appData.path();
    // Exports the firmware kept for v1.2.3-45 into a bundle file.
    ASSERT_EQ(exporter.run({"firmware", "export", "v1.2.3-45", bundle}), 0) << exporter.err.join(u'\n');
    CliRun importer(cutOff);
    // importer starts with its own empty data folder and imports the bundle with the trusted key.
    ASSERT_EQ(importer.run({"firmware", "import", bundle, "--trusted-key", release.key.pub()}), 0)
        << importer.err.join(u'\n');
    CliRun lister(cutOff);
    // lister reads importer's folder, so it sees only the imported firmware: one entry, with its
    // signer.
    lister.dataDir = importer.appData.path();
    ASSERT_EQ(lister.run({"firmware", "list", "--json"}), 0);
    const QJsonArray kept = QJsonDocument::fromJson(lister.out).object().value(QStringLiteral("firmware")).toArray();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].toObject().value(QStringLiteral("signer")).toString(), release.key.keyId());
    CliRun check(cutOff);
    check.dataDir = importer.appData.path();
    EXPECT_EQ(check.run({"check", "--trusted-key", release.key.pub()}), 0);
    // The offline check names the kept file instead of a download.
    EXPECT_TRUE(QString::fromUtf8(check.out).contains(QStringLiteral("Offline: NAXO_S_v1.2.3-45.naxo, kept "))) << check.out.constData();
}

// A device newer than the firmware is never chosen silently.
TEST(SignedFirmware, ADowngradeNeedsToBeAskedFor)
{
    lab::Scenario s = threeDevices();
    s.devices[2].build = QStringLiteral("v1.2.4-1"); // newer than the server's v1.2.3-45
    CliRun refused(s);
    // Without --allow-downgrade the newer device is refused: exit 1, no upload, and stderr names
    // its build and the option to add.
    EXPECT_EQ(refused.run({"update", "--mac", refused.mac(2), "--yes", "--wait", "2"}), 1);
    EXPECT_FALSE(refused.uploaded(2));
    EXPECT_TRUE(refused.err.join(u'\n').contains(QStringLiteral("older than the device's build v1.2.4-1; add --allow-downgrade")))
        << refused.err.join(u'\n');
    CliRun allowed(s);
    // Only the upload is checked here, not the exit code.
    allowed.run({"update", "--mac", allowed.mac(2), "--yes", "--wait", "2", "--allow-downgrade", "--deadline", "5"});
    EXPECT_TRUE(allowed.uploaded(2));
}
