/*
 * Builds the session's rooms, each one handed references to rooms built before it, and wires their
 * signals. Discovery feeds the batch runner and the verdict book; the verdict book reports
 * settlements to the runner and to the info line; the runner's events come back out as the
 * session's own signals. start() loads the trusted keys and launches the update-check worker; its
 * completion goes to the firmware choice, and the search can follow. Operations that change
 * settings check canChangeSettings() first. Worker completions change nothing once shutdown() has
 * set m_closing.
 */
#include "session/updatesession.h"
#include "core/logcategories.h"
#include "net/httpclient.h"
#include "net/firmwarearchive.h"
#include "net/userfolders.h"
#include "store/firmwarebundle.h"
#include "workers/filetask.h"
#include "workers/lookforupdates.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <memory>
#include <optional>

namespace naxo {

// Members are initialized in their declaration order in the header, which puts each room after
// every room it receives by reference; reordering those declarations would hand a room a reference
// to an object not yet constructed.
UpdateSession::UpdateSession(SessionEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)), m_firmware(m_workers),
      m_verdicts(m_table, m_firmware, m_env.resetDeadlineMs),
      m_discovery(m_env.profile, m_workers, m_table, m_firmware, m_verdicts),
      m_runner(m_env.profile, m_workers, m_table, m_firmware, m_verdicts, m_discovery)
{
    // These types travel through queued signal connections, which need them registered with the
    // meta-type system.
    qRegisterMetaType<CheckStatusMeaning>();
    qRegisterMetaType<JobReport>();
    qRegisterMetaType<UpdateOutcome>();
    connect(&m_firmware, &FirmwareChoice::picked, this, &UpdateSession::firmwareSelected);
    connect(&m_firmware, &FirmwareChoice::digestReady, this, &UpdateSession::firmwareDigestReady);

    connect(&m_discovery, &DeviceDiscovery::activationFailed, this, &UpdateSession::activationFailed);
    connect(&m_discovery, &DeviceDiscovery::requestFailed, this, [this](const QString &reason) {
        // Shown where the search says what it does, as a failed activation is.
        emit infoText(QStringLiteral("Search request not sent: ") + reason);
        emit searchRequestFailed(reason);
    });
    // A device that answers may first join a following batch, then confirm
    // an awaited update.
    connect(&m_discovery, &DeviceDiscovery::deviceAnswered, &m_runner, &BatchRunner::deviceAnswered);
    connect(&m_discovery, &DeviceDiscovery::deviceAnswered, &m_verdicts, &VerdictBook::deviceAnswered);
    connect(&m_discovery, &DeviceDiscovery::deviceMissed, &m_verdicts, &VerdictBook::deviceMissed);
    connect(&m_discovery, &DeviceDiscovery::otherAddressHeard, &m_verdicts, &VerdictBook::otherAddressHeard);
    connect(&m_discovery, &DeviceDiscovery::conflict, &m_verdicts, &VerdictBook::conflict);
    connect(&m_discovery, &DeviceDiscovery::statusNamesOtherMac, &m_verdicts, &VerdictBook::statusNamesOtherMac);

    connect(&m_verdicts, &VerdictBook::verdictGiven, this, &UpdateSession::deviceVerdict);
    // The runner takes the settlement before showBatchWait reads the runner's jobsLeft().
    connect(&m_verdicts, &VerdictBook::deviceSettled, &m_runner, &BatchRunner::deviceSettled);
    connect(&m_verdicts, &VerdictBook::deviceSettled, this, &UpdateSession::showBatchWait);

    connect(&m_runner, &BatchRunner::started, this, &UpdateSession::batchStarted);
    connect(&m_runner, &BatchRunner::jobReported, this, &UpdateSession::jobReported);
    connect(&m_runner, &BatchRunner::jobFinished, this, &UpdateSession::jobFinished);
    connect(&m_runner, &BatchRunner::jobFinished, this, &UpdateSession::showBatchWait);
    connect(&m_runner, &BatchRunner::reportWritten, this, &UpdateSession::batchReportWritten);
    connect(&m_runner, &BatchRunner::finished, this, [this] {
        showBatchWait();
        emit batchFinished();
    });
}

