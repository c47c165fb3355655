// TWexvisGradientHeaderPanel: a windowed container whose background is a gradient that
// fills it, with a caption label on top; other controls can be placed on it. Clicks
// and keys on the gradient or the caption reach the panel. Windows only.
#pragma once

#include <cstdint>

#include "framework/vcl/Label.h"
#include "framework/vcl/Panel.h"
#include "utility/WexvisExControls.h"
#include "utility/WexvisGradient.h"

namespace wexvis {

// A gradient and a label that hand mouse and keyboard messages to their parent.
class TNoEventGradient : public TWexvisGradient {
 public:
  using TWexvisGradient::TWexvisGradient;
  void WndProc(TMessage& message) override;
};

class TNoEventLabel : public fw::TLabel {
 public:
  using fw::TLabel::TLabel;
  void WndProc(TMessage& message) override;
};

// The label's text until the owner gives one.
inline constexpr char16_t kHeaderPanelDefaultCaption[] = u"Put your text here ...";

class TWexvisGradientHeaderPanel : public TWexvisExCustomControl {
 public:
  explicit TWexvisGradientHeaderPanel(fw::TComponent* owner);
  ~TWexvisGradientHeaderPanel() override;

  fw::TCursor GradientCursor() const { return gradient_->Cursor(); }
  void SetGradientCursor(fw::TCursor v) { gradient_->SetCursor(v); }
  UnicodeString GradientHint() const { return gradient_->Hint; }
  void SetGradientHint(const UnicodeString& v) { gradient_->Hint = v; }
  TColor GradientStartColor() const { return gradient_->StartColor(); }
  void SetGradientStartColor(TColor v) { gradient_->SetStartColor(v); }
  TColor GradientEndColor() const { return gradient_->EndColor(); }
  void SetGradientEndColor(TColor v) { gradient_->SetEndColor(v); }
  std::uint16_t GradientSteps() const { return gradient_->Steps(); }
  void SetGradientSteps(std::uint16_t v) { gradient_->SetSteps(v); }
  TWexvisGradientStyle GradientStyle() const { return gradient_->Style(); }
  void SetGradientStyle(TWexvisGradientStyle v) { gradient_->SetStyle(v); }

  // The caption's distance from the left edge (negative counts as 0).
  int LabelLeft() const { return labelLeft_; }
  void SetLabelLeft(int v);
  int LabelTop() const { return label_->Top(); }
  void SetLabelTop(int v);
  fw::TCursor LabelCursor() const { return label_->Cursor(); }
  void SetLabelCursor(fw::TCursor v) { label_->SetCursor(v); }
  UnicodeString LabelHint() const { return label_->Hint; }
  void SetLabelHint(const UnicodeString& v) { label_->Hint = v; }
  UnicodeString LabelCaption() { return label_->Caption(); }
  void SetLabelCaption(const UnicodeString& v);
  fw::TFont& LabelFont() { return label_->Font(); }
  void SetLabelFont(const fw::TFont& v) { label_->Font().Assign(v); }
  fw::TAlignment LabelAlignment() const { return label_->Alignment(); }
  void SetLabelAlignment(fw::TAlignment v);
  // clNone (the default) makes the caption transparent.
  TColor LabelColor() const { return labelColor_; }
  void SetLabelColor(TColor v);
  // Also passed to the gradient and the caption.
  void SetShowHint(bool v);

  // The panel's edge, as any panel's: an outer bevel, BorderWidth of space and an inner
  // bevel, each bevel BevelWidth wide. The gradient fills what the edge leaves; with no
  // edge (the default, so that the gradient is the whole panel) it fills the panel.
  fw::TPanelBevel BevelInner() const { return edges_.BevelInner; }
  void SetBevelInner(fw::TPanelBevel v);
  fw::TPanelBevel BevelOuter() const { return edges_.BevelOuter; }
  void SetBevelOuter(fw::TPanelBevel v);
  int BevelWidth() const { return edges_.BevelWidth; }
  void SetBevelWidth(int v);  // at least 1
  int BorderWidth() const { return edges_.BorderWidth; }
  void SetBorderWidth(int v);  // at least 0

  TNoEventGradient& Gradient() { return *gradient_; }
  TNoEventLabel& Label() { return *label_; }

 protected:
  void MouseDown(fw::TMouseButton button, fw::TShiftState shift, int x, int y) override;
  void Resize() override;
  void Paint() override;
  void AdjustClientRect(fw::TRect& rect) override;
  // Fits the caption: its text's width, widened to fill the space beside LabelLeft or
  // centred when it is wider than that.
  void FitLabel();

 private:
  void EdgesChanged();
  fw::TPanelEdges edges_{fw::TPanelBevel::bvNone, fw::TPanelBevel::bvNone, 1, 0};
  TNoEventGradient* gradient_ = nullptr;
  TNoEventLabel* label_ = nullptr;
  int labelLeft_ = 10;
  TColor labelColor_ = fw::clNone;
};

}  // namespace wexvis
