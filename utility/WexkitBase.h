// The utility library's exception base, its internal error, the code-point limits and
// the 8-bit replacement character of the system code page.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/rtl/SysUtils.h"

namespace wexkit {

// A Unicode scalar value, or any 31-bit value the 6-byte UTF-8 forms can carry.
using UCS4 = std::uint32_t;

inline constexpr UCS4 UCS4ReplacementCharacter = 0xFFFD;
inline constexpr UCS4 MaximumUCS4 = 0x7FFFFFFF;
inline constexpr UCS4 MaximumUTF16 = 0x10FFFF;

// Base of every exception the utility library raises.
class EWexkitError : public fw::Exception {
 public:
  using fw::Exception::Exception;
  // The message is fmt formatted with args.
  EWexkitError(std::u16string_view fmt, const fw::TVarRecs& args);
};

class EWexkitInternalError : public EWexkitError {
 public:
  using EWexkitError::EWexkitError;
};

class EWexkitStringConversionError : public EWexkitError {
 public:
  using EWexkitError::EWexkitError;
};

class EWexkitUnexpectedEOSequenceError : public EWexkitStringConversionError {
 public:
  EWexkitUnexpectedEOSequenceError();
};

// The default character of the system's 8-bit code page, loaded by InitializeWexkitBase.
fw::AnsiChar AnsiReplacementCharacter();

// Unit start-up: loads the 8-bit replacement character; raises EWexkitInternalError
// "Failed to get ANSI replacement character" when the system does not give it.
void InitializeWexkitBase();

// Per OS: the default character of the system's 8-bit code page; false when unknown.
bool QueryAnsiDefaultChar(fw::AnsiChar& c);

}  // namespace wexkit
