#include "session/identityrules.h"

#include <gtest/gtest.h>

using namespace naxo;
using J = IdentityRules::Judgement;

namespace {

const QString kMac = QStringLiteral("00:1A:2B:3C:4D:5E");
const QString kOwn = QStringLiteral("198.18.0.11");
const QString kOther = QStringLiteral("198.18.0.66");

DeviceRow rowAt(const QString &address, bool conflict = false)
{
    DeviceRow row;
    row.MAC = kMac;
    row.IpAddress = address;
    if (conflict)
        row.outcome = UpdateOutcome::failed(FailureKind::Conflict);
    return row;
}

} // namespace

// Who may speak for a MAC: one reply from the row's own address, then
// rounds pass, then a reply from another address.
TEST(IdentityRules, WhichAddressMaySpeakForAMac)
{
    struct Case {
        const char *name;
        bool row;         // the MAC has a row (at kOwn)
        bool conflict;    // that row is in conflict
        bool pinned;      // a batch has the device pinned at kOwn
        bool otherRow;    // kOther has a row of another MAC
        int roundsAfter;  // rounds between its own reply and the other address's
        J expected;
    };
    const Case cases[] = {
        {"no row: anyone, a new device", false, false, false, false, 0, J::Take},
        {"no row, pinned: only its pinned address (Refresh)", false, false, true, false, 10, J::PinnedElsewhere},
        {"pinned: nobody else", true, false, true, false, 10, J::PinnedElsewhere},
        {"pinned, at another row's address", true, false, true, true, 10, J::PinnedElsewhere},
        {"in conflict: nobody else", true, true, false, false, 10, J::InConflict},
        {"heard this round: a conflict", true, false, false, false, 0, J::NewConflict},
        {"heard three rounds ago: still a conflict", true, false, false, false, IdentityRules::kConflictRounds,
         J::NewConflict},
        {"silent for longer: the device moved", true, false, false, false, IdentityRules::kConflictRounds + 1, J::Take},
        {"no row, at an address with another MAC's row", false, false, false, true, 0, J::AddressTaken},
        {"moved onto an address with another MAC's row", true, false, false, true, IdentityRules::kConflictRounds + 1,
         J::AddressTaken},
    };
    DeviceRow other = rowAt(kOther);
    other.MAC = QStringLiteral("02:00:00:00:00:99");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IdentityRules rules;
        const DeviceRow row = rowAt(kOwn, c.conflict);
        const DeviceRow *listed = c.row ? &row : nullptr;
        const QString pinned = c.pinned ? kOwn : QString();
        EXPECT_EQ(rules.judge(listed, nullptr, kMac, kOwn, pinned), J::Take) << "its own address always speaks";
        for (int i = 0; i < c.roundsAfter; ++i)
            rules.newRound();
        EXPECT_EQ(rules.judge(listed, c.otherRow ? &other : nullptr, kMac, kOther, pinned), c.expected);
    }
}

// A row whose address was never heard (the table was emptied since) has
// nothing to conflict with: another address is taken.
TEST(IdentityRules, AnEmptiedTableForgetsWhatWasHeardButNotTheWatches)
{
    IdentityRules rules;
    const DeviceRow row = rowAt(kOwn);
    const QString watched = QStringLiteral("00:00:00:00:00:02");
    rules.judge(&row, nullptr, kMac, kOwn, QString());
    rules.watch(watched);
    rules.newRound();
    rules.judge(nullptr, nullptr, watched, kOther, QString()); // heard in round 1
    rules.forgetRows();
    EXPECT_EQ(rules.judge(&row, nullptr, kMac, kOther, QString()), J::Take);
    EXPECT_TRUE(rules.newRound().isEmpty()) << "round 2 begins: heard in round 1";
    EXPECT_TRUE(rules.newRound().isEmpty()) << "round 3 begins: round 2 alone passed without a word";
    EXPECT_EQ(rules.newRound(), QStringList{watched}) << "round 4 begins: rounds 2 and 3 passed without a word";
}

// A watched device is missed once it lets two whole rounds pass without a
// word; a merged status counts as a word; an unwatched device is never missed.
TEST(IdentityRules, AWatchedDeviceIsMissedAfterTwoSilentRounds)
{
    struct Case {
        const char *name;
        QList<int> heardIn;  // rounds (from the watch's round 0) in which it spoke
        int firstMissedAt;   // the newRound() call (1-based) that first reports it; 0: none in 6
        bool unwatch = false;
    };
    const Case cases[] = {
        {"silent from the start", {}, 3},
        {"spoke in round 1", {1}, 4},
        {"spoke in round 1 and 3", {1, 3}, 6},
        {"spoke every round", {0, 1, 2, 3, 4, 5}, 0},
        {"no longer watched", {}, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IdentityRules rules;
        rules.watch(kMac);
        if (c.unwatch)
            rules.unwatch(kMac);
        int firstMissed = 0;
        for (int call = 1; call <= 6; ++call) {
            if (c.heardIn.contains(rules.round()))
                rules.heard(kMac);
            if (rules.newRound().contains(kMac) && firstMissed == 0)
                firstMissed = call;
        }
        EXPECT_EQ(firstMissed, c.firstMissedAt);
    }
}
