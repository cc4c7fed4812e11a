#include "cli/cliargs.h"
#include "core/batchreport.h"
#include "core/catalogue.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

namespace naxo {

namespace {

const QString kExitCodes = QStringLiteral(
    "Exit codes:\n"
    "  0    every chosen device confirmed the new firmware, or nothing to do\n"
    "  1    at least one device failed, or the run could not do its work\n"
    "  2    usage error (unknown option, missing file, unknown adapter)\n"
    "  3    no usable firmware: the update check failed and no --firmware was given\n"
    "  130  interrupted (Ctrl+C or SIGTERM); running jobs were cancelled\n");

ParsedCommandLine usageError(const QString &sentence)
{
    ParsedCommandLine r;
    r.error = sentence;
    r.exit = ExitCode::Usage;
    return r;
}

ParsedCommandLine printAndLeave(const QString &text)
{
    ParsedCommandLine r;
    r.output = text;
    return r;
}

// A whole number of seconds between 1 and an hour.
bool readSeconds(const QString &text, int &seconds)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1 || value > 3600)
        return false;
    seconds = value;
    return true;
}

QStringList listValues(const QStringList &values)
{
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
    static const QRegularExpression separated(QStringLiteral("^([0-9A-Fa-f]{2})([:-]?)([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})"
                                                             "\\2([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})$"));
    const auto m = separated.match(text.trimmed());
    if (!m.hasMatch())
        return QString();
    QStringList bytes;
    for (int i : {1, 3, 4, 5, 6, 7})
        bytes << m.captured(i).toUpper();
    return bytes.join(u':');
}

QString VersionText()
{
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
               "\n"
               "Run 'naxo-cli <command> --help' for the options of a command.\n"
               "  --help       this text\n"
               "  --version    the program's version\n"
               "\n")
        + kExitCodes;
}

QString CommandHelp(CliCommand command)
{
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
            "  --help, --version\n"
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
    }
    return QString();
}

