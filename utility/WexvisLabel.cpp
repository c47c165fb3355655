/*
 * Draws a label whose text comes from its caption or from the item a data provider has selected,
 * with optional shadow, rotation, image, frame and mouse-over look. Property changes that affect
 * the size go through ResizeNeeded, which marks a fit as pending and calls FitBoundsToText.
 * Fitting and painting share DrawContent: with DT_CALCRECT it only measures, without it it draws,
 * so a change to one has to suit the other. While a form is being read, fitting waits and the
 * changes that would unbind the provider are only recorded; Loaded then applies the provider's
 * pending state and fits once more.
 */
#include "utility/WexvisLabel.h"
#include "utility/WexvisStreaming.h"

#include "framework/vcl/Win.h"

#include <algorithm>

#include "framework/os/Os.h"
#include "utility/WexvisDataRenderers.h"
#include "utility/WexvisThemes.h"
#include "utility/WexvisWexkitUtils.h"
#include "utility/WexvisWexvisUtils.h"

namespace wexvis {

using namespace fw;

namespace {

// RotatedText cuts longer text to this length before it measures or draws, so both work on the
// same string.
constexpr unsigned kMaxRotatedText = 4096;

// A canvas over the screen's context for measuring, released at the end of the scope.
class ScreenCanvas {
 public:
  ScreenCanvas() : dc_(GetDC(nullptr)) { canvas_.SetHandle(dc_); }
  ~ScreenCanvas() {
    // The canvas lets go of the context before it is released, so it never holds a dead handle.
    canvas_.SetHandle(nullptr);
    if (dc_) ReleaseDC(nullptr, dc_);
  }
  // A copy would release the same context a second time.
  ScreenCanvas(const ScreenCanvas&) = delete;
  ScreenCanvas& operator=(const ScreenCanvas&) = delete;
  TCanvas& Canvas() { return canvas_; }

 private:
  HDC dc_;
  TCanvas canvas_;
};

// The character after the first single "&" (a doubled one stands for itself); 0 for none.
char16_t AccelChar(const UnicodeString& text) {
  // The loop stops one short of the end, since a trailing "&" has no character after it. In
  // "A&&B&C" the pair at 1 and 2 is skipped and the "&" at 4 yields "C".
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] == u'&') {
      ++i;
      continue;
    }
    return text[i + 1];
  }
  return 0;
}

// Y grows downwards, so a size of 2 at spRightTop gives {2, -2}.
TPoint ShadowOffset(TShadowPosition pos, int s) {
  switch (pos) {
    case TShadowPosition::spLeftTop: return {-s, -s};
    case TShadowPosition::spLeftBottom: return {-s, s};
    case TShadowPosition::spRightBottom: return {s, s};
    case TShadowPosition::spRightTop: return {s, -s};
  }
  return {};
}

}  // namespace

void IWexvisHotTrackSettings::AssignHotTrackSettings(IWexvisHotTrackSettings& source) {
  if (&source == this) return;
  SetHotTrack(source.GetHotTrack());
  SetHotTrackFont(source.GetHotTrackFont());
  // Set after the font: in TWexvisCustomLabel a changed option set runs MergeTrackFont on the
  // tracking font that is in place by then.
  SetHotTrackFontOptions(source.GetHotTrackFontOptions());
  SetHotTrackOptions(source.GetHotTrackOptions());
}

// ---- construction

TWexvisCustomLabel::TWexvisCustomLabel(TComponent* owner)
    : TWexvisExGraphicControl(owner),
      imageChangeLink_(std::make_unique<TChangeLink>()),
      hotTrackFont_(std::make_unique<TFont>()),
      shadowColor_(clBtnHighlight),
      frameColor_(clNone),
      hotTrackFontOptions_{TWexvisTrackFontOption::hoFollowFont, TWexvisTrackFontOption::hoPreserveColor,
                           TWexvisTrackFontOption::hoPreserveStyle} {
  WexvisRegisterStreamClasses();
  imageChangeLink_->OnChange = [this](TObject*) { Invalidate(); };
  // The tracking font shows only while the mouse is over the label, so at other times its changes
  // need no repaint.
  hotTrackFont_->OnChange = [this](TGraphicsObject*) {
    if (MouseOver()) Invalidate();
  };
  hotTrackOptions_ = std::make_unique<TWexvisHotTrackOptions>(this);
  hotTrackOptions_->SetName(u"HotTrackOptions");
  hotTrackOptions_->OnChange = [this](TObject*) { Invalidate(); };
  // The provider has to exist before SetBounds below, whose fit can reach DrawContent, and that
  // dereferences provider_.
  provider_ = std::make_unique<TWexvisDataConsumer>(this, std::vector<std::int32_t>{});
  provider_->HostInvalidate = [this] { Invalidate(); };
  SetBounds(Left(), Top(), 65, 17);
  SetColor(clWindow);
  SetParentColor(true);
  ControlStyle.Include(TControlStyleFlag::csOpaque);
  if (ThemesEnabled()) ControlStyle.Exclude(TControlStyleFlag::csOpaque);
}

