/*
 * Keeps schema definitions in owned, ordered lists and copies, searches, loads and stores them.
 * Changes pass through Changed, which draws a new stamp from a process-wide counter and, for a
 * list counted as table structure, moves a second shared counter too. Loading takes two steps: the
 * base clears the list and reads a checked count into StreamCount, then the derived list creates
 * and loads that many items. Copying creates new items and lets each one copy its source. The
 * field list also derives the record layout, and the index list searches for an index that fits
 * given columns.
 */
#include "dbengine/core/CrvDefinitionLists.h"

#include <algorithm>
#include <atomic>
#include <typeinfo>

#include "dbengine/core/CrvStreamFields.h"
#include "dbengine/core/CrvWideStrings.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"

namespace crv {

namespace {

// Accepts positions of existing items: with a count of 3, 0 to 2 pass and 3 raises. An empty list
// refuses every position.
void CheckPosition(Int32 position, Int32 count) {
  if (position < 0 || position >= count) {
    throw fw::EListError(u"List index out of bounds (" + fw::IntToStr(position) + u")");
  }
}

UnicodeString UpperName(const AnsiString& name) { return UpperCaseWide(fw::os::AnsiToWide(name)); }

// Whether a definition's name is the upper-case text wanted. A name of plain ASCII is
// compared in place (ASCII is the same in every code page and upper-cases to itself or
// A-Z); the look-ups run for every field of every table a statement opens, and building
// two strings per compared name was a good share of a short statement.
bool NameIs(const AnsiString& name, const UnicodeString& upperWanted) {
  const bool ascii =
      std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return UpperName(name) == upperWanted;
  // For ASCII one byte is one UTF-16 unit, so different lengths mean different names; the loop
  // below also relies on this to index upperWanted within its bounds.
  if (name.size() != upperWanted.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = static_cast<unsigned char>(name[i]);
    // Lower-case letters lie 32 above their capitals, as 'a' is 97 and 'A' is 65.
    const char16_t upper = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    if (upper != upperWanted[i]) return false;
  }
  return true;
}

// Whether two definition names are equal once both are upper-cased: names of plain ASCII
// compare in place, others through their upper-cased texts.
bool SameName(const AnsiString& a, const AnsiString& b) {
  const auto ascii = [](const AnsiString& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // One name outside ASCII sends both through the wide form, so that the two sides are upper-cased
  // by the same rules.
  if (!ascii(a) || !ascii(b)) return UpperName(a) == UpperName(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

namespace {

// Shared by all lists of the process. Relaxed order is enough for it, since the stamps need to be
// distinct but do not publish other data.
std::atomic<std::uint64_t> lastStamp{0};
std::atomic<std::uint64_t> tableStructureStamp{0};

}  // namespace

// tableStructure_ is still false here, so a new list gets its own stamp without moving the table
// structure stamp; CountAsTableStructure does that later.
TCrvMetaObjectDefs::TCrvMetaObjectDefs() { Changed(); }

void TCrvMetaObjectDefs::Changed() {
  // fetch_add returns the value before the addition, so adding 1 gives the value this call
  // produced; the first stamp of the process is 1, and no stamp taken here equals the initial 0.
  stamp_ = lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
  if (tableStructure_) TableStructureChanged();
}

// The flag stays set for the life of the list. With asChange false this call leaves the shared
// stamp alone, but later changes still move it.
void TCrvMetaObjectDefs::CountAsTableStructure(bool asChange) {
  tableStructure_ = true;
  if (asChange) TableStructureChanged();
}

std::uint64_t TCrvMetaObjectDefs::TableStructureStamp() { return tableStructureStamp.load(std::memory_order_acquire); }

void TCrvMetaObjectDefs::TableStructureChanged() { tableStructureStamp.fetch_add(1, std::memory_order_acq_rel); }

TCrvMetaObjectDefs::~TCrvMetaObjectDefs() = default;

// The look-ups dereference items without a test, so item must not be null. The result is the
// position of the appended item, 0 for the first.
Int32 TCrvMetaObjectDefs::AddItem(std::unique_ptr<TCrvMetaObjectDef> item) {
  Changed();
  items_.push_back(std::move(item));
  return GetCount() - 1;
}

// Assign creates its copies through this method, so a list class must either override it or, as
// the constraint list does, bring its own Assign.
TCrvMetaObjectDef* TCrvMetaObjectDefs::InternalAddCreated() {
  throw ECrvException(30339, u"The method '%s' not overrided in class '%s'", {u"InternalAddCreated", ClassName()});
}

Int32 TCrvMetaObjectDefs::ReadCount(TStream& stream, Int32 minBytesPerItem) {
  // The count is consumed before the remaining bytes are measured. With 5 bytes per item and 23
  // bytes left, 4 items pass and 5 raise, which keeps a damaged count from creating items without
  // end. minBytesPerItem must not be zero.
  const Int32 count = ReadI32(stream, 10159);
  if (count < 0 || count > BytesLeft(stream) / minBytesPerItem) {
    throw ECrvException(10160, u"Invalid definition count in stream - count = %d, bytes left = %d",
                        {count, BytesLeft(stream)});
  }
  return count;
}

void TCrvMetaObjectDefs::LoadFromStream(TStream& stream) {
  // The old items go before the count is read, so a failed load does not bring them back.
  Clear();
  // Every definition takes at least its head: a name length and an object id.
  StreamCount = ReadCount(stream, 5);
}

void TCrvMetaObjectDefs::SaveToStream(TStream& stream) const { WriteI32(GetCount(), stream, 10158); }

// Works for a list whose InternalAddCreated makes items that accept the source's class. The
// structure flag of the source is not taken over.
void TCrvMetaObjectDefs::Assign(const TCrvMetaObjectDefs& source) {
  // Clearing the list would destroy the source when both are the same object.
  if (&source == this) return;
  Clear();
  Changed();
  items_.reserve(source.items_.size());
  // Every table open copies its definitions several times: the duplicate check compares
  // the names as they are instead of building upper-cased copies of them.
  for (const auto& item : source.items_) {
    // Compares the new name with the ones already copied, so a duplicate is found at its second
    // occurrence, before an item is made for it.
    for (const auto& copied : items_) {
      if (SameName(copied->Name, item->Name))
        throw ECrvException(10424, u"Duplicate field name %s", {fw::os::AnsiToWide(item->Name)});
    }
    InternalAddCreated()->Assign(*item);
  }
}

void TCrvMetaObjectDefs::Delete(Int32 position) {
  CheckPosition(position, GetCount());
  Changed();
  // Holding the definition here delays its destruction until the vector has closed the gap.
  std::unique_ptr<TCrvMetaObjectDef> gone = std::move(items_[static_cast<std::size_t>(position)]);
  items_.erase(items_.begin() + position);
}

void TCrvMetaObjectDefs::Insert(Int32 position, std::unique_ptr<TCrvMetaObjectDef> item) {
  // The position just past the end is allowed and appends: with 3 items, 3 passes and 4 raises.
  // CheckPosition is called here for its exception.
  if (position < 0 || position > GetCount()) CheckPosition(position, GetCount());
  Changed();
  items_.insert(items_.begin() + position, std::move(item));
}

// newPosition is the place the item has afterwards, counted with the item taken out. In A B C D,
// moving 0 to 2 leaves B C D and then gives B C A D.
void TCrvMetaObjectDefs::Move(Int32 currentPosition, Int32 newPosition) {
  CheckPosition(currentPosition, GetCount());
  CheckPosition(newPosition, GetCount());
  Changed();
  std::unique_ptr<TCrvMetaObjectDef> item = std::move(items_[static_cast<std::size_t>(currentPosition)]);
  items_.erase(items_.begin() + currentPosition);
  items_.insert(items_.begin() + newPosition, std::move(item));
}

void TCrvMetaObjectDefs::Clear() {
  // Takes a stamp even when the list is empty. The loop then goes through the virtual Delete, so
  // an override of it sees each item leave.
  Changed();
  while (!items_.empty()) Delete(0);
}

void TCrvMetaObjectDefs::SetItem(Int32 position, std::unique_ptr<TCrvMetaObjectDef> item) {
  CheckPosition(position, GetCount());
  Changed();
  // The assignment frees the previous definition, so pointers to it obtained from GetItem end
  // here.
  items_[static_cast<std::size_t>(position)] = std::move(item);
}

Int32 TCrvMetaObjectDefs::IndexOfName(const UnicodeString& name) const {
  // Upper-cased once for the whole search, since NameIs expects its second argument in that form.
  const UnicodeString wanted = UpperCaseWide(name);
  for (Int32 i = 0; i < GetCount(); ++i) {
    if (NameIs(items_[static_cast<std::size_t>(i)]->Name, wanted)) return i;
  }
  return -1;
}

TCrvMetaObjectDef* TCrvMetaObjectDefs::FindByName(const UnicodeString& name) const {
  const Int32 i = IndexOfName(name);
  return i < 0 ? nullptr : GetItem(i);
}

// Linear search; if an id occurs twice, the item nearer the front wins.
Int32 TCrvMetaObjectDefs::IndexOfObjectID(Int32 id) const {
  for (Int32 i = 0; i < GetCount(); ++i) {
    if (items_[static_cast<std::size_t>(i)]->ObjectID == id) return i;
  }
  return -1;
}

TCrvMetaObjectDef* TCrvMetaObjectDefs::FindByObjectID(Int32 id) const {
  const Int32 i = IndexOfObjectID(id);
  return i < 0 ? nullptr : GetItem(i);
}

// ---- Fields -------------------------------------------------------------------------------

TCrvMetaObjectDef* TCrvFieldDefs::InternalAddCreated() {
  // The returned pointer is borrowed. It survives later growth of the list, because the vector
  // moves its owning pointers and not the definitions.
  Changed();
  items_.push_back(std::make_unique<TCrvFieldDef>());
  return items_.back().get();
}

// The definitions in the stream carry no record offsets, so CalculateMemoryOffsets has to run
// before the offsets of loaded fields are used.
void TCrvFieldDefs::LoadFromStream(TStream& stream) {
  TCrvMetaObjectDefs::LoadFromStream(stream);
  for (Int32 i = 0; i < StreamCount; ++i) InternalAddCreated()->LoadFromStream(stream);
}

void TCrvFieldDefs::SaveToStream(TStream& stream) const {
  TCrvMetaObjectDefs::SaveToStream(stream);
  for (const auto& item : items_) item->SaveToStream(stream);
}

namespace {
[[noreturn]] void RaiseRecordTooLarge(Int64 size) {
  throw ECrvException(10191, u"Record size too large - %d bytes", {size});
}
}  // namespace

// Offsets depend on the field count, the order and the sizes, so this must run again after any of
// them changes. With 9 fields the bitmap takes 2 bytes; if the first two have memory sizes 4 and
// 10, the first three memory offsets are 2, 6 and 16.
void TCrvFieldDefs::CalculateMemoryOffsets() {
  Changed();
  Int64 disk = GetNullBitmapSize();
  Int64 memory = disk;
  for (Int32 i = 0; i < GetCount(); ++i) {
    TCrvFieldDef& f = *GetItem(i);
    f.DiskOffset = static_cast<Int32>(disk);
    f.MemoryOffset = static_cast<Int32>(memory);
    disk += f.DiskDataSize;
    memory += f.MemoryDataSize;
    // Checked after each field, so the casts at the top of the next pass cannot lose bits.
    if (memory > INT32_MAX || disk > INT32_MAX) RaiseRecordTooLarge(std::max(memory, disk));
  }
}

// Adds the sizes anew and does not read the offsets, so it is right even before
// CalculateMemoryOffsets has run. The sum is 64 bits wide so that an overflow is seen and raised.
Int32 TCrvFieldDefs::GetMemoryRecordSize() const {
  Int64 size = GetNullBitmapSize();
  for (Int32 i = 0; i < GetCount(); ++i) size += GetItem(i)->MemoryDataSize;
  if (size > INT32_MAX) RaiseRecordTooLarge(size);
  return static_cast<Int32>(size);
}

Int32 TCrvFieldDefs::GetDiskRecordSize() const {
  Int64 size = GetNullBitmapSize();
  for (Int32 i = 0; i < GetCount(); ++i) size += GetItem(i)->DiskDataSize;
  if (size > INT32_MAX) RaiseRecordTooLarge(size);
  return static_cast<Int32>(size);
}

// ---- Indexes ------------------------------------------------------------------------------

void TCrvIndexDefs::AssignReusing(const TCrvIndexDefs& source) {
  if (&source == this) return;
  // What Assign makes: plain definitions, each a copy of its source; Assign itself raises
  // for a name twice.
  bool reusable = true;
  // An item of a derived class cannot stand for the plain definition that Assign would create, so
  // its presence rules out reuse.
  for (const auto& item : items_)
    if (typeid(*item) != typeid(TCrvIndexDef)) reusable = false;
  for (std::size_t i = 0; reusable && i < source.items_.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (SameName(source.items_[j]->Name, source.items_[i]->Name)) {
        // The break leaves the inner loop; the cleared flag ends the outer one.
        reusable = false;
        break;
      }
  if (!reusable) {
    Assign(source);
    return;
  }
  Changed();
  const std::size_t count = source.items_.size();
  // Surplus definitions are freed from the end. Those kept stay at their addresses, so pointers to
  // them remain valid but show the new contents.
  if (items_.size() > count) items_.resize(count);
  while (items_.size() < count) items_.push_back(std::make_unique<TCrvIndexDef>());
  for (std::size_t i = 0; i < count; ++i) items_[i]->Assign(*source.items_[i]);
}

TCrvMetaObjectDef* TCrvIndexDefs::InternalAddCreated() {
  Changed();
  items_.push_back(std::make_unique<TCrvIndexDef>());
  return items_.back().get();
}

void TCrvIndexDefs::LoadFromStream(TStream& stream) {
  TCrvMetaObjectDefs::LoadFromStream(stream);
  for (Int32 i = 0; i < StreamCount; ++i) InternalAddCreated()->LoadFromStream(stream);
}

void TCrvIndexDefs::SaveToStream(TStream& stream) const {
  // The count comes first in the stream, so the stored definitions are counted in a pass of their
  // own. The base method would write the full count: with 3 indexes, one of them temporary, a
  // loader would then expect 3 definitions and find 2.
  Int32 stored = 0;
  for (Int32 i = 0; i < GetCount(); ++i) stored += GetItem(i)->Temporary ? 0 : 1;
  WriteI32(stored, stream, 10343);
  for (Int32 i = 0; i < GetCount(); ++i) {
    if (!GetItem(i)->Temporary) GetItem(i)->SaveToStream(stream);
  }
}

// Resolves the requested fields first and then tests the indexes in list order. With empty lists
// the first index that is not another session's temporary one fits.
Int32 TCrvIndexDefs::FindIndexForFields(const fw::TStrings* fieldNames, const fw::TStrings* sortOrders,
                                        const fw::TStrings* caseOptions, const TCrvFieldDefs& fieldDefs,
                                        Int32 sessionID) const {
  if (!fieldNames) throw ECrvException(10389, u"Nil pointer occured");
  if (!sortOrders) throw ECrvException(10390, u"Nil pointer occured");
  if (!caseOptions) throw ECrvException(10391, u"Nil pointer occured");
  const Int32 k = fieldNames->Count();
  if (sortOrders->Count() != k) {
    throw ECrvException(10276, u"Error - different list lengths. L1 = %d, L2 = %d", {k, sortOrders->Count()});
  }
  if (caseOptions->Count() != k) {
    throw ECrvException(10277, u"Error - different list lengths. L1 = %d, L2 = %d", {k, caseOptions->Count()});
  }
  std::vector<UnicodeString> names(static_cast<std::size_t>(k));
  std::vector<bool> isString(static_cast<std::size_t>(k));
  for (Int32 i = 0; i < k; ++i) {
    names[i] = fw::UpperCase((*fieldNames)[i]);
    // Done before the index loop, so an unknown field raises even when the table has no index.
    const TCrvFieldDef* field = fieldDefs.FindByName((*fieldNames)[i]);
    if (!field) throw ECrvException(10195, u"Field '%s' not found", {(*fieldNames)[i]});
    isString[i] = IsStringBaseFieldType(field->BaseFieldType);
  }
  for (Int32 d = 0; d < GetCount(); ++d) {
    const TCrvIndexDef& index = *GetItem(d);
    // Extra columns do no harm, because the first k are compared by position: an index on A, B, C
    // fits a request for A, B but not one for B alone.
    if (index.GetColumnCount() < k) continue;
    if (index.Temporary && index.TemporarySessionID != sessionID) continue;
    bool fits = true;
    for (Int32 i = 0; i < k && fits; ++i) {
      const TCrvIndexColumn& c = *index.GetColumn(i);
      const UnicodeString order = (*sortOrders)[i];
      const UnicodeString option = (*caseOptions)[i];
      // A requirement that was not asked for counts as met. CASE is ignored for fields that are
      // not strings, while NO_CASE needs the column's flag whatever the type. The option words are
      // compared exactly, so a lower-case "asc" leaves the direction open.
      fits = fw::UpperCase(c.FieldName) == names[i] && (order == u"ASC" ? !c.Descending : true) &&
             (order == u"DESC" ? c.Descending : true) && (option == u"CASE" && isString[i] ? !c.CaseInsensitive : true) &&
             (option == u"NO_CASE" ? c.CaseInsensitive : true);
    }
    if (fits) return index.ObjectID;
  }
  return -1;
}

// ---- Constraints --------------------------------------------------------------------------

TCrvConstraintDefNotNull* TCrvConstraintDefs::AddNotNull() {
  // The list owns the definition; the typed pointer is handed back so that the caller can fill it
  // in, and it is valid until the item is removed or replaced.
  auto* d = new TCrvConstraintDefNotNull;
  AddItem(std::unique_ptr<TCrvMetaObjectDef>(d));
  return d;
}

TCrvConstraintDefCheck* TCrvConstraintDefs::AddCheck() {
  auto* d = new TCrvConstraintDefCheck;
  AddItem(std::unique_ptr<TCrvMetaObjectDef>(d));
  return d;
}

TCrvConstraintDefPrimary* TCrvConstraintDefs::AddPrimaryKey() {
  auto* d = new TCrvConstraintDefPrimary;
  AddItem(std::unique_ptr<TCrvMetaObjectDef>(d));
  return d;
}

TCrvConstraintDefUnique* TCrvConstraintDefs::AddUnique() {
  auto* d = new TCrvConstraintDefUnique;
  AddItem(std::unique_ptr<TCrvMetaObjectDef>(d));
  return d;
}

void TCrvConstraintDefs::LoadFromStream(TStream& stream) {
  TCrvMetaObjectDefs::LoadFromStream(stream);
  for (Int32 i = 0; i < StreamCount; ++i) {
    // The list, not the definition, reads and writes the type byte, since it must know which class
    // to create before the definition can load itself.
    const fw::Byte type = ReadU8(stream, 10220);
    TCrvConstraintDef* d;
    switch (type) {
      case ctPrimaryKey: d = AddPrimaryKey(); break;
      case ctUnique: d = AddUnique(); break;
      case ctNotNull: d = AddNotNull(); break;
      case ctCheck: d = AddCheck(); break;
      default: throw ECrvException(30316, u"Unknown Constraint Type: '%d'", {static_cast<int>(type)});
    }
    d->LoadFromStream(stream);
  }
}

void TCrvConstraintDefs::SaveToStream(TStream& stream) const {
  TCrvMetaObjectDefs::SaveToStream(stream);
  for (Int32 i = 0; i < GetCount(); ++i) {
    // Must come directly before the definition, where LoadFromStream looks for it.
    WriteU8(GetItem(i)->ConstraintType, stream, 10219);
    GetItem(i)->SaveToStream(stream);
  }
}

// Replaces the base method, which would call InternalAddCreated; that is not overridden here and
// raises, because one item class cannot serve four kinds of constraint.
void TCrvConstraintDefs::Assign(const TCrvMetaObjectDefs& source) {
  if (&source == this) return;
  Clear();
  for (Int32 i = 0; i < source.GetCount(); ++i) {
    // The source may be any definition list, so each item is tested. A failure leaves the
    // constraints copied so far in place.
    const auto* s = dynamic_cast<const TCrvConstraintDef*>(source.GetItem(i));
    if (!s) throw fw::EInvalidCast(u"Invalid class typecast");
    TCrvConstraintDef* d;
    switch (s->ConstraintType) {
      case ctPrimaryKey: d = AddPrimaryKey(); break;
      case ctUnique: d = AddUnique(); break;
      case ctNotNull: d = AddNotNull(); break;
      case ctCheck: d = AddCheck(); break;
      default: throw ECrvException(30035, u"Not implemented yet");
    }
    // The call is virtual, so the class created above copies its own extra members as well.
    d->Assign(*s);
  }
}

}  // namespace crv
