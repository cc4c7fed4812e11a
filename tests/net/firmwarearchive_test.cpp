// The archive of checked firmware and the bundles that carry it between PCs.
#include "minisigntool.h"
#include "net/firmwarearchive.h"
#include "store/firmwarebundle.h"
#include "store/sqlitedb.h"

#include "../qtprint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

// Builds a file name from a build minor: 45 gives NAXO_S_v1.2.3-45.naxo, the name the signature
// test signs and exports.
QString nameOf(int minor)
{
    return QStringLiteral("NAXO_S_v1.2.3-%1.naxo").arg(minor);
}

// A firmware as the check leaves it: the file, its catalogue, its verdict.
struct Fetched {
    QString path;
    QByteArray catalogue;
    TAktVersions entry;
    FirmwareVerdict verdict;
};

// Writes 1000 + minor bytes of the letter 'a' + minor % 26, for example 1012 bytes of 'm' for
// minor 12. Each minor therefore has its own size and digest. The file is signed when a signer is
// given, then a catalogue naming it is built and parsed back, and the file is verified against
// trust.
Fetched fetched(const QString &folder, int minor, const TrustedKeys &trust = {}, const MinisignTool *signer = nullptr)
{
    Fetched f;
    f.path = QDir(folder).filePath(nameOf(minor));
    QFile file(f.path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(1000 + minor, char('a' + minor % 26)));
    file.close();
    if (signer)
        signer->sign(f.path);
    // Lines end in CRLF, and build info and minor are separate keys. The parsed entry joins them
    // as v1.2.3-<minor>, which the first test asserts.
    f.catalogue = QStringLiteral("Blocked=false\r\nNAXO S Build Info=v1.2.3\r\nNAXO S Build Minor=%1\r\n"
                                 "NAXO S FileName=%2\r\nNXAO S FileSize=%3\r\n")
                      .arg(minor)
                      .arg(nameOf(minor))
                      .arg(1000 + minor)
                      .toLatin1();
    Catalogue::fromBytes(f.catalogue).readModelEntry(ModelNames()[kCatalogueModelSlot], f.entry);
    // Verified under the same name the catalogue entry gives, so name and file agree.
    f.verdict = VerifyFirmwareFile(f.path, nameOf(minor), trust);
    return f;
}

} // namespace

