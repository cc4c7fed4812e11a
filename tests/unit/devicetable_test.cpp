/*
 * Pins DeviceTable, the list that status results are merged into, one row per MAC. Rows are
 * numbered in arrival order and texts are cut to each field's length. The Update column holds a
 * code: 0 unticked, 1 ticked, 2 to 4 an update under way, 5 failed. Merge sets the code by
 * comparing the build with the catalogue's BuildKey, but leaves it alone while an update is open.
 * Reports, verdicts, toggles and startUpdate change rows by MAC, the current sort order stays in
 * force for every insert and change, and a Listener hears each insert, move, reset and changed
 * row.
 */
#include "core/devicetable.h"

#include "../qtprint.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

// Newer than every device() build.
const BuildKey kNewerCatalogue = BuildKeyOf(QStringLiteral("v9.0.0-1"));

// Every device gets Length 4 and Position 2, the values discoveryCheck compares a reply's figures
// with.
TNaxoInfo device(int k, const char *build = "v1.0.0-1")
{
    TNaxoInfo i;
    // k is printed in decimal, two digits wide: k = 3 gives 00:00:00:00:00:03 and k = 10 gives
    // 00:00:00:00:00:10.
    i.MAC = QStringLiteral("00:00:00:00:00:%1").arg(k, 2, 10, QLatin1Char('0'));
    i.IpAddress = QStringLiteral("198.18.0.%1").arg(k);
    i.Name = QStringLiteral("amp%1").arg(k);
    i.BuildInfo = QString::fromLatin1(build);
    i.Length = 4;
    i.Position = 2;
    return i;
}

QString macOf(int k)
{
    return QStringLiteral("00:00:00:00:00:%1").arg(k, 2, 10, QLatin1Char('0'));
}

// The int is cast straight to JobStage, so tests can write the Update column's codes.
JobReport report(const QString &mac, const QString &text, int stage)
{
    JobReport r;
    r.mac = mac;
    r.text = text;
    r.stage = JobStage(stage);
    return r;
}

// Reads one column in the table's current order, so the lists below show both the values and the
// sort order.
QStringList column(const DeviceTable &t, Field f)
{
    QStringList out;
    for (int i = 0; i < t.rowCount(); ++i)
        out << t.rowAt(i).value(f).toString();
    return out;
}

} // namespace

TEST(DeviceTable, MergeAddsOnceAndNumbersInCompletionOrder)
{
    DeviceTable t;
    t.merge(device(3), BuildKey());
    t.merge(device(1), BuildKey());
    t.merge(device(3), BuildKey()); // second query for the same device edits its row
    ASSERT_EQ(t.rowCount(), 2);
    // Numbers follow first arrival, device 3 then device 1; the second merge of device 3 edits its
    // row and takes no new number.
    EXPECT_EQ(column(t, Field::Nr), QStringList({"1", "2"}));
    EXPECT_EQ(column(t, Field::MAC), QStringList({"00:00:00:00:00:03", "00:00:00:00:00:01"}));
    t.clear();
    t.merge(device(7), BuildKey());
    EXPECT_EQ(t.rowAt(0).Nr, 1) << "numbering starts again after emptying";
}

TEST(DeviceTable, MergeTicksOlderBuildsOnlyComparedPartByPart)
{
    // The build count and every part are whole numbers: -9 is older than
    // -10, 1.100.0 older than 2.0.0, -4 not the same as -40.
    const struct {
        const char *device, *catalogue;
        int ticked;
    } cases[] = {
        {"v1.2.3-9", "v1.2.3-10", 1},   {"v1.2.3-10", "v1.2.3-9", 0},  {"v1.2.3-10", "v1.2.3-10", 0},
        {"v1.100.0-9", "v2.0.0-9", 1},  {"v2.0.0-9", "v1.100.0-9", 0}, {"v1.2.3-4", "v1.2.3-40", 1},
        {"v1.2.3-40", "v1.2.3-4", 0},   {"V1.2.3-9 ", "v1.2.3-10", 1}, {"NAXO v1.2.3", "v1.2.3-1", 1},
        {"v1.2.4", "v1.2.3-99", 0},
        // A text that does not parse is compared by its number, as before.
        {"v1.2.3-4-5", "v1.2.4-0", 1},  {"garbage", "v1.2.3-45", 1},
    };
    // A trailing blank and a capital V still parse, a text with no build count is older than -1,
    // and a higher third part beats any build count.
    for (const auto &c : cases) {
        DeviceTable t;
        // Update 1 means merge ticked the row for an update.
        t.merge(device(1, c.device), BuildKeyOf(QString::fromLatin1(c.catalogue)));
        EXPECT_EQ(t.rowAt(0).Update, c.ticked) << c.device << " against " << c.catalogue;
    }

    DeviceTable none;
    none.merge(device(1), BuildKey());
    EXPECT_EQ(none.rowAt(0).Update, 0) << "no catalogue entry selects nothing";
}

