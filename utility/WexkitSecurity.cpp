/*
 * Supplies only a version record, which the start-up table points to and registers without any
 * start-up or shut-down routine beside it.
 */
#include "utility/WexkitSecurity.h"

namespace wexkit {

const TUnitVersionRecord WexkitSecurityVersion = {u"$URL: utility/WexkitSecurity.h $",
                                                  u"$Revision: 3655 $",
                                                  u"$Date: 2026-12-14 00:00:00 +0000 $",
                                                  u"Wexkit\\source\\windows",
                                                  u"",
                                                  nullptr};

}  // namespace wexkit
