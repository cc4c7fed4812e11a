#include "devicefields.h"

namespace naxo {

namespace {

using R = TDeviceRow;
using I = TNaxoInfo;
constexpr int kDefaultWidth = 64;

FieldSpec text(Field f, const char *name, const char *caption, int width, int length, const char *key,
               StatusRead read, QString R::*row, QString I::*info)
{
    return {f, name, caption, width, length, key, read, row, nullptr, info, nullptr};
}

FieldSpec whole(Field f, const char *name, const char *caption, int width, const char *key, StatusRead read,
                qint32 R::*row, qint32 I::*info)
{
    return {f, name, caption, width, 0, key, read, nullptr, row, nullptr, info};
}

} // namespace

const std::array<FieldSpec, kFieldCount> &DeviceFields()
{
    using S = StatusRead;
    static const std::array<FieldSpec, kFieldCount> fields = {
        whole(Field::Nr, "Nr", "Nr", 30, nullptr, S::None, &R::Nr, nullptr),
        whole(Field::Update, "Update", "Update", 50, nullptr, S::None, &R::Update, nullptr),
        text(Field::Modell, "Modell", "Modell", 70, kLenModell, nullptr, S::None, &R::Modell, &I::Modell),
        text(Field::Name, "Name", "Name", 100, kLenName, nullptr, S::None, &R::Name, &I::Name),
        text(Field::IpAddress, "IpAddress", "IP-Address", 100, kLenIpAddress, nullptr, S::None, &R::IpAddress,
             &I::IpAddress),
        text(Field::MAC, "MAC", "MAC-Address", 110, kLenMac, "mac", S::IfEmpty, &R::MAC, &I::MAC),
        text(Field::SrNr, "SrNr", "Serial Number", 85, kLenSrNr, "serial", S::Always, &R::SrNr, &I::SrNr),
        text(Field::BuildInfo, "BuildInfo", "Build Info", 80, kLenBuildInfo, "build_info", S::Always,
             &R::BuildInfo, &I::BuildInfo),
        text(Field::FilterVersion, "FilterVersion", "Filter-Version", 150, kLenVersion, "filterversion",
             S::Always, &R::FilterVersion, &I::FilterVersion),
        text(Field::FPGA, "FPGA", "FPGA-Version", 90, kLenFpga, "fpga_firmware", S::Always, &R::FPGA, &I::FPGA),
        text(Field::SwFw, "SwFw", "Sw Fw", kDefaultWidth, kLenVersion, "sw_firmware", S::Always, &R::SwFw,
             &I::SwFw),
        text(Field::SvFw, "SvFw", "Sv Fw", kDefaultWidth, kLenVersion, "sv_firmware", S::Always, &R::SvFw,
             &I::SvFw),
        text(Field::AmpFw, "AmpFw", "Amp Fw", kDefaultWidth, kLenVersion, "amp_firmware", S::Always, &R::AmpFw,
             &I::AmpFw),
        whole(Field::Length, "Length", "Len", 30, "system_length", S::Always, &R::Length, &I::Length),
        whole(Field::Position, "Position", "Pos", 30, "system_pos", S::CountFromOne, &R::Position, &I::Position),
        text(Field::Progress, "Progress", "Update Progress", 180, kLenProgress, nullptr, S::None, &R::Progress,
             nullptr),
    };
    return fields;
}

QString FieldName(Field f)
{
    return QString::fromLatin1(FieldSpecOf(f).name);
}

QVariant TDeviceRow::value(Field f) const
{
    const FieldSpec &s = FieldSpecOf(f);
    if (s.rowText)
        return this->*s.rowText;
    return this->*s.rowWhole;
}

} // namespace naxo
