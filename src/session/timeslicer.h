#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace naxo {

// Runs queued work a slice of a few milliseconds per event-loop pass, so that
// a burst (two hundred discovery replies, as many status results) never
// stalls the UI thread. A zero timer, not a posted call: it runs after the
// event loop has looked at its other timers and input, which is the point.
class TimeSlicer : public QObject {
    Q_OBJECT
public:
    // step does one unit of work and returns false when nothing is left.
    TimeSlicer(qint64 budgetNs, std::function<bool()> step, QObject *parent = nullptr);

    // Asks for a slice on the next pass (once, however often it is called).
    void schedule();

private:
    void runSlice();

    qint64 m_budgetNs;
    std::function<bool()> m_step;
    QTimer m_timer;
};

} // namespace naxo
