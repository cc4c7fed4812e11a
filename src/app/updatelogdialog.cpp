#include "updatelogdialog.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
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
    logText->setLineWrapMode(QPlainTextEdit::NoWrap);
    logText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QStringList text;
    for (const UpdateLogLine &line : lines)
        text << LogLineText(line);
    logText->setPlainText(lines.isEmpty() ? QStringLiteral("No update in this run.") : text.join(u'\n'));
    copyButton = new QPushButton(QStringLiteral("Copy"), this);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    connect(copyButton, &QPushButton::clicked, this, [this] {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(logText->toPlainText());
    });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(copyButton);
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(logText);
    layout->addLayout(buttons);
}

} // namespace naxo
