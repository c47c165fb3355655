#include "utility/WexkitRTTI.h"

#include <atomic>

namespace wexkit {

const TUnitVersionRecord WexkitRTTIVersion = {u"$URL: utility/WexkitRTTI.h $",
                                              u"$Revision: 3761 $",
                                              u"$Date: 2026-12-14 00:00:00 +0000 $",
                                              u"Wexkit\\source\\common",
                                              u"",
                                              nullptr};

namespace {

std::atomic<fw::TThreadList*> typeDescriptions{nullptr};

int LastIndexOf(const fw::TList& list, const TWexkitTypeDescription* description) {
  for (int i = list.Count() - 1; i >= 0; --i)
    if (list[i] == description) return i;
  return -1;
}

// Releases the lock however the removal ends.
class TLockedList {
 public:
  explicit TLockedList(fw::TThreadList& list) : owner_(list), list_(*list.LockList()) {}
  ~TLockedList() { owner_.UnlockList(); }
  TLockedList(const TLockedList&) = delete;
  TLockedList& operator=(const TLockedList&) = delete;
  fw::TList& List() { return list_; }

 private:
  fw::TThreadList& owner_;
  fw::TList& list_;
};

}  // namespace

void RemoveTypeDescription(fw::TThreadList& list, TWexkitTypeDescription* description) {
  TLockedList locked(list);
  // Only the address is compared: a description that is not listed may be one that is
  // gone already, and is not read.
  if (LastIndexOf(locked.List(), description) < 0) return;
  if (--description->RefCount > 0) return;
  if (description->Kind == TWexkitTypeKind::tkSet && description->ElementType &&
      description->ElementType != description)
    RemoveTypeDescription(list, description->ElementType);
  else if (description->Kind == TWexkitTypeKind::tkEnumeration && description->BaseType &&
           description->BaseType != description)
    RemoveTypeDescription(list, description->BaseType);
  // The removals above may have taken entries out before this one's: look it up again,
  // and take it out while the address is still that of a description.
  locked.List().Delete(LastIndexOf(locked.List(), description));
  description->NameBlock.reset();
  delete description;
}

void RemoveTypeDescriptions(fw::TThreadList& list) {
  TLockedList locked(list);
  while (locked.List().Count() > 0)
    RemoveTypeDescription(list, static_cast<TWexkitTypeDescription*>(locked.List().Last()));
}

fw::TThreadList* WexkitTypeDescriptions() { return typeDescriptions.load(); }

void InitializeWexkitRTTI() {
  if (!typeDescriptions.load()) typeDescriptions.store(new fw::TThreadList);
}

void FinalizeWexkitRTTI() {
  fw::TThreadList* list = typeDescriptions.exchange(nullptr);
  if (!list) return;
  RemoveTypeDescriptions(*list);
  delete list;
}

}  // namespace wexkit