UpdateSession::~UpdateSession()
{
    // shutdown() returns at once when m_closing is already set, so a front end that called it
    // earlier costs nothing here.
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
        FirmwareChoice::CheckOutcome none;
        none.entry.Status = StatusNoCatalogue;
        // Delivered through a queued call, so the outcome arrives after start() returns, the way a
        // worker's completion would, and the search still starts when asked for.
        QMetaObject::invokeMethod(this, [this, none] { onUpdateCheckFinished(none); }, Qt::QueuedConnection);
        return;
    }
    // The trusted keys are read once per run; what could not be taken is
    // said, and never lowers the bar (see LoadTrustedKeys).
    const TrustedKeys trust = LoadTrustedKeys(m_env.trustedKeysFolder, m_env.trustedKeyFiles);
    for (const QString &text : trust.warnings) {
        qCWarning(lcCheck).noquote() << text;
        // Queued, so listeners connected after start() returns but before the event loop runs
        // still receive each warning.
        QMetaObject::invokeMethod(this, [this, text] { emit warning(text); }, Qt::QueuedConnection);
    }
    m_firmware.setTrust(trust, m_env.allowUnsigned);
    auto *check = new TLookForUpdates(m_downloadDir, m_env.profile);
    check->setTrust(trust);
    connect(check, &TLookForUpdates::statusText, this, &UpdateSession::infoText, Qt::QueuedConnection);
    connect(check, &TLookForUpdates::progress, this, &UpdateSession::checkProgress, Qt::QueuedConnection);
    // m_workers keeps the worker so shutdown() can cancel it; the completion packs its four
    // results into a CheckOutcome.
    m_workers.start(check, this, [this](TLookForUpdates *done) {
        onUpdateCheckFinished({done->result(), done->filePath(), done->verdict(), done->detail()});
    });
}

