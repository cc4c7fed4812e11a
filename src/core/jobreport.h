#pragma once

#include "core/outcome.h"

#include <QMetaType>
#include <QString>

// The typed protocol between an update job and the device table: where a
// device stands, why a transfer failed, and one report value per step.
namespace naxo {

// A row's update state; the value is also the glyph shown in the Update column.
enum class JobStage : qint32 {
    NotSelected = 0, // not ticked: no job will start for it
    Selected = 1,    // ticked for the next batch
    Updating = 2,    // upload and the start of the install request
    Installing = 3,  // the device said its image is ready
    Resetting = 4,   // the install request ended; the device resets
    Failed = 5,      // its job or its verdict said the update did not take
};
inline constexpr qint32 StageCode(JobStage stage) { return qint32(stage); }
// The Update cell in words, for screen readers and exports: "not selected",
// "selected", "updating", "installing", "resetting", "failed"; empty for
// other codes.
QString StageText(qint32 code);

// Why a transfer failed.
enum class TransferFault {
    None,
    NoConnection,
    Timeout,
    HttpStatus,
    Refused,
    ConnectionLost,
    LocalFile,
    SizeMismatch,
    Cancelled,
    Missing,      // the firmware file is not there
    Empty,        // the firmware file has no bytes
    InvalidUrl,   // the address cannot be made into a URL
    TooLarge,     // the firmware file is over the size any image can have
    WrongDigest,  // the firmware's bytes are not the image that was pinned
};

// The step of a job that failed.
enum class JobStep { FirmwareFile, Upload, Install };

// Short reason for a row or label: "timeout", "no connection", "HTTP 500", ...
QString FaultText(TransferFault fault, long httpStatus = 0);
// "firmware file", "upload", "install".
QString StepText(JobStep step);
// The batch's failure kind of a job that failed at step.
FailureKind FailureOf(JobStep step);

struct JobFailure {
    JobStep step = JobStep::Upload;
    TransferFault fault = TransferFault::None;
    long httpStatus = 0;
    // For diagnostics, never for the row: the peer's reply code, how far the
    // transfer got and libcurl's own words ("426 after 10,000 of 262,144
    // bytes: Failure when receiving data from the peer").
    QString detail;

    bool failed() const { return fault != TransferFault::None; }
    // "Update failed: upload (timeout)".
    QString text() const;
    // The text with its detail, for the update log: "Update failed: upload
    // (connection lost): 426 after 10,000 of 262,144 bytes".
    QString logText() const;
    bool operator==(const JobFailure &) const = default;
};

// One step of one device's update, as the job reports it. Routed to the row
// by MAC, the table's key.
struct JobReport {
    QString mac;
    QString deviceIp;
    JobStage stage = JobStage::Updating;
    int percent = -1;    // upload percentage, -1 outside the upload
    QString text;        // what the row shows: the job's own text or the device's
    JobFailure failure;  // set on the last report of a failed job

    bool operator==(const JobReport &) const = default;
};

// The install request's connection, as the HTTP client reports it.
enum class ConnectionEvent { Connected, Disconnected };

} // namespace naxo

Q_DECLARE_METATYPE(naxo::JobReport)
