/*
 * Exercises the Rollout on its own, without a network. begin() takes a StartPolicy and a queue,
 * reorders that queue in place, and after that mayStart() says which targets may start now. Each
 * verdict() feeds one device's outcome and reports whether the canary gate opened, and
 * haltReason() says why the run stopped. wants(), together with followOver(), decides which
 * answering row joins while the batch follows the network.
 */
#include "session/rollout.h"

#include <QStringList>
#include <cstring>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

// Each target's address is "ip-" plus its MAC, which is why the expected halt reasons name "ip-A"
// or "ip-B".
QList<JobTarget> queueOf(const QStringList &macs)
{
    QList<JobTarget> queue;
    for (const QString &mac : macs)
        queue << JobTarget{mac, QStringLiteral("ip-") + mac};
    return queue;
}

// Reads the queue back after begin(), to check the order begin() left in it.
QStringList macsOf(const QList<JobTarget> &queue)
{
    QStringList macs;
    for (const JobTarget &t : queue)
        macs << t.mac;
    return macs;
}

// The devices of the queue that may start now, in queue order.
QString startable(const Rollout &rollout, const QList<JobTarget> &queue)
{
    QStringList macs;
    for (const JobTarget &t : queue) {
        if (rollout.mayStart(t))
            macs << t.mac;
    }
    return macs.join(u' ');
}

// Any letter but c or f, such as 'n', gives NotStarted, the outcome a halt leaves on devices it
// never started.
UpdateOutcome outcomeOf(char c)
{
    switch (c) {
    case 'c': return UpdateOutcome::confirmed();
    case 'f': return UpdateOutcome::failed(FailureKind::NoAnswer);
    default: return UpdateOutcome::failed(FailureKind::NotStarted);
    }
}

} // namespace

