// A unit of the utility library whose routines this program does not call, so it
// carries none of them: what is left is its version record, which the library's start-up
// registers with the unit-version registry and its shut-down withdraws.
#pragma once

#include "utility/WexkitUnitVersioning.h"

namespace wexkit {

extern const TUnitVersionRecord WexkitResourcesVersion;

}  // namespace wexkit
