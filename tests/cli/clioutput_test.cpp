/*
 * Checks the formatting functions the command line prints with. These cover the device list as
 * aligned text, CSV and JSON, the one-line batch status, JSON report, verdict and summary lines,
 * the update-check facts, and the blanking or escaping of text that devices supply. Each test
 * builds its inputs directly, such as a DeviceTable merged against a catalogue build key,
 * JobReports, DeviceRecords and CheckFacts, then compares the bytes produced or the JSON parsed
 * back, so no session or network is involved. ListedDevices decides the outdated flag once, and
 * the three list formats only render the flag they are given.
 */
#include "cli/clioutput.h"
#include "core/printabletext.h"
#include "core/versiontext.h"
#include "../qtprint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

// Builds a device in which only MAC, address, name and build vary; model and serial are the same
// for every call, which is why each expected CSV row repeats them.
TNaxoInfo device(const QString &mac, const QString &ip, const QString &name, const QString &build)
{
    TNaxoInfo i;
    i.MAC = mac;
    i.IpAddress = ip;
    i.Name = name;
    i.Modell = QStringLiteral("NAXO S");
    i.SrNr = QStringLiteral("3000001");
    i.BuildInfo = build;
    return i;
}

} // namespace

TEST(CliOutput, TheDeviceListInThreeFormats)
{
    DeviceTable table;
    // The catalogue's build key. A device on v1.2.3-40 is expected to be outdated against it, and
    // one on v1.2.3-45 is not.
    const BuildKey catalogue = BuildKeyOf(QStringLiteral("v1.2.3-45"));
    table.merge(device(QStringLiteral("00:1A:2B:3C:4D:01"), QStringLiteral("198.18.0.11"), QStringLiteral("Stage left"),
                       QStringLiteral("v1.2.3-40")), catalogue);
    // The second name holds a comma, double quotes and a line break, so this one device exercises
    // the escaping rule of each format.
    table.merge(device(QStringLiteral("00:1A:2B:3C:4D:02"), QStringLiteral("198.18.0.12"),
                       QStringLiteral("Truss, \"B\"\nrow"), QStringLiteral("v1.2.3-45")), catalogue);

    // The list keeps the table's order: the -40 device first, the -45 device second.
    const QList<ListedDevice> known = ListedDevices(table, catalogue);
    ASSERT_EQ(known.size(), 2);
    EXPECT_EQ(known[0].outdated, ListedDevice::Outdated::Yes);
    EXPECT_EQ(known[1].outdated, ListedDevice::Outdated::No);
    // A default BuildKey is how a failed check is passed in; the flag must then be Unknown, not
    // No.
    const QList<ListedDevice> unknown = ListedDevices(table, BuildKey()); // the check failed
    EXPECT_EQ(unknown[0].outdated, ListedDevice::Outdated::Unknown);

    // Text: a header and aligned columns; a device's line break cannot split its line.
    const QStringList text = QString::fromUtf8(DeviceListText(known)).split(u'\n', Qt::SkipEmptyParts);
    // A header plus one line per device; there are three lines only if the line break in the name
    // was flattened.
    ASSERT_EQ(text.size(), 3);
    EXPECT_TRUE(text[0].startsWith(QStringLiteral("MAC"))) << text[0];
    // Column alignment: the IP header starts at the same offset as the first device's address.
    EXPECT_EQ(text[0].indexOf(QStringLiteral("IP")), text[1].indexOf(QStringLiteral("198.18.0.11")));
    EXPECT_TRUE(text[1].endsWith(QStringLiteral("yes"))) << text[1];
    // The line break in the name became a blank, so the second device's row stays on one line.
    EXPECT_TRUE(text[2].contains(QStringLiteral("Truss, \"B\" row"))) << text[2];

    // CSV: quoted where it must be; the unknown column is empty.
    EXPECT_EQ(QString::fromUtf8(DeviceListCsv(unknown)),
              QStringLiteral("mac,ip,model,name,serial,build,outdated\n"
                             "00:1A:2B:3C:4D:01,198.18.0.11,NAXO S,Stage left,3000001,v1.2.3-40,\n"
                             "00:1A:2B:3C:4D:02,198.18.0.12,NAXO S,\"Truss, \"\"B\"\" row\",3000001,v1.2.3-45,\n"));

    // JSON: true/false, or null when unknown.
    const QJsonObject known_ = QJsonDocument::fromJson(DeviceListJson(known, QStringLiteral("v1.2.3-45"))).object();
    // The catalogue build is written as given, next to the devices it was compared against.
    EXPECT_EQ(known_.value(QStringLiteral("catalogue_build")).toString(), QStringLiteral("v1.2.3-45"));
    const QJsonArray devices = known_.value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 2);
    // A known verdict is a JSON boolean, not a string.
    EXPECT_EQ(devices[0].toObject().value(QStringLiteral("outdated")), QJsonValue(true));
    // Unlike the text form, JSON keeps the name exactly, line break included.
    EXPECT_EQ(devices[1].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Truss, \"B\"\nrow"));
    const QJsonObject unknown_ = QJsonDocument::fromJson(DeviceListJson(unknown, QString())).object();
    // With no catalogue build passed, both the build and every unknown outdated flag come out as
    // JSON null.
    EXPECT_TRUE(unknown_.value(QStringLiteral("catalogue_build")).isNull());
    EXPECT_TRUE(unknown_.value(QStringLiteral("devices")).toArray()[0].toObject().value(QStringLiteral("outdated")).isNull());
}

