// The column kinds of the library: the text column, the virtual-text column and the
// row-number column.
#pragma once

#include "grid/TabulonColumns.h"

namespace tabulon {

// The text column: cells of text, edited in place.
class TTabulonTextColumn : public TTabulonCustomColumn {
 public:
  explicit TTabulonTextColumn(fw::TComponent* owner);
  TDisplayKind GetDisplayKind() const override { return TDisplayKind::Text; }
  bool HasInplaceEditor() const override { return true; }
  // The library's edit control on Windows; none without a window system.
  TInplaceEditClass GetInplaceEditClass() const override;
  // The base's settings, then MaxLength and PasswordChar.
  void PrepareEditor(TInplaceEditorSetup& editor) const override;
  int GetColumnFlags() const override { return cfInplaceEditor | cfFitOnDoubleClick | cfStandard; }
  int GetTextWidth(const UnicodeString& text) const override;
  int GetTextLayout() const override { return multiLine_ ? 1 : 0; }
  UnicodeString GetDisplayText(const TCellInfo& info) const override;
  bool IsEditKey(char16_t key) const override { return key > 32; }
  void Assign(const fw::TPersistent* source) override;

  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int v) { maxLength_ = v; Repaint(1); }
  bool MultiLine() const { return multiLine_; }
  void SetMultiLine(bool v) { multiLine_ = v; Repaint(1); }
  char16_t PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(char16_t v) { passwordChar_ = v; Repaint(1); }
  const UnicodeString& TextBefore() const { return textBefore_; }
  void SetTextBefore(const UnicodeString& v) { textBefore_ = v; Repaint(1); }
  const UnicodeString& TextAfter() const { return textAfter_; }
  void SetTextAfter(const UnicodeString& v) { textAfter_ = v; Repaint(1); }

 private:
  int maxLength_ = 0;
  bool multiLine_ = false;
  char16_t passwordChar_ = 0;
  UnicodeString textBefore_, textAfter_;
};

// A text column whose texts live with the program: its cells store nothing, and reading
// or writing a cell's text asks the program through the two events for the row.
class TTabulonVirtualTextColumn : public TTabulonTextColumn {
 public:
  explicit TTabulonVirtualTextColumn(fw::TComponent* owner);
  UnicodeString GetVirtualText(int row) const override;
  void SetVirtualText(int row, const UnicodeString& text) override;

  // text is preset empty.
  std::function<void(TTabulonVirtualTextColumn* sender, int row, UnicodeString& text)> OnGetText;
  std::function<void(TTabulonVirtualTextColumn* sender, int row, const UnicodeString& text)> OnSetText;
};

// The row-number column.
class TTabulonIncrementColumn : public TTabulonCustomColumn {
 public:
  explicit TTabulonIncrementColumn(fw::TComponent* owner);
  TDisplayKind GetDisplayKind() const override { return TDisplayKind::Increment; }
  int GetColumnFlags() const override { return cfFitOnDoubleClick | cfStandard; }
  UnicodeString GetDisplayText(const TCellInfo& info) const override;
};

}  // namespace tabulon
