#pragma once

#include "core/catalogue.h"
#include "core/resetverdict.h"
#include "net/firmwaretrust.h"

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

    // What the update check ended with.
    struct CheckOutcome {
        TAktVersions entry;
        QString filePath;        // the firmware it handed over; empty: none
        FirmwareVerdict verdict; // its digest and signer
        QString detail;          // the real reason behind the status, or the offline note
    };
    // The keys a firmware must be signed by, and whether a file picked by
    // hand may go out without a signature (said on the command line, and
    // written into the report). Set before the check starts.
    void setTrust(const TrustedKeys &trust, bool allowUnsignedPick);
    const TrustedKeys &trust() const { return m_trust; }

    // The update check has ended: its entry is kept, and the file it
    // handed over becomes the firmware unless one was picked by hand (or
    // the program is closing).
    void checkFinished(const CheckOutcome &outcome);
    // A firmware imported into the archive (checked whole) becomes the
    // firmware, with its catalogue entry, whatever was chosen before.
    void takeImported(const CheckOutcome &outcome);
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
    const QString &sha256() const { return m_verdict.sha256; }
    bool digestPending() const { return m_digestPending; }
    const QString &pinnedSha256() const { return m_pinnedSha256; }
    // The build the chosen firmware holds, when it can be known.
    const ExpectedBuild &expectedBuild() const { return m_expected; }
    // What the check or the pick found of the signature: the signer's key
    // id when verified, and why not when refused.
    SignatureState signature() const { return m_verdict.signature; }
    const QString &keyId() const { return m_verdict.keyId; }
    // The check's detail: the real reason behind its status, or the note
    // that it runs offline from a kept firmware.
    const QString &checkDetail() const { return m_checkDetail; }
    // A hand-picked file that goes out without a verified signature because
    // that was asked for explicitly.
    bool sentUnsigned() const { return m_sentUnsigned; }
    // Empty when the chosen firmware may be sent now; otherwise why not,
    // in one sentence (no file, its digest or signature still being
    // checked, its signature refused).
    QString whyNotSendable() const;

signals:
    void picked(const QString &fileName);
    // The digest of the file picked by hand is known (empty: unreadable).
    void digestReady(const QString &sha256);

private:
    void adopt(const CheckOutcome &outcome);

    WorkerRegistry &m_workers;
    TAktVersions m_entry; // the catalogue entry of the update check
    bool m_checkDone = false;
    QString m_file;
    bool m_pickedByHand = false;
    bool m_digestPending = false;
    int m_digestTag = 0; // the pick whose digest counts
    QString m_pinnedSha256;
    ExpectedBuild m_expected;
    TrustedKeys m_trust;
    bool m_allowUnsignedPick = false;
    FirmwareVerdict m_verdict; // of the chosen file
    bool m_sentUnsigned = false;
    QString m_checkDetail;
    bool m_stopped = false;
};

} // namespace naxo
