/*
 * Defines one constant version record for its unit, made only of fixed strings and a null last
 * field; nothing here runs.
 */
#include "utility/Snmp.h"

namespace wexkit {

const TUnitVersionRecord SnmpVersion = {u"$URL: utility/Snmp.h $",
                                        u"$Revision: 3607 $",
                                        u"$Date: 2026-12-14 00:00:00 +0000 $",
                                        u"Wexkit\\source\\windows",
                                        u"",
                                        nullptr};

}  // namespace wexkit
