/*
 * Keeps copies of checked firmware images on disk under downloadDir/archive/<model>/<build>, each
 * folder holding the image, its signature when one exists, the catalogue bytes and a kept.json of
 * facts. keep builds a new entry in a .new folder, swaps it in by rename, then prunes that model's
 * older entries. entries reads every folder back through readEntry and sorts them newest build
 * first; find and prune both work from that list. recheck verifies a kept file again and turns a
 * pass into a refusal when its digest or size no longer match what was recorded.
 */
#include "net/firmwarearchive.h"
#include "core/constants.h"
#include "core/versiontext.h"
#include "core/wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>

namespace naxo {

namespace {

const QString kCatalogueFile = QStringLiteral("NAXOInfo");
const QString kFactsFile = QStringLiteral("kept.json");

// A folder name made from server text: a build such as "v1.2.3-45" only.
bool isPlainBuild(const QString &build)
{
    // Anchored at both ends with only digits, dots and one dash, so no slash or dot-dot can reach
    // the folder path this text is joined into.
    static const QRegularExpression plain(QStringLiteral("^v\\d{1,9}\\.\\d{1,9}\\.\\d{1,9}(-\\d{1,9})?$"));
    return plain.match(build).hasMatch();
}

QString folderNameOfModel(const QString &model)
{
    // Every character that is not a letter or digit becomes an underscore, so "AB-1 x" becomes
    // "AB_1_x".
    QString name = model;
    for (QChar &c : name) {
        if (!c.isLetterOrNumber())
            c = u'_';
    }
    return name;
}

std::optional<ArchivedFirmware> readEntry(const QString &folder)
{
    QFile facts(QDir(folder).filePath(kFactsFile));
    if (!facts.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 64 KiB is read; text that is not a JSON object yields an empty object, and its
    // missing kept time alone then rejects the entry.
    const QJsonObject o = QJsonDocument::fromJson(facts.read(64 * 1024)).object();
    ArchivedFirmware e;
    e.folder = folder;
    e.fileName = o.value(QStringLiteral("file")).toString();
    e.model = o.value(QStringLiteral("model")).toString();
    e.build = o.value(QStringLiteral("build")).toString();
    e.sha256 = o.value(QStringLiteral("sha256")).toString();
    e.size = o.value(QStringLiteral("size")).toInteger();
    e.keyId = o.value(QStringLiteral("signer")).toString();
    e.kept = QDateTime::fromString(o.value(QStringLiteral("kept")).toString(), Qt::ISODate);
    // An unusable entry is dropped rather than repaired, so entries silently skips it.
    if (!IsPlainFileName(e.fileName) || !IsSha256Text(e.sha256) || !e.kept.isValid())
        return std::nullopt;
    // The catalogue is optional: without it the entry keeps empty catalogue bytes and a default
    // entry.
    QFile catalogue(QDir(folder).filePath(kCatalogueFile));
    if (catalogue.open(QIODevice::ReadOnly)) {
        e.catalogue = catalogue.read(kMaxCatalogueBytes);
        Catalogue::fromBytes(e.catalogue).readModelEntry(ModelNames()[kCatalogueModelSlot], e.entry);
    }
    return e;
}

bool newerFirst(const ArchivedFirmware &a, const ArchivedFirmware &b)
{
    // A positive build comparison puts a first; equal builds fall back to the later kept time, so
    // the most recently kept copy sorts ahead.
    const int order = CompareBuilds(BuildKeyOf(a.build), BuildKeyOf(b.build));
    return order != 0 ? order > 0 : a.kept > b.kept;
}

} // namespace

QString ArchivedFirmware::filePath() const
{
    return QDir(folder).filePath(fileName);
}

FirmwareArchive::FirmwareArchive(const QString &downloadDir) : m_root(QDir(downloadDir).filePath(QStringLiteral("archive")))
{
}

std::optional<ArchivedFirmware> FirmwareArchive::keep(const QString &firmwarePath, const QByteArray &catalogue,
                                                       const TAktVersions &entry, const FirmwareVerdict &verdict,
                                                       const QString &keepPath, QString *why)
{
    const QString fileName = QFileInfo(firmwarePath).fileName();
    const QString model = ModelNames()[kCatalogueModelSlot];
    // Only a passing verdict with a plain file name and a plain build is archived, since both
    // become path components.
    if (!verdict.passed() || !IsPlainFileName(fileName) || !isPlainBuild(entry.BuildInfo)) {
        *why = QStringLiteral("only a checked firmware with a plain build and name is kept");
        return std::nullopt;
    }
    ArchivedFirmware e;
    // Model "AB-1 x" with build "v1.2.3-45" lands in archive/AB_1_x/v1.2.3-45.
    e.folder = QDir(m_root).filePath(folderNameOfModel(model) + u'/' + entry.BuildInfo);
    e.fileName = fileName;
    e.model = model;
    e.build = entry.BuildInfo;
    e.sha256 = verdict.sha256;
    e.size = verdict.size;
    e.keyId = verdict.keyId;
    e.kept = QDateTime::currentDateTimeUtc();
    e.catalogue = catalogue;
    e.entry = entry;
    // The same build kept before is replaced whole: a new folder beside it,
    // then a swap, so that a cut never leaves half an entry under the name.
    const QString fresh = e.folder + QStringLiteral(".new");
    // A .new folder left by an earlier failed keep is cleared first, so none of its files can slip
    // into this entry.
    QDir(fresh).removeRecursively();
    if (!QDir().mkpath(fresh)) {
        *why = QStringLiteral("the folder %1 cannot be made").arg(fresh);
        return std::nullopt;
    }
    const QJsonObject facts{{QStringLiteral("file"), e.fileName},   {QStringLiteral("model"), e.model},
                            {QStringLiteral("build"), e.build},     {QStringLiteral("sha256"), e.sha256},
                            {QStringLiteral("size"), e.size},       {QStringLiteral("signer"), e.keyId},
                            {QStringLiteral("kept"), e.kept.toString(Qt::ISODate)}};
    const QString sig = SignaturePathOf(firmwarePath);
    // The steps short-circuit, so the first failure skips the rest; a signature that exists but
    // cannot be copied fails the whole keep.
    bool ok = QFile::copy(firmwarePath, QDir(fresh).filePath(fileName))
        && (!QFileInfo::exists(sig) || QFile::copy(sig, SignaturePathOf(QDir(fresh).filePath(fileName))))
        && WriteWholeFile(QDir(fresh).filePath(kCatalogueFile), catalogue)
        && WriteWholeFile(QDir(fresh).filePath(kFactsFile), QJsonDocument(facts).toJson());
    if (ok) {
        // The old entry goes only after the new one is complete on disk.
        QDir(e.folder).removeRecursively();
        ok = QDir().rename(fresh, e.folder);
    }
    if (!ok) {
        // On any failure the half-built .new folder is removed and the previous entry, if the
        // rename was not reached, stays as it was.
        QDir(fresh).removeRecursively();
        *why = QStringLiteral("the archive in %1 cannot be written").arg(m_root);
        return std::nullopt;
    }
    // With no keepPath, the entry just written is the one protected from pruning.
    prune(model, keepPath.isEmpty() ? e.filePath() : keepPath);
    return e;
}

QList<ArchivedFirmware> FirmwareArchive::entries() const
{
    QList<ArchivedFirmware> list;
    const QDir root(m_root);
    for (const QString &model : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir modelDir(root.filePath(model));
        for (const QString &build : modelDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (const auto e = readEntry(modelDir.filePath(build)))
                list << *e;
        }
    }
    // Sorting newest first here lets find and prune rely on that order.
    std::stable_sort(list.begin(), list.end(), newerFirst);
    return list;
}

std::optional<ArchivedFirmware> FirmwareArchive::find(const QString &build) const
{
    // Builds are matched across all models; the first match in sort order wins, which among equal
    // builds is the latest kept.
    for (const ArchivedFirmware &e : entries()) {
        if (e.build == build)
            return e;
    }
    return std::nullopt;
}

void FirmwareArchive::prune(const QString &model, const QString &keepPath)
{
    // Counts this model's entries from the newest; past kKeepPerModel each goes unless it is the
    // file at keepPath. Were the limit 3, with five entries and the fifth in use, only the fourth
    // would be removed.
    int kept = 0;
    for (const ArchivedFirmware &e : entries()) {
        if (e.model != model)
            continue;
        const bool inUse = QFileInfo(e.filePath()) == QFileInfo(keepPath);
        if (++kept > kKeepPerModel && !inUse)
            QDir(e.folder).removeRecursively();
    }
}

FirmwareVerdict FirmwareArchive::recheck(const ArchivedFirmware &entry, const TrustedKeys &trust,
                                         const std::atomic_bool *cancel)
{
    FirmwareVerdict verdict = VerifyFirmwareFile(entry.filePath(), entry.fileName, trust, cancel);
    // An empty catalogue digest cannot disagree; otherwise it must equal the digest recorded when
    // the file was kept.
    const bool catalogueAgrees = entry.entry.Sha256.isEmpty() || entry.entry.Sha256 == entry.sha256;
    // Only a passing verdict is turned into a refusal; a failing one is returned unchanged with
    // its own reason.
    if (verdict.passed() && (verdict.sha256 != entry.sha256 || verdict.size != entry.size || !catalogueAgrees)) {
        verdict.signature = SignatureState::Refused;
        verdict.refusal = QStringLiteral("the kept file %1 was changed since it was kept").arg(entry.fileName);
    }
    return verdict;
}

QString OfflineText(const ArchivedFirmware &entry)
{
    // The kept time is stored in UTC and shown as a local calendar date.
    return QStringLiteral("Offline: %1, kept %2").arg(entry.fileName, entry.kept.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")));
}

} // namespace naxo