// The provider goes first, as its HostInvalidate callback captures the label. The references are
// then released directly; SetImages would not do here, because its DropProvider may reach into
// provider_, which is already null.
TWexvisCustomLabel::~TWexvisCustomLabel() {
  provider_.reset();
  if (focusControl_) focusControl_->RemoveFreeNotification(this);
  if (images_) {
    images_->RemoveFreeNotification(this);
    images_->UnRegisterChanges(imageChangeLink_.get());
  }
}

void TWexvisCustomLabel::Loaded() {
  TWexvisExGraphicControl::Loaded();
  // The pending provider state comes before the fit, so that the fit measures the selected item's
  // text and not just the caption.
  provider_->ApplyPendingState();
  ResizeNeeded();
}

void TWexvisCustomLabel::EndLoading() {
  TWexvisExGraphicControl::EndLoading();
  provider_->DropPendingState();
  // Changes recorded while reading become allowances: for each kind recorded, DropProvider lets
  // one later change pass without unbinding the provider.
  changesPutBack_ = heldChanges_;
  heldChanges_ = 0;
}

// Clears the recorded changes and any allowances left, so the next direct change of text or image
// unbinds the provider again.
void TWexvisCustomLabel::ReadCommitted() {
  TWexvisExGraphicControl::ReadCommitted();
  heldChanges_ = 0;
  changesPutBack_ = 0;
}

void TWexvisCustomLabel::Notification(TComponent* component, TOperation operation) {
  TWexvisExGraphicControl::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  // The removed component is past its own destructor: only forget it (a dying image
  // list has already let go of the change link).
  if (component == focusControl_) focusControl_ = nullptr;
  if (images_ && component == images_) {
    // Cleared before the refit and the repaint, so that neither reaches into the dying list.
    images_ = nullptr;
    if (autoSize_) ResizeNeeded();
    Invalidate();
  }
}

// ---- properties

void TWexvisCustomLabel::ResizeNeeded() {
  // The mark outlives a call that FitBoundsToText turns away, for example while the label is being
  // read, so a later call still fits.
  resizePending_ = true;
  FitBoundsToText();
  Invalidate();
}

// A text or image set directly replaces what the provider supplies, so it normally unbinds the
// provider. There are two exceptions: while the label is being read the change is only recorded in
// heldChanges_, and a change with an allowance in changesPutBack_ uses that up instead. If the
// text was recorded during reading and EndLoading followed, the next text change leaves the
// provider bound and the one after it unbinds.
void TWexvisCustomLabel::DropProvider(unsigned change, bool unbinds) {
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    heldChanges_ |= change;
    return;
  }
  if (changesPutBack_ & change) {
    changesPutBack_ &= ~change;
    return;
  }
  if (unbinds && provider_->Provider()) provider_->SetProvider(nullptr);
}

void TWexvisCustomLabel::SetAlignment(TAlignment value) {
  if (value == alignment_) return;
  alignment_ = value;
  Invalidate();
}

void TWexvisCustomLabel::SetAutoSize(bool value) {
  if (value == autoSize_) return;
  autoSize_ = value;
  ResizeNeeded();
}

void TWexvisCustomLabel::SetLayout(TTextLayout value) {
  if (value == layout_) return;
  layout_ = value;
  Invalidate();
}

void TWexvisCustomLabel::SetMargin(int value) {
  // Negative margins count as 0, and the one value applies to all four sides.
  value = std::max(value, 0);
  if (value == margins_.Left && value == margins_.Top && value == margins_.Right && value == margins_.Bottom) return;
  margins_ = TWexvisMargins{value, value, value, value};
  ResizeNeeded();
}

void TWexvisCustomLabel::SetWordWrap(bool value) {
  if (value == wordWrap_) return;
  wordWrap_ = value;
  ResizeNeeded();
}

void TWexvisCustomLabel::SetShowAccelChar(bool value) {
  if (value == showAccelChar_) return;
  showAccelChar_ = value;
  ResizeNeeded();
}

void TWexvisCustomLabel::SetFocusControl(TWinControl* value) {
  ReplaceControlReference(this, value, focusControl_);
}

