/*
 * Simulates one lab device: it answers discovery datagrams, serves a status document and an
 * install request over HTTP, and keeps uploaded files in its own FTP server. An install reads the
 * image FTP stored and streams progress lines through chained single-shot timers. It then enters a
 * reset that silences discovery and HTTP until a timer gives the device the image's build.
 * DeviceConfig switches bend each step into a faulty variant, and every step is logged under the
 * device's id.
 */
#include "devicesim.h"
#include "eventlog.h"

#include "core/discovery.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <utility>

namespace lab {

// leftJustified with truncation pads a short MAC with zero bytes and cuts a long one, so FormatMac
// is handed exactly six bytes.
QString macText(const QByteArray &mac)
{
    QByteArray six = mac.leftJustified(6, '\0', true);
    return naxo::FormatMac(reinterpret_cast<const unsigned char *>(six.constData()));
}

// m_ftp is built from the member m_config, which works because m_config is declared before m_ftp.
// The HTTP server hands each exchange to onHttp.
DeviceSim::DeviceSim(const DeviceConfig &config, const QString &id, EventLog *log, QObject *parent)
    : QObject(parent), m_config(config), m_id(id), m_log(log),
      m_http([this](HttpExchange *x) { onHttp(x); }), m_ftp(m_config, id, log), m_build(config.build),
      m_position(config.position)
{
    m_poweredOn.start();
}

QString DeviceSim::macText() const
{
    return lab::macText(m_config.mac);
}

void DeviceSim::log(QJsonObject e)
{
    e.insert(QStringLiteral("device"), m_id);
    m_log->add(e);
}

// Both listeners must bind first. A null replySocket makes a socket owned by this device and bound
// to its address on a free port, so replies leave from the device's own address.
bool DeviceSim::start(const QHostAddress &address, quint16 httpPort, quint16 ftpPort, QUdpSocket *replySocket)
{
    m_address = address;
    if (!m_http.listen(address, httpPort) || !m_ftp.listen(address, ftpPort))
        return false;
    m_udp = replySocket;
    if (!m_udp) {
        m_udp = new QUdpSocket(this);
        if (!m_udp->bind(address, 0))
            return false;
    }
    return true;
}

QByteArray DeviceSim::reply()
{
    // A non-empty macOf overrides the configured MAC: its colons are removed, the rest is read as
    // hex, and the result is forced to six bytes.
    QByteArray mac = m_config.mac.leftJustified(6, '\0', true);
    if (!m_config.macOf.isEmpty())
        mac = QByteArray::fromHex(m_config.macOf.toLatin1().replace(':', "")).leftJustified(6, '\0', true);
    // The position moves by positionStep per reply: with position 3 and step 2, successive replies
    // carry 3, 5, 7.
    const int position = m_config.position + m_config.positionStep * m_replies;
    ++m_replies;
    m_position = position; // the status document tells the same place
    const auto *bytes = reinterpret_cast<const unsigned char *>(mac.constData());
    QByteArray d = naxo::BuildDiscoveryReply(bytes, position, m_config.length, m_config.name.toLatin1());
    // "short28" keeps 28 bytes and "short29" adds the name's first byte. "long" gives 28 + 31 + 21
    // = 80 bytes, with the name padded by '#'. "noZero" drops the last byte, and "markerLater"
    // puts two bytes in front.
    const QString &kind = m_config.replyKind;
    if (kind == QLatin1String("short28"))
        d = d.left(28);
    else if (kind == QLatin1String("short29"))
        d = d.left(28) + m_config.name.toLatin1().left(1);
    else if (kind == QLatin1String("long"))
        d = d.left(28) + m_config.name.toLatin1().leftJustified(31, '#', true) + QByteArray(21, 'Z');
    else if (kind == QLatin1String("noZero"))
        d.chop(1);
    else if (kind == QLatin1String("markerLater"))
        d.prepend("XX");
    return d;
}

void DeviceSim::answerDiscovery(const QByteArray &datagram, const QHostAddress &from, quint16 port)
{
    // Only a datagram equal to the discovery request is answered, and nothing is sent while
    // resetting or when replyKind is "silent".
    if (datagram != naxo::DiscoveryRequest() || m_resetting || m_config.replyKind == QLatin1String("silent"))
        return;
    if (m_config.silentForMs > 0 && m_poweredOn.elapsed() < m_config.silentForMs)
        return; // not powered on yet
    // After a reset, skipRepliesAfterInstall requests go unanswered, one per request, before
    // replies resume.
    if (m_repliesToSkip > 0) {
        --m_repliesToSkip;
        log({{QStringLiteral("event"), QStringLiteral("discovery_skipped")}});
        return;
    }
    // reply() runs first, so the extra announcement carries the position the device just reported.
    QList<QByteArray> replies{reply()};
    if (!m_config.alsoAnnounces.isEmpty()) {
        // One address, a second MAC: as a made-up peer beside a real device would.
        const QByteArray mac = QByteArray::fromHex(m_config.alsoAnnounces.toLatin1().replace(':', "")).leftJustified(6, '\0', true);
        replies << naxo::BuildDiscoveryReply(reinterpret_cast<const unsigned char *>(mac.constData()), m_position,
                                             m_config.length, "MADE-UP");
    }
    for (const QByteArray &d : replies) {
        m_udp->writeDatagram(d, from, port);
        log({{QStringLiteral("event"), QStringLiteral("discovery_reply")},
             {QStringLiteral("hex"), QString::fromLatin1(d.toHex())},
             {QStringLiteral("to"), from.toString()}, {QStringLiteral("port"), port}});
    }
}

void DeviceSim::onHttp(HttpExchange *x)
{
    // The web service knows two queries: action=200 for status by GET and action=102 for install
    // by POST. Apart from the /amp_status/ page, any other path, query or method gets 404.
    const bool status = x->path == "/cgi-bin/naxo_webservice.cgi" && x->query == "action=200";
    const bool installRequest = x->path == "/cgi-bin/naxo_webservice.cgi" && x->query == "action=102";
    auto logRequest = [&](int code) {
        log({{QStringLiteral("event"), QStringLiteral("http")},
             {QStringLiteral("method"), QString::fromLatin1(x->method)},
             {QStringLiteral("path"), QString::fromLatin1(x->path)},
             {QStringLiteral("query"), QString::fromLatin1(x->query)},
             {QStringLiteral("from"), x->peer.toString()},
             {QStringLiteral("status"), code}});
    };
    // During a reset the request is logged with status 0 and ended with no answer at all.
    if (m_resetting) {
        logRequest(0); // rebooting: the connection just goes away
        x->end();
        return;
    }
    if (status && x->method == "GET") {
        const int code = m_config.statusHttpError ? m_config.statusHttpError : 200;
        logRequest(code);
        // With x as the timer's context, Qt drops the call if the exchange is destroyed during
        // statusDelayMs.
        QTimer::singleShot(m_config.statusDelayMs, x, [this, x] { sendStatus(x); });
    } else if (installRequest && x->method == "POST") {
        const int code = m_config.installHttpError ? m_config.installHttpError : 200;
        logRequest(code);
        install(x);
    } else if (x->path == "/amp_status/" && x->method == "GET") {
        logRequest(200);
        x->respond(200, "text/html", "<html><body><h1>" + m_config.name.toUtf8() + "</h1></body></html>");
    } else {
        logRequest(404);
        x->respond(404, "text/plain", "not found");
    }
}

void DeviceSim::sendStatus(HttpExchange *x)
{
    if (m_config.statusHttpError) {
        x->respond(m_config.statusHttpError, "text/html", "<html>error</html>");
        return;
    }
    const bool strings = m_config.statusBody == QLatin1String("strings");
    // In "strings" mode each number goes out as JSON text, so a position of 5 is sent as "5".
    auto number = [strings](int v) { return strings ? QJsonValue(QString::number(v)) : QJsonValue(v); };
    QJsonObject doc{
        {QStringLiteral("mac"), macText()},
        {QStringLiteral("serial"), m_config.serial},
        {QStringLiteral("build_info"), m_build},
        {QStringLiteral("fpga_firmware"), m_config.fpga},
        {QStringLiteral("filterversion"), m_config.filter},
        {QStringLiteral("sv_firmware"), m_config.sv},
        {QStringLiteral("sw_firmware"), m_config.sw},
        {QStringLiteral("amp_firmware"), m_config.amp},
        {QStringLiteral("system_length"), number(m_config.length)},
        {QStringLiteral("system_pos"), number(m_position)},
        {QStringLiteral("system_master_id"), number(1)},
        {QStringLiteral("user_length"), number(m_config.length)},
        {QStringLiteral("user_pos"), number(m_position)},
        {QStringLiteral("user_master_id"), number(1)},
    };
    // "large": a document of 60 KiB, "huge": of 100 KiB (a padding member).
    if (m_config.statusBody == QLatin1String("large") || m_config.statusBody == QLatin1String("huge"))
        doc.insert(QStringLiteral("padding"), QString(m_config.statusBody == QLatin1String("large") ? 60000 : 100000, u'x'));
    QByteArray body = QJsonDocument(doc).toJson(QJsonDocument::Compact);
    // "bad" sends hand-written text that is not valid JSON; "partial" sends the first half of the
    // compact document.
    if (m_config.statusBody == QLatin1String("bad"))
        body = "{\"mac\": \"" + macText().toLatin1() + "\", serial: oops";
    else if (m_config.statusBody == QLatin1String("partial"))
        body = body.left(body.size() / 2);
    x->respond(200, "application/json", body);
    // A reset held back by statusBeforeReset starts after this answer. std::exchange clears the
    // pending build, so only the first status answer triggers it.
    if (!m_resetAfterStatus.isEmpty()) {
        log({{QStringLiteral("event"), QStringLiteral("status_before_reset")}, {QStringLiteral("build"), m_build}});
        beginReset(std::exchange(m_resetAfterStatus, QString()));
    }
}

void DeviceSim::install(HttpExchange *x)
{
    if (m_config.installHttpError) {
        x->respond(m_config.installHttpError, "text/plain", "install refused");
        return;
    }
    const QByteArray image = m_ftp.file(QStringLiteral("/update/firmware.naxo"));
    const QByteArray prefix = "NAXOFW build_info=";
    const qsizetype eol = image.indexOf('\n');
    // Valid needs the prefix, at least one character before the first newline, and installError
    // off. "NAXOFW build_info=v2.0.0-1\n..." yields the build "v2.0.0-1"; an image with no newline
    // gives -1 and is invalid.
    const bool valid = image.startsWith(prefix) && eol > prefix.size() && !m_config.installError;
    const QString newBuild = valid ? QString::fromUtf8(image.mid(prefix.size(), eol - prefix.size())) : QString();

    QList<QByteArray> pieces;
    // An invalid image gets an error script. bothMarkers puts both markers on one line, omitMarker
    // leaves out the "ubifs is ready" line, and the default has five lines including it.
    if (!valid) {
        pieces = {"Checking firmware image\r\n", "ERROR: firmware image invalid, update aborted\r\n"};
    } else if (m_config.bothMarkers) {
        pieces = {"Starting update\r\n", "Update Script started; ubifs is ready\r\n", "Flashing done\r\n"};
    } else if (m_config.omitMarker) {
        pieces = {"Starting update\r\n", "Running Update Script\r\n", "Flashing rootfs\r\n",
                  "Update complete, rebooting\r\n"};
    } else {
        pieces = {"Starting update\r\n", "Running Update Script\r\n", "Flashing rootfs\r\n",
                  "ubifs is ready\r\n", "Update complete, rebooting\r\n"};
    }
    x->beginStream(200, "text/plain");
    sendPiece(QPointer<HttpExchange>(x), pieces, 0, valid, newBuild);
}

void DeviceSim::sendPiece(QPointer<HttpExchange> x, const QList<QByteArray> &pieces, int i, bool valid,
                          const QString &newBuild)
{
    // Each call sends one piece and schedules the next after installPieceDelayMs. A vanished or
    // disconnected exchange stops the chain and is logged as aborted.
    if (!x || !x->connected()) {
        log({{QStringLiteral("event"), QStringLiteral("install_aborted")}, {QStringLiteral("pieces"), i}});
        return;
    }
    // After the last piece the stream ends. A valid install then resets at once or, with
    // statusBeforeReset, waits for the next status answer.
    if (i == pieces.size()) {
        x->end();
        log({{QStringLiteral("event"), QStringLiteral("install_done")}, {QStringLiteral("ok"), valid}});
        if (valid && m_config.statusBeforeReset)
            m_resetAfterStatus = newBuild;
        else if (valid)
            beginReset(newBuild);
        return;
    }
    x->write(pieces[i]);
    log({{QStringLiteral("event"), QStringLiteral("install_piece")}, {QStringLiteral("index"), i},
         {QStringLiteral("text"), QString::fromUtf8(pieces[i])}});
    // earlyDisconnect aborts right after the first piece, so no reset follows and the build stays.
    if (m_config.earlyDisconnect && i == 0) {
        log({{QStringLiteral("event"), QStringLiteral("install_disconnect")}});
        x->abort();
        return;
    }
    // With cutAfterMarker the marker line is the last thing sent, and the reset starts without the
    // closing lines.
    if (m_config.cutAfterMarker && pieces[i].contains("ubifs is ready")) {
        // The image is flashed; the device drops the connection and resets.
        log({{QStringLiteral("event"), QStringLiteral("install_disconnect")}});
        x->abort();
        if (valid)
            beginReset(newBuild);
        return;
    }
    // The flood starts after piece 0 and goes on with piece 1 once the wall-clock deadline passes.
    if (m_config.installFloodMs > 0 && i == 0) {
        log({{QStringLiteral("event"), QStringLiteral("install_flood_begin")}});
        flood(x, pieces, 1, valid, newBuild, QDateTime::currentMSecsSinceEpoch() + m_config.installFloodMs, 0);
        return;
    }
    QTimer::singleShot(m_config.installPieceDelayMs, this,
                       [this, x, pieces, i, valid, newBuild] { sendPiece(x, pieces, i + 1, valid, newBuild); });
}

void DeviceSim::flood(QPointer<HttpExchange> x, const QList<QByteArray> &pieces, int i, bool valid,
                      const QString &newBuild, qint64 untilMs, qint64 line)
{
    if (!x || !x->connected()) {
        log({{QStringLiteral("event"), QStringLiteral("install_aborted")}, {QStringLiteral("flood_lines"), line}});
        return;
    }
    if (QDateTime::currentMSecsSinceEpoch() >= untilMs) {
        log({{QStringLiteral("event"), QStringLiteral("install_flood_end")}, {QStringLiteral("lines"), line}});
        sendPiece(x, pieces, i, valid, newBuild);
        return;
    }
    // As fast as the tool takes it, without piling up in the lab's own buffer.
    if (x->pending() < 256 * 1024) {
        QByteArray batch;
        for (int n = 0; n < 256; ++n, ++line)
            batch += "Flashing block " + QByteArray::number(line) + " of rootfs, all is well\r\n";
        x->write(batch);
    }
    QTimer::singleShot(x->pending() < 256 * 1024 ? 0 : 1, this,
                       [this, x, pieces, i, valid, newBuild, untilMs, line] { flood(x, pieces, i, valid, newBuild, untilMs, line); });
}

void DeviceSim::beginReset(const QString &newBuild)
{
    // m_resetting makes answerDiscovery and onHttp go quiet; with resetNeverEnds the device stays
    // that way.
    m_resetting = true;
    log({{QStringLiteral("event"), QStringLiteral("reset_begin")}, {QStringLiteral("build"), newBuild}});
    if (m_config.resetNeverEnds)
        return;
    // When resetMs passes, a set buildAfterReset wins, else keepOldBuild keeps the old build, else
    // the uploaded one is taken. The discovery skips are then armed.
    QTimer::singleShot(m_config.resetMs, this, [this, newBuild] {
        if (!m_config.buildAfterReset.isEmpty())
            m_build = m_config.buildAfterReset;
        else if (!m_config.keepOldBuild)
            m_build = newBuild;
        m_resetting = false;
        m_repliesToSkip = m_config.skipRepliesAfterInstall;
        log({{QStringLiteral("event"), QStringLiteral("reset_end")}, {QStringLiteral("build"), m_build}});
    });
}

} // namespace lab
