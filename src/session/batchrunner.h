#pragma once

#include "core/devicetable.h"
#include "core/batchreport.h"
#include "core/constants.h"
#include "core/jobreport.h"
#include "core/naxoinfo.h"
#include "core/outcome.h"
#include "net/firmwareimage.h"
#include "session/rollout.h"
#include "session/timeslicer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace naxo {

class DeviceDiscovery;
class FirmwareChoice;
class TSendFTP;
class VerdictBook;
class WorkerRegistry;

// Runs a batch: the queue of update jobs, the limit of jobs at once, the one
// image every job sends from (read once, off the UI thread, and checked
// against a pinned digest), the rollout's gate, halt and follow, each job's
// start, and the batch's end and report. It hands every job's reports and
// end to the verdict book and learns each device's final word from it; it
// writes no result itself.
class BatchRunner : public QObject {
    Q_OBJECT
public:
    BatchRunner(const NetworkProfile &profile, WorkerRegistry &workers, DeviceTable &table,
                const FirmwareChoice &firmware, VerdictBook &verdicts, DeviceDiscovery &discovery,
                QObject *parent = nullptr);

    // A job for every ticked row, staged by the policy; false when nothing
    // could start (no row ticked and nothing to follow).
    bool start(const StartPolicy &policy, const QString &reportFolder);
    // Jobs not started yet never start, and no completion is taken any more.
    // A batch still open is interrupted: its report names the devices
    // without a verdict "interrupted".
    void stop();
    // From the start until the last device's verdict (and the end of a
    // follow): the batch is open, and nothing else may start or change.
    bool running() const { return m_running; }
    // Why the last start was refused for its firmware; empty otherwise.
    const QString &firmwareRefusal() const { return m_refusal; }
    // Jobs of the batch not ended yet, started or not.
    int jobsLeft() const { return m_jobsLeft; }
    const Rollout &rollout() const { return m_rollout; }
    int jobsInFlight() const { return m_jobsInFlight; }
    // The image the running or last batch sends (null before the first).
    std::shared_ptr<const FirmwareImage> image() const { return m_image; }

    // At most this many update jobs run at once; the rest start as jobs end
    // (a table of made-up outdated devices cannot start thousands of threads).
    static constexpr int kMaxParallelJobs = 128;
    void setMaxParallelJobs(int jobs) { m_maxParallelJobs = std::max(1, jobs); }

    // While following: a device that answered may join the batch, once a
    // whole discovery round has passed without another address announcing
    // its MAC (then it is a conflict, never an update).
    void deviceAnswered(const TNaxoInfo &info);
    static constexpr int kFollowSettleMs = kDiscoveryIntervalMs * 3 / 2;
    // A device of a batch has its final word (from the verdict book).
    void deviceSettled(const QString &mac, const QString &ip, const UpdateOutcome &outcome, bool last);

signals:
    void started(); // running() holds; the jobs are queued next
    void jobReported(const naxo::JobReport &report); // after the row has it
    void jobFinished(const QString &mac, bool failed);
    void finished(); // every device has its verdict and nothing more is followed
    // Every device of the batch has its verdict; the report is written
    // (csvPath is empty when the download folder took no file).
    void reportWritten(const QString &csvPath, int confirmed, int failed);

private:
    void imageRead(std::shared_ptr<const FirmwareImage> image);
    bool startNextJob();
    void jobReport(const JobReport &report);
    void jobEnded(TSendFTP *job);
    DeviceRecord recordOf(const DeviceRow &row) const;
    void halt(const QString &reason);
    void joinIfUncontested(const QString &mac, const QString &ip);
    void endFollowing();
    void finishIfIdle();
    void writeReport();

    NetworkProfile m_profile;
    WorkerRegistry &m_workers;
    DeviceTable &m_table;
    const FirmwareChoice &m_firmware;
    VerdictBook &m_verdicts;
    DeviceDiscovery &m_discovery;
    QList<JobTarget> m_queue; // jobs of the batch not started yet
    TimeSlicer m_starter;
    std::shared_ptr<const FirmwareImage> m_image;
    QString m_shownSha256; // the firmware's digest as known at the start
    QString m_reportFolder;
    QString m_refusal;
    bool m_running = false;
    bool m_stopped = false;
    int m_jobsLeft = 0;     // jobs of the batch not ended, started or not
    int m_jobsInFlight = 0; // started and not ended
    int m_maxParallelJobs = kMaxParallelJobs;
    Rollout m_rollout;
    QTimer m_followTimer;
    bool m_followTimeOver = false;
    bool m_reportPending = false; // the report is being written off the UI thread
    QHash<QString, QString> m_joining; // MAC -> the address it answered from, while its round passes
};

} // namespace naxo
