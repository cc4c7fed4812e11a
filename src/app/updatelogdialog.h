#pragma once

#include "core/batchreport.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace naxo {

// "Show update log…": a device's job, line by line with the time of each
// report, read-only, with a button that copies it all and one that opens
// the folder of the diagnostics log.
class UpdateLogDialog : public QDialog {
    Q_OBJECT
public:
    UpdateLogDialog(const QString &device, const QList<UpdateLogLine> &lines, QWidget *parent = nullptr);

    QPlainTextEdit *logText;
    QPushButton *copyButton;
    QPushButton *logFolderButton; // "Open log folder": shown while the diagnostics log is kept
    QPushButton *closeButton;
};

} // namespace naxo
