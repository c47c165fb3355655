/*
 * Searches the embedded table from the front for an entry whose type and name both match, and
 * gives the stream a pointer to its bytes.
 */
#include "utility/WexkitResourceStream.h"

namespace wexkit {
namespace {

bool SameName(std::u16string_view a, const char16_t* b) {
  std::u16string_view bv(b);
  if (a.size() != bv.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = bv[i];
    // Only a to z are folded (u'a' is 97, 97 - 32 = 65, u'A'); other units must be equal as they
    // stand.
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TWexkitResourceStream::TWexkitResourceStream(std::u16string_view name, std::u16string_view type) {
  // Runs before the search, so the hook also sees requests that end in EResNotFound.
  if (const TResourceOpenHook hook = GetResourceOpenHook()) hook(name, type);
  int count = 0;
  const TEmbeddedResource* resources = EmbeddedResources(count);
  for (int i = 0; i < count; ++i) {
    const TEmbeddedResource& r = resources[i];
    if (SameName(type, r.Type) && SameName(name, r.Name)) {
      SetPointer(const_cast<unsigned char*>(r.Data), r.End - r.Data);
      return;
    }
  }
  throw EResNotFound(fw::Format(u"Resource %s not found", {name}));
}

}  // namespace wexkit