TEST(CliOutput, TheStatusLineSaysWhereTheDevicesAre)
{
    // The seven counts are taken in order as total, uploading, installing, waiting for reset,
    // confirmed, failed and upload percent, so {10, 2, 1, 3, 4, 0, 57} reads "2/10 uploading ... 0
    // failed; upload 57%".
    EXPECT_EQ(BatchStatusLine({10, 2, 1, 3, 4, 0, 57}),
              QStringLiteral("2/10 uploading, 1 installing, 3 waiting for reset, 4 confirmed, 0 failed; upload 57%"));
}

TEST(CliOutput, EventsAndSummaryAreJsonLines)
{
    // Fields in order: MAC, address, stage, percent, text, and an empty failure.
    JobReport r{QStringLiteral("00:1A:2B:3C:4D:01"), QStringLiteral("198.18.0.11"), JobStage::Updating, 45,
                QStringLiteral("Upload 45%"), {}};
    const QByteArray event = ReportEventJson(r, QStringLiteral("Amp 1"));
    // An event must stay on one line so that a reader can split the stream on newlines.
    EXPECT_FALSE(event.contains('\n'));
    const QJsonObject e = QJsonDocument::fromJson(event).object();
    EXPECT_EQ(e.value(QStringLiteral("event")).toString(), QStringLiteral("report"));
    EXPECT_EQ(e.value(QStringLiteral("percent")).toInt(), 45);
    // The stage is written as its number; Updating is expected to be 2.
    EXPECT_EQ(e.value(QStringLiteral("stage")).toInt(), 2);
    // With no failure set, the key is left out rather than written empty.
    EXPECT_FALSE(e.contains(QStringLiteral("failure")));
    // A time-out during upload. The failure's text() becomes the failure field, and its detail
    // string goes under a key of its own.
    r.failure = JobFailure{JobStep::Upload, TransferFault::Timeout, 0, QStringLiteral("after 10 of 20 bytes")};
    const QJsonObject failed = QJsonDocument::fromJson(ReportEventJson(r, QString())).object();
    EXPECT_EQ(failed.value(QStringLiteral("failure")).toString(), r.failure.text());
    EXPECT_EQ(failed.value(QStringLiteral("detail")).toString(), QStringLiteral("after 10 of 20 bytes"));

    // A confirmed record that still carries a reason; the summary is expected to write an empty
    // reason for it.
    DeviceRecord ok;
    ok.mac = QStringLiteral("00:1A:2B:3C:4D:01");
    ok.outcome = UpdateOutcome::confirmed();
    ok.reason = QStringLiteral("Reset OK");
    DeviceRecord bad;
    bad.mac = QStringLiteral("00:1A:2B:3C:4D:02");
    bad.outcome = UpdateOutcome::failed(FailureKind::OtherBuild);
    bad.reason = QStringLiteral("Update failed: device still runs v1.2.3-40");
    // Devices that never got a job are passed apart from the records, each with its failure kind
    // and reason.
    const UnstartedDevice missing{QStringLiteral("00:1A:2B:3C:4D:09"), FailureKind::NotFound,
                                  QStringLiteral("Not found on the network")};
    const UnstartedDevice twice{QStringLiteral("00:1A:2B:3C:4D:0A"), FailureKind::Conflict,
                                QStringLiteral("MAC conflict: 198.18.0.11 / 198.18.0.21")};
    // Counts: one confirmed record, while failed is one failed record plus two unstarted devices,
    // 1 + 2 = 3. ExitCode::Failed is written as 1.
    const QByteArray summary = SummaryJson({ok, bad}, {missing, twice}, QStringLiteral("/tmp/r.csv"), ExitCode::Failed);
    EXPECT_FALSE(summary.contains('\n'));
    const QJsonObject s = QJsonDocument::fromJson(summary).object();
    EXPECT_EQ(s.value(QStringLiteral("confirmed")).toInt(), 1);
    EXPECT_EQ(s.value(QStringLiteral("failed")).toInt(), 3);
    EXPECT_EQ(s.value(QStringLiteral("exit_code")).toInt(), 1);
    const QJsonArray devices = s.value(QStringLiteral("devices")).toArray();
    // The records come first in the order given, then the unstarted devices: 2 + 2 = 4 entries.
    ASSERT_EQ(devices.size(), 4);
    EXPECT_EQ(devices[0].toObject().value(QStringLiteral("reason")).toString(), QString());
    EXPECT_EQ(devices[1].toObject().value(QStringLiteral("reason")).toString(), bad.reason);
    // Failure kinds are written as lowercase phrases: OtherBuild as "other build", and Conflict
    // below as "mac conflict".
    EXPECT_EQ(devices[1].toObject().value(QStringLiteral("failure")).toString(), QStringLiteral("other build"));
    EXPECT_EQ(devices[2].toObject().value(QStringLiteral("reason")).toString(), QStringLiteral("Not found on the network"));
    EXPECT_EQ(devices[3].toObject().value(QStringLiteral("failure")).toString(), QStringLiteral("mac conflict"));
    EXPECT_EQ(devices[3].toObject().value(QStringLiteral("reason")).toString(), twice.reason);
}

