#pragma once

#include "batch.h"
#include "batchreport.h"
#include "catalogue.h"
#include "constants.h"
#include "devicetable.h"
#include "firmwarechoice.h"
#include "discovery.h"
#include "discoverysocket.h"
#include "firmwareimage.h"
#include "jobreport.h"
#include "resetverdict.h"
#include "rollout.h"
#include "statusqueries.h"
#include "timeslicer.h"
#include "workerregistry.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

namespace naxo {

class TSendFTP;

// What the session takes from its surroundings. The programs use the
// defaults; tests and benchmarks point it at the lab.
struct SessionEnvironment {
    NetworkProfile profile = NetworkProfile::product();
    QString appDataDir;         // empty: the platform's per-user roaming data folder
    int shutdownWaitMs = 5000;  // bound for joining workers at shutdown
    // How long a device may take, from the end of its install request, to
    // answer with the firmware that was sent.
    int resetDeadlineMs = kResetDeadlineMs;
};

// The update session: the whole flow of one run, without any widget.
// Discovery (socket, repeat timer, reply slicing, the discovery check),
// status-query scheduling, the update check and the firmware it selects,
// the batch of update jobs with their reports and completion, and the
// workers' shutdown. The window and the command line drive it and show
// what it says through its signals; every decision is taken here or in the
// device table.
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

    // ---- State, read by the front ends --------------------------------
    DeviceTable &table() { return m_table; }
    const DeviceTable &table() const { return m_table; }
    const NetworkProfile &profile() const { return m_env.profile; }
    QString downloadDir() const { return m_downloadDir; }
    QString firmwareFile() const { return m_firmware.file(); }
    // SHA-256 of the selected firmware file (hex); empty when unknown or
    // still being taken (firmwareDigestPending()).
    QString firmwareSha256() const { return m_firmware.sha256(); }
    bool firmwareDigestPending() const { return m_firmware.digestPending(); }
    const TAktVersions &catalogueEntry() const { return m_firmware.catalogueEntry(); }
    bool updateCheckDone() const { return m_firmware.checkDone(); }
    bool batchRunning() const { return m_batchRunning; }
    int runningJobs() const { return m_runningJobs; }
    int runningWorkers() const { return m_workers.running(); }
    bool closing() const { return m_closing; }
    // Settings may change (adapter, firmware, ticks) only between batches.
    bool canChangeSettings() const { return !m_batchRunning && !m_closing; }
    QString localHost() const { return m_localHost; }
    bool searching() const { return m_socket.isActive(); }
    // The repeat timer of the discovery request (benchmarks pause it).
    QTimer &discoveryTimer() { return m_discoveryTimer; }

    // ---- Discovery ----------------------------------------------------
    // The local address that discovery, status queries and jobs bind to;
    // empty: any. Takes effect at the next activation.
    void setLocalHost(const QString &address);
    void startSearch();
    void stopSearch();
    // Empties the table and searches again.
    void refresh();
    // Every reply read so far is handled and every status query it asked
    // for has been merged: the table holds what the network said.
    bool discoverySettled() const { return m_replies.isEmpty() && m_queries.idle(); }
    // One discovery datagram as the socket delivers it (tests inject them).
    void datagramIn(const QByteArray &datagram, const QString &senderAddress);

    // ---- The table's user operations ----------------------------------
    // Click on a row's Update cell: the info text, or empty when nothing changed.
    QString toggleUpdate(int row);
    // "Select all": the button's new text, or empty when nothing changed.
    QString selectAll();
    // Ticks exactly the rows of these MACs (a script's choice); false when
    // settings cannot change now.
    bool chooseDevices(const QStringList &macs);
    // The device's status page for the browser, on the profile's port.
    QString statusPageUrl(int row) const;

    // ---- Firmware and batch -------------------------------------------
    // A file picked by hand; false when settings cannot change now. Its
    // digest is taken off the UI thread; firmwareDigestReady() says when.
    bool selectFirmware(const QString &path);
    // "Start Update": a job for every ticked row. The firmware is read once,
    // off the UI thread, into one buffer that every job sends from; the jobs
    // start when it is in. False when nothing could start (a batch running,
    // closing, or no row ticked and nothing to follow). The policy stages
    // the start (canary, waves, halt, devices that answer later); the
    // window's default starts everything at once.
    bool startBatch(const StartPolicy &policy = {});
    const Rollout &rollout() const { return m_rollout; }
    // At most this many update jobs run at once; the rest start as jobs end
    // (a table of made-up outdated devices cannot start thousands of threads).
    static constexpr int kMaxParallelJobs = 128;
    void setMaxParallelJobs(int jobs) { m_maxParallelJobs = std::max(1, jobs); }
    int jobsInFlight() const { return m_jobsInFlight; }
    // Discovery replies not yet answered by a merged status: read but not
    // handled, and status queries waiting or running.
    int unansweredReplies() const { return int(m_replies.size()) + m_queries.waiting() + m_queries.running(); }
    // Only an image with this SHA-256 (lower-case hex) is sent; empty: any.
    // Checked on the bytes the batch reads, so a file changed after its
    // digest was shown is refused too.
    void setPinnedSha256(const QString &sha256) { m_firmware.setPinnedSha256(sha256); }
    // The image the running or last batch sends (null before the first).
    std::shared_ptr<const FirmwareImage> batchImage() const { return m_batchImage; }

