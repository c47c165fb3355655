#include "framework/vcl/Dialogs.h"

#include "framework/vcl/Win.h"

namespace fw {

bool TCommonDialog::Execute() { return Execute(GetActiveWindow()); }

}  // namespace fw
