/*
 * Builds and reads the discovery datagrams and judges their senders. A reply is read at fixed
 * offsets into a DiscoveryReply, whose formatted MAC is the device key and is compared with
 * SameMac. BuildDiscoveryReply writes that same layout. The sender checks take an IPv4 address as
 * a number with the first octet in the top byte.
 */
#include "core/discovery.h"
#include "core/singlebytetext.h"

#include <algorithm>
#include <cstring>

namespace naxo {

QByteArray DiscoveryRequest()
{
    // Size 6 leaves out the literal's terminating zero.
    return QByteArray(kDiscoveryRequest, 6);
}

bool IsPossibleDeviceAddress(quint32 ipv4, bool loopbackAllowed)
{
    const quint32 first = ipv4 >> 24;
    if (first == 0 || (first & 0xF0) == 0xE0 || ipv4 == 0xFFFFFFFFu)
        return false;
    return first != 127 || loopbackAllowed;
}

bool IsInDeviceSubnet(quint32 ipv4, const QList<Ipv4Subnet> &subnets)
{
    for (const Ipv4Subnet &s : subnets) {
        if ((ipv4 & s.netmask) != (s.address & s.netmask))
            continue;
        const quint32 network = s.address & s.netmask, broadcast = network | ~s.netmask;
        const bool hostOnly = s.netmask >= 0xFFFFFFFEu; // /31 and /32: every address is a host
        if (hostOnly || (ipv4 != network && ipv4 != broadcast))
            return true;
    }
    return false;
}

bool SameMac(const QString &a, const QString &b)
{
    auto bare = [](const QString &mac) {
        QString out = mac.toUpper();
        out.remove(u':');
        out.remove(u'-');
        return out;
    };
    // "00-1a-2b-3c-4d-5e" and "00:1A:2B:3C:4D:5E" both become "001A2B3C4D5E"; an empty a matches
    // nothing, not even an empty b.
    return !a.isEmpty() && bare(a) == bare(b);
}

QString FormatMac(const unsigned char mac[6])
{
    static const char hex[] = "0123456789ABCDEF";
    QString text(17, u':');
    for (int i = 0; i < 6; ++i) {
        text[i * 3] = QLatin1Char(hex[mac[i] >> 4]);
        text[i * 3 + 1] = QLatin1Char(hex[mac[i] & 0x0F]);
    }
    return text;
}

std::optional<DiscoveryReply> ParseDiscoveryReply(const QByteArray &datagram)
{
    if (!datagram.contains(kReplyMarker) || datagram.size() < kReplyMinSize)
        return std::nullopt;
    // Each reply is parsed from its own bytes only, so a short name never
    // carries characters of an earlier, longer reply.
    const qsizetype size = std::min<qsizetype>(datagram.size(), kReplyMaxRead);
    const auto *bytes = reinterpret_cast<const unsigned char *>(datagram.constData());

    DiscoveryReply r;
    r.mac = FormatMac(bytes + kReplyMacOffset);
    r.position = bytes[kReplyPositionOffset];
    r.length = bytes[kReplyLengthOffset];
    const char *name = datagram.constData() + kReplyNameOffset;
    // This is at least 1 byte, since size is at least 29, and at most 31; a 40-byte datagram with
    // no zero gives bytes 28 to 39 as the name.
    const qsizetype room = size - kReplyNameOffset;
    const void *zero = memchr(name, 0, size_t(room));
    r.name = FromSingleByte(QByteArrayView(name, zero ? static_cast<const char *>(zero) - name : room));
    return r;
}

QByteArray BuildDiscoveryReply(const unsigned char mac[6], int position, int length,
                               const QByteArray &name)
{
    QByteArray d(kReplyNameOffset, '\0');
    memcpy(d.data(), kReplyMarker, 6);
    memcpy(d.data() + kReplyMacOffset, mac, 6);
    d[kReplyPositionOffset] = char(position);
    d[kReplyLengthOffset] = char(length);
    // The name is cut to 30 bytes so that it and its zero end within the 59 bytes the parser
    // reads.
    d.append(name.left(kReplyMaxRead - kReplyNameOffset - 1));
    d.append('\0');
    return d;
}

} // namespace naxo
