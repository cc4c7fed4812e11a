#pragma once

#include <QString>
#include <QStringList>

namespace naxo {

// What naxo-cli tells the shell that started it.
enum class ExitCode : int {
    Ok = 0,           // every chosen device confirmed, or nothing to update
    Failed = 1,       // at least one device failed, or the run could not do its work
    Usage = 2,        // the command line was wrong
    NoFirmware = 3,   // the update check failed and no --firmware was given
    Interrupted = 130 // Ctrl+C or SIGTERM
};
inline int ExitValue(ExitCode code) { return int(code); }

enum class CliCommand { List, Check, Update, Firmware };
// What 'naxo-cli firmware' does with the archive.
enum class FirmwareAction { List, Export, Import };
enum class OutputFormat { Text, Json, Csv };
// Which devices an update goes to.
enum class DeviceChoice { AllOutdated, ByMac, ByIp };

struct CliOptions {
    CliCommand command = CliCommand::List;
    OutputFormat format = OutputFormat::Text;
    int waitSeconds = 6;  // discovery time before the list (and the batch)
    QString adapter;      // an adapter's name; empty or "all": every adapter
    DeviceChoice choice = DeviceChoice::AllOutdated;
    QStringList macs;     // normalised like the table: "00:1A:2B:3C:4D:5E"
    QStringList ips;
    QString firmware;     // a file instead of the update check's
    QString sha256;       // lower-case hex: nothing but exactly this image is sent
    // A staged rollout (see StartPolicy).
    int canary = 0;
    int maxParallel = 0;
    bool haltOnFailure = false;
    int followSeconds = 0;
    QString retryReport;  // the report whose failed devices are the choice
    bool yes = false;     // no confirmation question
    int deadlineSeconds = 0; // wait for a device's reset; 0: the default
    bool verbose = false;    // the naxo.* diagnostics to stderr
    QStringList trustedKeys; // minisign .pub files trusted for this run, beside the system's
    bool allowUnsigned = false;  // a --firmware file without a signature may go out
    bool allowDowngrade = false; // a device newer than the firmware may be chosen
    FirmwareAction firmwareAction = FirmwareAction::List;
    QString bundleBuild;     // firmware export: the kept build
    QString bundleFile;      // firmware export/import: the bundle

    bool operator==(const CliOptions &) const = default;
};

// The outcome of reading the command line: options to run with, or a text
// to print (help, version) and leave with, or a usage error.
struct ParsedCommandLine {
    bool run = false;
    CliOptions options;
    QString output;   // help or version text for stdout
    QString error;    // one sentence for stderr (usage error)
    ExitCode exit = ExitCode::Ok;
};

// args[0] is the program; args[1] the command.
ParsedCommandLine ParseCommandLine(const QStringList &args);

// The file checks of the options, each returning a usage error or an empty
// text. The devices a batch report (its .json) lists as failed are added to
// macs; a firmware file must exist, be readable and not be empty, and its
// path becomes absolute.
QString ReadRetryChoice(const QString &reportPath, QStringList &macs);
QString CheckFirmwareFile(QString &path);

// "00:1a:2b:3c:4d:5e", "00-1A-2B-3C-4D-5E" or "001a2b3c4d5e" in the table's
// form; empty when the text is no MAC.
QString NormalisedMac(const QString &text);

// The help texts, also the source of the manual page.
QString GeneralHelp();
QString CommandHelp(CliCommand command);
QString VersionText();

} // namespace naxo
