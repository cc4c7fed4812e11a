/*
 * Tests that drive the main window through WindowFixture against simulated devices and an update
 * server, covering a batch update of several outdated devices, the Select All toggle, a device
 * whose failure outlasts the batch, the close guard with a manual firmware choice, a window that
 * starts nothing once closing has begun, and the per-device update log dialog. Where a call may
 * open a modal dialog, each test first queues a single-shot timer that inspects and closes the
 * dialog from inside the dialog's own event loop. The order of that timer and the call matters,
 * because the call does not return while the dialog is open. Progress is read either from the
 * session's device table or from what the window shows.
 */
#include "app/updatelogdialog.h"
#include "windowfixture.h"

#include <QTextDocument>
#include <QClipboard>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>

using namespace naxo;

namespace {

// Builds four devices: three run "v1.2.3-40" and the fourth runs "v1.2.3-45", the build the
// default server offers. A 700 ms reset delay on the three outdated devices leaves a stretch after
// their jobs end in which the window is still waiting for them.
lab::Scenario threeOutdated()
{
    lab::Scenario s = lab::defaultScenario(4);
    for (int k = 0; k < 3; ++k) {
        s.devices[k].build = QStringLiteral("v1.2.3-40");
        s.devices[k].resetMs = 700;
    }
    s.devices[3].build = QStringLiteral("v1.2.3-45"); // current
    return s;
}

// Presses "Select Network Adapter"; whether a dialog opened (it is closed).
bool adapterDialogOpens(TMainForm &f)
{
    bool opened = false;
    // The timer is queued before the click because the click may block in a modal dialog's event
    // loop, and the timer fires inside that loop. If no dialog opens, the timer finds no modal
    // widget and opened stays false. The 200 ms wait lets the 100 ms timer fire in that case.
    QTimer::singleShot(100, [&opened] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            opened = true;
            modal->close();
        }
    });
    f.ButtonSelectNetworkClick();
    QTest::qWait(200);
    return opened;
}

} // namespace

TEST(Batch, ThreeDevicesUpdateAtOnceAndComeBack)
{
    WindowFixture w(threeOutdated());
    TMainForm &f = w.openWithRows(4);
    // Holds one list per outdated device. A code is appended only when it differs from the last
    // one recorded, so each list holds the row's transitions rather than every repaint.
    QList<QList<int>> codes(3);
    // Follow each row's code as the window shows it.
    QObject::connect(f.Grid1->model(), &QAbstractItemModel::dataChanged, [&] {
        for (int k = 0; k < 3; ++k) {
            // The row is looked up by IP on each signal rather than by a stored row index.
            const int pos = f.session().table().findByIp(w.lab.ip(k));
            const int code = f.session().table().rowAt(pos).Update;
            if (codes[k].isEmpty() || codes[k].last() != code)
                codes[k] << code;
        }
    });
    // Only the three outdated rows are ticked, so the ledger counts 3 jobs and the fourth device
    // is left out.
    QTest::keyClick(&f, Qt::Key_Return); // Enter presses the default button
    EXPECT_TRUE(f.session().batchRunning());
    EXPECT_EQ(f.session().ledger().counts().total, 3);
    EXPECT_FALSE(f.ButtonStartUpdate->isVisible());
    EXPECT_FALSE(f.ButtonSelectAll->isVisible());
    EXPECT_FALSE(f.ButtonAktualisieren->isVisible());
    EXPECT_EQ(w.info(), QStringLiteral("Updating selected devices"));

    // Clicks on Update cells and "Select all" change nothing while it runs.
    f.Grid1CellClick(1, f.session().table().findByIp(w.lab.ip(3)));
    EXPECT_EQ(w.row(w.lab.ip(3)).Update, 0);
    f.ButtonSelectAllClick();
    EXPECT_EQ(w.row(w.lab.ip(3)).Update, 0);

    // Jobs ending is not the end of the batch: the resetting devices still owe a verdict.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.session().runner().jobsLeft() == 0; }, 20000));
    // The jobs have ended; the info line says what the tool waits for, and
    // the batch stays open until the last verdict: nothing new starts, and
    // no tick changes, on the rows that are resetting.
    EXPECT_TRUE(w.info().startsWith(QStringLiteral("Waiting for "))) << w.info().toStdString();
    EXPECT_TRUE(f.session().batchRunning());
    EXPECT_FALSE(f.ButtonStartUpdate->isVisible());
    f.ButtonSelectAllClick();
    // A second batch is refused while the first is still waiting for verdicts.
    EXPECT_FALSE(f.session().startBatch());
    // Then the devices come back from their reset: "Reset OK" with the new build.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.session().batchRunning(); }, 20000));
    EXPECT_TRUE(f.ButtonStartUpdate->isVisible());
    EXPECT_TRUE(f.ButtonSelectAll->isVisible());
    EXPECT_EQ(w.info(), QStringLiteral("Searching for devices in the network"));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(w.row(w.lab.ip(k)).Progress, QStringLiteral("Reset OK")) << k;
        EXPECT_EQ(w.row(w.lab.ip(k)).Update, 0) << k;
        // This guard keeps the mid(0, 3) below from comparing a shorter list. Each row is expected
        // to pass through 2, 3 and 4 in that order, and the last check expects it to end at 0.
        ASSERT_GE(codes[k].size(), 3) << k;
        EXPECT_EQ(codes[k].mid(0, 3), QList<int>({2, 3, 4})) << k;
        EXPECT_EQ(codes[k].last(), 0) << k;
    }
    // The lab counts its "ftp_stored" events, both per device and in total: three uploads, none of
    // them to dev4.
    EXPECT_EQ(w.count(QStringLiteral("ftp_stored"), QStringLiteral("dev4")), 0) << "up-to-date device untouched";
    EXPECT_EQ(w.count(QStringLiteral("ftp_stored")), 3);
}

