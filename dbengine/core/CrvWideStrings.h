// The engine's UTF-16 comparison and case routines. Every locale-aware comparison and
// case conversion of UTF-16 text in the engine (LIKE matching, typed-value comparison,
// the SQL UPPER and LOWER functions) goes through these three references, which keep the
// signatures of the platform's CompareStringW, CharUpperBuffW and CharLowerBuffW.
#pragma once

#include "framework/rtl/Types.h"

namespace crv {

using fw::Cardinal;
using fw::UnicodeString;
using fw::WideChar;

// Arguments and results of the comparison routine, as the platform defines them.
inline constexpr Cardinal LOCALE_USER_DEFAULT = 0x0400;
inline constexpr Cardinal NORM_IGNORECASE = 0x0001;
inline constexpr Cardinal SORT_STRINGSORT = 0x1000;
inline constexpr int CSTR_LESS_THAN = 1;
inline constexpr int CSTR_EQUAL = 2;
inline constexpr int CSTR_GREATER_THAN = 3;

// (locale, flags, text 1, length 1, text 2, length 2) -> 1 less, 2 equal, 3 greater, 0 on
// failure. A length of -1 means the text runs to its terminating zero.
using TWideCompareStringProc = int (*)(Cardinal locale, Cardinal flags, const WideChar* text1, int length1,
                                       const WideChar* text2, int length2);
// (buffer, length) -> characters processed; converts the buffer in place.
using TWideCaseBufferProc = Cardinal (*)(WideChar* buffer, Cardinal length);

// Bound once, to the system's routines through the OS layer; never changed afterwards.
// (The optional Unicode layer library of old platforms is never loaded: a library of that
// name found in the current folder would run foreign code in the process.)
extern const TWideCompareStringProc WideCompareString;
extern const TWideCaseBufferProc WideUpperBuffer;
extern const TWideCaseBufferProc WideLowerBuffer;

// A copy of text converted by WideUpperBuffer / WideLowerBuffer over its whole length.
UnicodeString UpperCaseWide(const UnicodeString& text);
UnicodeString LowerCaseWide(const UnicodeString& text);

}  // namespace crv
