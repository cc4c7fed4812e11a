// ./naxo bench: the real window, and the update session with no window at
// all, against the lab on loopback.
//
//   naxo_bench --lab PATH --micro PATH --out FILE [--soak SECONDS]
// runs every case in a child process of its own (so each has its own peak
// memory), prints one table and writes it as JSON. A child is
//   naxo_bench --lab PATH --case discovery|batch|pick|flood|soak --n N [--soak SECONDS] [--headless]
// and prints one JSON line.
#include "net/curlsession.h"
#include "core/discovery.h"
#include "lab.h"
#include "app/mainform.h"
#include "session/updatesession.h"
#include "probes.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace naxo;

namespace {

// Owns one lab process for a case. start() launches it and keeps the ports it reports; events()
// reads its log back; profile() turns the ports into a network profile for the session. The
// destructor stops the process when the case returns.
struct LabChild {
    QProcess process;
    // The lab's first output line. Keys read here are discovery, http, ftp, server and devices,
    // where devices is an array of objects with an ip.
    QJsonObject ports;
    // Path of the lab's events.jsonl. start() sets it and events() reads it.
    QString log;

    // Writes the scenario to dir/scenario.json and starts the lab on it, with the events log in
    // the same folder. The lab's first stdout line must be a JSON object of ports. Returns false
    // if no full line arrives, or if that line does not parse to a non-empty object.
    bool start(const QString &labPath, const QJsonObject &scenario, const QString &dir)
    {
        const QString file = dir + QStringLiteral("/scenario.json");
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(scenario).toJson());
        f.close();
        log = dir + QStringLiteral("/events.jsonl");
        // The lab stands for devices elsewhere on the network: at the lowest
        // priority it takes only CPU time the tool leaves over.
        process.start(QStringLiteral("nice"), {QStringLiteral("-n"), QStringLiteral("19"), labPath,QStringLiteral("loopback"), QStringLiteral("--scenario"), file, QStringLiteral("--log"), log});
        // readyRead can bring part of a line, so the loop waits until a whole line is buffered.
        // Each wait may take up to 10 s, so a lab that keeps trickling bytes can take longer than
        // 10 s in total.
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(10000))
                return false;
        }
        // Only the first line is taken. Later output stays unread in the process buffer.
        ports = QJsonDocument::fromJson(process.readLine()).object();
        return !ports.isEmpty();
    }
    // Closing stdin gives the lab end of input. It then gets 3 s to finish before it is killed,
    // and the last wait reaps it either way.
    ~LabChild()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished();
    }
    // Rereads the whole log on every call and keeps, in file order, the objects whose "event"
    // equals kind. A line that does not parse gives an empty object whose event is an empty
    // string, so it matches no named kind. A missing file gives an empty list.
    QList<QJsonObject> events(const QString &kind) const
    {
        QList<QJsonObject> out;
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("event")).toString() == kind)
                out << o;
        }
        return out;
    }
    // Ports go to the profile in the order discovery, http, ftp, server. A key the lab did not
    // report reads as 0.
    NetworkProfile profile() const
    {
        auto port = [this](const char *name) { return quint16(ports[QLatin1String(name)].toInt()); };
        return lab::loopbackProfile({port("discovery"), port("http"), port("ftp"), port("server")});
    }
};

// Builds a lab scenario of n identical devices, each with the given build and resetMs, plus an
// update server offering an image of imageSize bytes. For example, scenario(2, "v1.0.0-1", 10000,
// 500) gives count 2, two device objects and server {size: 10000}.
QJsonObject scenario(int n, const QString &build, qint64 imageSize, int resetMs)
{
    QJsonArray devices;
    for (int i = 0; i < n; ++i)
        devices.append(QJsonObject{{QStringLiteral("build"), build}, {QStringLiteral("resetMs"), resetMs}});
    return {{QStringLiteral("count"), n},
            {QStringLiteral("devices"), devices},
            {QStringLiteral("server"), QJsonObject{{QStringLiteral("size"), double(imageSize)}}}};
}

// What a case drives: the real window, or the session alone (headless).
struct Front {
    // Set only when open() builds the window; alone is set only on the headless path.
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<UpdateSession> alone;
    // The window owns its own session; a case reaches it through here, whichever front it drives.
    UpdateSession &session() { return form ? form->session() : *alone; }
};

// Builds the front for a case. The profile defaults to the lab's unless one is passed. trustedKeys
// are the only key files the session is given. pickedFile is what the firmware chooser answers
// when the window asks.
Front open(const LabChild &lab, const QString &dataDir, bool headless, const NetworkProfile *profile = nullptr,
           const QString &pickedFile = QString(), const QStringList &trustedKeys = {})
{
    Front front;
    SessionEnvironment session;
    session.profile = profile ? *profile : lab.profile();
    session.appDataDir = dataDir;
    // Beyond the existing note, this leaves trustedKeyFiles as the only source of keys, which the
    // verify case relies on.
    session.trustedKeysFolder = QString(); // never the host's
    session.trustedKeyFiles = trustedKeys;
    if (headless) {
        front.alone = std::make_unique<UpdateSession>(session);
        // Only the headless path calls start() here; the window path only builds and shows the
        // form.
        front.alone->start();
        return front;
    }
    MainFormEnvironment env;
    env.session = session;
    // Stubs stand in for the adapter list and the dialogs, so nothing waits for a user. There is
    // one loopback adapter, stopping is always confirmed, and the chooser returns pickedFile.
    env.adapters = [] { return QList<Adapter>{{QStringLiteral("lo"), QStringLiteral("127.0.0.1")}}; };
    env.confirmStop = [](QWidget *) { return true; };
    env.chooseFirmware = [pickedFile](QWidget *) { return pickedFile; };
    front.form = std::make_unique<TMainForm>(env);
    front.form->show();
    return front;
}

