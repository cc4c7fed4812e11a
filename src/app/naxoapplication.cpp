/*
 * Catches exceptions thrown while an event is delivered, shows their text in a critical box over
 * the active window, and reports the event as not handled.
 */
#include "app/naxoapplication.h"

#include <QMessageBox>
#include <exception>

namespace naxo {

bool NaxoApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        showError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showError(QStringLiteral("An unknown error occurred."));
    }
    return false;
}

void NaxoApplication::showError(const QString &text)
{
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("NAXO Updater"), text);
}

} // namespace naxo
