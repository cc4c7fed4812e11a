#pragma once

#include "net/adapterlist.h"
#include "cli/cliargs.h"
#include "cli/clioutput.h"
#include "session/updatesession.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

namespace naxo {

// Where the command line's text goes and what it can ask. The program
// connects it to stdout, stderr and the terminal; tests capture it.
struct CliIo {
    std::function<void(const QByteArray &)> out; // results (stdout)
    std::function<void(const QString &)> err;    // one sentence per call (stderr)
    bool outIsTerminal = false; // a person watches: one refreshing status line
    bool inIsTerminal = false;  // a person can answer the confirmation
    // Asks a yes/no question on the terminal; answer is called later, from
    // the event loop, so the run stays responsive (and interruptible).
    std::function<void(const QString &question, std::function<void(bool yes)> answer)> confirm;
};

// One run of naxo-cli: drives an UpdateSession through list, check or
// update and ends with finished(exit code). Nothing here decides about a
// device; the session and the table do, exactly as for the window.
class CliRunner : public QObject {
    Q_OBJECT
public:
    CliRunner(CliOptions options, SessionEnvironment environment, QList<Adapter> adapters, CliIo io,
              QObject *parent = nullptr);
    ~CliRunner() override;

    void start();
    // Ctrl+C or SIGTERM: cancels the jobs, joins the workers, ends with 130.
    void interrupt();

    bool done() const { return m_done; }
    UpdateSession *session() const { return m_session.get(); }

signals:
    void finished(int exitCode);

private:
    // What each command does once the update check has ended and once the
    // search has settled: chosen once from the command, so no step asks
    // which command runs.
    struct CommandSteps {
        bool searches;
        void (CliRunner::*afterCheck)();
        void (CliRunner::*afterSearch)();
    };
    static CommandSteps stepsOf(CliCommand command);
    void printCheck();
    void noteFailedCheck();
    void takeFirmware();

    void onCheckFinished(const UpdateCheckOutcome &outcome);
    void onSearchTimeOver();
    // Runs next once the firmware is known to be the --sha256 image; fails
    // the run (exit 2) when it is not.
    void whenPinHolds(const std::function<void()> &next);
    void confirmAndRun();
    StartPolicy rolloutPolicy() const;
    void startFollowing();
    void onHardStop();
    void pollSettled();
    bool chosenAllFound() const;
    BuildKey catalogueBuild() const;
    void listDevices();
    void chooseAndConfirm();
    void runBatch();
    void onReport(const JobReport &report);
    void onVerdict(const QString &mac, const UpdateOutcome &outcome, const QString &text);
    void onBatchSettled(const QString &reportPath, int confirmed, int failed);
    void showLine(const QString &line);
    void refreshStatusLine();
    void endStatusLine();
    void fail(const QString &sentence, ExitCode code);
    void finish(ExitCode code);
    QString nameOf(const QString &mac) const;

    CliOptions m_options;
    SessionEnvironment m_env;
    QList<Adapter> m_adapters;
    CliIo m_io;
    std::unique_ptr<UpdateSession> m_session;
    QTimer m_searchTimer;  // the --wait time
    QTimer m_settleTimer;  // then until every status query is merged
    QTimer m_hardStop;     // --wait plus one status time-out: on with what is merged
    CommandSteps m_steps;
    QString m_checkMeaning;
    bool m_firmwareUsable = false;
    QStringList m_chosen;    // MACs of the batch
    QList<UnstartedDevice> m_unstarted; // chosen, not found or in conflict: failed
    QHash<QString, QString> m_lastText; // per MAC, for one line per change
    QHash<QString, int> m_shownPercent;  // per MAC, the upload percentage last shown
    QString m_statusLine;       // as last drawn
    bool m_statusLineShown = false;
    bool m_batchStarted = false;
    bool m_done = false;
};

} // namespace naxo