ParsedCommandLine ParseCommandLine(const QStringList &args)
{
    const QString name = args.value(1);
    if (name.isEmpty())
        return usageError(QStringLiteral("No command given; run 'naxo-cli --help' for the commands."));
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help"))
        return printAndLeave(GeneralHelp());
    if (name == QLatin1String("--version"))
        return printAndLeave(VersionText());

    CliOptions o;
    if (name == QLatin1String("list"))
        o.command = CliCommand::List;
    else if (name == QLatin1String("check"))
        o.command = CliCommand::Check;
    else if (name == QLatin1String("update"))
        o.command = CliCommand::Update;
    else
        return usageError(QStringLiteral("Unknown command '%1'; the commands are list, check and update.").arg(name));

    const bool discovers = o.command != CliCommand::Check;
    const bool updates = o.command == CliCommand::Update;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    const QCommandLineOption csv(QStringLiteral("csv"));
    const QCommandLineOption wait(QStringLiteral("wait"), QString(), QStringLiteral("S"));
    const QCommandLineOption adapter(QStringLiteral("adapter"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption allOutdated(QStringLiteral("all-outdated"));
    const QCommandLineOption mac(QStringLiteral("mac"), QString(), QStringLiteral("LIST"));
    const QCommandLineOption ip(QStringLiteral("ip"), QString(), QStringLiteral("LIST"));
    const QCommandLineOption firmware(QStringLiteral("firmware"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption yes(QStringLiteral("yes"));
    const QCommandLineOption deadline(QStringLiteral("deadline"), QString(), QStringLiteral("S"));
    const QCommandLineOption sha256(QStringLiteral("sha256"), QString(), QStringLiteral("HEX"));
    const QCommandLineOption canary(QStringLiteral("canary"), QString(), QStringLiteral("N"));
    const QCommandLineOption maxParallel(QStringLiteral("max-parallel"), QString(), QStringLiteral("N"));
    const QCommandLineOption haltOnFailure(QStringLiteral("halt-on-failure"));
    const QCommandLineOption follow(QStringLiteral("follow"), QString(), QStringLiteral("S"));
    const QCommandLineOption retry(QStringLiteral("retry"), QString(), QStringLiteral("REPORT"));
    parser.addOptions({help, version, json, verbose});
    if (o.command == CliCommand::List)
        parser.addOption(csv);
    if (discovers)
        parser.addOptions({wait, adapter});
    if (updates)
        parser.addOptions({allOutdated, mac, ip, firmware, yes, deadline, sha256, canary, maxParallel, haltOnFailure,
                           follow, retry});

    QStringList rest = args;
    rest.removeAt(1);
    if (!parser.parse(rest))
        return usageError(parser.errorText().chopped(parser.errorText().endsWith(u'.') ? 1 : 0) + QStringLiteral("; run 'naxo-cli %1 --help' for the options.").arg(name));
    if (parser.isSet(help))
        return printAndLeave(CommandHelp(o.command));
    if (parser.isSet(version))
        return printAndLeave(VersionText());
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("Unexpected argument '%1' for '%2'.").arg(parser.positionalArguments().first(), name));

    // Only options this command knows may be asked for: the parser warns otherwise.
    const bool wantsCsv = o.command == CliCommand::List && parser.isSet(csv);
    if (parser.isSet(json) && wantsCsv)
        return usageError(QStringLiteral("Choose one output format: --json or --csv."));
    o.format = parser.isSet(json) ? OutputFormat::Json : wantsCsv ? OutputFormat::Csv : OutputFormat::Text;
    o.verbose = parser.isSet(verbose);
    if (!discovers)
        return {true, o, {}, {}, ExitCode::Ok};
    if (parser.isSet(wait) && !readSeconds(parser.value(wait), o.waitSeconds))
        return usageError(QStringLiteral("--wait needs a whole number of seconds from 1 to 3600, not '%1'.").arg(parser.value(wait)));
    if (parser.isSet(adapter)) {
        o.adapter = parser.value(adapter).trimmed();
        if (o.adapter.isEmpty())
            return usageError(QStringLiteral("--adapter needs a network adapter's name, or 'all'."));
    }
    if (!updates)
        return {true, o, {}, {}, ExitCode::Ok};

    const int choices = int(parser.isSet(allOutdated)) + int(parser.isSet(mac)) + int(parser.isSet(ip))
        + int(parser.isSet(retry));
    if (choices != 1)
        return usageError(QStringLiteral("Choose the devices with exactly one of --all-outdated, --mac, --ip or --retry."));
    if (parser.isSet(retry)) {
        // The devices a report lists as failed, by MAC.
        o.retryReport = parser.value(retry);
        QFile report(o.retryReport);
        if (!report.open(QIODevice::ReadOnly))
            return usageError(QStringLiteral("The report '%1' cannot be read.").arg(o.retryReport));
        const std::optional<QStringList> failed = FailedMacsOfReport(report.read(16 * 1024 * 1024));
        if (!failed)
            return usageError(QStringLiteral("'%1' is not a batch report (its .json file).").arg(o.retryReport));
        o.choice = DeviceChoice::ByMac;
        for (const QString &item : *failed) {
            const QString normal = NormalisedMac(item);
            if (!normal.isEmpty() && !o.macs.contains(normal))
                o.macs << normal;
        }
    }
    if (parser.isSet(mac)) {
        o.choice = DeviceChoice::ByMac;
        for (const QString &item : listValues(parser.values(mac))) {
            const QString normal = NormalisedMac(item);
            if (normal.isEmpty())
                return usageError(QStringLiteral("'%1' is not a MAC address (for example 00:1A:2B:3C:4D:5E).").arg(item));
            if (!o.macs.contains(normal))
                o.macs << normal;
        }
        if (o.macs.isEmpty())
            return usageError(QStringLiteral("--mac needs at least one MAC address."));
    }
    if (parser.isSet(ip)) {
        o.choice = DeviceChoice::ByIp;
        for (const QString &item : listValues(parser.values(ip))) {
            QHostAddress address;
            if (!address.setAddress(item) || address.protocol() != QAbstractSocket::IPv4Protocol)
                return usageError(QStringLiteral("'%1' is not an IPv4 address.").arg(item));
            if (!o.ips.contains(address.toString()))
                o.ips << address.toString();
        }
        if (o.ips.isEmpty())
            return usageError(QStringLiteral("--ip needs at least one IPv4 address."));
    }
    if (parser.isSet(firmware)) {
        o.firmware = parser.value(firmware);
        const QFileInfo file(o.firmware);
        if (!file.exists())
            return usageError(QStringLiteral("The firmware file '%1' does not exist.").arg(o.firmware));
        if (!file.isFile() || !file.isReadable())
            return usageError(QStringLiteral("The firmware file '%1' cannot be read.").arg(o.firmware));
        if (file.size() == 0)
            return usageError(QStringLiteral("The firmware file '%1' is empty.").arg(o.firmware));
        o.firmware = file.absoluteFilePath();
    }
    if (parser.isSet(sha256)) {
        o.sha256 = parser.value(sha256).trimmed().toLower();
        if (!IsSha256Text(o.sha256))
            return usageError(QStringLiteral("--sha256 needs the firmware's SHA-256 as 64 hexadecimal digits."));
    }
    auto count = [&parser](const QCommandLineOption &option, int &value, int lowest) {
        bool ok = false;
        value = parser.value(option).toInt(&ok);
        return ok && value >= lowest && value <= 100000;
    };
    if (parser.isSet(canary) && !count(canary, o.canary, 1))
        return usageError(QStringLiteral("--canary needs a number of devices from 1, not '%1'.").arg(parser.value(canary)));
    if (parser.isSet(maxParallel) && !count(maxParallel, o.maxParallel, 1))
        return usageError(QStringLiteral("--max-parallel needs a number of jobs from 1, not '%1'.").arg(parser.value(maxParallel)));
    o.haltOnFailure = parser.isSet(haltOnFailure);
    if (parser.isSet(follow)) {
        if (!readSeconds(parser.value(follow), o.followSeconds))
            return usageError(QStringLiteral("--follow needs a whole number of seconds from 1 to 3600, not '%1'.").arg(parser.value(follow)));
        if (o.choice == DeviceChoice::ByIp)
            return usageError(QStringLiteral("--follow chooses devices by MAC or as outdated: use --mac or --all-outdated."));
        if (!parser.isSet(yes))
            return usageError(QStringLiteral("--follow starts devices as they answer, with nobody to ask: add --yes."));
        if (parser.isSet(canary))
            return usageError(QStringLiteral("--canary needs the devices known before the start: leave out --follow."));
    }
    o.yes = parser.isSet(yes);
    if (parser.isSet(deadline) && !readSeconds(parser.value(deadline), o.deadlineSeconds))
        return usageError(QStringLiteral("--deadline needs a whole number of seconds from 1 to 3600, not '%1'.").arg(parser.value(deadline)));
    return {true, o, {}, {}, ExitCode::Ok};
}

} // namespace naxo
