// The extended list-box base: the library's extension layer over the framework's list
// box (mouse enter and leave, hint colour, the erase-background hook, bounds and focus
// notifications, DotNetHighlighting). Windows only.
#pragma once

#include "framework/vcl/ListBox.h"
#include "utility/WexvisExControls.h"

namespace wexvis {

extern template class TWexvisExControl<fw::TCustomListBox>;
extern template class TWexvisExWinControl<fw::TCustomListBox>;

class TWexvisExCustomListBox : public TWexvisExWinControl<fw::TCustomListBox> {
 public:
  using TWexvisExWinControl<fw::TCustomListBox>::TWexvisExWinControl;
};

}  // namespace wexvis
