/*
 * Packs a kept firmware into an SQLite archive file and unpacks one back into the archive. Export
 * rechecks the entry and writes each member into a fresh sqlar table inside one transaction, in a
 * ".part" file that is renamed at the end. Import lists the members and bounds their count and
 * sizes. It extracts them into a staging folder under the archive root, reads the catalogue's
 * model entry to find the image, and checks its size, digest and signature before handing the
 * staged files to the archive's keep. Member bytes move in both directions in 1 MiB blocks through
 * SQLite's incremental blob I/O.
 */
#include "store/firmwarebundle.h"
#include "core/catalogue.h"
#include "core/constants.h"
#include "core/wholefile.h"
#include "store/sqlitedb.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>

namespace naxo {

namespace {

const QString kCatalogueMember = QStringLiteral("NAXOInfo");
const QString kFactsMember = QStringLiteral("kept.json");
// 1 << 20 is 1 MiB, so a 2.5 MiB image moves as blocks of 1, 1 and 0.5 MiB.
constexpr qint64 kBlockBytes = 1 << 20;

// Copies a file into a member, block by block (SQLite's incremental blob
// I/O), so that a 256 MiB image is never held whole in memory.
bool addMember(SqliteDatabase &db, const QString &name, const QString &source)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = in.size();
    {
        // The row is first inserted with a zero-filled blob of the file's full size, because a
        // blob handle can overwrite bytes but never grow a blob. sz equals the data length, which
        // marks the member as stored uncompressed.
        SqliteStatement insert(db, "INSERT INTO sqlar(name, mode, mtime, sz, data) VALUES(?1, 420, ?2, ?3, ?4)");
        insert.bind(1, name);
        insert.bind(2, QFileInfo(source).lastModified().toSecsSinceEpoch());
        insert.bind(3, size);
        insert.bindZeroBlob(4, size);
        // step() is true only for a result row, which an INSERT does not give; done() false means
        // the step failed.
        if (insert.step() || !insert.done())
            return false;
    }
    sqlite3_blob *blob = nullptr;
    // The last insert rowid names the row just added; flag 1 opens the blob for writing.
    if (sqlite3_blob_open(db.handle(), "main", "sqlar", "data", sqlite3_last_insert_rowid(db.handle()), 1, &blob) != SQLITE_OK)
        return false;
    QByteArray block(kBlockBytes, Qt::Uninitialized);
    bool ok = true;
    for (qint64 at = 0; ok && at < size;) {
        const qint64 got = in.read(block.data(), block.size());
        // A read that returns zero or less before size bytes have arrived ends the loop with ok
        // false.
        ok = got > 0 && sqlite3_blob_write(blob, block.constData(), int(got), int(at)) == SQLITE_OK;
        at += got;
    }
    sqlite3_blob_close(blob);
    return ok;
}

// One member out to a file; only members stored as they are (sz equal to
// the data's length) are read, and none larger than limit.
bool extractMember(SqliteDatabase &db, qint64 rowid, qint64 size, const QString &target)
{
    sqlite3_blob *blob = nullptr;
    if (sqlite3_blob_open(db.handle(), "main", "sqlar", "data", rowid, 0, &blob) != SQLITE_OK)
        return false;
    QFile out(target);
    // The blob must hold exactly the size the listing reported; on a mismatch the target is not
    // even opened.
    bool ok = sqlite3_blob_bytes(blob) == size && out.open(QIODevice::WriteOnly);
    QByteArray block(kBlockBytes, Qt::Uninitialized);
    for (qint64 at = 0; ok && at < size;) {
        const int n = int(std::min<qint64>(kBlockBytes, size - at));
        ok = sqlite3_blob_read(blob, block.data(), n, int(at)) == SQLITE_OK && out.write(block.constData(), n) == n;
        at += n;
    }
    sqlite3_blob_close(blob);
    // flush pushes buffered bytes to the file before success is reported; the file closes when out
    // leaves scope.
    return ok && out.flush();
}

} // namespace

