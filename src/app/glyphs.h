#pragma once

#include <QPixmap>

namespace naxo {

// ImageList1: the glyphs of the Update column, by update state code (dim
// check, bright check, circular arrow, crossed tools, circular arrow, and a
// red cross for a failed update).
QPixmap Glyph(int code, int size);
QPixmap Logo(int size);
// Renders every glyph at this size ahead of its first use.
void WarmGlyphs(int size);

} // namespace naxo
