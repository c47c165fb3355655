// Read-only stream over a resource of the running program, found by name and type.
// On Windows it is the program module's own resource; elsewhere the build embeds the
// same bytes in the program and this stream finds them by the same name and type.
#pragma once

#include <string_view>

#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"

namespace wexkit {

// A resource the program does not carry: "Resource <name> not found".
class EResNotFound : public fw::Exception {
 public:
  using fw::Exception::Exception;
};

class TWexkitResourceStream final : public fw::TCustomMemoryStream {
 public:
  // Names and types compare without regard to the case of ASCII letters, as resource
  // names do on Windows. Raises EResNotFound when there is no such resource.
  TWexkitResourceStream(std::u16string_view name, std::u16string_view type);
  // Resources are read-only: raises EStreamError.
  fw::Int64 Write(const void* buffer, fw::Int64 count) override;
};

// Called with the name and type of every resource a stream is about to be opened on, in
// the thread that opens it; nullptr (the default) for none. For tests that must see which
// resources are read, how often and by whom.
using TResourceOpenHook = void (*)(std::u16string_view name, std::u16string_view type);
void SetResourceOpenHook(TResourceOpenHook hook);
TResourceOpenHook GetResourceOpenHook();

// The resources that a non-Windows build embeds: one entry per resource.
struct TEmbeddedResource {
  const char16_t* Type;
  const char16_t* Name;
  const unsigned char* Data;
  const unsigned char* End;
};
// Defined by the generated list of embedded resources (non-Windows builds only).
const TEmbeddedResource* EmbeddedResources(int& count);

}  // namespace wexkit