// Both devices run "v9.0.0-1", so neither is ticked when the window opens. Start Update then
// starts no batch, but it still sets the info line.
TEST(Batch, NothingTickedAndSelectAllCycle)
{
    lab::Scenario s = lab::defaultScenario(2);
    s.devices[0].build = s.devices[1].build = QStringLiteral("v9.0.0-1");
    WindowFixture w(s);
    TMainForm &f = w.openWithRows(2);
    f.ButtonStartUpdateClick();
    EXPECT_FALSE(f.session().batchRunning());
    EXPECT_EQ(w.info(), QStringLiteral("Updating selected devices"));
    EXPECT_TRUE(f.ButtonStartUpdate->isVisible());
    EXPECT_EQ(f.ButtonSelectAll->text(), QStringLiteral("Select All"));
    f.ButtonSelectAllClick();
    EXPECT_EQ(f.ButtonSelectAll->text(), QStringLiteral("Deselect All"));
    // Select All ticks every row (Update 1) and switches to "Deselect All". A second press clears
    // the ticks and restores the label.
    EXPECT_EQ(w.row(w.lab.ip(0)).Update, 1);
    EXPECT_EQ(w.row(w.lab.ip(1)).Update, 1);
    f.ButtonSelectAllClick();
    EXPECT_EQ(f.ButtonSelectAll->text(), QStringLiteral("Select All"));
    EXPECT_EQ(w.row(w.lab.ip(0)).Update, 0);
}

// Device 1 refuses the upload while device 0 updates and resets after 300 ms. The failed row must
// keep its text and failure code even after the batch ends and a new search runs.
TEST(Batch, FailingDeviceKeepsItsFailureWhileOthersSucceed)
{
    lab::Scenario s = lab::defaultScenario(2);
    s.devices[0].build = s.devices[1].build = QStringLiteral("v1.0.0-1");
    s.devices[0].resetMs = 300;
    s.devices[1].ftpRefuse = true;
    WindowFixture w(s);
    TMainForm &f = w.openWithRows(2);
    f.ButtonStartUpdateClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.session().batchRunning(); }, 20000));
    EXPECT_EQ(w.row(w.lab.ip(1)).Progress, QStringLiteral("Update failed: upload (refused)"));
    EXPECT_EQ(w.row(w.lab.ip(1)).Update, StageCode(JobStage::Failed)) << "the failure glyph";
    // Device 0's "Reset OK" is awaited on its own, after the batch has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.row(w.lab.ip(0)).Progress == QStringLiteral("Reset OK"); }, 10000));
    // Later discovery rounds leave the failure standing.
    f.session().startSearch();
    QTest::qWait(300);
    EXPECT_EQ(w.row(w.lab.ip(1)).Progress, QStringLiteral("Update failed: upload (refused)"));
}

