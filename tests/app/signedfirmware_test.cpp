// The window with signed firmware, out of the server's reach, and with a
// bundle from another PC.
#include "minisigntool.h"
#include "net/firmwarearchive.h"
#include "store/firmwarebundle.h"
#include "windowfixture.h"

#include <QDate>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

lab::Scenario twoOutdated()
{
    lab::Scenario s = lab::defaultScenario(3);
    s.devices[0].build = QStringLiteral("v1.2.3-40");
    s.devices[1].build = QStringLiteral("v1.2.3-40");
    s.devices[2].build = QStringLiteral("v1.2.3-45");
    for (auto &d : s.devices)
        d.resetMs = 400;
    return s;
}

QString today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

void updateAndWaitForVerdicts(WindowFixture &w, TMainForm &f)
{
    f.ButtonStartUpdateClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.LabelBatchSummary->text().startsWith(QStringLiteral("Update finished")); },
                                30000))
        << w.info().toStdString();
}

} // namespace

// A changed image with a catalogue that vouches for it, beside the genuine
// signature: the window says why and offers no Start Update; nothing is sent.
TEST(SignedFirmware, TheWindowRefusesAManInTheMiddle)
{
    if (!MinisignTool::available())
        GTEST_SKIP() << "the minisign tool is not installed";
    lab::Scenario s = twoOutdated();
    const SignedRelease release(s, true);
    const MinisignTool &key = release.key;
    WindowFixture w(s);
    w.trustedKeyFiles = {key.pub()};
    TMainForm &form = w.openWithRows(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.session().firmware().checkDone(); }, 15000));
    EXPECT_EQ(form.LabelCheckOutcome->text(),
              QStringLiteral("Update check: Firmware refused: signature does not match the file"));
    EXPECT_FALSE(form.ButtonStartUpdate->isVisible());
    form.ButtonStartUpdateClick();
    QTest::qWait(500);
    EXPECT_EQ(w.count(QStringLiteral("ftp_login")), 0) << "nothing reached any device";
}

// Out of the server's reach, the window takes the firmware an earlier visit
// kept, checks it again, says so, and updates from it.
TEST(SignedFirmware, OfflineTheWindowUpdatesFromTheKeptFirmware)
{
    WindowFixture first(twoOutdated());
    TMainForm &online = first.openWithRows(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return online.session().firmware().checkDone(); }, 15000));
    ASSERT_EQ(FirmwareArchive(online.session().downloadDir()).entries().size(), 1) << "kept by the check";
    first.form.reset();

    lab::Scenario cutOff = twoOutdated();
    cutOff.server.unreachable = true;
    WindowFixture later(cutOff);
    later.dataDir = first.appData.path();
    TMainForm &f = later.openWithRows(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.session().firmware().checkDone(); }, 15000));
    EXPECT_EQ(f.LabelCheckOutcome->text(), QStringLiteral("Update check: Offline: NAXO_S_v1.2.3-45.naxo, kept ") + today());
    EXPECT_TRUE(f.LabelAktFileName->toolTip().contains(QStringLiteral("Not signed: no trusted key is set up")));
    ASSERT_TRUE(f.ButtonStartUpdate->isVisible());
    updateAndWaitForVerdicts(later, f);
    EXPECT_TRUE(f.LabelBatchSummary->text().startsWith(QStringLiteral("Update finished: 2 confirmed, 0 failed")))
        << f.LabelBatchSummary->text().toStdString();
    if (!qEnvironmentVariableIsEmpty("NAXO_SHOTS")) // the docs' picture
        f.grab().save(qEnvironmentVariable("NAXO_SHOTS") + QStringLiteral("/offline.png"));
}

// A bundle exported on a PC that saw the server, imported in the window of
// one that never did: checked, kept, selected, sent; the tooltip names the
// signer.
TEST(SignedFirmware, TheWindowImportsABundleAndUpdatesFromIt)
{
    if (!MinisignTool::available())
        GTEST_SKIP() << "the minisign tool is not installed";
    lab::Scenario s = twoOutdated();
    const SignedRelease release(s);
    const MinisignTool &key = release.key;
    const QTemporaryDir &dir = release.dir;
    QString bundle = dir.filePath(QStringLiteral("v1.2.3-45.naxobundle"));
    {
        WindowFixture online(s);
        online.trustedKeyFiles = {key.pub()};
        TMainForm &form = online.openWithRows(3);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.session().firmware().checkDone(); }, 15000));
        EXPECT_EQ(form.LabelAktFileName->toolTip().section(u'\n', 1), QStringLiteral("Signed by key ") + key.keyId());
        const auto kept = FirmwareArchive(form.session().downloadDir()).find(QStringLiteral("v1.2.3-45"));
        ASSERT_TRUE(kept);
        ASSERT_EQ(ExportBundle(*kept, form.session().firmware().trust(), bundle), QString());
    }
    s.server.unreachable = true;
    WindowFixture w(s);
    w.trustedKeyFiles = {key.pub()};
    w.bundleChoice = bundle;
    TMainForm &form = w.openWithRows(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.session().firmware().checkDone(); }, 15000));
    form.ButtonImportBundleClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.info().startsWith(QStringLiteral("Imported ")); }, 10000)) << w.info().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.session().firmware().digestPending(); }, 10000));
    EXPECT_EQ(form.LabelAktFileName->toolTip().section(u'\n', 1), QStringLiteral("Signed by key ") + key.keyId());
    updateAndWaitForVerdicts(w, form);
    EXPECT_TRUE(form.LabelBatchSummary->text().startsWith(QStringLiteral("Update finished: 2 confirmed, 0 failed")));
}

// A device newer than the firmware, ticked by hand: asked once; no starts
// nothing, yes sends it.
TEST(SignedFirmware, TheWindowAsksBeforeADowngrade)
{
    lab::Scenario s = twoOutdated();
    s.devices[2].build = QStringLiteral("v1.2.4-1");
    WindowFixture w(s);
    TMainForm &f = w.openWithRows(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ButtonStartUpdate->isVisible(); }, 15000));
    const int newer = f.session().table().findByIp(w.lab.ip(2));
    EXPECT_EQ(f.session().table().rowAt(newer).Update, StageCode(JobStage::NotSelected)) << "never ticked by the rule";
    f.session().toggleUpdate(newer);
    f.ButtonStartUpdateClick();
    ASSERT_EQ(w.downgradeQuestions.size(), 1);
    EXPECT_TRUE(w.downgradeQuestions[0].contains(QStringLiteral("older than the device's build")));
    EXPECT_FALSE(f.session().batchRunning());
    w.downgradeAnswer = true;
    updateAndWaitForVerdicts(w, f);
    EXPECT_EQ(w.downgradeQuestions.size(), 2);
    EXPECT_EQ(w.count(QStringLiteral("ftp_stored"), QStringLiteral("dev3")), 1);
}
