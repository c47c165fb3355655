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

bool IsFileWriteFailure(const std::exception& e) {
  const auto* engine = dynamic_cast<const ECrvException*>(&e);
  if (!engine) return false;
  switch (engine->NativeError) {
    case 10462:  // a header or a range set back
    case 10469:  // pages, or the commit journal
    case 10475:  // part of a page
    case 10481:  // the commit journal cannot be made
    case 10484:  // a commit given up is still to be taken back
    case 20198:  // a freed page's counter
    case 30370:  // a size change
    case 30372:  // a position
    case 30379:  // a flush
    case 30404:  // the next object id
    case 30406:
      return true;
    default:
      return false;
  }
}

}  // namespace crv
