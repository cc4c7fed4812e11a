/*
 * Turns the job's typed failure and stage values into the short words that rows, logs and the
 * batch use. Each function is a switch over one enum; a value outside the listed cases gives an
 * empty string, or FailureKind::None from FailureOf. JobFailure::text builds its line from
 * StepText and FaultText, and logText adds the detail after it.
 */
#include "core/jobreport.h"
#include "core/updatereply.h"

namespace naxo {

QString FaultText(TransferFault fault, long httpStatus)
{
    switch (fault) {
    case TransferFault::None: return QStringLiteral("ok");
    case TransferFault::NoConnection: return QStringLiteral("no connection");
    case TransferFault::Timeout: return QStringLiteral("timeout");
    // This is the only fault whose words carry a number: HttpStatus with 500 gives "HTTP 500".
    case TransferFault::HttpStatus: return QStringLiteral("HTTP %1").arg(httpStatus);
    case TransferFault::Refused: return QStringLiteral("refused");
    case TransferFault::ConnectionLost: return QStringLiteral("connection lost");
    case TransferFault::LocalFile: return QStringLiteral("file not readable");
    case TransferFault::SizeMismatch: return QStringLiteral("wrong size");
    case TransferFault::Cancelled: return QStringLiteral("cancelled");
    case TransferFault::Missing: return QStringLiteral("missing");
    case TransferFault::Empty: return QStringLiteral("empty");
    case TransferFault::InvalidUrl: return QStringLiteral("invalid address");
    case TransferFault::WrongDigest: return QStringLiteral("not the pinned SHA-256");
    case TransferFault::TooLarge: return QStringLiteral("too large");
    }
    return QString();
}

QString StageText(qint32 code)
{
    switch (code) {
    // StageCode is constexpr, so it can serve as a case label; a code that is not listed, such as
    // 6, falls to default.
    case StageCode(JobStage::NotSelected): return QStringLiteral("not selected");
    case StageCode(JobStage::Selected): return QStringLiteral("selected");
    case StageCode(JobStage::Updating): return QStringLiteral("updating");
    case StageCode(JobStage::Installing): return QStringLiteral("installing");
    case StageCode(JobStage::Resetting): return QStringLiteral("resetting");
    case StageCode(JobStage::Failed): return QStringLiteral("failed");
    default: return QString();
    }
}

QString StepText(JobStep step)
{
    switch (step) {
    case JobStep::FirmwareFile: return QStringLiteral("firmware file");
    case JobStep::Upload: return QStringLiteral("upload");
    case JobStep::Install: return QStringLiteral("install");
    }
    return QString();
}

FailureKind FailureOf(JobStep step)
{
    switch (step) {
    case JobStep::FirmwareFile: return FailureKind::FirmwareFile;
    case JobStep::Upload: return FailureKind::Upload;
    case JobStep::Install: return FailureKind::Install;
    }
    return FailureKind::None;
}

QString JobFailure::logText() const
{
    // The ": detail" tail is added only when detail is non-empty.
    return detail.isEmpty() ? text() : text() + QStringLiteral(": ") + detail;
}

QString JobFailure::text() const
{
    // The line is the prefix, then the step's words, then the fault's words in parentheses; the
    // prefix comes from updatereply.h.
    return QString::fromLatin1(kUpdateFailedPrefix) + StepText(step) + QStringLiteral(" (")
        + FaultText(fault, httpStatus) + u')';
}

} // namespace naxo