void TWexvisCustomLabel::SetShowFocus(bool value) {
  if (value == showFocus_) return;
  showFocus_ = value;
  Invalidate();
}

void TWexvisCustomLabel::SetTransparent(bool value) {
  // With themes on, both values remove csOpaque, as the constructor does.
  if (ThemesEnabled() || value)
    ControlStyle.Exclude(TControlStyleFlag::csOpaque);
  else
    ControlStyle.Include(TControlStyleFlag::csOpaque);
  Invalidate();
}

void TWexvisCustomLabel::SetShadowColor(TColor value) {
  if (value == shadowColor_) return;
  shadowColor_ = value;
  Invalidate();
}

void TWexvisCustomLabel::SetShadowSize(std::uint8_t value) {
  if (value == shadowSize_) return;
  shadowSize_ = value;
  ResizeNeeded();
}

void TWexvisCustomLabel::SetShadowPos(TShadowPosition value) {
  if (value == shadowPos_) return;
  shadowPos_ = value;
  // A repaint is enough: whichever corner the shadow falls to, it adds shadowSize_ once to the
  // width and once to the height.
  Invalidate();
}

void TWexvisCustomLabel::SetAngle(TWexvisLabelRotateAngle value) {
  // The stored angle runs from 0 to 360: -90 becomes 270, and 400 is cut to 360.
  value = std::clamp(value, -360, 360);
  if (value < 0) value += 360;
  if (value == angle_) return;
  angle_ = value;
  if (autoSize_) ResizeNeeded();
  Invalidate();
}

void TWexvisCustomLabel::SetTextEllipsis(TWexvisTextEllipsis value) {
  if (value == textEllipsis_) return;
  textEllipsis_ = value;
  Invalidate();
}

void TWexvisCustomLabel::SetFrameColor(TColor value) {
  if (value == frameColor_) return;
  frameColor_ = value;
  Invalidate();
}

void TWexvisCustomLabel::SetRoundedFrame(int value) {
  // A value out of range is ignored, not clamped. At a height of 17 the limit is 8, so 0 to 7 are
  // accepted and the cut corners of one side cannot meet.
  if (value == roundedFrame_ || value < 0 || value >= Height() / 2) return;
  roundedFrame_ = value;
  Invalidate();
}

void TWexvisCustomLabel::SetImages(TCustomImageList* value) {
  if (value == images_) return;
  DropProvider(kImagesChange);
  ReplaceImageListReference(this, value, images_, imageChangeLink_.get());
  if (autoSize_) ResizeNeeded();
  Invalidate();
}

void TWexvisCustomLabel::SetImageIndex(fw::TImageIndex value) {
  if (value == imageIndex_) return;
  // HasImage is asked before the new index is stored, so the provider is unbound only if the label
  // had an image under the old one.
  DropProvider(kImageIndexChange, HasImage());
  imageIndex_ = value;
  ResizeNeeded();
}

void TWexvisCustomLabel::SetSpacing(int value) {
  if (value == spacing_) return;
  spacing_ = value;
  if (autoSize_) ResizeNeeded();
  Invalidate();
}

void TWexvisCustomLabel::SetHotTrack(bool value) {
  if (value == hotTrack_) return;
  hotTrack_ = value;
  Invalidate();
}

void TWexvisCustomLabel::SetHotTrackFontOptions(TWexvisTrackFontOptions value) {
  if (value == hotTrackFontOptions_) return;
  hotTrackFontOptions_ = value;
  // There is no Invalidate here: a change to the tracking font repaints through its own OnChange
  // while the mouse is over the label.
  MergeTrackFont(*hotTrackFont_, Font(), hotTrackFontOptions_);
}

void TWexvisCustomLabel::SetBounds(int left, int top, int width, int height) {
  // Compared before the base call overwrites the old bounds. Bounds set from outside need a new
  // fit, since with word wrap another width can mean another height; fitting_ keeps the label's
  // own fit from starting a second one.
  bool changed = left != Left() || top != Top() || width != Width() || height != Height();
  TWexvisExGraphicControl::SetBounds(left, top, width, height);
  if (changed && !fitting_) {
    resizePending_ = true;
    FitBoundsToText();
  }
}

// ---- notifications

void TWexvisCustomLabel::TextChanged() {
  DropProvider(kTextChange);
  TWexvisExGraphicControl::TextChanged();
  ResizeNeeded();
}

void TWexvisCustomLabel::FontChanged() {
  TWexvisExGraphicControl::FontChanged();
  // The tracking font is brought up to date before the fit, because a hot label is measured with
  // it.
  MergeTrackFont(*hotTrackFont_, Font(), hotTrackFontOptions_);
  ResizeNeeded();
}

