#include "updatesession.h"
#include "digest.h"
#include "discovery.h"
#include "filetask.h"
#include "httpclient.h"
#include "lookforupdates.h"
#include "sendftp.h"
#include "userfolders.h"
#include "logcategories.h"
#include "wholefile.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>

namespace naxo {

namespace {
constexpr qint64 kDatagramSliceNs = 2'000'000;
// Replies read but not yet handled: a few rounds of the largest rig.
constexpr qsizetype kMaxPendingReplies = 4096;
constexpr qint64 kJobStartSliceNs = 2'000'000;
constexpr int kDeadlineCheckMs = 250;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
}

QString DownloadFolder(const QString &appDataDir)
{
    const QString base = appDataDir.isEmpty() ? RoamingDataFolder() : appDataDir;
    if (base.isEmpty())
        return QString(); // never "/NAXO_Downloads": the caller says there is no folder
    const QString folder = base + QStringLiteral("/") + QString::fromLatin1(kDownloadFolderName);
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder); // a failure shows later as failed downloads
    return QDir::toNativeSeparators(folder + QStringLiteral("/"));
}

UpdateSession::UpdateSession(SessionEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)), m_socket(m_env.profile),
      m_datagramSlicer(kDatagramSliceNs, [this] { return handleNextDatagram(); }),
      m_queries(m_env.profile, m_workers,
                [this](const TNaxoInfo &info, bool succeeded) { onStatusResult(info, succeeded); }),
      m_jobStarter(kJobStartSliceNs, [this] { return startNextJob(); }), m_firmware(m_workers)
{
    qRegisterMetaType<UpdateCheckOutcome>();
    qRegisterMetaType<JobReport>();
    qRegisterMetaType<UpdateOutcome>();
    connect(&m_socket, &DiscoverySocket::datagramIn, this, &UpdateSession::datagramIn);
    connect(&m_firmware, &FirmwareChoice::picked, this, &UpdateSession::firmwareSelected);
    connect(&m_firmware, &FirmwareChoice::digestReady, this, &UpdateSession::firmwareDigestReady);
    // The request repeats while the socket is active; the timer runs from
    // the start, as the window's design has it.
    m_discoveryTimer.setInterval(kDiscoveryIntervalMs);
    connect(&m_discoveryTimer, &QTimer::timeout, this, [this] {
        if (m_socket.isActive())
            sendDiscoveryRequest();
    });
    m_discoveryTimer.start();
    m_deadlineTimer.setInterval(kDeadlineCheckMs);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &UpdateSession::checkDeadlines);
}

UpdateSession::~UpdateSession()
{
    shutdown();
    // Completion handlers still queued for this session will never run
    // now, so the workers they would have released are released here.
    m_workers.releaseFinished();
}

void UpdateSession::start(bool searchAfterCheck)
{
    m_searchAfterCheck = searchAfterCheck;
    m_downloadDir = DownloadFolder(m_env.appDataDir);
    if (m_downloadDir.isEmpty()) {
        // Without a per-user data folder there is nowhere to keep the
        // catalogue, the firmware or a report: said once, and the check is
        // skipped (a file can still be picked by hand).
        emit infoText(QStringLiteral("No per-user data folder (APPDATA is not set): no download folder, so no update "
                                     "check and no batch report"));
        TAktVersions none;
        none.Status = StatusNoCatalogue;
        QMetaObject::invokeMethod(this, [this, none] { onUpdateCheckFinished(none, QString()); }, Qt::QueuedConnection);
        return;
    }
    auto *check = new TLookForUpdates(m_downloadDir, m_env.profile);
    connect(check, &TLookForUpdates::statusText, this, &UpdateSession::infoText, Qt::QueuedConnection);
    connect(check, &TLookForUpdates::progress, this, &UpdateSession::checkProgress, Qt::QueuedConnection);
    m_workers.start(check, this, [this](TLookForUpdates *done) {
        onUpdateCheckFinished(done->result(), done->fileSha256());
    });
}

