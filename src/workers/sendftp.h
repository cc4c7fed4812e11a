#pragma once

#include "core/constants.h"
#include "net/firmwareimage.h"
#include "core/jobreport.h"
#include "core/updatereply.h"
#include "workers/worker.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

namespace naxo {

// Brings one device to the firmware image of its batch: FTP upload, install
// request, the device's reply text, and a report after every step, sent as
// a queued signal.
//
// A job that fails before the device has accepted the install (no usable image, an
// upload error, an install request refused or unanswered) makes one last
// report "Update failed: <step> (<reason>)" at Failed and says so in
// failed(). Once the device's reply has started, the job's end is
// provisional whatever the reply did: it ends at Resetting, and only the
// device, answering again, can say whether the update took.
class TSendFTP : public Worker {
    Q_OBJECT
public:
    TSendFTP(const QString &localHost, const QString &mac, const QString &deviceIp,
             std::shared_ptr<const FirmwareImage> firmware, const NetworkProfile &profile = NetworkProfile::product(),
             QObject *parent = nullptr);

    const QString &mac() const { return FMac; }
    // Read once the thread has finished.
    bool failed() const { return FFailed; }
    // Why it failed: the step, the fault and the transfer's detail.
    const JobFailure &failure() const { return FFailure; }

    // The reports made since the last call, in order. Called on the owner's
    // thread when reportsReady() arrives.
    QList<JobReport> takeReports();
    // Connects handler to every report of job, in order, on context's thread.
    static QMetaObject::Connection forEachReport(TSendFTP *job, QObject *context,
                                                 std::function<void(const JobReport &)> handler);

signals:
    // New reports wait in takeReports(). The values go through a locked
    // mailbox rather than the signal's own copy, so the hand-over is one
    // that a thread checker can follow.
    void reportsReady();

protected:
    void run() override;

private:
    void reportStep(const UpdateStep &step, int percent = -1);
    void post(const JobReport &report);
    void fail(JobStep step, TransferFault fault, long httpStatus = 0, const QString &detail = QString());

    NetworkProfile FProfile;
    QString FLocalHost;
    QString FMac;
    QString FDeviceIp;
    std::shared_ptr<const FirmwareImage> FFirmware; // shared with every job of the batch, read only
    UpdateStep FCurrent;
    bool FFailed = false;
    JobFailure FFailure;
    std::mutex FMailboxLock;
    QList<JobReport> FMailbox;
};

} // namespace naxo
