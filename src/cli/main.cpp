#include "net/adapterlist.h"
#include "cli/cliargs.h"
#include "cli/clirunner.h"
#include "net/curlsession.h"
#include "net/diagnosticslog.h"
#include "net/processend.h"
#include "net/userfolders.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <mutex>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN

// Ctrl+C, Ctrl+Break and closing the console arrive on a thread of their
// own. The interrupt is posted to the event loop, which cancels and joins
// the jobs as for a signal on Linux. Windows ends the process once the
// handler returns from a console close, so the handler waits (bounded) for
// the run to finish first.
// The handler's thread reads the runner under this lock; the runner is
// taken away under it before it goes.
std::mutex g_runnerLock;
naxo::CliRunner *g_runner = nullptr;
HANDLE g_finished = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    // A logoff or a shutdown ends the program like a closed console.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT
        && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    {
        const std::lock_guard<std::mutex> lock(g_runnerLock);
        if (g_runner)
            QMetaObject::invokeMethod(g_runner, &naxo::CliRunner::interrupt, Qt::QueuedConnection);
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && g_finished)
        WaitForSingleObject(g_finished, 4500); // Windows allows about five seconds
    return TRUE;
}

bool installInterruptHandler(naxo::CliRunner &runner)
{
    {
        const std::lock_guard<std::mutex> lock(g_runnerLock);
        g_runner = &runner;
    }
    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    QObject::connect(&runner, &naxo::CliRunner::finished, [] { SetEvent(g_finished); });
    return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

void removeInterruptHandler()
{
    const std::lock_guard<std::mutex> lock(g_runnerLock);
    g_runner = nullptr;
}

bool isTerminal(FILE *stream)
{
    return _isatty(_fileno(stream)) != 0;
}

// A console's stdin cannot be watched by the event loop on Windows: one
// line is read on a thread and the answer posted back.
void readAnswer(std::function<void(bool)> answer)
{
    QThread *reader = QThread::create([answer] {
        char line[64] = {};
        const bool got = std::fgets(line, sizeof line, stdin) != nullptr;
        const QByteArray text = QByteArray(got ? line : "").trimmed().toLower();
        const bool yes = text == "y" || text == "yes";
        QMetaObject::invokeMethod(QCoreApplication::instance(), [answer, yes] { answer(yes); }, Qt::QueuedConnection);
    });
    QObject::connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    reader->start();
}

#else

int g_signalPipe[2] = {-1, -1};

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only write() and sigaction() are safe in a signal handler; the event loop
// reads the pipe. The first signal cancels and joins the jobs; the default
// action is back at once, so a second one ends the program while it waits.
void onSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int s : kInterruptSignals)
        sigaction(s, &fallback, nullptr);
}

// The notifier goes with the runner; a signal after it finds the default
// action back only after the first one, so nothing is left to remove.
void removeInterruptHandler() {}

bool installInterruptHandler(naxo::CliRunner &runner)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal (SIGHUP) is handled like SIGTERM: the jobs are
    // cancelled and joined, not killed mid-transfer with the program.
    for (const int s : kInterruptSignals)
        sigaction(s, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe on stdout ends the output, not the cleanup
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &runner);
    QObject::connect(notifier, &QSocketNotifier::activated, &runner, [&runner] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        runner.interrupt();
    });
    return true;
}

bool isTerminal(FILE *stream)
{
    return ::isatty(fileno(stream)) == 1;
}

// The answer is read when stdin has a line, without blocking the event loop.
void readAnswer(std::function<void(bool)> answer)
{
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, answer] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        notifier->setEnabled(false);
        notifier->deleteLater();
        const QByteArray text = QByteArray(line, n > 0 ? int(n) : 0).trimmed().toLower();
        answer(text == "y" || text == "yes");
    });
}

#endif

void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void writeErr(const QString &sentence)
{
    const QByteArray bytes = ("naxo-cli: " + sentence + u'\n').toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Diagnostics always go to stderr, as one whole line each. Qt's own choice
// on Windows is the debugger channel whenever the process has no console
// window (a pipe from a script, a remote shell), where nobody reads them.
void writeDiagnostic(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray bytes = (qFormatLogMessage(type, context, message) + u'\n').toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// The question goes to stderr, so stdout holds only results.
void askOnTerminal(const QString &question, std::function<void(bool)> answer)
{
    const QByteArray bytes = question.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    readAnswer(std::move(answer));
}

// The application and the command's run; both are gone when it returns
// with the exit code.
int runCommand(int &argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("naxo-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NAXO_VERSION));

    const naxo::ParsedCommandLine parsed = naxo::ParseCommandLine(QCoreApplication::arguments());
    if (!parsed.run) {
        if (!parsed.output.isEmpty())
            writeOut(parsed.output.toLocal8Bit());
        if (!parsed.error.isEmpty())
            writeErr(parsed.error);
        return naxo::ExitValue(parsed.exit);
    }

    // Diagnostics are off unless asked for here or by QT_LOGGING_RULES.
    qInstallMessageHandler(writeDiagnostic);
    if (parsed.options.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("naxo.*=true"));
    // And always to the log file a technician can send.
    naxo::StartDiagnosticsLog(naxo::ToolDataFolder(), QStringLiteral("naxo-cli.log"));

    naxo::CliIo io;
    io.out = writeOut;
    io.err = writeErr;
    io.outIsTerminal = isTerminal(stdout);
    io.inIsTerminal = isTerminal(stdin);
    io.confirm = askOnTerminal;
    naxo::CliRunner runner(parsed.options, naxo::SessionEnvironment{}, naxo::EthernetAdapters(), io);
    if (!installInterruptHandler(runner)) {
        writeErr(QStringLiteral("Cannot set up the handling of Ctrl+C."));
        return naxo::ExitValue(naxo::ExitCode::Failed);
    }
    QObject::connect(&runner, &naxo::CliRunner::finished, &app, [](int code) { QCoreApplication::exit(code); },
                     Qt::QueuedConnection);
    QTimer::singleShot(0, &runner, &naxo::CliRunner::start);
    const int code = QCoreApplication::exec();
    removeInterruptHandler();
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    naxo::InitCurl(); // before any thread exists
    const int code = runCommand(argc, argv);
    naxo::StopDiagnosticsLog();
    naxo::EndProcess(code);
}
