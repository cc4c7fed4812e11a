/*
 * Drives the main window through a simulated lab of four devices to check keyboard use, the
 * accessibility tree, the CSV export and the status bar's update-check outcome. Each test builds a
 * scenario, opens the window through WindowFixture and waits for the rows to appear. Rows are
 * found by device IP, not by position, because the table's order is not fixed. The export and
 * status tests read what the user would see: the written file, the info text and the label's
 * tooltip.
 */
#include "core/batchreport.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QFile>
#include <QProgressBar>
#include <QStatusBar>

using namespace naxo;

namespace {

// Two devices share one build and the other two share a different one. The tests then expect the
// rows of devices 0 and 1 to be "selected" and the rows of devices 2 and 3 to be "not selected".
lab::Scenario twoOfFourOutdated()
{
    lab::Scenario s = lab::defaultScenario(4);
    s.devices[0].build = s.devices[1].build = QStringLiteral("v1.2.3-40");
    s.devices[2].build = s.devices[3].build = QStringLiteral("v1.2.3-45");
    return s;
}

// Every accessible object under root, depth first.
QList<QAccessibleInterface *> accessibleTree(QAccessibleInterface *root)
{
    // The root comes first, then each child's whole subtree in order. Children that come back null
    // are skipped, so a partly built tree cannot stop the walk.
    QList<QAccessibleInterface *> all{root};
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface *child = root->child(i))
            all << accessibleTree(child);
    }
    return all;
}

} // namespace

TEST(Access, TabReachesEveryButtonAndTheGridAndSpaceTicksTheCurrentRow)
{
    lab::Scenario s = twoOfFourOutdated();
    // At 20000 bytes per second, device 0's upload is still under way when the test ends, so the
    // Space key below is pressed while the batch is running.
    s.devices[0].ftpBytesPerSec = 20000; // still uploading when the test ends
    WindowFixture w(s);
    TMainForm &f = w.openWithRows(4);
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.ButtonLoadFirmware->setFocus();
    // Tab through the window; inside the grid Tab moves between cells, as
    // it always has, and Ctrl+Tab leaves it.
    QSet<QWidget *> reached;
    // The loop makes twenty presses, more than the window has stops, so every control in the tab
    // order is reached and recorded. In the grid, a plain Tab has to leave focus where it is, and
    // Ctrl+Tab then moves on.
    for (int n = 0; n < 20; ++n) {
        QWidget *now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        reached << now;
        if (now == f.Grid1) {
            QTest::keyClick(now, Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), f.Grid1) << "Tab stays in the grid";
            QTest::keyClick(now, Qt::Key_Tab, Qt::ControlModifier);
        } else {
            QTest::keyClick(now, Qt::Key_Tab);
        }
    }
    // And Ctrl+Shift+Tab goes back out of it.
    f.Grid1->setFocus();
    QTest::keyClick(f.Grid1, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    // The select-network button comes just before the grid in the tab order, so Ctrl+Shift+Tab
    // from the grid lands on it.
    EXPECT_EQ(QApplication::focusWidget(), f.ButtonSelectNetwork);
    for (QWidget *control : std::initializer_list<QWidget *>{f.ButtonLoadFirmware, f.ButtonSelectNetwork, f.Grid1,
                                                             f.ButtonSelectAll, f.ButtonStartUpdate, f.ButtonAktualisieren})
        EXPECT_TRUE(reached.contains(control)) << control->objectName().toStdString();

    const int row = f.session().table().findByIp(w.lab.ip(0));
    f.Grid1->setFocus();
    f.Grid1->setCurrentIndex(f.Grid1->model()->index(row, int(Field::Name)));
    // Space toggles the current row in the same way a click does: selected to not selected with
    // "Disable Update", then back again with "Enable Update".
    QTest::keyClick(f.Grid1, Qt::Key_Space);
    EXPECT_EQ(f.session().table().rowAt(row).Update, StageCode(JobStage::NotSelected));
    EXPECT_EQ(w.info(), QStringLiteral("Disable Update"));
    QTest::keyClick(f.Grid1, Qt::Key_Space);
    EXPECT_EQ(f.session().table().rowAt(row).Update, StageCode(JobStage::Selected));
    EXPECT_EQ(w.info(), QStringLiteral("Enable Update"));

    // The same rule as the click: no change while a batch runs.
    ASSERT_TRUE(f.session().startBatch());
    // The row's value is taken after the batch has started. The value after Space must equal it,
    // whatever stage the row had reached by then.
    const qint32 during = f.session().table().rowAt(f.session().table().findByIp(w.lab.ip(2))).Update;
    f.Grid1->setCurrentIndex(f.Grid1->model()->index(f.session().table().findByIp(w.lab.ip(2)), 0));
    QTest::keyClick(f.Grid1, Qt::Key_Space);
    EXPECT_EQ(f.session().table().rowAt(f.session().table().findByIp(w.lab.ip(2))).Update, during);
}

