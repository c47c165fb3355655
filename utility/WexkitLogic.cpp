/*
 * Defines the logic unit's version record and no routines; its texts are fixed and its last field
 * is a null pointer.
 */
#include "utility/WexkitLogic.h"

namespace wexkit {

const TUnitVersionRecord WexkitLogicVersion = {u"$URL: utility/WexkitLogic.h $",
                                               u"$Revision: 3633 $",
                                               u"$Date: 2026-12-14 00:00:00 +0000 $",
                                               u"Wexkit\\source\\common",
                                               u"",
                                               nullptr};

}  // namespace wexkit
