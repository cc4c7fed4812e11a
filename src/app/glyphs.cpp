/*
 * Maps glyph codes and the logo to pixmaps drawn from the program's resources, as PNG or SVG
 * depending on the build option. Every result passes through one static cache keyed by name and
 * size, which WarmGlyphs fills ahead of use.
 */
#include "app/glyphs.h"
#include "core/jobreport.h"

#include <QHash>
#include <iterator>
#include <QPainter>
#ifdef NAXO_PNG_GLYPHS
#include <QImage>
#else
#include <QSvgRenderer>
#endif

static void initNaxoResources()
{
    Q_INIT_RESOURCE(naxo); // the resources live in a static library
}

namespace naxo {

namespace {

QPixmap render(const QString &name, int size)
{
    // Registers the resources once, on the first call, before any resource path is read.
    static bool loaded = (initNaxoResources(), true);
    Q_UNUSED(loaded);
    static QHash<QString, QPixmap> cache;
    // For example "Reset@32": the same name at another size is drawn and cached separately.
    const QString key = name + u'@' + QString::number(size);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
#ifdef NAXO_PNG_GLYPHS
    // Rendered at 1x and 2x when the program was built; the larger one
    // scaled down keeps edges clean on a screen at 150 or 200 %.
    const QImage small(QStringLiteral(":/naxo/%1@1x.png").arg(name));
    const QImage source = size > small.width() ? QImage(QStringLiteral(":/naxo/%1@2x.png").arg(name)) : small;
    const QPixmap pixmap = QPixmap::fromImage(
        source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
#else
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/naxo/%1.svg").arg(name));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
#endif
    cache.insert(key, pixmap);
    return pixmap;
}

} // namespace

QPixmap Glyph(int code, int size)
{
    static const char *const names[] = {"NAXOcheckDisabled", "NAXOcheck", "NAXORestore", "NAXOWerkzeug2", "Reset",
                                        "Failed"};
    // A code outside the table gives a null pixmap and caches nothing.
    if (code < 0 || code >= int(std::size(names)))
        return QPixmap();
    return render(QString::fromLatin1(names[code]), size);
}

void WarmGlyphs(int size)
{
    // Each call leaves its result in render's cache.
    for (int code = 0; code <= StageCode(JobStage::Failed); ++code)
        Glyph(code, size);
}

QPixmap Logo(int size)
{
    return render(QStringLiteral("logo"), size);
}

} // namespace naxo
