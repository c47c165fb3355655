#include "dbengine/core/CrvException.h"

namespace crv {

ECrvException::ECrvException(Int32 nativeError, const UnicodeString& msg)
    : fw::Exception(msg + u" - Native error: " + fw::Format(u"%.5d", {nativeError})), NativeError(nativeError) {}

namespace {

UnicodeString FormatOrMark(const UnicodeString& fmt, const fw::TVarRecs& args) {
  try {
    return fw::Format(fmt, args);
  } catch (...) {
    return fmt + u" Arguments are invalid!";
  }
}

}  // namespace

ECrvException::ECrvException(Int32 nativeError, const UnicodeString& fmt, const fw::TVarRecs& args)
    : fw::Exception(FormatOrMark(fmt, args) + u" - Native error: " + fw::Format(u"%5d", {nativeError})),
      NativeError(nativeError) {}

}  // namespace crv