TEST(CliOutput, CheckFactsAndCatalogueDate)
{
    // A zero catalogue time gives an empty string, not a date.
    EXPECT_EQ(CatalogueDateTimeText(0.0), QString());
    double v = 0;
    // Parses a day.month.year time into a double and reports success; the text form writes it back
    // as year-month-day.
    ASSERT_TRUE(ReadCatalogueDateTime(QStringLiteral("12.12.2026 14:03:07"), v));
    EXPECT_EQ(CatalogueDateTimeText(v), QStringLiteral("2026-12-12 14:03:07"));

    CheckFacts f;
    f.status = 0;
    f.meaning = QStringLiteral("Server Download ready");
    f.entry.BuildInfo = QStringLiteral("v1.2.3-45");
    // BuildNumber is derived from BuildInfo by the same function the program uses.
    f.entry.BuildNumber = BuildInfoToNumber(f.entry.BuildInfo);
    f.entry.FileName = QStringLiteral("NAXO_S_v1.2.3-45.naxo");
    f.firmwarePath = QStringLiteral("/data/NAXO_Downloads/NAXO_S_v1.2.3-45.naxo");
    f.firmwareSize = 1500000;
    f.firmwareSha256 = QStringLiteral("ab12");
    const QString text = QString::fromUtf8(CheckText(f));
    // The text report opens with the status code and its meaning in parentheses.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Update check: 0 (Server Download ready)\n"))) << text;
    EXPECT_TRUE(text.contains(QStringLiteral("1500000 bytes"))) << text;
    const QJsonObject j = QJsonDocument::fromJson(CheckJson(f)).object();
    // The firmware's size is read back from the firmware member as a whole number of bytes.
    EXPECT_EQ(j.value(QStringLiteral("firmware")).toObject().value(QStringLiteral("size")).toInteger(), 1500000);
    // With the path cleared there is no firmware: the JSON member becomes null and the text says
    // "none usable".
    f.firmwarePath.clear();
    EXPECT_TRUE(QJsonDocument::fromJson(CheckJson(f)).object().value(QStringLiteral("firmware")).isNull());
    EXPECT_TRUE(QString::fromUtf8(CheckText(f)).contains(QStringLiteral("Firmware: none usable")));
}

