#pragma once

#include "core/batchreport.h"
#include "core/catalogue.h"
#include "cli/cliargs.h"
#include "core/devicetable.h"
#include "core/jobreport.h"
#include "core/outcome.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace naxo {

// One line of 'naxo-cli list'.
struct ListedDevice {
    QString mac, ip, model, name, serial, build;
    enum class Outdated { Unknown, No, Yes } outdated = Outdated::Unknown;
    bool operator==(const ListedDevice &) const = default;
};

// The table's devices by IPv4 address; "outdated" compares each build with
// the catalogue's (unknown when catalogueBuild is unknown: the check failed).
QList<ListedDevice> ListedDevices(const DeviceTable &table, const BuildKey &catalogueBuild);
// Aligned columns under a header, for people.
QByteArray DeviceListText(const QList<ListedDevice> &devices);
// {"catalogue_build": ..., "devices": [{"mac": ..., "outdated": true|false|null}, ...]}
QByteArray DeviceListJson(const QList<ListedDevice> &devices, const QString &catalogueBuild);
// A header line and one line per device, LF line ends.
QByteArray DeviceListCsv(const QList<ListedDevice> &devices);

// What 'naxo-cli check' found.
struct CheckFacts {
    qint32 status = 0;
    QString meaning;        // the status code's text, as the window shows it
    TAktVersions entry;
    QString firmwarePath;   // empty: no usable file
    qint64 firmwareSize = -1;
    QString firmwareSha256;
    QString firmwareSigner; // the key id that signed it; empty: not signed (no key trusted)
};
QByteArray CheckText(const CheckFacts &facts);
QByteArray CheckJson(const CheckFacts &facts);

// "3/10 uploading, 1 installing, 2 waiting for reset, 4 confirmed, 0 failed; upload 57%"
QString BatchStatusLine(const BatchCounts &counts);

// One JSON line (no line end) per event of 'update --json'.
QByteArray ReportEventJson(const JobReport &report, const QString &name);
QByteArray VerdictEventJson(const QString &mac, const QString &ip, const QString &name,
                            const UpdateOutcome &outcome, const QString &text);
// A chosen device that was not started: it never answered (NotFound), or
// its MAC answered from two addresses (Conflict). Counted as failed.
struct UnstartedDevice {
    QString chosen; // the MAC or address as given, or the row's MAC
    FailureKind kind = FailureKind::NotFound;
    QString reason; // "Not found on the network", "MAC conflict: ..."
    bool operator==(const UnstartedDevice &) const = default;
};

// The last line: every device with its result, the report and the exit code.
QByteArray SummaryJson(const QList<DeviceRecord> &devices, const QList<UnstartedDevice> &unstarted,
                       const QString &reportPath, ExitCode exit);
// "198.18.0.11  E2E-1  Uploading 45%": a device's line when its text changes.
QString DeviceChangeLine(const QString &ip, const QString &name, const QString &text);

} // namespace naxo
