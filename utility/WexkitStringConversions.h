// UTF-8 and UTF-16 code-point readers and writers and whole-string conversions.
// Positions are 1-based indexes. Readers return the code point at the position and
// advance it; invalid input yields U+FFFD and never fails. Writers write at the
// position into a pre-sized string, advance it, and answer false (writing nothing)
// when the string lacks room.
#pragma once

#include "utility/WexkitBase.h"

namespace wexkit {

using TStringPos = fw::NativeInt;

UCS4 Utf8NextCodePoint(const fw::AnsiString& s, TStringPos& pos);
bool Utf8PutCodePoint(fw::AnsiString& s, TStringPos& pos, UCS4 c);
UCS4 Utf16NextCodePoint(const fw::UnicodeString& s, TStringPos& pos);
bool Utf16PutCodePoint(fw::UnicodeString& s, TStringPos& pos, UCS4 c);

// UTF-16 text to UTF-8 bytes and back.
fw::AnsiString StringToUtf8(const fw::UnicodeString& s);
fw::UnicodeString Utf8ToString(const fw::AnsiString& s);
inline fw::AnsiString WideStringToUtf8(const fw::WideString& s) { return StringToUtf8(s); }
inline fw::WideString Utf8ToWideString(const fw::AnsiString& s) { return Utf8ToString(s); }

}  // namespace wexkit
