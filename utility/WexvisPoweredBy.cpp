/*
 * Draws a resource bitmap centred in a graphic control and turns clicks on it into opening a web
 * address. The address, its active flag and the cursor change together in the setters, and Click
 * reads the first two to choose between the link and ordinary click handling. The constructor
 * loads the bitmap first, because the initial size, automatic sizing and painting all take their
 * measurements from it.
 */
#include "utility/WexvisPoweredBy.h"
#include "utility/WexvisStreaming.h"

#include "utility/WexvisWexkitUtils.h"

namespace wexvis {

using namespace fw;

TWexvisPoweredBy::TWexvisPoweredBy(TComponent* owner, const UnicodeString& resourceName)
    : TWexvisExGraphicControl(owner), bitmap_(std::make_unique<TBitmap>()) {
  WexvisRegisterStreamClasses();
  SetCursor(crHandPoint);
  bitmap_->LoadFromResourceName(resourceName);
  TWexvisExGraphicControl::SetBounds(Left(), Top(), bitmap_->Width(), bitmap_->Height());
}

TWexvisPoweredBy::~TWexvisPoweredBy() = default;

void TWexvisPoweredBy::SetURL(const UnicodeString& value) {
  if (value == url_) return;
  url_ = value;
  // A new address overwrites the flag, so SetURLActive(false) has to come after SetURL to last.
  urlActive_ = !url_.empty();
  SetCursor(urlActive_ ? crHandPoint : crDefault);
}

void TWexvisPoweredBy::SetURLActive(bool value) {
  if (value == urlActive_) return;
  urlActive_ = value;
  SetCursor(value ? crHandPoint : crDefault);
}

void TWexvisPoweredBy::SetAutoSize(bool value) {
  if (value == autoSize_) return;
  autoSize_ = value;
  // The current size is only a placeholder here: SetBounds swaps in the bitmap's size unless the
  // control is aligned.
  if (value) SetBounds(Left(), Top(), Width(), Height());
}

void TWexvisPoweredBy::SetBounds(int left, int top, int width, int height) {
  if (autoSize_ && (Align() == TAlign::alNone || Align() == TAlign::alCustom)) {
    width = bitmap_->Width();
    height = bitmap_->Height();
  }
  TWexvisExGraphicControl::SetBounds(left, top, width, height);
}

void TWexvisPoweredBy::Paint() {
  TCanvas& c = Canvas();
  // Drawn before the empty check, so a control without a picture still shows its outline at design
  // time.
  if (ComponentState().Contains(TComponentStateFlag::csDesigning)) {
    c.Pen().SetStyle(TPenStyle::psDash);
    c.Brush().SetStyle(TBrushStyle::bsClear);
    c.Rectangle(ClientRect());
  }
  if (bitmap_->Empty()) return;
  int bw = bitmap_->Width(), bh = bitmap_->Height();
  // Both halves truncate toward zero: a control smaller than the bitmap shows its centre.
  int x = (Width() - bw) / 2;
  // Height 20 with a bitmap 25 high gives -2: two rows are cut off above and three below.
  int y = (Height() - bh) / 2;
  c.CopyRect({x, y, x + bw, y + bh}, bitmap_->Canvas(), {0, 0, bw, bh});
}

void TWexvisPoweredBy::Click() {
  if (!OnClick && !url_.empty() && urlActive_) {
    OpenURL(url_);
    return;
  }
  TWexvisExGraphicControl::Click();
}

bool TWexvisPoweredBy::OpenURL(const UnicodeString& url) { return ShellOpenTarget(url); }

TWexvisPoweredByWexkit::TWexvisPoweredByWexkit(TComponent* owner)
    : TWexvisPoweredBy(owner, u"WexvisPoweredByWexkit") {
  SetURLActive(true);
  SetURL(kWexkitURL);
}

TWexvisPoweredByWexvis::TWexvisPoweredByWexvis(TComponent* owner)
    : TWexvisPoweredBy(owner, u"WexvisPoweredByWexvis") {
  SetURLActive(true);
  SetURL(kWexvisURL);
}

}  // namespace wexvis
