#pragma once

#include "core/constants.h"
#include "core/discovery.h"

#include <QNetworkInterface>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>

namespace naxo {

// The discovery socket: UDP, bound to the chosen local address (empty = all)
// and port, broadcast allowed. Lives on the UI thread. It empties the
// kernel's buffer as soon as datagrams arrive (two hundred devices answer
// within a millisecond, and what the buffer cannot hold is lost) and hands
// each one on with its sender's IPv4 address; its owner decides when to
// handle them.
class DiscoverySocket : public QObject {
    Q_OBJECT
public:
    explicit DiscoverySocket(const NetworkProfile &profile = NetworkProfile::product(), QObject *parent = nullptr);

    void setLocalHost(const QString &address) { m_localHost = address; }
    const QString &localHost() const { return m_localHost; }
    bool isActive() const { return m_socket.state() == QAbstractSocket::BoundState; }

    // Binds the socket; false (with errorString) when that fails.
    bool activate();
    void deactivate();
    // One datagram to the broadcast address and remote port of the profile:
    // through the chosen adapter, or, with none chosen, through every
    // adapter of the list (read again for every send, so that adapters that
    // come or go are followed). True when it left through at least one.
    bool send(const QByteArray &datagram);
    QString errorString() const { return m_socket.errorString(); }

    // The networks a reply may come from: the chosen adapter's, or with
    // none chosen every up interface's; loopback only where the devices
    // live there (the lab).
    static QList<Ipv4Subnet> searchedSubnets(const QList<QNetworkInterface> &interfaces, const QString &localHost,
                                             bool loopbackAllowed);

signals:
    void datagramIn(const QByteArray &datagram, const QString &senderAddress);

private:
    static constexpr int kMaxDatagramsPerPass = 256;

    void onReadyRead();
    void readOwnAddresses(const QList<QNetworkInterface> &interfaces);

    NetworkProfile m_profile;
    QUdpSocket m_socket;
    QString m_localHost;
    QTimer m_readAgain; // the next pass, while datagrams are left
    QSet<quint32> m_ownAddresses; // this PC's IPv4 addresses, read at every send
    QList<Ipv4Subnet> m_subnets;  // the networks searched, read with them
    bool m_subnetsRead = false;
};

} // namespace naxo
