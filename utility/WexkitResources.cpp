/*
 * Defines the unit's constant version record; the header's extern declaration gives it the
 * external linkage that lets the start-up table take its address.
 */
#include "utility/WexkitResources.h"

namespace wexkit {

const TUnitVersionRecord WexkitResourcesVersion = {u"$URL: utility/WexkitResources.h $",
                                                   u"$Revision: 3599 $",
                                                   u"$Date: 2026-12-14 00:00:00 +0000 $",
                                                   u"Wexkit\\source\\common",
                                                   u"",
                                                   nullptr};

}  // namespace wexkit
