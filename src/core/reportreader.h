#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QIODevice;

namespace naxo {

// A batch report holds at most one device per table row.
inline constexpr int kMaxReportDevices = 2048;
// One device of a genuine report, its log included (2000 capped lines),
// stays well below this.
inline constexpr qint64 kMaxReportDeviceBytes = 8 * 1024 * 1024;

// The MACs of the devices a batch report's JSON lists as failed, in its
// order. The report is read as a stream, one device at a time, so its size
// is bounded by the number of devices and not by what fits in one read; a
// text that is not such a report, or lists more devices than a batch can
// have, gives nothing and the reason in why.
std::optional<QStringList> FailedMacsOfReport(QIODevice &report, QString *why);

} // namespace naxo
