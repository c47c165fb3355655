// TCustomMemo and TMemo: the platform's multi-line edit as a framework control. Lines is
// the text as a list of lines (reading and writing go through the window's text, so they
// always agree with what the user typed). Enter makes a new line (WantReturns) rather than
// pressing the form's default button; Tab moves the focus unless WantTabs. Windows only.
#pragma once

#include <memory>

#include "framework/rtl/StringLists.h"
#include "framework/vcl/Edit.h"

namespace fw {

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// The lines of a control's text (any TWinControl whose text holds CR LF separated lines).
class TControlLines : public TStrings {
 public:
  explicit TControlLines(TWinControl* control) : control_(control) {}
  UnicodeString Get(int index) const override;
  int GetCount() const override;
  void Clear() override;
  void Delete(int index) override;
  void Insert(int index, const UnicodeString& s) override;
  void Put(int index, const UnicodeString& s) override;
  UnicodeString GetText() const override;
  void SetText(std::u16string_view text) override;

 protected:
  TWinControl* Control() const { return control_; }
  // The lines as they stand / written back as one text.
  std::vector<UnicodeString> Lines() const;
  void SetLines(const std::vector<UnicodeString>& lines);

 private:
  TWinControl* control_;
};

class TCustomMemo : public TCustomEdit {
 public:
  explicit TCustomMemo(TComponent* owner);
  ~TCustomMemo() override;

  TStrings& Lines() { return *lines_; }
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle value);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);
  bool WantReturns = true;
  bool WantTabs = false;

 protected:
  void CreateParams(TCreateParams& params) override;
  void WMGetDlgCode(TMessage& m) override;
  std::unique_ptr<TStrings> lines_;

 private:
  TScrollStyle scrollBars_ = TScrollStyle::ssNone;
  bool wordWrap_ = true;
};

class TMemo : public TCustomMemo {
 public:
  using TCustomMemo::TCustomMemo;
};

}  // namespace fw
