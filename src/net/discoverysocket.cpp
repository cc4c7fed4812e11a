#include "net/discoverysocket.h"
#include "net/adapterlist.h"
#include "core/discovery.h"
#include "core/logcategories.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QTimer>
#include <QVariant>

namespace naxo {

DiscoverySocket::DiscoverySocket(const NetworkProfile &profile, QObject *parent)
    : QObject(parent), m_profile(profile)
{
    // A broadcast never goes through a proxy. Without this, binding asks
    // the system's proxy configuration (libproxy on Linux) and waits for
    // its answer on the UI thread, every time the search starts.
    m_socket.setProxy(QNetworkProxy::NoProxy);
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
    if (!m_socket.bind(local, m_profile.discoveryLocalPort, QAbstractSocket::DontShareAddress)) {
        qCWarning(lcDiscovery).noquote() << "cannot bind" << local.toString() << m_profile.discoveryLocalPort
                                         << m_socket.errorString();
        return false;
    }
    qCInfo(lcDiscovery).noquote() << "bound to" << local.toString() << m_socket.localPort();
    // Room for a burst of replies; the system may grant less.
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(1 << 20));
    return true;
}

void DiscoverySocket::deactivate()
{
    m_socket.close();
}

QList<Ipv4Subnet> DiscoverySocket::searchedSubnets(const QList<QNetworkInterface> &interfaces,
                                                  const QString &localHost, bool loopbackAllowed)
{
    QList<Ipv4Subnet> subnets;
    const QHostAddress chosen(localHost);
    for (const QNetworkInterface &i : interfaces) {
        if (!i.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        if (i.flags().testFlag(QNetworkInterface::IsLoopBack) && !loopbackAllowed)
            continue;
        for (const QNetworkAddressEntry &e : i.addressEntries()) {
            bool ok = false, maskOk = false;
            const quint32 v4 = e.ip().toIPv4Address(&ok);
            const quint32 mask = e.netmask().toIPv4Address(&maskOk);
            if (!ok || !maskOk || (!localHost.isEmpty() && e.ip() != chosen))
                continue;
            subnets.append({v4, mask});
        }
    }
    // The lab's devices live on loopback whatever the system says of it
    // (wine, for one, may not list it).
    if (loopbackAllowed)
        subnets.append({0x7F000001u, 0xFF000000u});
    return subnets;
}

void DiscoverySocket::readOwnAddresses(const QList<QNetworkInterface> &interfaces)
{
    const QList<Ipv4Subnet> subnets = searchedSubnets(interfaces, m_localHost, m_profile.devicesOnLoopback);
    // Said once per change: an empty list means every reply is dropped,
    // which otherwise looks like a network without devices.
    if (!m_subnetsRead || subnets != m_subnets) {
        QStringList shown;
        for (const Ipv4Subnet &s : subnets)
            shown << QHostAddress(s.address).toString() + u'/' + QHostAddress(s.netmask).toString();
        if (shown.isEmpty())
            qCWarning(lcDiscovery) << "the system lists no IPv4 network to search; no reply counts until it does";
        else
            qCDebug(lcDiscovery).noquote() << "replies count from" << shown.join(u", ");
    }
    m_subnetsRead = true;
    m_subnets = subnets;
    m_ownAddresses.clear();
    for (const QNetworkInterface &i : interfaces) {
        for (const QNetworkAddressEntry &e : i.addressEntries()) {
            bool ok = false;
            const quint32 v4 = e.ip().toIPv4Address(&ok);
            if (ok)
                m_ownAddresses.insert(v4);
        }
    }
}

bool DiscoverySocket::send(const QByteArray &datagram)
{
    const QHostAddress broadcast(m_profile.broadcastAddress);
    // Read once per round, for both: an adapter that came up since has an
    // address of ours and is searched through. Replies come only after a
    // request, so the addresses are always read before they are needed.
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    readOwnAddresses(interfaces);
    // The limited broadcast leaves through one interface only (the default
    // route's), so with no adapter chosen it is sent once through each
    // adapter. One socket with the interface named per datagram, rather
    // than a socket per adapter: the replies of every network then arrive
    // on the one port 9454 socket, and there is nothing to open or close
    // when adapters come and go. A socket bound to a chosen adapter's
    // address sends through that adapter by itself.
    if (m_localHost.isEmpty() && broadcast == QHostAddress(QHostAddress::Broadcast)) {
        bool sent = false;
        for (const Adapter &adapter : EthernetAdaptersOf(interfaces)) {
            if (adapter.index <= 0)
                continue;
            QNetworkDatagram d(datagram, broadcast, m_profile.discoveryRemotePort);
            d.setInterfaceIndex(uint(adapter.index));
            const bool ok = m_socket.writeDatagram(d) == datagram.size();
            qCDebug(lcDiscovery).noquote() << "request through" << adapter.description << (ok ? "sent" : m_socket.errorString());
            sent = ok || sent;
        }
        if (sent)
            return true;
        // No adapter listed (or none took it): the default route, as before.
    }
    const bool ok = m_socket.writeDatagram(datagram, broadcast, m_profile.discoveryRemotePort) == datagram.size();
    qCDebug(lcDiscovery).noquote() << "request to" << broadcast.toString() << m_profile.discoveryRemotePort
                                   << (ok ? "sent" : m_socket.errorString());
    return ok;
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
        // And only from a network that was searched: a reply from elsewhere
        // did not come from the network the technician chose.
        if (ok && IsPossibleDeviceAddress(v4, m_profile.devicesOnLoopback) && !m_ownAddresses.contains(v4)
            && IsInDeviceSubnet(v4, m_subnets))
            emit datagramIn(d.data(), QHostAddress(v4).toString());
        else
            qCDebug(lcDiscovery).noquote() << "dropped a datagram from" << d.senderAddress().toString();
    }
    if (m_socket.hasPendingDatagrams() && !m_readAgain.isActive())
        m_readAgain.start();
}

} // namespace naxo
