/*
 * Builds the status bar's sections once and fills them as the program reports. The constructor
 * adds the info label with stretch and the batch summary as normal widgets, and the check outcome
 * and the hidden progress bar as permanent widgets on the right. The show and clear methods change
 * only texts, tooltips and visibility, so they can be called in any order after construction.
 */
#include "app/statussections.h"
#include "app/elidedlabel.h"
#include "core/batchreport.h"

#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QStatusBar>

namespace naxo {

StatusSections::StatusSections(QStatusBar *bar) : QObject(bar)
{
    bar->setSizeGripEnabled(true);
    m_info = new ElidedLabel(QStringLiteral("Info"));
    m_info->setObjectName(QStringLiteral("LabelInfo"));
    bar->addWidget(m_info, 1);
    m_batchSummary = new ElidedLabel;
    m_batchSummary->setObjectName(QStringLiteral("LabelBatchSummary"));
    bar->addWidget(m_batchSummary);
    m_checkOutcome = new ElidedLabel;
    m_checkOutcome->setObjectName(QStringLiteral("LabelCheckOutcome"));
    bar->addPermanentWidget(m_checkOutcome);
    m_progress = new QProgressBar;
    m_progress->setRange(0, 100);
    m_progress->setFixedWidth(296);
    m_progress->setVisible(false);
    m_progress->setAccessibleName(QStringLiteral("Firmware download"));
    bar->addPermanentWidget(m_progress);
    bar->setAccessibleName(QStringLiteral("Status"));
}

void StatusSections::showInfo(const QString &text)
{
    m_info->setText(text);
}

void StatusSections::showCheckProgress(int percent)
{
    // The bar appears with the first progress report and stays until showCheckMeaning hides it.
    m_progress->setVisible(true);
    m_progress->setValue(percent);
}

void StatusSections::showCheckMeaning(const CheckStatusMeaning &meaning, const TAktVersions &entry,
                                      const QString &firmwareFile)
{
    m_progress->setVisible(false);
    // The info line moves on to the search; this section keeps why Start
    // Update is there or not for as long as the program runs.
    m_checkOutcome->setText(QStringLiteral("Update check: ")
                            + (meaning.info.isEmpty() ? QStringLiteral("status %1").arg(entry.Status) : meaning.info));
    // The tooltip carries the raw status code even when the label shows the meaning's own text
    // instead.
    QStringList tip{QStringLiteral("Status code: %1").arg(entry.Status)};
    const QString date = CatalogueDateTimeText(entry.DateTime);
    tip << QStringLiteral("Catalogue date: ") + (date.isEmpty() ? QStringLiteral("unknown") : date);
    const QFileInfo file(firmwareFile);
    // The size is listed only when the meaning allows the firmware and the path names an existing
    // regular file; an empty firmwareFile never does.
    if (meaning.firmwareUsable && file.isFile())
        tip << QStringLiteral("Firmware size: %1 bytes").arg(file.size());
    else
        tip << QStringLiteral("Firmware size: no firmware file");
    m_checkOutcome->setToolTip(tip.join(u'\n'));
}

void StatusSections::clearBatchSummary()
{
    m_batchSummary->clear();
}

void StatusSections::showBatchSummary(const QString &csvPath, int confirmed, int failed)
{
    // An empty path leaves the report name out of the summary and the tooltip empty; otherwise the
    // label shows only the file name and the tooltip the full native path.
    const QString report = csvPath.isEmpty() ? QString() : QFileInfo(csvPath).fileName();
    m_batchSummary->setText(BatchSummaryText(confirmed, failed, report));
    m_batchSummary->setToolTip(QDir::toNativeSeparators(csvPath));
}

} // namespace naxo