TEST(DeviceTable, MergeOverwritesTheUsersTickAndCutsTexts)
{
    DeviceTable t;
    t.merge(device(1), kNewerCatalogue);
    // The second argument is false because no batch runs; the returned text names the action
    // taken.
    EXPECT_EQ(t.toggleUpdate(0, false), QStringLiteral("Disable Update"));
    EXPECT_EQ(t.rowAt(0).Update, 0);
    TNaxoInfo again = device(1);
    // Fifty n's plus one CJK character are cut to the Name field's 40 characters.
    again.Name = QString(50, u'n') + QChar(0x4E2D);
    t.merge(again, kNewerCatalogue);
    EXPECT_EQ(t.rowAt(0).Update, 1);
    EXPECT_EQ(t.rowAt(0).Name, QString(40, u'n'));
    // Stage code 2 here; the 100-character text is cut to Progress's 80.
    EXPECT_TRUE(t.applyReport(report(macOf(1), QString(100, u'x'), 2)));
    EXPECT_EQ(t.rowAt(0).Progress.size(), 80);
    TNaxoInfo wide = device(1);
    wide.Name = QStringLiteral("Bühne ") + QChar(0x4E2D);
    t.merge(wide, BuildKey());
    EXPECT_EQ(t.rowAt(0).Name, QStringLiteral("Bühne ?")) << "8-bit text: unknown characters become ?";
}

TEST(DeviceTable, DiscoveryCheck)
{
    DeviceTable t;
    const QString mac = QStringLiteral("00:00:00:00:00:01"), ip = QStringLiteral("198.18.0.1");
    // An unknown MAC is New. After a merge, the same address, length 4 and position 1 are
    // Unchanged, and any one of them differing is Changed.
    EXPECT_EQ(t.discoveryCheck(mac, ip, 4, 1), DeviceTable::DiscoveryChange::New);
    t.merge(device(1), BuildKey());
    EXPECT_EQ(t.discoveryCheck(mac, ip, 4, 1), DeviceTable::DiscoveryChange::Unchanged) << "position 1 is row 2";
    EXPECT_EQ(t.discoveryCheck(mac, QStringLiteral("198.18.0.9"), 4, 1), DeviceTable::DiscoveryChange::Changed);
    EXPECT_EQ(t.discoveryCheck(mac, ip, 5, 1), DeviceTable::DiscoveryChange::Changed);
    EXPECT_EQ(t.discoveryCheck(mac, ip, 4, 2), DeviceTable::DiscoveryChange::Changed);
    TNaxoInfo lettered = device(2);
    lettered.MAC = QStringLiteral("00:1A:2B:3C:4D:5E");
    t.merge(lettered, BuildKey());
    EXPECT_EQ(t.discoveryCheck(lettered.MAC.toLower(), lettered.IpAddress, 4, 1),
              DeviceTable::DiscoveryChange::New) << "MAC compared exactly, case-sensitive";

    // A reply says the device is there, nothing more: a row in the middle of
    // an update keeps its text and stage (its verdict comes from its status).
    for (int code : {2, 3, 4}) {
        t.applyReport(report(mac, QStringLiteral("Please wait"), code));
        EXPECT_EQ(t.discoveryCheck(mac, ip, 4, 1), DeviceTable::DiscoveryChange::Unchanged) << code;
        EXPECT_EQ(t.rowAt(0).Progress, QStringLiteral("Please wait")) << code;
        EXPECT_EQ(t.rowAt(0).Update, code);
        // Nor does a status result move the stage while the update is open.
        t.merge(device(1), kNewerCatalogue);
        EXPECT_EQ(t.rowAt(0).Update, code) << "merge during an update";
    }
    // The tick rule reads the outcome, never the text.
    t.showVerdict(mac, UpdateOutcome::confirmed(), QStringLiteral("Reset OK"));
    t.merge(device(1), kNewerCatalogue);
    EXPECT_EQ(t.rowAt(0).Update, 0) << "a confirmed device is not ticked again";
    t.showVerdict(mac, UpdateOutcome::failed(FailureKind::OtherBuild), QStringLiteral("Reset OK"));
    EXPECT_EQ(t.rowAt(0).Update, 5) << "a failed row shows it";
    t.merge(device(1), kNewerCatalogue);
    EXPECT_EQ(t.rowAt(0).Update, 1) << "a failed update is ticked again by the usual rule, whatever its text";
    t.applyReport(report(mac, QStringLiteral("Reset OK"), 0)); // a made-up text changes no rule
    t.showVerdict(mac, UpdateOutcome::failed(FailureKind::NoAnswer), QStringLiteral("Update failed: no answer after reset"));
    t.merge(device(1), kNewerCatalogue);
    EXPECT_EQ(t.rowAt(0).Update, 1);
}

