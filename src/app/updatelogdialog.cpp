/*
 * Builds a read-only dialog with a device's update log, one formatted line per entry, and buttons
 * to copy it, open the diagnostics log's folder and close. All wiring happens in the constructor.
 * The folder button's handler captures the log path by value, so it needs nothing from the dialog
 * when clicked.
 */
#include "app/updatelogdialog.h"

#include "net/diagnosticslog.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace naxo {

UpdateLogDialog::UpdateLogDialog(const QString &device, const QList<UpdateLogLine> &lines, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("UpdateLogDialog"));
    setWindowTitle(QStringLiteral("Update log: ") + device);
    resize(640, 360);
    logText = new QPlainTextEdit(this);
    logText->setObjectName(QStringLiteral("logText"));
    logText->setReadOnly(true);
    // No wrapping and a fixed-width font keep each log line on one row with its columns aligned.
    logText->setLineWrapMode(QPlainTextEdit::NoWrap);
    logText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QStringList text;
    for (const UpdateLogLine &line : lines)
        text << LogLineText(line);
    // An empty list shows a fixed notice instead, and Copy then copies that notice.
    logText->setPlainText(lines.isEmpty() ? QStringLiteral("No update in this run.") : text.join(u'\n'));
    copyButton = new QPushButton(QStringLiteral("Copy"), this);
    // The diagnostics log beside this device's log: what support asks for.
    const QString logPath = DiagnosticsLogPath();
    logFolderButton = new QPushButton(QStringLiteral("Open log folder"), this);
    logFolderButton->setObjectName(QStringLiteral("logFolderButton"));
    // When DiagnosticsLogPath gives an empty text the folder button stays hidden, so its handler
    // is reached with a path.
    logFolderButton->setVisible(!logPath.isEmpty());
    logFolderButton->setToolTip(QStringLiteral("Diagnostics: ") + QDir::toNativeSeparators(logPath));
    connect(logFolderButton, &QPushButton::clicked, this, [logPath] {
        const QString folder = QFileInfo(logPath).absolutePath();
        QDir().mkpath(folder); // nothing logged yet: the folder is still to be made
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    connect(copyButton, &QPushButton::clicked, this, [this] {
        // With no clipboard available nothing is copied and the click does nothing.
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(logText->toPlainText());
    });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(logFolderButton);
    buttons->addStretch();
    buttons->addWidget(copyButton);
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(logText);
    layout->addLayout(buttons);
}

} // namespace naxo
