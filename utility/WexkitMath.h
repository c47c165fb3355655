// The utility library's mathematics unit. Of it this program keeps the two format texts
// of a complex number, rectangular and polar, which live from the program's start until
// the unit's shut-down releases them; its routines are not called here and not carried.
#pragma once

#include "framework/rtl/Types.h"
#include "utility/WexkitUnitVersioning.h"

namespace wexkit {

extern const TUnitVersionRecord WexkitMathVersion;

// "%g + %gi" and "%g e^%gi"; empty once the unit has shut down.
const fw::UnicodeString& ComplexRectangularFormat();
const fw::UnicodeString& ComplexPolarFormat();

// Unit shut-down: releases the two texts.
void FinalizeWexkitMath();

}  // namespace wexkit
