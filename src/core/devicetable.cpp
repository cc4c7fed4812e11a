/*
 * Keeps the device rows in a vector sorted by the current order field and direction, with ties
 * broken by Nr. Two hashes sit beside the vector: one from MAC to position, and one from address
 * to its first position in that order. Every structural change (insert, move, resort, clear)
 * brings both hashes up to date. It also brackets the change with the listener's begin and end
 * calls, while plain edits send rowChanged. Status merges tick rows by build. A batch then moves a
 * row's Update code from Selected to Updating, then to Resetting or Failed, and finally to the
 * verdict.
 */
#include "core/devicetable.h"
#include "core/resetverdict.h"
#include "core/singlebytetext.h"

#include <algorithm>

namespace naxo {

namespace {

// Compares by one field through the schema: text fields use case-sensitive string order and whole
// numbers give -1, 0 or 1.
int compareField(const DeviceRow &a, const DeviceRow &b, Field f)
{
    const FieldSpec &s = FieldSpecOf(f);
    if (s.rowText)
        return QString::compare(a.*s.rowText, b.*s.rowText, Qt::CaseSensitive);
    const qint32 ia = a.*s.rowWhole, ib = b.*s.rowWhole;
    return ia < ib ? -1 : (ia > ib ? 1 : 0);
}

} // namespace

// The table's strict order is the field comparison, reversed when descending, then Nr always
// ascending; for example, descending by Len with two rows at Len 3 still puts Nr 1 before Nr 2.
bool DeviceTable::lessThan(const DeviceRow &a, const DeviceRow &b) const
{
    const int c = compareField(a, b, m_orderField);
    if (c != 0)
        return m_descending ? c > 0 : c < 0;
    return a.Nr < b.Nr; // equal keys keep the order in which rows were added
}

// A full O(n) rebuild. Walking upward, the first insert for an address is its lowest position,
// which is what findByIp must return.
void DeviceTable::rebuildIndex()
{
    m_byMac.clear();
    m_firstByIp.clear();
    for (int i = 0; i < rowCount(); ++i) {
        m_byMac.insert(m_rows[size_t(i)].MAC, i);
        if (!m_firstByIp.contains(m_rows[size_t(i)].IpAddress))
            m_firstByIp.insert(m_rows[size_t(i)].IpAddress, i);
    }
}

void DeviceTable::insertRow(DeviceRow row)
{
    // The rows are kept in order, so the place is found by halving.
    const auto at = std::partition_point(m_rows.begin(), m_rows.end(),
                                         [&](const DeviceRow &r) { return lessThan(r, row); });
    // The new row lands after every row that sorts before it. Merge gives a new row Nr
    // rowCount()+1, so it also follows rows with an equal key.
    const int target = int(at - m_rows.begin());
    if (m_listener)
        m_listener->beginInsert(target);
    m_rows.insert(at, std::move(row));
    // Only the rows behind the new one move: in the usual order (by Nr) a
    // new row goes last and nothing moves, so adding does not get slower as
    // the table grows. Walked from the back, so that "first row with this
    // address" moves before a later row with the same address is seen.
    for (int i = rowCount() - 1; i > target; --i) {
        const DeviceRow &r = m_rows[size_t(i)];
        m_byMac[r.MAC] = i;
        auto first = m_firstByIp.find(r.IpAddress);
        // An entry equal to i-1 pointed at the row now at i. For example, address X sits at 2 and
        // 3 and a row is inserted at 1. From the back, i=4 sees entry 2 and leaves it, then i=3
        // moves it to 3. Walked forward, i=4 would wrongly move it again to 4.
        if (first != m_firstByIp.end() && first.value() == i - 1)
            first.value() = i;
    }
    // The new row's own entries: its MAC maps to target, and it becomes first for its address when
    // none existed or the old first now lies behind it.
    const DeviceRow &added = m_rows[size_t(target)];
    m_byMac.insert(added.MAC, target);
    auto first = m_firstByIp.find(added.IpAddress);
    if (first == m_firstByIp.end())
        m_firstByIp.insert(added.IpAddress, target);
    else if (first.value() > target)
        first.value() = target;
    if (m_listener)
        m_listener->endInsert();
}

int DeviceTable::findByMac(const QString &mac) const
{
    return m_byMac.value(mac, -1);
}

// The pointer is into the vector, so any later insert, move or resort invalidates it.
const DeviceRow *DeviceTable::rowByMac(const QString &mac) const
{
    const int pos = findByMac(mac);
    return pos < 0 ? nullptr : &m_rows[size_t(pos)];
}

// Only the first row with an address is reachable here; later duplicates are found by MAC. The
// result is -1 when none exists.
int DeviceTable::findByIp(const QString &ip) const
{
    return m_firstByIp.value(ip, -1);
}

void DeviceTable::clear()
{
    if (m_listener)
        m_listener->beginReset();
    m_rows.clear();
    rebuildIndex();
    if (m_listener)
        m_listener->endReset();
}

void DeviceTable::resort()
{
    if (m_listener)
        m_listener->beginReset();
    // The listener gets a full reset rather than moves, since any row may change place.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [this](const DeviceRow &a, const DeviceRow &b) { return lessThan(a, b); });
    rebuildIndex();
    if (m_listener)
        m_listener->endReset();
}

QString DeviceTable::sortByField(Field field)
{
    const QString name = FieldName(field);
    QString label;
    // Repeated clicks on one field alternate: Len, Len, Len gives ascending, descending, then
    // ascending again, because a descending state falls to the else branch.
    if (m_orderField == field && !m_descending) {
        m_descending = true;
        label = QStringLiteral("Descending sorting by ") + name;
    } else {
        m_orderField = field;
        m_descending = false;
        label = QStringLiteral("Sorting by ") + name;
    }
    resort();
    return label;
}

void DeviceTable::reposition(int pos)
{
    // Copied because the erase below destroys the original.
    DeviceRow row = m_rows[size_t(pos)];
    // Where the row belongs among the others, counted without it.
    int target = 0;
    // Counting the others that sort before it gives its final index after erase and insert. For
    // example, with Len 1, 2, 3 ascending and row 0 changed to Len 5, target is 2.
    for (int i = 0; i < rowCount(); ++i) {
        if (i != pos && lessThan(m_rows[size_t(i)], row))
            ++target;
    }
    if (target == pos)
        return;
    if (m_listener)
        m_listener->beginMove(pos, target);
    m_rows.erase(m_rows.begin() + pos);
    m_rows.insert(m_rows.begin() + target, std::move(row));
    rebuildIndex();
    if (m_listener)
        m_listener->endMove();
}

void DeviceTable::edited(int pos, bool orderKeyMayChange)
{
    // rowChanged reports the old position before any move.
    if (m_listener)
        m_listener->rowChanged(pos);
    if (orderKeyMayChange)
        reposition(pos);
}

DeviceTable::DiscoveryChange DeviceTable::discoveryCheck(const QString &mac, const QString &ip,
                                                   int length, int position)
{
    const int pos = findByMac(mac);
    if (pos < 0)
        return DiscoveryChange::New;
    const DeviceRow &row = m_rows[size_t(pos)];
    // A reply says only that the device is there: whether an update took is
    // for its status to tell (the session asks it while the row waits).
    const bool changed = row.IpAddress != ip || row.Length != length || row.Position != position + 1;
    return changed ? DiscoveryChange::Changed : DiscoveryChange::Unchanged;
}

void DeviceTable::merge(const TNaxoInfo &info, const BuildKey &catalogueBuild)
{
    // The MAC is cut to its table length first, so the lookup matches the key stored in rows.
    int pos = findByMac(ToTableText(info.MAC, kLenMac));
    const bool added = pos < 0;
    // A full table drops new devices only; known rows still update.
    if (added && full())
        return;
    DeviceRow row = added ? DeviceRow() : m_rows[size_t(pos)];
    if (added)
        row.Nr = rowCount() + 1;
    // Update, Nr and Progress have no status member and keep their values; texts are cut to their
    // field lengths.
    for (const FieldSpec &f : DeviceFields()) {
        if (f.infoText)
            row.*f.rowText = ToTableText(info.*f.infoText, f.length);
        else if (f.infoWhole)
            row.*f.rowWhole = info.*f.infoWhole;
    }
    // A row whose job runs or whose device has not given its verdict yet
    // keeps its stage; the tick follows the build once it is settled.
    const bool settled = row.Update < StageCode(JobStage::Updating) || row.Update == StageCode(JobStage::Failed);
    // A conflicted row keeps its stage, whatever its build.
    if ((added || settled) && !InConflict(row)) {
        const bool tick = NeedsUpdate(BuildKeyOf(info.BuildInfo), catalogueBuild) && !row.outcome.isConfirmed();
        row.Update = StageCode(tick ? JobStage::Selected : JobStage::NotSelected);
    }

    if (added) {
        insertRow(std::move(row));
        return;
    }
    DeviceRow &current = m_rows[size_t(pos)];
    // Both are compared before the overwrite, since afterwards the old values are gone.
    const bool addressChanged = current.IpAddress != row.IpAddress;
    const bool orderKeyChanged = compareField(current, row, m_orderField) != 0;
    current = std::move(row);
    if (addressChanged)
        rebuildIndex(); // the "first row by address" of others may move too
    // When the order key changed, edited moves the row to its sorted place, which also rebuilds
    // the index.
    edited(pos, orderKeyChanged);
}

QString DeviceTable::toggleUpdate(int pos, bool batchRunning)
{
    // An empty label means nothing changed: a batch is running, the position is out of range or
    // the row is in conflict.
    if (batchRunning || pos < 0 || pos >= rowCount() || InConflict(m_rows[size_t(pos)]))
        return QString();
    DeviceRow &row = m_rows[size_t(pos)];
    QString label;
    if (row.Update == StageCode(JobStage::Selected)) {
        row.Update = StageCode(JobStage::NotSelected);
        label = QStringLiteral("Disable Update");
    } else {
        row.Update = StageCode(JobStage::Selected);
        label = QStringLiteral("Enable Update");
    }
    edited(pos, m_orderField == Field::Update);
    return label;
}

void DeviceTable::tickOutdated(const BuildKey &catalogueBuild)
{
    for (int i = 0; i < rowCount(); ++i) {
        DeviceRow &row = m_rows[size_t(i)];
        // Unlike merge, there is no exception for Failed; only codes below Updating's count as
        // settled.
        const bool settled = row.Update < StageCode(JobStage::Updating);
        if (!settled || InConflict(row) || row.outcome.isConfirmed())
            continue;
        const bool tick = NeedsUpdate(BuildKeyOf(row.BuildInfo), catalogueBuild);
        row.Update = StageCode(tick ? JobStage::Selected : JobStage::NotSelected);
        edited(i, m_orderField == Field::Update);
    }
}

void DeviceTable::setAllUpdate(qint32 code)
{
    for (DeviceRow &row : m_rows) {
        if (!InConflict(row))
            row.Update = code;
    }
    // Sorted by Update, one resort replaces many single moves; otherwise each row gets a
    // rowChanged.
    if (m_orderField == Field::Update) {
        resort();
        return;
    }
    for (int i = 0; i < rowCount(); ++i)
        edited(i, false);
}

void DeviceTable::tickOnly(const QStringList &macs)
{
    // Every non-conflicted row is cleared first, so each toggle turns a row on. Unknown MACs are
    // ignored, and a MAC listed twice is toggled back off.
    setAllUpdate(StageCode(JobStage::NotSelected));
    for (const QString &mac : macs) {
        const int row = findByMac(mac);
        if (row >= 0)
            toggleUpdate(row, false);
    }
}

QList<JobTarget> DeviceTable::startUpdate()
{
    // Collect first, then write, so a table ordered by Update does not move
    // rows under the walk.
    QList<JobTarget> targets;
    std::vector<int> changed;
    // Targets follow the current display order; conflicted rows are skipped even when ticked.
    for (int i = 0; i < rowCount(); ++i) {
        const DeviceRow &row = m_rows[size_t(i)];
        if (row.Update == StageCode(JobStage::Selected) && !InConflict(row)) {
            targets.append({row.MAC, row.IpAddress});
            changed.push_back(i);
        }
    }
    for (int i : changed) {
        m_rows[size_t(i)].Update = StageCode(JobStage::Updating);
        m_rows[size_t(i)].outcome = UpdateOutcome::pending();
    }
    if (m_orderField == Field::Update && !changed.empty()) {
        resort();
    } else {
        for (int i : changed)
            edited(i, false);
    }
    return targets;
}

std::optional<JobTarget> DeviceTable::startUpdateOf(const QString &mac)
{
    const int pos = findByMac(mac);
    if (pos < 0)
        return std::nullopt;
    DeviceRow &row = m_rows[size_t(pos)];
    // Marks the row whatever its current stage.
    row.Update = StageCode(JobStage::Updating);
    row.outcome = UpdateOutcome::pending();
    edited(pos, m_orderField == Field::Update);
    return JobTarget{row.MAC, row.IpAddress};
}

bool DeviceTable::applyReport(const JobReport &report)
{
    const int pos = findByMac(report.mac);
    if (pos < 0)
        return false;
    DeviceRow &row = m_rows[size_t(pos)];
    row.Progress = ToTableText(report.text, kLenProgress);
    row.Update = StageCode(report.stage);
    // Only a failure report touches the outcome, so other reports leave it pending.
    if (report.failure.failed())
        row.outcome = UpdateOutcome::failed(FailureOf(report.failure.step));
    edited(pos, m_orderField == Field::Progress || m_orderField == Field::Update);
    return true;
}

bool DeviceTable::completeJob(const QString &mac, bool failed)
{
    const int pos = findByMac(mac);
    if (pos < 0)
        return false;
    // Progress is left as the last report set it.
    m_rows[size_t(pos)].Update = StageCode(failed ? JobStage::Failed : JobStage::Resetting);
    edited(pos, m_orderField == Field::Update);
    return true;
}

bool DeviceTable::showVerdict(const QString &mac, const UpdateOutcome &outcome, const QString &text)
{
    const int pos = findByMac(mac);
    if (pos < 0)
        return false;
    DeviceRow &row = m_rows[size_t(pos)];
    row.Progress = ToTableText(text, kLenProgress);
    // A success goes to NotSelected, so the confirmed row is not ticked again.
    row.Update = StageCode(outcome.isFailed() ? JobStage::Failed : JobStage::NotSelected);
    row.outcome = outcome;
    edited(pos, m_orderField == Field::Progress || m_orderField == Field::Update);
    return true;
}

bool DeviceTable::showConflict(const QString &mac, ConflictKind kind, const QString &with)
{
    const int pos = findByMac(mac);
    if (pos < 0)
        return false;
    DeviceRow &row = m_rows[size_t(pos)];
    // Set before showVerdict so ConflictText can read them; the failed Conflict outcome is what
    // InConflict checks from then on.
    row.conflict = kind;
    row.conflictWith = with;
    return showVerdict(mac, UpdateOutcome::failed(FailureKind::Conflict), ConflictText(row));
}

QString SelectAllStep(DeviceTable &table, int &tag)
{
    // With tag 1, every row gets code 1, tag becomes 0 and the text is "Deselect All". The next
    // call writes 0 and turns tag back to 1.
    table.setAllUpdate(tag);
    const bool selected = tag != 0;
    tag = selected ? 0 : 1;
    return selected ? QStringLiteral("Deselect All") : QStringLiteral("Select All");
}

} // namespace naxo
