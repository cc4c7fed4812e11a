/*
 * Turns naxo-cli's arguments into a ParsedCommandLine: options ready to run, a text to print and
 * leave with, or a usage error with its exit code. ParseCommandLine takes the command word from
 * args[1], registers only that command's options, parses the rest, then either reads the firmware
 * words or runs a chain of readers that each fill part of CliOptions and stop at the first error.
 * The help texts and the shared exit-code table are built here too; the retry-report and
 * firmware-file checks sit outside the unnamed namespace for other callers.
 */
#include "cli/cliargs.h"
#include "core/reportreader.h"
#include "core/batchreport.h"
#include "core/catalogue.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <optional>

namespace naxo {

namespace {

// Shared by GeneralHelp and the update command's help, so both list the same exit codes.
const QString kExitCodes = QStringLiteral(
    "Exit codes:\n"
    "  0    every chosen device confirmed the new firmware, or nothing to do\n"
    "  1    at least one device failed, or the run could not do its work\n"
    "  2    usage error (unknown option, missing file, unknown adapter)\n"
    "  3    no usable firmware: the update check failed and no --firmware was given,\n"
    "       or the firmware's signature was refused\n"
    "  130  interrupted (Ctrl+C or SIGTERM); running jobs were cancelled\n");

// Fills only the error and the Usage exit code; every other field keeps its default.
ParsedCommandLine usageError(const QString &sentence)
{
    ParsedCommandLine r;
    r.error = sentence;
    r.exit = ExitCode::Usage;
    return r;
}

// Carries only a text to print, as for --help and --version; every other field keeps its default.
ParsedCommandLine printAndLeave(const QString &text)
{
    ParsedCommandLine r;
    r.output = text;
    return r;
}

// A whole number of seconds between 1 and an hour.
bool readSeconds(const QString &text, int &seconds)
{
    // seconds is written only on success, so a failed read leaves the caller's default in place;
    // '0', '3601', '2.5' and an empty text all fail.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1 || value > 3600)
        return false;
    seconds = value;
    return true;
}

QStringList listValues(const QStringList &values)
{
    // Each value may hold a comma-separated list and the option may repeat: 'a, b' and 'c,' give
    // a, b and c. Empty pieces are skipped before trimming, so a piece of only spaces survives as
    // an empty item, which the MAC and IP readers then refuse.
    QStringList items;
    for (const QString &value : values) {
        for (const QString &item : value.split(u',', Qt::SkipEmptyParts))
            items << item.trimmed();
    }
    return items;
}

} // namespace

QString NormalisedMac(const QString &text)
{
    // Six hex pairs, run together or joined by one separator, ':' or '-', repeated the same
    // between every pair by the back-references; 00-1a-2b-3c-4d-5e and 001A2B3C4D5E both become
    // 00:1A:2B:3C:4D:5E, while mixed separators give an empty text.
    static const QRegularExpression separated(QStringLiteral("^([0-9A-Fa-f]{2})([:-]?)([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})"
                                                             "\\2([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})$"));
    const auto m = separated.match(text.trimmed());
    if (!m.hasMatch())
        return QString();
    QStringList bytes;
    // Group 2 is the separator, so the byte groups are 1 and 3 to 7.
    for (int i : {1, 3, 4, 5, 6, 7})
        bytes << m.captured(i).toUpper();
    return bytes.join(u':');
}

QString VersionText()
{
    // NAXO_VERSION has to expand to a string literal, as it is joined to the neighbouring
    // literals.
    return QStringLiteral("naxo-cli " NAXO_VERSION "\n");
}

QString GeneralHelp()
{
    return QStringLiteral(
               "Usage: naxo-cli <command> [options]\n"
               "\n"
               "Finds NAXO amplifiers on this PC's networks and updates their firmware,\n"
               "without a window. The same checks, jobs and device-confirmed results as\n"
               "NAXO Updater; it runs without a display.\n"
               "\n"
               "Commands:\n"
               "  list     search the network and list every device with its build\n"
               "  check    ask the update server for the current firmware and fetch it\n"
               "  update   update devices and wait until each one confirms the new build\n"
               "  firmware list, export and import the kept (verified) firmware\n"
               "\n"
               "Run 'naxo-cli <command> --help' for the options of a command.\n"
               "  --help       this text\n"
               "  --version    the program's version\n"
               "\n")
        + kExitCodes;
}

QString CommandHelp(CliCommand command)
{
    // Each case returns its own text; only the Update case appends the exit-code table. The empty
    // text at the end is reached only for a value outside the four commands.
    switch (command) {
    case CliCommand::List:
        return QStringLiteral(
            "Usage: naxo-cli list [--wait S] [--json | --csv] [--adapter NAME|all]\n"
            "\n"
            "Searches for S seconds, asks every device that answered for its status,\n"
            "and prints one line per device: MAC, IP, model, name, serial number,\n"
            "build, and whether the build is older than the update server's firmware.\n"
            "When the update check fails, that last column stays empty and a note\n"
            "goes to stderr.\n"
            "\n"
            "Options:\n"
            "  --wait S         seconds of searching (default 6, at most 3600)\n"
            "  --json           one JSON document instead of the table\n"
            "  --verbose        diagnostics of every step (discovery, queries, jobs,\n"
            "                   verdicts) to stderr\n"
            "  --csv            CSV with a header line instead of the table\n"
            "  --adapter NAME   search through this network adapter only (as 'ip link'\n"
            "                   names it); 'all' (the default) uses every adapter\n"
            "  --trusted-key FILE  trust this minisign public key too (repeatable)\n"
            "  --help, --version\n");
    case CliCommand::Check:
        return QStringLiteral(
            "Usage: naxo-cli check [--json]\n"
            "\n"
            "Runs the update check: fetches the server's catalogue and the current\n"
            "firmware into the download folder, and prints the status code and its\n"
            "meaning, the catalogue entry, and the local firmware file with its size\n"
            "and SHA-256. Sends nothing to the devices.\n"
            "\n"
            "Options:\n"
            "  --json           one JSON document instead of text\n"
            "  --verbose        diagnostics of every step (discovery, queries, jobs,\n"
            "                   verdicts) to stderr\n"
            "  --trusted-key FILE  trust this minisign public key too (repeatable)\n"
            "  --help, --version\n"
            "\n"
            "With trusted keys (/etc/naxo-updater/trusted-keys, or --trusted-key) the\n"
            "firmware is used only when its signature (<URL>.minisig) verifies. Without\n"
            "the update server, the newest kept firmware is checked again and used.\n"
            "\n"
            "Exits with 0 when the firmware is ready to use, 3 when it is not.\n");
    case CliCommand::Update:
        return QStringLiteral(
                   "Usage: naxo-cli update (--all-outdated | --mac LIST | --ip LIST | --retry REPORT)\n"
                   "                       [--firmware FILE] [--sha256 HEX] [--yes] [--json]\n"
                   "                       [--deadline S]\n"
                   "                       [--wait S] [--adapter NAME|all]\n"
                   "\n"
                   "Searches the network like 'list', then updates the chosen devices at once:\n"
                   "upload, install request, reset. A device counts as updated only when it\n"
                   "answers again with the build that was sent. Writes the same batch report\n"
                   "(CSV and JSON) into the download folder as the window does.\n"
                   "\n"
                   "Choice of devices (exactly one):\n"
                   "  --all-outdated   every device whose build is older than the firmware\n"
                   "  --mac LIST       these devices, by MAC (comma-separated, or repeated)\n"
                   "  --ip LIST        these devices, by IPv4 address\n"
                   "  --retry REPORT   the devices a batch report (its .json) lists as failed\n"
                   "\n"
                   "Options:\n"
                   "  --firmware FILE  send this .naxo file instead of the update check's\n"
                   "  --sha256 HEX     send nothing unless the firmware has exactly this SHA-256\n"
                   "                   (the digest published with the release)\n"
                   "  --trusted-key FILE  trust this minisign public key too (repeatable); with\n"
                   "                   any trusted key nothing is sent unless it signed the file\n"
                   "  --allow-unsigned send a --firmware file that has no signature although\n"
                   "                   keys are trusted (the report says so)\n"
                   "  --allow-downgrade  a chosen device whose build is newer than the firmware\n"
                   "                   is updated (otherwise it is left out and named)\n"
                   "  --yes            do not ask; without it the question needs a terminal\n"
                   "  --json           JSON lines: one per report and verdict, then a summary\n"
            "  --verbose        diagnostics of every step (discovery, queries, jobs,\n"
            "                   verdicts) to stderr\n"
                   "  --deadline S     seconds a device may take to come back from its reset\n"
                   "                   (default 300)\n"
                   "  --wait S         seconds of searching before the batch (default 6)\n"
                   "  --adapter NAME   as for 'list'\n"
                   "  --help, --version\n"
                   "\n"
                   "Staged rollout:\n"
                   "  --canary N       the first N devices (in the order given, else by IP)\n"
                   "                   must be confirmed before any other starts; a failed\n"
                   "                   canary stops the run\n"
                   "  --max-parallel N at most N jobs at once; the rest start as slots free\n"
                   "  --halt-on-failure  no new job after the first failed device\n"
                   "  --follow S       keep searching for S seconds and update each chosen\n"
                   "                   (or outdated) device as soon as it answers; needs --yes\n"
                   "\n"
                   "On a terminal one status line counts uploading, installing, waiting for\n"
                   "reset, confirmed and failed devices; otherwise one line per change.\n"
                   "\n")
            + kExitCodes;
    case CliCommand::Firmware:
        return QStringLiteral(
            "Usage: naxo-cli firmware list [--json]\n"
            "       naxo-cli firmware export BUILD FILE\n"
            "       naxo-cli firmware import FILE\n"
            "\n"
            "The archive keeps every firmware that passed its checks (size, digest, and\n"
            "the signature when keys are trusted) in the download folder, the newest\n"
            "five builds per model. Without the update server the newest is used.\n"
            "\n"
            "  list             each kept build: file, date kept, SHA-256, signer\n"
            "  export BUILD FILE  one bundle file with the firmware, its signature and\n"
            "                   its catalogue, for a PC that never sees the server\n"
            "  import FILE      check a bundle whole and keep it; refused whole otherwise\n"
            "\n"
            "Options:\n"
            "  --trusted-key FILE  trust this minisign public key too (repeatable)\n"
            "  --json           list as one JSON document\n"
            "  --help, --version\n");
    }
    return QString();
}

namespace {

// Every option naxo-cli knows; each command registers the ones it takes.
struct OptionSet {
    QCommandLineOption help{QStringList{QStringLiteral("help"), QStringLiteral("h")}};
    QCommandLineOption version{QStringLiteral("version")};
    QCommandLineOption json{QStringLiteral("json")};
    QCommandLineOption verbose{QStringLiteral("verbose")};
    QCommandLineOption csv{QStringLiteral("csv")};
    // Options given a value name (S, NAME, LIST, FILE, HEX, N, REPORT) expect a value after them;
    // the others are flags.
    QCommandLineOption wait{QStringLiteral("wait"), QString(), QStringLiteral("S")};
    QCommandLineOption adapter{QStringLiteral("adapter"), QString(), QStringLiteral("NAME")};
    QCommandLineOption allOutdated{QStringLiteral("all-outdated")};
    QCommandLineOption mac{QStringLiteral("mac"), QString(), QStringLiteral("LIST")};
    QCommandLineOption ip{QStringLiteral("ip"), QString(), QStringLiteral("LIST")};
    QCommandLineOption firmware{QStringLiteral("firmware"), QString(), QStringLiteral("FILE")};
    QCommandLineOption yes{QStringLiteral("yes")};
    QCommandLineOption deadline{QStringLiteral("deadline"), QString(), QStringLiteral("S")};
    QCommandLineOption sha256{QStringLiteral("sha256"), QString(), QStringLiteral("HEX")};
    QCommandLineOption canary{QStringLiteral("canary"), QString(), QStringLiteral("N")};
    QCommandLineOption maxParallel{QStringLiteral("max-parallel"), QString(), QStringLiteral("N")};
    QCommandLineOption haltOnFailure{QStringLiteral("halt-on-failure")};
    QCommandLineOption follow{QStringLiteral("follow"), QString(), QStringLiteral("S")};
    QCommandLineOption retry{QStringLiteral("retry"), QString(), QStringLiteral("REPORT")};
    QCommandLineOption trustedKey{QStringLiteral("trusted-key"), QString(), QStringLiteral("FILE")};
    QCommandLineOption allowUnsigned{QStringLiteral("allow-unsigned")};
    QCommandLineOption allowDowngrade{QStringLiteral("allow-downgrade")};

