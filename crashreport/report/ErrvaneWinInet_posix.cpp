#include "crashreport/report/ErrvaneWinInet.h"

namespace errvane {

// No WinInet here: the web ways fail as on a Windows without the library.
bool LoadWinInet() { return false; }
void UnloadWinInet() {}
std::string GetWinInetErrorText(int code) { return WinInetErrorTableText(code); }

}  // namespace errvane
