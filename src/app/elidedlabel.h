#pragma once

#include <QLabel>

namespace naxo {

// A status-bar section that never cuts its text mid-word: when it is
// narrower than its text, it shows the words that fit and "…", and its
// tooltip then leads with the whole text. text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;
    // The text cut at a word boundary to fit width, with "…"; the whole
    // text when it fits.
    static QString elideAtWord(const QString &text, const QFontMetrics &metrics, int width);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
};

} // namespace naxo
