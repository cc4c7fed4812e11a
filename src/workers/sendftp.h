#pragma once

#include "constants.h"
#include "jobreport.h"
#include "updatereply.h"
#include "worker.h"

#include <QString>

namespace naxo {

// Brings one device to the firmware in one file: FTP upload, install
// request, the device's reply text, and a report after every step, sent as
// a queued signal. A job that fails makes one last report "Update failed:
// <step> (<reason>)" at NotSelected and says so in failed().
class TSendFTP : public TWorker {
    Q_OBJECT
public:
    TSendFTP(const QString &localHost, const QString &mac, const QString &deviceIp, const QString &firmwareFile,
             const NetworkProfile &profile = NetworkProfile::product(), QObject *parent = nullptr);

    const QString &mac() const { return FMac; }
    const QString &deviceIp() const { return FDeviceIp; }
    // Read once the thread has finished.
    bool failed() const { return FFailed; }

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
    UpdateStep FCurrent;
    bool FFailed = false;
};

} // namespace naxo
