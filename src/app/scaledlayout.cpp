/*
 * Scales child widgets, placed at rectangles in the design's coordinates, to this widget's current
 * size. place and setDesignRect store a child's design rectangle in a hash and apply it at once;
 * resizeEvent and setOriginalWidth apply every stored rectangle again.
 */
#include "scaledlayout.h"

#include <cmath>

namespace naxo {

ScaledLayout::ScaledLayout(int originalWidth, int originalHeight, QWidget *parent)
    : QWidget(parent), m_originalWidth(originalWidth), m_originalHeight(originalHeight)
{
}

void ScaledLayout::place(QWidget *child, const QRect &designRect)
{
    child->setParent(this);
    m_design.insert(child, designRect);
    apply(child);
}

void ScaledLayout::setDesignRect(QWidget *child, const QRect &rect)
{
    m_design.insert(child, rect);
    apply(child);
}

void ScaledLayout::setOriginalWidth(int width)
{
    m_originalWidth = width;
    for (auto it = m_design.cbegin(); it != m_design.cend(); ++it)
        apply(it.key());
}

void ScaledLayout::apply(QWidget *child)
{
    const QRect d = m_design.value(child);
    // A zero original size leaves that axis unscaled; a design width of 400 shown at width 600
    // gives 1.5, so x 10, width 101 becomes x 15, width 152.
    const double sx = m_originalWidth > 0 ? double(width()) / m_originalWidth : 1.0;
    const double sy = m_originalHeight > 0 ? double(height()) / m_originalHeight : 1.0;
    child->setGeometry(int(std::lround(d.x() * sx)), int(std::lround(d.y() * sy)),
                       int(std::lround(d.width() * sx)), int(std::lround(d.height() * sy)));
}

void ScaledLayout::resizeEvent(QResizeEvent *)
{
    for (auto it = m_design.cbegin(); it != m_design.cend(); ++it)
        apply(it.key());
}

} // namespace naxo