TEST(DeviceTable, HeaderClicksToggleTheOrder)
{
    DeviceTable t;
    for (int k : {2, 10, 1})
        t.merge(device(k), BuildKey());
    // Rows start in Nr order, and the first click on Nr gives descending; each later click on the
    // same field flips the direction.
    EXPECT_EQ(t.sortByField(Field::Nr), QStringLiteral("Descending sorting by Nr"));
    EXPECT_EQ(column(t, Field::Nr), QStringList({"3", "2", "1"}));
    EXPECT_EQ(t.sortByField(Field::Nr), QStringLiteral("Sorting by Nr"));
    EXPECT_EQ(column(t, Field::Nr), QStringList({"1", "2", "3"}));
    EXPECT_EQ(t.sortByField(Field::IpAddress), QStringLiteral("Sorting by IpAddress"));
    // Addresses sort as text, so .10 falls between .1 and .2.
    EXPECT_EQ(column(t, Field::IpAddress), QStringList({"198.18.0.1", "198.18.0.10", "198.18.0.2"}));
    EXPECT_EQ(t.sortByField(Field::IpAddress), QStringLiteral("Descending sorting by IpAddress"));
    // The order stays in force for rows added and changed later.
    t.merge(device(5), BuildKey());
    // Descending by address, the new .5 row is placed ahead of .2 with no new sort call.
    EXPECT_EQ(column(t, Field::IpAddress),
              QStringList({"198.18.0.5", "198.18.0.2", "198.18.0.10", "198.18.0.1"}));
    // findByMac gives the position in the current order: device 10 is third.
    EXPECT_EQ(t.findByMac(QStringLiteral("00:00:00:00:00:10")), 2);
}

TEST(DeviceTable, ReportsReachTheRowOfTheirMacWhateverTheAddress)
{
    DeviceTable t;
    TNaxoInfo a = device(1), b = device(2);
    b.IpAddress = a.IpAddress; // two devices answering from one address
    t.merge(a, BuildKey());
    t.merge(b, BuildKey());
    EXPECT_TRUE(t.applyReport(report(b.MAC, QStringLiteral("Upload 5%"), 2)));
    EXPECT_EQ(t.rowAt(0).Progress, QString());
    EXPECT_EQ(t.rowAt(1).Progress, QStringLiteral("Upload 5%"));
    t.sortByField(Field::Nr); // descending: row of b is first now
    EXPECT_TRUE(t.applyReport(report(a.MAC, QStringLiteral("Upload 9%"), 2)));
    EXPECT_EQ(t.rowAt(1).MAC, a.MAC);
    EXPECT_EQ(t.rowAt(1).Progress, QStringLiteral("Upload 9%"));
    EXPECT_EQ(t.rowAt(0).Progress, QStringLiteral("Upload 5%"));
    // For an unknown MAC both calls change nothing and return false.
    EXPECT_FALSE(t.applyReport(report(QStringLiteral("00:00:00:00:09:09"), QStringLiteral("x"), 2)));
    EXPECT_FALSE(t.completeJob(QStringLiteral("00:00:00:00:09:09"), false));
    EXPECT_EQ(t.findByIp(a.IpAddress), 0) << "by address: the first row in the current order";
}

