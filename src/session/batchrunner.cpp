#include "session/batchrunner.h"
#include "core/batchreport.h"
#include "core/logcategories.h"
#include "session/devicediscovery.h"
#include "workers/filetask.h"
#include "session/firmwarechoice.h"
#include "session/verdictbook.h"
#include "session/workerregistry.h"
#include "workers/sendftp.h"

#include <QFileInfo>
#include <QThread>
#include <utility>

namespace naxo {

namespace {
constexpr qint64 kJobStartSliceNs = 2'000'000;
}

BatchRunner::BatchRunner(const NetworkProfile &profile, WorkerRegistry &workers, DeviceTable &table,
                         const FirmwareChoice &firmware, VerdictBook &verdicts, DeviceDiscovery &discovery,
                         QObject *parent)
    : QObject(parent), m_profile(profile), m_workers(workers), m_table(table), m_firmware(firmware),
      m_verdicts(verdicts), m_discovery(discovery), m_starter(kJobStartSliceNs, [this] { return startNextJob(); })
{
    m_followTimer.setSingleShot(true);
    connect(&m_followTimer, &QTimer::timeout, this, &BatchRunner::endFollowing);
}

void BatchRunner::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_queue.clear(); // jobs not started yet never start
    m_followTimer.stop();
    m_joining.clear();
    if (m_running && m_verdicts.openCount() > 0) {
        m_verdicts.interruptOpen();
        qCInfo(lcRun) << "batch interrupted:" << m_verdicts.ledger().counts().failed << "devices without a verdict";
        writeReport();
    }
}

bool BatchRunner::start(const StartPolicy &policy, const QString &reportFolder)
{
    if (m_running || m_stopped)
        return false;
    // With trusted keys, only a firmware whose signature verified (or a
    // file sent unsigned by explicit choice) starts a batch.
    m_refusal = m_firmware.trust().required ? m_firmware.whyNotSendable() : QString();
    if (!m_refusal.isEmpty()) {
        qCInfo(lcBatch).noquote() << "no batch:" << m_refusal;
        return false;
    }
    m_running = true;
    m_reportFolder = reportFolder;
    emit started();
    // Every job is counted at once; they start a slice per event-loop pass,
    // since creating a few hundred threads in one go would hold the UI
    // thread for a noticeable time.
    m_queue = m_table.startUpdate();
    m_rollout.begin(policy, m_queue);
    if (policy.maxParallel > 0)
        setMaxParallelJobs(policy.maxParallel);
    m_jobsLeft = int(m_queue.size());
    QList<DeviceRecord> devices;
    for (const JobTarget &target : std::as_const(m_queue)) {
        devices << recordOf(*m_table.rowByMac(target.mac));
        m_discovery.unwatch(target.mac); // a new job replaces an open verdict
    }
    m_verdicts.beginBatch(devices, m_firmware.expectedBuild());
    qCInfo(lcBatch) << "batch of" << devices.size() << "devices with" << QFileInfo(m_firmware.file()).fileName();
    m_followTimeOver = false;
    m_joining.clear();
    if (m_rollout.following())
        m_followTimer.start(policy.followMs);
    if (m_jobsLeft == 0 && !m_rollout.following()) {
        m_running = false;
        return false;
    }
    // One read and one digest for the whole batch; a change to the file
    // after this point reaches no device.
    m_image.reset();
    // The digest shown for the file (the update check's, or the one taken
    // when it was picked): the bytes read must still be those.
    m_shownSha256 = m_firmware.sha256();
    auto image = std::make_shared<std::shared_ptr<const FirmwareImage>>();
    const QString path = m_firmware.file();
    auto *task = new FileTask([path, image](const std::atomic_bool *cancel) {
        *image = ReadFirmwareImage(path, kMaxFirmwareBytes, cancel);
    });
    m_workers.start(task, this, [this, image](FileTask *) { imageRead(*image); });
    return true;
}

