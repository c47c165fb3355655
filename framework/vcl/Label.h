// TCustomLabel and TLabel: a caption drawn by its parent (no window of its own), in the
// control's font, aligned in its bounds, on the control's colour or, when transparent,
// on whatever lies beneath. AutoSize makes the bounds fit the caption. Windows only.
#pragma once

#include "framework/vcl/Controls.h"

namespace fw {

class TCustomLabel : public TGraphicControl {
 public:
  explicit TCustomLabel(TComponent* owner);

  UnicodeString Caption() { return Text(); }
  void SetCaption(const UnicodeString& value) { SetText(value); }
  bool AutoSize() const { return autoSize_; }
  // Turning it on fits the bounds to the caption at once (the left edge stays).
  void SetAutoSize(bool value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);
  // "&" marks the next character as the accelerator (drawn underlined); "&&" is one "&".
  bool ShowAccelChar() const { return showAccelChar_; }
  void SetShowAccelChar(bool value);

  // Fits the bounds to the caption when AutoSize is on.
  void AdjustBounds();
  // The DT_... flags the caption is drawn with.
  unsigned DrawTextFlags() const;

 protected:
  void Paint() override;
  void CMTextChanged(TMessage& m) override;
  void CMFontChanged(TMessage& m) override;

 private:
  bool autoSize_ = true;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool transparent_ = false;
  bool wordWrap_ = false;
  bool showAccelChar_ = true;
};

class TLabel : public TCustomLabel {
 public:
  using TCustomLabel::TCustomLabel;
};

}  // namespace fw