// machine_told_apart carries r.realtime. stallText reads it to decide whether net and machine
// figures mean anything.
QJsonObject stallJson(const StallProbe::Result &r)
{
    return {{QStringLiteral("raw_ms"), r.rawMs}, {QStringLiteral("net_ms"), r.netMs},
            {QStringLiteral("machine_ms"), r.machineMs}, {QStringLiteral("machine_told_apart"), r.realtime}};
}

// Prints {"error": what} as the child's last stdout line. runChild parses the last line, so the
// parent records this object as the case's result. The process then exits with status 1.
void fail(const char *what)
{
    printf("%s\n", QJsonDocument(QJsonObject{{QStringLiteral("error"), QString::fromLatin1(what)}})
                       .toJson(QJsonDocument::Compact).constData());
    exit(1);
}

// Measures how long n devices take to reach the table, counted from the lab's first logged
// datagram. Also records the longest stall while they arrive, then CPU per explicit search round
// once all devices are known. Devices report build v1.2.3-45, with a 10000-byte image and resetMs
// 500.
QJsonObject discoveryCase(const QString &labPath, int n, bool headless)
{
    QTemporaryDir dir;
    LabChild lab;
    if (!lab.start(labPath, scenario(n, QStringLiteral("v1.2.3-45"), 10000, 500), dir.path()))
        fail("lab did not start");
    // An update server that never answers holds the search back for a
    // second, so the probe sees discovery only, not the window being built.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost);
    NetworkProfile profile = lab.profile();
    profile.updateFolderUrl = QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort());
    // With nothing answering on that port, the one-second timeout bounds how long the update check
    // waits.
    profile.updateCheckTimeoutSec = 1;
    Front front = open(lab, dir.path(), headless, &profile);
    UpdateSession &session = front.session();
    // 300 ms pass before the probe starts, so startup falls outside its stall figures.
    waitMs(300);
    StallProbe probe;
    probe.start();
    qint64 doneAt = 0;
    // Records only the first moment the table holds exactly n rows; later calls leave doneAt
    // alone.
    auto allRows = [&] {
        if (session.table().rowCount() == n && !doneAt)
            doneAt = QDateTime::currentMSecsSinceEpoch();
    };
    // The window's grid says when its last row arrives; alone, the table is polled.
    if (front.form)
        QObject::connect(front.form->Grid1->model(), &QAbstractItemModel::rowsInserted, allRows);
    // The predicate polls the table too. That covers the headless front, which has no grid signal,
    // and a window whose last rowsInserted came before the connection. The wait is capped at 30 s.
    if (!waitUntil([&] { allRows(); return doneAt != 0; }, 30000)) {
        // This goes to stderr, which runChild forwards to the parent's stderr, so the reason shows
        // in the bench log next to the error result.
        fprintf(stderr, "rows %d of %d, workers running %d, status requests seen by the lab %d\n",
                session.table().rowCount(), n, session.runningWorkers(), int(lab.events(QStringLiteral("http")).size()));
        fail("not all rows arrived");
    }
    const StallProbe::Result stall = probe.stop();
    const auto datagrams = lab.events(QStringLiteral("datagram"));
    // The lab's "t" is subtracted from this process's epoch clock, so both are taken as epoch
    // milliseconds. If the lab logged no datagram, rows_ms comes out as 0.
    const qint64 first = datagrams.isEmpty() ? doneAt : qint64(datagrams.first()[QStringLiteral("t")].toDouble());

    // Rounds once every device is known: one request, n replies, no query.
    session.discovery().repeatTimer().stop();
    waitMs(1000);
    // The second of quiet before this lets late status requests land first, so extraQueries counts
    // only requests made during the rounds.
    const int queriesBefore = int(lab.events(QStringLiteral("http")).size());
    const int rounds = 10;
    const double cpu0 = cpuSeconds();
    // Each round is one startSearch plus 300 ms of event loop. The CPU figure therefore includes
    // handling the replies and the idle loop. For example, 0.02 CPU seconds over 10 rounds gives 2
    // ms per round.
    for (int r = 0; r < rounds; ++r) {
        session.startSearch();
        waitMs(300);
    }
    const double cpuPerRound = (cpuSeconds() - cpu0) / rounds * 1000.0;
    // Status requests the lab saw during the rounds; the comment above says none are expected once
    // every device is known.
    const int extraQueries = int(lab.events(QStringLiteral("http")).size()) - queriesBefore;
    return {{QStringLiteral("case"), QStringLiteral("discovery")}, {QStringLiteral("n"), n},
            {QStringLiteral("headless"), headless},
            {QStringLiteral("rows_ms"), double(doneAt - first)}, {QStringLiteral("stall"), stallJson(stall)},
            {QStringLiteral("cpu_ms_per_round"), cpuPerRound}, {QStringLiteral("extra_queries"), extraQueries}};
}

struct CurlRun {
    double seconds = 0;
    // Time of the whole run, from the first curl started to the last one reaped.
    double cpuSeconds = 0; // of all the curl processes together
};

