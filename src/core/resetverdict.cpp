#include "core/resetverdict.h"
#include "core/devicetable.h"
#include "core/updatereply.h"
#include "core/versiontext.h"

#include <QRegularExpression>

namespace naxo {

ExpectedBuild ExpectedBuildOfEntry(const TAktVersions &entry)
{
    // An entry without a build says nothing about what the file holds.
    if (entry.FileName.isEmpty() || entry.BuildInfo.isEmpty() || entry.BuildInfo == QLatin1String("-"))
        return {};
    return {true, entry.BuildInfo, EntryBuildKey(entry)};
}

ExpectedBuild ExpectedBuildOfFileName(const QString &fileName)
{
    // "v" and three dotted numbers, optionally "-" and a minor number, not
    // inside a longer run of digits.
    static const QRegularExpression build(QStringLiteral("(?<![0-9A-Za-z])v\\d+\\.\\d+\\.\\d+(-\\d+)?(?!\\d)"));
    const QRegularExpressionMatch m = build.match(fileName);
    if (!m.hasMatch())
        return {};
    const QString text = m.captured(0);
    return {true, text, BuildKeyOf(text)};
}

ResetVerdict ResetWatch::statusAnswered(const QString &build, qint64 nowMs)
{
    m_answeredSinceGone = true;
    m_lastAnswerMs = nowMs;
    m_lastBuild = build;
    if (m_expected.known)
        return SameBuild(BuildKeyOf(build), m_expected.key) ? ResetVerdict::Confirmed : ResetVerdict::Waiting;
    // Nothing tells the builds apart: the device must have been away (its
    // reset: a failed status query, or two discovery rounds missed in a
    // row) and be back.
    return m_gone ? ResetVerdict::Confirmed : ResetVerdict::Waiting;
}

ResetVerdict ResetWatch::timeIs(qint64 nowMs) const
{
    if (nowMs < m_deadlineMs)
        return ResetVerdict::Waiting;
    // Only what the device said after it was last seen gone, and lately,
    // counts: an answer from just before its reset says nothing of the
    // build it came back with, and a device that never came back did not
    // answer.
    const bool answering = m_answeredSinceGone && nowMs - m_lastAnswerMs <= kFreshAnswerMs;
    return answering ? ResetVerdict::OtherBuild : ResetVerdict::NoAnswer;
}

UpdateOutcome OutcomeOf(ResetVerdict outcome)
{
    switch (outcome) {
    case ResetVerdict::Waiting: return UpdateOutcome::pending();
    case ResetVerdict::Confirmed: return UpdateOutcome::confirmed();
    case ResetVerdict::OtherBuild: return UpdateOutcome::failed(FailureKind::OtherBuild);
    case ResetVerdict::NoAnswer: return UpdateOutcome::failed(FailureKind::NoAnswer);
    }
    return {};
}

QString ResetVerdictText(ResetVerdict outcome, const QString &lastBuild)
{
    switch (outcome) {
    case ResetVerdict::Waiting: return QString();
    case ResetVerdict::Confirmed: return QString::fromLatin1(kResetOk);
    case ResetVerdict::OtherBuild:
        return QString::fromLatin1(kUpdateFailedPrefix) + QStringLiteral("device still runs ") + lastBuild;
    case ResetVerdict::NoAnswer:
        return QString::fromLatin1(kUpdateFailedPrefix) + QStringLiteral("no answer after reset");
    }
    return QString();
}

QString MacConflictText(const QString &rowAddress, const QString &otherAddress)
{
    return QStringLiteral("MAC conflict: %1 / %2").arg(rowAddress, otherAddress);
}

QString ConflictText(const DeviceRow &row)
{
    switch (row.conflict) {
    case ConflictKind::None: return QString();
    case ConflictKind::TwoAddresses: return MacConflictText(row.IpAddress, row.conflictWith);
    case ConflictKind::TwoMacs:
        return QStringLiteral("Address conflict: %1 answers for %2 too").arg(row.IpAddress, row.conflictWith);
    case ConflictKind::StatusMac: return StatusNamesOtherMacText(row.IpAddress, row.conflictWith);
    }
    return QString();
}

QString StatusNamesOtherMacText(const QString &address, const QString &statusMac)
{
    return QStringLiteral("The status at %1 names MAC %2").arg(address, statusMac);
}

QString OtherAddressText(const QString &otherAddress)
{
    return QStringLiteral("Not confirmed: device answered from %1").arg(otherAddress);
}

} // namespace naxo
