// The library's label: a window-less text control with rotated text, a drop shadow, hot
// tracking (a second font and an optional highlight fill and frame while the mouse is
// over it), text ellipsis, a plain or cut-corner frame, margins, automatic sizing, a
// focus rectangle for its focus control, a link opened on click, and optionally the text
// of an item a data provider supplies. Windows only.
#pragma once

#include <functional>
#include <memory>

#include "framework/vcl/Graphics.h"
#include "framework/vcl/ImgList.h"
#include "utility/WexvisDataConsumer.h"
#include "utility/WexvisLabelLayout.h"

namespace wexvis {
using fw::Cardinal;
using fw::NativeInt;
}  // namespace wexvis

#include "utility/WexvisExControls.h"
#include "utility/WexvisHotTrackPersistent.h"

namespace wexvis {

enum class TTextLayout { tlTop, tlCenter, tlBottom };
enum class TShadowPosition { spLeftTop, spLeftBottom, spRightBottom, spRightTop };
enum class TWexvisTextEllipsis { teNone, teWordEllipsis, tePathEllipsis, teEndEllipsis };
// Degrees, -360..360; a negative angle is kept plus 360.
using TWexvisLabelRotateAngle = int;

// What hot-tracking controls share, so that one can take another's settings.
class IWexvisHotTrackSettings {
 public:
  virtual bool GetHotTrack() const = 0;
  virtual void SetHotTrack(bool value) = 0;
  virtual fw::TFont& GetHotTrackFont() = 0;
  virtual void SetHotTrackFont(const fw::TFont& value) = 0;
  virtual TWexvisTrackFontOptions GetHotTrackFontOptions() const = 0;
  virtual void SetHotTrackFontOptions(TWexvisTrackFontOptions value) = 0;
  virtual TWexvisHotTrackOptions& GetHotTrackOptions() = 0;
  virtual void SetHotTrackOptions(const TWexvisHotTrackOptions& value) = 0;
  // Copies the four settings from another implementer (nothing from itself).
  virtual void AssignHotTrackSettings(IWexvisHotTrackSettings& source);

 protected:
  ~IWexvisHotTrackSettings() = default;
};

class TWexvisCustomLabel : public TWexvisExGraphicControl, public IWexvisHotTrackSettings {
 public:
  explicit TWexvisCustomLabel(fw::TComponent* owner);
  ~TWexvisCustomLabel() override;