void UpdateSession::shutdown()
{
    if (m_closing)
        return;
    m_closing = true;
    m_firmware.stop();
    m_jobQueue.clear(); // jobs not started yet never start
    m_discoveryTimer.stop();
    m_deadlineTimer.stop();
    m_followTimer.stop();
    stopSearch();
    m_queries.stop();
    // Stop the jobs and wait for them (bounded). A device may be left
    // mid-update: the front end asked first.
    const int running = m_workers.running();
    QElapsedTimer took;
    took.start();
    const bool all = m_workers.cancelAndJoin(m_env.shutdownWaitMs);
    qCInfo(lcRun).noquote() << QStringLiteral("shutdown: %1 of %2 running workers ended in %3 ms")
                                   .arg(running - m_workers.running())
                                   .arg(running)
                                   .arg(took.elapsed());
    if (!all)
        qCWarning(lcRun).noquote() << m_workers.running() << "workers did not end within" << m_env.shutdownWaitMs << "ms";
}

// ---- Discovery ---------------------------------------------------------

void UpdateSession::setLocalHost(const QString &address)
{
    m_localHost = address;
    m_socket.setLocalHost(address);
}

void UpdateSession::startSearch()
{
    if (m_closing)
        return;
    if (!m_socket.activate()) {
        emit activationFailed();
        return;
    }
    if (sendDiscoveryRequest())
        emit infoText(QStringLiteral("Searching for devices in the network"));
}

void UpdateSession::stopSearch()
{
    m_socket.deactivate();
    m_replies.clear(); // replies to a search that is over
}

void UpdateSession::refresh()
{
    emit infoText(QStringLiteral("Refreshing"));
    stopSearch();
    m_table.clear();
    m_heardRound.clear();
    m_queries.clearQueue();
    startSearch();
}

void UpdateSession::datagramIn(const QByteArray &datagram, const QString &senderAddress)
{
    // Judged as it arrives, before it is queued: only a reply (the length,
    // the mark) is kept, and only what the parse keeps of its first 59
    // bytes. A flood finds the queue full and is dropped at the door.
    if (m_replies.size() >= kMaxPendingReplies)
        return;
    auto reply = ParseDiscoveryReply(datagram);
    if (!reply)
        return;
    m_replies.append({std::move(*reply), senderAddress});
    m_datagramSlicer.schedule();
}

bool UpdateSession::handleNextDatagram()
{
    if (m_replies.isEmpty())
        return false;
    const auto [reply, sender] = m_replies.takeFirst();
    if (!acceptSender(reply.mac, sender))
        return true;
    const auto verdict = m_table.discoveryCheck(reply.mac, sender, reply.length, reply.position);
    // While a device's verdict is open, each of its replies asks for its
    // status (the scheduler keeps it to one query in flight).
    Batch::Awaited *awaited = m_batch.awaited(reply.mac);
    if (awaited)
        awaited->lastSeenRound = m_round;
    if (verdict == DeviceTable::DiscoveryChange::Unchanged && !awaited)
        return true;
    if (verdict == DeviceTable::DiscoveryChange::New && m_table.full())
        return true; // no room for another row: no query for it
    TNaxoInfo info;
    info.LocalHost = m_localHost;
    info.Name = reply.name;
    info.IpAddress = sender;
    info.MAC = reply.mac;
    m_queries.request(info, verdict != DeviceTable::DiscoveryChange::New); // listed devices first
    return true;
}

bool UpdateSession::acceptSender(const QString &mac, const QString &sender)
{
    const DeviceRow *row = m_table.rowByMac(mac);
    if (!row)
        return true; // a device not listed yet
    if (row->IpAddress == sender) {
        m_heardRound.insert(mac, m_round); // one entry per row at most
        return true;
    }
    // From "Start Update" until its verdict a device is reached at one
    // address only: whoever else answers with its MAC changes nothing.
    if (!m_batch.pinnedAddress(mac).isEmpty()) {
        m_batch.otherAddressSeen(mac, sender);
        qCInfo(lcDiscovery).noquote() << mac << "answered from" << sender << "while updated at" << row->IpAddress;
        return false;
    }
    if (InConflict(*row))
        return false;
    // Heard at its own address a moment ago, and now from another: two
    // devices (or a device and an impostor) claim one MAC. Silent at its
    // address for longer, it has moved (a new lease) and its row follows.
    const auto heard = m_heardRound.constFind(mac);
    if (heard != m_heardRound.cend() && m_round - *heard <= kConflictRounds) {
        const QString text = MacConflictText(row->IpAddress, sender);
        qCInfo(lcDiscovery).noquote() << mac << text;
        m_table.settle(mac, UpdateOutcome::failed(FailureKind::Conflict), text);
        return false;
    }
    return true;
}

