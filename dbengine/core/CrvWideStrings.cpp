#include "dbengine/core/CrvWideStrings.h"

#include <algorithm>
#include <string_view>

#include "framework/os/Os.h"

namespace crv {

namespace {

std::u16string_view View(const WideChar* text, int length) {
  if (!text) return {};
  if (length < 0) return std::u16string_view(text);
  return std::u16string_view(text, static_cast<std::size_t>(length));
}

// The locale and the flags go to the platform as given: the engine compares with the
// string sort (SORT_STRINGSORT), under which a hyphen or an apostrophe counts as a
// character of its own rather than a mark of a compound word.
int SystemCompareString(Cardinal locale, Cardinal flags, const WideChar* text1, int length1, const WideChar* text2,
                        int length2) {
  return fw::os::CompareStringLocale(locale, flags, View(text1, length1), View(text2, length2));
}

template <UnicodeString (*Map)(std::u16string_view)>
Cardinal SystemCaseBuffer(WideChar* buffer, Cardinal length) {
  if (!buffer || length == 0) return 0;
  const UnicodeString mapped = Map(std::u16string_view(buffer, length));
  // Simple case mapping keeps the length; never write past the caller's buffer.
  std::copy_n(mapped.begin(), std::min<std::size_t>(mapped.size(), length), buffer);
  return length;
}

}  // namespace

const TWideCompareStringProc WideCompareString = &SystemCompareString;
const TWideCaseBufferProc WideUpperBuffer = &SystemCaseBuffer<fw::os::UpperCase>;
const TWideCaseBufferProc WideLowerBuffer = &SystemCaseBuffer<fw::os::LowerCase>;

namespace {

// Whether text is plain ASCII without a letter in [from, to]: no case table maps any of its
// characters to another, so the mapping is the text itself. Names of fields and tables,
// already written in capitals, are mapped on every look-up of a statement's run.
bool NothingToMap(const UnicodeString& text, char16_t from, char16_t to) {
  for (char16_t c : text)
    if (c >= 0x80 || (c >= from && c <= to)) return false;
  return true;
}

}  // namespace

UnicodeString UpperCaseWide(const UnicodeString& text) {
  if (NothingToMap(text, u'a', u'z')) return text;
  UnicodeString result = text;
  WideUpperBuffer(result.data(), static_cast<Cardinal>(result.size()));
  return result;
}

UnicodeString LowerCaseWide(const UnicodeString& text) {
  if (NothingToMap(text, u'A', u'Z')) return text;
  UnicodeString result = text;
  WideLowerBuffer(result.data(), static_cast<Cardinal>(result.size()));
  return result;
}

}  // namespace crv