// Starts n curl uploads of file at once, one per device ip from the lab's devices list, all on the
// lab's one ftp port. --noproxy * keeps proxy settings out of the path. Each process is waited for
// up to 600 s in start order, then deleted. Uses devices[0..n-1], so the lab must report at least
// n devices.
CurlRun curlBaseline(const LabChild &lab, const QString &file, int n)
{
    const double cpu0 = childrenCpuSeconds();
    QList<QProcess *> curls;
    QElapsedTimer t;
    t.start();
    const int port = lab.ports[QStringLiteral("ftp")].toInt();
    const QJsonArray devices = lab.ports[QStringLiteral("devices")].toArray();
    for (int i = 0; i < n; ++i) {
        auto *p = new QProcess;
        // In curl's FTP URLs, %2F makes the path start at the server root rather than the login
        // folder. singlecwd has curl change folder once, with the full path.
        p->start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                                          QStringLiteral("--ftp-method"), QStringLiteral("singlecwd"),
                                          QStringLiteral("-T"), file,
                                          QStringLiteral("ftp://") + devices[i].toObject()[QStringLiteral("ip")].toString()
                                              + u':' + QString::number(port) + QStringLiteral("/%2Fupdate/firmware.naxo")});
        curls << p;
    }
    for (QProcess *p : curls) {
        p->waitForFinished(600000);
        delete p;
    }
    // CPU is the change in childrenCpuSeconds across the run, so it covers the curl processes
    // reaped in between.
    return {t.elapsed() / 1000.0, childrenCpuSeconds() - cpu0};
}

// Uploads a 16 MiB image to n devices through the tool and records wall time, throughput, CPU per
// MB net of probe overhead, stalls, peak memory and failures. It then runs curl on the same file
// and devices for comparison.
QJsonObject batchCase(const QString &labPath, int n, bool headless)
{
    // 16 * 1024 * 1024 = 16,777,216 bytes per device.
    const qint64 size = 16 * 1024 * 1024;
    QTemporaryDir dir;
    LabChild lab;
    if (!lab.start(labPath, scenario(n, QStringLiteral("v1.0.0-1"), size, 500), dir.path()))
        fail("lab did not start");
    Front front = open(lab, dir.path(), headless);
    UpdateSession &session = front.session();
    if (!waitUntil([&] { return session.table().rowCount() == n; }, 60000))
        fail("not all rows arrived");
    StallProbe probe;
    probe.start();
    // What the probes themselves cost (the 1 ms timer, the sleepers) and
    // the idle tool with them, per second: taken off the batch's CPU time,
    // which then compares with curl's. Taken for two seconds before and
    // two after the batch: one short window made the result swing by more
    // than the batch's own cost (negative values at 100 and 250 jobs).
    auto idleCpuPerSec = [] {
        // Returns CPU seconds used per wall second over a two-second idle wait.
        const double idle0 = cpuSeconds();
        QElapsedTimer idleClock;
        idleClock.start();
        waitMs(2000);
        return (cpuSeconds() - idle0) / (idleClock.nsecsElapsed() / 1e9);
    };
    const double overheadBefore = idleCpuPerSec();
    const double cpu0 = cpuSeconds();
    QElapsedTimer batchClock;
    batchClock.start();
    // Epoch time, because the lab's ftp_stored events are compared against it below.
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    // With a window, the start button's handler is used, so the window's own start path is
    // measured; headless, the session is started directly.
    if (front.form)
        front.form->ButtonStartUpdateClick();
    else
        session.startBatch();
    // The batch may run up to 600 s before the case gives up.
    if (!waitUntil([&] { return !session.batchRunning(); }, 600000))
        fail("batch did not end");
    const double wall = (QDateTime::currentMSecsSinceEpoch() - t0) / 1000.0;
    const double spent = cpuSeconds() - cpu0;
    const double batchSeconds = batchClock.nsecsElapsed() / 1e9;
    // Overhead is the mean of the idle rates before and after. For example, with 0.05 CPU s/s over
    // a 10 s batch and 3.0 s spent, batchCpu is 3.0 - 0.5 = 2.5 s.
    const double overheadPerSec = (overheadBefore + idleCpuPerSec()) / 2;
    const double batchCpu = spent - overheadPerSec * batchSeconds;
    const StallProbe::Result stall = probe.stop();
    // Upload time runs from t0 to the latest ftp_stored event. Starting the max at t0 keeps a
    // missing event from going below it.
    qint64 lastStored = t0;
    int stored = 0;
    for (const auto &e : lab.events(QStringLiteral("ftp_stored"))) {
        lastStored = std::max(lastStored, qint64(e[QStringLiteral("t")].toDouble()));
        // Only stores of the full image count; the comparison adds 1 for each match.
        stored += e[QStringLiteral("size")].toDouble() == double(size);
    }
    // For example, n = 100 gives 1600 MB. The divisor is floored at 1 ms, so no stored events do
    // not divide by zero.
    const double mb = double(size) * n / (1024.0 * 1024.0);
    const double toolMBps = mb / std::max(0.001, (lastStored - t0) / 1000.0);
    int failed = 0;
    QJsonArray failures;
    // Counts rows whose progress text begins "Update failed". Each distinct message is kept once.
    for (int i = 0; i < session.table().rowCount(); ++i) {
        const QString &text = session.table().rowAt(i).Progress;
        if (text.startsWith(QLatin1String("Update failed"))) {
            ++failed;
            if (!failures.contains(text))
                failures.append(text);
        }
    }
    // VmHWM is Linux's peak resident size for this process. It is read before the curl baseline
    // starts.
    const double peak = memoryMb("VmHWM:");
    // Curl gets the same file the session loaded and the same lab devices, after the tool's batch
    // has ended.
    const CurlRun curl = curlBaseline(lab, session.firmware().file(), n);
    const double curlSeconds = curl.seconds;
    const double curlMBps = mb / std::max(0.001, curlSeconds);
    return {{QStringLiteral("case"), QStringLiteral("batch")}, {QStringLiteral("n"), n},
            {QStringLiteral("headless"), headless},
            {QStringLiteral("batch_wall_s"), wall}, {QStringLiteral("upload_s"), (lastStored - t0) / 1000.0},
            {QStringLiteral("tool_MBps"), toolMBps}, {QStringLiteral("curl_s"), curlSeconds},
            {QStringLiteral("curl_MBps"), curlMBps}, {QStringLiteral("ratio"), toolMBps / curlMBps},
            {QStringLiteral("stall"), stallJson(stall)}, {QStringLiteral("peak_rss_mb"), peak},
            {QStringLiteral("uploads_complete"), stored}, {QStringLiteral("failed_jobs"), failed},
            {QStringLiteral("failures"), failures},
            {QStringLiteral("cpu_ms_per_mb"), batchCpu * 1000.0 / mb},
            {QStringLiteral("probe_cpu_per_s"), overheadPerSec},
            {QStringLiteral("curl_cpu_ms_per_mb"), curl.cpuSeconds * 1000.0 / mb}};
}

