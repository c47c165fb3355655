/*
 * Supplies the date and time unit's version record, a constant of fixed texts that give its
 * source, revision, date and folder, and nothing else.
 */
#include "utility/WexkitDateTime.h"

namespace wexkit {

const TUnitVersionRecord WexkitDateTimeVersion = {u"$URL: utility/WexkitDateTime.h $",
                                                  u"$Revision: 3791 $",
                                                  u"$Date: 2026-12-14 00:00:00 +0000 $",
                                                  u"Wexkit\\source\\common",
                                                  u"",
                                                  nullptr};

}  // namespace wexkit