TEST(Access, TheAccessibilityTreeNamesEveryControlAndReadsTheGrid)
{
    WindowFixture w(twoOfFourOutdated());
    TMainForm &f = w.openWithRows(4);
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&f);
    ASSERT_NE(root, nullptr);
    const QList<QAccessibleInterface *> tree = accessibleTree(root);

    QStringList buttons;
    QAccessibleInterface *grid = nullptr;
    for (QAccessibleInterface *a : tree) {
        // Only visible push buttons are checked. Each one must have a name and be focusable, and
        // its name is collected for the list below.
        if (a->role() == QAccessible::PushButton && !a->state().invisible) {
            EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
            EXPECT_TRUE(a->state().focusable) << a->text(QAccessible::Name).toStdString();
            buttons << a->text(QAccessible::Name);
        }
        if (a->role() == QAccessible::Table)
            grid = a;
        // Progress bars and images carry no text of their own, so they need an accessible name to
        // be read at all.
        if (a->role() == QAccessible::ProgressBar || a->role() == QAccessible::Graphic) {
            EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << int(a->role());
        }
    }
    for (const char *name : {"Select Firmware Manually", "Select Network Adapter", "Select all", "Start Update", "Refresh"})
        EXPECT_TRUE(buttons.contains(QString::fromLatin1(name))) << name << " in " << buttons.join(u',').toStdString();

    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->text(QAccessible::Name), QStringLiteral("Devices in the Network"));
    QAccessibleTableInterface *table = grid->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 4);
    EXPECT_EQ(table->columnDescription(int(Field::IpAddress)), QStringLiteral("IP-Address"));
    const int row = f.session().table().findByIp(w.lab.ip(0));
    // The table interface must read back the same cell text that the grid shows, here the device's
    // IP and its selection word.
    EXPECT_EQ(table->cellAt(row, int(Field::IpAddress))->text(QAccessible::Name), w.lab.ip(0));
    EXPECT_EQ(table->cellAt(row, int(Field::Update))->text(QAccessible::Name), QStringLiteral("selected"));
    const int current = f.session().table().findByIp(w.lab.ip(2));
    EXPECT_EQ(table->cellAt(current, int(Field::Update))->text(QAccessible::Name), QStringLiteral("not selected"));
    EXPECT_EQ(table->cellAt(current, int(Field::BuildInfo))->text(QAccessible::Name), QStringLiteral("v1.2.3-45"));
}

TEST(Access, ExportWritesEveryColumnUnderTheGridsCaptions)
{
    WindowFixture w(twoOfFourOutdated());
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("devices.csv"));
    w.exportChoice = path;
    TMainForm &f = w.openWithRows(4);
    // The hidden FPGA column makes sure the export takes every field from the model, not just the
    // visible columns.
    ASSERT_TRUE(f.Grid1->isColumnHidden(int(Field::FPGA))) << "the compact layout hides columns";
    ASSERT_TRUE(f.exportDeviceList());
    EXPECT_EQ(w.info(), QStringLiteral("Device list exported: ") + QDir::toNativeSeparators(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    // One header line and one line for each of the four devices.
    ASSERT_EQ(lines.size(), 5);
    QStringList captions;
    for (int c = 0; c < kFieldCount; ++c)
        captions << f.Grid1->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(QString::fromUtf8(lines[0]).trimmed(), captions.join(u','));
    const int row = f.session().table().findByIp(w.lab.ip(0));
    // Data lines follow the header in table order, so the device's row is found one line further
    // down.
    const QStringList cells = QString::fromUtf8(lines[row + 1]).trimmed().split(u',');
    ASSERT_EQ(cells.size(), kFieldCount);
    EXPECT_EQ(cells[int(Field::IpAddress)], w.lab.ip(0));
    EXPECT_EQ(cells[int(Field::Update)], QStringLiteral("selected"));
    EXPECT_EQ(cells[int(Field::FPGA)], f.session().table().rowAt(row).FPGA);
    EXPECT_FALSE(cells[int(Field::FPGA)].isEmpty());

    // A folder that does not exist makes the write fail: the call returns false and the reason
    // goes to the info text.
    w.exportChoice = out.filePath(QStringLiteral("no/such/folder/devices.csv"));
    EXPECT_FALSE(f.exportDeviceList());
    EXPECT_TRUE(w.info().startsWith(QStringLiteral("Device list not exported: "))) << w.info().toStdString();
    // An empty choice stands for a cancelled save dialog, which also returns false.
    w.exportChoice.clear(); // cancelled
    EXPECT_FALSE(f.exportDeviceList());
}

TEST(Access, TheUpdateChecksOutcomeStaysInTheStatusBar)
{
    // Each case sets one server knob and gives the label text it expects. The firmware flag says
    // whether the tooltip should give a file size in bytes.
    const struct {
        const char *name;
        std::function<void(lab::ServerConfig &)> knob;
        const char *outcome;
        bool firmware;
    } cases[] = {
        {"ready", [](lab::ServerConfig &) {}, "Update check: Server Download ready", true},
        {"blocked", [](lab::ServerConfig &s) { s.blocked = QStringLiteral("true"); },
         "Update check: Server is maintained, try later.", false},
        {"no catalogue", [](lab::ServerConfig &s) { s.unreachable = true; },
         "Update check: No server found. Select Update File manually.", false},
    };
    for (const auto &c : cases) {
        lab::Scenario s = lab::defaultScenario(1);
        c.knob(s.server);
        WindowFixture w(s);
        TMainForm &f = w.open();
        // The test waits up to 15 seconds for the search text. Once it appears, the check's
        // outcome is expected to be in the label already.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.info() == QStringLiteral("Searching for devices in the network"); }, 15000))
            << c.name << ": " << w.info().toStdString();
        EXPECT_EQ(f.LabelCheckOutcome->text(), QString::fromLatin1(c.outcome)) << c.name;
        const QString tip = f.LabelCheckOutcome->toolTip();
        EXPECT_TRUE(tip.contains(QStringLiteral("Catalogue date: "))) << c.name;
        // "bytes" appears in the tooltip only when a firmware was made ready. The catalogue date
        // appears in every case, even when the server cannot be reached.
        EXPECT_EQ(tip.contains(QStringLiteral("bytes")), c.firmware) << c.name << ": " << tip.toStdString();
        EXPECT_TRUE(f.LabelCheckOutcome->isVisible()) << c.name;
    }
}