// "Select Firmware Manually" with a 256 MiB file, through the window: how
// long the UI thread stalls while the file is hashed (signed: and its
// minisign signature verified with a trusted key, in the same read), and
// how long until its digest (and signer) is shown.
QJsonObject pickCase(const QString &labPath, bool withSignature)
{
    QTemporaryDir dir;
    LabChild lab;
    if (!lab.start(labPath, scenario(1, QStringLiteral("v1.2.3-45"), 10000, 500), dir.path()))
        fail("lab did not start");
    const QString path = dir.path() + QStringLiteral("/NAXO_S_v9.9.9-9.naxo");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            fail("no room for the file");
        // A 1 MiB block of 'n' written 256 times gives 268,435,456 bytes. The block closes the
        // file before it is hashed.
        QByteArray block(1 << 20, 'n');
        for (int i = 0; i < 256; ++i)
            f.write(block);
    }
    QStringList keys;
    if (withSignature) {
        // Made by Debian's minisign, as a release would be.
        const QString pub = dir.path() + QStringLiteral("/release.pub"), key = dir.path() + QStringLiteral("/release.key");
        QProcess make;
        make.start(QStringLiteral("minisign"), {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub,
                                                QStringLiteral("-s"), key});
        QProcess sign;
        // The key must exist before signing starts, so the case waits for make first.
        if (!make.waitForFinished(30000) || make.exitCode() != 0)
            fail("minisign could not make a key (is it installed?)");
        sign.start(QStringLiteral("minisign"), {QStringLiteral("-S"), QStringLiteral("-s"), key, QStringLiteral("-m"), path});
        if (!sign.waitForFinished(120000) || sign.exitCode() != 0)
            fail("minisign could not sign");
        // Only this public key goes to the session as trusted.
        keys << pub;
    }
    // This case always uses the window, because the click below is the form's handler; the chooser
    // stub hands back path.
    Front front = open(lab, dir.path(), false, nullptr, path, keys);
    UpdateSession &session = front.session();
    // Waiting for the update check to end keeps its work out of the stall figures.
    if (!waitUntil([&] { return session.firmware().checkDone(); }, 30000))
        fail("the update check did not end");
    waitMs(300);
    StallProbe probe;
    probe.start();
    waitMs(50); // the probe's timer has fired, so a click that holds the loop shows as a gap
    QElapsedTimer t;
    t.start();
    front.form->ButtonLoadFirmwareClick();
    // digest_ms runs from the click until a non-empty digest is seen, capped at 60 s.
    if (!waitUntil([&] { return !session.firmware().sha256().isEmpty(); }, 60000))
        fail("no digest");
    const double digestMs = t.nsecsElapsed() / 1e6;
    // In the verify case the run fails unless the signature state is Verified, so a digest alone
    // is not enough.
    if (withSignature && session.firmware().signature() != SignatureState::Verified)
        fail("the signature did not verify");
    // Another 100 ms keeps the probe running past the digest, so any stall right after it still
    // counts.
    waitMs(100);
    const StallProbe::Result stall = probe.stop();
    return {{QStringLiteral("case"), withSignature ? QStringLiteral("verify") : QStringLiteral("pick")},
            {QStringLiteral("mb"), 256}, {QStringLiteral("digest_ms"), digestMs}, {QStringLiteral("stall"), stallJson(stall)}};
}

