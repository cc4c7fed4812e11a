/*
 * Ends a discovery search with one call to done. A single-shot timer marks the wait, and a 100 ms
 * poll can end it earlier once discovery has settled and allFound says yes. After the wait, a hard
 * stop bounds how long settling may take.
 */
#include "cli/searchphase.h"
#include "session/updatesession.h"

#include <utility>

namespace naxo {

namespace {
constexpr int kSettlePollMs = 100;
}

SearchPhase::SearchPhase(UpdateSession &session, int waitSeconds, std::function<void(const QString &)> err,
                         QObject *parent)
    : QObject(parent), m_session(session), m_waitSeconds(waitSeconds), m_err(std::move(err))
{
    m_searchTimer.setSingleShot(true);
    connect(&m_searchTimer, &QTimer::timeout, this, &SearchPhase::timeOver);
    m_settleTimer.setInterval(kSettlePollMs);
    connect(&m_settleTimer, &QTimer::timeout, this, &SearchPhase::poll);
    m_hardStop.setSingleShot(true);
    connect(&m_hardStop, &QTimer::timeout, this, &SearchPhase::hardStop);
}

void SearchPhase::start(std::function<bool()> allFound, std::function<void()> done)
{
    m_allFound = std::move(allFound);
    m_done = std::move(done);
    m_searchTimer.start(m_waitSeconds * 1000);
    m_settleTimer.start(); // a chosen list of devices may all be in before the time is over
}

void SearchPhase::stop()
{
    m_searchTimer.stop();
    m_settleTimer.stop();
    m_hardStop.stop();
    m_done = nullptr;
}

void SearchPhase::timeOver()
{
    // With a wait of 10 s and a status timeout of 5 s, the hard stop fires at 15.1 s unless
    // discovery settles first.
    m_hardStop.start(m_session.profile().statusTimeoutSec * 1000 + kSettlePollMs);
    poll();
}

void SearchPhase::poll()
{
    if (!m_done || !m_session.discovery().settled())
        return;
    const bool timeOver = !m_searchTimer.isActive();
    // Before the wait is over, only allFound can end the search early.
    if (!timeOver && !(m_allFound && m_allFound()))
        return;
    end();
}

void SearchPhase::hardStop()
{
    if (!m_done)
        return;
    const int unanswered = m_session.discovery().unansweredReplies();
    if (unanswered > 0) {
        m_err(QStringLiteral("%1 discovery replies were still unanswered after %2 seconds; going on with the %3 "
                             "devices listed.")
                  .arg(unanswered)
                  .arg(m_waitSeconds)
                  .arg(m_session.table().rowCount()));
    }
    end();
}

void SearchPhase::end()
{
    // done is taken out before stop() clears it, and called last. That way, a done that ends the
    // run finds nothing left to fire.
    const std::function<void()> done = std::exchange(m_done, nullptr);
    stop();
    done();
}

} // namespace naxo
