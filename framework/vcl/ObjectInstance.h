// Window procedures that call an object: MakeObjectInstance turns a method taking the
// framework's TMessage into a plain window procedure (for subclassing a window the
// framework did not make, such as a system dialog), FreeObjectInstance gives it back.
// The procedures come from a fixed pool, so no executable memory is written; the pool
// is large enough for the few windows a program subclasses at the same time. Windows
// only.
#pragma once

#include <functional>

#include "framework/vcl/Controls.h"

namespace fw {

using TWndMethod = std::function<void(TMessage& message)>;

// The number of procedures that can be in use at once.
inline constexpr int kObjectInstanceCount = 64;

// A window procedure (to be cast to WNDPROC) that hands every message to method and
// answers its Result; EOutOfResources when all are in use.
void* MakeObjectInstance(TWndMethod method);
// Frees one; nullptr and unknown pointers are ignored.
void FreeObjectInstance(void* procedure);

}  // namespace fw