    // ---- Verdicts and reports -----------------------------------------
    // The devices of the batches run so far: outcomes, logs, counts.
    const Batch &batch() const { return m_batch; }
    // Devices whose job has ended and whose verdict is still open.
    int awaitingVerdict() const { return m_batch.awaitingCount(); }
    // Every report and verdict of the device's last job, with its time.
    QList<UpdateLogLine> updateLog(const QString &mac) const { return m_batch.logOf(mac); }
    // The row's whole current text (the table keeps 80 characters).
    QString fullProgress(const QString &mac) const;
    // The build the selected firmware holds, when it can be known.
    const ExpectedBuild &expectedBuild() const { return m_firmware.expectedBuild(); }
    // The devices of the last batch in the order they started, each with
    // its verdict once it has one.
    QList<DeviceOutcome> batchOutcomes() const { return m_batch.outcomes(); }

signals:
    void infoText(const QString &text);             // the info line
    void checkProgress(int percent);                // the update check's transfer
    // The check has ended: its outcome and the firmware name to show.
    void updateCheckFinished(const naxo::UpdateCheckOutcome &outcome, const QString &fileLabel);
    void activationFailed();                        // the socket could not be bound
    void searchRequestFailed(const QString &reason); // a discovery request did not leave
    void firmwareSelected(const QString &fileName); // a file picked by hand; its digest follows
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
    bool handleNextDatagram();
    // Whether a discovery reply from this address may speak for the device
    // of this MAC (pinned address, MAC conflict, a device that moved).
    bool acceptSender(const QString &mac, const QString &sender);
    void onUpdateCheckFinished(const TAktVersions &result, const QString &checkSha256);
    void onJobReport(const naxo::JobReport &report);
    void onJobFinished(TSendFTP *job);
    bool startNextJob();
    void onBatchImageRead(std::shared_ptr<const FirmwareImage> image);
    void onStatusResult(const TNaxoInfo &info, bool succeeded);
    bool sendDiscoveryRequest();
    void checkDeadlines();
    void conclude(const QString &mac, ResetOutcome outcome);
    void settle(const QString &mac, const UpdateOutcome &outcome, const QString &text,
                const QString &buildAfter = QString());
    void writeBatchReport();
    DeviceOutcome outcomeRecordOf(const DeviceRow &row) const;
    void followDevice(const QString &mac);
    void halt(const QString &reason);
    void endFollowing();
    // No job queued or running and nothing more to follow: the batch is over.
    void finishBatchIfIdle();
    void showBatchWait();

    SessionEnvironment m_env;
    DeviceTable m_table;       // the device inventory the grid shows
    WorkerRegistry m_workers;   // every worker started, for shutdown
    DiscoverySocket m_socket;   // UDP broadcast on the discovery port
    QTimer m_discoveryTimer;    // repeats the discovery request every 2000 ms
    QList<std::pair<DiscoveryReply, QString>> m_replies; // read from the socket, not yet handled
    TimeSlicer m_datagramSlicer;
    StatusQueryScheduler m_queries;
    QList<JobTarget> m_jobQueue; // jobs of the batch not started yet
    TimeSlicer m_jobStarter;
    Batch m_batch;                                // every device's record, outcome and log
    int m_round = 0;                              // discovery requests sent
    // The round each listed MAC last answered from its row's address.
    QHash<QString, int> m_heardRound;
    // Within this many rounds, a second address for a MAC is a conflict.
    static constexpr int kConflictRounds = 3;
    QTimer m_deadlineTimer;
    ExpectedBuild m_batchExpected;                // of the firmware the batch sends

    QString m_localHost;        // the chosen adapter's address; empty: all
    QString m_downloadDir;
    FirmwareChoice m_firmware;  // what the next batch sends, and what is known of it
    std::shared_ptr<const FirmwareImage> m_batchImage;
    bool m_batchRunning = false;
    int m_runningJobs = 0;      // jobs of the batch not ended, started or not
    int m_jobsInFlight = 0;     // started and not ended
    int m_maxParallelJobs = kMaxParallelJobs;
    Rollout m_rollout;
    QTimer m_followTimer;
    int m_selectAllTag = 1;
    bool m_closing = false;
    bool m_searchAfterCheck = true;
};

// The per-user download folder with the platform's separator at the end;
// made when it does not exist. Empty when there is no per-user data folder
// (an empty APPDATA on Windows).
QString DownloadFolder(const QString &appDataDir);

} // namespace naxo

Q_DECLARE_METATYPE(naxo::UpdateCheckOutcome)