void TWexvisCustomLabel::EnabledChanged() {
  TWexvisExGraphicControl::EnabledChanged();
  // A disabled label cannot be hot, so the mouse-over state is worked out again.
  UpdateTracking();
  Invalidate();
}

void TWexvisCustomLabel::FocusChanged(TWinControl* control) {
  TWexvisExGraphicControl::FocusChanged(control);
  bool focused = control && control == focusControl_;
  if (focused == focused_) return;
  focused_ = focused;
  if (showFocus_) Invalidate();
}

// Answers Alt with the label's accelerator by focusing the linked control. The letter comes from
// LabelText, so it can belong to the provider's item, and both sides are upper-cased before they
// are compared. The key counts as handled even when the control cannot take the focus at the
// moment.
bool TWexvisCustomLabel::WantKey(int key, TShiftState shift) {
  if (!focusControl_ || !Enabled() || !showAccelChar_ || !shift.Contains(TShiftStateFlag::ssAlt)) return false;
  UnicodeString text;
  LabelText(text);
  char16_t accel = AccelChar(text);
  if (!accel) return false;
  UnicodeString a(1, accel), k(1, char16_t(key));
  if (os::UpperCase(a) != os::UpperCase(k)) return false;
  if (focusControl_->CanFocus()) focusControl_->SetFocus();
  return true;
}

void TWexvisCustomLabel::UpdateTracking() {
  bool left = KeyIsDown(VK_LBUTTON);
  POINT p;
  bool under = false;
  // Under the pointer means the topmost of the parent's window-less controls there, so a
  // label covered by another is not hot.
  if (GetCursorPos(&p) && Parent() && Parent()->HandleAllocated())
    under = Parent()->GraphicControlAt(Parent()->ScreenToClient({p.x, p.y})) == this;
  bool over = Enabled() && !DragInProgress() && !left && under && ActiveWindowInThisThread();
  // The base methods are called directly because the overrides below return early for a disabled
  // label; through them a label disabled under the mouse would stay hot.
  if (over != MouseOver()) {
    if (over)
      TWexvisExGraphicControl::MouseEnter(this);
    else
      TWexvisExGraphicControl::MouseLeave(this);
    Invalidate();
  }
}

void TWexvisCustomLabel::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft && Enabled()) pressed_ = true;
  TWexvisExGraphicControl::MouseDown(button, shift, x, y);
}

void TWexvisCustomLabel::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // Cleared even on a disabled label. UpdateTracking follows because a held left button keeps the
  // label from being hot, and its release can make it so.
  if (button == TMouseButton::mbLeft) pressed_ = false;
  TWexvisExGraphicControl::MouseUp(button, shift, x, y);
  UpdateTracking();
}

void TWexvisCustomLabel::MouseEnter(TControl* control) {
  if (ComponentState().Contains(TComponentStateFlag::csDesigning) || MouseOver() || !Enabled() ||
      !ActiveWindowInThisThread())
    return;
  TWexvisExGraphicControl::MouseEnter(control);
  // Busy means that entering brings no hot look. An opaque label then repaints only if themes are
  // on; a transparent one repaints only when hot tracking is on.
  bool busy = !hotTrack_ || KeyIsDown(VK_LBUTTON) || DragInProgress() || pressed_;
  if (!(Transparent() || (!ThemesEnabled() && busy))) Invalidate();
  if (Transparent() && hotTrack_) Invalidate();
}

void TWexvisCustomLabel::MouseLeave(TControl* control) {
  if (ComponentState().Contains(TComponentStateFlag::csDesigning) || !MouseOver() || !Enabled()) return;
  TWexvisExGraphicControl::MouseLeave(control);
  // Unlike on entering, a press that began on this label does not count as busy, so leaving with
  // the button held still repaints.
  bool busy = !hotTrack_ || (!pressed_ && (KeyIsDown(VK_LBUTTON) || DragInProgress()));
  if (!(Transparent() || (!ThemesEnabled() && busy))) Invalidate();
  if (Transparent() && hotTrack_) Invalidate();
}

void TWexvisCustomLabel::Click() {
  // The selected item gets the click first; if it handles it, neither the base Click nor the URL
  // follows. The access ends with this block, so the base Click runs outside it.
  if (provider_->Provider()) {
    TWexvisDataConsumer::TAccess access(*provider_);
    auto selection = Supports<IWexvisDataConsumerSelection>(
        static_cast<IInterface*>(static_cast<IWexvisDataConsumer*>(provider_.get())));
    TIntf<IWexvisDataItem> item = selection ? selection->GetSelectedItem() : TIntf<IWexvisDataItem>();
    if (auto handler = Supports<IWexvisDataItemClickHandler>(item))
      if (handler->ItemClicked(this)) return;
  }
  TWexvisExGraphicControl::Click();
  if (autoOpenURL_ && !url_.empty()) {
    // A UrlOpener that is set replaces the shell call.
    if (UrlOpener)
      UrlOpener(url_);
    else
      ShellOpenTarget(url_);
  }
}

