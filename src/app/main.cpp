#include "curlsession.h"
#include "mainform.h"
#include "naxoapplication.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <exception>

int main(int argc, char **argv)
{
    naxo::InitCurl(); // before any thread exists
    naxo::NaxoApplication app(argc, argv);
    try {
        QApplication::setApplicationName(QStringLiteral("NAXO Updater"));
        naxo::MainFormEnvironment environment;
        // Tests that run the real program shorten the wait for a device to
        // come back from its reset; nothing else sets it.
        bool ok = false;
        const int deadline = qEnvironmentVariableIntValue("NAXO_RESET_DEADLINE_SECONDS", &ok);
        if (ok && deadline > 0)
            environment.session.resetDeadlineMs = deadline * 1000;
        naxo::TMainForm form(environment);
        if (form.terminating())
            return 0; // "Close App" at start-up
        // Opens centred on the screen.
        if (const QScreen *screen = form.screen())
            form.move(screen->availableGeometry().center() - form.rect().center());
        form.show();
        QApplication::exec();
    } catch (const std::exception &e) {
        QMessageBox::critical(nullptr, QStringLiteral("NAXO Updater"), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, QStringLiteral("NAXO Updater"), QString());
    }
    return 0;
}
