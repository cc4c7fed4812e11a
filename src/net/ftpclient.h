#pragma once

#include "curlsession.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QString>

namespace naxo {

// FTP upload over libcurl: passive mode, binary (TYPE I), one "CWD" into the
// remote folder, STOR replacing a file of that name, no folders created;
// then "SIZE" of the stored file, which must be the local file's size when
// the device answers it.
// Logon is libcurl's anonymous one, which the devices accept.
class FtpClient : public CurlSession {
public:
    // When set, every byte sent goes through this hash as well.
    void setSentHash(QCryptographicHash *hash) { m_sentHash = hash; }

    bool upload(const QString &localFile, const QString &host, quint16 port, const QString &remoteDir,
                const QString &remoteFile, TransferError *error);

private:
    bool storedSizeMatches(const QString &url, qint64 size, TransferError *error);
    // Once every byte is sent, the device's final reply ("226") must come
    // within the response time-out; libcurl alone would wait a minute.
    bool progressTick(curl_off_t ultotal, curl_off_t ulnow) override;

    QElapsedTimer m_allSent;
    bool m_finalReplyLate = false;

    QCryptographicHash *m_sentHash = nullptr;
};

} // namespace naxo
