// Type descriptions that the program builds while it runs, and the unit's thread-safe
// list of them. A description is freed through the list: removing it drops one holder's
// reference, and the last reference deletes it together with the descriptions it holds.
#pragma once

#include <memory>
#include <vector>

#include "framework/rtl/Lists.h"
#include "framework/rtl/Types.h"
#include "utility/WexkitUnitVersioning.h"

namespace wexkit {

extern const TUnitVersionRecord WexkitRTTIVersion;

enum class TWexkitTypeKind { tkEnumeration, tkSet, tkOther };

struct TWexkitTypeDescription {
  TWexkitTypeKind Kind = TWexkitTypeKind::tkOther;
  // Its holders: whoever built it, and each description built over it (as an
  // enumeration's base type or a set's element type) holds one reference.
  int RefCount = 1;
  // An enumeration's base type: itself, or another description it takes its values from.
  TWexkitTypeDescription* BaseType = nullptr;
  // A set's element type.
  TWexkitTypeDescription* ElementType = nullptr;
  // The type's name, then its values' names; allocated apart from the description.
  std::unique_ptr<std::vector<fw::UnicodeString>> NameBlock;
};

// Removes one reference to a description of the list, under the list's lock. A
// description that the list does not hold is left alone. The last reference deletes it:
// a set first removes its element type, an enumeration over another description removes
// that one, then the name block and the description are freed and its entry leaves the
// list.
void RemoveTypeDescription(fw::TThreadList& list, TWexkitTypeDescription* description);
// Removes every listed description until the list is empty, the last entry first.
void RemoveTypeDescriptions(fw::TThreadList& list);

// The unit's list of dynamically built descriptions (each listed once: the list ignores
// a second listing); none before start-up and after shut-down.
fw::TThreadList* WexkitTypeDescriptions();

// Unit start-up: creates the list. Shut-down: removes every listed description, then
// frees the list.
void InitializeWexkitRTTI();
void FinalizeWexkitRTTI();

}  // namespace wexkit