// 100,000 replies from made-up MACs at one address that never answers its
// status query, while one real device answers: how long until the real
// device is listed, and what the flood costs in memory.
QJsonObject floodCase(const QString &labPath)
{
    QTemporaryDir dir;
    LabChild lab;
    if (!lab.start(labPath, scenario(1, QStringLiteral("v1.2.3-45"), 10000, 500), dir.path()))
        fail("lab did not start");
    NetworkProfile profile = lab.profile();
    // Linux routes all of 127/8 to loopback, so this address needs no setup.
    const QHostAddress flooder(QStringLiteral("127.0.0.50"));
    QTcpServer silent, silentServer;
    // A listener on the flooder's address and device HTTP port accepts status queries and never
    // answers. They hang until the session gives up rather than being refused.
    silent.listen(flooder, profile.deviceHttpPort);
    silentServer.listen(QHostAddress::LocalHost);
    // As in the discovery case, an update server that never answers makes the check end on its
    // one-second timeout.
    profile.updateFolderUrl = QStringLiteral("http://127.0.0.1:%1/").arg(silentServer.serverPort());
    profile.updateCheckTimeoutSec = 1;
    {
        // A socket bound to port 0 gets a free port from the system. The number is kept for the
        // session's discovery and the socket closes at the end of the block, so the session can
        // bind it.
        QUdpSocket probe;
        probe.bind(QHostAddress::AnyIPv4, 0);
        profile.discoveryLocalPort = probe.localPort();
    }
    // Taken before the session exists, so rss_growth_mb covers the session and everything the
    // flood makes it hold.
    const double rssBefore = memoryMb("VmRSS:");
    std::atomic_bool stop{false};
    std::atomic_int sent{0};
    const quint16 port = profile.discoveryLocalPort;
    // The thread sends 100,000 made-up replies from the flooder's address to the session's
    // discovery port. stop and sent are shared with it by reference.
    std::thread flood([&stop, &sent, flooder, port] { lab::floodDiscoveryReplies(flooder, port, 100000, stop, sent); });
    Front front = open(lab, dir.path(), true, &profile);
    UpdateSession &session = front.session();
    StallProbe probe;
    probe.start();
    qint64 searchAt = 0, listedAt = 0;
    // The search is taken to start when the update check ends. The real device counts as listed
    // when the first row appears. If that never happens within 30 s, listedAt stays 0 and
    // listed_ms is reported as -1.
    waitUntil([&] {
        if (!searchAt && session.firmware().checkDone())
            searchAt = QDateTime::currentMSecsSinceEpoch();
        if (searchAt && !listedAt && session.table().rowCount() >= 1)
            listedAt = QDateTime::currentMSecsSinceEpoch();
        return listedAt != 0;
    }, 30000);
    waitUntil([&] { return sent == 100000; }, 60000); // the whole flood, in the event loop
    waitMs(1000);
    const StallProbe::Result stall = probe.stop();
    // Stop is set before the join, so the thread can end even if it has not sent everything.
    stop = true;
    flood.join();
    return {{QStringLiteral("case"), QStringLiteral("flood")}, {QStringLiteral("sent"), int(sent)},
            {QStringLiteral("listed_ms"), listedAt ? double(listedAt - searchAt) : -1.0},
            {QStringLiteral("rows"), session.table().rowCount()}, {QStringLiteral("stall"), stallJson(stall)},
            {QStringLiteral("rss_growth_mb"), memoryMb("VmRSS:") - rssBefore},
            {QStringLiteral("peak_rss_mb"), memoryMb("VmHWM:")}};
}

// One device that streams its install reply as fast as the window reads it
// for 30 s: what the tool keeps of it (row, log) and its peak memory.
QJsonObject replyCase(const QString &labPath)
{
    QTemporaryDir dir;
    LabChild lab;
    // QJsonObject and QJsonArray hand out copies, so the device is edited and then written back at
    // each level to reach the scenario.
    QJsonObject s = scenario(1, QStringLiteral("v1.0.0-1"), 256 * 1024, 500);
    QJsonArray devices = s[QStringLiteral("devices")].toArray();
    QJsonObject device = devices[0].toObject();
    device[QStringLiteral("installFloodMs")] = 30000;
    devices[0] = device;
    s[QStringLiteral("devices")] = devices;
    if (!lab.start(labPath, s, dir.path()))
        fail("lab did not start");
    Front front = open(lab, dir.path(), false);
    UpdateSession &session = front.session();
    if (!waitUntil([&] { return session.table().rowCount() == 1; }, 30000))
        fail("the device was not listed");
    const double rssBefore = memoryMb("VmRSS:");
    front.form->ButtonStartUpdateClick();
    // A verdict means no ledger entry is left unsettled and the batch has ended, within 120 s.
    if (!waitUntil([&] { return session.ledger().unsettled() == 0 && !session.batchRunning(); }, 120000))
        fail("no verdict");
    // The device's update log is looked up by the MAC in row 0. logChars sums the text of every
    // kept line.
    const QString mac = session.table().rowAt(0).MAC;
    qint64 logChars = 0;
    const QList<UpdateLogLine> log = session.updateLog(mac);
    for (const UpdateLogLine &l : log)
        logChars += l.text.size();
    const QList<QJsonObject> end = lab.events(QStringLiteral("install_flood_end"));
    // Lines sent come from the first install_flood_end event, or 0 if the lab logged none.
    const double linesSent = end.isEmpty() ? 0.0 : end[0][QStringLiteral("lines")].toDouble();
    return {{QStringLiteral("case"), QStringLiteral("reply")}, {QStringLiteral("lines_sent"), linesSent},
            {QStringLiteral("log_lines"), int(log.size())}, {QStringLiteral("log_chars"), double(logChars)},
            {QStringLiteral("verdict"), session.table().rowAt(0).Progress},
            {QStringLiteral("rss_growth_mb"), memoryMb("VmRSS:") - rssBefore},
            {QStringLiteral("peak_rss_mb"), memoryMb("VmHWM:")}};
}

// Lists n devices in the window, waits 10 s, then reads RSS. After a further seconds of idle
// running it reads RSS again; growth is the difference.
QJsonObject soakCase(const QString &labPath, int n, int seconds)
{
    QTemporaryDir dir;
    LabChild lab;
    if (!lab.start(labPath, scenario(n, QStringLiteral("v1.2.3-45"), 10000, 500), dir.path()))
        fail("lab did not start");
    Front front = open(lab, dir.path(), false);
    if (!waitUntil([&] { return front.session().table().rowCount() == n; }, 30000))
        fail("not all rows arrived");
    waitMs(10000); // settle: a few rounds, caches warm
    const double idle = memoryMb("VmRSS:");
    waitMs(seconds * 1000);
    const double after = memoryMb("VmRSS:");
    return {{QStringLiteral("case"), QStringLiteral("soak")}, {QStringLiteral("n"), n},
            {QStringLiteral("seconds"), seconds}, {QStringLiteral("idle_rss_mb"), idle},
            {QStringLiteral("growth_mb"), after - idle}, {QStringLiteral("rows"), front.session().table().rowCount()}};
}

