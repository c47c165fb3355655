// The engine's exception: English text that always ends with the numeric native error
// code of the place that raised it.
#pragma once

#include "framework/rtl/SysUtils.h"

namespace crv {

using fw::Int32;
using fw::UnicodeString;

class ECrvException : public fw::Exception {
 public:
  // Msg + " - Native error: " + the code zero-padded to five digits ("%.5d").
  ECrvException(Int32 nativeError, const UnicodeString& msg);
  // Format(fmt, args) + " - Native error: " + the code blank-padded to width five ("%5d").
  // When fmt does not fit args the text is fmt + " Arguments are invalid!" instead.
  ECrvException(Int32 nativeError, const UnicodeString& fmt, const fw::TVarRecs& args);

  static ECrvException Create(Int32 nativeError, const UnicodeString& msg) { return {nativeError, msg}; }
  static ECrvException CreateFmt(Int32 nativeError, const UnicodeString& fmt, const fw::TVarRecs& args) {
    return {nativeError, fmt, args};
  }

  const Int32 NativeError;
};

// An engine error that says a database file or its commit journal could not be written (a
// full disk, a write error, a size change refused, or a commit left to be taken back). A
// copy that lets errors of its source's rows pass must never let one of these pass: the
// rows it could not write would be missing from a copy reported made.
bool IsFileWriteFailure(const std::exception& e);

}  // namespace crv
