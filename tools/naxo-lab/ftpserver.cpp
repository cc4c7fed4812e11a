/*
 * Serves a small FTP subset for one simulated device. FtpServer accepts control connections and
 * hands each to an FtpSession, which is parented to its socket and deleted with it. A session
 * reads command lines, requires a login and knows only "/" and "/update". It moves file bytes over
 * a passive data connection that PASV or EPSV must open before STOR, RETR or LIST. Uploads are
 * read under the config's rate, stall and drop switches, hashed as they arrive, and stored in the
 * server's m_files map, which all sessions of that server share.
 */
#include "ftpserver.h"
#include "eventlog.h"

#include <QCryptographicHash>
#include <QJsonObject>

namespace lab {

// One control connection and its passive data connections.
class FtpSession : public QObject {
public:
    FtpSession(FtpServer *server, QTcpSocket *control)
        : QObject(control), m_server(server), m_control(control)
    {
        connect(control, &QTcpSocket::readyRead, this, &FtpSession::onCommand);
        // The socket deletes itself on disconnect, and the session, its child, goes with it.
        connect(control, &QTcpSocket::disconnected, control, &QObject::deleteLater);
        connect(&m_pump, &QTimer::timeout, this, &FtpSession::pump);
        reply("220 NAXO FTP server ready");
    }

private:
    // m_control is a QPointer, so a reply after the socket is gone is dropped.
    void reply(const QByteArray &line)
    {
        if (m_control)
            m_control->write(line + "\r\n");
    }

    void log(QJsonObject e)
    {
        e.insert(QStringLiteral("device"), m_server->m_deviceId);
        m_server->m_log->add(e);
    }

    QString resolve(const QString &arg) const
    {
        // Relative names join the current directory: in "/update", "firmware.naxo" becomes
        // "/update/firmware.naxo", and in "/" it becomes "/firmware.naxo". Trailing slashes go,
        // but "/" stays itself.
        QString p = arg.startsWith(u'/') ? arg : (m_cwd == u'/' ? QString() : m_cwd) + u'/' + arg;
        while (p.size() > 1 && p.endsWith(u'/'))
            p.chop(1);
        return p;
    }

