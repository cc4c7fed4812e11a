#pragma once

#include "cli/cliargs.h"
#include "cli/command.h"
#include "cli/clireporter.h"
#include "cli/searchphase.h"
#include "net/adapterlist.h"
#include "session/updatesession.h"

#include <QObject>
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

// One run of naxo-cli: chooses the adapter, makes the session, the
// reporter and the command, starts the update check and hands its result
// to the command, and ends with finished(exit code). Nothing here decides
// about a device; the session and the table do, exactly as for the window.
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
    // The local address of the --adapter option; false (the run failed)
    // when no adapter has that name or address.
    bool chooseAdapter(QString &localHost);
    void onCheckFinished(const CheckStatusMeaning &meaning);
    void fail(const QString &sentence, ExitCode code);
    void finish(ExitCode code);

    CliOptions m_options;
    SessionEnvironment m_env;
    QList<Adapter> m_adapters;
    CliIo m_io;
    std::unique_ptr<UpdateSession> m_session;
    std::unique_ptr<CliReporter> m_reporter;
    std::unique_ptr<SearchPhase> m_search;
    std::unique_ptr<Command> m_command;
    bool m_done = false;
};

} // namespace naxo