TEST(CliOutput, ADevicesTextCannotSteerTheTerminal)
{
    // C0, C1 (NEL, CSI) and bidirectional overrides and isolates become blanks.
    const QString name = QStringLiteral("Amp") + QChar(0x202E) + QStringLiteral("1LR") + QChar(0x2066) + QChar(0x9B)
        + QStringLiteral("2J") + QChar(0x85) + QChar(0x1B) + QStringLiteral("x");
    // Each unsafe character in the name becomes a blank, and so does the mark between "Reset" and
    // "OK". The address is padded to a fixed column, and two blanks separate the name from the
    // change text.
    EXPECT_EQ(DeviceChangeLine(QStringLiteral("198.18.0.11"), name, QStringLiteral("Reset") + QChar(0x200F) + QStringLiteral("OK")),
              QStringLiteral("198.18.0.11      Amp 1LR  2J  x  Reset OK"));
}

// JSON keeps a device's text whole, but as escapes: the bytes of a C1
// control or a bidirectional override never reach the file or the pipe.
TEST(CliOutput, JsonEscapesControlsAndBidiMarks)
{
    // The name mixes characters that must be escaped with one ordinary character that must pass
    // through unchanged.
    const QString name = QStringLiteral("Amp") + QChar(0x202E) + QStringLiteral("1") + QChar(0x9B) + QStringLiteral("2J")
        + QChar(0x85) + QChar(0x1B) + QChar(0x7F) + QChar(0x2066) + QStringLiteral("\u00e9");
    const QByteArray line = VerdictEventJson(QStringLiteral("00:1A:2B:3C:4D:01"), QStringLiteral("198.18.0.11"), name,
                                             UpdateOutcome::confirmed(), QStringLiteral("Reset OK"));
    for (const char *raw : {"\\u202e", "\\u2066", "\\u009b", "\\u0085", "\\u001b", "\\u007f"})
        EXPECT_TRUE(line.contains(raw)) << raw << " in " << line.constData();
    const QString asText = QString::fromUtf8(line);
    // Read back as text, the line contains no character that IsUnsafeInText rejects, so escapes
    // replaced them all.
    EXPECT_FALSE(std::any_of(asText.begin(), asText.end(), [](QChar c) { return IsUnsafeInText(c.unicode()); }))
        << line.constData();
    EXPECT_TRUE(asText.contains(QChar(0xE9))) << "other text stays as it is";
    // The escaping loses nothing: parsing the line gives back the exact original name.
    EXPECT_EQ(QJsonDocument::fromJson(line).object().value(QStringLiteral("name")).toString(), name) << "read back whole";
}
