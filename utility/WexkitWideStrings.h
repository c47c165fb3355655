// Routines on NUL-terminated UTF-16 buffers, and heap buffers that carry their size.
#pragma once

#include <cstddef>

#include "framework/rtl/Types.h"

namespace fw {
class TStrings;
}

namespace wexkit {

using PWideChar = fw::WideChar*;

// A zero-filled heap block of 4 + 2 * count bytes whose first 32 bits hold that byte
// size; the answer is the address of the first character. Free with FreeWideBuffer.
PWideChar NewWideBuffer(std::size_t count);
void FreeWideBuffer(PWideChar buffer);
// A buffer holding the text and its terminator; none for none.
PWideChar WideBufferFromText(const fw::WideChar* text);
PWideChar WideBufferFromWideString(const fw::WideString& s);
// The byte size stored in front of a buffer from NewWideBuffer.
fw::Cardinal WideBufferByteSize(const fw::WideChar* buffer);

// Units before the NUL; 0 for none.
std::size_t WideTextLength(const fw::WideChar* text);
// The terminating NUL; none for none.
const fw::WideChar* WideTextEnd(const fw::WideChar* text);
fw::WideChar* WideTextEnd(fw::WideChar* text);
// The first place where sub occurs in text, comparing units exactly; none when either
// is none or empty.
const fw::WideChar* WideTextPos(const fw::WideChar* text, const fw::WideChar* sub);
// Swaps the bytes of every unit before the terminating NUL, in place.
void SwapWideByteOrder(fw::WideChar* text);

// One update of a string list, ended also when an exception leaves the scope.
class TStringsUpdateScope {
 public:
  explicit TStringsUpdateScope(fw::TStrings& list);
  ~TStringsUpdateScope();
  TStringsUpdateScope(const TStringsUpdateScope&) = delete;
  TStringsUpdateScope& operator=(const TStringsUpdateScope&) = delete;

 private:
  fw::TStrings& list_;
};

// Empties list and adds each NUL-terminated string of a multi-text (ended by an empty
// string, the double NUL) in turn, all inside one update of the list.
void MultiTextToStrings(fw::TStrings& list, const fw::WideChar* multiText);

}  // namespace wexkit
