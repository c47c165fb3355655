// Without a window system the column parts carry no glyph.
#include "grid/TabulonColumns.h"

namespace tabulon {

TColumnPart::~TColumnPart() = default;
bool TColumnPart::HasGlyph() const { return false; }
void TColumnPart::GlyphChanged() { Changed(); }
void TColumnPart::AssignGlyph(const TColumnPart&) {}

}  // namespace tabulon
