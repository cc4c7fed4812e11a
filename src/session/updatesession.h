#pragma once

#include "core/catalogue.h"
#include "core/constants.h"
#include "core/devicetable.h"
#include "core/jobreport.h"
#include "core/outcome.h"
#include "session/batchrunner.h"
#include "session/devicediscovery.h"
#include "session/firmwarechoice.h"
#include "session/verdictbook.h"
#include "session/workerregistry.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace naxo {

// What the session takes from its surroundings. The programs use the
// defaults; tests and benchmarks point it at the lab.
struct SessionEnvironment {
    NetworkProfile profile = NetworkProfile::product();
    QString appDataDir;         // empty: the platform's per-user roaming data folder
    int shutdownWaitMs = 5000;  // bound for joining workers at shutdown
    // How long a device may take, from the end of its install request, to
    // answer with the firmware that was sent.
    int resetDeadlineMs = kResetDeadlineMs;
    // The trusted public keys: the administrator's folder, and key files
    // named for this run. A file picked by hand may go out without a
    // signature only when allowUnsigned says so.
    QString trustedKeysFolder = SystemTrustedKeysFolder();
    QStringList trustedKeyFiles;
    bool allowUnsigned = false;
};

// The update session: the one object the window and the command line drive,
// without any widget. It owns the rooms of a run and wires them: the device
// table, the firmware choice (the update check and a file picked by hand),
// device discovery, the batch runner and the verdict book; it starts the
// check and shuts every worker down. It takes no decision of its own: each
// rule sits in its room or in the device table, and the texts it says on
// the info line are made from the rooms' typed events.
class UpdateSession : public QObject {
    Q_OBJECT
public:
    explicit UpdateSession(SessionEnvironment environment = {}, QObject *parent = nullptr);
    ~UpdateSession() override;

    // Makes the download folder and starts the update check; the search
    // starts when the check has ended, unless only the check was asked for.
    void start(bool searchAfterCheck = true);
    // Stops the search and every worker (bounded wait). Nothing starts
    // after it, and no completion changes the table any more.
    void shutdown();

    // ---- The rooms, read by the front ends ------------------------------
    DeviceTable &table() { return m_table; }
    const DeviceTable &table() const { return m_table; }
    const FirmwareChoice &firmware() const { return m_firmware; }
    DeviceDiscovery &discovery() { return m_discovery; }
    const DeviceDiscovery &discovery() const { return m_discovery; }
    const BatchRunner &runner() const { return m_runner; }
    const VerdictBook &verdicts() const { return m_verdicts; }
    const UpdateLedger &ledger() const { return m_verdicts.ledger(); }
    const NetworkProfile &profile() const { return m_env.profile; }
    QString downloadDir() const { return m_downloadDir; }
    bool batchRunning() const { return m_runner.running(); }
    int runningWorkers() const { return m_workers.running(); }
    bool closing() const { return m_closing; }
    // Settings may change (adapter, firmware, ticks) only between batches.
    bool canChangeSettings() const { return !m_runner.running() && !m_closing; }

    // ---- Discovery ------------------------------------------------------
    void setLocalHost(const QString &address) { m_discovery.setLocalHost(address); }
    void startSearch();
    void stopSearch() { m_discovery.stopSearch(); }
    // Empties the table and searches again.
    void refresh();

    // ---- The table's user operations ------------------------------------
    // Click on a row's Update cell: the info text, or empty when nothing changed.
    QString toggleUpdate(int row) { return m_table.toggleUpdate(row, !canChangeSettings()); }
    // "Select all": the button's new text, or empty when nothing changed.
    QString selectAll();
    // Ticks exactly the rows of these MACs (a script's choice); false when
    // settings cannot change now.
    bool chooseDevices(const QStringList &macs);
    // The device's status page for the browser, on the profile's port.
    QString statusPageUrl(int row) const;

    // ---- Firmware and batch ---------------------------------------------
    // A file picked by hand; false when settings cannot change now. Its
    // digest is taken off the UI thread; firmwareDigestReady() says when.
    bool selectFirmware(const QString &path);
    // A firmware bundle from another PC: checked whole off the UI thread,
    // kept in the archive, and then chosen as a file picked by hand would
    // be (its signature checked again). bundleImported() says how it went.
    bool importBundle(const QString &path);
    // Only an image with this SHA-256 (lower-case hex) is sent; empty: any.
    // Checked on the bytes the batch reads, so a file changed after its
    // digest was shown is refused too.
    void setPinnedSha256(const QString &sha256) { m_firmware.setPinnedSha256(sha256); }
    // "Start Update": a job for every ticked row, all sending one image read
    // off the UI thread. False when nothing could start (a batch running,
    // closing, or no row ticked and nothing to follow). The policy stages
    // the start; the window's default starts everything at once.
    bool startBatch(const StartPolicy &policy = {});
    // Every report and verdict of the device's last job, with its time.
    QList<UpdateLogLine> updateLog(const QString &mac) const { return ledger().logOf(mac); }
    // The row's whole current text (the table keeps 80 characters).
    QString fullProgress(const QString &mac) const { return m_verdicts.fullProgress(mac); }

signals:
    void infoText(const QString &text);             // the info line
    // Something the technician must know that stops nothing by itself (a
    // trusted key that was not taken): one sentence.
    void warning(const QString &text);
    void checkProgress(int percent);                // the update check's transfer
    // The check has ended: its outcome and the firmware name to show.
    void updateCheckFinished(const naxo::CheckStatusMeaning &meaning, const QString &fileLabel);
    void activationFailed();                        // the socket could not be bound
    void searchRequestFailed(const QString &reason); // a discovery request did not leave
    void firmwareSelected(const QString &fileName); // a file picked by hand; its digest follows
    // A bundle was imported (and its firmware chosen), or refused; text says which.
    void bundleImported(bool ok, const QString &text);
    // The digest of the file picked by hand is known (empty: unreadable).
    void firmwareDigestReady(const QString &sha256);
    void selectAllTextChanged(const QString &text);
    void batchStarted();
    void batchFinished();
    void jobReported(const naxo::JobReport &report); // after the table has it
    void jobFinished(const QString &mac, bool failed);
    // The device's final word: its outcome and the row's text.
    void deviceVerdict(const QString &mac, const naxo::UpdateOutcome &outcome, const QString &text);
    // Every device of the batch has its verdict; the report is written
    // (csvPath is empty when the download folder took no file).
    void batchReportWritten(const QString &csvPath, int confirmed, int failed);

private:
    void onUpdateCheckFinished(const FirmwareChoice::CheckOutcome &outcome);
    void showBatchWait();

    SessionEnvironment m_env;
    DeviceTable m_table;      // the device inventory the grid shows
    WorkerRegistry m_workers; // every worker started, for shutdown
    FirmwareChoice m_firmware;
    VerdictBook m_verdicts;
    DeviceDiscovery m_discovery;
    BatchRunner m_runner;
    QString m_downloadDir;
    int m_selectAllTag = 1;
    bool m_closing = false;
    bool m_searchAfterCheck = true;
};

} // namespace naxo

Q_DECLARE_METATYPE(naxo::CheckStatusMeaning)
