#include "net/ftpclient.h"

#include <algorithm>
#include <cstring>
#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace naxo {

namespace {

struct Source {
    const QByteArray *bytes;
    qsizetype offset = 0;
};

size_t readBytes(char *buffer, size_t size, size_t n, void *p)
{
    auto *source = static_cast<Source *>(p);
    const size_t piece = std::min(size * n, size_t(source->bytes->size() - source->offset));
    std::memcpy(buffer, source->bytes->constData() + source->offset, piece);
    source->offset += qsizetype(piece);
    return piece;
}

// A modest send buffer: "Upload 100%" then means the bytes have nearly all
// reached the device, and the wait for its confirmation stays short.
int limitSendBuffer(void *, curl_socket_t socket, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN) {
        const int size = 64 * 1024;
        setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&size), sizeof size);
    }
    return CURL_SOCKOPT_OK;
}

size_t discard(char *, size_t size, size_t n, void *)
{
    return size * n;
}

} // namespace

bool FtpClient::upload(const QByteArray &bytes, const QString &host, quint16 port, const QString &remoteDir,
                       const QString &remoteFile, TransferError *error)
{
    // "%2F" keeps the folder absolute; with SINGLECWD libcurl sends "CWD /update".
    QString dir = remoteDir;
    if (dir.startsWith(u'/'))
        dir = QStringLiteral("%2F") + dir.mid(1);
    const QString url = QStringLiteral("ftp://%1:%2/%3/%4").arg(host).arg(port).arg(dir, remoteFile);
    if (!prepare(url, error))
        return false;
    CURL *h = handle();
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &readBytes);
    Source source{&bytes};
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &limitSendBuffer);
    // The data connection goes to the device itself, never to an address
    // its PASV answer names (older libcurl followed it).
    curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    m_allSent.invalidate();
    m_finalReplyLate = false;
    const CURLcode code = curl_easy_perform(h);
    if (error) {
        *error = classify(code);
        if (m_finalReplyLate)
            *error = {TransferFault::Timeout, 0, QStringLiteral("no final reply after the upload")};
    }
    if (code != CURLE_OK)
        return false;
    return storedSizeMatches(url, bytes.size(), error);
}

bool FtpClient::progressTick(curl_off_t ultotal, curl_off_t ulnow)
{
    if (ultotal <= 0 || ulnow < ultotal || responseTimeoutSec() <= 0)
        return true;
    if (!m_allSent.isValid())
        m_allSent.start();
    m_finalReplyLate = m_allSent.hasExpired(qint64(responseTimeoutSec()) * 1000);
    return !m_finalReplyLate;
}

bool FtpClient::storedSizeMatches(const QString &url, qint64 size, TransferError *error)
{
    // "SIZE" of the file just stored, on the same connection. A device that
    // does not know the command says nothing about the file: go on.
    if (!prepare(url, error))
        return false;
    CURL *h = handle();
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // libcurl reports the answer as header text; it is read from the handle.
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &discard);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    const auto progress = std::exchange(onProgress, nullptr); // the upload's percentages are done
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    const CURLcode code = curl_easy_perform(h);
    onProgress = progress;
    curl_off_t stored = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stored);
    if (code == CURLE_REMOTE_FILE_NOT_FOUND || (code == CURLE_OK && stored >= 0 && stored != size)) {
        if (error)
            *error = {TransferFault::SizeMismatch, 0,
                      QStringLiteral("the device holds %1 bytes of %2").arg(qint64(stored)).arg(size)};
        return false;
    }
    if (code != CURLE_OK && cancelled()) {
        if (error)
            *error = {TransferFault::Cancelled, 0, QString()};
        return false;
    }
    return true;
}

} // namespace naxo