// ---- text

void TWexvisCustomLabel::LabelText(UnicodeString& text) {
  // The item's text wins over the caption. Without a provider, a selection or an item that offers
  // text, the caption is used.
  if (provider_->Provider()) {
    TWexvisDataConsumer::TAccess access(*provider_);
    auto selection = Supports<IWexvisDataConsumerSelection>(
        static_cast<IInterface*>(static_cast<IWexvisDataConsumer*>(provider_.get())));
    if (selection)
      if (auto itemText = Supports<IWexvisDataItemText>(selection->GetSelectedItem())) {
        text = itemText->GetText();
        return;
      }
  }
  text = Caption();
}

unsigned TWexvisCustomLabel::AlignmentFlag() const {
  return alignment_ == TAlignment::taRightJustify ? DT_RIGHT : alignment_ == TAlignment::taCenter ? DT_CENTER : 0;
}

int TWexvisCustomLabel::DrawContent(TRect& rect, unsigned flags) {
  return provider_->Provider() ? DrawProviderItem(rect, flags) : DrawPlainText(rect, flags);
}

// Draws the shadow first and the text over it, or measures both when flags hold DT_CALCRECT. rect
// comes back as the union of the two: a 40 x 13 text at (0, 0) with s = 2 at spRightBottom gives a
// copy at (2, 2, 42, 15), a rect of (0, 0, 42, 15) and a result of 15.
int TWexvisCustomLabel::ShadowedText(TCanvas& canvas, const UnicodeString& text, TRect& rect, unsigned flags, int s,
                                     TShadowPosition pos, TColor shadow) {
  TColor textColor = canvas.Font().Color();
  canvas.Font().SetColor(shadow);
  TRect copy = rect;
  TPoint d = ShadowOffset(pos, s);
  copy.Offset(d.X, d.Y);
  canvas.Brush().SetStyle(TBrushStyle::bsClear);
  DrawTextUnmodified(canvas, text, -1, flags, copy);
  // The text colour is put back before the real text is drawn, since both passes use the same
  // canvas font.
  canvas.Font().SetColor(textColor);
  int height = DrawTextUnmodified(canvas, text, -1, flags, rect);
  rect = TRect(std::min(rect.Left, copy.Left), std::min(rect.Top, copy.Top), std::max(rect.Right, copy.Right),
               std::max(rect.Bottom, copy.Bottom));
  return height > 0 ? height + s : height;
}

int TWexvisCustomLabel::RotatedText(TCanvas& canvas, UnicodeString text, TRect& rect, unsigned flags, int s,
                                    TShadowPosition pos, TColor shadow) {
  bool measuring = (flags & DT_CALCRECT) != 0;
  if (text.size() > kMaxRotatedText) text.resize(kMaxRotatedText);
  // Empty text is measured as one space, so the label keeps the height of a line.
  if (measuring && (text.empty() || (text == u"&" && showAccelChar_))) text = u" ";
  // Turned text is made from the control's own font, also while hot, and drawn in its
  // colour.
  canvas.Font().Assign(Font());
  // GDI counts the orientation in tenths of a degree, so 90 degrees become 900. Raster fonts
  // cannot be turned, hence the restriction to TrueType below.
  canvas.Font().SetOrientation(angle_ * 10);
  canvas.Font().SetTrueTypeOnly(true);
  canvas.Brush().SetStyle(TBrushStyle::bsClear);
  TSize extent = canvas.TextExtent(text);
  TWexvisRotatedBox box = RotatedTextBox(extent.cx, extent.cy, angle_);
  int image = ImageWidth();
  if (measuring) {
    // The margins are added here, while ShadowedText leaves them to its caller; FitBoundsToText
    // tells LabelAutoSizeBounds which case applies through its rotated argument.
    rect.Right = rect.Left + box.Width + image + margins_.Left + margins_.Right;
    rect.Bottom = rect.Top + box.Height + margins_.Top + margins_.Bottom;
    return rect.Height();
  }
  TPoint origin = RotatedTextOrigin(angle_, box, autoSize_, alignment_, Width(), Height());
  int x = origin.X, y = origin.Y;
  // An image 16 wide moves left-aligned text by 16 and centred text by 8; right-aligned text
  // stays.
  if (image > 0) x += alignment_ == TAlignment::taLeftJustify ? image : alignment_ == TAlignment::taCenter ? image / 2 : 0;
  x += margins_.Left;
  y += margins_.Top;
  if (s > 0) {
    TPoint d = ShadowOffset(pos, s);
    canvas.Font().SetColor(shadow);
    canvas.TextOut(x + d.X, y + d.Y, text);
  }
  canvas.Font().SetColor(Font().Color());
  // The highlight copy lies one pixel right and down, and the grey text over it leaves an embossed
  // edge.
  if (!Enabled()) {
    canvas.Font().SetColor(clBtnHighlight);
    canvas.TextOut(x + 1, y + 1, text);
    canvas.Font().SetColor(clBtnShadow);
  }
  canvas.TextOut(x, y, text);
  return box.Height;
}

