#pragma once

#include "core/devicetable.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <functional>

namespace naxo {

// The grid's view of the device table: 16 columns in the table's current
// order. It only shows; every change goes through the table's rules.
class DeviceGridModel : public QAbstractTableModel, private DeviceTable::Listener {
    Q_OBJECT
public:
    explicit DeviceGridModel(DeviceTable &table, QObject *parent = nullptr);
    ~DeviceGridModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static QString header(int column);
    // The text colour of a failed update, readable on the theme's base.
    static QColor errorColour();
    // Where the Update Progress tooltip finds a row's whole text by MAC (the
    // table keeps 80 characters of it).
    void setFullProgress(std::function<QString(const QString &mac)> fullProgress)
    {
        m_fullProgress = std::move(fullProgress);
    }

private:
    void beginReset() override { beginResetModel(); }
    void endReset() override { endResetModel(); }
    void beginInsert(int pos) override { beginInsertRows({}, pos, pos); }
    void endInsert() override { endInsertRows(); }
    void beginMove(int from, int to) override { beginMoveRows({}, from, from, {}, to > from ? to + 1 : to); }
    void endMove() override { endMoveRows(); }
    void rowChanged(int pos) override;

    DeviceTable &m_table;
    std::function<QString(const QString &)> m_fullProgress;
};

// Draws glyph number "code" centred in the Update column.
class GlyphDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace naxo
