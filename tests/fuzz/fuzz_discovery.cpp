// One discovery datagram through the reply rules and the table's check.
#include "core/devicetable.h"
#include "core/discovery.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Static, so devices merged by earlier inputs stay in the table, and each datagram meets a
    // table that already has history.
    static naxo::DeviceTable table;
    const QByteArray datagram(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto reply = naxo::ParseDiscoveryReply(datagram);
    if (!reply)
        return 0;
    // A reply the parser accepts must carry a name of at most 31 characters and a MAC of exactly
    // 17.
    if (reply->name.size() > 31 || reply->mac.size() != 17)
        __builtin_trap();
    // The address comes from the input size, one of 250 values, so the same MAC can come back at
    // another address and take the changed path.
    const QString ip = QStringLiteral("198.18.0.%1").arg(size % 250);
    if (table.discoveryCheck(reply->mac, ip, reply->length, reply->position) != naxo::DeviceTable::DiscoveryChange::Unchanged) {
        naxo::TNaxoInfo info;
        info.MAC = reply->mac;
        info.IpAddress = ip;
        info.Name = reply->name;
        info.Length = reply->length;
        info.Position = reply->position + 1;
        table.merge(info, naxo::BuildKeyOf(QStringLiteral("v1.2.3-45")));
    }
    if (table.rowCount() > 256) // a network-sized table keeps the runs fast
        table.clear();
    return 0;
}
