#include "utility/WexkitResourceStream.h"

namespace wexkit {

fw::Int64 TWexkitResourceStream::Write(const void* /*buffer*/, fw::Int64 /*count*/) {
  throw fw::EStreamError(u"Cannot write to a read-only resource stream");
}

}  // namespace wexkit
