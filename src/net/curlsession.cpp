/*
 * Runs libcurl transfers for one session. InitCurl initialises libcurl once per process; prepare
 * must come before each transfer and resets the easy handle, sets the URL, bind address, timeouts
 * and callbacks. The static callbacks find the session through the pointer given as their data, to
 * stop a cancelled transfer and report progress and connection. After a transfer, classify turns
 * libcurl's code into a TransferFault with a readable detail.
 */
#include "net/curlsession.h"

#include <QLocale>
#include <algorithm>
#include <mutex>

namespace naxo {

void InitCurl()
{
    static std::once_flag once;
    // call_once runs the global init a single time even when sessions start on several threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlSession::CurlSession()
{
    m_curl = curl_easy_init();
    m_url = curl_url();
}

CurlSession::~CurlSession()
{
    curl_easy_cleanup(m_curl);
    curl_url_cleanup(m_url);
}

bool CurlSession::prepare(const QString &url, TransferError *error)
{
    // The reset clears every option of the last transfer, and the emptied error buffer keeps its
    // old message out of transferDetail.
    curl_easy_reset(m_curl);
    m_errorBuffer[0] = 0;
    // A fresh handle for every URL: one that libcurl refuses leaves nothing
    // of an earlier URL behind to be used instead.
    curl_url_cleanup(m_url);
    m_url = curl_url();
    // Spaces stay as the caller wrote them; libcurl sends them encoded.
    const CURLUcode parsed = curl_url_set(m_url, CURLUPART_URL, url.toUtf8().constData(),
                                          CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME);
    if (parsed != CURLUE_OK) {
        if (error)
            *error = {TransferFault::InvalidUrl, 0, QString::fromUtf8(curl_url_strerror(parsed))};
        return false;
    }
    curl_easy_setopt(m_curl, CURLOPT_CURLU, m_url);
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_PROXY, ""); // devices and server are reached directly
    if (!m_localAddress.isEmpty()) {
        // The "host!" prefix makes libcurl bind to this address instead of looking it up as an
        // interface name.
        m_interface = "host!" + m_localAddress.toLatin1();
        curl_easy_setopt(m_curl, CURLOPT_INTERFACE, m_interface.constData());
    }
    // A zero timeout leaves libcurl's defaults in place.
    if (m_timeoutSec > 0) {
        curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, long(m_timeoutSec));
        // The whole transfer, not just the connect, must end within the same number of seconds.
        if (m_timeoutKind == TimeoutKind::WholeOperation) {
            curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, long(m_timeoutSec));
        } else {
            // Otherwise a transfer only fails once it stalls below one byte a second for that
            // long; the server's reply may take the larger of the two times (30 and 120 give 120),
            // and an overall cap applies only when set.
            curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, long(m_timeoutSec));
            curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                             long(std::max(m_timeoutSec, m_responseTimeoutSec)));
            if (m_overallSec > 0)
                curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, long(m_overallSec));
        }
    }
    // Without this libcurl never calls xferInfo; its nonzero return ends the transfer as
    // CURLE_ABORTED_BY_CALLBACK, which classify reads as Cancelled.
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &CurlSession::xferInfo);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    // Called once the connection stands and before the request goes out, so a cancel stops it
    // before anything is sent.
    curl_easy_setopt(m_curl, CURLOPT_PREREQFUNCTION, &CurlSession::prereq);
    curl_easy_setopt(m_curl, CURLOPT_PREREQDATA, this);
    return true;
}

int CurlSession::xferInfo(void *p, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    auto *self = static_cast<CurlSession *>(p);
    if (self->cancelled() || !self->progressTick(ultotal, ulnow))
        return 1; // aborts the transfer
    if (self->onProgress) {
        // Upload figures win when an upload size is known; 131072 of 262144 gives 50, capped at
        // 100, and an unknown total reports nothing.
        const curl_off_t total = ultotal > 0 ? ultotal : dltotal;
        const curl_off_t now = ultotal > 0 ? ulnow : dlnow;
        if (total > 0)
            self->onProgress(int(std::min<curl_off_t>(100, now * 100 / total)));
    }
    return 0;
}

int CurlSession::prereq(void *p, char *, char *, int, int)
{
    auto *self = static_cast<CurlSession *>(p);
    self->connectionMade();
    return self->cancelled() ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

QString CurlSession::transferDetail(CURLcode code) const
{
    // "426 after 10,000 of 262,144 bytes: <libcurl's words>": the peer's
    // last reply code, how far an upload got, and why libcurl stopped.
    const QLocale numbers(QLocale::English);
    QStringList parts;
    long reply = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &reply);
    // Zero means no reply code was received, so none is shown.
    if (reply > 0)
        parts << QString::number(reply);
    curl_off_t sent = 0, total = 0;
    curl_easy_getinfo(m_curl, CURLINFO_SIZE_UPLOAD_T, &sent);
    curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &total);
    // Byte counts appear only when an upload size is known.
    if (total > 0)
        parts << QStringLiteral("after %1 of %2 bytes").arg(numbers.toString(qint64(sent)), numbers.toString(qint64(total)));
    // libcurl's own message in the buffer is more specific than the generic text for the code.
    const QString words = QString::fromUtf8(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(code));
    return parts.isEmpty() ? words : parts.join(u' ') + QStringLiteral(": ") + words;
}

TransferError CurlSession::classify(CURLcode code) const
{
    TransferError e;
    e.detail = transferDetail(code);
    switch (code) {
    case CURLE_OK: e.kind = TransferFault::None; break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_INTERFACE_FAILED:
        e.kind = TransferFault::NoConnection;
        break;
    case CURLE_OPERATION_TIMEDOUT: e.kind = TransferFault::Timeout; break;
    case CURLE_HTTP_RETURNED_ERROR:
        e.kind = TransferFault::HttpStatus;
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &e.httpStatus);
        break;
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_FTP_COULDNT_USE_REST:
        e.kind = TransferFault::Refused;
        break;
    case CURLE_READ_ERROR:
    case CURLE_WRITE_ERROR:
        // These count as cancellation when the session was cancelled, otherwise as a local file
        // problem.
        e.kind = cancelled() ? TransferFault::Cancelled : TransferFault::LocalFile;
        break;
    case CURLE_ABORTED_BY_CALLBACK: e.kind = TransferFault::Cancelled; break;
    case CURLE_FILESIZE_EXCEEDED: e.kind = TransferFault::SizeMismatch; break;
    // Every other code counts as a lost connection.
    default: e.kind = TransferFault::ConnectionLost; break;
    }
    return e;
}

} // namespace naxo
