#pragma once

#include "core/devicefields.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace naxo {

// Which address may speak for a device's MAC, and whether a watched device
// has gone quiet: plain state, counted in discovery rounds. One device is
// one MAC at one address:
// - while a batch has the MAC pinned, only its pinned address speaks for
//   it, row or no row (Refresh, an adapter change);
// - a reply from the row's own address is taken and marks the MAC heard;
// - from another address: ignored while the row is in conflict, a new
//   conflict when its own address answered within kConflictRounds, and
//   otherwise taken (the device has moved, and its row follows);
// - a MAC from an address that already has a row of another MAC is never
//   a second row there: the address is in conflict.
class IdentityRules {
public:
    enum class Judgement {
        Take,            // the reply speaks for its MAC
        PinnedElsewhere, // the MAC is pinned to another address
        InConflict,      // its row is in conflict already
        NewConflict,     // a second address for the MAC: its row is in conflict now
        AddressTaken,    // a second MAC for the address: the address's row is in conflict now
    };
    // Within this many rounds, a second address for a MAC is a conflict.
    static constexpr int kConflictRounds = 3;

    // row: the MAC's row, or null; rowAtSender: a row of another MAC at the
    // sender's address, or null; pinned: the address a batch reaches the
    // MAC at (empty: none).
    Judgement judge(const DeviceRow *row, const DeviceRow *rowAtSender, const QString &mac, const QString &sender,
                    const QString &pinned);
    // Its status was merged into its row: heard in this round.
    void heard(const QString &mac) { m_heardRound.insert(mac, m_round); }
    // A new discovery round begins; the watched devices that let two whole
    // rounds pass without a word (one datagram can be lost, two rounds not).
    QStringList newRound();
    int round() const { return m_round; }

    // From now on, a watched device that keeps silent is missed.
    void watch(const QString &mac) { m_watchedSince.insert(mac, m_round); }
    void unwatch(const QString &mac) { m_watchedSince.remove(mac); }
    bool watched(const QString &mac) const { return m_watchedSince.contains(mac); }
    // The table was emptied: what was heard of its rows goes; a watched
    // device keeps its round, as its reset is still being timed.
    void forgetRows();

private:
    int m_round = 0;
    QHash<QString, int> m_heardRound;   // the round each MAC last spoke from an address taken for it
    QHash<QString, int> m_watchedSince; // the round each watched device's watch began
};

} // namespace naxo
