#include "app/celldelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

namespace naxo {

bool CellDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                             const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.data(Qt::ToolTipRole).isNull())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // Cut when the text needs more than the cell's room beside its margins.
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    if (opt.text.isEmpty() || opt.fontMetrics.horizontalAdvance(opt.text) + margin <= opt.rect.width()) {
        QToolTip::hideText();
        return true;
    }
    // Plain text: a device's name is data, never markup.
    QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(opt.text, Qt::WhiteSpaceNormal), view->viewport(),
                       opt.rect);
    return true;
}

} // namespace naxo
