#pragma once

#include "core/catalogue.h"
#include "core/constants.h"
#include "net/firmwaretrust.h"
#include "workers/worker.h"

#include <QString>

namespace naxo {

class HttpClient;

// Once per run: fetch the catalogue, make sure the firmware file it names is
// in the download folder with the catalogue's size, and end with the entry
// and a status code in result(). Status texts and progress go out as
// signals while it runs.
class TLookForUpdates : public Worker {
    Q_OBJECT
public:
    TLookForUpdates(const QString &downloadDir, const NetworkProfile &profile = NetworkProfile::product(),
                    QObject *parent = nullptr);

    // The keys a firmware must be signed by (none: not signed, as before).
    // Set before the start.
    void setTrust(const TrustedKeys &trust) { FTrust = trust; }

    // Read once the thread has finished:
    // the catalogue entry with its status code;
    const TAktVersions &result() const { return FResult; }
    // the firmware handed over (empty when none was): in the download
    // folder, or in the archive when the server could not be reached;
    const QString &filePath() const { return FFilePath; }
    // what its checks found (digest, signer);
    const FirmwareVerdict &verdict() const { return FVerdict; }
    // SHA-256 of the firmware file handed over (hex); empty when none was;
    const QString &fileSha256() const { return FVerdict.sha256; }
    // why the status is what it is, when the status code alone would not
    // say it ("signature does not match the file", "Offline: ..."); empty
    // otherwise.
    const QString &detail() const { return FDetail; }

    // A missing file counts as size 0.
    static bool fileHasSize(const QString &path, qint64 size);

signals:
    void statusText(const QString &text); // for the info label
    void progress(int percent);           // for the progress bar

protected:
    void run() override;

private:
    void FetchFirmware(qint32 code, HttpClient &http, const Catalogue &catalogue, const QByteArray &catalogueBytes);
    bool fetchSignature(HttpClient &http, const QString &firmwareUrl, const QString &path);
    bool takeArchived();
    void ShowStatus(const QString &text);

    NetworkProfile FProfile;
    QString FDownloadDir;
    int FProgress = -1;
    TAktVersions FResult;
    TrustedKeys FTrust;
    QString FFilePath;
    FirmwareVerdict FVerdict;
    QString FDetail;
};

} // namespace naxo
