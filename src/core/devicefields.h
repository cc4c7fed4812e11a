#pragma once

#include "naxoinfo.h"
#include "outcome.h"

#include <QString>
#include <QVariant>
#include <array>

namespace naxo {

// The grid's columns, in their order; each shows the table field of its name.
enum class Field {
    Nr, Update, Modell, Name, IpAddress, MAC, SrNr, BuildInfo,
    FilterVersion, FPGA, SwFw, SvFw, AmpFw, Length, Position, Progress,
};
inline constexpr int kFieldCount = 16;

// One row of the device table. Texts are the table's 8-bit texts, each cut
// to its field's length.
struct TDeviceRow {
    qint32 Update = 0; // a JobStage code
    QString Modell, Name, IpAddress, SrNr, BuildInfo, FilterVersion, SwFw, SvFw, AmpFw;
    qint32 Length = 0;
    QString MAC, FPGA;
    qint32 Position = 0;
    QString Progress;
    qint32 Nr = 0;
    // Not a column: the device's result in its last batch. The rules read
    // this, never the Progress text.
    UpdateOutcome outcome;

    QVariant value(Field f) const;
};

// How a status-document member reaches its record field.
enum class StatusRead {
    None,         // not in the status document
    Always,       // the member's text (or whole number) replaces the field
    IfEmpty,      // only when discovery has not filled the field already
    CountFromOne, // a whole number counted from 0 by the device, from 1 here
};

// The one schema of a device field: the record and the table row it lives
// in, its table name, the grid's caption and width, its 8-bit length and
// the status-document member it comes from. Everything that walks the
// fields (merge, the status mapping, the grid, sorting) reads it here, so a
// new column is one line below plus its members.
struct FieldSpec {
    Field field;
    const char *name;
    const char *caption;
    int width;
    int length; // 0 for whole numbers
    const char *statusKey;
    StatusRead statusRead;
    QString TDeviceRow::*rowText;
    qint32 TDeviceRow::*rowWhole;
    QString TNaxoInfo::*infoText;
    qint32 TNaxoInfo::*infoWhole;
};

const std::array<FieldSpec, kFieldCount> &DeviceFields();
inline const FieldSpec &FieldSpecOf(Field f) { return DeviceFields()[size_t(f)]; }
QString FieldName(Field f);

// Maximum lengths of the table's 8-bit texts.
inline constexpr int kLenModell = 40, kLenName = 40, kLenIpAddress = 20, kLenSrNr = 20,
                     kLenBuildInfo = 40, kLenVersion = 40, kLenMac = 20, kLenFpga = 20,
                     kLenProgress = 80;

} // namespace naxo
