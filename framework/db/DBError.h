// The data-set layer's error: EDatabaseError with the component's name in front.
#pragma once

#include "framework/rtl/Components.h"
#include "framework/rtl/SysUtils.h"

namespace fw {

// "<component name>: <message>" when the component has a name, else the message alone.
UnicodeString DatabaseErrorMessage(const UnicodeString& message, const TComponent* component = nullptr);
[[noreturn]] void DatabaseError(const UnicodeString& message, const TComponent* component = nullptr);
[[noreturn]] void DatabaseErrorFmt(std::u16string_view format, const TVarRecs& args,
                                   const TComponent* component = nullptr);

}  // namespace fw