    // Every command gets help, version, json, verbose and trusted-key; firmware stops there, list
    // adds csv, list and update add wait and adapter, and update adds the device choice, firmware
    // and rollout options. Anything not added here makes parse fail as an unknown option.
    void addTo(QCommandLineParser &parser, CliCommand command) const
    {
        parser.addOptions({help, version, json, verbose, trustedKey});
        if (command == CliCommand::Firmware)
            return;
        if (command == CliCommand::List)
            parser.addOption(csv);
        if (command != CliCommand::Check)
            parser.addOptions({wait, adapter});
        if (command == CliCommand::Update)
            parser.addOptions({allOutdated, mac, ip, firmware, yes, deadline, sha256, canary, maxParallel,
                               haltOnFailure, follow, retry, allowUnsigned, allowDowngrade});
    }
};

// Each reader fills its part of the options and returns a usage error, or
// an empty text when its options are good.

QString readSearch(const QCommandLineParser &parser, const OptionSet &opt, CliOptions &o)
{
    // An absent option leaves the default untouched; a value such as '5s' fails and is quoted back
    // in the error.
    if (parser.isSet(opt.wait) && !readSeconds(parser.value(opt.wait), o.waitSeconds))
        return QStringLiteral("--wait needs a whole number of seconds from 1 to 3600, not '%1'.").arg(parser.value(opt.wait));
    if (parser.isSet(opt.adapter)) {
        // Trimmed, so a value of only spaces counts as empty and is refused; any other name, 'all'
        // included, is stored as given.
        o.adapter = parser.value(opt.adapter).trimmed();
        if (o.adapter.isEmpty())
            return QStringLiteral("--adapter needs a network adapter's name, or 'all'.");
    }
    return QString();
}

QString readDeviceChoice(const QCommandLineParser &parser, const OptionSet &opt, CliOptions &o)
{
    // Counting the set options makes none and two or more both fail: '--mac X --ip Y' is refused
    // before either value is read.
    const int choices = int(parser.isSet(opt.allOutdated)) + int(parser.isSet(opt.mac)) + int(parser.isSet(opt.ip))
        + int(parser.isSet(opt.retry));
    if (choices != 1)
        return QStringLiteral("Choose the devices with exactly one of --all-outdated, --mac, --ip or --retry.");
    // --retry becomes a choice by MAC: the report's failed devices fill o.macs, and the report's
    // error, if any, is this reader's error.
    if (parser.isSet(opt.retry)) {
        o.choice = DeviceChoice::ByMac;
        o.retryReport = parser.value(opt.retry);
        return ReadRetryChoice(o.retryReport, o.macs);
    }
    if (parser.isSet(opt.mac)) {
        o.choice = DeviceChoice::ByMac;
        // Repeated and comma-separated values merge; each is normalised and duplicates dropped, so
        // '--mac 00:1a:2b:3c:4d:5e,001A2B3C4D5E' keeps one entry.
        for (const QString &item : listValues(parser.values(opt.mac))) {
            const QString normal = NormalisedMac(item);
            if (normal.isEmpty())
                return QStringLiteral("'%1' is not a MAC address (for example 00:1A:2B:3C:4D:5E).").arg(item);
            if (!o.macs.contains(normal))
                o.macs << normal;
        }
        // Reached when every piece was skipped by the split, as with '--mac ,'.
        if (o.macs.isEmpty())
            return QStringLiteral("--mac needs at least one MAC address.");
    }
    if (parser.isSet(opt.ip)) {
        o.choice = DeviceChoice::ByIp;
        for (const QString &item : listValues(parser.values(opt.ip))) {
            QHostAddress address;
            // IPv6 and text that is no address are refused; duplicates are compared in
            // QHostAddress's own text form.
            if (!address.setAddress(item) || address.protocol() != QAbstractSocket::IPv4Protocol)
                return QStringLiteral("'%1' is not an IPv4 address.").arg(item);
            if (!o.ips.contains(address.toString()))
                o.ips << address.toString();
        }
        if (o.ips.isEmpty())
            return QStringLiteral("--ip needs at least one IPv4 address.");
    }
    return QString();
}

QString readFirmware(const QCommandLineParser &parser, const OptionSet &opt, CliOptions &o)
{
    if (parser.isSet(opt.firmware)) {
        o.firmware = parser.value(opt.firmware);
        // On success CheckFirmwareFile replaces o.firmware with its absolute path.
        if (const QString error = CheckFirmwareFile(o.firmware); !error.isEmpty())
            return error;
    }
    if (parser.isSet(opt.sha256)) {
        // Stored trimmed and lower-cased; IsSha256Text then judges that form.
        o.sha256 = parser.value(opt.sha256).trimmed().toLower();
        if (!IsSha256Text(o.sha256))
            return QStringLiteral("--sha256 needs the firmware's SHA-256 as 64 hexadecimal digits.");
    }
    return QString();
}

QString readRollout(const QCommandLineParser &parser, const OptionSet &opt, CliOptions &o)
{
    // value is written even for text that fails the check; the reader then returns an error, so a
    // bad value is never used. The upper limit is 100000.
    auto count = [&parser](const QCommandLineOption &option, int &value, int lowest) {
        bool ok = false;
        value = parser.value(option).toInt(&ok);
        return ok && value >= lowest && value <= 100000;
    };
    if (parser.isSet(opt.canary) && !count(opt.canary, o.canary, 1))
        return QStringLiteral("--canary needs a number of devices from 1, not '%1'.").arg(parser.value(opt.canary));
    if (parser.isSet(opt.maxParallel) && !count(opt.maxParallel, o.maxParallel, 1))
        return QStringLiteral("--max-parallel needs a number of jobs from 1, not '%1'.").arg(parser.value(opt.maxParallel));
    o.haltOnFailure = parser.isSet(opt.haltOnFailure);
    // Order matters: readDeviceChoice ran earlier in the chain, so o.choice is already set here,
    // while o.yes is set only below, so --yes is read from the parser directly.
    if (parser.isSet(opt.follow)) {
        if (!readSeconds(parser.value(opt.follow), o.followSeconds))
            return QStringLiteral("--follow needs a whole number of seconds from 1 to 3600, not '%1'.").arg(parser.value(opt.follow));
        if (o.choice == DeviceChoice::ByIp)
            return QStringLiteral("--follow chooses devices by MAC or as outdated: use --mac or --all-outdated.");
        if (!parser.isSet(opt.yes))
            return QStringLiteral("--follow starts devices as they answer, with nobody to ask: add --yes.");
        if (parser.isSet(opt.canary))
            return QStringLiteral("--canary needs the devices known before the start: leave out --follow.");
    }
    o.yes = parser.isSet(opt.yes);
    o.allowUnsigned = parser.isSet(opt.allowUnsigned);
    o.allowDowngrade = parser.isSet(opt.allowDowngrade);
    // o.firmware is already filled by readFirmware, which runs before this reader.
    if (o.allowUnsigned && o.firmware.isEmpty())
        return QStringLiteral("--allow-unsigned is for a file given with --firmware; the update check's firmware is always checked.");
    if (parser.isSet(opt.deadline) && !readSeconds(parser.value(opt.deadline), o.deadlineSeconds))
        return QStringLiteral("--deadline needs a whole number of seconds from 1 to 3600, not '%1'.").arg(parser.value(opt.deadline));
    return QString();
}

// "list", "export BUILD FILE" or "import FILE".
QString readFirmwareAction(const QStringList &words, CliOptions &o)
{
    // value(0) gives an empty text when no word follows 'firmware', which falls to the error; each
    // action needs its exact word count, so 'list extra' is refused.
    const QString action = words.value(0);
    if (action == QLatin1String("list") && words.size() == 1) {
        o.firmwareAction = FirmwareAction::List;
    } else if (action == QLatin1String("export") && words.size() == 3) {
        o.firmwareAction = FirmwareAction::Export;
        o.bundleBuild = words[1];
        // Made absolute against the current directory at the time the command line is read.
        o.bundleFile = QFileInfo(words[2]).absoluteFilePath();
    } else if (action == QLatin1String("import") && words.size() == 2) {
        o.firmwareAction = FirmwareAction::Import;
        o.bundleFile = QFileInfo(words[1]).absoluteFilePath();
    } else {
        return QStringLiteral("Use 'firmware list', 'firmware export BUILD FILE' or 'firmware import FILE'.");
    }
    return QString();
}

std::optional<CliCommand> commandNamed(const QString &name)
{
    if (name == QLatin1String("list"))
        return CliCommand::List;
    if (name == QLatin1String("check"))
        return CliCommand::Check;
    if (name == QLatin1String("update"))
        return CliCommand::Update;
    if (name == QLatin1String("firmware"))
        return CliCommand::Firmware;
    return std::nullopt;
}

} // namespace

ParsedCommandLine ParseCommandLine(const QStringList &args)
{
    // args[0] is the program; the command must be the first word after it, so 'naxo-cli --json
    // list' reports '--json' as an unknown command.
    const QString name = args.value(1);
    if (name.isEmpty())
        return usageError(QStringLiteral("No command given; run 'naxo-cli --help' for the commands."));
    // General help and the version are answered before any command is known; 'help' as a plain
    // word works as well.
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help"))
        return printAndLeave(GeneralHelp());
    if (name == QLatin1String("--version"))
        return printAndLeave(VersionText());
    const std::optional<CliCommand> command = commandNamed(name);
    if (!command)
        return usageError(QStringLiteral("Unknown command '%1'; the commands are list, check, update and firmware.").arg(name));

    CliOptions o;
    o.command = *command;
    const OptionSet opt;
    QCommandLineParser parser;
    // Lets '-wait 5' count as '--wait 5' instead of a cluster of single-letter flags.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    opt.addTo(parser, o.command); // only options this command knows may be given
    // Only the command word is removed; args[0] stays, as QCommandLineParser::parse takes the
    // first entry as the program name, so positional arguments hold only what follows the command.
    QStringList rest = args;
    rest.removeAt(1);
    if (!parser.parse(rest))
        return usageError(parser.errorText().chopped(parser.errorText().endsWith(u'.') ? 1 : 0) + QStringLiteral("; run 'naxo-cli %1 --help' for the options.").arg(name));
    // --help wins over every check below, so 'update --help --mac bad' still prints the help.
    if (parser.isSet(opt.help))
        return printAndLeave(CommandHelp(o.command));
    if (parser.isSet(opt.version))
        return printAndLeave(VersionText());
    // Each trusted key must name a readable regular file, checked for every command; they are
    // stored absolute, in the order given.
    for (const QString &key : parser.values(opt.trustedKey)) {
        const QFileInfo file(key);
        if (!file.isFile() || !file.isReadable())
            return usageError(QStringLiteral("The trusted key '%1' cannot be read.").arg(key));
        o.trustedKeys << file.absoluteFilePath();
    }
    // Besides its action words, firmware keeps only the trusted keys, json and verbose, and runs
    // none of the readers.
    if (o.command == CliCommand::Firmware) {
        if (const QString error = readFirmwareAction(parser.positionalArguments(), o); !error.isEmpty())
            return usageError(error);
        o.format = parser.isSet(opt.json) ? OutputFormat::Json : OutputFormat::Text;
        o.verbose = parser.isSet(opt.verbose);
        return {true, o, {}, {}, ExitCode::Ok};
    }
    // Every other command takes no positional word: 'list extra' reports 'extra'.
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("Unexpected argument '%1' for '%2'.").arg(parser.positionalArguments().first(), name));