// ---- Table operations ----------------------------------------------------

QString UpdateSession::toggleUpdate(int row)
{
    return m_table.toggleUpdate(row, !canChangeSettings());
}

QString UpdateSession::selectAll()
{
    if (!canChangeSettings())
        return QString();
    return SelectAllStep(m_table, m_selectAllTag);
}

bool UpdateSession::chooseDevices(const QStringList &macs)
{
    if (!canChangeSettings())
        return false;
    m_table.setAllUpdate(StageCode(JobStage::NotSelected));
    for (const QString &mac : macs) {
        const int row = m_table.findByMac(mac);
        if (row >= 0)
            m_table.toggleUpdate(row, false);
    }
    return true;
}

QString UpdateSession::statusPageUrl(int row) const
{
    if (row < 0 || row >= m_table.rowCount())
        return QString();
    return DeviceUrl(m_table.rowAt(row).IpAddress, m_env.profile.deviceHttpPort, kStatusPagePath);
}

// ---- Update check ----------------------------------------------------------

void UpdateSession::onUpdateCheckFinished(const TAktVersions &result, const QString &checkSha256)
{
    m_firmware.checkFinished(result, m_downloadDir, checkSha256); // closing: done, and nothing adopted
    if (m_closing)
        return;
    const UpdateCheckOutcome outcome = OutcomeOf(result.Status);
    emit updateCheckFinished(outcome, outcome.fileLabel.isEmpty() ? result.FileName : outcome.fileLabel);
    if (!outcome.info.isEmpty())
        emit infoText(outcome.info);
    if (m_searchAfterCheck)
        startSearch();
}

// ---- Firmware and batch --------------------------------------------------

bool UpdateSession::selectFirmware(const QString &path)
{
    if (!canChangeSettings() || path.isEmpty())
        return false;
    m_firmware.pick(path); // says firmwareSelected, then firmwareDigestReady
    emit infoText(QStringLiteral("NAXO Update File was selected manually"));
    return true;
}

bool UpdateSession::startBatch(const StartPolicy &policy)
{
    if (m_batchRunning || m_closing)
        return false;
    emit infoText(QStringLiteral("Updating selected devices"));
    m_batchRunning = true;
    emit batchStarted();
    // Every job is counted at once; they start a slice per event-loop pass,
    // since creating a few hundred threads in one go would hold the UI
    // thread for a noticeable time.
    m_jobQueue = m_table.startUpdate();
    m_rollout.begin(policy, m_jobQueue);
    if (policy.maxParallel > 0)
        setMaxParallelJobs(policy.maxParallel);
    m_runningJobs = int(m_jobQueue.size());
    m_batchExpected = m_firmware.expectedBuild();
    QList<DeviceOutcome> devices;
    for (const JobTarget &target : std::as_const(m_jobQueue))
        devices << outcomeRecordOf(*m_table.rowByMac(target.mac));
    m_batch.begin(devices); // a new job replaces an open verdict
    qCInfo(lcBatch) << "batch of" << devices.size() << "devices with" << QFileInfo(m_firmware.file()).fileName();
    if (m_rollout.following()) {
        m_followTimer.setSingleShot(true);
        m_followTimer.callOnTimeout(this, &UpdateSession::endFollowing, Qt::UniqueConnection);
        m_followTimer.start(policy.followMs);
    }
    if (m_runningJobs > 0 || m_rollout.following()) {
        // One read and one digest for the whole batch; a change to the file
        // after this point reaches no device.
        m_batchImage.reset();
        auto image = std::make_shared<std::shared_ptr<const FirmwareImage>>();
        const QString path = m_firmware.file();
        auto *task = new FileTask([path, image](const std::atomic_bool *cancel) {
            *image = ReadFirmwareImage(path, kMaxFirmwareBytes, cancel);
        });
        m_workers.start(task, this, [this, image](FileTask *) { onBatchImageRead(*image); });
        return true;
    }
    m_batchRunning = false;
    m_selectAllTag = 1;
    emit selectAllTextChanged(QStringLiteral("Select All"));
    emit batchFinished();
    return false;
}

