/*
 * Tests the main window's device grid against the lab scenario: discovery fills and numbers rows,
 * a build comparison ticks the older devices, header clicks sort, cell clicks toggle, copy or open
 * a browser, the logo switches layouts, and refresh empties and refills the table. Each window
 * test builds a WindowFixture from a scenario, opens the form, waits for its rows, then drives the
 * form's handlers or signals. It reads the results back from the session's table, the info label
 * and the lab's event log, which count() queries. The last test checks the grid model alone,
 * without a window.
 */
#include "app/devicegridmodel.h"
#include "windowfixture.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QHeaderView>
#include <QScrollBar>

using namespace naxo;

namespace {

// Four devices around the catalogue build, so only devices 0 and 3 should be ticked. Device 0 is
// older because 9 < 10 is compared as numbers; a text comparison would put "9" after "10". Device
// 3 is older by its patch number even though its build count 99 exceeds 10.
lab::Scenario mixedBuilds()
{
    lab::Scenario s = lab::defaultScenario(4);
    s.server.buildMinor = QStringLiteral("10"); // catalogue v1.2.3-10
    s.devices[0].build = QStringLiteral("v1.2.3-9"); // build counts are whole numbers: -9 is older than -10
    s.devices[1].build = QStringLiteral("v1.2.3-10");
    s.devices[2].build = QStringLiteral("v1.2.4-1");
    s.devices[3].build = QStringLiteral("v1.2.2-99");
    return s;
}

// Receives the URLs that QDesktopServices routes to it once it is set as a scheme's handler; the
// slot's name must match the string given to setUrlHandler.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace

TEST(Grid, DiscoveryFillsRowsAndTicksOlderBuilds)
{
    WindowFixture w(mixedBuilds());
    TMainForm &f = w.openWithRows(4);
    EXPECT_EQ(f.LabelAktFileName->text(), QStringLiteral("NAXO_S_v1.2.3-45.naxo"));
    EXPECT_TRUE(f.ButtonStartUpdate->isVisible());
    // An Update value of 1 means the row is ticked for updating, 0 that it is not.
    EXPECT_EQ(w.row(w.lab.ip(0)).Update, 1);
    EXPECT_EQ(w.row(w.lab.ip(1)).Update, 0);
    EXPECT_EQ(w.row(w.lab.ip(2)).Update, 0);
    EXPECT_EQ(w.row(w.lab.ip(3)).Update, 1);
    QList<int> nrs;
    // rowAt(i) reads rows in display order, so this records the current sort of Nr.
    for (int i = 0; i < 4; ++i)
        nrs << f.session().table().rowAt(i).Nr;
    EXPECT_EQ(nrs, QList<int>({1, 2, 3, 4})) << "rows numbered in completion order, shown by Nr";
    EXPECT_EQ(w.row(w.lab.ip(0)).Name, QStringLiteral("AMP-01"));
    EXPECT_EQ(w.row(w.lab.ip(0)).MAC, QStringLiteral("02:AB:00:00:00:01"));

    // Unchanged devices start no further query.
    const int before = w.count(QStringLiteral("http"));
    // Two searches in a row: the devices answer discovery again (at least three replies from dev1
    // in all), but their data is unchanged, so no HTTP query follows.
    f.session().startSearch();
    f.session().startSearch();
    QTest::qWait(400);
    EXPECT_EQ(w.count(QStringLiteral("http")), before);
    EXPECT_GE(w.count(QStringLiteral("discovery_reply"), QStringLiteral("dev1")), 3);
}

TEST(Grid, HeaderClicksSortAndShowTheFieldName)
{
    WindowFixture w(mixedBuilds());
    TMainForm &f = w.openWithRows(4);
    // Emitting the header signal goes through the form's connection. The table is already
    // ascending by Nr, so this first click reverses it and puts Nr 4 on top.
    f.Grid1->horizontalHeader()->sectionClicked(0);
    EXPECT_EQ(w.info(), QStringLiteral("Descending sorting by Nr"));
    EXPECT_EQ(f.session().table().rowAt(0).Nr, 4);
    // Calling the handler directly on the same column flips the order back to ascending.
    f.Grid1HeaderClick(0);
    EXPECT_EQ(w.info(), QStringLiteral("Sorting by Nr"));
    EXPECT_EQ(f.session().table().rowAt(0).Nr, 1);
    // Column 4 is the IP address; after sorting, the view's first cell in that column holds the
    // first lab device's address.
    f.Grid1HeaderClick(4);
    EXPECT_EQ(w.info(), QStringLiteral("Sorting by IpAddress"));
    EXPECT_EQ(f.Grid1->model()->index(0, 4).data().toString(), w.lab.ip(0));
}

TEST(Grid, UpdateCellToggleClipboardAndBrowser)
{
    WindowFixture w(mixedBuilds());
    TMainForm &f = w.openWithRows(4);
    const int row = f.session().table().findByIp(w.lab.ip(0));
    // The handler's arguments are column first, then row; column 1 is the Update tick, and each
    // click flips it.
    f.Grid1CellClick(1, row);
    EXPECT_EQ(w.info(), QStringLiteral("Disable Update"));
    EXPECT_EQ(f.session().table().rowAt(row).Update, 0);
    f.Grid1CellClick(1, row);
    EXPECT_EQ(w.info(), QStringLiteral("Enable Update"));
    EXPECT_EQ(f.session().table().rowAt(row).Update, 1);
    f.Grid1CellClick(3, row); // any other column only selects
    EXPECT_EQ(f.session().table().rowAt(row).Update, 1);

    // A click on the address column copies that address to the clipboard and reports it in the
    // info label.
    f.Grid1CellClick(4, row);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.lab.ip(0));
    EXPECT_EQ(w.info(), QStringLiteral("Copy IP-Address to Clipboard: ") + w.lab.ip(0));

