/*
 * Supplies the invariant date and time formats, without consulting any locale.
 */
#include "app/Unit_IWGlobal.h"

namespace altrovo {

fw::TFormatSettings LocaleFormatSettings() { return fw::TFormatSettings::Invariant(); }

}  // namespace altrovo
