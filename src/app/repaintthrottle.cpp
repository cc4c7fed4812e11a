#include "app/repaintthrottle.h"

#include <QAbstractItemView>
#include <QEvent>

namespace naxo {

RepaintThrottle::RepaintThrottle(QAbstractItemView *view, int intervalMs)
    : QObject(view), m_viewport(view->viewport()), m_intervalMs(intervalMs)
{
    m_release.setSingleShot(true);
    connect(&m_release, &QTimer::timeout, this, &RepaintThrottle::release);
    m_viewport->installEventFilter(this);
    // The "about to" signals come before the view reacts, so the view's own
    // repaint request already finds updates held back.
    QAbstractItemModel *model = view->model();
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, &RepaintThrottle::changeComing);
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &RepaintThrottle::changeComing);
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, &RepaintThrottle::changeComing);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &RepaintThrottle::changeComing);
    connect(model, &QAbstractItemModel::dataChanged, this, &RepaintThrottle::changeComing);
}

void RepaintThrottle::changeComing()
{
    if (m_release.isActive()) {
        m_changedWhileHeld = true;
        return;
    }
    if (m_paintPending)
        return; // released, and its repaint has not run yet: it shows this change too
    if (!m_sincePaint.isValid() || m_sincePaint.elapsed() >= m_intervalMs)
        return; // quiet until now: this change paints at once
    hold(m_intervalMs - m_sincePaint.elapsed());
    m_changedWhileHeld = true;
}

void RepaintThrottle::hold(qint64 ms)
{
    if (m_viewport->updatesEnabled())
        m_viewport->setUpdatesEnabled(false);
    m_release.start(int(std::max<qint64>(1, ms)));
}

void RepaintThrottle::release()
{
    // While the burst goes on, the repaint that follows holds the next
    // interval back too; the view lays its items out again after a change,
    // and that second repaint would otherwise come right behind the first.
    m_paintPending = m_changedWhileHeld;
    m_changedWhileHeld = false;
    m_viewport->setUpdatesEnabled(true); // repaints the whole viewport once
}

bool RepaintThrottle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_viewport && event->type() == QEvent::Paint) {
        m_sincePaint.start();
        if (m_paintPending) {
            m_paintPending = false;
            hold(m_intervalMs); // this paint still runs; what follows waits
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace naxo
