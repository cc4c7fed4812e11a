#include "session/identityrules.h"
#include "core/devicetable.h"

#include <algorithm>
#include <iterator>

namespace naxo {

IdentityRules::Judgement IdentityRules::judge(const DeviceRow *row, const DeviceRow *rowAtSender, const QString &mac,
                                              const QString &sender, const QString &pinned)
{
    if (!pinned.isEmpty() && sender != pinned)
        return Judgement::PinnedElsewhere;
    if (row && row->IpAddress == sender) {
        heard(mac);
        return Judgement::Take;
    }
    if (row) {
        if (InConflict(*row))
            return Judgement::InConflict;
        // Heard at its own address a moment ago, and now from another: two
        // devices (or a device and an impostor) claim one MAC. Silent at its
        // address for longer, it has moved (a new lease).
        const auto it = m_heardRound.constFind(mac);
        if (it != m_heardRound.cend() && m_round - *it <= kConflictRounds)
            return Judgement::NewConflict;
    }
    if (rowAtSender)
        return Judgement::AddressTaken;
    // A MAC without a row is remembered only while it is watched (a device
    // under update after Refresh): a flood of made-up MACs must not grow
    // the map. A new device is heard once its status has made its row.
    if (!row && watched(mac))
        heard(mac);
    return Judgement::Take;
}

QStringList IdentityRules::newRound()
{
    QStringList missed;
    for (auto it = m_watchedSince.cbegin(); it != m_watchedSince.cend(); ++it) {
        const int last = std::max(it.value(), m_heardRound.value(it.key(), it.value()));
        if (last < m_round - 1)
            missed << it.key();
    }
    ++m_round;
    return missed;
}

void IdentityRules::forgetRows()
{
    for (auto it = m_heardRound.begin(); it != m_heardRound.end();)
        it = m_watchedSince.contains(it.key()) ? std::next(it) : m_heardRound.erase(it);
}

} // namespace naxo