TEST(Batch, CloseGuardAndManualFirmware)
{
    lab::Scenario s = lab::defaultScenario(1);
    s.devices[0].build = QStringLiteral("v1.0.0-1");
    // At 20000 bytes/s a 400000-byte image takes about 20 s to upload, which leaves time to try
    // closing the window mid-upload.
    s.devices[0].ftpBytesPerSec = 20000; // slow enough to close mid-upload
    s.server.size = 400000;
    WindowFixture w(s);
    TMainForm &f = w.openWithRows(1);

    // Manual choice: cancel keeps everything, a file replaces the catalogue's.
    const QString before = f.session().firmware().file();
    EXPECT_EQ(f.firmwareDialogFolder(), f.session().downloadDir()) << "the dialog first opens where firmware lives";
    // No choice is set on the fixture, so the chooser returns nothing and the firmware and dialog
    // folder stay as they were.
    f.ButtonLoadFirmwareClick();
    EXPECT_EQ(f.session().firmware().file(), before);
    EXPECT_EQ(f.firmwareDialogFolder(), f.session().downloadDir()) << "a cancelled dialog changes nothing";
    const QString manual = w.appData.path() + QStringLiteral("/manual.naxo");
    QFile file(manual);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(w.lab.image());
    file.close();
    w.firmwareChoice = manual;
    f.ButtonLoadFirmwareClick();
    EXPECT_EQ(f.session().firmware().file(), QDir::toNativeSeparators(manual));
    // The label first carries "(checking…)" and loses it once the digest is ready.
    EXPECT_EQ(f.LabelAktFileName->text(), QStringLiteral("manual.naxo (checking\u2026)"))
        << "the digest is taken off the UI thread";
    EXPECT_EQ(w.info(), QStringLiteral("NAXO Update File was selected manually"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.LabelAktFileName->text() == QStringLiteral("manual.naxo"); }, 5000));
    EXPECT_EQ(f.LabelAktFileName->toolTip(),
              QStringLiteral("SHA-256: ") + f.session().firmware().sha256()
                  + QStringLiteral("\nNot signed: no trusted key is set up, only the catalogue's size and digest are checked"));
    // A SHA-256 digest written in hex is 64 characters long.
    EXPECT_EQ(f.session().firmware().sha256().size(), 64);
    EXPECT_EQ(f.firmwareDialogFolder(), QFileInfo(manual).absolutePath()) << "then where the last file was";

    f.ButtonStartUpdateClick();
    ASSERT_TRUE(f.session().batchRunning());
    // With stopAnswer false, the confirmation is refused, so the close is rejected and the batch
    // goes on.
    w.stopAnswer = false;
    EXPECT_FALSE(f.close());
    EXPECT_EQ(w.confirmCalls, 1);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.session().batchRunning());
    f.ButtonLoadFirmwareClick();
    // Only the two earlier Load Firmware presses reached the chooser. The press during the batch
    // did not.
    EXPECT_EQ(w.chooserCalls, 2) << "no manual choice while a batch runs";
    EXPECT_FALSE(adapterDialogOpens(f)) << "no adapter choice while a batch runs";

    // With stopAnswer true, the close is accepted. It must stop and join every worker within 5 s
    // despite the slow upload.
    w.stopAnswer = true;
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(f.close());
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(f.session().runningWorkers(), 0) << "jobs were stopped and joined";
    w.form.reset(); // nothing calls into the window after this
    QTest::qWait(200);
}

// The window is closed before any batch starts. After that, Enter, Start Update and Select Network
// Adapter each start nothing, and the lab records no FTP login.
TEST(Batch, NothingStartsOnceTheWindowIsClosing)
{
    lab::Scenario s = lab::defaultScenario(2);
    s.devices[0].build = s.devices[1].build = QStringLiteral("v1.0.0-1");
    WindowFixture w(s);
    TMainForm &f = w.openWithRows(2);
    ASSERT_TRUE(f.ButtonStartUpdate->isVisible());
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(f.session().closing());
    f.show(); // even a window shown again after closing starts nothing
    QTest::keyClick(&f, Qt::Key_Return);
    f.ButtonStartUpdateClick();
    EXPECT_FALSE(adapterDialogOpens(f)) << "no adapter choice once closing has begun";
    EXPECT_FALSE(f.session().batchRunning());
    EXPECT_EQ(w.count(QStringLiteral("ftp_login")), 0);
}

// Lets one update finish, then opens its log dialog. The log lines carry a UTC ISO-8601 timestamp
// followed by two spaces and the text, from "Upload 0%" to "Reset OK". Copy must put exactly the
// shown text on the clipboard.
TEST(Batch, UpdateLogDialogShowsEveryReportAndCopiesThem)
{
    lab::Scenario s = lab::defaultScenario(1);
    s.devices[0].build = QStringLiteral("v1.0.0-1");
    s.devices[0].name = QStringLiteral("Truss L1");
    s.devices[0].resetMs = 300;
    WindowFixture w(s);
    TMainForm &f = w.openWithRows(1);
    f.ButtonStartUpdateClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.row(w.lab.ip(0)).Progress == QStringLiteral("Reset OK"); }, 15000));
    // The Update Progress tooltip shows the whole current text, as plain
    // text (escaped, so that a reply that looks like HTML is not rendered).
    EXPECT_EQ(f.Grid1->model()->index(0, int(Field::Progress)).data(Qt::ToolTipRole).toString(),
              Qt::convertFromPlainText(QStringLiteral("Reset OK"), Qt::WhiteSpaceNormal));

    QString shown;
    // Queued before showUpdateLog because that call blocks in the modal dialog until the timer
    // clicks Close.
    QTimer::singleShot(100, [&] {
        auto *dialog = qobject_cast<UpdateLogDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = dialog->logText->toPlainText();
        EXPECT_TRUE(dialog->windowTitle().contains(QStringLiteral("Truss L1")));
        dialog->copyButton->click();
        // Where the docs' picture comes from: NAXO_SHOTS=<folder>.
        if (!qEnvironmentVariableIsEmpty("NAXO_SHOTS"))
            dialog->grab().save(qEnvironmentVariable("NAXO_SHOTS") + QStringLiteral("/update-log.png"));
        dialog->closeButton->click();
    });
    f.showUpdateLog(0);
    const QStringList lines = shown.split(u'\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("  Upload 0%"))) << lines.first().toStdString();
    EXPECT_TRUE(lines.contains(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[0-9:.]+Z  Please wait$"))));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("  Reset OK")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
}
