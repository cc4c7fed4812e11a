#pragma once

#include <QString>
#include <algorithm>

// Every address, port, path, time-out and fixed text of the product lives
// here, so that the lab, the tests and the benchmarks can build their own
// NetworkProfile while the program itself always uses the product's one.
namespace naxo {

inline constexpr quint16 kDiscoveryPort = 9454;
inline constexpr quint16 kDeviceHttpPort = 80;
inline constexpr quint16 kDeviceFtpPort = 21;
inline constexpr int kDiscoveryIntervalMs = 2000;

inline constexpr int kStatusTimeoutSec = 2;
inline constexpr int kUpdateCheckTimeoutSec = 8;
inline constexpr int kFtpTimeoutSec = 2;
inline constexpr int kFtpResponseTimeoutSec = 10;
inline constexpr int kInstallTimeoutSec = 90;
// The catalogue is a few hundred bytes: its whole exchange has a limit, and
// a reply larger than this is no catalogue.
inline constexpr int kCatalogueTimeoutSec = 20;
inline constexpr qint64 kMaxCatalogueBytes = 64 * 1024;
// A device's status document: a real one is a few hundred bytes, and 128
// queries run at once, so a peer that sends more fails its query.
inline constexpr qint64 kMaxStatusBytes = 64 * 1024;
// Large transfers keep their inactivity limit and also get an overall one
// in proportion to their size, so a peer that trickles cannot hold a job
// for ever: this much, plus the time the size takes at the slowest rate.
inline constexpr int kTransferBaseSec = 60;
inline constexpr qint64 kSlowestBytesPerSec = 16 * 1024;
// No device image comes near this; a batch holds its firmware in memory
// once, so a larger file is refused rather than read.
inline constexpr qint64 kMaxFirmwareBytes = 256 * 1024 * 1024;

// Whatever a size claims, no transfer may take longer than this (256 MiB in
// an hour is 73 KB/s, far below any network the tool runs on).
inline constexpr int kMaxTransferSec = 3600;
// Room the download folder keeps beyond the firmware it takes.
inline constexpr qint64 kDownloadSpareBytes = 16 * 1024 * 1024;

// The overall limit for moving size bytes, in seconds.
inline constexpr int TransferDeadlineSec(qint64 size)
{
    return int(std::min<qint64>(kTransferBaseSec + std::max<qint64>(size, 0) / kSlowestBytesPerSec, kMaxTransferSec));
}

inline constexpr char kBroadcastAddress[] = "255.255.255.255";
inline constexpr char kStatusPath[] = "/cgi-bin/naxo_webservice.cgi?action=200";
inline constexpr char kInstallPath[] = "/cgi-bin/naxo_webservice.cgi?action=102";
inline constexpr char kStatusPagePath[] = "/amp_status/";
inline constexpr char kFtpRemoteDir[] = "/update";
inline constexpr char kFtpRemoteFile[] = "firmware.naxo";
inline constexpr char kUpdateFolderPath[] = "/QW58-Remote-Updater/NAXO_Firmware/";
inline constexpr char kCatalogueName[] = "NAXOInfo";
inline constexpr char kDownloadFolderName[] = "NAXO_Downloads";
inline constexpr char kFirmwareFilter[] = "NAXO Update Files (*.naxo)";

// The update server's host name, fixed at build time (CMake NAXO_UPDATE_HOST).
QString UpdateHost();
// "HTTP://" + host + the firmware folder path.
QString UpdateFolderUrl(const QString &host);

// Where the network classes connect to. The default is the product's; only
// tests, the lab and the benchmarks build other profiles (loopback ports).
struct NetworkProfile {
    QString broadcastAddress = QString::fromLatin1(kBroadcastAddress);
    quint16 discoveryRemotePort = kDiscoveryPort;
    quint16 discoveryLocalPort = kDiscoveryPort;
    quint16 deviceHttpPort = kDeviceHttpPort;
    quint16 deviceFtpPort = kDeviceFtpPort;
    QString updateFolderUrl = naxo::UpdateFolderUrl(UpdateHost());
    int statusTimeoutSec = kStatusTimeoutSec;
    int updateCheckTimeoutSec = kUpdateCheckTimeoutSec;
    int ftpTimeoutSec = kFtpTimeoutSec;
    int ftpResponseTimeoutSec = kFtpResponseTimeoutSec;
    int installTimeoutSec = kInstallTimeoutSec;
    // Devices answer from loopback addresses: the lab's, never the product's.
    bool devicesOnLoopback = false;

    static const NetworkProfile &product();
};

} // namespace naxo