int TWexvisCustomLabel::DrawPlainText(TRect& rect, unsigned flags) {
  TCanvas& canvas = Canvas();
  UnicodeString text;
  LabelText(text);
  bool measuring = (flags & DT_CALCRECT) != 0;
  // A lone "&" draws nothing when it marks an accelerator, so like empty text it gets a space to
  // measure.
  if (measuring && (text.empty() || (text == u"&" && showAccelChar_))) text += u" ";
  if (!showAccelChar_) flags |= DT_NOPREFIX;
  switch (textEllipsis_) {
    case TWexvisTextEllipsis::teWordEllipsis: flags |= DT_WORD_ELLIPSIS; break;
    case TWexvisTextEllipsis::tePathEllipsis: flags |= DT_PATH_ELLIPSIS; break;
    case TWexvisTextEllipsis::teEndEllipsis: flags |= DT_END_ELLIPSIS; break;
    default: break;
  }
  flags = DrawTextBiDiModeFlags(flags);
  if (Hot()) {
    canvas.Font().Assign(*hotTrackFont_);
  } else {
    canvas.Font().Assign(Font());
    canvas.Font().SetColor(DefaultFontColor());
  }
  int size = shadowSize_;
  TShadowPosition pos = shadowPos_;
  TColor shadow = shadowColor_;
  // Disabled text is grey with a highlight shadow. A shadow of its own keeps its size and place;
  // without one, one pixel at the lower right is used, and that pixel counts in the measured size
  // too.
  if (!Enabled()) {
    canvas.Font().SetColor(clGrayText);
    shadow = clBtnHighlight;
    if (size == 0) {
      size = 1;
      pos = TShadowPosition::spRightBottom;
    }
  }
  // Text starts after the image and its spacing. The same shift applies when measuring, so the fit
  // includes the room.
  if (ImageWidth() > 0) rect.Left += ImageWidth() + spacing_;
  int result = angle_ == 0 ? ShadowedText(canvas, text, rect, flags, size, pos, shadow)
                           : RotatedText(canvas, text, rect, flags, size, pos, shadow);
  if (ShowsImage() && !measuring) DrawImage(canvas);
  return result;
}

void TWexvisCustomLabel::DrawImage(TCanvas& canvas) {
  int h = images_->Height();
  int y = margins_.Top;
  if (layout_ == TTextLayout::tlBottom)
    y = Height() - h - margins_.Bottom;
  else if (layout_ == TTextLayout::tlCenter)
    y = (Height() - h) / 2;
  y = std::max(y, margins_.Top);
  images_->Draw(canvas, margins_.Left, y, imageIndex_, Enabled());
}

// Looks for a painter in a fixed order: one for the item's list, then the item itself, then plain
// text. The plain text route opens another access in LabelText while this one is still held, so
// accesses have to nest.
int TWexvisCustomLabel::DrawProviderItem(TRect& rect, unsigned flags) {
  TWexvisDataConsumer::TAccess access(*provider_);
  auto selection = Supports<IWexvisDataConsumerSelection>(
      static_cast<IInterface*>(static_cast<IWexvisDataConsumer*>(provider_.get())));
  TIntf<IWexvisDataItem> item = selection ? selection->GetSelectedItem() : TIntf<IWexvisDataItem>();
  if (!item) return DrawPlainText(rect, flags);
  TIntf<IWexvisDataItemsPainter> listPainter;
  FindItemsPainter(item.Get(), listPainter);
  auto itemPainter = listPainter ? TIntf<IWexvisDataItemPainter>() : Supports<IWexvisDataItemPainter>(item);
  if (!listPainter && !itemPainter) return DrawPlainText(rect, flags);
  TCanvas& canvas = Canvas();
  // Set before the measuring branch as well, because the painters measure with this canvas and its
  // font.
  canvas.Brush().SetColor(Color());
  canvas.Font().Assign(Hot() ? *hotTrackFont_ : Font());
  if (flags & DT_CALCRECT) {
    TSize size = listPainter ? listPainter->MeasureOneItem(canvas, item.Get()) : itemPainter->MeasureSelf(canvas);
    rect.Right = rect.Left + size.cx;
    rect.Bottom = rect.Top + size.cy;
    return size.cy;
  }
  TWexvisDrawState state = Enabled() ? 0 : DrawStateFlag::odDisabled;
  if (listPainter)
    listPainter->DrawOneItem(canvas, rect, state, item.Get());
  else
    itemPainter->DrawSelf(canvas, rect, state);
  return rect.Height();
}

