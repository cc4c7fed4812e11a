#pragma once

#include "catalogue.h"
#include "constants.h"
#include "devicetable.h"
#include "discoverysocket.h"
#include "jobreport.h"
#include "statusqueries.h"
#include "timeslicer.h"
#include "workerregistry.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <utility>

namespace naxo {

class TSendFTP;

// What the session takes from its surroundings. The programs use the
// defaults; tests and benchmarks point it at the lab.
struct SessionEnvironment {
    NetworkProfile profile = NetworkProfile::product();
    QString appDataDir;         // empty: the platform's per-user roaming data folder
    int shutdownWaitMs = 5000;  // bound for joining workers at shutdown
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
    // starts when the check has ended.
    void start();
    // Stops the search and every worker (bounded wait). Nothing starts
    // after it, and no completion changes the table any more.
    void shutdown();

    // ---- State, read by the front ends --------------------------------
    TDeviceTable &table() { return m_table; }
    const TDeviceTable &table() const { return m_table; }
    const NetworkProfile &profile() const { return m_env.profile; }
    QString downloadDir() const { return m_downloadDir; }
    QString firmwareFile() const { return m_firmwareFile; }
    const TAktVersions &catalogueEntry() const { return m_aktVersion; }
    bool updateCheckDone() const { return m_updateCheckDone; }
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
    // One discovery datagram as the socket delivers it (tests inject them).
    void datagramIn(const QByteArray &datagram, const QString &senderAddress);

    // ---- The table's user operations ----------------------------------
    // Click on a row's Update cell: the info text, or empty when nothing changed.
    QString toggleUpdate(int row);
    // "Select all": the button's new text, or empty when nothing changed.
    QString selectAll();
    // The device's status page for the browser, on the profile's port.
    QString statusPageUrl(int row) const;

    // ---- Firmware and batch -------------------------------------------
    // A file picked by hand; false when settings cannot change now.
    bool selectFirmware(const QString &path);
    // "Start Update": a job for every ticked row. False when nothing could
    // start (a batch running, closing, or no row ticked).
    bool startBatch();

signals:
    void infoText(const QString &text);             // the info line
    void checkProgress(int percent);                // the update check's transfer
    // The check has ended: its outcome and the firmware name to show.
    void updateCheckFinished(const naxo::UpdateCheckOutcome &outcome, const QString &fileLabel);
    void activationFailed();                        // the socket could not be bound
    void firmwareSelected(const QString &fileName); // a file picked by hand
    void selectAllTextChanged(const QString &text);
    void batchStarted();
    void batchFinished();
    void jobReported(const naxo::JobReport &report); // after the table has it
    void jobFinished(const QString &mac, bool failed);

private:
    bool handleNextDatagram();
    void onUpdateCheckFinished(const TAktVersions &result);
    void onJobReport(const naxo::JobReport &report);
    void onJobFinished(TSendFTP *job);
    bool startNextJob();

    SessionEnvironment m_env;
    TDeviceTable m_table;       // the device inventory the grid shows
    WorkerRegistry m_workers;   // every worker started, for shutdown
    DiscoverySocket m_socket;   // UDP broadcast on the discovery port
    QTimer m_discoveryTimer;    // repeats the discovery request every 2000 ms
    QList<std::pair<QByteArray, QString>> m_datagrams; // read from the socket, not yet handled
    TimeSlicer m_datagramSlicer;
    StatusQueryScheduler m_queries;
    QList<JobTarget> m_jobQueue; // jobs of the batch not started yet
    TimeSlicer m_jobStarter;

    QString m_localHost;        // the chosen adapter's address; empty: all
    QString m_downloadDir;
    QString m_firmwareFile;     // what the next batch sends
    TAktVersions m_aktVersion;  // the catalogue entry of the update check
    bool m_updateCheckDone = false;
    bool m_batchRunning = false;
    int m_runningJobs = 0;
    int m_selectAllTag = 1;
    bool m_closing = false;
};

// The per-user download folder with the platform's separator at the end;
// made when it does not exist.
QString downloadFolder(const QString &appDataDir);

} // namespace naxo

Q_DECLARE_METATYPE(naxo::UpdateCheckOutcome)