QString ExportBundle(const ArchivedFirmware &entry, const TrustedKeys &trust, const QString &path)
{
    const FirmwareVerdict verdict = FirmwareArchive::recheck(entry, trust);
    if (!verdict.passed())
        return QStringLiteral("The kept firmware %1 is not exported: %2.")
            .arg(entry.fileName, verdict.refusal.isEmpty() ? QStringLiteral("it cannot be read") : verdict.refusal);
    if (QFileInfo::exists(path))
        return QStringLiteral("%1 exists already; choose a new file name.").arg(path);
    // Written beside the target and renamed at the end: a cut leaves no
    // half bundle under the name.
    const QString partial = path + QStringLiteral(".part");
    // A leftover .part from an earlier cut is removed first: an existing sqlar table in it would
    // make CREATE TABLE fail.
    QFile::remove(partial);
    bool ok = false;
    {
        SqliteDatabase db;
        // The && chain stops at the first failure, and then COMMIT never runs. A missing signature
        // file is no failure; the image, catalogue and facts are required.
        ok = db.open(partial, SqliteDatabase::Mode::ReadWriteCreate)
            && db.exec("CREATE TABLE sqlar(name TEXT PRIMARY KEY, mode INT, mtime INT, sz INT, data BLOB);"
                       "BEGIN;")
            && addMember(db, entry.fileName, entry.filePath())
            && (!QFileInfo::exists(entry.signaturePath())
                || addMember(db, entry.fileName + QStringLiteral(".minisig"), entry.signaturePath()))
            && addMember(db, kCatalogueMember, QDir(entry.folder).filePath(kCatalogueMember))
            && addMember(db, kFactsMember, QDir(entry.folder).filePath(kFactsMember)) && db.exec("COMMIT;");
    }
    // On any failure the partial file is removed, so the target name never appears half written.
    if (!ok || !QFile::rename(partial, path)) {
        QFile::remove(partial);
        return QStringLiteral("The bundle %1 cannot be written.").arg(path);
    }
    return QString();
}