DeviceOutcome UpdateSession::outcomeRecordOf(const DeviceRow &row) const
{
    DeviceOutcome o;
    o.mac = row.MAC;
    o.serial = row.SrNr;
    o.name = row.Name;
    o.ip = row.IpAddress;
    o.model = row.Modell;
    o.buildBefore = row.BuildInfo;
    o.expectedBuild = m_batchExpected.text;
    o.firmwareName = QFileInfo(m_firmware.file()).fileName();
    if (m_batchImage)
        o.firmwareSha256 = m_batchImage->sha256;
    return o;
}

void UpdateSession::followDevice(const QString &mac)
{
    const DeviceRow *row = m_table.rowByMac(mac);
    if (!row || m_batch.contains(mac) || !m_rollout.wants(*row))
        return;
    const DeviceOutcome record = outcomeRecordOf(*row);
    const std::optional<JobTarget> target = m_table.startUpdateOf(mac);
    m_batch.add(record);
    m_jobQueue.append(*target);
    ++m_runningJobs;
    qCInfo(lcBatch).noquote() << mac << "answered while following: joins the batch";
    if (m_batchImage)
        m_jobStarter.schedule(); // otherwise the image's arrival starts it
}

void UpdateSession::halt(const QString &reason)
{
    // The jobs not started yet never start; each device says why.
    const QList<JobTarget> left = std::exchange(m_jobQueue, {});
    m_runningJobs -= int(left.size());
    qCInfo(lcBatch).noquote() << "rollout stops:" << reason << "-" << left.size() << "devices not started";
    for (const JobTarget &target : left) {
        const QString text = NotStartedText(reason);
        const UpdateOutcome outcome = UpdateOutcome::failed(FailureKind::NotStarted);
        m_table.settle(target.mac, outcome, text);
        m_batch.log(target.mac, text);
        settle(target.mac, outcome, text);
    }
    m_followTimer.stop();
    finishBatchIfIdle();
}

void UpdateSession::endFollowing()
{
    m_rollout.followOver();
    if (m_batch.unsettled() == 0 && m_batchRunning)
        writeBatchReport();
    finishBatchIfIdle();
}

void UpdateSession::finishBatchIfIdle()
{
    if (!m_batchRunning || m_runningJobs > 0 || m_rollout.following())
        return;
    m_batchRunning = false;
    showBatchWait();
    emit batchFinished();
}

void UpdateSession::showBatchWait()
{
    // The info line says what is true now: the jobs have ended, and either
    // devices are still to answer after their reset, or every verdict is in
    // and the search goes on as before the batch.
    if (m_batchRunning)
        return;
    const int waiting = m_batch.awaitingCount();
    if (waiting > 0)
        emit infoText(waiting == 1 ? QStringLiteral("Waiting for 1 device to answer after its reset")
                                   : QStringLiteral("Waiting for %1 devices to answer after their reset").arg(waiting));
    else if (m_batch.unsettled() == 0)
        emit infoText(searching() ? QStringLiteral("Searching for devices in the network")
                                  : QStringLiteral("Update finished"));
}

void UpdateSession::onBatchImageRead(std::shared_ptr<const FirmwareImage> image)
{
    if (m_closing)
        return;
    const QString &pinned = m_firmware.pinnedSha256();
    if (!pinned.isEmpty() && image->usable() && image->sha256 != pinned) {
        qCInfo(lcBatch).noquote() << "firmware" << image->sha256 << "is not the pinned" << pinned;
        auto refused = std::make_shared<FirmwareImage>();
        refused->fault = TransferFault::WrongDigest;
        image = std::move(refused); // every job fails saying why; nothing reaches a device
    }
    m_batchImage = std::move(image);
    // The report names the digest of the bytes the batch sends; an image
    // that cannot be sent has none, and each job fails saying why.
    m_batch.setFirmwareSha256(m_batchImage->sha256);
    m_jobStarter.schedule();
}

