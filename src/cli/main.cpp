#include "adapterlist.h"
#include "cliargs.h"
#include "clirunner.h"
#include "curlsession.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

// Only write() is safe in a signal handler; the event loop reads the pipe.
void onSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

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

// The question goes to stderr, so stdout holds only results; the answer is
// read when stdin has a line, without blocking the event loop.
void askOnTerminal(const QString &question, std::function<void(bool)> answer)
{
    const QByteArray bytes = question.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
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

} // namespace

int main(int argc, char **argv)
{
    naxo::initCurl(); // before any thread exists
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

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        writeErr(QStringLiteral("Cannot set up the handling of Ctrl+C."));
        return naxo::ExitValue(naxo::ExitCode::Failed);
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe on stdout ends the output, not the cleanup

    naxo::CliIo io;
    io.out = writeOut;
    io.err = writeErr;
    io.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    io.inIsTerminal = ::isatty(STDIN_FILENO) == 1;
    io.confirm = askOnTerminal;
    naxo::CliRunner runner(parsed.options, naxo::SessionEnvironment{}, naxo::ethernetAdapters(), io);

    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &runner, [&runner] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        runner.interrupt();
    });
    QObject::connect(&runner, &naxo::CliRunner::finished, &app, [](int code) { QCoreApplication::exit(code); },
                     Qt::QueuedConnection);
    QTimer::singleShot(0, &runner, &naxo::CliRunner::start);
    return QCoreApplication::exec();
}