// Runs this same binary as a child with args, its stderr going to ours, with no time limit. Only
// the last stdout line is parsed, so earlier prints do not matter. A line that is not a JSON
// object gives an empty object.
QJsonObject runChild(const QString &self, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(self, args);
    p.waitForFinished(-1);
    const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object();
}

// Fixed-point text, for example fmt(9.14) gives "9.1" and fmt(9.14, 0) gives "9".
QString fmt(double v, int decimals = 1)
{
    return QString::number(v, 'f', decimals);
}

// "net 9.1 ms (raw 48.0 ms; the machine itself stalled up to 45.2 ms)":
// the net figure is the tool's, the raw one what a user of this machine felt.
QString stallText(const QJsonObject &result)
{
    const QJsonObject s = result[QStringLiteral("stall")].toObject();
    // Without a real-time probe there is no machine figure to take off, so only the raw stall is
    // shown.
    if (!s[QStringLiteral("machine_told_apart")].toBool())
        return fmt(s[QStringLiteral("raw_ms")].toDouble()) + QStringLiteral(" ms (machine stalls not told apart: no real-time priority)");
    QString text = QStringLiteral("net %1 ms (raw %2 ms; the machine itself stalled up to %3 ms")
                       .arg(fmt(s[QStringLiteral("net_ms")].toDouble()), fmt(s[QStringLiteral("raw_ms")].toDouble()),
                            fmt(s[QStringLiteral("machine_ms")].toDouble()));
    // Only results that went through medianRun carry net_ms_of_runs, so single runs show no list.
    const QJsonArray runs = result[QStringLiteral("net_ms_of_runs")].toArray();
    if (!runs.isEmpty()) {
        QStringList each;
        for (const auto &v : runs)
            each << fmt(v.toDouble());
        text += QStringLiteral("; median run of ") + each.join(QStringLiteral(" / "));
    }
    return text + u')';
}

// Three runs of a short case, and the one with the median net stall stands
// for them, with every run's figure kept: a host that takes the CPU away
// now and then inflates single runs, and it should not decide the row.
QJsonObject medianRun(QList<QJsonObject> runs)
{
    // Net stall in ms of one run's result.
    auto net = [](const QJsonObject &r) { return r[QStringLiteral("stall")].toObject()[QStringLiteral("net_ms")].toDouble(); };
    QJsonArray each;
    for (const QJsonObject &r : runs)
        each.append(net(r));
    // The list of nets is taken before sorting, so it keeps run order. runs is a copy, so sorting
    // leaves the caller's list alone.
    std::sort(runs.begin(), runs.end(), [&](const QJsonObject &a, const QJsonObject &b) { return net(a) < net(b); });
    // For three runs, index 1 is the middle one. For example, nets 12, 9 and 30 give each [12, 9,
    // 30] and pick the run with 12.
    QJsonObject median = runs[runs.size() / 2];
    median[QStringLiteral("net_ms_of_runs")] = each;
    return median;
}

} // namespace

