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

}  // namespace crv