std::optional<ArchivedFirmware> ImportBundle(const QString &path, FirmwareArchive &archive, const TrustedKeys &trust,
                                             QString *why)
{
    // why must not be null: every refusal writes its text there.
    auto refuse = [why](const QString &text) -> std::optional<ArchivedFirmware> {
        *why = text;
        return std::nullopt;
    };
    SqliteDatabase db;
    if (!QFileInfo(path).isFile() || !db.open(path, SqliteDatabase::Mode::ReadOnly))
        return refuse(QStringLiteral("%1 cannot be opened").arg(path));
    // The connection then handles no string or blob longer than one byte over the firmware
    // maximum.
    sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, int(kMaxFirmwareBytes + 1));
    // The members, named: one image, its signature, the catalogue, the facts.
    struct Member {
        qint64 rowid = 0;
        // -1 marks an absent member: QHash::value gives a default Member for a missing name, and
        // every check below tests for a negative size.
        qint64 size = -1;
    };
    QHash<QString, Member> members;
    {
        SqliteStatement list(db, "SELECT rowid, name, sz, length(data) FROM sqlar");
        if (!list.ok())
            return refuse(QStringLiteral("%1 is not a firmware bundle").arg(path));
        while (list.step()) {
            // sz differs from length(data) for a compressed sqlar member; for example, sz 1000
            // with 400 stored bytes refuses.
            if (list.integer(2) != list.integer(3))
                return refuse(QStringLiteral("%1 holds a compressed member, which a bundle never has").arg(path));
            // Once eight members are held, any further row refuses before it is stored.
            if (members.size() >= 8)
                return refuse(QStringLiteral("%1 holds more than a firmware bundle does").arg(path));
            members.insert(list.text(1), {list.integer(0), list.integer(2)});
        }
        // done() tells the end of the rows from a step that failed.
        if (!list.done())
            return refuse(QStringLiteral("%1 is not a firmware bundle (%2)").arg(path, db.error()));
    }
    const Member catalogueMember = members.value(kCatalogueMember);
    const Member factsMember = members.value(kFactsMember);
    // Both the catalogue and the facts must be present, the catalogue within kMaxCatalogueBytes
    // and the facts within 64 KiB.
    if (catalogueMember.size < 0 || catalogueMember.size > kMaxCatalogueBytes || factsMember.size < 0
        || factsMember.size > 64 * 1024)
        return refuse(QStringLiteral("%1 is not a firmware bundle (no catalogue)").arg(path));
    // Unpacked into a folder of the archive's own, then checked as a whole.
    QDir().mkpath(archive.root());
    // QTemporaryDir removes the staging folder when it leaves scope, whether the import succeeds
    // or refuses.
    QTemporaryDir staging(QDir(archive.root()).filePath(QStringLiteral(".import-XXXXXX")));
    if (!staging.isValid())
        return refuse(QStringLiteral("the archive in %1 cannot be written").arg(archive.root()));
    const QString cataloguePath = staging.filePath(kCatalogueMember);
    const QString factsPath = staging.filePath(kFactsMember);
    if (!extractMember(db, catalogueMember.rowid, catalogueMember.size, cataloguePath)
        || !extractMember(db, factsMember.rowid, factsMember.size, factsPath))
        return refuse(QStringLiteral("%1 cannot be read").arg(path));
    QFile catalogueFile(cataloguePath);
    catalogueFile.open(QIODevice::ReadOnly);
    const QByteArray catalogue = catalogueFile.readAll();
    TAktVersions entry;
    // Fills entry for the model at kCatalogueModelSlot and returns the image size that the
    // catalogue gives.
    const qint64 size = Catalogue::fromBytes(catalogue).readModelEntry(ModelNames()[kCatalogueModelSlot], entry);
    const Member image = members.value(entry.FileName);
    // The catalogue's file name becomes a path inside the staging folder, so a name that is not
    // plain is refused before any file is written under it.
    if (!IsPlainFileName(entry.FileName) || image.size < 0)
        return refuse(QStringLiteral("the bundle's catalogue names no firmware it holds"));
    if (image.size != size || size > kMaxFirmwareBytes)
        return refuse(QStringLiteral("the bundle's firmware does not have its catalogue's size"));
    const QString imagePath = staging.filePath(entry.FileName);
    if (!extractMember(db, image.rowid, image.size, imagePath))
        return refuse(QStringLiteral("%1 cannot be read").arg(path));
    // An absent signature has size -1: it passes the size check and is not extracted.
    const Member signature = members.value(entry.FileName + QStringLiteral(".minisig"));
    if (signature.size > kMaxMinisignFileBytes)
        return refuse(QStringLiteral("the bundle's signature is larger than any signature"));
    if (signature.size >= 0 && !extractMember(db, signature.rowid, signature.size, SignaturePathOf(imagePath)))
        return refuse(QStringLiteral("%1 cannot be read").arg(path));
    QFile factsFile(factsPath);
    factsFile.open(QIODevice::ReadOnly);
    // A missing or malformed facts file gives an empty digest, which never equals the computed one
    // checked below.
    const QString recorded = QJsonDocument::fromJson(factsFile.readAll()).object().value(QStringLiteral("sha256")).toString();
    const FirmwareVerdict verdict = VerifyFirmwareFile(imagePath, entry.FileName, trust);
    if (verdict.sha256.isEmpty())
        return refuse(QStringLiteral("the bundle's firmware cannot be read"));
    // The catalogue's own digest is compared only when it gives one; the facts' digest always is.
    if (verdict.sha256 != recorded || (!entry.Sha256.isEmpty() && verdict.sha256 != entry.Sha256))
        return refuse(QStringLiteral("the bundle's firmware does not match its digest"));
    // Only a refused signature stops the import here; every other signature state goes on to keep.
    if (verdict.signature == SignatureState::Refused)
        return refuse(verdict.refusal);
    QString keepWhy;
    // keep receives the staged image and the catalogue bytes; its refusal text becomes why.
    std::optional<ArchivedFirmware> kept = archive.keep(imagePath, catalogue, entry, verdict, QString(), &keepWhy);
    if (!kept)
        return refuse(keepWhy);
    return kept;
}

} // namespace naxo
