#pragma once

#include <QStyledItemDelegate>

namespace naxo {

// The grid's text cells: one line each, cut with "…" when the column is
// too narrow, and then a hover shows the whole text. A cell whose model
// gives a tooltip of its own (the Update Progress cell) keeps that one.
class CellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
};

} // namespace naxo
