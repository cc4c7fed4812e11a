/*
 * Lists the PC's usable Ethernet adapters, each with its name, first IPv4 address and interface
 * index, from all interfaces or a given list.
 */
#include "net/adapterlist.h"

#include <QNetworkInterface>

namespace naxo {

QList<Adapter> EthernetAdapters()
{
    return EthernetAdaptersOf(QNetworkInterface::allInterfaces());
}

QList<Adapter> EthernetAdaptersOf(const QList<QNetworkInterface> &interfaces)
{
    QList<Adapter> list;
    for (const QNetworkInterface &i : interfaces) {
        if (i.type() != QNetworkInterface::Ethernet || !(i.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &e : i.addressEntries()) {
            // IPv6 entries are skipped, and the break keeps at most one entry per interface; an
            // interface with no IPv4 address is left out.
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                list.append({i.humanReadableName(), e.ip().toString(), i.index()});
                break;
            }
        }
    }
    return list;
}

} // namespace naxo