int main(int argc, char **argv)
{
    naxo::InitCurl(); // before any thread exists
    // Set before QApplication chooses a platform, so the window is built without a display.
    // QProcess children inherit the variable.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser p;
    const QCommandLineOption lab(QStringLiteral("lab"), QStringLiteral("naxo-lab"), QStringLiteral("path"));
    const QCommandLineOption micro(QStringLiteral("micro"), QStringLiteral("naxo_microbench"), QStringLiteral("path"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("JSON file"), QStringLiteral("path"));
    const QCommandLineOption caseOpt(QStringLiteral("case"), QStringLiteral("child case"), QStringLiteral("name"));
    // Defaults: 50 devices and a 300 s soak.
    const QCommandLineOption n(QStringLiteral("n"), QStringLiteral("devices"), QStringLiteral("N"), QStringLiteral("50"));
    const QCommandLineOption soak(QStringLiteral("soak"), QStringLiteral("soak seconds"), QStringLiteral("s"), QStringLiteral("300"));
    const QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("the session alone, no window"));
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("run only these groups: discovery,batch,pick,verify,flood,reply,soak,micro"),
                                  QStringLiteral("list"));
    p.addOptions({lab, micro, out, caseOpt, n, soak, headless, only});
    p.process(app);
    const QString labPath = p.value(lab);

    // Child mode runs one case and prints its result as one compact JSON line. A name not matched
    // above runs the soak case.
    if (p.isSet(caseOpt)) {
        QJsonObject r;
        const QString c = p.value(caseOpt);
        if (c == QLatin1String("discovery"))
            r = discoveryCase(labPath, p.value(n).toInt(), p.isSet(headless));
        else if (c == QLatin1String("batch"))
            r = batchCase(labPath, p.value(n).toInt(), p.isSet(headless));
        else if (c == QLatin1String("pick") || c == QLatin1String("verify"))
            r = pickCase(labPath, c == QLatin1String("verify"));
        else if (c == QLatin1String("flood"))
            r = floodCase(labPath);
        else if (c == QLatin1String("reply"))
            r = replyCase(labPath);
        else
            r = soakCase(labPath, p.value(n).toInt(), p.value(soak).toInt());
        printf("%s\n", QJsonDocument(r).toJson(QJsonDocument::Compact).constData());
        return 0;
    }

    // Parent mode: each case runs as a child of this same executable, one after another.
    const QString self = QCoreApplication::applicationFilePath();
    QJsonArray results;
    // Every child result goes into results, including all three discovery runs, even though the
    // table uses only their median.
    auto child = [&](const QStringList &args) {
        fprintf(stderr, "bench: %s\n", qPrintable(args.join(u' ')));
        const QJsonObject r = runChild(self, QStringList{QStringLiteral("--lab"), labPath} + args);
        results.append(r);
        return r;
    };
    auto discovery = [&](int count, bool alone = false) {
        QStringList args{QStringLiteral("--case"), QStringLiteral("discovery"), QStringLiteral("--n"), QString::number(count)};
        if (alone)
            args << QStringLiteral("--headless");
        // Discovery cases are short, so each is run three times and the median by net stall stands
        // for them.
        return medianRun({child(args), child(args), child(args)});
    };
    auto batch = [&](int count, bool alone = false) {
        QStringList args{QStringLiteral("--case"), QStringLiteral("batch"), QStringLiteral("--n"), QString::number(count)};
        if (alone)
            args << QStringLiteral("--headless");
        return child(args);
    };
    // With no --only, every group is wanted.
    const QStringList groups = p.isSet(only) ? p.value(only).split(u',') : QStringList();
    auto wanted = [&groups](const char *group) { return groups.isEmpty() || groups.contains(QLatin1String(group)); };
    QList<QJsonObject> discoveries, batches;
    if (wanted("discovery"))
        discoveries = {discovery(50), discovery(250), discovery(1000), discovery(250, true)};
    if (wanted("batch"))
        batches = {batch(20), batch(100), batch(250), batch(100, true)};
    // An empty object marks a skipped group, and the table leaves out its rows.
    const QJsonObject pickResult = wanted("pick") ? child({QStringLiteral("--case"), QStringLiteral("pick")}) : QJsonObject();
    const QJsonObject verifyResult = wanted("verify") ? child({QStringLiteral("--case"), QStringLiteral("verify")}) : QJsonObject();
    const QJsonObject floodResult = wanted("flood") ? child({QStringLiteral("--case"), QStringLiteral("flood")}) : QJsonObject();
    const QJsonObject replyResult = wanted("reply") ? child({QStringLiteral("--case"), QStringLiteral("reply")}) : QJsonObject();
    const QJsonObject s250 = wanted("soak")
        ? child({QStringLiteral("--case"), QStringLiteral("soak"), QStringLiteral("--n"), QStringLiteral("250"),
                 QStringLiteral("--soak"), p.value(soak)})
        : QJsonObject();
    QJsonObject microResults;
    if (p.isSet(micro) && wanted("micro")) {
        QProcess m;
        // These are Google Benchmark flags: JSON output, and at least 0.2 s per benchmark.
        m.start(p.value(micro), {QStringLiteral("--benchmark_format=json"), QStringLiteral("--benchmark_min_time=0.2")});
        m.waitForFinished(-1);
        // Each benchmark's cpu_time is stored under its name and shown in the table as ns. A
        // repeated name keeps its last value.
        for (const auto &b : QJsonDocument::fromJson(m.readAllStandardOutput()).object()[QStringLiteral("benchmarks")].toArray())
            microResults.insert(b.toObject()[QStringLiteral("name")].toString(), b.toObject()[QStringLiteral("cpu_time")]);
        results.append(QJsonObject{{QStringLiteral("case"), QStringLiteral("micro_ns")}, {QStringLiteral("results"), microResults}});
    }

    QStringList rows;
    // Appends one row of a Markdown table. The baseline cell may be empty.
    auto row = [&rows](const QString &what, const QString &value, const QString &target, const QString &baseline = QString()) {
        rows << QStringLiteral("| %1 | %2 | %3 | %4 |").arg(what, value, target, baseline);
    };
    rows << QStringLiteral("| measure | value | target | baseline |") << QStringLiteral("|---|---|---|---|");
    // "discovery 250 (session alone)": no window in the process at all.
    auto label = [](const QJsonObject &r) {
        // For example, "250 (session alone)" for a headless run, or just "250" with the window.
        return QString::number(r[QStringLiteral("n")].toInt())
            + (r[QStringLiteral("headless")].toBool() ? QStringLiteral(" (session alone)") : QString());
    };
    for (const QJsonObject &d : discoveries) {
        const QString nn = label(d);
        // The row-merge target applies only from 250 devices up.
        const bool large = d[QStringLiteral("n")].toInt() >= 250;
        row(QStringLiteral("discovery %1: all rows merged").arg(nn), fmt(d[QStringLiteral("rows_ms")].toDouble(), 0) + QStringLiteral(" ms"),
            large ? QStringLiteral("< 2500 ms") : QStringLiteral("-"));
        row(QStringLiteral("discovery %1: longest %2 stall").arg(nn, d[QStringLiteral("headless")].toBool() ? QStringLiteral("event-loop") : QStringLiteral("UI")),
            stallText(d), QStringLiteral("< 16 ms (net)"));
        row(QStringLiteral("discovery %1: CPU per round (known devices)").arg(nn), fmt(d[QStringLiteral("cpu_ms_per_round")].toDouble(), 2) + QStringLiteral(" ms"),
            d[QStringLiteral("n")].toInt() > 250 ? QStringLiteral("-") : QStringLiteral("< 5 ms"));
    }
    for (const QJsonObject &b : batches) {
        const QString nn = label(b);
        const int count = b[QStringLiteral("n")].toInt();
        row(QStringLiteral("batch %1 x 16 MB: wall time (to last completion)").arg(nn), fmt(b[QStringLiteral("batch_wall_s")].toDouble(), 2) + QStringLiteral(" s"), QStringLiteral("-"));
        row(QStringLiteral("batch %1 x 16 MB: upload throughput").arg(nn), fmt(b[QStringLiteral("tool_MBps")].toDouble()) + QStringLiteral(" MB/s (")
                + fmt(b[QStringLiteral("ratio")].toDouble(), 2) + QStringLiteral(" of curl)"),
            QStringLiteral(">= 0.9 of curl"), fmt(b[QStringLiteral("curl_MBps")].toDouble()) + QStringLiteral(" MB/s, ") + QString::number(count) + QStringLiteral(" x curl -T"));
        row(QStringLiteral("batch %1: client CPU per MB uploaded").arg(nn),
            fmt(b[QStringLiteral("cpu_ms_per_mb")].toDouble(), 2) + QStringLiteral(" ms"), QStringLiteral("<= curl's"),
            fmt(b[QStringLiteral("curl_cpu_ms_per_mb")].toDouble(), 2) + QStringLiteral(" ms (curl)"));
        row(QStringLiteral("batch %1: longest %2 stall").arg(nn, b[QStringLiteral("headless")].toBool() ? QStringLiteral("event-loop") : QStringLiteral("UI")),
            stallText(b), QStringLiteral("< 50 ms (net)"));
        // The peak memory target is tighter at 250 devices or more than below.
        row(QStringLiteral("batch %1: peak RSS").arg(nn), fmt(b[QStringLiteral("peak_rss_mb")].toDouble()) + QStringLiteral(" MB"),
            count >= 250 ? QStringLiteral("< 100 MB") : QStringLiteral("< 200 MB"));
        row(QStringLiteral("batch %1: uploads complete / failed jobs").arg(nn),
            QStringLiteral("%1 / %2").arg(b[QStringLiteral("uploads_complete")].toInt()).arg(b[QStringLiteral("failed_jobs")].toInt()),
            QStringLiteral("%1 / 0").arg(count));
    }
    // Verify rows come before pick rows in the table, though pick runs first.
    if (!verifyResult.isEmpty()) {
        row(QStringLiteral("verify a signed 256 MiB file (digest + signature): longest UI stall"), stallText(verifyResult),
            QStringLiteral("< 16 ms (net)"));
        row(QStringLiteral("verify a signed 256 MiB file: verdict shown after"),
            fmt(verifyResult[QStringLiteral("digest_ms")].toDouble(), 0) + QStringLiteral(" ms"), QStringLiteral("-"));
    }
    if (!pickResult.isEmpty()) {
        row(QStringLiteral("pick a 256 MiB file by hand: longest UI stall"), stallText(pickResult), QStringLiteral("< 16 ms (net)"));
        row(QStringLiteral("pick a 256 MiB file by hand: digest shown after"),
            fmt(pickResult[QStringLiteral("digest_ms")].toDouble(), 0) + QStringLiteral(" ms"), QStringLiteral("-"));
    }
    if (!floodResult.isEmpty()) {
        row(QStringLiteral("flood: %1 made-up replies from one address, real device listed after").arg(floodResult[QStringLiteral("sent")].toInt()),
            fmt(floodResult[QStringLiteral("listed_ms")].toDouble(), 0) + QStringLiteral(" ms"), QStringLiteral("< 3000 ms"));
        row(QStringLiteral("flood: rows / RSS growth / peak RSS"),
            QStringLiteral("%1 / %2 MB / %3 MB").arg(floodResult[QStringLiteral("rows")].toInt())
                .arg(fmt(floodResult[QStringLiteral("rss_growth_mb")].toDouble())).arg(fmt(floodResult[QStringLiteral("peak_rss_mb")].toDouble())),
            QStringLiteral("1 / bounded"));
    }
    if (!replyResult.isEmpty()) {
        // arg(double, 0, 'f', 0) prints the line count as a whole number.
        row(QStringLiteral("install reply streamed for 30 s (%1 lines): peak RSS").arg(replyResult[QStringLiteral("lines_sent")].toDouble(), 0, 'f', 0),
            fmt(replyResult[QStringLiteral("peak_rss_mb")].toDouble()) + QStringLiteral(" MB"), QStringLiteral("< 100 MB"));
        row(QStringLiteral("install reply: log lines / characters kept / verdict"),
            QStringLiteral("%1 / %2 / %3").arg(replyResult[QStringLiteral("log_lines")].toInt())
                .arg(replyResult[QStringLiteral("log_chars")].toDouble(), 0, 'f', 0).arg(replyResult[QStringLiteral("verdict")].toString()),
            QStringLiteral("<= 2001 / <= 64 KiB + markers"));
    }
    if (!s250.isEmpty()) {
        row(QStringLiteral("idle RSS, 250 rows"), fmt(s250[QStringLiteral("idle_rss_mb")].toDouble()) + QStringLiteral(" MB"), QStringLiteral("-"));
        row(QStringLiteral("RSS growth, %1 s soak, 250 devices every 2 s").arg(s250[QStringLiteral("seconds")].toInt()),
            fmt(s250[QStringLiteral("growth_mb")].toDouble(), 2) + QStringLiteral(" MB"), QStringLiteral("< 1 MB"));
    }
    // QJsonObject keeps its keys sorted, so micro rows come in name order.
    for (auto it = microResults.begin(); it != microResults.end(); ++it)
        row(QStringLiteral("micro: ") + it.key(), fmt(it.value().toDouble(), 0) + QStringLiteral(" ns"), QStringLiteral("-"));
    // The table goes to stdout; children's progress and errors went to stderr.
    printf("%s\n", qPrintable(rows.join(u'\n')));

    if (p.isSet(out)) {
        // Creates the output file's folder first. The file holds every child result and the same
        // table text.
        QDir().mkpath(QFileInfo(p.value(out)).path());
        QFile f(p.value(out));
        if (f.open(QIODevice::WriteOnly))
            f.write(QJsonDocument(QJsonObject{{QStringLiteral("results"), results}, {QStringLiteral("table"), rows.join(u'\n')}}).toJson());
    }
    return 0;
}