bool UpdateSession::startNextJob()
{
    if (m_jobQueue.isEmpty() || m_closing || m_jobsInFlight >= m_maxParallelJobs
        || !m_rollout.mayStart(m_jobQueue.first()))
        return false; // the next starts when a running one ends, or the canaries are confirmed
    ++m_jobsInFlight;
    const JobTarget target = m_jobQueue.takeFirst();
    m_batch.jobStarted(target.mac);
    auto *job = new TSendFTP(m_localHost, target.mac, target.ip, m_batchImage, m_env.profile);
    TSendFTP::forEachReport(job, this, [this](const JobReport &r) { onJobReport(r); });
    m_workers.start(job, this, [this](TSendFTP *done) {
        for (const JobReport &r : done->takeReports()) // any its last notice did not carry
            onJobReport(r);
        onJobFinished(done);
    }, QThread::LowPriority); // on Linux the job lowers its own priority; this is for elsewhere
    return true;
}

void UpdateSession::onJobReport(const JobReport &report)
{
    if (m_closing)
        return;
    m_table.applyReport(report);
    m_batch.report(report);
    emit jobReported(report);
}

void UpdateSession::onJobFinished(TSendFTP *job)
{
    if (m_closing)
        return;
    const QString &mac = job->mac(); // the job outlives this handler
    --m_jobsInFlight;
    if (!m_jobQueue.isEmpty())
        m_jobStarter.schedule();
    m_table.completeJob(mac, job->failed());
    m_batch.jobEnded(mac, job->failed());
    if (job->failed()) {
        // Failed before the device took the install: its last report says why.
        settle(mac, UpdateOutcome::failed(FailureOf(job->failure().step)), job->failure().text());
    } else {
        Batch::Awaited awaited;
        awaited.watch = ResetWatch(m_batchExpected, nowMs() + m_env.resetDeadlineMs);
        awaited.lastSeenRound = m_round;
        m_batch.await(mac, awaited);
        if (!m_deadlineTimer.isActive())
            m_deadlineTimer.start();
    }
    emit jobFinished(mac, job->failed());
    --m_runningJobs;
    finishBatchIfIdle();
}

// ---- Verdicts ----------------------------------------------------------------

bool UpdateSession::sendDiscoveryRequest()
{
    // A device that let two whole rounds pass without a reply has been
    // away: for a device that is resetting, that is its reset. One round is
    // not enough, as one datagram can be lost.
    for (const QString &mac : m_batch.awaitedMacs()) {
        Batch::Awaited *awaited = m_batch.awaited(mac);
        if (awaited->lastSeenRound < m_round - 1)
            awaited->watch.deviceGone();
    }
    ++m_round;
    if (m_socket.send(DiscoveryRequest()))
        return true;
    // Shown where the search says what it does, as a failed activation is.
    emit infoText(QStringLiteral("Search request not sent: ") + m_socket.errorString());
    emit searchRequestFailed(m_socket.errorString());
    return false;
}

void UpdateSession::onStatusResult(const TNaxoInfo &info, bool succeeded)
{
    // A query asked before the row was pinned, or before its conflict was
    // seen, may come back from the other address: it is not this row's.
    const DeviceRow *row = m_table.rowByMac(info.MAC);
    const bool pinned = !m_batch.pinnedAddress(info.MAC).isEmpty();
    if (row && row->IpAddress != info.IpAddress && (pinned || InConflict(*row)))
        return;
    // While its verdict is open, an answer that names another MAC is not
    // the device's.
    const bool otherMac = !info.statusMac.isEmpty() && !SameMac(info.statusMac, info.MAC);
    if (succeeded && !(pinned && otherMac)) {
        m_table.merge(info, EntryBuildKey(m_firmware.catalogueEntry())); // the Build Info cell shows what the device says
        if (m_table.rowByMac(info.MAC))
            m_heardRound.insert(info.MAC, m_round); // its address answered just now
        if (m_rollout.following())
            followDevice(info.MAC);
    }
    Batch::Awaited *it = m_batch.awaited(info.MAC);
    if (!it)
        return;
    if (succeeded && otherMac) {
        const QString note = QStringLiteral("The status at %1 names MAC %2: not taken as this device's answer")
                                 .arg(info.IpAddress, info.statusMac);
        if (m_batch.lastLogText(info.MAC) != note)
            m_batch.log(info.MAC, note);
        return;
    }
    if (!succeeded) {
        it->watch.deviceGone();
        return;
    }
    it->lastInfo = info;
    it->haveInfo = true;
    if (it->watch.statusAnswered(info.BuildInfo) == ResetOutcome::Confirmed)
        conclude(info.MAC, ResetOutcome::Confirmed);
}

