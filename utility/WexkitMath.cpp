/*
 * Owns two format texts and lends them out by const reference. They are variables so that the
 * shut-down can empty them; a reference taken earlier stays valid but then reads as an empty text.
 */
#include "utility/WexkitMath.h"

namespace wexkit {

const TUnitVersionRecord WexkitMathVersion = {u"$URL: utility/WexkitMath.h $",
                                              u"$Revision: 3689 $",
                                              u"$Date: 2026-12-14 00:00:00 +0000 $",
                                              u"Wexkit\\source\\common",
                                              u"",
                                              nullptr};

namespace {

// Under printf rules 3 and 4 give "3 + 4i"; the plus sign is fixed, so -4 gives "3 + -4i".
fw::UnicodeString rectangularFormat = u"%g + %gi";
fw::UnicodeString polarFormat = u"%g e^%gi";

}  // namespace

const fw::UnicodeString& ComplexRectangularFormat() { return rectangularFormat; }
const fw::UnicodeString& ComplexPolarFormat() { return polarFormat; }

void FinalizeWexkitMath() {
  // Swapping with empty texts gives their storage back, which clear() would keep.
  fw::UnicodeString().swap(rectangularFormat);
  fw::UnicodeString().swap(polarFormat);
}

}  // namespace wexkit
