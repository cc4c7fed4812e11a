#pragma once

#include "core/catalogue.h"
#include "core/constants.h"
#include "core/devicefields.h"
#include "core/outcome.h"

#include <QString>

// What counts as "the device is back with the firmware that was sent": the
// rules that turn a provisional job end into a verdict, from nothing but
// the device's own answers.
namespace naxo {

// The build a job sends, when it can be known.
struct ExpectedBuild {
    bool known = false;
    QString text; // "v1.2.3-45"
    BuildKey key; // of text

    bool operator==(const ExpectedBuild &other) const { return known == other.known && text == other.text; }
};

// The catalogue entry's build ("Build Info" and "Build Minor").
ExpectedBuild ExpectedBuildOfEntry(const TAktVersions &entry);
// A build text in a firmware file's name, as in "NAXO_S_v1.2.3-45.naxo";
// unknown when the name holds none.
ExpectedBuild ExpectedBuildOfFileName(const QString &fileName);

// How long a device may take from the end of its install request until it
// answers with the expected build.
inline constexpr int kResetDeadlineMs = 5 * 60 * 1000;

enum class ResetVerdict {
    Waiting,       // no verdict yet
    Confirmed,     // "Reset OK"
    OtherBuild,    // at the deadline the device still reports another build
    NoAnswer,      // the device never answered before the deadline
};

// One device between the end of its install request and its verdict.
class ResetWatch {
public:
    ResetWatch() = default;
    ResetWatch(const ExpectedBuild &expected, qint64 deadlineMs) : m_expected(expected), m_deadlineMs(deadlineMs) {}

    // The device missed discovery rounds, or its status could not be read.
    void deviceGone()
    {
        m_gone = true;
        m_answeredSinceGone = false;
    }
    // The device answered its status query with this build at this time.
    ResetVerdict statusAnswered(const QString &build, qint64 nowMs);
    // The time has come; Waiting until the deadline, then the verdict.
    ResetVerdict timeIs(qint64 nowMs) const;

    const QString &lastBuild() const { return m_lastBuild; }
    // It answered its status query after it was last seen gone (or, never
    // gone, at all).
    bool answeredSinceGone() const { return m_answeredSinceGone; }

    // An answer counts at the deadline only while it is this fresh: a device
    // that answers is asked again every discovery round, so one that was
    // silent for two whole rounds has gone, whether or not its absence has
    // been counted yet.
    static constexpr qint64 kFreshAnswerMs = 2 * kDiscoveryIntervalMs + kDiscoveryIntervalMs / 2;

private:
    ExpectedBuild m_expected;
    qint64 m_deadlineMs = 0;
    bool m_gone = false;
    bool m_answeredSinceGone = false;
    qint64 m_lastAnswerMs = 0;
    QString m_lastBuild;
};

// The batch's outcome of a verdict (pending while Waiting).
UpdateOutcome OutcomeOf(ResetVerdict outcome);

// The row's text for a verdict: "Reset OK", "Update failed: device still
// runs v1.2.3-40", "Update failed: no answer after reset".
QString ResetVerdictText(ResetVerdict verdict, const QString &lastBuild);

// "MAC conflict: 198.18.0.11 / 198.18.0.21": the row's address, then the other.
QString MacConflictText(const QString &rowAddress, const QString &otherAddress);
// "Not confirmed: device answered from 198.18.0.21": after its reset, the
// device answered only from an address other than the one it was updated at.
QString OtherAddressText(const QString &otherAddress);
// Why a row is in conflict, from its kind: "MAC conflict: 198.18.0.11 /
// 198.18.0.66", "Address conflict: 198.18.0.11 answers for 02:..:99 too",
// "The status at 198.18.0.11 names MAC 02:..:99".
QString ConflictText(const DeviceRow &row);
QString StatusNamesOtherMacText(const QString &address, const QString &statusMac);

} // namespace naxo
