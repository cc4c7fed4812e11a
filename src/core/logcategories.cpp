#include "core/logcategories.h"

namespace naxo {
// Warnings show; info and debug only when a rule turns them on.
Q_LOGGING_CATEGORY(lcDiscovery, "naxo.discovery", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStatus, "naxo.status", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCheck, "naxo.check", QtWarningMsg)
Q_LOGGING_CATEGORY(lcJob, "naxo.job", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBatch, "naxo.batch", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRun, "naxo.run", QtWarningMsg)
} // namespace naxo
