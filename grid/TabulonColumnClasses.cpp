/*
 * Implements a text column, a variant that gets its texts from program events, and a column that
 * shows row numbers. The grid hands a cell to GetDisplayText for the text to paint; GetVirtualText
 * and SetVirtualText pass a row to the program's handlers. Constructors set the cell kind and
 * options on top of what the base constructor chose.
 */
#include "grid/TabulonColumnClasses.h"

#include "framework/rtl/StrUtils.h"
#include "grid/TabulonGridModel.h"

namespace tabulon {

// ---- column kinds ---------------------------------------------------------------------

TTabulonTextColumn::TTabulonTextColumn(fw::TComponent* owner) : TTabulonCustomColumn(owner) {
  DefaultValue.clear();
  SetOptions({TColumnOption::coCanClick, TColumnOption::coCanInput, TColumnOption::coCanSort,
              TColumnOption::coPublicUsing, TColumnOption::coShowTextFitHint});
  // Made now, so that a program can set up the editor (its glyph, preview, events)
  // before anything is edited.
  CreateEditor();
}

void TTabulonTextColumn::PrepareEditor(TInplaceEditorSetup& editor) const {
  TTabulonCustomColumn::PrepareEditor(editor);
  editor.SetTextCellEditor();
  editor.SetEditorMaxLength(maxLength_);
  editor.SetEditorPasswordChar(passwordChar_);
}

// Replaces the base measure: 5 pixels of room instead of 6, and no lower limit of 8, so an empty
// text can measure 5.
int TTabulonTextColumn::GetTextWidth(const UnicodeString& text) const {
  TTabulonGridModel* g = Grid();
  return (g ? g->HostTextWidth(Font(), text) : 0) + 5;
}

UnicodeString TTabulonTextColumn::GetDisplayText(const TCellInfo& info) const {
  UnicodeString text = textBefore_ + info.Text + textAfter_;
  // Masks the joined text, so TextBefore and TextAfter are hidden too: "ab" between "<" and ">"
  // gives four mask characters.
  if (passwordChar_ != 0) text.assign(text.size(), passwordChar_);
  return text;
}

void TTabulonTextColumn::Assign(const fw::TPersistent* source) {
  TTabulonCustomColumn::Assign(source);
  if (auto* t = dynamic_cast<const TTabulonTextColumn*>(source)) {
    SetMaxLength(t->maxLength_);
    SetMultiLine(t->multiLine_);
    SetPasswordChar(t->passwordChar_);
    SetTextAfter(t->textAfter_);
    SetTextBefore(t->textBefore_);
  }
}

TTabulonVirtualTextColumn::TTabulonVirtualTextColumn(fw::TComponent* owner) : TTabulonTextColumn(owner) {
  SetCellKind(11);
}

UnicodeString TTabulonVirtualTextColumn::GetVirtualText(int row) const {
  UnicodeString text;
  // Without a handler the text stays empty. The cast is needed because the event takes a non-const
  // sender.
  if (OnGetText) OnGetText(const_cast<TTabulonVirtualTextColumn*>(this), row, text);
  return text;
}

void TTabulonVirtualTextColumn::SetVirtualText(int row, const UnicodeString& text) {
  if (OnSetText) OnSetText(this, row, text);
}

TTabulonIncrementColumn::TTabulonIncrementColumn(fw::TComponent* owner) : TTabulonCustomColumn(owner) {
  SetCellKind(0);
}

UnicodeString TTabulonIncrementColumn::GetDisplayText(const TCellInfo& info) const {
  // Rows count from 0 but are shown from 1, so a value of 0 reads "1".
  return fw::IntToStr(info.IntValue + 1);
}

}  // namespace tabulon
