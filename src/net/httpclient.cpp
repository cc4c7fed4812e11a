/*
 * Runs HTTP exchanges on the CurlSession handle. get, getToFile and post each prepare the handle
 * and say where the body goes, then share perform, which runs the transfer and turns its outcome
 * into a single TransferError. The static write callback is the one sink for reply bytes: it fills
 * a memory buffer or a QSaveFile, feeds onData, and enforces the size limits. The members telling
 * write where to put bytes are set for one call only and reset afterwards.
 */
#include "net/httpclient.h"

#include <QSaveFile>

namespace naxo {

QString DeviceUrl(const QString &address, quint16 port, const char *path)
{
    QString url = QStringLiteral("http://") + address;
    if (port != 80)
        url += u':' + QString::number(port);
    return url + QString::fromLatin1(path);
}

// Returning fewer bytes than given makes libcurl abort with a write error; m_tooLarge tells
// perform that the cause was a limit.
size_t HttpClient::write(char *data, size_t size, size_t n, void *p)
{
    auto *self = static_cast<HttpClient *>(p);
    const size_t bytes = size * n;
    if (self->m_body) {
        // With maxBody at 1 MiB, 1,048,000 bytes held plus a 1,000-byte piece exceed 1,048,576,
        // and the transfer stops.
        if (self->m_body->size() + qint64(bytes) > self->m_maxBody) {
            self->m_tooLarge = true;
            return 0;
        }
        self->m_body->append(data, qsizetype(bytes));
    }
    if (self->m_file) {
        // Past the expected size the reply is not the file that was named:
        // stop at once instead of filling the disk.
        if (self->m_maxFile >= 0 && self->m_file->size() + qint64(bytes) > self->m_maxFile) {
            self->m_tooLarge = true;
            return 0;
        }
        if (self->m_file->write(data, qint64(bytes)) != qint64(bytes))
            return 0;
    }
    // Pieces reach onData only after both limits have passed them.
    if (self->onData)
        self->onData(QByteArray(data, qsizetype(bytes)));
    return bytes;
}

void HttpClient::connectionMade()
{
    if (m_connected)
        return; // one notification per request, also when libcurl reconnects
    m_connected = true;
    if (onConnection)
        onConnection(ConnectionEvent::Connected, true);
}

bool HttpClient::perform(TransferError *error)
{
    CURL *h = handle();
    // With this option, a status of 400 or above becomes a libcurl error, and classify reports it.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpClient::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    // These flags are reset for each request, so connectionMade can report again and an earlier
    // limit breach does not mark this result.
    m_connected = false;
    m_tooLarge = false;
    const CURLcode code = curl_easy_perform(h);
    TransferError e = classify(code);
    // The limit breach replaces the write error that libcurl reports for it.
    if (m_tooLarge)
        e = {TransferFault::SizeMismatch, 0, QStringLiteral("larger than allowed")};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK && m_require200 && status != 200) {
        // 204, 206, a redirect not followed...: not the document asked for.
        e = {TransferFault::HttpStatus, status, QStringLiteral("HTTP %1").arg(status)};
    }
    // A disconnection is reported only after a connection was, and never after a cancel; ok
    // follows libcurl's code, not the 200 check.
    if (m_connected && onConnection && e.kind != TransferFault::Cancelled)
        onConnection(ConnectionEvent::Disconnected, code == CURLE_OK);
    if (onEndTransfer)
        onEndTransfer();
    if (error)
        *error = e;
    return e.kind == TransferFault::None;
}

bool HttpClient::get(const QString &url, QByteArray *body, TransferError *error, qint64 maxBody)
{
    body->clear();
    if (!prepare(url, error))
        return false;
    // libcurl refuses a body whose announced length exceeds this; write catches bodies sent
    // without a length.
    curl_easy_setopt(handle(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBody));
    m_body = body;
    m_maxBody = maxBody;
    m_require200 = true;
    const bool ok = perform(error);
    // Resetting m_body keeps a later post from appending into the caller's buffer.
    m_body = nullptr;
    m_require200 = false;
    return ok;
}

bool HttpClient::getToFile(const QString &url, const QString &path, qint64 expectedSize, TransferError *error)
{
    QSaveFile file(path);
    // The file is opened before the request, so an unwritable folder fails without contacting the
    // server.
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = {TransferFault::LocalFile, 0, file.errorString()};
        return false;
    }
    if (!prepare(url, error))
        return false;
    if (expectedSize >= 0)
        curl_easy_setopt(handle(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(expectedSize));
    m_file = &file;
    m_maxFile = expectedSize;
    m_require200 = true;
    bool ok = perform(error);
    m_file = nullptr;
    m_maxFile = -1;
    m_require200 = false;
    // A short body passes libcurl but fails here; for example, 900 bytes of an expected 1000.
    if (ok && expectedSize >= 0 && file.size() != expectedSize) {
        ok = false;
        if (error)
            *error = {TransferFault::SizeMismatch, 0,
                      QStringLiteral("%1 bytes, expected %2").arg(file.size()).arg(expectedSize)};
    }
    if (!ok) {
        // This discards the temporary file and leaves any existing file at path untouched.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = {TransferFault::LocalFile, 0, file.errorString()};
        return false;
    }
    return true;
}

bool HttpClient::post(const QString &url, const QByteArray &body, TransferError *error)
{
    if (!prepare(url, error))
        return false;
    CURL *h = handle();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    // Because POSTFIELDSIZE is set first, libcurl copies exactly body.size() bytes, including any
    // zero bytes.
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.constData());
    return perform(error);
}

} // namespace naxo
