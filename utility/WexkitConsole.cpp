/*
 * Defines one constant, the unit's version record, built from fixed texts with a null last field;
 * it holds no console code of its own.
 */
#include "utility/WexkitConsole.h"

namespace wexkit {

const TUnitVersionRecord WexkitConsoleVersion = {u"$URL: utility/WexkitConsole.h $",
                                                 u"$Revision: 3602 $",
                                                 u"$Date: 2026-12-14 00:00:00 +0000 $",
                                                 u"Wexkit\\source\\windows",
                                                 u"",
                                                 nullptr};

}  // namespace wexkit
