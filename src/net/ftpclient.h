#pragma once

#include "net/curlsession.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

namespace naxo {

// FTP upload over libcurl: passive mode, binary (TYPE I), one "CWD" into the
// remote folder, STOR replacing a file of that name, no folders created;
// then "SIZE" of the stored file, which must be the number of bytes sent
// when the device answers it.
// Logon is libcurl's anonymous one, which the devices accept.
class FtpClient : public CurlSession {
public:
    // Sends bytes straight from memory; many jobs may share one buffer,
    // which is only read.
    bool upload(const QByteArray &bytes, const QString &host, quint16 port, const QString &remoteDir,
                const QString &remoteFile, TransferError *error);

private:
    bool storedSizeMatches(const QString &url, qint64 size, TransferError *error);
    // Once every byte is sent, the device's final reply ("226") must come
    // within the response time-out; libcurl alone would wait a minute.
    bool progressTick(curl_off_t ultotal, curl_off_t ulnow) override;

    QElapsedTimer m_allSent;
    bool m_finalReplyLate = false;
};

} // namespace naxo
