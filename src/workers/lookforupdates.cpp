#include "workers/lookforupdates.h"
#include "net/digest.h"
#include "net/httpclient.h"
#include "core/logcategories.h"
#include "core/versiontext.h"
#include "core/wholefile.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUrl>

namespace naxo {

TLookForUpdates::TLookForUpdates(const QString &downloadDir, const NetworkProfile &profile, QObject *parent)
    : Worker(parent), FProfile(profile), FDownloadDir(downloadDir)
{
}

bool TLookForUpdates::fileHasSize(const QString &path, qint64 size)
{
    const QFileInfo info(path);
    return (info.exists() ? info.size() : 0) == size;
}

void TLookForUpdates::ShowStatus(const QString &text)
{
    if (!isCancelled())
        emit statusText(text);
}

namespace {

// Reads a catalogue file; false when it cannot be read at all, or is too
// large to be one (never more than the limit is taken into memory).
bool readCatalogue(const QString &path, Catalogue &catalogue)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.read(kMaxCatalogueBytes + 1);
    if (bytes.size() > kMaxCatalogueBytes)
        return false;
    catalogue = Catalogue::fromBytes(bytes);
    return true;
}


} // namespace

void TLookForUpdates::run()
{
    HttpClient http;
    // Inactivity time-out: a large firmware file on a slow line must not fail
    // just for its size, while a server that stops sending still does.
    http.setTimeout(FProfile.updateCheckTimeoutSec, TimeoutKind::Inactivity);
    http.setCancelFlag(cancelFlag());
    http.onProgress = [this](int percent) {
        if (percent != FProgress) { // one signal per new value, not per notification
            FProgress = percent;
            emit progress(percent);
        }
    };
    http.onEndTransfer = [this] {
        FProgress = 0;
        emit progress(0);
    };

    ShowStatus(QStringLiteral("Download NAXO Info"));
    const QString cataloguePath = FDownloadDir + QString::fromLatin1(kCatalogueName);
    // The copy of an earlier run is replaced only by a complete download
    // that is a catalogue: a captive portal's page, an error text or an
    // endless reply leave it as it is. The whole exchange has a limit.
    http.setOverallTimeout(kCatalogueTimeoutSec);
    QByteArray fetched;
    const bool got = http.get(ToUrlPath(FProfile.updateFolderUrl + QString::fromLatin1(kCatalogueName)), &fetched,
                              nullptr, kMaxCatalogueBytes);
    http.setOverallTimeout(0);
    if (!got || !Catalogue::fromBytes(fetched).hasKnownKey() || !WriteWholeFile(cataloguePath, fetched))
        ShowStatus(QStringLiteral("Server not reachable"));
    if (isCancelled())
        return;
    Catalogue catalogue;
    if (!QFileInfo::exists(cataloguePath) || !readCatalogue(cataloguePath, catalogue)) {
        FResult.Status = StatusNoCatalogue;
        ShowStatus(QStringLiteral("Kein Server, keine lokalen Dateien"));
        return;
    }
    if (catalogue.blocked()) {
        FetchFirmware(StatusBlocked, http, catalogue);
        msleep(50);
    } else {
        FetchFirmware(StatusFetching, http, catalogue);
    }
}

void TLookForUpdates::FetchFirmware(qint32 code, HttpClient &http, const Catalogue &catalogue)
{
    TAktVersions &slot = FResult;
    slot.Status = code;
    const qint64 size = catalogue.readModelEntry(ModelNames()[kCatalogueModelSlot], slot);
    // Every way out: the code, and a status text when there is a new one.
    auto finish = [this, &slot](qint32 status, const char *text) {
        slot.Status = status;
        qCInfo(lcCheck).noquote() << "update check: status" << status << slot.FileName << (text ? text : "");
        if (text)
            ShowStatus(QString::fromLatin1(text));
    };

    if (slot.FileName.isEmpty())
        return finish(StatusDownloadFailed, "Download Fehler"); // no entry: no file to fetch
    const QString path = FirmwarePath(FDownloadDir, slot.FileName);
    if (path.isEmpty())
        return finish(StatusNoCatalogue, nullptr); // never a path outside the download folder
    if (size <= 0)
        return finish(StatusNoCatalogue, nullptr); // no usable size: nothing can be checked
    // The catalogue's claim is the server's word: no image is near this, and
    // a batch could not hold a larger one.
    if (size > kMaxFirmwareBytes)
        return finish(StatusNoCatalogue, "Firmware in NAXOInfo is larger than 256 MiB");
    if (!slot.Sha256.isEmpty() && !IsSha256Text(slot.Sha256))
        return finish(StatusNoCatalogue, "Firmware checksum in NAXOInfo is not valid");
    if (QFileInfo::exists(path) && !fileHasSize(path, size))
        QFile::remove(path);
    if (QFileInfo::exists(path) && !fileHasSize(path, size))
        return finish(StatusNoCatalogue, nullptr); // a stale file that cannot be deleted must not pass
    if (!QFileInfo::exists(path)) {
        const QStorageInfo disk(FDownloadDir);
        if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < size + kDownloadSpareBytes)
            return finish(StatusNoCatalogue, "Not enough free space in the download folder for the firmware");
        ShowStatus(QStringLiteral("Download ") + slot.FileName);
        TransferError error;
        http.setOverallTimeout(TransferDeadlineSec(size));
        // The URL names the same file as the path: the checked name, percent-encoded.
        const QString url = FProfile.updateFolderUrl + QString::fromLatin1(QUrl::toPercentEncoding(slot.FileName));
        const bool got = http.getToFile(url, path, size, &error);
        http.setOverallTimeout(0);
        if (!got) {
            if (isCancelled())
                return;
            if (error.kind == TransferFault::SizeMismatch)
                return finish(StatusNoCatalogue, nullptr); // nothing was kept under the real name
            return finish(StatusDownloadFailed, "Download Fehler");
        }
    }
    // Handed over only for the file as it lies there now.
    if (!fileHasSize(path, size))
        return finish(StatusNoCatalogue, nullptr);
    FFileSha256 = Sha256OfFile(path, cancelFlag());
    if (isCancelled())
        return;
    if (!slot.Sha256.isEmpty() && FFileSha256 != slot.Sha256) {
        QFile::remove(path); // not the image the catalogue names; the next run fetches it again
        FFileSha256.clear();
        return finish(StatusNoCatalogue, "Firmware file does not match its checksum");
    }
    finish(code == StatusFetching ? StatusReady : code, "Download Fertig");
}

} // namespace naxo