DeviceRecord BatchRunner::recordOf(const DeviceRow &row) const
{
    DeviceRecord o;
    o.mac = row.MAC;
    o.serial = row.SrNr;
    o.name = row.Name;
    o.ip = row.IpAddress;
    o.model = row.Modell;
    o.buildBefore = row.BuildInfo;
    o.expectedBuild = m_firmware.expectedBuild().text;
    o.firmwareName = QFileInfo(m_firmware.file()).fileName();
    o.firmwareSigner = m_firmware.sentUnsigned() ? QStringLiteral("unsigned") : m_firmware.keyId();
    if (m_image)
        o.firmwareSha256 = m_image->sha256;
    return o;
}

void BatchRunner::imageRead(std::shared_ptr<const FirmwareImage> image)
{
    if (m_stopped)
        return;
    const QString &pinned = m_firmware.pinnedSha256();
    const QString &wanted = pinned.isEmpty() ? m_shownSha256 : pinned;
    if (!wanted.isEmpty() && image->usable() && image->sha256 != wanted) {
        qCInfo(lcBatch).noquote() << "firmware" << image->sha256 << "is not the"
                                  << (pinned.isEmpty() ? "checked" : "pinned") << wanted;
        auto refused = std::make_shared<FirmwareImage>();
        refused->fault = TransferFault::WrongDigest;
        image = std::move(refused); // every job fails saying why; nothing reaches a device
    }
    m_image = std::move(image);
    // The report names the digest of the bytes the batch sends; an image
    // that cannot be sent has none, and each job fails saying why.
    m_verdicts.setFirmwareSha256(m_image->sha256);
    m_starter.schedule();
}

bool BatchRunner::startNextJob()
{
    if (m_queue.isEmpty() || m_stopped || m_jobsInFlight >= m_maxParallelJobs || !m_rollout.mayStart(m_queue.first()))
        return false; // the next starts when a running one ends, or the canaries are confirmed
    ++m_jobsInFlight;
    const JobTarget target = m_queue.takeFirst();
    m_verdicts.jobStarted(target.mac);
    auto *job = new TSendFTP(m_discovery.localHost(), target.mac, target.ip, m_image, m_profile);
    TSendFTP::forEachReport(job, this, [this](const JobReport &r) { jobReport(r); });
    m_workers.start(job, this, [this](TSendFTP *done) {
        for (const JobReport &r : done->takeReports()) // any its last notice did not carry
            jobReport(r);
        jobEnded(done);
    }, QThread::LowPriority); // on Linux the job lowers its own priority; this is for elsewhere
    return true;
}

void BatchRunner::jobReport(const JobReport &report)
{
    if (m_stopped)
        return;
    m_verdicts.jobReported(report);
    emit jobReported(report);
}

void BatchRunner::jobEnded(TSendFTP *job)
{
    if (m_stopped)
        return;
    const QString &mac = job->mac(); // the job outlives this handler
    --m_jobsInFlight;
    if (!m_queue.isEmpty())
        m_starter.schedule();
    if (!job->failed())
        m_discovery.watch(mac); // before the verdict book awaits it: its silence from now on counts
    m_verdicts.jobEnded(mac, job->failed(), job->failure());
    --m_jobsLeft;
    emit jobFinished(mac, job->failed());
    finishIfIdle();
}

void BatchRunner::deviceAnswered(const TNaxoInfo &info)
{
    if (!m_rollout.following() || m_stopped || m_joining.contains(info.MAC))
        return;
    const DeviceRow *row = m_table.rowByMac(info.MAC);
    if (!row || m_verdicts.ledger().contains(info.MAC) || !m_rollout.wants(*row))
        return;
    // The first address a device answers from is pinned only if no other
    // address announces its MAC in the next round: two peers claiming one
    // MAC make a conflict, and whichever spoke first must not win.
    m_joining.insert(info.MAC, info.IpAddress);
    QTimer::singleShot(kFollowSettleMs, this, [this, mac = info.MAC, ip = info.IpAddress] { joinIfUncontested(mac, ip); });
}

