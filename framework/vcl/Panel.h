// TPanel: a plain container that paints itself: its colour, an outer and an inner bevel
// (raised or lowered, BevelWidth wide) with BorderWidth between them, and its caption in
// the middle. Aligned children share what the border and bevels leave. Tab moves into
// its children. Windows only.
#pragma once

#include "framework/vcl/Controls.h"

namespace fw {

enum class TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public TCustomControl {
 public:
  explicit TPanel(TComponent* owner);

  UnicodeString Caption() { return Text(); }
  void SetCaption(const UnicodeString& value) { SetText(value); }
  TPanelBevel BevelInner() const { return bevelInner_; }
  void SetBevelInner(TPanelBevel value);
  TPanelBevel BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TPanelBevel value);
  int BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(int value);
  int BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int value);
  // bsSingle adds the system's sunken client edge.
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);

  // How far the border and bevels reach in from each edge (pixels).
  int EdgeWidth() const;

 protected:
  void CreateParams(TCreateParams& params) override;
  void Paint() override;
  void AdjustClientRect(TRect& rect) override;
  void CMTextChanged(TMessage& m) override;

 private:
  void Changed();
  TPanelBevel bevelInner_ = TPanelBevel::bvNone;
  TPanelBevel bevelOuter_ = TPanelBevel::bvRaised;
  int bevelWidth_ = 1;
  int borderWidth_ = 0;
  TBorderStyle borderStyle_ = TBorderStyle::bsNone;
  TAlignment alignment_ = TAlignment::taCenter;
};

}  // namespace fw
