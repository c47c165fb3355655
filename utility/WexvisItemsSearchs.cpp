/*
 * Searches a string list circularly, by whole item or by prefix. Both searches hand Scan a match
 * function; Scan alone decides the order of the indices and when to stop.
 */
#include "utility/WexvisItemsSearchs.h"

#include "framework/os/Os.h"

namespace wexvis {

namespace {

constexpr fw::Cardinal kNormIgnoreCase = 0x1;
constexpr int kCstrEqual = 2;

template <class Match>
int Scan(const fw::TStrings& strings, int start, Match match) {
  int count = strings.Count();
  if (count <= 0) return -1;
  if (start < 0 || start >= count) start = count - 1;  // then the scan runs 0 .. last
  for (int n = 1; n <= count; ++n) {
    // With 5 items and start 3 the order is 4, 0, 1, 2, 3: the start item comes last, so repeating
    // a search moves on to the next match.
    int i = (start + n) % count;
    if (match(strings.Get(i))) return i;
  }
  return -1;
}

}  // namespace

int TWexvisItemsSearchs::FindExact(const fw::TStrings& strings, const UnicodeString& text, int start,
                                  bool caseSensitive) {
  fw::Cardinal locale = fw::os::GetUserDefaultLocale();
  fw::Cardinal flags = caseSensitive ? 0 : kNormIgnoreCase;
  return Scan(strings, start, [&](const UnicodeString& item) {
    // CompareString answers 2 for equal and 0 on failure, so a failed comparison counts as no
    // match.
    return fw::os::CompareStringLocale(locale, flags, item, text) == kCstrEqual;
  });
}

int TWexvisItemsSearchs::FindByPrefix(const fw::TStrings& strings, const UnicodeString& text, int start,
                                     bool caseSensitive) {
  if (text.empty()) return -1;
  UnicodeString prefix = caseSensitive ? text : fw::os::UpperCase(text);
  return Scan(strings, start, [&](const UnicodeString& item) {
    if (item.size() < prefix.size()) return false;
    UnicodeString head = item.substr(0, prefix.size());
    if (!caseSensitive) head = fw::os::UpperCase(head);
    return head == prefix;
  });
}

}  // namespace wexvis
