/*
 * Maps batch outcomes and failure kinds to the fixed words the report and its JSON use. Both
 * functions switch over every listed enum value. A value outside the enum falls out of the switch
 * and gives an empty string, the same as None.
 */
#include "core/outcome.h"

namespace naxo {

QString ResultText(const UpdateOutcome &outcome)
{
    switch (outcome.result) {
    case BatchResult::None: return QString();
    // Pending is worded by its result alone; ResultText never reads the failure field.
    case BatchResult::Pending: return QStringLiteral("pending");
    case BatchResult::Confirmed: return QStringLiteral("confirmed");
    case BatchResult::Failed: return QStringLiteral("failed");
    }
    return QString();
}

QString FailureKindText(FailureKind kind)
{
    switch (kind) {
    case FailureKind::None: return QString();
    case FailureKind::FirmwareFile: return QStringLiteral("firmware file");
    case FailureKind::Upload: return QStringLiteral("upload");
    case FailureKind::Install: return QStringLiteral("install");
    case FailureKind::OtherBuild: return QStringLiteral("other build");
    case FailureKind::NoAnswer: return QStringLiteral("no answer");
    case FailureKind::NotFound: return QStringLiteral("not found");
    case FailureKind::Conflict: return QStringLiteral("mac conflict");
    case FailureKind::OtherAddress: return QStringLiteral("other address");
    case FailureKind::NotStarted: return QStringLiteral("not started");
    case FailureKind::Interrupted: return QStringLiteral("interrupted");
    }
    return QString();
}

} // namespace naxo
