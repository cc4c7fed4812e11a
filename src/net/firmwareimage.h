#pragma once

#include "core/jobreport.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>

namespace naxo {

// The firmware of one batch, read once when the batch starts: every job
// uploads these same bytes, and sha256 is their digest, so what a report
// calls "sent" is exactly what went out. Read-only once made; jobs on many
// threads share it.
struct FirmwareImage {
    QByteArray bytes;
    QString sha256;                          // lower-case hex; empty when unusable
    TransferFault fault = TransferFault::None; // why the file cannot be sent

    bool usable() const { return fault == TransferFault::None; }
};

// Reads and digests the file; a missing, empty, unreadable or oversized
// file (over maxBytes) gives an image with its fault and no bytes. Checks
// cancel between blocks.
std::shared_ptr<const FirmwareImage> ReadFirmwareImage(const QString &path, qint64 maxBytes,
                                                       const std::atomic_bool *cancel = nullptr);

} // namespace naxo
