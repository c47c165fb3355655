// Off Windows a column part has no picture to stream.
#include "grid/TabulonStreaming.h"

namespace tabulon {

fw::TPersistent* ColumnPartGlyphObject(TColumnPart&) { return nullptr; }

}  // namespace tabulon