TEST(DeviceTable, UpdateCellToggle)
{
    DeviceTable t;
    t.merge(device(1), BuildKey());
    // Whether the row is unticked or at any update stage, a toggle outside a batch ticks it.
    for (int from : {0, 2, 3, 4}) {
        t.applyReport(report(macOf(1), QString(), from));
        EXPECT_EQ(t.toggleUpdate(0, false), QStringLiteral("Enable Update")) << from;
        EXPECT_EQ(t.rowAt(0).Update, 1);
    }
    EXPECT_EQ(t.toggleUpdate(0, true), QString()) << "no toggle while a batch runs";
    EXPECT_EQ(t.rowAt(0).Update, 1);
    EXPECT_EQ(t.toggleUpdate(0, false), QStringLiteral("Disable Update"));
    EXPECT_EQ(t.rowAt(0).Update, 0);
}

TEST(DeviceTable, SelectAllCycleAndStartUpdateWalk)
{
    DeviceTable t;
    for (int k = 1; k <= 4; ++k)
        t.merge(device(k), BuildKey());
    t.applyReport(report(macOf(3), QStringLiteral("old"), 4));
    // SelectAllStep first ticks every row, whatever its code, then unticks every row; tag is back
    // at 1 after the two steps.
    int tag = 1;
    EXPECT_EQ(SelectAllStep(t, tag), QStringLiteral("Deselect All"));
    EXPECT_EQ(column(t, Field::Update), QStringList({"1", "1", "1", "1"}));
    EXPECT_EQ(SelectAllStep(t, tag), QStringLiteral("Select All"));
    EXPECT_EQ(column(t, Field::Update), QStringList({"0", "0", "0", "0"}));
    EXPECT_EQ(tag, 1);

    // These toggles go by position: in Nr order, rows 1 and 3 are devices 2 and 4.
    t.toggleUpdate(1, false);
    t.toggleUpdate(3, false);
    t.sortByField(Field::Update); // the walk must not lose rows when codes move them
    const QList<JobTarget> jobs = t.startUpdate();
    EXPECT_EQ(jobs.size(), 2);
    EXPECT_TRUE(jobs.contains(JobTarget{macOf(2), QStringLiteral("198.18.0.2")}));
    EXPECT_TRUE(jobs.contains(JobTarget{macOf(4), QStringLiteral("198.18.0.4")}));
    // Started rows move from code 1 to 2 and, sorted by Update, to the end.
    EXPECT_EQ(column(t, Field::Update), QStringList({"0", "0", "2", "2"}));
    EXPECT_TRUE(t.startUpdate().isEmpty()) << "only code 1 starts a job";
    EXPECT_TRUE(t.completeJob(macOf(2), false));
    // A job ending without failure leaves code 4; one ending failed leaves code 5.
    EXPECT_EQ(t.rowAt(t.findByIp(QStringLiteral("198.18.0.2"))).Update, 4);
    t.applyReport(report(macOf(4), QStringLiteral("Update failed: upload (timeout)"), 5));
    EXPECT_TRUE(t.completeJob(macOf(4), true));
    EXPECT_EQ(t.rowAt(t.findByIp(QStringLiteral("198.18.0.4"))).Update, 5) << "failed, and shown so";
}

TEST(DeviceTable, ListenerSeesEveryStructuralChange)
{
    // Records only the begin calls and the changed rows; the end calls do nothing.
    struct Recorder : DeviceTable::Listener {
        QStringList log;
        void beginReset() override { log << "reset"; }
        void endReset() override {}
        void beginInsert(int pos) override { log << QStringLiteral("insert %1").arg(pos); }
        void endInsert() override {}
        void beginMove(int from, int to) override { log << QStringLiteral("move %1 %2").arg(from).arg(to); }
        void endMove() override {}
        void rowChanged(int pos) override { log << QStringLiteral("changed %1").arg(pos); }
    } rec;
    DeviceTable t;
    t.setListener(&rec);
    t.merge(device(1), BuildKey());
    t.merge(device(2), BuildKey());
    t.sortByField(Field::Update);
    t.applyReport(report(macOf(1), QStringLiteral("x"), 3));
    t.clear();
    // Sorting is a reset. A report setting code 3 first reports the changed row, then moves it
    // from 0 to 1 to keep the Update order. clear is a reset.
    EXPECT_EQ(rec.log, QStringList({"insert 0", "insert 1", "reset", "changed 0", "move 0 1", "reset"}));
}

