/*
 * Contributes only the version record of the ini file unit, a constant of fixed texts; no reading
 * or writing of ini files happens here.
 */
#include "utility/WexkitIniFiles.h"

namespace wexkit {

const TUnitVersionRecord WexkitIniFilesVersion = {u"$URL: utility/WexkitIniFiles.h $",
                                                  u"$Revision: 3664 $",
                                                  u"$Date: 2026-12-14 00:00:00 +0000 $",
                                                  u"Wexkit\\source\\common",
                                                  u"",
                                                  nullptr};

}  // namespace wexkit
