#pragma once

#include "core/naxoinfo.h"
#include "core/outcome.h"

#include <QString>
#include <Qt>
#include <QVariant>
#include <array>

namespace naxo {

// The grid's columns, in their order; each shows the table field of its name.
enum class Field {
    Nr, Update, Modell, Name, IpAddress, MAC, SrNr, BuildInfo,
    FilterVersion, FPGA, SwFw, SvFw, AmpFw, Length, Position, Progress,
};
inline constexpr int kFieldCount = 16;

// Why a row cannot be trusted to be one device.
enum class ConflictKind {
    None,
    TwoAddresses, // its MAC answered from a second address
    TwoMacs,      // its address answered for a second MAC
    StatusMac,    // the status at its address names another MAC
};

// One row of the device table. Texts are the table's 8-bit texts, each cut
// to its field's length.
struct DeviceRow {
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
    // Not a column: why the row is in conflict, and with whom: the other
    // address its MAC answered from, or the other MAC its address answered
    // for (or its status named).
    ConflictKind conflict = ConflictKind::None;
    QString conflictWith;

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
// fields (merge, the status mapping, the grid, sorting, the export) reads
// it here, so a new column is one line in the table below plus its members.
struct FieldSpec {
    Field field;
    const char *name;
    const char *caption;
    int width;
    int length; // 0 for whole numbers
    const char *statusKey;
    StatusRead statusRead;
    QString DeviceRow::*rowText;
    qint32 DeviceRow::*rowWhole;
    QString TNaxoInfo::*infoText;
    qint32 TNaxoInfo::*infoWhole;
    bool compact;  // shown when the grid starts (double-click on the logo shows all)
    int alignment; // the cell's Qt::Alignment
};

namespace fieldspec {
using R = DeviceRow;
using I = TNaxoInfo;
inline constexpr int kDefaultWidth = 64;
inline constexpr int kLeft = Qt::AlignLeft | Qt::AlignVCenter;
inline constexpr int kCentre = Qt::AlignCenter;

constexpr FieldSpec TextField(Field f, const char *name, const char *caption, int width, int length, const char *key,
                         StatusRead read, QString R::*row, QString I::*info, bool compact = true)
{
    return {f, name, caption, width, length, key, read, row, nullptr, info, nullptr, compact, kLeft};
}

constexpr FieldSpec WholeField(Field f, const char *name, const char *caption, int width, const char *key,
                          StatusRead read, qint32 R::*row, qint32 I::*info, int alignment = kCentre)
{
    return {f, name, caption, width, 0, key, read, nullptr, row, nullptr, info, true, alignment};
}
} // namespace fieldspec

// Maximum lengths of the table's 8-bit texts.
inline constexpr int kLenModell = 40, kLenName = 40, kLenIpAddress = 20, kLenSrNr = 20,
                     kLenBuildInfo = 40, kLenVersion = 40, kLenMac = 20, kLenFpga = 20,
                     kLenProgress = 80;

// The schema, entry i describing field i (checked below).
inline constexpr std::array<FieldSpec, kFieldCount> kDeviceFields = [] {
    using namespace fieldspec;
    using S = StatusRead;
    return std::array<FieldSpec, kFieldCount>{
        WholeField(Field::Nr, "Nr", "Nr", 30, nullptr, S::None, &R::Nr, nullptr, kLeft),
        WholeField(Field::Update, "Update", "Update", 50, nullptr, S::None, &R::Update, nullptr),
        TextField(Field::Modell, "Modell", "Modell", 70, kLenModell, nullptr, S::None, &R::Modell, &I::Modell),
        TextField(Field::Name, "Name", "Name", 100, kLenName, nullptr, S::None, &R::Name, &I::Name),
        TextField(Field::IpAddress, "IpAddress", "IP-Address", 100, kLenIpAddress, nullptr, S::None, &R::IpAddress,
             &I::IpAddress),
        TextField(Field::MAC, "MAC", "MAC-Address", 110, kLenMac, "mac", S::IfEmpty, &R::MAC, &I::MAC),
        TextField(Field::SrNr, "SrNr", "Serial Number", 85, kLenSrNr, "serial", S::Always, &R::SrNr, &I::SrNr),
        TextField(Field::BuildInfo, "BuildInfo", "Build Info", 80, kLenBuildInfo, "build_info", S::Always,
             &R::BuildInfo, &I::BuildInfo),
        TextField(Field::FilterVersion, "FilterVersion", "Filter-Version", 150, kLenVersion, "filterversion",
             S::Always, &R::FilterVersion, &I::FilterVersion, false),
        TextField(Field::FPGA, "FPGA", "FPGA-Version", 90, kLenFpga, "fpga_firmware", S::Always, &R::FPGA, &I::FPGA,
             false),
        TextField(Field::SwFw, "SwFw", "Sw Fw", kDefaultWidth, kLenVersion, "sw_firmware", S::Always, &R::SwFw,
             &I::SwFw, false),
        TextField(Field::SvFw, "SvFw", "Sv Fw", kDefaultWidth, kLenVersion, "sv_firmware", S::Always, &R::SvFw,
             &I::SvFw, false),
        TextField(Field::AmpFw, "AmpFw", "Amp Fw", kDefaultWidth, kLenVersion, "amp_firmware", S::Always, &R::AmpFw,
             &I::AmpFw, false),
        WholeField(Field::Length, "Length", "Len", 30, "system_length", S::Always, &R::Length, &I::Length),
        WholeField(Field::Position, "Position", "Pos", 30, "system_pos", S::CountFromOne, &R::Position, &I::Position),
        TextField(Field::Progress, "Progress", "Update Progress", 180, kLenProgress, nullptr, S::None, &R::Progress,
             nullptr),
    };
}();

constexpr bool SchemaInFieldOrder()
{
    for (int i = 0; i < kFieldCount; ++i) {
        if (int(kDeviceFields[size_t(i)].field) != i)
            return false;
    }
    return true;
}
static_assert(SchemaInFieldOrder(), "entry i of kDeviceFields must describe Field(i)");

inline const std::array<FieldSpec, kFieldCount> &DeviceFields() { return kDeviceFields; }
inline const FieldSpec &FieldSpecOf(Field f) { return kDeviceFields[size_t(f)]; }
QString FieldName(Field f);

} // namespace naxo
