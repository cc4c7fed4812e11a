/*
 * Draws its text cut at the last word boundary that fits, with an ellipsis, and shows the whole
 * text as a tooltip only when it is cut. paintEvent and event both elide to the contents rect's
 * width, so the painted text and the tooltip decision agree.
 */
#include "app/elidedlabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace naxo {

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for a word or so; the status bar gives it more when there is.
    const QSize full = QLabel::minimumSizeHint();
    return {std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("Update finished…"))), full.height()};
}

QString ElidedLabel::elideAtWord(const QString &text, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString ellipsis = QStringLiteral("\u2026");
    // Cuts at each space from the right; a space at index 0 ends the scan, leaving only the
    // ellipsis.
    for (qsizetype cut = text.lastIndexOf(u' '); cut > 0; cut = text.lastIndexOf(u' ', cut - 1)) {
        const QString shown = text.left(cut).trimmed() + ellipsis;
        if (metrics.horizontalAdvance(shown) <= width)
            return shown;
    }
    return ellipsis;
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(),
                          elideAtWord(text(), fontMetrics(), area.width()), foregroundRole());
}

bool ElidedLabel::event(QEvent *e)
{
    if (e->type() == QEvent::ToolTip) {
        const bool cut = elideAtWord(text(), fontMetrics(), contentsRect().width()) != text();
        if (cut) {
            // A tooltip set on the label follows the whole text.
            const QString tip = toolTip().isEmpty() ? text() : text() + u'\n' + toolTip();
            QToolTip::showText(static_cast<QHelpEvent *>(e)->globalPos(), tip, this);
            return true;
        }
    }
    return QLabel::event(e);
}

} // namespace naxo
