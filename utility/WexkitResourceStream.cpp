/*
 * Keeps one process-wide open hook in an atomic, so one thread may set it while others open
 * streams, and refuses every write.
 */
#include "utility/WexkitResourceStream.h"

#include <atomic>

namespace wexkit {
namespace {

std::atomic<TResourceOpenHook> gOpenHook{nullptr};

}  // namespace

void SetResourceOpenHook(TResourceOpenHook hook) { gOpenHook.store(hook); }
TResourceOpenHook GetResourceOpenHook() { return gOpenHook.load(); }

fw::Int64 TWexkitResourceStream::Write(const void* /*buffer*/, fw::Int64 /*count*/) {
  throw fw::EStreamError(u"Cannot write to a read-only resource stream");
}

}  // namespace wexkit
