#pragma once

#include <QMetaType>
#include <QString>

// A device's result in its batch as a value: what the rows, the report, the
// counts and the command line's exit code read, never the row's text.
namespace naxo {

enum class BatchResult {
    None,      // not in a batch since the table last saw it
    Pending,   // its job runs, or its verdict is still open
    Confirmed, // the device answered with the firmware that was sent
    Failed,
};

// Why a device's update did not take.
enum class FailureKind {
    None,
    FirmwareFile, // the batch's firmware could not be sent at all
    Upload,       // the FTP upload failed
    Install,      // the install request was refused or unanswered
    OtherBuild,   // at the deadline the device still reported another build
    NoAnswer,     // the device never answered after its reset
    NotFound,     // chosen by MAC or address, it never answered discovery
    Conflict,     // its MAC answered from two addresses: which one is the device?
    OtherAddress, // after its reset it answered only from another address
    NotStarted,   // a staged rollout stopped before its turn
    Interrupted,  // the program ended before the device's verdict
};

struct UpdateOutcome {
    BatchResult result = BatchResult::None;
    FailureKind failure = FailureKind::None;

    static UpdateOutcome pending() { return {BatchResult::Pending, FailureKind::None}; }
    static UpdateOutcome confirmed() { return {BatchResult::Confirmed, FailureKind::None}; }
    static UpdateOutcome failed(FailureKind why) { return {BatchResult::Failed, why}; }

    bool isConfirmed() const { return result == BatchResult::Confirmed; }
    bool isFailed() const { return result == BatchResult::Failed; }
    // Confirmed or failed: the device's final word for this batch.
    bool isSettled() const { return isConfirmed() || isFailed(); }
    bool operator==(const UpdateOutcome &) const = default;
};

// As the report words it: "confirmed", "failed", "pending"; empty for None.
QString ResultText(const UpdateOutcome &outcome);
// The failure's name in the report's JSON: "firmware file", "upload",
// "install", "other build", "no answer", "not found", "mac conflict",
// "other address", "not started", "interrupted"; empty for None.
QString FailureKindText(FailureKind kind);

// Where the devices of a batch are, counted: for the window's summary, the
// command line's status line and its exit code.
struct BatchCounts {
    int total = 0, uploading = 0, installing = 0, waiting = 0, confirmed = 0, failed = 0;
    int uploadPercent = 0; // over the devices that have not failed
    bool operator==(const BatchCounts &) const = default;
};

} // namespace naxo

Q_DECLARE_METATYPE(naxo::UpdateOutcome)