TEST(DeviceFields, SchemaFollowsTheColumnOrderAndNamesEachField)
{
    QSet<QString> names;
    // Each spec's field equals its index, exactly one of rowText and rowWhole is set, only text
    // members have a length, a status key comes with a way to read it, and all names differ.
    for (int i = 0; i < kFieldCount; ++i) {
        const FieldSpec &f = DeviceFields()[size_t(i)];
        EXPECT_EQ(int(f.field), i) << f.name;
        EXPECT_TRUE((f.rowText != nullptr) != (f.rowWhole != nullptr)) << f.name << ": one row member";
        EXPECT_EQ(f.length > 0, f.rowText != nullptr) << f.name << ": texts have a length";
        EXPECT_EQ(f.statusKey != nullptr, f.statusRead != StatusRead::None) << f.name;
        names.insert(QString::fromLatin1(f.name));
    }
    EXPECT_EQ(names.size(), kFieldCount);
    EXPECT_EQ(FieldName(Field::IpAddress), QStringLiteral("IpAddress"));
    EXPECT_EQ(QString::fromLatin1(FieldSpecOf(Field::Progress).caption), QStringLiteral("Update Progress"));
}

TEST(DeviceFields, MergeCutsEveryTextToItsFieldLength)
{
    DeviceTable t;
    TNaxoInfo i = device(1);
    for (const FieldSpec &f : DeviceFields()) {
        // Every text field filled from a status, except MAC, gets 100 characters, more than any
        // field's length.
        if (f.infoText && f.field != Field::MAC) {
            i.*f.infoText = QString(100, u'x');
        }
    }
    t.merge(i, BuildKey());
    for (const FieldSpec &f : DeviceFields()) {
        if (f.infoText && f.field != Field::MAC) {
            EXPECT_EQ((t.rowAt(0).*f.rowText).size(), f.length) << f.name;
        }
    }
}

// The look-ups follow every insert without a rebuild: checked against a
// plain walk of the rows after each merge, in several orders, with shared
// addresses.
TEST(DeviceTable, LookUpsFollowInsertsInAnyOrder)
{
    // Covers four sort fields in both directions, checking after each of 40 merges.
    for (Field order : {Field::Nr, Field::IpAddress, Field::Name, Field::Update}) {
        for (bool descending : {false, true}) {
            DeviceTable t;
            t.sortByField(order);
            if (descending)
                t.sortByField(order);
            for (int k = 1; k <= 40; ++k) {
                TNaxoInfo i = device(k);
                i.IpAddress = QStringLiteral("198.18.0.%1").arg((k * 7) % 13); // shared addresses
                i.Name = QStringLiteral("n%1").arg((k * 11) % 17);
                // Every third device is merged against a newer catalogue, so it is ticked and the
                // Update order has two groups.
                t.merge(i, k % 3 ? BuildKey() : kNewerCatalogue);
                for (int pos = 0; pos < t.rowCount(); ++pos) {
                    const DeviceRow &r = t.rowAt(pos);
                    ASSERT_EQ(t.findByMac(r.MAC), pos) << FieldName(order).toStdString() << " after " << k;
                    // The plain walk finds the first row with this address in the current order,
                    // which findByIp must match.
                    int first = 0;
                    while (t.rowAt(first).IpAddress != r.IpAddress)
                        ++first;
                    ASSERT_EQ(t.findByIp(r.IpAddress), first) << FieldName(order).toStdString() << " after " << k;
                }
            }
        }
    }
}

TEST(DeviceTable, NoMoreRowsThanTheCap)
{
    DeviceTable t;
    // Each MAC prints k as two hex bytes, so each of the kMaxRows + 5 merges is a new device.
    for (int k = 0; k < DeviceTable::kMaxRows + 5; ++k) {
        TNaxoInfo i = device(1);
        i.MAC = QStringLiteral("02:00:00:00:%1:%2").arg(k / 256, 2, 16, QLatin1Char('0')).arg(k % 256, 2, 16, QLatin1Char('0'));
        t.merge(i, BuildKey());
    }
    EXPECT_EQ(t.rowCount(), DeviceTable::kMaxRows);
    EXPECT_TRUE(t.full());
    // MAC 02:00:00:00:00:00 is the one made with k = 0, so it has a row even with the table full.
    TNaxoInfo known = device(1);
    known.MAC = QStringLiteral("02:00:00:00:00:00");
    known.Name = QStringLiteral("renamed");
    t.merge(known, BuildKey());
    EXPECT_EQ(t.rowAt(t.findByMac(known.MAC)).Name, QStringLiteral("renamed")) << "known rows still merge";
}
