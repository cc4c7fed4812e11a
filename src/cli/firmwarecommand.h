#pragma once

#include "cli/cliargs.h"
#include "cli/clirunner.h"

namespace naxo {

// 'naxo-cli firmware list|export|import': the archive of checked firmware
// and the bundles that carry it between PCs. Runs on its own, without a
// search or an update check; the trusted keys are the session's.
ExitCode RunFirmwareCommand(const CliOptions &options, const SessionEnvironment &environment, const CliIo &io);

} // namespace naxo
