// Room in a vector for a count of items, made so that asking again and again for a little
// more (one more item at a time, a few more for each call) stays linear: when the room must
// grow it at least doubles, where room for exactly the count asked would copy every item
// at each call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace fw {

template <class T, class A>
void ReserveGrowing(std::vector<T, A>& items, std::size_t count) {
  if (count <= items.capacity()) return;
  items.reserve(std::max(count, items.capacity() * 2));
}

}  // namespace fw
