#include "session/timeslicer.h"

#include <QElapsedTimer>

namespace naxo {

TimeSlicer::TimeSlicer(qint64 budgetNs, std::function<bool()> step, QObject *parent)
    : QObject(parent), m_budgetNs(budgetNs), m_step(std::move(step))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &TimeSlicer::runSlice);
}

void TimeSlicer::schedule()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void TimeSlicer::runSlice()
{
    QElapsedTimer slice;
    slice.start();
    while (slice.nsecsElapsed() < m_budgetNs) {
        if (!m_step())
            return;
    }
    schedule(); // the budget ran out with work left: go on next pass
}

} // namespace naxo
