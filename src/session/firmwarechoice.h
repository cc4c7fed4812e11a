#pragma once

#include "core/catalogue.h"
#include "core/resetverdict.h"

#include <QObject>
#include <QString>

namespace naxo {

class WorkerRegistry;

// Which firmware the next batch sends, and what is known of it. It owns the
// update check's result (the catalogue entry, and the file the check left
// in the download folder with the digest the check took), a file picked by
// hand with its digest (taken off the UI thread), the pinned digest that a
// script may demand, and the build the chosen firmware holds. A file
// picked by hand stays chosen whatever the check ends with afterwards; a
// later pick supersedes the digest of an earlier one still being taken.
class FirmwareChoice : public QObject {
    Q_OBJECT
public:
    explicit FirmwareChoice(WorkerRegistry &workers, QObject *parent = nullptr);

    // The update check has ended: its entry is kept, and the file it left
    // in downloadDir becomes the firmware unless one was picked by hand
    // (or the program is closing).
    void checkFinished(const TAktVersions &result, const QString &downloadDir, const QString &checkSha256);
    // A file picked by hand; its digest follows through digestReady().
    void pick(const QString &path);
    // Only an image with this SHA-256 (lower-case hex) may be sent; empty: any.
    void setPinnedSha256(const QString &sha256) { m_pinnedSha256 = sha256; }
    // The program is closing: a digest that arrives now changes nothing.
    void stop() { m_stopped = true; }

    const TAktVersions &catalogueEntry() const { return m_entry; }
    bool checkDone() const { return m_checkDone; }
    // Full path of what the next batch sends; empty while there is none.
    const QString &file() const { return m_file; }
    // Its SHA-256 (hex); empty when unknown or still being taken.
    const QString &sha256() const { return m_sha256; }
    bool digestPending() const { return m_digestPending; }
    const QString &pinnedSha256() const { return m_pinnedSha256; }
    // The build the chosen firmware holds, when it can be known.
    const ExpectedBuild &expectedBuild() const { return m_expected; }

signals:
    void picked(const QString &fileName);
    // The digest of the file picked by hand is known (empty: unreadable).
    void digestReady(const QString &sha256);

private:
    WorkerRegistry &m_workers;
    TAktVersions m_entry; // the catalogue entry of the update check
    bool m_checkDone = false;
    QString m_file;
    bool m_pickedByHand = false;
    QString m_sha256;
    bool m_digestPending = false;
    int m_digestTag = 0; // the pick whose digest counts
    QString m_pinnedSha256;
    ExpectedBuild m_expected;
    bool m_stopped = false;
};

} // namespace naxo
