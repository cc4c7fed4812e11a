#pragma once

#include "core/catalogue.h"

#include <QObject>
#include <QString>

class QProgressBar;
class QStatusBar;

namespace naxo {

class ElidedLabel;

// The status bar's sections: the info line (what the tool does or just
// did), how the last batch ended with its report file, the update check's
// outcome for the whole run, and the check's download progress. Each shows
// what fits, cut between words, with the whole text in its tooltip.
class StatusSections : public QObject {
    Q_OBJECT
public:
    explicit StatusSections(QStatusBar *bar);

    ElidedLabel *info() const { return m_info; }
    ElidedLabel *batchSummary() const { return m_batchSummary; }
    ElidedLabel *checkOutcome() const { return m_checkOutcome; }
    QProgressBar *progress() const { return m_progress; }

    void showInfo(const QString &text);
    void showCheckProgress(int percent);
    // The check has ended: its outcome stays, with the catalogue's status,
    // date and the firmware's size (firmwareFile empty: none) in the tooltip.
    void showCheckMeaning(const CheckStatusMeaning &meaning, const TAktVersions &entry, const QString &firmwareFile);
    void clearBatchSummary();
    // csvPath empty: the report could not be written.
    void showBatchSummary(const QString &csvPath, int confirmed, int failed);

private:
    ElidedLabel *m_info;
    ElidedLabel *m_batchSummary;
    ElidedLabel *m_checkOutcome;
    QProgressBar *m_progress;
};

} // namespace naxo
