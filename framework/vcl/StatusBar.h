// TStatusBar: the platform's status bar as a framework control, aligned to the bottom of
// its parent. It shows either its panels (each Width pixels wide, the last one reaching to
// the right edge) or, with SimplePanel, one SimpleText. WM_GETTEXT on its window (from
// any process) answers the first panel's text. Windows only.
#pragma once

#include <memory>
#include <vector>

#include "framework/vcl/Controls.h"

namespace fw {

class TStatusBar;

class TStatusPanel {
 public:
  const UnicodeString& Text() const { return text_; }
  void SetText(const UnicodeString& value);
  int Width() const { return width_; }
  void SetWidth(int value);
  int Index() const;

 private:
  friend class TStatusPanels;
  explicit TStatusPanel(TStatusBar* bar) : bar_(bar) {}
  TStatusBar* bar_;
  UnicodeString text_;
  int width_ = 50;
};

class TStatusPanels {
 public:
  explicit TStatusPanels(TStatusBar* bar) : bar_(bar) {}
  TStatusPanel* Add();
  int Count() const { return static_cast<int>(items_.size()); }
  TStatusPanel* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  TStatusPanel* operator[](int index) const { return Items(index); }
  void Delete(int index);
  void Clear();

 private:
  TStatusBar* bar_;
  std::vector<std::unique_ptr<TStatusPanel>> items_;
};

class TStatusBar : public TWinControl {
 public:
  explicit TStatusBar(TComponent* owner);

  TStatusPanels& Panels() { return panels_; }
  bool SimplePanel() const { return simplePanel_; }
  void SetSimplePanel(bool value);
  const UnicodeString& SimpleText() const { return simpleText_; }
  void SetSimpleText(const UnicodeString& value);
  bool SizeGrip() const { return sizeGrip_; }
  void SetSizeGrip(bool value);

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void WMSize(TMessage& m) override;

 private:
  friend class TStatusPanel;
  friend class TStatusPanels;
  void UpdatePanels();
  void UpdatePanelText(int index);
  TStatusPanels panels_{this};
  bool simplePanel_ = false;
  UnicodeString simpleText_;
  bool sizeGrip_ = false;
};

}  // namespace fw