  UnicodeString Caption() { return Text(); }
  void SetCaption(const UnicodeString& value) { SetText(value); }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  bool AutoSize() const { return autoSize_; }
  virtual void SetAutoSize(bool value);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout value);
  // One value for all four margins; negatives become 0.
  int Margin() const { return margins_.Left; }
  void SetMargin(int value);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);
  bool ShowAccelChar() const { return showAccelChar_; }
  void SetShowAccelChar(bool value);
  fw::TWinControl* FocusControl() const { return focusControl_; }
  void SetFocusControl(fw::TWinControl* value);
  bool ShowFocus() const { return showFocus_; }
  void SetShowFocus(bool value);
  bool Transparent() const { return !ControlStyle.Contains(fw::TControlStyleFlag::csOpaque); }
  void SetTransparent(bool value);
  TColor ShadowColor() const { return shadowColor_; }
  void SetShadowColor(TColor value);
  int ShadowSize() const { return shadowSize_; }
  void SetShadowSize(std::uint8_t value);
  TShadowPosition ShadowPos() const { return shadowPos_; }
  void SetShadowPos(TShadowPosition value);
  // Degrees -360..360; a negative angle is kept plus 360.
  TWexvisLabelRotateAngle Angle() const { return angle_; }
  void SetAngle(TWexvisLabelRotateAngle value);
  TWexvisTextEllipsis TextEllipsis() const { return textEllipsis_; }
  void SetTextEllipsis(TWexvisTextEllipsis value);
  TColor FrameColor() const { return frameColor_; }
  void SetFrameColor(TColor value);
  // The corner cut of the frame; only 0 <= value < Height / 2 is taken.
  int RoundedFrame() const { return roundedFrame_; }
  void SetRoundedFrame(int value);
  // The image beside the text: shown when Images is set and ImageIndex >= 0.
  fw::TCustomImageList* Images() const { return images_; }
  void SetImages(fw::TCustomImageList* value);
  fw::TImageIndex ImageIndex() const { return imageIndex_; }
  void SetImageIndex(fw::TImageIndex value);
  int Spacing() const { return spacing_; }
  void SetSpacing(int value);
  const UnicodeString& URL() const { return url_; }
  void SetURL(const UnicodeString& value) { url_ = value; }
  bool AutoOpenURL() const { return autoOpenURL_; }
  void SetAutoOpenURL(bool value) { autoOpenURL_ = value; }
  TWexvisDataConsumer& Provider() { return *provider_; }

  // IWexvisHotTrackSettings
  bool GetHotTrack() const override { return hotTrack_; }
  void SetHotTrack(bool value) override;
  fw::TFont& GetHotTrackFont() override { return *hotTrackFont_; }
  void SetHotTrackFont(const fw::TFont& value) override { hotTrackFont_->Assign(value); }
  TWexvisTrackFontOptions GetHotTrackFontOptions() const override { return hotTrackFontOptions_; }
  void SetHotTrackFontOptions(TWexvisTrackFontOptions value) override;
  TWexvisHotTrackOptions& GetHotTrackOptions() override { return *hotTrackOptions_; }
  void SetHotTrackOptions(const TWexvisHotTrackOptions& value) override { hotTrackOptions_->Assign(&value); }

  // The text shown: the selected provider item's text when there is one, else Caption.
  virtual void LabelText(UnicodeString& text);
  bool Pressed() const { return pressed_; }

  void Loaded() override;
  // A failed read: what the consumer kept for after loading goes, and the changes whose
  // unbinding the read held are put back without unbinding.
  void EndLoading() override;
  // A read that stands: the changes it held keep the binding.
  void ReadCommitted() override;
  void SetBounds(int left, int top, int width, int height) override;
  // Opens URL (the shell's "open" verb by default); tests replace it.
  static inline std::function<bool(const UnicodeString&)> UrlOpener;

 protected:
  void Notification(fw::TComponent* component, fw::TOperation operation) override;
  void Paint() override;
  void Click() override;
  void MouseDown(fw::TMouseButton button, fw::TShiftState shift, int x, int y) override;
  void MouseUp(fw::TMouseButton button, fw::TShiftState shift, int x, int y) override;
  void TextChanged() override;
  bool WantKey(int key, fw::TShiftState shift) override;
  void FocusChanged(fw::TWinControl* control) override;
  void FontChanged() override;
  void EnabledChanged() override;
  void MouseEnter(fw::TControl* control) override;
  void MouseLeave(fw::TControl* control) override;

  virtual int DrawPlainText(fw::TRect& rect, unsigned flags);
  virtual int DrawProviderItem(fw::TRect& rect, unsigned flags);
  virtual int DrawContent(fw::TRect& rect, unsigned flags);
  virtual void FitBoundsToText();
  virtual TColor DefaultFontColor() { return Font().Color(); }
  virtual int ImageWidth() { return ShowsImage() ? images_->Width() : 0; }
  virtual int ImageHeight() { return ShowsImage() ? images_->Height() : 0; }

 private:
  int ShadowedText(fw::TCanvas& canvas, const UnicodeString& text, fw::TRect& rect, unsigned flags, int size,
                   TShadowPosition pos, TColor shadow);
  int RotatedText(fw::TCanvas& canvas, UnicodeString text, fw::TRect& rect, unsigned flags, int size,
                  TShadowPosition pos, TColor shadow);
  void CutCornerFrame(fw::TCanvas& canvas, fw::TRect rect, TColor color);
  void UpdateTracking();
  bool Hot() { return Enabled() && MouseOver() && hotTrack_; }
  void ResizeNeeded();
  bool HasImage() const { return images_ && imageIndex_ >= 0; }
  bool ShowsImage() const { return HasImage() && !provider_->Provider(); }
  void DrawImage(fw::TCanvas& canvas);
  // The changes that unbind the provider: the text, the image list, the image index.
  enum : unsigned { kTextChange = 1, kImagesChange = 2, kImageIndexChange = 4 };
  // Unbinds the provider for a change, but not while the label is read: a stream that
  // unbinds it names the provider itself, one that keeps the binding names the changed value
  // alone. Nor when a failed read puts back a change it held: the binding was not touched.
  // An image index change unbinds only while an image is shown (unbinds).
  void DropProvider(unsigned change, bool unbinds = true);
  unsigned AlignmentFlag() const;

  std::unique_ptr<fw::TChangeLink> imageChangeLink_;
  fw::TCustomImageList* images_ = nullptr;
  int imageIndex_ = -1;
  // The changes the read under way held (kTextChange...), and those a failed read puts back.
  unsigned heldChanges_ = 0;
  unsigned changesPutBack_ = 0;
  std::unique_ptr<fw::TFont> hotTrackFont_;
  std::unique_ptr<TWexvisHotTrackOptions> hotTrackOptions_;
  std::unique_ptr<TWexvisDataConsumer> provider_;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool autoSize_ = true;
  TTextLayout layout_ = TTextLayout::tlTop;
  TWexvisMargins margins_;
  bool wordWrap_ = false;
  bool showAccelChar_ = true;
  fw::TWinControl* focusControl_ = nullptr;
  bool showFocus_ = false;
  TColor shadowColor_;
  std::uint8_t shadowSize_ = 0;
  TShadowPosition shadowPos_ = TShadowPosition::spRightBottom;
  int angle_ = 0;
  TWexvisTextEllipsis textEllipsis_ = TWexvisTextEllipsis::teNone;
  TColor frameColor_;
  int roundedFrame_ = 0;
  int spacing_ = 4;
  bool hotTrack_ = false;
  TWexvisTrackFontOptions hotTrackFontOptions_;
  UnicodeString url_;
  bool autoOpenURL_ = true;
  bool resizePending_ = false;
  bool fitting_ = false;
  bool pressed_ = false;
  bool focused_ = false;
};

class TWexvisLabel : public TWexvisCustomLabel {
 public:
  using TWexvisCustomLabel::TWexvisCustomLabel;
};

}  // namespace wexvis
