/*
 * Defines only the MIME unit's version record, a constant of fixed texts ending in a null pointer;
 * no encoding work is done here.
 */
#include "utility/WexkitMime.h"

namespace wexkit {

const TUnitVersionRecord WexkitMimeVersion = {u"$URL: utility/WexkitMime.h $",
                                              u"$Revision: 3611 $",
                                              u"$Date: 2026-12-14 00:00:00 +0000 $",
                                              u"Wexkit\\source\\common",
                                              u"",
                                              nullptr};

}  // namespace wexkit
