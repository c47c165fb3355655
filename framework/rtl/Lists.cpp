/*
 * Keeps untyped pointers in a vector and tells a virtual Notify about items that come and go,
 * which lets a derived class react, for instance by freeing them. Clear and shrinking go through
 * Delete, so each item that is not null is reported. Sort, Move, Exchange and Pack report nothing.
 * TThreadList wraps such a list in a recursive mutex, taken for each call or held by the caller
 * between LockList and UnlockList.
 */
#include "framework/rtl/Lists.h"

#include <algorithm>

namespace fw {

TList::~TList() { TList::Clear(); }

void TList::IndexError(int index) { throw EListError(Format(u"Listenindex überschreitet das Maximum (%d)", {index})); }

void TList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
}

int TList::Add(void* item) {
  const int index = Count();
  items_.push_back(item);
  if (item) Notify(item, TListNotification::lnAdded);
  return index;
}

void TList::Insert(int index, void* item) {
  // An index equal to Count is allowed and appends.
  if (index < 0 || index > Count()) IndexError(index);
  items_.insert(items_.begin() + index, item);
  if (item) Notify(item, TListNotification::lnAdded);
}

void TList::Delete(int index) {
  CheckIndex(index);
  void* item = items_[static_cast<size_t>(index)];
  // Erased before the notice, so that Notify sees the list without the item.
  items_.erase(items_.begin() + index);
  if (item) Notify(item, TListNotification::lnDeleted);
}

int TList::Remove(void* item) {
  const int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

void* TList::Extract(void* item) {
  const int index = IndexOf(item);
  if (index < 0) return nullptr;
  // Not done through Delete, which would report lnDeleted and make an owning list free an item the
  // caller is taking over.
  items_.erase(items_.begin() + index);
  if (item) Notify(item, TListNotification::lnExtracted);
  return item;
}

void TList::Clear() {
  SetCount(0);
  // Swapping with an empty vector releases the storage too, which erasing items does not.
  std::vector<void*>().swap(items_);
}

int TList::IndexOf(void* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
}

void TList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  void* item = items_[static_cast<size_t>(curIndex)];
  items_.erase(items_.begin() + curIndex);
  // newIndex counts after the removal: moving 0 to 2 in A, B, C, D gives B, C, A, D.
  items_.insert(items_.begin() + newIndex, item);
}

void TList::Pack() { items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end()); }

void TList::Sort(const TListSortCompare& compare) {
  // A stable merge sort stays within bounds even when compare is not a strict order.
  std::stable_sort(items_.begin(), items_.end(), [&](void* a, void* b) { return compare(a, b) < 0; });
}

void* TList::Get(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)];
}

void TList::Put(int index, void* item) {
  CheckIndex(index);
  void* old = items_[static_cast<size_t>(index)];
  // Putting back the same pointer sends no notices; lnDeleted would otherwise be reported for an
  // item still in the list.
  if (old == item) return;
  items_[static_cast<size_t>(index)] = item;
  if (old) Notify(old, TListNotification::lnDeleted);
  if (item) Notify(item, TListNotification::lnAdded);
}

void TList::SetCount(int newCount) {
  if (newCount < 0) throw EListError(Format(u"Listenzähler überschreitet das Maximum (%d)", {newCount}));
  if (newCount >= Count()) {
    items_.resize(static_cast<size_t>(newCount), nullptr);
    return;
  }
  // Runs from the end, so no remaining item has to shift and the indexes still to come stay valid.
  for (int i = Count() - 1; i >= newCount; --i) Delete(i);
}

void TList::SetCapacity(int newCapacity) {
  if (newCapacity < Count()) throw EListError(Format(u"Listenkapazität überschreitet das Maximum (%d)", {newCapacity}));
  if (newCapacity > Capacity()) items_.reserve(static_cast<size_t>(newCapacity));
  else if (newCapacity < Capacity()) {
    // reserve never shrinks a vector, so the items move to a new one of the wanted size. They fit,
    // as newCapacity is at least Count here.
    std::vector<void*> copy;
    copy.reserve(static_cast<size_t>(newCapacity));
    copy.assign(items_.begin(), items_.end());
    items_.swap(copy);
  }
}

void TList::Notify(void*, TListNotification) {}

TThreadList::TThreadList() = default;
TThreadList::~TThreadList() = default;

void TThreadList::Add(void* item) {
  // The guard also releases the lock when the duplicate error is thrown.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (Duplicates == TDuplicates::dupAccept || list_.IndexOf(item) < 0) {
    list_.Add(item);
  } else if (Duplicates == TDuplicates::dupError) {
    throw EListError(Format(u"Liste erlaubt keine Duplikate ($0%x)", {reinterpret_cast<std::uintptr_t>(item)}));
  }
}

void TThreadList::Remove(void* item) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  list_.Remove(item);
}

void TThreadList::Clear() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  list_.Clear();
}

// The lock stays held after the return, and the pointer should be used only until UnlockList. The
// holding thread may still call Add, Remove or Clear, as the mutex is recursive.
TList* TThreadList::LockList() {
  lock_.lock();
  return &list_;
}

// Must run on the thread that called LockList, once for each call.
void TThreadList::UnlockList() { lock_.unlock(); }

}  // namespace fw
