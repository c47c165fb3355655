// The base of the library's dialog components. Windows only.
#pragma once

#include "framework/vcl/Dialogs.h"

namespace wexvis {

class TWexvisCommonDialog : public fw::TCommonDialog {
 public:
  using fw::TCommonDialog::TCommonDialog;
};

}  // namespace wexvis
