#include "net/diagnosticslog.h"
#include "app/netadapter.h"
#include "app/updatelogdialog.h"
#include "windowfixture.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLayout>
#include <QStatusBar>
#include <QTextDocumentFragment>
#include <QToolTip>

using namespace naxo;

// Every visible text of the window and of its dialogs fits its control:
// whole, or (where a control is made to cut) cut on one line with the
// whole text in its tooltip. Run at 100 % here, and by CTest at 150 % and
// 200 % (QT_SCALE_FACTOR), on Linux offscreen and under wine.

namespace {

// The tooltip a hover at pos in widget would show, as plain text.
QString tooltipAt(QWidget *widget, const QPoint &pos)
{
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &help);
    const QString tip = QToolTip::text();
    QToolTip::hideText();
    return QTextDocumentFragment::fromHtml(tip).toPlainText();
}

QString describe(const QWidget *w, const QString &text, int need, int have)
{
    return QStringLiteral("%1 \"%2\": needs %3 px, has %4")
        .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName(), text)
        .arg(need)
        .arg(have);
}

// What does not fit among root and every visible control under it.
QStringList cutTexts(QWidget *root)
{
    QStringList cuts;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        if (!w->isVisible() || w->isWindow() != (w == root))
            continue;
        if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            const QSize need = button->sizeHint();
            if (!button->text().isEmpty() && (button->width() < need.width() || button->height() < need.height()))
                cuts << describe(w, button->text(), need.width(), button->width());
            continue;
        }
        auto *label = qobject_cast<QLabel *>(w);
        if (!label || label->text().isEmpty() || label->wordWrap())
            continue;
        const int need = label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin()
            + label->frameWidth() * 2 + label->indent() * (label->indent() > 0);
        if (label->contentsRect().height() < label->fontMetrics().height())
            cuts << describe(w, label->text(), label->fontMetrics().height(), label->contentsRect().height())
                    + QStringLiteral(" (height)");
        else if (label->width() < need && !tooltipAt(label, label->rect().center()).contains(label->text()))
            cuts << describe(w, label->text(), need, label->width()) + QStringLiteral(" and no tooltip with it");
    }
    return cuts;
}

// Grid cells: a text wider than its cell is cut on one line, and a hover
// shows it whole.
QStringList cutCells(QTableView *grid)
{
    QStringList cuts;
    QAbstractItemModel *model = grid->model();
    const QFontMetrics metrics(grid->font());
    const int margin = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            if (grid->isColumnHidden(column))
                continue;
            const QModelIndex index = model->index(row, column);
            const QString text = index.data(Qt::DisplayRole).toString();
            const QRect cell = grid->visualRect(index);
            const QString where = QStringLiteral("cell %1/%2 \"%3\"")
                                      .arg(row)
                                      .arg(model->headerData(column, Qt::Horizontal).toString(), text);
            if (text.isEmpty())
                continue;
            if (cell.height() < metrics.height()) {
                cuts << where + QStringLiteral(": one line needs %1 px, the row has %2").arg(metrics.height()).arg(cell.height());
                continue;
            }
            if (metrics.horizontalAdvance(text) + margin <= cell.width())
                continue;
            if (grid->wordWrap())
                cuts << where + QStringLiteral(": wrapped over lines the row has no room for");
            grid->scrollTo(index);
            const QRect shown = grid->visualRect(index);
            if (!tooltipAt(grid->viewport(), shown.center()).contains(text))
                cuts << where + QStringLiteral(": cut, and its tooltip does not hold it");
        }
    }
    return cuts;
}

void letLayoutSettle(QWidget *w)
{
    w->show();
    QApplication::processEvents();
    if (w->layout())
        w->layout()->activate();
    QApplication::processEvents();
}

// A finished batch that leaves the grid's longest texts behind: a device
// back with its old build, one that refused the upload, one confirmed.
lab::Scenario finishedBatchScenario()
{
    lab::Scenario s = lab::defaultScenario(3);
    for (auto &d : s.devices) {
        d.build = QStringLiteral("v1.2.3-40");
        d.resetMs = 300;
    }
    s.devices[0].installError = true;
    s.devices[1].ftpRefuse = true;
    s.devices[2].name = QStringLiteral("Front of house, left hang, top box");
    return s;
}

} // namespace

TEST(Fit, EveryTextOfTheWindowAndItsDialogsFits)
{
    WindowFixture w(finishedBatchScenario());
    w.resetDeadlineMs = 2500;
    TMainForm &f = w.openWithRows(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ButtonStartUpdate->isVisible(); }, 10000));
    f.ButtonStartUpdateClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.LabelBatchSummary->text().isEmpty(); }, 20000));
    ASSERT_EQ(w.row(w.lab.ip(0)).Progress, QStringLiteral("Update failed: device still runs v1.2.3-40"));

    // The platform's own font, then wider ones, as another system or a
    // technician's larger text setting would give.
    const QFont platformFont = f.font();
    for (int pixels : {0, 15, 18}) {
        QFont font = platformFont;
        if (pixels)
            font.setPixelSize(pixels);
        f.setFont(font);
        for (bool all : {false, true}) {
            all ? f.ShowAllColumns() : f.ShowCompactColumns();
            letLayoutSettle(&f);
            const QString state = QStringLiteral("%1 px, %2 columns").arg(QFontInfo(font).pixelSize()).arg(all ? "all" : "compact");
            EXPECT_EQ(cutTexts(&f), QStringList()) << state.toStdString();
            EXPECT_EQ(cutCells(f.Grid1), QStringList()) << state.toStdString();
        }

        TFormNetAdapter adapters({{QStringLiteral("Intel(R) Ethernet Connection I219-LM #2"), QStringLiteral("198.18.0.100")},
                                  {QStringLiteral("lo"), QStringLiteral("127.0.0.1")}},
                                 &f);
        letLayoutSettle(&adapters);
        EXPECT_EQ(cutTexts(&adapters), QStringList()) << "adapter dialog, " << pixels << " px";

        // With the diagnostics log kept, as in the programs: "Open log folder".
        StartDiagnosticsLog(w.appData.path(), QStringLiteral("fit.log"));
        UpdateLogDialog log(QStringLiteral("E2E-1"), f.session().updateLog(w.row(w.lab.ip(0)).MAC), &f);
        letLayoutSettle(&log);
        EXPECT_TRUE(log.logFolderButton->isVisible());
        EXPECT_EQ(cutTexts(&log), QStringList()) << "update log, " << pixels << " px";
        StopDiagnosticsLog();
    }
}
