#include "net/curlsession.h"
#include "net/diagnosticslog.h"
#include "core/logcategories.h"
#include "app/mainform.h"
#include "app/naxoapplication.h"
#include "net/processend.h"
#include "net/userfolders.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <exception>

namespace {

// The application and its window, from start to close; both are gone when
// it returns.
void runWindow(int &argc, char **argv)
{
    naxo::NaxoApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NAXO Updater"));
    QApplication::setApplicationVersion(QStringLiteral(NAXO_VERSION));
    // The diagnostics a technician can send: the debugger output, where Qt
    // sends them on Windows, is out of their reach.
    naxo::StartDiagnosticsLog(naxo::ToolDataFolder(), QStringLiteral("naxo-updater.log"));
    try {
        naxo::MainFormEnvironment environment;
        // Tests that run the real program shorten the wait for a device to
        // come back from its reset; nothing else sets it.
        bool ok = false;
        const int deadline = qEnvironmentVariableIntValue("NAXO_RESET_DEADLINE_SECONDS", &ok);
        if (ok && deadline > 0)
            environment.session.resetDeadlineMs = deadline * 1000;
        // "--trusted-key FILE" (repeatable): a minisign public key trusted for
        // this run, beside the administrator's folder, as naxo-cli takes it.
        const QStringList args = QApplication::arguments();
        for (qsizetype i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == QLatin1String("--trusted-key"))
                environment.session.trustedKeyFiles << args[++i];
        }
        naxo::TMainForm form(environment);
        if (form.terminating())
            return; // "Close App" at start-up
        // Opens centred on the screen.
        if (const QScreen *screen = form.screen())
            form.move(screen->availableGeometry().center() - form.rect().center());
        form.show();
        QApplication::exec();
        qCInfo(naxo::lcRun) << "the window is closed: the event loop has ended";
    } catch (const std::exception &e) {
        QMessageBox::critical(nullptr, QStringLiteral("NAXO Updater"), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, QStringLiteral("NAXO Updater"), QString());
    }
}

} // namespace

int main(int argc, char **argv)
{
    naxo::InitCurl(); // before any thread exists
    runWindow(argc, argv);
    qCInfo(naxo::lcRun) << "the window and the application are gone: the program ends";
    naxo::StopDiagnosticsLog();
    naxo::EndProcess(0);
}
