#include "utility/WexvisDataProvider.h"

#include "framework/vcl/Win.h"

#include <objbase.h>

#include <cstring>

namespace wexvis {

void CreateSystemGuid(std::uint8_t (&bytes)[16]) {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) throw EWexvisDataProvider(u"The system could not create a GUID");
  static_assert(sizeof guid == sizeof bytes);
  std::memcpy(bytes, &guid, sizeof bytes);  // the GUID as it lies in memory
}

}  // namespace wexvis
