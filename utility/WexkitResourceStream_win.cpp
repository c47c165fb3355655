/*
 * Looks the resource up in the executable's own module and gives the stream the locked data.
 */
#include "utility/WexkitResourceStream.h"

#include "framework/vcl/Win.h"

namespace wexkit {

TWexkitResourceStream::TWexkitResourceStream(std::u16string_view name, std::u16string_view type) {
  if (const TResourceOpenHook hook = GetResourceOpenHook()) hook(name, type);
  // The views need not end in a zero, which FindResourceW requires, hence the copies.
  const std::wstring n(name.begin(), name.end());
  const std::wstring t(type.begin(), type.end());
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, n.c_str(), t.c_str());
  HGLOBAL handle = info ? LoadResource(module, info) : nullptr;
  const void* data = handle ? LockResource(handle) : nullptr;
  // A failure at any step above leaves data null, so this one test covers them all.
  if (!data) throw EResNotFound(fw::Format(u"Resource %s not found", {name}));
  SetPointer(const_cast<void*>(data), SizeofResource(module, info));
}

}  // namespace wexkit
