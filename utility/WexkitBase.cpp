/*
 * Builds exception messages and keeps the 8-bit replacement character, which stays '?' until
 * InitializeWexkitBase succeeds.
 */
#include "utility/WexkitBase.h"

namespace wexkit {

namespace {
fw::AnsiChar ansiReplacementChar = '?';
}  // namespace

EWexkitError::EWexkitError(std::u16string_view fmt, const fw::TVarRecs& args)
    : fw::Exception(fw::Format(fmt, args)) {}

EWexkitUnexpectedEOSequenceError::EWexkitUnexpectedEOSequenceError()
    : EWexkitStringConversionError(u"Unexpected end of sequence") {}

fw::AnsiChar AnsiReplacementCharacter() { return ansiReplacementChar; }

void InitializeWexkitBase() {
  // Querying into a local leaves the stored character unchanged when the query fails and the
  // exception is thrown.
  fw::AnsiChar c;
  if (!QueryAnsiDefaultChar(c)) throw EWexkitInternalError(u"Failed to get ANSI replacement character");
  ansiReplacementChar = c;
}

}  // namespace wexkit