void UpdateSession::shutdown()
{
    if (m_closing)
        return;
    // Set before anything stops, so completions that arrive during the join see it and return.
    m_closing = true;
    // The rooms stop first; the workers are cancelled and joined after them.
    m_firmware.stop();
    m_runner.stop();
    m_verdicts.stop();
    m_discovery.stop();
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

void UpdateSession::onUpdateCheckFinished(const FirmwareChoice::CheckOutcome &outcome)
{
    // The firmware choice is told even while closing; only the session's own signals and the
    // search are skipped.
    m_firmware.checkFinished(outcome); // closing: done, and nothing adopted
    if (m_closing)
        return;
    const TAktVersions &result = outcome.entry;
    CheckStatusMeaning meaning = MeaningOf(result.Status);
    // The status codes stay; the text says the real reason (too large, a
    // signature refused, offline from a kept firmware) where there is one.
    if (!outcome.detail.isEmpty())
        meaning.info = outcome.detail;
    // The status meaning's label wins; the catalogue's FileName is shown only when the meaning has
    // none.
    emit updateCheckFinished(meaning, meaning.fileLabel.isEmpty() ? result.FileName : meaning.fileLabel);
    if (!meaning.info.isEmpty())
        emit infoText(meaning.info);
    if (m_searchAfterCheck)
        startSearch();
}

void UpdateSession::startSearch()
{
    if (!m_closing && m_discovery.startSearch())
        emit infoText(QStringLiteral("Searching for devices in the network"));
}

void UpdateSession::refresh()
{
    emit infoText(QStringLiteral("Refreshing"));
    m_discovery.forgetDevices();
    startSearch();
}

QString UpdateSession::selectAll()
{
    // Empty while a batch runs or the session is closing.
    return canChangeSettings() ? SelectAllStep(m_table, m_selectAllTag) : QString();
}

bool UpdateSession::chooseDevices(const QStringList &macs)
{
    if (!canChangeSettings())
        return false;
    m_table.tickOnly(macs);
    return true;
}

QString UpdateSession::statusPageUrl(int row) const
{
    // Out-of-range rows give an empty URL rather than reaching rowAt().
    if (row < 0 || row >= m_table.rowCount())
        return QString();
    return DeviceUrl(m_table.rowAt(row).IpAddress, m_env.profile.deviceHttpPort, kStatusPagePath);
}

bool UpdateSession::selectFirmware(const QString &path)
{
    if (!canChangeSettings() || path.isEmpty())
        return false;
    m_firmware.pick(path); // says firmwareSelected, then firmwareDigestReady
    emit infoText(QStringLiteral("NAXO Update File was selected manually"));
    return true;
}

bool UpdateSession::importBundle(const QString &path)
{
    // A download folder is required, because the archive that keeps the bundle lives there.
    if (!canChangeSettings() || path.isEmpty() || m_downloadDir.isEmpty())
        return false;
    emit infoText(QStringLiteral("Checking the bundle ") + QFileInfo(path).fileName());
    // Shared pointers carry the result and the refusal reason from the worker's lambda to the
    // completion, which runs later; each lambda holds its own copy.
    auto kept = std::make_shared<std::optional<ArchivedFirmware>>();
    auto why = std::make_shared<QString>();
    // Copied on this thread so the worker lambda reads no session member while it runs.
    const QString downloads = m_downloadDir;
    const TrustedKeys trust = m_firmware.trust();
    auto *task = new FileTask([path, downloads, trust, kept, why](const std::atomic_bool *) {
        FirmwareArchive archive(downloads);
        *kept = ImportBundle(path, archive, trust, why.get());
    });
    m_workers.start(task, this, [this, path, kept, why](FileTask *) {
        if (m_closing)
            return;
        // An empty optional means ImportBundle refused the bundle, and why holds the reason.
        if (!*kept) {
            const QString text = QStringLiteral("Bundle %1 refused: %2").arg(QFileInfo(path).fileName(), *why);
            emit infoText(text);
            emit bundleImported(false, text);
            return;
        }
        const ArchivedFirmware &e = **kept;
        const QString text = QStringLiteral("Imported %1 (%2), signer %3")
                                 .arg(e.fileName, e.build, e.keyId.isEmpty() ? QStringLiteral("none") : e.keyId);
        FirmwareChoice::CheckOutcome imported;
        imported.entry = e.entry;
        imported.entry.Status = StatusReady;
        imported.filePath = e.filePath();
        imported.verdict.sha256 = e.sha256;
        imported.verdict.size = e.size;
        imported.verdict.keyId = e.keyId;
        // A bundle without a key id is recorded as not needing a signature; one with a key id is
        // recorded as verified.
        imported.verdict.signature = e.keyId.isEmpty() ? SignatureState::NotRequired : SignatureState::Verified;
        imported.detail = text;
        m_firmware.takeImported(imported);
        // After the firmware choice adopts the import, rows are ticked against the imported build,
        // and updateCheckFinished is sent as if a check had ended ready.
        m_table.tickOutdated(CatalogueBuildToCompare(e.entry));
        emit bundleImported(true, text);
        CheckStatusMeaning meaning = MeaningOf(StatusReady);
        meaning.info = text;
        emit updateCheckFinished(meaning, e.fileName);
        emit infoText(text);
    });
    return true;
}

bool UpdateSession::startBatch(const StartPolicy &policy)
{
    // Refused while a batch runs or the session is closing.
    if (m_runner.running() || m_closing)
        return false;
    emit infoText(QStringLiteral("Updating selected devices"));
    if (m_runner.start(policy, m_downloadDir))
        return true;
    if (!m_runner.firmwareRefusal().isEmpty())
        emit infoText(QStringLiteral("Nothing sent: ") + m_runner.firmwareRefusal());
    // When nothing started, the select-all state returns to its first step and batchFinished is
    // emitted, so front ends leave their batch state.
    m_selectAllTag = 1;
    emit selectAllTextChanged(QStringLiteral("Select All"));
    emit batchFinished();
    return false;
}

void UpdateSession::showBatchWait()
{
    // The info line says what is true now: the jobs have ended, and either
    // devices are still to answer after their reset, or every verdict is in
    // and the search goes on as before the batch.
    if (m_runner.jobsLeft() > 0)
        return;
    // This is reached only once the runner has no jobs left. With 2 devices awaited, it shows
    // "Waiting for 2 devices…"; with none awaited and none unsettled, it shows the search text or
    // "Update finished"; with none awaited but some unsettled, it says nothing.
    const int waiting = m_verdicts.awaitingCount();
    if (waiting > 0)
        emit infoText(waiting == 1 ? QStringLiteral("Waiting for 1 device to answer after its reset")
                                   : QStringLiteral("Waiting for %1 devices to answer after their reset").arg(waiting));
    else if (ledger().unsettled() == 0)
        emit infoText(m_discovery.searching() ? QStringLiteral("Searching for devices in the network")
                                              : QStringLiteral("Update finished"));
}

} // namespace naxo
