/*
 * Simulates a firmware update server over HTTP, configured by a ServerConfig and logging every
 * request to an EventLog. GET requests under one fixed folder return the catalogue, the firmware
 * image or an optional signature file; anything else gets 404. start() must succeed before any
 * request is served.
 */
#include "updateserversim.h"
#include "eventlog.h"

#include <QFile>
#include <QJsonObject>
#include <QTcpServer>
#include <QUrl>

namespace lab {

UpdateServerSim::UpdateServerSim(const ServerConfig &config, EventLog *log, QObject *parent)
    : QObject(parent), m_config(config), m_log(log), m_http([this](HttpExchange *x) { onHttp(x); })
{
    // The catalogue is built from the image, so the image must be set first.
    m_image = firmwareImage(m_config);
    m_catalogue = catalogueFile(m_config, m_image);
}

bool UpdateServerSim::start(const QHostAddress &address, quint16 port)
{
    if (m_config.unreachable) {
        // Find a port nobody listens on, so connections are refused.
        QTcpServer probe;
        // The probe is destroyed when start() returns, freeing the port so nothing listens on it;
        // with port 0 the system picks a free port.
        if (!probe.listen(address, port))
            return false;
        m_port = probe.serverPort();
        return true;
    }
    if (!m_http.listen(address, port))
        return false;
    m_port = m_http.port();
    return true;
}

void UpdateServerSim::onHttp(HttpExchange *x)
{
    const QString folder = QStringLiteral("/QW58-Remote-Updater/NAXO_Firmware/");
    // Matching uses the decoded path, so percent-encoded requests still match; the raw path is
    // logged separately.
    const QString path = QUrl::fromPercentEncoding(x->path);
    int status = 404;
    QByteArray body = "not found";
    if (x->method == "GET" && path == folder + QStringLiteral("NAXOInfo")) {
        // The catalogue body is sent even when the configured status is an error.
        status = m_config.catalogueStatus;
        body = m_catalogue;
    } else if (x->method == "GET" && path == folder + m_config.fileName && !m_config.missingFile) {
        status = 200;
        body = m_image;
    } else if (x->method == "GET" && path == folder + m_config.fileName + QStringLiteral(".minisig")
               && !m_config.signatureFile.isEmpty()) {
        QFile signature(m_config.signatureFile);
        // If the signature file cannot be opened, the reply stays 404.
        if (signature.open(QIODevice::ReadOnly)) {
            status = 200;
            body = signature.readAll();
        }
    }
    m_log->add({{QStringLiteral("event"), QStringLiteral("http")},
                {QStringLiteral("device"), QStringLiteral("server")},
                {QStringLiteral("method"), QString::fromLatin1(x->method)},
                {QStringLiteral("path"), path},
                {QStringLiteral("rawPath"), QString::fromLatin1(x->path)},
                {QStringLiteral("status"), status}});
    x->respond(status, "application/octet-stream", body);
}

} // namespace lab