    UrlCatcher catcher;
    // Routing http URLs to the catcher keeps a real browser from opening; the handler is unset
    // straight after so that later tests are unaffected.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    // Clearing first lets the check at the end prove that the double click also copied the
    // device's address.
    QGuiApplication::clipboard()->clear();
    const int other = f.session().table().findByIp(w.lab.ip(2));
    f.Grid1CellDblClick(7, other);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(catcher.urls.size(), 1);
    // The status page on the device's web port: the lab's, here.
    EXPECT_EQ(catcher.urls[0].toString(), QStringLiteral("http://%1:%2/amp_status/")
                                              .arg(w.lab.ip(2)).arg(w.lab.profile.deviceHttpPort));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.lab.ip(2));
}

TEST(Grid, CompactAndFullLayouts)
{
    // No devices are needed, because only the geometry is checked.
    WindowFixture w(lab::defaultScenario(0));
    TMainForm &f = w.open();
    // The grid spans the window and shows every column without scrolling;
    // the logo keeps to the right edge.
    const auto spansTheWindow = [&] {
        QApplication::processEvents();
        // The small allowances, 6 and 10 pixels, leave room for the window frame and margins.
        EXPECT_GE(f.Grid1->width(), f.width() - 6);
        EXPECT_FALSE(f.Grid1->horizontalScrollBar()->isVisible());
        EXPECT_GE(f.Image1->geometry().right(), f.width() - 10);
    };
    EXPECT_EQ(f.width(), 885);
    spansTheWindow();
    // In the compact 885-pixel layout, columns 8 to 12 are hidden.
    for (int c = 8; c <= 12; ++c)
        EXPECT_TRUE(f.Grid1->isColumnHidden(c)) << c;
    // Double-clicking the logo switches to the full layout: 1322 pixels wide, all 16 columns
    // shown, the last titled Update Progress and 180 pixels wide.
    QTest::mouseDClick(f.Image1, Qt::LeftButton);
    EXPECT_EQ(f.width(), 1322);
    spansTheWindow();
    for (int c = 0; c < 16; ++c)
        EXPECT_FALSE(f.Grid1->isColumnHidden(c)) << c;
    EXPECT_EQ(f.Grid1->model()->headerData(15, Qt::Horizontal).toString(), QStringLiteral("Update Progress"));
    EXPECT_EQ(f.Grid1->columnWidth(15), 180);
}

TEST(Grid, RefreshEmptiesTheTableAndNumbersAgain)
{
    WindowFixture w(mixedBuilds());
    TMainForm &f = w.openWithRows(4);
    f.Grid1HeaderClick(0); // descending by Nr; the order stays after the refresh
    // Refresh clears the table at once and restarts the search. The kept descending sort then
    // shows the renumbered rows as 4, 3, 2, 1.
    f.ButtonAktualisierenClick();
    EXPECT_EQ(f.session().table().rowCount(), 0);
    EXPECT_EQ(w.info(), QStringLiteral("Searching for devices in the network"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.session().table().rowCount() == 4; }, 10000));
    QList<int> nrs;
    for (int i = 0; i < 4; ++i)
        nrs << f.session().table().rowAt(i).Nr;
    EXPECT_EQ(nrs, QList<int>({4, 3, 2, 1}));
}

// A device's reply that looks like markup is shown as the text it is.
TEST(Grid, TheProgressTooltipIsPlainText)
{
    DeviceTable table;
    TNaxoInfo info;
    info.MAC = QStringLiteral("02:AB:00:00:00:01");
    info.IpAddress = QStringLiteral("198.18.0.11");
    // An empty BuildKey is passed, so this only adds one row for the device.
    table.merge(info, BuildKey());
    DeviceGridModel model(table);
    // The progress text looks like HTML; the tooltip must carry it escaped so that Qt shows it as
    // text, not as markup.
    model.setFullProgress([](const QString &) { return QStringLiteral("<img src=x><b>flashing</b>"); });
    const QString tip = model.index(0, int(Field::Progress)).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;img src=x&gt;&lt;b&gt;flashing&lt;/b&gt;"))) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("<img"))) << tip.toStdString();
}

#include "grid_test.moc"
