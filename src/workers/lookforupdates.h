#pragma once

#include "core/catalogue.h"
#include "core/constants.h"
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

    // The catalogue entry with its status code; read once the thread has finished.
    const TAktVersions &result() const { return FResult; }
    // SHA-256 of the firmware file handed over (hex); empty when none was.
    const QString &fileSha256() const { return FFileSha256; }

    // A missing file counts as size 0.
    static bool fileHasSize(const QString &path, qint64 size);

signals:
    void statusText(const QString &text); // for the info label
    void progress(int percent);           // for the progress bar

protected:
    void run() override;

private:
    void FetchFirmware(qint32 code, HttpClient &http, const Catalogue &catalogue);
    void ShowStatus(const QString &text);

    NetworkProfile FProfile;
    QString FDownloadDir;
    int FProgress = -1;
    TAktVersions FResult;
    QString FFileSha256;
};

} // namespace naxo
