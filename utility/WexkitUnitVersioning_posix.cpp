#include "utility/WexkitUnitVersioning.h"

namespace wexkit {

namespace {
const char thisModule = 0;
}  // namespace

// Without named kernel objects the modules do not meet: each keeps its own registry.
std::unique_ptr<TUnitVersioningShare> NewUnitVersioningShare() { return nullptr; }

TModuleInstance ThisModuleInstance() { return const_cast<char*>(&thisModule); }

}  // namespace wexkit