// ---- painting

void TWexvisCustomLabel::CutCornerFrame(TCanvas& canvas, TRect r, TColor color) {
  // Right and bottom lie just outside the rectangle, so the outline is pulled in by one pixel. For
  // 65 x 17 and a corner of 4 it runs from (4, 0) to (60, 0), then to (64, 4) and on round.
  // Polygon also fills the inside with the caller's brush.
  r.Right -= 1;
  r.Bottom -= 1;
  int c = roundedFrame_;
  TPoint points[] = {{r.Left + c, r.Top},    {r.Right - c, r.Top},    {r.Right, r.Top + c},
                     {r.Right, r.Bottom - c}, {r.Right - c, r.Bottom}, {r.Left + c, r.Bottom},
                     {r.Left, r.Bottom - c},  {r.Left, r.Top + c},    {r.Left + c, r.Top}};
  TColor old = canvas.Pen().Color();
  canvas.Pen().SetColor(color);
  canvas.Polygon(points);
  canvas.Pen().SetColor(old);
}

void TWexvisCustomLabel::Paint() {
  bool designing = ComponentState().Contains(TComponentStateFlag::csDesigning);
  if (!Enabled() && !designing) pressed_ = false;
  TCanvas& canvas = Canvas();
  TRect client = ClientRect();
  if (Hot()) {
    if (hotTrackOptions_->Enabled()) {
      canvas.Brush().SetColor(hotTrackOptions_->Color());
      canvas.Brush().SetStyle(TBrushStyle::bsSolid);
      if (hotTrackOptions_->FrameVisible()) {
        TColor old = canvas.Pen().Color();
        if (roundedFrame_ == 0) {
          canvas.Pen().SetColor(hotTrackOptions_->FrameColor());
          canvas.Rectangle(TRect(0, 0, Width(), Height()));
        } else {
          // With FLOODFILLSURFACE the fill spreads from (1, roundedFrame_) only over connected
          // pixels that already have the frame colour, and gives them the brush colour.
          if (!Transparent())
            ExtFloodFill(canvas.Handle(), 1, roundedFrame_, ColorToRGB(hotTrackOptions_->FrameColor()),
                         FLOODFILLSURFACE);
          CutCornerFrame(canvas, client, hotTrackOptions_->FrameColor());
        }
        canvas.Pen().SetColor(old);
      } else {
        canvas.FillRect(client);
      }
    }
  } else {
    canvas.Font().Assign(Font());
    canvas.Brush().SetColor(Color());
    canvas.Brush().SetStyle(TBrushStyle::bsSolid);
    // With a coloured rounded frame no background is painted here, which leaves the cut corners
    // alone; the polygon fills the inside.
    if (!Transparent() && (roundedFrame_ == 0 || frameColor_ == clNone))
      DrawThemedBackground(this, canvas, client, true, canvas.Brush().Color());
    if (Transparent()) canvas.Brush().SetStyle(TBrushStyle::bsClear);
    if (frameColor_ != clNone) {
      if (roundedFrame_ == 0) {
        // FrameRect draws with the brush, so its colour and style are saved and put back around
        // the call.
        TColor brush = canvas.Brush().Color();
        TBrushStyle style = canvas.Brush().Style();
        canvas.Brush().SetColor(frameColor_);
        canvas.Brush().SetStyle(TBrushStyle::bsSolid);
        canvas.FrameRect(client);
        canvas.Brush().SetColor(brush);
        canvas.Brush().SetStyle(style);
      } else {
        canvas.Brush().SetColor(Color());
        if (!Transparent())
          ExtFloodFill(canvas.Handle(), 1, roundedFrame_, ColorToRGB(frameColor_), FLOODFILLSURFACE);
        CutCornerFrame(canvas, client, frameColor_);
      }
    }
  }
  // Text is drawn with a clear brush, so the background painted above stays visible behind it.
  canvas.Brush().SetStyle(TBrushStyle::bsClear);

  TRect r(client.Left + margins_.Left + 1, client.Top + margins_.Top + 1, client.Right - margins_.Right - 1,
          client.Bottom - margins_.Bottom - 1);
  unsigned flags = DT_EXPANDTABS | (wordWrap_ ? DT_WORDBREAK : 0) | AlignmentFlag();
  if (layout_ != TTextLayout::tlTop) {
    // Measured on a copy, as DT_CALCRECT overwrites the rectangle. With a height of 40, no margins
    // and text 13 high, the copy ends at 14 and dy is 26: bottom layout moves the top from 1 to
    // 27, centre layout to 14.
    TRect measured = r;
    DrawContent(measured, flags | DT_CALCRECT);
    int dy = Height() - measured.Bottom;
    if (layout_ == TTextLayout::tlCenter) dy /= 2;
    r.Offset(0, dy);
  }
  r.Left = margins_.Left;
  r.Right -= margins_.Right;
  DrawContent(r, flags);
  if (showFocus_ && focusControl_ && focused_ && !designing) {
    // For plain text r comes back from DrawContent moved past the image and widened by the shadow,
    // so the focus rectangle surrounds the text and not the image.
    TRect f(r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1);
    canvas.Brush().SetColor(Color());
    canvas.DrawFocusRect(f);
  }
}

