/*
 * Works on NUL-terminated UTF-16 text: measuring, searching, byte swapping, and splitting
 * multi-texts into string lists. Its heap buffers carry their byte size in front of the first
 * character, so callers hold a pointer into the block, and freeing or sizing steps back to the
 * block's start.
 */
#include "utility/WexkitWideStrings.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/rtl/StringLists.h"

namespace wexkit {

namespace {
constexpr std::size_t kHeader = 4;

// Valid only for pointers that NewWideBuffer returned; others have no header in front.
fw::Byte* BlockOf(const fw::WideChar* buffer) {
  return reinterpret_cast<fw::Byte*>(const_cast<fw::WideChar*>(buffer)) - kHeader;
}
}  // namespace

PWideChar NewWideBuffer(std::size_t count) {
  const std::size_t bytes = kHeader + 2 * count;
  auto* block = static_cast<fw::Byte*>(std::calloc(1, bytes));
  if (!block) throw std::bad_alloc();
  const fw::Cardinal size = static_cast<fw::Cardinal>(bytes);
  std::memcpy(block, &size, sizeof size);
  return reinterpret_cast<PWideChar>(block + kHeader);
}

void FreeWideBuffer(PWideChar buffer) {
  if (buffer) std::free(BlockOf(buffer));
}

// The size includes the header: a buffer made from "hi" has 3 units and reports 4 + 2 * 3 = 10.
fw::Cardinal WideBufferByteSize(const fw::WideChar* buffer) {
  fw::Cardinal size;
  std::memcpy(&size, BlockOf(buffer), sizeof size);
  return size;
}

PWideChar WideBufferFromText(const fw::WideChar* text) {
  if (!text) return nullptr;
  const std::size_t len = WideTextLength(text);
  PWideChar buffer = NewWideBuffer(len + 1);
  // The terminator is not copied; the zero-filled block already supplies it.
  std::memcpy(buffer, text, 2 * len);
  return buffer;
}

PWideChar WideBufferFromWideString(const fw::WideString& s) { return WideBufferFromText(s.c_str()); }

std::size_t WideTextLength(const fw::WideChar* text) {
  if (!text) return 0;
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

const fw::WideChar* WideTextEnd(const fw::WideChar* text) { return text ? text + WideTextLength(text) : nullptr; }

fw::WideChar* WideTextEnd(fw::WideChar* text) { return text ? text + WideTextLength(text) : nullptr; }

// Tries each start in turn: for "ab" in "aab" the first start fails at its second unit and the
// next one matches. A comparison cannot run past the text, because its NUL differs from any unit
// of sub still to be matched.
const fw::WideChar* WideTextPos(const fw::WideChar* text, const fw::WideChar* sub) {
  if (!text || !sub || !*text || !*sub) return nullptr;
  for (; *text; ++text) {
    std::size_t k = 0;
    while (sub[k] && text[k] == sub[k]) ++k;
    if (!sub[k]) return text;
  }
  return nullptr;
}

void SwapWideByteOrder(fw::WideChar* text) {
  if (!text) return;
  for (; *text; ++text) *text = static_cast<fw::WideChar>((*text >> 8) | (*text << 8));
}

TStringsUpdateScope::TStringsUpdateScope(fw::TStrings& list) : list_(list) { list_.BeginUpdate(); }
TStringsUpdateScope::~TStringsUpdateScope() { list_.EndUpdate(); }

void MultiTextToStrings(fw::TStrings& list, const fw::WideChar* multiText) {
  TStringsUpdateScope update(list);
  list.Clear();
  if (!multiText) return;
  while (*multiText) {
    const std::size_t len = WideTextLength(multiText);
    // For "a", NUL, "bc", NUL, NUL this adds "a" and "bc", then stops at the empty string.
    list.Add(fw::UnicodeString(multiText, len));
    multiText += len + 1;
  }
}

}  // namespace wexkit
