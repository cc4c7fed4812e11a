#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace naxo {

class UpdateSession;

// The search before a list or a batch: it lasts the --wait time, or less
// when every device a script named is in, and then until every status
// query the replies asked for has been merged. A network that keeps asking
// for queries (a crowd of made-up senders) cannot hold it for ever: one
// status time-out after the wait, it goes on with what is merged.
class SearchPhase : public QObject {
    Q_OBJECT
public:
    // err gets the one sentence said when the phase ends with replies unanswered.
    SearchPhase(UpdateSession &session, int waitSeconds, std::function<void(const QString &)> err,
                QObject *parent = nullptr);

    // allFound: the devices a script named are all in the table (null: a
    // search that waits its whole time). done runs once, when the phase is
    // over.
    void start(std::function<bool()> allFound, std::function<void()> done);
    void stop();

private:
    void timeOver();
    void poll();
    void hardStop();
    void end();

    UpdateSession &m_session;
    int m_waitSeconds;
    QTimer m_searchTimer; // the --wait time
    QTimer m_settleTimer; // then until every status query is merged
    QTimer m_hardStop;    // --wait plus one status time-out
    std::function<bool()> m_allFound;
    std::function<void()> m_done;
    std::function<void(const QString &)> m_err;
};

} // namespace naxo
