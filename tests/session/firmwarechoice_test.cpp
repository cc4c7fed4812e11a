// Which firmware the next batch sends: the update check's file, or one
// picked by hand, and what is known of it.
#include "session/firmwarechoice.h"
#include "session/workerregistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

// The file name and the build match, so an adopted file yields expected build "v1.2.3-45".
TAktVersions entry(qint32 status)
{
    TAktVersions e;
    e.Status = status;
    e.FileName = QStringLiteral("NAXO_S_v1.2.3-45.naxo");
    e.BuildInfo = QStringLiteral("v1.2.3-45");
    e.BuildNumber = 12345;
    return e;
}

// What the check hands over: a file (or none) with the digest it took.
FirmwareChoice::CheckOutcome outcome(qint32 status, const QString &file)
{
    FirmwareChoice::CheckOutcome o;
    o.entry = entry(status);
    o.filePath = file;
    // "ab12" is set only when a file is handed over, so a sha256() of "ab12" shows that the
    // check's file was adopted.
    o.verdict.sha256 = file.isEmpty() ? QString() : QStringLiteral("ab12");
    return o;
}

} // namespace

// The check's outcome as plain state: what it adopts, and when not.
TEST(FirmwareChoice, TheCheckAdoptsOnlyAFileItLeftInPlaceAndNeverOverAPick)
{
    // Native separators, because choice.file() is compared in native form.
    const QString folder = QDir::toNativeSeparators(QStringLiteral("/downloads/"));
    const struct {
        const char *name;
        qint32 status;
        bool pickedFirst;
        bool stopped;
        bool adopted;
    } cases[] = {
        {"ready", StatusReady, false, false, true},
        {"blocked, file step succeeded", StatusBlocked, false, false, true},
        {"no catalogue, no file", StatusNoCatalogue, false, false, false},
        {"a file picked by hand stays", StatusReady, true, false, false},
        {"closing", StatusReady, false, true, false},
    };
    for (const auto &c : cases) {
        WorkerRegistry workers;
        FirmwareChoice choice(workers);
        if (c.pickedFirst)
            choice.pick(QStringLiteral("/elsewhere/NAXO_S_v9.9.9-1.naxo"));
        if (c.stopped)
            choice.stop();
        // Only the no-catalogue case hands over no file.
        const bool handedOver = c.status != StatusNoCatalogue;
        choice.checkFinished(outcome(c.status, handedOver ? folder + QStringLiteral("NAXO_S_v1.2.3-45.naxo") : QString()));
        EXPECT_TRUE(choice.checkDone()) << c.name;
        EXPECT_EQ(choice.file() == folder + QStringLiteral("NAXO_S_v1.2.3-45.naxo"), c.adopted) << c.name;
        EXPECT_EQ(choice.sha256() == QStringLiteral("ab12"), c.adopted) << c.name;
        // The adopted file's build, else the one in the hand-picked file's name, else empty.
        const char *expected = c.adopted ? "v1.2.3-45" : c.pickedFirst ? "v9.9.9-1" : "";
        EXPECT_EQ(choice.expectedBuild().text, QString::fromLatin1(expected)) << c.name;
        // A stopped choice keeps a default entry with Status 0; otherwise the entry is kept even
        // when a pick keeps its file.
        EXPECT_EQ(choice.catalogueEntry().Status, c.stopped ? 0 : c.status) << c.name;
        // Workers are joined and released before the registry goes out of scope each round.
        workers.cancelAndJoin(5000);
        workers.releaseFinished();
    }
}

TEST(FirmwareChoice, APickedFilesDigestComesOffTheUiThreadAndALaterPickSupersedesIt)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("NAXO_S_v1.2.3-46.naxo"));
    const QString second = dir.filePath(QStringLiteral("NAXO_S_v1.2.3-47.naxo"));
    // Each file holds its own path, so the two digests differ.
    for (const QString &path : {first, second}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(path.toUtf8());
    }
    WorkerRegistry workers;
    FirmwareChoice choice(workers);
    QStringList picked, digests;
    QObject::connect(&choice, &FirmwareChoice::picked, [&](const QString &name) { picked << name; });
    QObject::connect(&choice, &FirmwareChoice::digestReady, [&](const QString &sha) { digests << sha; });
    choice.pick(first);
    EXPECT_TRUE(choice.digestPending());
    EXPECT_TRUE(choice.sha256().isEmpty());
    // Picked before the first digest is done, so that digest must be dropped.
    choice.pick(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !choice.digestPending(); }, 10000));
    // Leaves time for a late first digest to show up if it were still delivered.
    QTest::qWait(50); // the first pick's digest, if it were still to count
    EXPECT_EQ(picked, QStringList({"NAXO_S_v1.2.3-46.naxo", "NAXO_S_v1.2.3-47.naxo"}));
    ASSERT_EQ(digests.size(), 1) << "only the last pick's digest counts";
    // A SHA-256 digest in hex is 64 characters.
    EXPECT_EQ(digests[0].size(), 64);
    EXPECT_EQ(choice.sha256(), digests[0]);
    EXPECT_EQ(choice.file(), QDir::toNativeSeparators(second));
    EXPECT_EQ(choice.expectedBuild().text, QStringLiteral("v1.2.3-47"));
    // A check that ends now leaves the picked file chosen.
    choice.checkFinished(outcome(StatusReady, dir.filePath(QStringLiteral("NAXO_S_v1.2.3-45.naxo"))));
    EXPECT_EQ(choice.file(), QDir::toNativeSeparators(second));
    workers.cancelAndJoin(5000);
    workers.releaseFinished();
}