    // csv is registered only for list; testing the command first keeps isSet from being asked
    // about an option this parser does not know.
    const bool wantsCsv = o.command == CliCommand::List && parser.isSet(opt.csv);
    if (parser.isSet(opt.json) && wantsCsv)
        return usageError(QStringLiteral("Choose one output format: --json or --csv."));
    // --json overrides text for every command; --json together with --csv was refused just above.
    o.format = parser.isSet(opt.json) ? OutputFormat::Json : wantsCsv ? OutputFormat::Csv : OutputFormat::Text;
    o.verbose = parser.isSet(opt.verbose);
    using Reader = QString (*)(const QCommandLineParser &, const OptionSet &, CliOptions &);
    // Readers run in this order and stop at the first error; readRollout relies on o.choice from
    // readDeviceChoice and o.firmware from readFirmware.
    QList<Reader> readers;
    if (o.command != CliCommand::Check)
        readers << readSearch;
    if (o.command == CliCommand::Update)
        readers << readDeviceChoice << readFirmware << readRollout;
    for (Reader read : readers) {
        if (const QString error = read(parser, opt, o); !error.isEmpty())
            return usageError(error);
    }
    return {true, o, {}, {}, ExitCode::Ok};
}

// Failed devices whose MAC does not normalise are dropped without notice, and MACs already in the
// list are skipped. A report with no failed devices returns no error and adds nothing, so a retry
// then chooses no device.
QString ReadRetryChoice(const QString &reportPath, QStringList &macs)
{
    QFile report(reportPath);
    if (!report.open(QIODevice::ReadOnly))
        return QStringLiteral("The report '%1' cannot be read.").arg(reportPath);
    QString why;
    const std::optional<QStringList> failed = FailedMacsOfReport(report, &why);
    // why completes the sentence after the quoted path.
    if (!failed)
        return QStringLiteral("'%1' %2.").arg(reportPath, why);
    for (const QString &item : *failed) {
        const QString normal = NormalisedMac(item);
        if (!normal.isEmpty() && !macs.contains(normal))
            macs << normal;
    }
    return QString();
}

// Checks existence, then a readable regular file (a folder gives 'cannot be read'), then a
// non-zero size, returning the first failing reason; path is rewritten to its absolute form only
// on success, so after an error the caller's text is unchanged.
QString CheckFirmwareFile(QString &path)
{
    const QFileInfo file(path);
    if (!file.exists())
        return QStringLiteral("The firmware file '%1' does not exist.").arg(path);
    if (!file.isFile() || !file.isReadable())
        return QStringLiteral("The firmware file '%1' cannot be read.").arg(path);
    if (file.size() == 0)
        return QStringLiteral("The firmware file '%1' is empty.").arg(path);
    path = file.absoluteFilePath();
    return QString();
}

} // namespace naxo
