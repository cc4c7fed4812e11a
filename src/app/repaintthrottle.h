#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QAbstractItemView;

namespace naxo {

// While rows stream in (a thousand devices answer within a second), the
// grid would repaint its whole viewport on every event-loop pass: each
// change of the row count makes the view lay its items out again, even
// when the new rows are below the visible ones. A repaint of the visible
// cells costs several milliseconds of text layout, so the UI thread spent
// most of a burst painting. The throttle lets the first change after a quiet
// spell paint at once and holds later ones back, so the viewport repaints
// at most once per interval; the newest state always shows within it.
class RepaintThrottle : public QObject {
    Q_OBJECT
public:
    RepaintThrottle(QAbstractItemView *view, int intervalMs);
    // The shortest time between two repaints from now on.
    void setInterval(int ms) { m_intervalMs = ms; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void changeComing();
    void hold(qint64 ms);
    void release();

    QWidget *m_viewport;
    int m_intervalMs;
    QElapsedTimer m_sincePaint;
    bool m_paintPending = false;     // released; its repaint has not run yet
    bool m_changedWhileHeld = false; // the held-back state differs from the screen
    QTimer m_release;
};

} // namespace naxo
