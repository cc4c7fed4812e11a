#include "updatesession.h"
#include "discovery.h"
#include "httpclient.h"
#include "lookforupdates.h"
#include "sendftp.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace naxo {

namespace {
constexpr qint64 kDatagramSliceNs = 2'000'000;
constexpr qint64 kJobStartSliceNs = 2'000'000;
}

QString downloadFolder(const QString &appDataDir)
{
    QString base = appDataDir;
    if (base.isEmpty()) {
#ifdef Q_OS_WIN
        base = qEnvironmentVariable("APPDATA"); // the roaming folder, as the tool always used
#else
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    }
    const QString folder = base + QStringLiteral("/") + QString::fromLatin1(kDownloadFolderName);
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder); // a failure shows later as failed downloads
    return QDir::toNativeSeparators(folder + QStringLiteral("/"));
}

UpdateSession::UpdateSession(SessionEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)), m_socket(m_env.profile),
      m_datagramSlicer(kDatagramSliceNs, [this] { return handleNextDatagram(); }),
      m_queries(m_env.profile, m_workers, [this](const TNaxoInfo &info) {
          m_table.merge(info, m_aktVersion.BuildNumber);
      }),
      m_jobStarter(kJobStartSliceNs, [this] { return startNextJob(); })
{
    qRegisterMetaType<UpdateCheckOutcome>();
    qRegisterMetaType<JobReport>();
    connect(&m_socket, &DiscoverySocket::datagramIn, this, &UpdateSession::datagramIn);
    // The request repeats while the socket is active; the timer runs from
    // the start, as the window's design has it.
    m_discoveryTimer.setInterval(kDiscoveryIntervalMs);
    connect(&m_discoveryTimer, &QTimer::timeout, this, [this] {
        if (m_socket.isActive())
            m_socket.send(DiscoveryRequest());
    });
    m_discoveryTimer.start();
}

UpdateSession::~UpdateSession()
{
    shutdown();
    // Completion handlers still queued for this session will never run
    // now, so the workers they would have released are released here.
    m_workers.releaseFinished();
}

void UpdateSession::start()
{
    m_downloadDir = downloadFolder(m_env.appDataDir);
    auto *check = new TLookForUpdates(m_downloadDir, m_env.profile);
    connect(check, &TLookForUpdates::statusText, this, &UpdateSession::infoText, Qt::QueuedConnection);
    connect(check, &TLookForUpdates::progress, this, &UpdateSession::checkProgress, Qt::QueuedConnection);
    const QPointer<TLookForUpdates> guarded(check);
    connect(check, &QThread::finished, this, [this, guarded] {
        if (!guarded)
            return;
        guarded->joined();
        onUpdateCheckFinished(guarded->result());
        guarded->deleteLater();
    });
    m_workers.track(check);
    check->start();
}

void UpdateSession::shutdown()
{
    if (m_closing)
        return;
    m_closing = true;
    m_jobQueue.clear(); // jobs not started yet never start
    m_discoveryTimer.stop();
    stopSearch();
    m_queries.stop();
    // Stop the jobs and wait for them (bounded). A device may be left
    // mid-update: the front end asked first.
    m_workers.cancelAndJoin(m_env.shutdownWaitMs);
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
    m_socket.send(DiscoveryRequest());
    emit infoText(QStringLiteral("Searching for devices in the network"));
}

void UpdateSession::stopSearch()
{
    m_socket.deactivate();
    m_datagrams.clear(); // replies to a search that is over
}

void UpdateSession::refresh()
{
    emit infoText(QStringLiteral("Refreshing"));
    stopSearch();
    m_table.clear();
    m_queries.clearQueue();
    startSearch();
}

void UpdateSession::datagramIn(const QByteArray &datagram, const QString &senderAddress)
{
    m_datagrams.append({datagram, senderAddress});
    m_datagramSlicer.schedule();
}

bool UpdateSession::handleNextDatagram()
{
    if (m_datagrams.isEmpty())
        return false;
    const auto [datagram, sender] = m_datagrams.takeFirst();
    const auto reply = ParseDiscoveryReply(datagram);
    if (!reply)
        return true;
    const auto verdict = m_table.discoveryCheck(reply->mac, sender, reply->length, reply->position);
    if (verdict == TDeviceTable::Verdict::Unchanged)
        return true;
    TNaxoInfo info;
    info.LocalHost = m_localHost;
    info.Name = reply->name;
    info.IpAddress = sender;
    info.MAC = reply->mac;
    m_queries.request(info);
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

QString UpdateSession::statusPageUrl(int row) const
{
    if (row < 0 || row >= m_table.rowCount())
        return QString();
    return deviceUrl(m_table.rowAt(row).IpAddress, m_env.profile.deviceHttpPort, kStatusPagePath);
}

// ---- Update check ----------------------------------------------------------

void UpdateSession::onUpdateCheckFinished(const TAktVersions &result)
{
    m_updateCheckDone = true;
    if (m_closing)
        return;
    m_aktVersion = result;
    m_firmwareFile = FirmwarePath(m_downloadDir, result.FileName);
    const UpdateCheckOutcome outcome = OutcomeOf(result.Status);
    emit updateCheckFinished(outcome, outcome.fileLabel.isEmpty() ? result.FileName : outcome.fileLabel);
    if (!outcome.info.isEmpty())
        emit infoText(outcome.info);
    startSearch();
}

// ---- Firmware and batch --------------------------------------------------

bool UpdateSession::selectFirmware(const QString &path)
{
    if (!canChangeSettings() || path.isEmpty())
        return false;
    m_firmwareFile = QDir::toNativeSeparators(path);
    emit firmwareSelected(QFileInfo(path).fileName());
    emit infoText(QStringLiteral("NAXO Update File was selected manually"));
    return true;
}

bool UpdateSession::startBatch()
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
    m_runningJobs = int(m_jobQueue.size());
    m_jobStarter.schedule();
    if (m_runningJobs > 0)
        return true;
    m_batchRunning = false;
    m_selectAllTag = 1;
    emit selectAllTextChanged(QStringLiteral("Select All"));
    emit batchFinished();
    return false;
}

bool UpdateSession::startNextJob()
{
    if (m_jobQueue.isEmpty() || m_closing)
        return false;
    const JobTarget target = m_jobQueue.takeFirst();
    auto *job = new TSendFTP(m_localHost, target.mac, target.ip, m_firmwareFile, m_env.profile);
    connect(job, &TSendFTP::report, this, &UpdateSession::onJobReport, Qt::QueuedConnection);
    const QPointer<TSendFTP> guarded(job);
    connect(job, &QThread::finished, this, [this, guarded] {
        if (!guarded)
            return;
        guarded->joined();
        onJobFinished(guarded);
        guarded->deleteLater();
    });
    m_workers.track(job);
    job->start();
    return true;
}

void UpdateSession::onJobReport(const JobReport &report)
{
    if (m_closing)
        return;
    m_table.applyReport(report);
    emit jobReported(report);
}

void UpdateSession::onJobFinished(TSendFTP *job)
{
    if (m_closing)
        return;
    m_table.completeJob(job->mac(), job->failed());
    emit jobFinished(job->mac(), job->failed());
    if (--m_runningJobs == 0) {
        m_batchRunning = false;
        emit batchFinished();
    }
}

} // namespace naxo
