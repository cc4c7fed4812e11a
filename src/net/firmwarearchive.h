#pragma once

#include "core/catalogue.h"
#include "net/firmwaretrust.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace naxo {

// One firmware kept in the archive: the image under its own name, its
// signature when it had one, the catalogue it came with, and what was
// checked when it was kept.
struct ArchivedFirmware {
    QString folder;      // the entry's folder
    QString fileName;    // "NAXO_S_v1.2.3-45.naxo"
    QString model;       // "NAXO S"
    QString build;       // "v1.2.3-45"
    QString sha256;
    qint64 size = 0;
    QString keyId;       // the signer when it was kept; empty: not signed
    QDateTime kept;      // UTC
    QByteArray catalogue; // the catalogue text it came with
    TAktVersions entry;  // that catalogue's entry for the model

    QString filePath() const;
    QString signaturePath() const { return SignaturePathOf(filePath()); }
    bool signedFirmware() const { return !keyId.isEmpty(); }
};

// The verified firmware kept in the download folder ("archive/<model>/
// <build>/"), so that a PC cut off from the update server can still update
// from what it fetched or imported before. Only firmware that passed its
// checks goes in; whatever comes out is checked again before use.
class FirmwareArchive {
public:
    static constexpr int kKeepPerModel = 5;

    explicit FirmwareArchive(const QString &downloadDir);

    // Copies a firmware that passed its checks in (with the catalogue text,
    // and the signature beside it whenever there is one, so that it can be
    // checked again once keys are trusted), then keeps only the
    // newest kKeepPerModel builds of its model, never the one at keepPath.
    // Empty when it could not be written; why says so.
    std::optional<ArchivedFirmware> keep(const QString &firmwarePath, const QByteArray &catalogue,
                                         const TAktVersions &entry, const FirmwareVerdict &verdict,
                                         const QString &keepPath, QString *why);
    // Every entry, newest build first (by build, then by the time kept).
    QList<ArchivedFirmware> entries() const;
    // The entry of this build, if kept.
    std::optional<ArchivedFirmware> find(const QString &build) const;

    // The entry checked again: the file's digest must be the one recorded
    // (and the one its catalogue names), and with trusted keys its
    // signature must verify. The verdict says why not.
    static FirmwareVerdict recheck(const ArchivedFirmware &entry, const TrustedKeys &trust,
                                   const std::atomic_bool *cancel = nullptr);

    const QString &root() const { return m_root; }

private:
    void prune(const QString &model, const QString &keepPath);

    QString m_root;
};

// "Offline: NAXO_S_v2.0.0-10.naxo, kept 2026-12-01"
QString OfflineText(const ArchivedFirmware &entry);

} // namespace naxo
