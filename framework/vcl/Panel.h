// TPanel: a plain container that paints itself: its colour, an outer and an inner bevel
// (raised or lowered, BevelWidth wide) with BorderWidth between them, and its caption in
// the middle. Aligned children share what the border and bevels leave. Tab moves into
// its children. Windows only.
#pragma once

#include "framework/vcl/Controls.h"

namespace fw {

enum class TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };

// A panel's edge: an outer bevel, BorderWidth of plain space and an inner bevel, each bevel
// BevelWidth wide (none takes no room, a space bevel takes room without lines). Shared by
// every container that draws such an edge.
struct TPanelEdges {
  TPanelBevel BevelInner = TPanelBevel::bvNone;
  TPanelBevel BevelOuter = TPanelBevel::bvRaised;
  int BevelWidth = 1;
  int BorderWidth = 0;
  // How far the edge reaches in from each side (pixels).
  int Width() const;
  // Draws the edge inward from rect, which ends as the area inside it.
  void Paint(TCanvas& canvas, TRect& rect) const;
  // Shrinks a client rectangle by the edge (never below empty).
  void Adjust(TRect& rect) const;
};

class TPanel : public TCustomControl {
 public:
  explicit TPanel(TComponent* owner);

  UnicodeString Caption() { return Text(); }
  void SetCaption(const UnicodeString& value) { SetText(value); }
  TPanelBevel BevelInner() const { return edges_.BevelInner; }
  void SetBevelInner(TPanelBevel value);
  TPanelBevel BevelOuter() const { return edges_.BevelOuter; }
  void SetBevelOuter(TPanelBevel value);
  int BevelWidth() const { return edges_.BevelWidth; }
  void SetBevelWidth(int value);
  int BorderWidth() const { return edges_.BorderWidth; }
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
  TPanelEdges edges_;
  TBorderStyle borderStyle_ = TBorderStyle::bsNone;
  TAlignment alignment_ = TAlignment::taCenter;
};

}  // namespace fw
