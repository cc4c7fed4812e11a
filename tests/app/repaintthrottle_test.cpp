#include "app/repaintthrottle.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

// Counts the paints a widget receives, and when the last one came.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *w) { w->installEventFilter(this); clock.start(); }
    int paints = 0;
    qint64 lastPaintMs = -1;
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            ++paints;
            lastPaintMs = clock.elapsed();
        }
        return false;
    }
};

void passOnce()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct ThrottledGrid {
    QStandardItemModel model{0, 3};
    QTableView view;
    PaintCounter *counter = nullptr;

    explicit ThrottledGrid(int intervalMs)
    {
        view.setModel(&model);
        view.resize(400, 300);
        new RepaintThrottle(&view, intervalMs);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        counter = new PaintCounter(view.viewport());
        counter->setParent(&view);
        QTest::qWait(100); // quiet: the next change paints at once
    }
    void addRow(int k) { model.appendRow({new QStandardItem(QStringLiteral("row %1").arg(k))}); }
};

} // namespace

TEST(RepaintThrottle, AChangeAfterAQuietSpellPaintsAtOnce)
{
    ThrottledGrid g(40);
    const int before = g.counter->paints;
    g.addRow(1);
    passOnce();
    passOnce(); // the view's delayed layout, then its paint
    EXPECT_GT(g.counter->paints, before);
    EXPECT_TRUE(g.view.viewport()->updatesEnabled());
}

TEST(RepaintThrottle, ABurstPaintsAtMostOncePerIntervalAndEndsOnTheNewestState)
{
    ThrottledGrid g(40);
    const int before = g.counter->paints;
    QElapsedTimer burst;
    burst.start();
    int k = 0;
    // A row on every event-loop pass for 400 ms: unthrottled, hundreds of
    // paints; throttled, about ten.
    while (burst.elapsed() < 400) {
        g.addRow(k++);
        passOnce();
    }
    const qint64 lastChangeMs = g.counter->clock.elapsed();
    const int duringBurst = g.counter->paints - before;
    EXPECT_GT(k, 40) << "the burst must be denser than the interval to show anything";
    EXPECT_LE(duringBurst, 400 / 40 + 3);
    EXPECT_GE(duringBurst, 2) << "the grid keeps moving during the burst";
    // Once the burst is over, nothing stays held back, and the grid has been
    // painted after the last change. (An interval to show the held change,
    // one more to see that nothing follows; a loaded machine takes longer.)
    EXPECT_TRUE(QTest::qWaitFor([&] { return g.view.viewport()->updatesEnabled(); }, 2000));
    QTest::qWait(10);
    EXPECT_GE(g.counter->lastPaintMs, lastChangeMs);
    EXPECT_EQ(g.view.model()->rowCount(), k);
}
