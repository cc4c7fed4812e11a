/*
 * Asks one device for its status document on the worker thread and fills the worker's own copy of
 * the device record with the reply. The owner reads succeeded() and info() once the thread has
 * finished. A failed query leaves the record as it was given.
 */
#include "workers/getstatuspage.h"
#include "core/logcategories.h"
#include "core/statusdocument.h"
#include "net/threadpriority.h"

namespace naxo {

TGetStatusPage::TGetStatusPage(const TNaxoInfo &info, const NetworkProfile &profile, QObject *parent)
    : Worker(parent), FProfile(profile), FInfo(info)
{
}

void TGetStatusPage::run()
{
    LowerThreadPriority(); // many queries run at once when devices are found
    FSucceeded = true;
    HttpClient http;
    http.setLocalAddress(FInfo.LocalHost);
    // The whole exchange may take the time-out at most.
    http.setTimeout(FProfile.statusTimeoutSec, TimeoutKind::WholeOperation);
    http.setCancelFlag(cancelFlag());
    QByteArray body;
    TransferError error;
    if (!http.get(DeviceUrl(FInfo.IpAddress, FProfile.deviceHttpPort, kStatusPath), &body, &error, kMaxStatusBytes)) {
        qCInfo(lcStatus).noquote() << FInfo.IpAddress << "status query failed:" << FaultText(error.kind, error.httpStatus)
                                   << error.detail;
        FSucceeded = false;
        return;
    }
    // Success now rests on whether the body parses as a status document; a reply that arrives but
    // cannot be read still counts as a failure.
    FSucceeded = ApplyStatusReply(body, FInfo);
    qCInfo(lcStatus).noquote() << FInfo.IpAddress << FInfo.MAC << (FSucceeded ? FInfo.BuildInfo : QStringLiteral("unreadable status document"));
}

} // namespace naxo
