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
    Text = new QPlainTextEdit(this);
    Text->setObjectName(QStringLiteral("Text"));
    Text->setReadOnly(true);
    Text->setLineWrapMode(QPlainTextEdit::NoWrap);
    Text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QStringList text;
    for (const UpdateLogLine &line : lines)
        text << LogLineText(line);
    Text->setPlainText(lines.isEmpty() ? QStringLiteral("No update in this run.") : text.join(u'\n'));
    ButtonCopy = new QPushButton(QStringLiteral("Copy"), this);
    ButtonClose = new QPushButton(QStringLiteral("Close"), this);
    connect(ButtonCopy, &QPushButton::clicked, this, [this] {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(Text->toPlainText());
    });
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonCopy);
    buttons->addWidget(ButtonClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Text);
    layout->addLayout(buttons);
}

} // namespace naxo
