#pragma once

#include "net/curlsession.h"

#include <QByteArray>
#include <QString>

class QSaveFile;

namespace naxo {

// HTTP over libcurl. Every call blocks until the exchange has ended; an HTTP
// error status (400 and up) counts as a failure, and a download (get,
// getToFile) counts only with status 200.
class HttpClient : public CurlSession {
public:
    // The reply body, piece by piece as it arrives.
    std::function<void(const QByteArray &piece)> onData;
    // A transfer has ended, whatever its outcome.
    std::function<void()> onEndTransfer;
    // The connection to the peer was made, or has ended; ok is false when it
    // ended with an error (a reset, a time-out, a lost connection).
    std::function<void(ConnectionEvent event, bool ok)> onConnection;

    // The body in memory, at most maxBody bytes (more is a failure that stops
    // the transfer as soon as it is known).
    bool get(const QString &url, QByteArray *body, TransferError *error, qint64 maxBody = 1 << 20);
    // The body into path. The file under that name is replaced only when the
    // transfer succeeded (and, with expectedSize >= 0, has that size; the
    // transfer stops as soon as it passes it); a failed, short or long
    // download never leaves a half file there, nor a temporary one.
    bool getToFile(const QString &url, const QString &path, qint64 expectedSize, TransferError *error);
    // POST of body; the reply goes to onData.
    bool post(const QString &url, const QByteArray &body, TransferError *error);

private:
    void connectionMade() override;
    bool perform(TransferError *error);
    static size_t write(char *data, size_t size, size_t n, void *self);

    QByteArray *m_body = nullptr;
    qint64 m_maxBody = 0;
    QSaveFile *m_file = nullptr;
    qint64 m_maxFile = -1;     // getToFile's expected size; -1: any
    bool m_require200 = false; // downloads count only with "200 OK"
    bool m_tooLarge = false;   // the reply passed its limit
    bool m_connected = false;
};

// "http://" + address + path, with ":port" when it is not 80.
QString DeviceUrl(const QString &address, quint16 port, const char *path);

} // namespace naxo
