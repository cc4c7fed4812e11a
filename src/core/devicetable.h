#pragma once

#include "core/devicefields.h"
#include "core/jobreport.h"
#include "core/naxoinfo.h"
#include "core/versiontext.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <optional>
#include <vector>

namespace naxo {

inline constexpr char kResetOk[] = "Reset OK";

// Where the jobs of a batch go: the row's key and its address.
struct JobTarget {
    QString mac;
    QString ip;
    bool operator==(const JobTarget &) const = default;
};

// The device inventory: one row per MAC text, kept in the current display
// order. Every rule that reads or writes rows lives here; the window only
// calls these operations. Look-ups by MAC and by IpAddress are hashed, so an
// unchanged device answering discovery costs the same with 5 or 500 rows,
// while "first row in the current order" still holds for duplicate addresses.
class DeviceTable {
public:
    // Lets a view follow the table (the Qt model implements it).
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void beginReset() = 0;
        virtual void endReset() = 0;
        virtual void beginInsert(int pos) = 0;
        virtual void endInsert() = 0;
        virtual void beginMove(int from, int to) = 0; // to: final position
        virtual void endMove() = 0;
        virtual void rowChanged(int pos) = 0;
    };

    // What a discovery reply means for the table.
    enum class DiscoveryChange { New, Changed, Unchanged };

    void setListener(Listener *listener) { m_listener = listener; }

    int rowCount() const { return int(m_rows.size()); }
    // At most this many rows: a flood of made-up devices cannot grow the
    // table (and the window) without end.
    static constexpr int kMaxRows = 2048;
    bool full() const { return rowCount() >= kMaxRows; }
    const DeviceRow &rowAt(int pos) const { return m_rows[size_t(pos)]; }
    int findByMac(const QString &mac) const;
    // The row of this MAC, or null.
    const DeviceRow *rowByMac(const QString &mac) const;
    int findByIp(const QString &ip) const;

    // Removes every row; the next row added gets Nr 1.
    void clear();

    // Header click: ascending -> descending by the same field, otherwise
    // ascending by the field. Returns the text for the info label.
    QString sortByField(Field field);

    // The table side of a discovery reply (position counted from 0): whether
    // the device is new, or its address, length or position changed.
    DiscoveryChange discoveryCheck(const QString &mac, const QString &ip, int length, int position);

    // Merges a status result by MAC (a new device only while the table is
    // not full); ticks the row when its build is older than the catalogue's,
    // never when its device confirmed its update, and leaves the stage of a
    // row whose update is under way or awaits its verdict. A failed row is
    // ticked again by the same rule, ready for another try.
    void merge(const TNaxoInfo &info, const BuildKey &catalogueBuild);

    // Click on a row's Update cell. Returns the info label text, or an empty
    // text when nothing changed (batch running).
    QString toggleUpdate(int pos, bool batchRunning);

    // "Select all" / "Deselect All": every row gets code.
    void setAllUpdate(qint32 code);
    // The tick rule again for every settled row (another firmware was
    // chosen): outdated ones ticked, the others not; a row in conflict,
    // confirmed or under update keeps its stage.
    void tickOutdated(const BuildKey &catalogueBuild);
    // Ticks the rows of these MACs and no other (a script's choice), each
    // as a click on its Update cell would.
    void tickOnly(const QStringList &macs);

    // "Start Update": every row at Selected goes to Updating with its
    // outcome pending; one target per job, in the current order.
    QList<JobTarget> startUpdate();
    // The same for one row, ticked or not (a device that joins a running
    // batch); nothing for an unknown MAC.
    std::optional<JobTarget> startUpdateOf(const QString &mac);

    // A job's report reaches the row of its device's MAC: text and stage;
    // a failure report also fails the row's outcome. The MAC, not the
    // address, because two devices may share an address.
    bool applyReport(const JobReport &report);
    // A job's end: one that got through to the reset leaves its row at
    // Resetting (its device's answer gives the verdict); a failed one at
    // Failed, so its "Update failed: ..." text stands.
    bool completeJob(const QString &mac, bool failed);
    // The device's verdict: its outcome and the row's text ("Reset OK",
    // "Update failed: ..."). A confirmed row is no longer ticked; a failed
    // one shows Failed.
    bool showVerdict(const QString &mac, const UpdateOutcome &outcome, const QString &text);
    // The row cannot be trusted to be one device (see ConflictKind; with:
    // the other address or MAC): it is in conflict (never ticked, never
    // started) until the table is emptied, and says why.
    bool showConflict(const QString &mac, ConflictKind kind, const QString &with);

private:
    bool lessThan(const DeviceRow &a, const DeviceRow &b) const;
    void edited(int pos, bool orderKeyMayChange);
    void reposition(int pos);
    void resort();
    void rebuildIndex();
    void insertRow(DeviceRow row);

    std::vector<DeviceRow> m_rows;
    QHash<QString, int> m_byMac;
    QHash<QString, int> m_firstByIp;
    Field m_orderField = Field::Nr;
    bool m_descending = false;
    Listener *m_listener = nullptr;
};

// A row whose MAC answered from two addresses: never ticked, never started,
// until the table is emptied (Refresh) and the network says it again.
inline bool InConflict(const DeviceRow &row)
{
    return row.outcome.failure == FailureKind::Conflict;
}

// The tick rule: a device needs the update when its build is older than the
// catalogue's, part by part (no catalogue build: nothing is older).
inline bool NeedsUpdate(const BuildKey &deviceBuild, const BuildKey &catalogueBuild)
{
    return catalogueBuild.known() && CompareBuilds(deviceBuild, catalogueBuild) < 0;
}

// Sending this firmware would take the device back: its build is newer,
// part by part (an unknown firmware build never counts as older). Never
// ticked by the rule; chosen by hand, asked once in the window and needs
// --allow-downgrade on the command line.
inline bool IsDowngrade(const BuildKey &deviceBuild, const BuildKey &firmwareBuild)
{
    return firmwareBuild.known() && deviceBuild.known() && CompareBuilds(deviceBuild, firmwareBuild) > 0;
}

// "Select all" button step: sets every row to tag, flips the tag and returns
// the button's new text.
QString SelectAllStep(DeviceTable &table, int &tag);

} // namespace naxo
