/*
 * Tests ParseCommandLine. It checks that usage errors are single sentences with the usage exit
 * code, that help and version work on every command, and that options come out normalised. parse()
 * puts a program name in front because the parser treats the first argument as the program.
 */
#include "cli/cliargs.h"
#include "../qtprint.h"

#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

// The list is taken by value, so prepending never alters the caller's case data.
ParsedCommandLine parse(QStringList args)
{
    args.prepend(QStringLiteral("naxo-cli"));
    return ParseCommandLine(args);
}

} // namespace

TEST(CliArgs, UsageErrorsAreOneSentenceAndExitTwo)
{
    QTemporaryDir dir;
    // A zero-byte file for the firmware "is empty" case; the folder itself serves as the
    // unreadable-file case.
    QFile empty(dir.filePath(QStringLiteral("empty.naxo")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    // Each case pairs the arguments with a fragment that the error text must contain.
    const struct {
        QStringList args;
        const char *says;
    } cases[] = {
        {{}, "No command given"},
        {{"flash"}, "Unknown command 'flash'"},
        {{"list", "--bogus"}, "Unknown option 'bogus'"},
        {{"list", "extra"}, "Unexpected argument 'extra'"},
        {{"list", "--json", "--csv"}, "Choose one output format"},
        {{"list", "--wait", "0"}, "--wait needs a whole number"},
        {{"list", "--wait", "soon"}, "not 'soon'"},
        {{"list", "--adapter", " "}, "--adapter needs"},
        {{"check", "--csv"}, "Unknown option 'csv'"},
        {{"check", "--wait", "3"}, "Unknown option 'wait'"},
        {{"update"}, "exactly one of --all-outdated, --mac, --ip or --retry"},
        {{"update", "--all-outdated", "--canary", "0"}, "--canary needs a number of devices from 1"},
        {{"update", "--all-outdated", "--max-parallel", "x"}, "--max-parallel needs"},
        {{"update", "--ip", "198.18.0.11", "--follow", "5", "--yes"}, "--follow chooses devices by MAC or as outdated"},
        {{"update", "--all-outdated", "--follow", "5"}, "add --yes"},
        {{"update", "--all-outdated", "--follow", "5", "--yes", "--canary", "1"}, "leave out --follow"},
        {{"update", "--retry", "/nonexistent/report.json"}, "cannot be read"},
        {{"update", "--all-outdated", "--mac", "00:11:22:33:44:55"}, "exactly one"},
        {{"update", "--mac", "00:11:22:33:44"}, "'00:11:22:33:44' is not a MAC address"},
        {{"update", "--mac", "00:11-22:33:44:55"}, "is not a MAC address"},
        {{"update", "--mac", ","}, "--mac needs at least one"},
        {{"update", "--ip", "198.18.0.300"}, "'198.18.0.300' is not an IPv4 address"},
        {{"update", "--ip", "::1"}, "is not an IPv4 address"},
        {{"update", "--all-outdated", "--firmware", "/nonexistent/x.naxo"}, "does not exist"},
        {{"update", "--all-outdated", "--firmware", dir.path()}, "cannot be read"},
        {{"update", "--all-outdated", "--firmware", empty.fileName()}, "is empty"},
        {{"update", "--all-outdated", "--deadline", "-5"}, "--deadline needs"},
        {{"update", "--all-outdated", "--sha256", "abc"}, "--sha256 needs the firmware's SHA-256 as 64 hexadecimal digits"},
    };
    for (const auto &c : cases) {
        const ParsedCommandLine r = parse(c.args);
        // Every usage error must stop the run, exit with the usage code, and be a single line that
        // ends with a full stop.
        EXPECT_FALSE(r.run) << c.args.join(u' ');
        EXPECT_EQ(r.exit, ExitCode::Usage) << c.args.join(u' ');
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.says))) << c.args.join(u' ') << " -> " << r.error;
        EXPECT_TRUE(r.error.endsWith(u'.')) << r.error;
        EXPECT_FALSE(r.error.contains(u'\n')) << r.error;
    }
}

