#pragma once

#include <QLoggingCategory>

// Diagnostics per layer. On stderr they are off by default: turn them on
// with Qt's own rule, for example QT_LOGGING_RULES="naxo.*=true", or with
// naxo-cli --verbose. Their info-level lines always go to the programs'
// diagnostics log file.
namespace naxo {
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery) // naxo.discovery: requests, replies, what was dropped
Q_DECLARE_LOGGING_CATEGORY(lcStatus)    // naxo.status: status queries and their results
Q_DECLARE_LOGGING_CATEGORY(lcCheck)     // naxo.check: the update check and the firmware
Q_DECLARE_LOGGING_CATEGORY(lcJob)       // naxo.job: uploads, install replies, failures with detail
Q_DECLARE_LOGGING_CATEGORY(lcBatch)     // naxo.batch: batch start, reset watches, verdicts
Q_DECLARE_LOGGING_CATEGORY(lcRun)       // naxo.run: the program's start and end, the workers' shutdown
} // namespace naxo
