#include "app/devicegridmodel.h"
#include "app/glyphs.h"

#include <QBrush>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QTextDocument>

namespace naxo {

DeviceGridModel::DeviceGridModel(DeviceTable &table, QObject *parent) : QAbstractTableModel(parent), m_table(table)
{
    m_table.setListener(this);
}

DeviceGridModel::~DeviceGridModel()
{
    m_table.setListener(nullptr);
}

QString DeviceGridModel::header(int column)
{
    return column >= 0 && column < kFieldCount ? QString::fromLatin1(FieldSpecOf(Field(column)).caption) : QString();
}

int DeviceGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_table.rowCount();
}

int DeviceGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kFieldCount;
}

QVariant DeviceGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_table.rowCount())
        return {};
    const auto field = Field(index.column());
    const DeviceRow &row = m_table.rowAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        if (field == Field::Update)
            return {};
        // A device's reply piece may hold line breaks: one clean line here.
        return field == Field::Progress ? QVariant(row.Progress.simplified()) : row.value(field);
    case Qt::ForegroundRole:
        // A failed update stands out in a grid of forty rows.
        if (field == Field::Progress && row.outcome.isFailed())
            return QBrush(errorColour());
        return {};
    case Qt::AccessibleTextRole: // the Update cell is a glyph; a reader gets it in words
        return field == Field::Update ? QVariant(StageText(row.Update)) : row.value(field).toString();
    case Qt::EditRole:
        return row.value(field);
    case Qt::ToolTipRole:
        if (field != Field::Progress)
            return {};
        // The device's own words: shown as the text they are, never as
        // markup that Qt would render when it looks like HTML.
        return Qt::convertFromPlainText(m_fullProgress ? m_fullProgress(row.MAC) : row.Progress, Qt::WhiteSpaceNormal);
    case Qt::TextAlignmentRole:
        return FieldSpecOf(field).alignment;
    default:
        return {};
    }
}

QColor DeviceGridModel::errorColour()
{
    // The theme has no error role in Qt 6.4: a red that reads on the
    // palette's base, light or dark.
    const bool dark = QGuiApplication::palette().color(QPalette::Base).lightness() < 128;
    return dark ? QColor(0xff, 0x6b, 0x6b) : QColor(0xc6, 0x28, 0x28);
}

QVariant DeviceGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return header(section);
    return {};
}

void DeviceGridModel::rowChanged(int pos)
{
    emit dataChanged(index(pos, 0), index(pos, kFieldCount - 1));
}

void GlyphDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    QStyledItemDelegate::paint(painter, opt, index);
    const int side = std::max(8, std::min(opt.rect.height(), opt.rect.width()) - 4);
    const QPixmap pix = Glyph(index.data(Qt::EditRole).toInt(), side);
    if (pix.isNull())
        return;
    const QRect target(opt.rect.center().x() - side / 2, opt.rect.center().y() - side / 2, side, side);
    painter->drawPixmap(target, pix);
}

} // namespace naxo
