#include "workers/lookforupdates.h"
#include "net/firmwarearchive.h"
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
bool readCatalogue(const QString &path, Catalogue &catalogue, QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bytes = f.read(kMaxCatalogueBytes + 1);
    if (bytes.size() > kMaxCatalogueBytes)
        return false;
    catalogue = Catalogue::fromBytes(bytes);
    return true;
}

// A firmware that passed its checks is kept for the day the server is out
// of reach; the same build with the same bytes is not copied again.
void keepInArchive(const QString &path, const QByteArray &catalogue, const TAktVersions &entry,
                   const FirmwareVerdict &verdict)
{
    FirmwareArchive archive(QFileInfo(path).absolutePath());
    if (const auto kept = archive.find(entry.BuildInfo);
        kept && kept->sha256 == verdict.sha256 && kept->keyId == verdict.keyId && QFileInfo::exists(kept->filePath()))
        return;
    QString why;
    if (!archive.keep(path, catalogue, entry, verdict, QString(), &why))
        qCWarning(lcCheck).noquote() << "firmware not kept in the archive:" << why;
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
    TransferError fetchError;
    const bool got = http.get(ToUrlPath(FProfile.updateFolderUrl + QString::fromLatin1(kCatalogueName)), &fetched,
                              &fetchError, kMaxCatalogueBytes);
    http.setOverallTimeout(0);
    if (!got || !Catalogue::fromBytes(fetched).hasKnownKey() || !WriteWholeFile(cataloguePath, fetched))
        ShowStatus(QStringLiteral("Server not reachable"));
    if (isCancelled())
        return;
    // Cut off from the server (no route, no name, no answer): the newest
    // firmware kept from an earlier check or import, checked again.
    const bool unreachable =
        !got && (fetchError.kind == TransferFault::NoConnection || fetchError.kind == TransferFault::Timeout);
    if (unreachable && takeArchived())
        return;
    Catalogue catalogue;
    QByteArray catalogueBytes;
    if (!QFileInfo::exists(cataloguePath) || !readCatalogue(cataloguePath, catalogue, catalogueBytes)) {
        FResult.Status = StatusNoCatalogue;
        ShowStatus(QStringLiteral("Kein Server, keine lokalen Dateien"));
        return;
    }
    if (catalogue.blocked()) {
        FetchFirmware(StatusBlocked, http, catalogue, catalogueBytes);
        msleep(50);
    } else {
        FetchFirmware(StatusFetching, http, catalogue, catalogueBytes);
    }
}

bool TLookForUpdates::takeArchived()
{
    const FirmwareArchive archive(FDownloadDir);
    const QString model = ModelNames()[kCatalogueModelSlot];
    for (const ArchivedFirmware &kept : archive.entries()) {
        if (kept.model != model)
            continue;
        ShowStatus(QStringLiteral("Checking the kept firmware ") + kept.fileName);
        const FirmwareVerdict verdict = FirmwareArchive::recheck(kept, FTrust, cancelFlag());
        if (isCancelled())
            return true;
        FResult = kept.entry;
        if (!verdict.passed()) {
            // Never an older one instead: what was kept last is what the
            // technician expects, and a changed file is a finding.
            FResult.Status = StatusNoCatalogue;
            FDetail = QStringLiteral("Offline, and the kept firmware is refused: ")
                + (verdict.refusal.isEmpty() ? QStringLiteral("it cannot be read") : verdict.refusal);
            qCWarning(lcCheck).noquote() << FDetail;
            ShowStatus(FDetail);
            return true;
        }
        FResult.Status = StatusReady;
        FFilePath = kept.filePath();
        FVerdict = verdict;
        FDetail = OfflineText(kept);
        qCInfo(lcCheck).noquote() << "update check:" << FDetail << "signer" << (verdict.keyId.isEmpty() ? "none" : verdict.keyId);
        ShowStatus(FDetail);
        return true;
    }
    return false;
}

bool TLookForUpdates::fetchSignature(HttpClient &http, const QString &firmwareUrl, const QString &path)
{
    // Fetched anew with the image: a signature left from an earlier file
    // must not speak for this one.
    const QString sigPath = SignaturePathOf(path);
    QFile::remove(sigPath);
    QByteArray body;
    http.setOverallTimeout(kCatalogueTimeoutSec);
    const bool got = http.get(firmwareUrl + QStringLiteral(".minisig"), &body, nullptr, kMaxMinisignFileBytes);
    http.setOverallTimeout(0);
    return got && WriteWholeFile(sigPath, body);
}

