#pragma once

#include <QApplication>

namespace naxo {

// The program's application object: an exception that escapes an event
// handler is shown in a message box with its text (the platform's usual
// error display) instead of ending the program or vanishing unseen.
class NaxoApplication : public QApplication {
    Q_OBJECT
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override;

    // Shows the message box.
    static void showError(const QString &text);
};

} // namespace naxo