void BatchRunner::joinIfUncontested(const QString &mac, const QString &ip)
{
    if (!m_joining.remove(mac) || m_stopped)
        return;
    const DeviceRow *row = m_table.rowByMac(mac);
    if (row && row->IpAddress == ip && m_rollout.wants(*row)) {
        const DeviceRecord record = recordOf(*row);
        const std::optional<JobTarget> target = m_table.startUpdateOf(mac);
        m_verdicts.addDevice(record);
        m_discovery.unwatch(mac);
        m_queue.append(*target);
        ++m_jobsLeft;
        qCInfo(lcBatch).noquote() << mac << "answered while following: joins the batch";
        if (m_image)
            m_starter.schedule(); // otherwise the image's arrival starts it
    } else {
        qCInfo(lcBatch).noquote() << mac << "does not join the batch:"
                                  << (row && InConflict(*row) ? "its MAC is in conflict" : "its row changed");
    }
    if (m_followTimeOver && m_joining.isEmpty())
        endFollowing();
}

void BatchRunner::deviceSettled(const QString &mac, const QString &ip, const UpdateOutcome &outcome, bool last)
{
    m_discovery.unwatch(mac);
    const Rollout::Step step = m_rollout.verdict(mac, ip, outcome);
    if (step.gateOpened)
        m_starter.schedule();
    if (!step.haltReason.isEmpty())
        halt(step.haltReason); // settles the devices not started; the last of them writes the report
    if (last && !m_rollout.following())
        writeReport();
    finishIfIdle();
}

void BatchRunner::halt(const QString &reason)
{
    // The jobs not started yet never start; each device says why.
    const QList<JobTarget> left = std::exchange(m_queue, {});
    m_jobsLeft -= int(left.size());
    qCInfo(lcBatch).noquote() << "rollout stops:" << reason << "-" << left.size() << "devices not started";
    for (const JobTarget &target : left)
        m_verdicts.notStarted(target.mac, reason);
    m_followTimer.stop();
    m_joining.clear();
    finishIfIdle();
}

void BatchRunner::endFollowing()
{
    // A device that answered in time still joins once its round has passed.
    m_followTimeOver = true;
    if (!m_joining.isEmpty() && !m_stopped && !m_rollout.halted())
        return;
    m_joining.clear();
    m_rollout.followOver();
    if (m_verdicts.ledger().unsettled() == 0 && m_running)
        writeReport();
    finishIfIdle();
}

void BatchRunner::finishIfIdle()
{
    if (!m_running || m_stopped || m_jobsLeft > 0 || m_rollout.following() || m_verdicts.openCount() > 0
        || m_reportPending)
        return;
    m_running = false;
    emit finished();
}

void BatchRunner::writeReport()
{
    const BatchCounts counts = m_verdicts.ledger().counts();
    if (m_stopped) {
        // Shutting down: written now, before the workers are joined.
        emit reportWritten(m_verdicts.writeReport(m_reportFolder), counts.confirmed, counts.failed);
        return;
    }
    // A batch of hundreds of devices makes a report of megabytes, and each
    // file is synced to disk: off the UI thread, from the records as they
    // are now (a next batch may begin meanwhile).
    // The batch stays open until its report is on disk.
    auto path = std::make_shared<QString>();
    auto *task = new FileTask([folder = m_reportFolder, devices = m_verdicts.ledger().records(), path](
                                  const std::atomic_bool *) { *path = VerdictBook::writeReportOf(folder, devices); });
    m_reportPending = true;
    m_workers.start(task, this, [this, path, counts](FileTask *) {
        m_reportPending = false;
        emit reportWritten(*path, counts.confirmed, counts.failed);
        finishIfIdle();
    });
}

} // namespace naxo
