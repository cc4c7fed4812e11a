#pragma once

#include "cli/cliargs.h"
#include "cli/clireporter.h"
#include "cli/searchphase.h"

#include <QObject>
#include <QString>
#include <functional>

namespace naxo {

class UpdateSession;

// What every command of a run shares: the options, the session, the search
// phase, where its output and its sentences go, and how the run ends.
struct CommandContext {
    const CliOptions &options;
    UpdateSession &session;
    SearchPhase &search;
    CliReporter &reporter;
    std::function<void(const QString &)> err; // one sentence on stderr
    std::function<void(ExitCode)> finish;
    std::function<bool()> done; // the run has ended
    // Asks a yes/no question on the terminal; null when there is none.
    std::function<void(const QString &question, std::function<void(bool yes)> answer)> confirm;
    void fail(const QString &sentence, ExitCode code) const
    {
        err(sentence);
        finish(code);
    }
};

// What the update check ended with, as a command needs it.
struct CheckResult {
    QString meaning;             // the status's text, or "no result"
    bool firmwareUsable = false; // a firmware file is there to send
};

// One naxo-cli command. The runner starts the session and calls
// checkFinished() when the update check has ended; the command takes it
// from there (a search, a list, a batch) and ends the run through its
// context.
class Command : public QObject {
    Q_OBJECT
public:
    explicit Command(const CommandContext &context) : m_ctx(context) {}
    // Whether the session searches once the check has ended.
    virtual bool searches() const = 0;
    virtual void checkFinished(const CheckResult &check) = 0;
    // The run is interrupted: the sentence that says what that left behind.
    virtual QString interruptedText() const { return QStringLiteral("Interrupted."); }

protected:
    const CommandContext &ctx() const { return m_ctx; }

private:
    CommandContext m_ctx;
};

} // namespace naxo