void TWexvisCustomLabel::FitBoundsToText() {
  if (ComponentState().Contains(TComponentStateFlag::csReading) || !autoSize_ || !resizePending_ || fitting_) return;
  fitting_ = true;
  // Clears both marks on every way out, including the early return for alClient and an exception.
  struct Done {
    TWexvisCustomLabel& l;
    ~Done() {
      l.fitting_ = false;
      l.resizePending_ = false;
    }
  } done{*this};
  // Filling its parent, an aligned label has no size of its own to fit.
  if (Align() == TAlign::alClient) return;
  ScreenCanvas screen;
  TCanvas& canvas = Canvas();
  // Measure on the screen's context through the control's canvas.
  HDC dc = screen.Canvas().Handle();
  // Only one canvas holds the context at a time. ScreenCanvas keeps the handle in dc_ and still
  // releases it, after Release has detached it from the control's canvas, since locals are
  // destroyed in reverse order.
  screen.Canvas().SetHandle(nullptr);
  canvas.SetHandle(dc);
  struct Release {
    TCanvas& c;
    ~Release() { c.SetHandle(nullptr); }
  } release{canvas};
  bool rotated = angle_ != 0;
  unsigned flags = rotated ? AlignmentFlag() | DT_CALCRECT | DT_EXPANDTABS | DT_WORDBREAK
                           : DT_CALCRECT | DT_EXPANDTABS | (wordWrap_ ? DT_WORDBREAK : 0);
  std::uint8_t shadow = shadowSize_;
  // A turned label is measured without its shadow. The member is written directly because
  // SetShadowSize would ask for another fit and a repaint.
  if (rotated) shadowSize_ = 0;
  // The last argument is true only for text that is right-aligned once the bidi mode has been
  // applied; centred text gives false.
  TRect fit = LabelAutoSizeBounds(
      Width(), Height(), margins_, rotated, [&](TRect& r) { DrawContent(r, flags); }, ImageHeight(),
      (DrawTextBiDiModeFlags(AlignmentFlag()) & (DT_RIGHT | DT_CENTER)) == DT_RIGHT);
  shadowSize_ = shadow;
  // An aligned label keeps the dimension and the edge its alignment gives it and fits only
  // the other dimension: fitted inside the parent's alignment pass (which placed it
  // through SetBounds), it then lies where the pass put it, and the pass goes on from its
  // fitted size.
  int left = Left() + fit.Left, top = Top(), width = fit.Width(), height = fit.Height();
  // An alBottom label that grows from 17 to 30 moves its top up by 13 and keeps its lower edge; an
  // alRight label that grows from 65 to 80 moves its left edge by -15.
  switch (Align()) {
    case TAlign::alTop: left = Left(), width = Width(); break;
    case TAlign::alBottom: left = Left(), width = Width(), top = Top() + Height() - height; break;
    case TAlign::alLeft: left = Left(), height = Height(); break;
    case TAlign::alRight: left = Left() + Width() - width, height = Height(); break;
    default: break;
  }
  // The base method is called so that the override does not mark the label for fitting again.
  TWexvisExGraphicControl::SetBounds(left, top, width, height);
}

}  // namespace wexvis