// The staged start as plain state: the order, the canary gate and the halt,
// one verdict at a time. Each step is "MAC:outcome" (c confirmed, f failed,
// n not started) and what follows it: the devices that may start, whether
// the gate opened, and the halt's reason.
TEST(Rollout, OrderGateAndHaltStepByStep)
{
    struct Step {
        const char *verdict;
        const char *mayStart;
        bool gateOpened;
        const char *halt;
    };
    struct Case {
        const char *name;
        StartPolicy policy;
        const char *order;    // the queue after begin()
        const char *mayStart; // before any verdict
        QList<Step> steps;
    };
    auto policy = [](QStringList order, int canary, bool halt) {
        StartPolicy p;
        p.order = order;
        p.canary = canary;
        p.haltOnFailure = halt;
        return p;
    };
    // An empty order, so only the canary count and the halt flag shape these cases.
    const QStringList none;
    const Case cases[] = {
        {"everything at once", {}, "A B C D", "A B C D", {{"A:f", "A B C D", false, ""}}},
        {"named devices first, the rest in the table's order", policy({"C", "A"}, 0, false), "C A B D", "C A B D", {}},
        {"a named device that is not in the batch is skipped", policy({"X", "D"}, 0, false), "D A B C", "D A B C", {}},
        {"one canary: the others wait for its confirmation", policy(none, 1, false), "A B C D", "A",
         {{"A:c", "A B C D", true, ""}}},
        {"two canaries: the gate opens with the second", policy({"B"}, 2, false), "B A C D", "B A",
         {{"B:c", "B A", false, ""}, {"A:c", "B A C D", true, ""}}},
        {"a failed canary stops everything", policy(none, 1, false), "A B C D", "A",
         {{"A:f", "", false, "canary ip-A failed"}}},
        {"a canary that fails after the first was confirmed", policy(none, 2, false), "A B C D", "A B",
         {{"A:c", "A B", false, ""}, {"B:f", "", false, "canary ip-B failed"}}},
        {"more canaries than devices", policy(none, 9, false), "A B", "A B",
         {{"A:c", "A B", false, ""}, {"B:c", "A B", true, ""}}},
        {"a verdict of a device outside the canaries opens nothing", policy(none, 1, false), "A B C D", "A",
         {{"X:c", "A", false, ""}}},
        {"halt on failure: the first failure stops the rest", policy(none, 0, true), "A B C D", "A B C D",
         {{"A:c", "A B C D", false, ""}, {"B:f", "", false, "halted after ip-B failed"},
          {"C:f", "", false, "halted after ip-B failed"}}},
        {"devices a halt left unstarted change nothing", policy(none, 0, true), "A B C D", "A B C D",
         {{"C:n", "A B C D", false, ""}}},
        {"a failed canary with halt on failure names the canary", policy(none, 1, true), "A B C D", "A",
         {{"A:f", "", false, "canary ip-A failed"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case's order string is the queue expected after begin(). Sorted, it is the table's
        // order, so "C A B D" becomes A B C D and policy {C, A} must turn it back into C A B D.
        QStringList batch = QString::fromLatin1(c.order).split(u' '); // the table's order: A, B, ...
        batch.sort();
        QList<JobTarget> queue = queueOf(batch);
        Rollout rollout;
        rollout.begin(c.policy, queue);
        EXPECT_EQ(macsOf(queue).join(u' '), QString::fromLatin1(c.order));
        EXPECT_EQ(startable(rollout, queue), QString::fromLatin1(c.mayStart));
        for (const Step &s : c.steps) {
            const QString mac = QString::fromLatin1(s.verdict).section(u':', 0, 0);
            // The outcome letter is the verdict's last character, e.g. 'f' in "A:f"; the MAC is
            // the part before the colon.
            const char kind = s.verdict[strlen(s.verdict) - 1];
            // The address is built the same way queueOf() built it, so a halt reason names "ip-B"
            // for B.
            const Rollout::Step step = rollout.verdict(mac, QStringLiteral("ip-") + mac, outcomeOf(kind));
            EXPECT_EQ(startable(rollout, queue), QString::fromLatin1(s.mayStart)) << s.verdict;
            EXPECT_EQ(step.gateOpened, s.gateOpened) << s.verdict;
            EXPECT_EQ(rollout.haltReason(), QString::fromLatin1(s.halt)) << s.verdict;
        }
    }
}

// Which device that answers while the batch follows the network joins it.
TEST(Rollout, WhoJoinsWhileFollowing)
{
    DeviceRow ticked;
    ticked.MAC = QStringLiteral("A");
    ticked.Update = StageCode(JobStage::Selected);
    DeviceRow plain = ticked;
    plain.MAC = QStringLiteral("B");
    plain.Update = StageCode(JobStage::NotSelected);
    // A copy of the ticked row, so it stays Selected, but its outcome is a conflict. The named
    // case expects only B, so a conflict row never joins even when named or ticked.
    DeviceRow conflict = ticked;
    conflict.MAC = QStringLiteral("C");
    conflict.outcome = UpdateOutcome::failed(FailureKind::Conflict);

    struct Case {
        const char *name;
        int followMs;
        QStringList followMacs;
        bool halted;
        bool over;
        const char *joins; // of A (ticked), B (not ticked), C (in conflict)
    };
    const Case cases[] = {
        {"not following", 0, {}, false, false, ""},
        {"every outdated device: the ticked one", 1000, {}, false, false, "A"},
        {"named devices, ticked or not", 1000, {"B", "C"}, false, false, "B"},
        {"after a halt nobody", 1000, {}, true, false, ""},
        {"after the follow time nobody", 1000, {}, false, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StartPolicy policy;
        policy.followMs = c.followMs;
        policy.followMacs = c.followMacs;
        policy.haltOnFailure = c.halted;
        // One queued device, Q. Its failed verdict is what halts the run in the halted case, the
        // only case that sets haltOnFailure.
        QList<JobTarget> queue = queueOf({QStringLiteral("Q")});
        Rollout rollout;
        rollout.begin(policy, queue);
        if (c.halted)
            rollout.verdict(QStringLiteral("Q"), QStringLiteral("ip-Q"), UpdateOutcome::failed(FailureKind::Upload));
        // Ends the follow time early, so a follow of 1000 ms admits nobody afterwards.
        if (c.over)
            rollout.followOver();
        QStringList joins;
        // Every case asks the same three rows: A ticked, B not ticked, C in conflict.
        for (const DeviceRow *row : {&ticked, &plain, &conflict}) {
            if (rollout.wants(*row))
                joins << row->MAC;
        }
        EXPECT_EQ(joins.join(u' '), QString::fromLatin1(c.joins));
    }
}
