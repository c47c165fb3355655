// The two wrap-around searches a list control answers its window's search messages with.
#pragma once

#include "framework/rtl/StringLists.h"

namespace wexvis {

using fw::UnicodeString;

class TWexvisItemsSearchs {
 public:
  // Both look at start + 1 .. the last index, then 0 .. start, each index once, and
  // answer the first match or -1. A start below 0 or past the last index scans the whole
  // list from 0.
  //
  // The item equals text by the user's locale (without regard to case unless
  // caseSensitive).
  static int FindExact(const fw::TStrings& strings, const UnicodeString& text, int start, bool caseSensitive);
  // The item begins with text (both upper-cased by the locale first unless caseSensitive);
  // an empty text matches nothing.
  static int FindByPrefix(const fw::TStrings& strings, const UnicodeString& text, int start, bool caseSensitive);
};

}  // namespace wexvis
