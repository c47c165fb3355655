/*
 * Supplies a constant version record and no other code; the header has to come first because it
 * brings in the record's type.
 */
#include "utility/Wexkit8087.h"

namespace wexkit {

const TUnitVersionRecord Wexkit8087Version = {u"$URL: utility/Wexkit8087.h $",
                                              u"$Revision: 3620 $",
                                              u"$Date: 2026-12-14 00:00:00 +0000 $",
                                              u"Wexkit\\source\\common",
                                              u"",
                                              nullptr};

}  // namespace wexkit