    void onCommand()
    {
        // Bytes wait until a newline, so a command split over two reads is handled once whole;
        // trimmed removes the carriage return.
        m_lineBuffer += m_control->readAll();
        qsizetype nl;
        while ((nl = m_lineBuffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_lineBuffer.left(nl).trimmed();
            m_lineBuffer.remove(0, nl + 1);
            handle(line);
        }
    }

    void handle(const QByteArray &line)
    {
        const qsizetype sp = line.indexOf(' ');
        // The command is upper-cased; the argument is everything after the first space, in its own
        // case.
        const QByteArray cmd = (sp < 0 ? line : line.left(sp)).toUpper();
        const QString arg = sp < 0 ? QString() : QString::fromUtf8(line.mid(sp + 1));
        const DeviceConfig &cfg = m_server->m_config;
        // USER takes any name and PASS any password; only ftpRefuse makes the login fail.
        if (cmd == "USER") {
            m_user = arg;
            reply("331 Password required");
        } else if (cmd == "PASS") {
            log({{QStringLiteral("event"), QStringLiteral("ftp_login")}, {QStringLiteral("user"), m_user},
                 {QStringLiteral("accepted"), !cfg.ftpRefuse}});
            if (cfg.ftpRefuse) {
                reply("530 Login incorrect");
                return;
            }
            m_loggedIn = true;
            reply("230 Logged in");
        } else if (!m_loggedIn && cmd != "QUIT" && cmd != "FEAT" && cmd != "SYST") {
            reply("530 Please log in");
        } else if (cmd == "SYST") {
            reply("215 UNIX Type: L8");
        } else if (cmd == "FEAT") {
            reply("211-Features:\r\n EPSV\r\n PASV\r\n SIZE\r\n211 End");
        } else if (cmd == "PWD") {
            reply("257 \"" + m_cwd.toUtf8() + "\" is the current directory");
        } else if (cmd == "CWD") {
            const QString p = resolve(arg);
            if (p == QLatin1String("/") || p == QLatin1String("/update")) {
                m_cwd = p;
                reply("250 Directory changed");
            } else {
                reply("550 No such directory");
            }
        } else if (cmd == "TYPE") {
            // TYPE only sets the flag logged with a stored file; the bytes are stored unchanged
            // either way.
            m_binary = arg.toUpper().startsWith(u'I');
            reply("200 Type set");
        } else if (cmd == "PASV" || cmd == "EPSV") {
            openPassive(cmd == "EPSV");
        } else if (cmd == "STOR") {
            const QString p = resolve(arg);
            if (!p.startsWith(QLatin1String("/update/"))) {
                reply("553 Not allowed");
                return;
            }
            startTransfer(p, true);
        } else if (cmd == "RETR") {
            const QString p = resolve(arg);
            if (!m_server->m_files.contains(p)) {
                reply("550 No such file");
                return;
            }
            startTransfer(p, false);
        } else if (cmd == "LIST" || cmd == "NLST") {
            // The listing ignores its argument and names the last path part of every stored file.
            startTransfer(QString(), false, true);
        } else if (cmd == "SIZE") {
            const QString p = resolve(arg);
            log({{QStringLiteral("event"), QStringLiteral("ftp_size")}, {QStringLiteral("path"), p}});
            // SIZE reports the true size plus ftpSizeDelta: a 1000-byte file with delta 5 answers
            // "213 1005".
            if (m_server->m_config.ftpNoSize)
                reply("502 Command not implemented");
            else if (m_server->m_files.contains(p))
                reply("213 " + QByteArray::number(m_server->m_files.value(p).size() + m_server->m_config.ftpSizeDelta));
            else
                reply("550 No such file");
        } else if (cmd == "DELE") {
            reply(m_server->m_files.remove(resolve(arg)) ? "250 Deleted" : "550 No such file");
        } else if (cmd == "NOOP" || cmd == "OPTS" || cmd == "MODE" || cmd == "STRU") {
            reply("200 OK");
        } else if (cmd == "QUIT") {
            reply("221 Bye");
            m_control->disconnectFromHost();
        } else {
            reply("502 Command not implemented");
        }
    }

    void openPassive(bool extended)
    {
        // A second PASV replaces the first listener, which is deleted later by the event loop.
        if (m_passive)
            m_passive->deleteLater();
        m_passive = new QTcpServer(this);
        const QHostAddress local = m_control->localAddress();
        // The listener binds to the address the client reached, on a free port.
        if (!m_passive->listen(local, 0)) {
            reply("425 Cannot open data connection");
            return;
        }
        // The first data connection is taken and the listener closed. A transfer already requested
        // starts at once.
        connect(m_passive, &QTcpServer::newConnection, this, [this] {
            m_data = m_passive->nextPendingConnection();
            if (!m_data)
                return;
            m_data->setParent(this);
            connect(m_data, &QTcpSocket::disconnected, m_data, &QObject::deleteLater);
            m_passive->close();
            if (m_pending)
                beginData();
        });
        const quint16 port = m_passive->serverPort();
        if (extended) {
            reply("229 Entering Extended Passive Mode (|||" + QByteArray::number(port) + "|)");
        } else {
            // The 227 form sends each byte of the IPv4 address, then the port as high and low
            // byte: port 50000 is sent as 195,80.
            const quint32 a = local.toIPv4Address();
            reply(QStringLiteral("227 Entering Passive Mode (%1,%2,%3,%4,%5,%6)")
                      .arg(a >> 24).arg(a >> 16 & 0xFF).arg(a >> 8 & 0xFF).arg(a & 0xFF)
                      .arg(port >> 8).arg(port & 0xFF).toLatin1());
        }
    }

    void startTransfer(const QString &path, bool upload, bool listing = false)
    {
        // The transfer command and the data connection can arrive in either order. m_pending joins
        // them, and whichever comes second calls beginData.
        if (!m_passive) {
            reply("425 Use PASV or EPSV first");
            return;
        }
        m_path = path;
        m_upload = upload;
        m_listing = listing;
        m_pending = true;
        m_received.clear();
        m_hash.reset();
        reply("150 Opening data connection");
        if (m_data)
            beginData();
    }

    void beginData()
    {
        m_pending = false;
        QTcpSocket *data = m_data;
        // Downloads and listings are written in one go, the socket is closed, and 226 is sent at
        // once.
        if (!m_upload) {
            QByteArray out;
            if (m_listing) {
                for (auto it = m_server->m_files.cbegin(); it != m_server->m_files.cend(); ++it)
                    out += it.key().section(u'/', -1).toUtf8() + "\r\n";
            } else {
                out = m_server->m_files.value(m_path);
            }
            data->write(out);
            data->disconnectFromHost();
            finishData(true);
            return;
        }
        data->setReadBufferSize(64 * 1024);
        const DeviceConfig &cfg = m_server->m_config;
        if (cfg.ftpStallAfter >= 0) {
            // Small buffers, so the client feels the stalled reader at once.
            data->setReadBufferSize(4096);
            data->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        } else if (cfg.ftpBytesPerSec > 0) {
            // Buffers for a quarter second of data: the rate, not the window,
            // limits, and the client cannot park the image in our kernel.
            const int quarter = std::max(16384, cfg.ftpBytesPerSec / 4);
            data->setReadBufferSize(quarter);
            data->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, quarter);
        }
        if (cfg.ftpBytesPerSec <= 0) // a slow device reads on its own clock only
            connect(data, &QTcpSocket::readyRead, this, &FtpSession::pump);
        // On disconnect a stalled upload is aborted with 426 and nothing is stored. Otherwise
        // whatever remains is read in full, past any rate limit, and the upload completes.
        connect(data, &QTcpSocket::disconnected, this, [this] {
            if (m_stallLogged && !m_done) {
                m_done = true; // the client gave up: nothing is stored
                m_pump.stop();
                reply("426 Transfer aborted");
                return;
            }
            if (m_data && !m_done)
                receive(m_data->readAll());
            if (m_upload && !m_done)
                completeUpload();
        });
        // With a rate set, a 20 ms timer drives pump instead of readyRead; the direct call reads
        // what is already waiting.
        if (m_server->m_config.ftpBytesPerSec > 0)
            m_pump.start(20);
        pump();
    }

