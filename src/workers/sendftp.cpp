#include "workers/sendftp.h"
#include "net/ftpclient.h"
#include "net/httpclient.h"
#include "core/logcategories.h"
#include "net/threadpriority.h"

#include <QPointer>
#include <utility>
#include <QStringDecoder>

namespace naxo {

TSendFTP::TSendFTP(const QString &localHost, const QString &mac, const QString &deviceIp,
                   std::shared_ptr<const FirmwareImage> firmware, const NetworkProfile &profile, QObject *parent)
    : Worker(parent), FProfile(profile), FLocalHost(localHost), FMac(mac), FDeviceIp(deviceIp),
      FFirmware(std::move(firmware))
{
}

QList<JobReport> TSendFTP::takeReports()
{
    const std::lock_guard<std::mutex> lock(FMailboxLock);
    return std::exchange(FMailbox, {});
}

QMetaObject::Connection TSendFTP::forEachReport(TSendFTP *job, QObject *context,
                                                std::function<void(const JobReport &)> handler)
{
    const QPointer<TSendFTP> guarded(job);
    return connect(job, &TSendFTP::reportsReady, context, [guarded, handler = std::move(handler)] {
        if (!guarded)
            return;
        for (const JobReport &r : guarded->takeReports())
            handler(r);
    }, Qt::QueuedConnection);
}

void TSendFTP::post(const JobReport &report)
{
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(FMailboxLock);
        first = FMailbox.isEmpty();
        FMailbox.append(report);
    }
    if (first) // one notice for every batch of reports the owner has not taken yet
        emit reportsReady();
}

void TSendFTP::reportStep(const UpdateStep &step, int percent)
{
    FCurrent = step;
    if (isCancelled())
        return; // nobody is waiting for the row any more
    post(JobReport{FMac, FDeviceIp, step.stage, percent, step.text, {}});
}

void TSendFTP::fail(JobStep step, TransferFault fault, long httpStatus, const QString &detail)
{
    FFailed = true;
    FFailure = {step, fault, httpStatus, detail};
    if (isCancelled())
        return;
    const JobFailure &failure = FFailure;
    qCInfo(lcJob).noquote() << FDeviceIp << failure.logText();
    // Failed: the row must not look like a device that is resetting, so the
    // discovery check leaves this text standing.
    FCurrent = {failure.text(), JobStage::Failed};
    post(JobReport{FMac, FDeviceIp, FCurrent.stage, -1, FCurrent.text, failure});
}

void TSendFTP::run()
{
    // A batch runs hundreds of these at once. While every job hashed what
    // it sent, their CPU use kept the window waiting 15 to 35 ms for a CPU
    // (batch of 100); the lower priority cured that. With one digest per
    // batch the jobs need little CPU, and paired runs of a batch of 100
    // showed no difference with or without it (throughput and UI stall
    // alike); it stays as cheap insurance on a busier PC.
    LowerThreadPriority();
    if (!FFirmware || !FFirmware->usable()) {
        fail(JobStep::FirmwareFile, FFirmware ? FFirmware->fault : TransferFault::Missing);
        return;
    }
    const QByteArray &image = FFirmware->bytes;

    // Upload. Time-out of inactivity: a large image over a slow link is fine
    // as long as data keeps moving.
    FtpClient ftp;
    ftp.setLocalAddress(FLocalHost);
    ftp.setTimeout(FProfile.ftpTimeoutSec, TimeoutKind::Inactivity);
    // A device confirms a stored image only after writing it, and a busy one
    // answers late; a stalled transfer still fails after the time-out above.
    ftp.setResponseTimeout(FProfile.ftpResponseTimeoutSec);
    // And a device that trickles cannot hold the job for ever.
    ftp.setOverallTimeout(TransferDeadlineSec(image.size()));
    ftp.setCancelFlag(cancelFlag());
    int reportedPercent = -1;
    ftp.onProgress = [this, &reportedPercent](int percent) {
        if (percent == reportedPercent)
            return; // one report per new percentage
        reportedPercent = percent;
        reportStep({UploadText(percent), JobStage::Updating}, percent);
    };
    TransferError error;
    if (!ftp.upload(image, FDeviceIp, FProfile.deviceFtpPort, QString::fromLatin1(kFtpRemoteDir),
                    QString::fromLatin1(kFtpRemoteFile), &error)) {
        fail(JobStep::Upload, error.kind, error.httpStatus, error.detail);
        return;
    }
    reportStep({QString::fromLatin1(kPrepareUpdate), JobStage::Updating});

    // Install request. The whole exchange is bounded: the device sends its
    // reply over the time it flashes, then closes.
    HttpClient http;
    http.setLocalAddress(FLocalHost);
    http.setTimeout(FProfile.installTimeoutSec, TimeoutKind::WholeOperation);
    http.setCancelFlag(cancelFlag());
    QStringDecoder decoder(QStringDecoder::Utf8);
    InstallReplyLimit replyLimit; // what is reported of the reply, and so kept
    bool replyStarted = false;
    http.onData = [this, &decoder, &replyLimit, &replyStarted](const QByteArray &piece) {
        replyStarted = true;
        const QString text = decoder.decode(piece);
        for (const UpdateStep &step : replyLimit.stepsFor(text, FCurrent.stage))
            reportStep(step);
    };
    http.onConnection = [this](ConnectionEvent event, bool ok) {
        for (const UpdateStep &step : ConnectionEventSteps(event, ok, FCurrent))
            reportStep(step);
    };
    const bool closedNormally =
        http.post(DeviceUrl(FDeviceIp, FProfile.deviceHttpPort, kInstallPath), QByteArray(), &error);
    if (isCancelled()) {
        fail(JobStep::Install, TransferFault::Cancelled);
        return;
    }
    if (!closedNormally && !replyStarted) {
        // The device never accepted the install: nothing will change on it.
        fail(JobStep::Install, error.kind, error.httpStatus, error.detail);
        return;
    }
    // The device has taken the install request. Whether its reply closed
    // with the marker, without it, or was cut, the device may be flashing
    // and resetting now: the row waits for the device to say.
    reportStep({closedNormally ? FCurrent.text : QString::fromLatin1(kConnectionError), JobStage::Resetting});
}

} // namespace naxo
