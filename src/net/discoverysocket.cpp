#include "discoverysocket.h"
#include "discovery.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>
#include <QVariant>

namespace naxo {

DiscoverySocket::DiscoverySocket(const NetworkProfile &profile, QObject *parent)
    : QObject(parent), m_profile(profile)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &DiscoverySocket::onReadyRead);
    m_readAgain.setSingleShot(true);
    m_readAgain.setInterval(0);
    connect(&m_readAgain, &QTimer::timeout, this, &DiscoverySocket::onReadyRead);
}

bool DiscoverySocket::activate()
{
    if (isActive())
        return true;
    const QHostAddress local = m_localHost.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(m_localHost);
    if (!m_localHost.isEmpty() && local.isNull())
        return false;
    // Qt allows broadcast on UDP sockets by default. The port is ours alone:
    // a second program on it (another copy of the tool) would take a share
    // of the replies, and both would show half the devices without a word.
    if (!m_socket.bind(local, m_profile.discoveryLocalPort, QAbstractSocket::DontShareAddress))
        return false;
    m_ownAddresses.clear();
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        bool ok = false;
        const quint32 v4 = a.toIPv4Address(&ok);
        if (ok)
            m_ownAddresses.insert(v4);
    }
    // Room for a burst of replies; the system may grant less.
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(1 << 20));
    return true;
}

void DiscoverySocket::deactivate()
{
    m_socket.close();
}

bool DiscoverySocket::send(const QByteArray &datagram)
{
    return m_socket.writeDatagram(datagram, QHostAddress(m_profile.broadcastAddress),
                                  m_profile.discoveryRemotePort) == datagram.size();
}

void DiscoverySocket::onReadyRead()
{
    // A bounded number per pass: while a thousand devices answer, new
    // replies keep arriving, and reading until none is left would hold the
    // event loop for as long as they come. What is left is read on the
    // next pass, well before the kernel's buffer fills.
    for (int n = 0; n < kMaxDatagramsPerPass && m_socket.hasPendingDatagrams(); ++n) {
        const QNetworkDatagram d = m_socket.receiveDatagram(512);
        bool ok = false;
        const quint32 v4 = d.senderAddress().toIPv4Address(&ok);
        // Only what a device can send from: never this PC's own addresses
        // (the request itself comes back there), nor addresses no device has.
        if (ok && IsPossibleDeviceAddress(v4, m_profile.devicesOnLoopback) && !m_ownAddresses.contains(v4))
            emit datagramIn(d.data(), QHostAddress(v4).toString());
    }
    if (m_socket.hasPendingDatagrams() && !m_readAgain.isActive())
        m_readAgain.start();
}

} // namespace naxo
