// TList: an ordered list of untyped pointers that owns nothing; TThreadList: a TList
// behind a re-entrant lock.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "framework/rtl/Objects.h"

namespace fw {

enum class TListNotification { lnAdded, lnExtracted, lnDeleted };
// What a list that forbids duplicates does with one: ignore it, accept it, raise.
enum class TDuplicates { dupIgnore, dupAccept, dupError };
// <0, 0, >0 as item1 sorts before, with, after item2.
using TListSortCompare = std::function<int(void* item1, void* item2)>;

// Index errors raise EListError "Listenindex überschreitet das Maximum (<index>)" (the
// platform's German text, shared with the string lists).
class TList : public TObject {
 public:
  TList() = default;
  // Clears the list (TList::Clear and TList::Notify: a derived class that owns its items
  // clears them in its own destructor).
  ~TList() override;

  int Add(void* item);
  void Insert(int index, void* item);  // 0..Count
  void Delete(int index);
  // Removes the first occurrence; returns its former index or -1.
  int Remove(void* item);
  // Removes the first occurrence without the lnDeleted notice; returns item or nullptr.
  void* Extract(void* item);
  virtual void Clear();
  int IndexOf(void* item) const;
  void Exchange(int index1, int index2);
  // Takes the item at curIndex out and inserts it at newIndex.
  void Move(int curIndex, int newIndex);
  // Removes every nullptr item.
  void Pack();
  // Stable: items that compare equal keep their order.
  void Sort(const TListSortCompare& compare);

  void* Get(int index) const;
  void Put(int index, void* item);
  void* operator[](int index) const { return Get(index); }
  void* First() const { return Get(0); }
  void* Last() const { return Get(Count() - 1); }

  int Count() const { return static_cast<int>(items_.size()); }
  // Growing adds nullptr items, shrinking deletes from the end.
  void SetCount(int newCount);
  int Capacity() const { return static_cast<int>(items_.capacity()); }
  // Not below Count: EListError "Listenkapazität überschreitet das Maximum (<n>)".
  void SetCapacity(int newCapacity);

 protected:
  // Told after an item was added and after one left the list (lnDeleted, or lnExtracted
  // for Extract); nullptr items are not reported.
  virtual void Notify(void* item, TListNotification action);
  [[noreturn]] static void IndexError(int index);

 private:
  void CheckIndex(int index) const;
  std::vector<void*> items_;
};

class TThreadList {
 public:
  TThreadList();
  ~TThreadList();
  TThreadList(const TThreadList&) = delete;
  TThreadList& operator=(const TThreadList&) = delete;

  // Initially dupIgnore. With dupError a duplicate raises EListError
  // "Liste erlaubt keine Duplikate ($0<item in hex>)".
  TDuplicates Duplicates = TDuplicates::dupIgnore;

  void Add(void* item);
  void Remove(void* item);
  void Clear();
  // Locks the list (re-entrant) and hands it out; every LockList needs an UnlockList.
  TList* LockList();
  void UnlockList();

 private:
  std::recursive_mutex lock_;
  TList list_;
};

}  // namespace fw
