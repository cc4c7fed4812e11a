/*
 * Runs the simulated devices and the update server in one process, with one UDP listener and one
 * event log shared between them. startLoopback binds the listener, starts each DeviceSim on its
 * own loopback address, then starts the update server. startDevice instead starts a single device
 * on all IPv4 addresses and hands it the listener. onDatagrams logs each datagram the listener
 * receives and passes it to every device. The ports actually bound are kept in m_ports and
 * reported by describe.
 */
#include "lab.h"
#include "core/discovery.h"

#include <random>
#include <thread>

#include <QJsonArray>
#include <QNetworkDatagram>

namespace lab {

naxo::NetworkProfile loopbackProfile(const LabPorts &ports)
{
    naxo::NetworkProfile p;
    p.broadcastAddress = QStringLiteral("127.0.0.1");
    p.discoveryRemotePort = ports.discovery;
    p.discoveryLocalPort = 0;
    p.devicesOnLoopback = true; // device k lives at 127.0.0.(10+k)
    p.deviceHttpPort = ports.http;
    p.deviceFtpPort = ports.ftp;
    p.updateFolderUrl = naxo::UpdateFolderUrl(Lab::loopbackServerAddress().toString() + u':'
                                              + QString::number(ports.server));
    return p;
}

void floodDiscoveryReplies(const QHostAddress &from, quint16 port, int count, const std::atomic_bool &stop,
                           std::atomic_int &sent)
{
    QUdpSocket out;
    out.bind(from, 0);
    // Fixed seed: each run sends the same sequence of MACs.
    std::mt19937 random(7);
    for (int i = 0; i < count && !stop; ++i) {
        unsigned char mac[6];
        for (unsigned char &b : mac)
            b = static_cast<unsigned char>(random());
        out.writeDatagram(naxo::BuildDiscoveryReply(mac, 0, 1, "FAKE"), QHostAddress::LocalHost, port);
        // Stored after every datagram so another thread can read progress while this one runs.
        sent = i + 1;
        // A pause every 500 datagrams, starting with the first, paces the sending.
        if (i % 500 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(15)); // 100,000 take about three seconds
    }
}

Lab::Lab(const Scenario &scenario, QObject *parent) : QObject(parent), m_scenario(scenario)
{
    connect(&m_listener, &QUdpSocket::readyRead, this, &Lab::onDatagrams);
}

Lab::~Lab() = default;

QHostAddress Lab::loopbackDeviceAddress(int index)
{
    return QHostAddress(quint32(0x7F000000u + 11u + quint32(index)));
}

QHostAddress Lab::loopbackServerAddress()
{
    return QHostAddress(QStringLiteral("127.0.0.2"));
}

bool Lab::startLoopback(const LabPorts &requested, QString *error)
{
    auto fail = [error](const QString &what) {
        if (error)
            *error = what;
        return false;
    };
    m_ports = requested;
    if (!m_listener.bind(QHostAddress::LocalHost, requested.discovery))
        return fail(QStringLiteral("discovery port: ") + m_listener.errorString());
    // Replaces a requested 0 with the port actually bound, for describe and loopbackProfile.
    m_ports.discovery = m_listener.localPort();
    for (int i = 0; i < m_scenario.devices.size(); ++i) {
        auto *d = new DeviceSim(m_scenario.devices[i], QStringLiteral("dev%1").arg(i + 1), &m_log, this);
        // Loopback devices get no listener; the lab's own listener receives discovery, and
        // onDatagrams forwards it.
        if (!d->start(loopbackDeviceAddress(i), m_ports.http, m_ports.ftp, nullptr))
            return fail(QStringLiteral("device %1 cannot listen").arg(i + 1));
        // The first device turns a requested port 0 into a concrete one, and every later device is
        // started on that same port at its own address.
        m_ports.http = d->httpPort();
        m_ports.ftp = d->ftpPort();
        m_devices.append(d);
    }
    return startServer(loopbackServerAddress(), requested.server, error);
}

bool Lab::startDevice(int index, const LabPorts &ports, QString *error)
{
    if (index < 0 || index >= m_scenario.devices.size()) {
        if (error)
            *error = QStringLiteral("no device %1 in the scenario").arg(index + 1);
        return false;
    }
    m_ports = ports;
    if (!m_listener.bind(QHostAddress::AnyIPv4, ports.discovery)) {
        if (error)
            *error = QStringLiteral("discovery port: ") + m_listener.errorString();
        return false;
    }
    auto *d = new DeviceSim(m_scenario.devices[index], QStringLiteral("dev%1").arg(index + 1), &m_log, this);
    if (!d->start(QHostAddress::AnyIPv4, ports.http, ports.ftp, &m_listener)) {
        if (error)
            *error = QStringLiteral("device cannot listen on its ports");
        return false;
    }
    m_devices.append(d);
    return true;
}

bool Lab::startServer(const QHostAddress &address, quint16 port, QString *error)
{
    m_server = new UpdateServerSim(m_scenario.server, &m_log, this);
    if (!m_server->start(address, port)) {
        if (error)
            *error = QStringLiteral("update server cannot listen");
        return false;
    }
    m_ports.server = m_server->port();
    return true;
}

void Lab::onDatagrams()
{
    while (m_listener.hasPendingDatagrams()) {
        const QNetworkDatagram d = m_listener.receiveDatagram();
        // Converting through toIPv4Address turns an IPv4-mapped sender into a plain IPv4 address
        // for the log and for the reply.
        const QHostAddress from(d.senderAddress().toIPv4Address());
        QJsonObject e{{QStringLiteral("event"), QStringLiteral("datagram")},
                      {QStringLiteral("hex"), QString::fromLatin1(d.data().toHex())},
                      {QStringLiteral("from"), from.toString()},
                      {QStringLiteral("port"), d.senderPort()},
                      {QStringLiteral("to"), QHostAddress(d.destinationAddress().toIPv4Address()).toString()}};
        // With a single device, as in device mode, the log entry names which device received the
        // datagram.
        if (m_devices.size() == 1)
            e.insert(QStringLiteral("device"), m_devices[0]->id());
        m_log.add(e);
        // answerDiscovery is called for every device with the datagram and its sender's address
        // and port.
        for (DeviceSim *dev : std::as_const(m_devices))
            dev->answerDiscovery(d.data(), from, quint16(d.senderPort()));
    }
}

QJsonObject Lab::describe() const
{
    QJsonArray devices;
    for (int i = 0; i < m_devices.size(); ++i) {
        devices.append(QJsonObject{{QStringLiteral("ip"), m_devices[i]->address().toString()},
                                   {QStringLiteral("mac"), m_devices[i]->macText()},
                                   {QStringLiteral("build"), m_devices[i]->build()}});
    }
    return {{QStringLiteral("discovery"), m_ports.discovery},
            {QStringLiteral("http"), m_ports.http},
            {QStringLiteral("ftp"), m_ports.ftp},
            {QStringLiteral("server"), m_ports.server},
            {QStringLiteral("serverAddress"), loopbackServerAddress().toString()},
            {QStringLiteral("devices"), devices}};
}

} // namespace lab
