// The visual components in form streams: the property tables of the label, the gradient
// and its header panel, the logo links, the list box (with its background settings and
// strings) and the folder dialog, over the shared tables of every control
// (framework/vcl/ControlStreaming.h). The components' constructors register them; a
// program that reads a form holding one before it makes any calls
// WexvisRegisterStreamClasses first. Windows only.
#pragma once

namespace wexvis {

void WexvisRegisterStreamClasses();

}  // namespace wexvis