TEST(CliArgs, HelpAndVersionOnEveryCommand)
{
    // An empty QString stands for no command, which checks the general help and version.
    for (const QString &command : {QString(), QStringLiteral("list"), QStringLiteral("check"), QStringLiteral("update")}) {
        QStringList base;
        if (!command.isEmpty())
            base << command;
        const ParsedCommandLine help = parse(base + QStringList{QStringLiteral("--help")});
        EXPECT_FALSE(help.run);
        EXPECT_EQ(help.exit, ExitCode::Ok);
        EXPECT_TRUE(help.output.startsWith(QStringLiteral("Usage: naxo-cli ") + command)) << help.output;
        const ParsedCommandLine version = parse(base + QStringList{QStringLiteral("--version")});
        // The version text joins the NAXO_VERSION macro by literal concatenation and is the same
        // for every command.
        EXPECT_EQ(version.output, QStringLiteral("naxo-cli " NAXO_VERSION "\n"));
    }
    // The exit codes are documented where a script writer looks.
    for (const QString &text : {GeneralHelp(), CommandHelp(CliCommand::Update)}) {
        // The codes are searched with two leading spaces and a trailing space, so they match the
        // start of an entry in a help listing rather than digits inside other text.
        for (const char *code : {"  0 ", "  1 ", "  2 ", "  3 ", "  130 "})
            EXPECT_TRUE(text.contains(QString::fromLatin1(code))) << code;
    }
}

TEST(CliArgs, OptionsAreReadAndNormalised)
{
    QTemporaryDir dir;
    QFile fw(dir.filePath(QStringLiteral("NAXO_S_v1.2.3-50.naxo")));
    ASSERT_TRUE(fw.open(QIODevice::WriteOnly));
    fw.write("image");
    fw.close();

    // A default-constructed CliOptions is what a bare list yields, so its defaults are the list
    // command's.
    CliOptions listDefaults;
    CliOptions listJson;
    listJson.format = OutputFormat::Json;
    listJson.waitSeconds = 2;
    listJson.adapter = QStringLiteral("eth1");
    CliOptions checkJson;
    checkJson.command = CliCommand::Check;
    checkJson.format = OutputFormat::Json;
    CliOptions checkVerbose;
    checkVerbose.command = CliCommand::Check;
    checkVerbose.verbose = true;
    CliOptions byMac;
    byMac.command = CliCommand::Update;
    byMac.choice = DeviceChoice::ByMac;
    // Expected MACs are upper case with colons, in first-seen order. The third input, written with
    // dashes, equals the first and is kept once.
    byMac.macs = QStringList{QStringLiteral("00:1A:2B:3C:4D:5E"), QStringLiteral("00:1A:2B:3C:4D:5F")};
    byMac.yes = true;
    byMac.deadlineSeconds = 30;
    CliOptions byIp;
    byIp.command = CliCommand::Update;
    byIp.choice = DeviceChoice::ByIp;
    byIp.ips = QStringList{QStringLiteral("198.18.0.11"), QStringLiteral("198.18.0.12")};
    byIp.firmware = fw.fileName();
    byIp.format = OutputFormat::Json;

    const struct {
        QStringList args;
        CliOptions expected;
    } cases[] = {
        {{"list"}, listDefaults},
        {{"list", "--json", "--wait", "2", "--adapter", "eth1"}, listJson},
        {{"check", "--json"}, checkJson},
        {{"check", "--verbose"}, checkVerbose},
        // Several forms of a MAC, a list and a repeat; duplicates count once.
        {{"update", "--mac", "00:1a:2b:3c:4d:5e,001A2B3C4D5F", "--mac", "00-1A-2B-3C-4D-5E", "--yes", "--deadline", "30"}, byMac},
        {{"update", "--ip", "198.18.0.11", "--ip", "198.18.0.12,198.18.0.11", "--firmware", fw.fileName(), "--json"}, byIp},
    };
    for (const auto &c : cases) {
        const ParsedCommandLine r = parse(c.args);
        ASSERT_TRUE(r.run) << c.args.join(u' ') << ": " << r.error;
        // Whole option sets are compared, so each case must also match every field that it leaves
        // at its default.
        EXPECT_EQ(r.options, c.expected) << c.args.join(u' ');
    }
}
