#include "utility/WexkitBase.h"

namespace wexkit {

// The 8-bit code page off Windows is 1252 (see the OS layer), whose default character
// is the question mark.
bool QueryAnsiDefaultChar(fw::AnsiChar& c) {
  c = '?';
  return true;
}

}  // namespace wexkit
