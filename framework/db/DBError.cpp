/*
 * Throws errors as EDatabaseError, formatting the text first where asked and putting the
 * component's name in front when there is a component and it has a name.
 */
#include "framework/db/DBError.h"

namespace fw {

UnicodeString DatabaseErrorMessage(const UnicodeString& message, const TComponent* component) {
  if (component && !component->Name().empty()) return component->Name() + u": " + message;
  return message;
}

void DatabaseError(const UnicodeString& message, const TComponent* component) {
  throw EDatabaseError(DatabaseErrorMessage(message, component));
}

void DatabaseErrorFmt(std::u16string_view format, const TVarRecs& args, const TComponent* component) {
  DatabaseError(Format(format, args), component);
}

}  // namespace fw
