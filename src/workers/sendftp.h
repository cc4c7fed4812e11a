#pragma once

#include "constants.h"
#include "jobreport.h"
#include "updatereply.h"
#include "worker.h"

#include <QString>

namespace naxo {

// Brings one device to the firmware in one file: FTP upload, install
// request, the device's reply text, and a report after every step, sent as
// a queued signal.
//
// A job that fails before the device has accepted the install (no file, an
// upload error, an install request refused or unanswered) makes one last
// report "Update failed: <step> (<reason>)" at NotSelected and says so in
// failed(). Once the device's reply has started, the job's end is
// provisional whatever the reply did: it ends at Resetting, and only the
// device, answering again, can say whether the update took.
class TSendFTP : public TWorker {
    Q_OBJECT
public:
    TSendFTP(const QString &localHost, const QString &mac, const QString &deviceIp, const QString &firmwareFile,
             const NetworkProfile &profile = NetworkProfile::product(), QObject *parent = nullptr);

    const QString &mac() const { return FMac; }
    const QString &deviceIp() const { return FDeviceIp; }
    // Read once the thread has finished.
    bool failed() const { return FFailed; }
    // Whether the install reply said the image is ready.
    bool installConfirmed() const { return FInstallConfirmed; }
    // SHA-256 of the bytes sent to the device, as hex; empty before the upload.
    const QString &sentSha256() const { return FSentSha256; }

signals:
    // Every report of one job, in the order the job made them.
    void report(const naxo::JobReport &report);

protected:
    void run() override;

private:
    void Report(const UpdateStep &step, int percent = -1);
    void Fail(JobStep step, TransferFault fault, long httpStatus = 0);

    NetworkProfile FProfile;
    QString FLocalHost;
    QString FMac;
    QString FDeviceIp;
    QString FFirmwareFile;
    bool FFileExists = false;
    qint64 FFileSize = 0;
    UpdateStep FCurrent;
    bool FFailed = false;
    bool FInstallConfirmed = false;
    QString FSentSha256;
};

} // namespace naxo