void TLookForUpdates::FetchFirmware(qint32 code, HttpClient &http, const Catalogue &catalogue,
                                    const QByteArray &catalogueBytes)
{
    TAktVersions &slot = FResult;
    slot.Status = code;
    const qint64 size = catalogue.readModelEntry(ModelNames()[kCatalogueModelSlot], slot);
    // Every way out: the code, a status text when there is a new one, and
    // the real reason when the code alone would hide it.
    auto finish = [this, &slot](qint32 status, const char *text, const QString &detail = QString()) {
        slot.Status = status;
        FDetail = detail;
        qCInfo(lcCheck).noquote() << "update check: status" << status << slot.FileName << (text ? text : "") << detail;
        if (!detail.isEmpty())
            ShowStatus(detail);
        else if (text)
            ShowStatus(QString::fromLatin1(text));
    };
    auto because = [](const char *text) { return QString::fromLatin1(text); };

    if (slot.FileName.isEmpty())
        return finish(StatusDownloadFailed, "Download Fehler"); // no entry: no file to fetch
    const QString path = FirmwarePath(FDownloadDir, slot.FileName);
    if (path.isEmpty())
        return finish(StatusNoCatalogue, nullptr, because("The catalogue's firmware name is not a plain file name"));
    if (size <= 0)
        return finish(StatusNoCatalogue, nullptr, because("The catalogue gives no usable firmware size"));
    // The catalogue's claim is the server's word: no image is near this, and
    // a batch could not hold a larger one.
    if (size > kMaxFirmwareBytes)
        return finish(StatusNoCatalogue, nullptr, because("Firmware in NAXOInfo is larger than 256 MiB"));
    if (!slot.Sha256.isEmpty() && !IsSha256Text(slot.Sha256))
        return finish(StatusNoCatalogue, nullptr, because("Firmware checksum in NAXOInfo is not valid"));
    if (QFileInfo::exists(path) && !fileHasSize(path, size))
        QFile::remove(path);
    if (QFileInfo::exists(path) && !fileHasSize(path, size))
        return finish(StatusNoCatalogue, nullptr, because("A firmware file of another size is in the way and cannot be deleted"));
    // The URL names the same file as the path: the checked name, percent-encoded.
    const QString url = FProfile.updateFolderUrl + QString::fromLatin1(QUrl::toPercentEncoding(slot.FileName));
    if (!QFileInfo::exists(path)) {
        const QStorageInfo disk(FDownloadDir);
        if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < size + kDownloadSpareBytes)
            return finish(StatusNoCatalogue, nullptr, because("Not enough free space in the download folder for the firmware"));
        ShowStatus(QStringLiteral("Download ") + slot.FileName);
        TransferError error;
        http.setOverallTimeout(TransferDeadlineSec(size));
        const bool got = http.getToFile(url, path, size, &error);
        http.setOverallTimeout(0);
        if (!got) {
            if (isCancelled())
                return;
            if (error.kind == TransferFault::SizeMismatch) // nothing was kept under the real name
                return finish(StatusNoCatalogue, nullptr, because("The firmware download does not have the catalogue's size"));
            return finish(StatusDownloadFailed, "Download Fehler");
        }
    }
    // Handed over only for the file as it lies there now.
    if (!fileHasSize(path, size))
        return finish(StatusNoCatalogue, nullptr, because("The firmware file does not have the catalogue's size"));
    if (FTrust.required)
        fetchSignature(http, url, path); // a missing one is refused below
    if (isCancelled())
        return;
    // One read: the digest, and the signature when keys are trusted.
    FVerdict = VerifyFirmwareFile(path, slot.FileName, FTrust, cancelFlag());
    if (isCancelled())
        return;
    auto drop = [this, &path] {
        // Not the image it claims to be; the next run fetches it again.
        QFile::remove(path);
        QFile::remove(SignaturePathOf(path));
        FVerdict = FirmwareVerdict{};
    };
    if (FVerdict.sha256.isEmpty())
        return finish(StatusNoCatalogue, nullptr, because("The firmware file cannot be read"));
    if (!slot.Sha256.isEmpty() && FVerdict.sha256 != slot.Sha256) {
        drop();
        return finish(StatusNoCatalogue, nullptr, because("Firmware file does not match its checksum"));
    }
    if (FVerdict.signature == SignatureState::Refused) {
        // Not handed over, and never kept in the archive. An image its
        // signature refuses goes (the next run fetches it anew, where a
        // file of the right size would otherwise stay); when the keys
        // themselves are the trouble, the image stays for when they are mended.
        const QString refusal = QStringLiteral("Firmware refused: ") + FVerdict.refusal;
        qCWarning(lcCheck).noquote() << slot.FileName << refusal;
        if (FTrust.refusal.isEmpty())
            drop();
        return finish(StatusNoCatalogue, nullptr, refusal);
    }
    FFilePath = path;
    keepInArchive(path, catalogueBytes, slot, FVerdict);
    finish(code == StatusFetching ? StatusReady : code, "Download Fertig");
}

} // namespace naxo