    // Reads what the knobs allow: everything, a rate, or nothing after K bytes.
    void pump()
    {
        if (!m_data || m_done)
            return;
        const DeviceConfig &cfg = m_server->m_config;
        // Once ftpStallAfter bytes are in, reading stops for good and the stall is logged once.
        if (cfg.ftpStallAfter >= 0 && m_received.size() >= cfg.ftpStallAfter) {
            if (!m_stallLogged) {
                m_stallLogged = true;
                log({{QStringLiteral("event"), QStringLiteral("ftp_stall")},
                     {QStringLiteral("bytes"), double(m_received.size())}});
            }
            return;
        }
        qint64 allowed = m_data->bytesAvailable();
        // Each 20 ms tick reads at most a fiftieth of the rate, at least one byte: at 100000
        // bytes/s that is 2000 bytes per tick.
        if (cfg.ftpBytesPerSec > 0)
            allowed = std::min<qint64>(allowed, std::max(1, cfg.ftpBytesPerSec / 50));
        // Both limits trim the read so the threshold is reached exactly, never passed.
        if (cfg.ftpStallAfter >= 0)
            allowed = std::min<qint64>(allowed, cfg.ftpStallAfter - m_received.size());
        if (cfg.ftpDropAfter >= 0)
            allowed = std::min<qint64>(allowed, cfg.ftpDropAfter - m_received.size());
        receive(m_data->read(allowed));
        // The drop closes both the data and control connections. m_done keeps the disconnect
        // handler from storing the partial upload.
        if (cfg.ftpDropAfter >= 0 && m_received.size() >= cfg.ftpDropAfter) {
            m_done = true;
            log({{QStringLiteral("event"), QStringLiteral("ftp_drop")},
                 {QStringLiteral("bytes"), double(m_received.size())}});
            m_data->abort();
            reply("426 Connection closed; transfer aborted");
            m_control->disconnectFromHost();
        }
    }

    // The hash follows the bytes as they come, so that hundreds of uploads
    // ending together do not each stop the lab for a whole image's hash.
    void receive(const QByteArray &bytes)
    {
        m_received += bytes;
        m_hash.addData(bytes);
    }

    void completeUpload()
    {
        m_done = true;
        m_pump.stop();
        // Storing replaces any earlier file at the path, and onStored hears of it before the 226
        // reply.
        m_server->m_files.insert(m_path, m_received);
        log({{QStringLiteral("event"), QStringLiteral("ftp_stored")},
             {QStringLiteral("path"), m_path},
             {QStringLiteral("binary"), m_binary},
             {QStringLiteral("size"), double(m_received.size())},
             {QStringLiteral("sha256"),
              QString::fromLatin1(m_hash.result().toHex())}});
        if (m_server->onStored)
            m_server->onStored(m_path, m_received);
        if (m_server->m_config.ftpNoFinalReply) {
            m_data = nullptr; // stored, but "226" never comes
            return;
        }
        finishData(true);
    }

    // Clears per-transfer state, so the next transfer needs a fresh PASV or EPSV.
    void finishData(bool ok)
    {
        reply(ok ? "226 Transfer complete" : "451 Transfer failed");
        m_data = nullptr;
        if (m_passive)
            m_passive->deleteLater();
        m_passive = nullptr;
        m_done = false;
        m_stallLogged = false;
    }

    FtpServer *m_server;
    QPointer<QTcpSocket> m_control;
    QPointer<QTcpSocket> m_data;
    // The current passive listener, a child of the session; null means no PASV or EPSV is open.
    QTcpServer *m_passive = nullptr;
    QTimer m_pump;
    QByteArray m_lineBuffer, m_received;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    QString m_user, m_cwd = QStringLiteral("/"), m_path;
    // m_pending: a transfer waits for its data connection. m_done: the upload finished or was cut,
    // so nothing more is read. m_stallLogged: the stall point was reached.
    bool m_loggedIn = false, m_binary = false, m_pending = false, m_upload = false,
         m_listing = false, m_done = false, m_stallLogged = false;
};

FtpServer::FtpServer(const DeviceConfig &config, const QString &deviceId, EventLog *log, QObject *parent)
    : QObject(parent), m_config(config), m_deviceId(deviceId), m_log(log)
{
    // The server keeps no list of sessions; each lives as long as its control socket.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_server.nextPendingConnection())
            new FtpSession(this, s);
    });
}

bool FtpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

} // namespace lab
