// The column parts' glyphs: bitmaps of the platform, so the window side keeps them.
#include "framework/vcl/Graphics.h"
#include "grid/TabulonColumns.h"

namespace tabulon {

TColumnPart::~TColumnPart() { delete glyph_; }

fw::TBitmap& TColumnPart::Glyph() {
  if (!glyph_) {
    glyph_ = new fw::TBitmap();
    glyph_->OnChange = [this](fw::TObject*) { GlyphChanged(); };
  }
  return *glyph_;
}

bool TColumnPart::HasGlyph() const { return glyph_ && !glyph_->Empty(); }

void TColumnPart::SetGlyph(const fw::TBitmap& glyph) {
  // The copy's change report runs GlyphChanged.
  Glyph().Assign(glyph);
}

void TColumnPart::GlyphChanged() {
  if (glyphMuted_) return;
  if (HasGlyph()) {
    glyphMuted_ = true;
    glyph_->SetTransparentColor(glyph_->Canvas().Pixel(0, glyph_->Height() - 1));
    glyph_->SetTransparent(true);
    glyphMuted_ = false;
  }
  Changed();
}

void TColumnPart::AssignGlyph(const TColumnPart& source) {
  glyphMuted_ = true;
  if (source.glyph_) Glyph().Assign(*source.glyph_);
  else if (glyph_) glyph_->SetSize(0, 0);
  if (HasGlyph()) {
    glyph_->SetTransparentColor(glyph_->Canvas().Pixel(0, glyph_->Height() - 1));
    glyph_->SetTransparent(true);
  }
  glyphMuted_ = false;
}

}  // namespace tabulon