TEST(FirmwareArchive, KeepsTheNewestFiveAndNeverTheOneInUse)
{
    QTemporaryDir downloads;
    FirmwareArchive archive(downloads.path());
    QString why;
    const Fetched oldest = fetched(downloads.path(), 1);
    ASSERT_EQ(oldest.entry.BuildInfo, QStringLiteral("v1.2.3-1"));
    // An empty in-use path protects nothing yet. The returned entry's filePath is then passed as
    // the one in use for every later keep.
    const auto inUse = archive.keep(oldest.path, oldest.catalogue, oldest.entry, oldest.verdict, QString(), &why);
    ASSERT_TRUE(inUse) << why;
    // Seven builds are kept while build 1 is in use. Only the newest five stay (12, 10, 9, 7, 5),
    // so 3 is dropped, while 1 stays even though it is the oldest.
    for (int minor : {10, 3, 7, 12, 5, 9}) { // in no order
        const Fetched f = fetched(downloads.path(), minor);
        ASSERT_TRUE(archive.keep(f.path, f.catalogue, f.entry, f.verdict, inUse->filePath(), &why)) << why;
    }
    QStringList builds;
    for (const ArchivedFirmware &e : archive.entries())
        builds << e.build;
    // entries() lists builds highest minor first, whatever order they were kept in, with the
    // in-use build after them.
    EXPECT_EQ(builds, QStringList({"v1.2.3-12", "v1.2.3-10", "v1.2.3-9", "v1.2.3-7", "v1.2.3-5", "v1.2.3-1"}))
        << "the newest five, and the one in use";
    const ArchivedFirmware newest = archive.entries().first();
    // A fresh fetch of minor 12 writes identical bytes, so its digest is the reference for the
    // kept copy.
    EXPECT_EQ(newest.sha256, fetched(downloads.path(), 12).verdict.sha256);
    // OfflineText gives the day the entry was kept, which in this run is today.
    EXPECT_EQ(OfflineText(newest), QStringLiteral("Offline: NAXO_S_v1.2.3-12.naxo, kept %1")
                                      .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    EXPECT_TRUE(FirmwareArchive::recheck(newest, {}).passed());
    // A kept file changed on disk is refused, never sent.
    QFile file(newest.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // One 'm' at offset 10 becomes 'X'. The size stays 1012 bytes, so only the digest can show the
    // change.
    file.seek(10);
    file.write("X");
    file.close();
    const FirmwareVerdict changed = FirmwareArchive::recheck(newest, {});
    EXPECT_FALSE(changed.passed());
    EXPECT_EQ(changed.refusal, QStringLiteral("the kept file NAXO_S_v1.2.3-12.naxo was changed since it was kept"));
    // Only a checked firmware with a plain build goes in.
    Fetched unchecked = fetched(downloads.path(), 13);
    // An empty sha256 on its own makes keep refuse, even though the file and catalogue are sound.
    unchecked.verdict.sha256.clear();
    EXPECT_FALSE(archive.keep(unchecked.path, unchecked.catalogue, unchecked.entry, unchecked.verdict, QString(), &why));
}

// A bundle is checked whole on import: what is refused leaves nothing in
// the archive.
TEST(FirmwareBundle, ExportedOnOnePcImportedOnAnotherAndRefusedWholeWhenChanged)
{
    // Keys and signatures come from the minisign tool, so the test is skipped rather than failed
    // where the tool cannot run.
    if (!MinisignTool::available())
        GTEST_SKIP() << "the minisign tool is not installed";
    QTemporaryDir tmp;
    const MinisignTool signer = MinisignTool::make(tmp.path(), QStringLiteral("release"));
    const MinisignTool stranger = MinisignTool::make(tmp.path(), QStringLiteral("stranger"));
    // Only the release key is trusted here; the stranger's key is used at the end to show that a
    // signer this PC does not trust is refused.
    const TrustedKeys trust = LoadTrustedKeys(QString(), {signer.pub()});
    const QString onlinePc = tmp.filePath(QStringLiteral("online"));
    QDir().mkpath(onlinePc);
    FirmwareArchive online(onlinePc);
    const Fetched f = fetched(onlinePc, 45, trust, &signer);
    ASSERT_EQ(f.verdict.signature, SignatureState::Verified) << f.verdict.refusal;
    QString why;
    ASSERT_TRUE(online.keep(f.path, f.catalogue, f.entry, f.verdict, QString(), &why)) << why;
    const QString bundle = tmp.filePath(QStringLiteral("v1.2.3-45.naxobundle"));
    // An empty returned string means the export succeeded; any other string is the reason it
    // failed.
    ASSERT_EQ(ExportBundle(*online.find(QStringLiteral("v1.2.3-45")), trust, bundle), QString());
    EXPECT_FALSE(ExportBundle(*online.find(QStringLiteral("v1.2.3-45")), trust, bundle).isEmpty()) << "never over a file";

    const QString offlinePc = tmp.filePath(QStringLiteral("offline"));
    QDir().mkpath(offlinePc);
    FirmwareArchive offline(offlinePc);
    // The offline archive starts empty in its own folder and trusts the same key, as a second PC
    // would.
    const auto imported = ImportBundle(bundle, offline, trust, &why);
    ASSERT_TRUE(imported) << why;
    EXPECT_EQ(imported->sha256, f.verdict.sha256);
    EXPECT_EQ(imported->keyId, signer.keyId());
    EXPECT_TRUE(FirmwareArchive::recheck(*imported, trust).passed());

    // Each changed copy is refused whole.
    const struct {
        const char *name;
        const char *sql; // run on a copy of the bundle
        const TrustedKeys *trust;
        // A fragment that the refusal text must contain, not its full wording.
        const char *why;
    } cases[] = {
        {"another image under the same name", "UPDATE sqlar SET data = zeroblob(1045) WHERE name LIKE '%.naxo'", &trust,
         "the bundle's firmware does not match its digest"},
        {"a digest recorded for other bytes",
         "UPDATE sqlar SET data = CAST('{\"sha256\": \"' || printf('%064d', 0) || '\"}' AS BLOB) WHERE name = 'kept.json';"
         "UPDATE sqlar SET sz = length(data) WHERE name = 'kept.json'",
         &trust, "the bundle's firmware does not match its digest"},
        {"no signature while keys are trusted", "DELETE FROM sqlar WHERE name LIKE '%.minisig'", &trust,
         "firmware not signed: no signature"},
        {"a compressed member", "UPDATE sqlar SET sz = sz + 1 WHERE name = 'NAXOInfo'", &trust, "compressed member"},
        {"no catalogue", "DELETE FROM sqlar WHERE name = 'NAXOInfo'", &trust, "is not a firmware bundle"},
        {"not an archive at all", "DROP TABLE sqlar; CREATE TABLE other(x)", &trust, "is not a firmware bundle"},
    };
    // The bundle is an SQLite archive with a sqlar table, so each case changes a fresh copy with
    // plain SQL and imports it into an archive of its own.
    for (const auto &c : cases) {
        const QString copy = tmp.filePath(QStringLiteral("changed.naxobundle"));
        // Removed first because QFile::copy does not overwrite an existing file.
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(bundle, copy));
        {
            // The inner scope closes the database before the import opens the same file.
            SqliteDatabase db;
            ASSERT_TRUE(db.open(copy, SqliteDatabase::Mode::ReadWriteCreate));
            ASSERT_TRUE(db.exec(c.sql)) << c.name << ": " << db.error();
        }
        // &c - cases is the case's index, so each case gets its own folder, for example pc-0 for
        // the first.
        const QString pc = tmp.filePath(QStringLiteral("pc-%1").arg(int(&c - cases)));
        FirmwareArchive archive(pc);
        const auto result = ImportBundle(copy, archive, *c.trust, &why);
        EXPECT_FALSE(result) << c.name;
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.why))) << c.name << ": " << why;
        // A refused import must leave no entry at all in the archive, not even part of one.
        EXPECT_TRUE(archive.entries().isEmpty()) << c.name;
    }
    // Signed by a key this PC does not trust.
    const TrustedKeys other = LoadTrustedKeys(QString(), {stranger.pub()});
    FirmwareArchive elsewhere(tmp.filePath(QStringLiteral("elsewhere")));
    // This PC trusts only the stranger's key, so the release signature that was accepted above is
    // now refused.
    EXPECT_FALSE(ImportBundle(bundle, elsewhere, other, &why));
    EXPECT_TRUE(why.startsWith(QStringLiteral("firmware not signed by a trusted key"))) << why;
    // Random bytes are no bundle.
    QFile junk(tmp.filePath(QStringLiteral("junk.naxobundle")));
    junk.open(QIODevice::WriteOnly);
    // 4096 bytes of 'j' are not an SQLite file, so the import must refuse them.
    junk.write(QByteArray(4096, 'j'));
    junk.close();
    EXPECT_FALSE(ImportBundle(junk.fileName(), elsewhere, trust, &why));
}
