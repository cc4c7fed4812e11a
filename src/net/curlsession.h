#pragma once

#include "core/jobreport.h"

#include <QString>
#include <atomic>
#include <curl/curl.h>
#include <functional>

namespace naxo {

// Why a transfer failed, as a worker reports it.
struct TransferError {
    TransferFault kind = TransferFault::None;
    long httpStatus = 0;
    // For diagnostics: the peer's reply code, how far an upload got and
    // libcurl's own words.
    QString detail;
};

// How a time-out bounds a transfer.
enum class TimeoutKind {
    WholeOperation, // the whole exchange must end within the time
    Inactivity,     // connecting, and then any stretch without data, within the time
};

// One libcurl easy handle with what every transfer of ours shares: no proxy,
// optional local address, time-outs, progress and cancel, and the
// "connection made" notification. Used on one thread only.
class CurlSession {
public:
    CurlSession();
    CurlSession(const CurlSession &) = delete;
    CurlSession &operator=(const CurlSession &) = delete;
    virtual ~CurlSession();

    void setLocalAddress(const QString &address) { m_localAddress = address; }
    void setTimeout(int seconds, TimeoutKind kind) { m_timeoutSec = seconds; m_timeoutKind = kind; }
    // With Inactivity: how long the peer may take to answer a command (FTP),
    // when that may exceed the inactivity time-out. 0: the same time-out.
    void setResponseTimeout(int seconds) { m_responseTimeoutSec = seconds; }
    void setCancelFlag(const std::atomic_bool *flag) { m_cancel = flag; }
    // With Inactivity: a limit on the whole exchange as well (0: none).
    void setOverallTimeout(int seconds) { m_overallSec = seconds; }

    // Percentage (0..100) of the current transfer, upload or download.
    std::function<void(int percent)> onProgress;

protected:
    // The connection to the peer is made (before the request goes out).
    virtual void connectionMade() {}
    // Every progress call of libcurl (at least once a second); false aborts
    // the transfer.
    virtual bool progressTick(curl_off_t /*ultotal*/, curl_off_t /*ulnow*/) { return true; }
    int responseTimeoutSec() const { return m_responseTimeoutSec; }
    CURL *handle() const { return m_curl; }
    // Resets the handle and applies the shared settings. False (with the
    // error) when libcurl cannot take the URL: the transfer must not run,
    // or it would go to the previous one.
    bool prepare(const QString &url, TransferError *error);
    TransferError classify(CURLcode code) const;
    QString transferDetail(CURLcode code) const;
    bool cancelled() const { return m_cancel && m_cancel->load(); }

private:
    static int xferInfo(void *self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
    static int prereq(void *self, char *, char *, int, int);

    CURL *m_curl = nullptr;
    CURLU *m_url = nullptr;
    QString m_localAddress;
    QByteArray m_interface;
    int m_timeoutSec = 0;
    int m_responseTimeoutSec = 0;
    int m_overallSec = 0;
    TimeoutKind m_timeoutKind = TimeoutKind::WholeOperation;
    const std::atomic_bool *m_cancel = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
};

// libcurl's process-wide set-up. Every program calls it once at the top of
// main(), before any thread exists, because curl_global_init is not
// thread-safe on every platform.
void InitCurl();

} // namespace naxo