void UpdateSession::checkDeadlines()
{
    const qint64 now = nowMs();
    QList<std::pair<QString, ResetOutcome>> due;
    for (const QString &mac : m_batch.awaitedMacs()) {
        const ResetOutcome outcome = m_batch.awaited(mac)->watch.timeIs(now);
        if (outcome != ResetOutcome::Waiting)
            due.append({mac, outcome});
    }
    for (const auto &[mac, outcome] : due)
        conclude(mac, outcome);
    if (m_batch.awaitingCount() == 0)
        m_deadlineTimer.stop();
}

void UpdateSession::conclude(const QString &mac, ResetOutcome outcome)
{
    const Batch::Awaited awaited = m_batch.takeAwaited(mac);
    QString text = ResetOutcomeText(outcome, awaited.watch.lastBuild());
    UpdateOutcome verdict = OutcomeOf(outcome);
    // Back from its reset only at another address (a new lease, or someone
    // else): not confirmed from there, and the row says where to look.
    if (outcome != ResetOutcome::Confirmed && !awaited.otherAddress.isEmpty() && !awaited.watch.answeredSinceGone()) {
        text = OtherAddressText(awaited.otherAddress);
        verdict = UpdateOutcome::failed(FailureKind::OtherAddress);
    }
    m_table.settle(mac, verdict, text);
    m_batch.log(mac, text);
    qCInfo(lcBatch).noquote() << mac << text;
    // A device that did not take the update is ticked again by the usual
    // rule, ready for another try.
    if (!verdict.isConfirmed() && awaited.haveInfo)
        m_table.merge(awaited.lastInfo, EntryBuildKey(m_firmware.catalogueEntry()));
    settle(mac, verdict, text, awaited.watch.lastBuild());
}

void UpdateSession::settle(const QString &mac, const UpdateOutcome &outcome, const QString &text,
                           const QString &buildAfter)
{
    emit deviceVerdict(mac, outcome, text);
    // Not asked after its job: the build its row shows, last reported.
    const DeviceRow *row = m_table.rowByMac(mac);
    const QString after = buildAfter.isEmpty() && row ? row->BuildInfo : buildAfter;
    const bool last = m_batch.settle(mac, outcome, text, after);
    const Rollout::Step step = m_rollout.verdict(mac, row ? row->IpAddress : mac, outcome);
    if (step.gateOpened)
        m_jobStarter.schedule();
    if (!step.haltReason.isEmpty())
        halt(step.haltReason); // settles the devices not started; the last of them writes the report
    if (last && !m_rollout.following())
        writeBatchReport();
    showBatchWait();
}

QString UpdateSession::fullProgress(const QString &mac) const
{
    const QString last = m_batch.lastLogText(mac);
    if (!last.isEmpty())
        return last;
    const DeviceRow *row = m_table.rowByMac(mac);
    return row ? row->Progress : QString();
}

void UpdateSession::writeBatchReport()
{
    const QList<DeviceOutcome> devices = m_batch.outcomes();
    const BatchCounts counts = m_batch.counts();
    if (m_downloadDir.isEmpty()) {
        emit batchReportWritten(QString(), counts.confirmed, counts.failed); // nowhere to write it
        return;
    }
    const QString base = m_downloadDir + BatchReportBaseName(QDateTime::currentDateTimeUtc());
    const QString csv = base + QStringLiteral(".csv");
    // The JSON first: once the CSV (the file the front ends name) is there,
    // the whole report is. A download folder that takes no file leaves the
    // path empty: the rows still say it all.
    const bool written = WriteWholeFile(base + QStringLiteral(".json"), BatchReportJson(devices))
        && WriteWholeFile(csv, BatchReportCsv(devices));
    emit batchReportWritten(written ? csv : QString(), counts.confirmed, counts.failed);
}

} // namespace naxo
