/*
 * Pipe opening for systems without named pipes: it throws or returns false.
 */
#include "logging/VistrelPipeProtocol.h"

namespace vistrel {

bool TVistrelPipeProtocol::OpenPipe(bool raise) {
  if (raise) throw EVistrelError(u"Named pipes are not available on this system");
  return false;
}

void TVistrelPipeProtocol::ClosePipe() { pipe_ = -1; }

}  // namespace vistrel
