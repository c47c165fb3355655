// The text column's editor control: the library's in-place edit.
#include "grid/TabulonColumnClasses.h"
#include "grid/TabulonEdit.h"

namespace tabulon {

namespace {
fw::TComponent* MakeTextEditor(TTabulonCustomColumn* column) {
  auto* edit = new TTabulonEdit(column);
  edit->SetVisible(false);
  return edit;
}
}  // namespace

TInplaceEditClass TTabulonTextColumn::GetInplaceEditClass() const { return &MakeTextEditor; }

}  // namespace tabulon
