// Without a window system a text column has no editor control.
#include "grid/TabulonColumnClasses.h"

namespace tabulon {

TInplaceEditClass TTabulonTextColumn::GetInplaceEditClass() const { return nullptr; }

}  // namespace tabulon
