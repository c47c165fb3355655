// The owned, ordered lists of a table's schema definitions: fields (with the record layout
// they define), indexes (with the search for an index that fits a sort or search) and
// constraints. The table's managers own one list each and store it in the table's
// metadata; cursors and the SQL and data-set layers hold independent copies.
//
// Record layout of a table with n fields: a null bitmap of ceil(n / 8) bytes (bit i set:
// field i is null), then every field's data at its offset in list order, without gaps or
// alignment: MemoryDataSize bytes at MemoryOffset in a record buffer, DiskDataSize bytes at
// DiskOffset in a disk record.
//
// Stream forms (little-endian): fields: i32 count c, c field definitions; indexes: i32
// count c of the non-temporary definitions, those c definitions (temporary ones are never
// written); constraints: i32 count c, then per definition u8 ConstraintType and the
// definition.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/CrvDefinitions.h"

namespace crv {

class TCrvMetaObjectDefs : public fw::TObject {
 public:
  TCrvMetaObjectDefs();
  ~TCrvMetaObjectDefs() override;

  virtual Int32 GetCount() const { return static_cast<Int32>(items_.size()); }
  // Appends the definition (the list owns it); its position.
  virtual Int32 AddItem(std::unique_ptr<TCrvMetaObjectDef> item);
  // A new empty definition of the list's item class, appended; the base raises 30339
  // "The method '%s' not overrided in class '%s'".
  virtual TCrvMetaObjectDef* InternalAddCreated();
  // Clears the list, then reads the count into StreamCount (10159 short; a count that is
  // negative or more than the stream can hold raises 10160).
  virtual void LoadFromStream(fw::TStream& stream);
  // Writes the count (10158).
  virtual void SaveToStream(fw::TStream& stream) const;
  // Clears the list and copies every definition of source; 10424 "Duplicate field name
  // %s" when source holds a name twice (the list keeps what was copied before it).
  virtual void Assign(const TCrvMetaObjectDefs& source);
  virtual void Delete(Int32 position);
  virtual void Insert(Int32 position, std::unique_ptr<TCrvMetaObjectDef> item);
  virtual void Move(Int32 currentPosition, Int32 newPosition);
  virtual void Clear();

  TCrvMetaObjectDef* GetItem(Int32 position) const { return items_.at(static_cast<std::size_t>(position)).get(); }
  // Replaces and frees the definition at position.
  void SetItem(Int32 position, std::unique_ptr<TCrvMetaObjectDef> item);
  // The first definition whose name equals name, both upper-cased by the user locale; -1
  // when none.
  Int32 IndexOfName(const UnicodeString& name) const;
  TCrvMetaObjectDef* FindByName(const UnicodeString& name) const;
  Int32 IndexOfObjectID(Int32 id) const;
  TCrvMetaObjectDef* FindByObjectID(Int32 id) const;

  // The item count read by the last LoadFromStream.
  Int32 StreamCount = 0;

  // A stamp taken anew by every change of the list (a definition added, removed, moved or
  // replaced, the list copied, loaded or cleared, the layout recalculated) and by a new
  // list: no two states of any lists share one, so a copy made at one stamp is a copy of
  // the list as long as the stamp stays. A change made to a definition in place is told
  // with Changed.
  std::uint64_t Stamp() const { return stamp_; }
  void Changed();

  // Makes the list one of a table's own (a manager's): from then on every change of it
  // takes a new table structure stamp as well, and so does this call unless told the list
  // holds what the table held before (loaded again as it was).
  void CountAsTableStructure(bool asChange = true);
  // A stamp taken anew by every change of any table's own definitions, by every such list
  // made (a table created or loaded) and by every table dropped or renamed, in any
  // database of the process: what was learnt from tables' definitions under one stamp
  // (where names bind, which indexes there are) holds as long as the stamp stays.
  static std::uint64_t TableStructureStamp();
  static void TableStructureChanged();

 protected:
  // The count read by LoadFromStream is checked against the bytes left, minBytes per item.
  Int32 ReadCount(fw::TStream& stream, Int32 minBytesPerItem);

  std::vector<std::unique_ptr<TCrvMetaObjectDef>> items_;

 private:
  std::uint64_t stamp_ = 0;
  bool tableStructure_ = false;
};

class TCrvFieldDefs : public TCrvMetaObjectDefs {
 public:
  TCrvMetaObjectDef* InternalAddCreated() override;
  void LoadFromStream(fw::TStream& stream) override;
  void SaveToStream(fw::TStream& stream) const override;

  TCrvFieldDef* GetItem(Int32 position) const { return static_cast<TCrvFieldDef*>(TCrvMetaObjectDefs::GetItem(position)); }
  TCrvFieldDef* Add() { return static_cast<TCrvFieldDef*>(InternalAddCreated()); }
  TCrvFieldDef* FindByName(const UnicodeString& name) const {
    return static_cast<TCrvFieldDef*>(TCrvMetaObjectDefs::FindByName(name));
  }
  // Assigns DiskOffset and MemoryOffset of every field: both run from the null bitmap's
  // size, growing by each field's DiskDataSize and MemoryDataSize. 10191 when the record
  // would exceed the largest Int32.
  virtual void CalculateMemoryOffsets();
  // The null bitmap plus every field's MemoryDataSize / DiskDataSize.
  Int32 GetMemoryRecordSize() const;
  Int32 GetDiskRecordSize() const;
  // ceil(field count / 8).
  Int32 GetNullBitmapSize() const { return (GetCount() + 7) / 8; }
};

class TCrvIndexDefs : public TCrvMetaObjectDefs {
 public:
  TCrvMetaObjectDef* InternalAddCreated() override;
  void LoadFromStream(fw::TStream& stream) override;
  // Writes only the non-temporary definitions (count: 10343).
  void SaveToStream(fw::TStream& stream) const override;

  TCrvIndexDef* GetItem(Int32 position) const { return static_cast<TCrvIndexDef*>(TCrvMetaObjectDefs::GetItem(position)); }
  void SetItem(Int32 position, std::unique_ptr<TCrvIndexDef> item) { TCrvMetaObjectDefs::SetItem(position, std::move(item)); }
  TCrvIndexDef* Add() { return static_cast<TCrvIndexDef*>(InternalAddCreated()); }
  // As Assign, copying into the definitions the list already holds where it can instead of
  // making new ones (a cursor's copy made again at every open of its table).
  void AssignReusing(const TCrvIndexDefs& source);
  TCrvIndexDef* FindByName(const UnicodeString& name) const {
    return static_cast<TCrvIndexDef*>(TCrvMetaObjectDefs::FindByName(name));
  }
  TCrvIndexDef* FindByObjectID(Int32 id) const { return static_cast<TCrvIndexDef*>(TCrvMetaObjectDefs::FindByObjectID(id)); }

  // The ObjectID of the first index whose leading columns fit the field names (ASCII
  // case-insensitive), sort orders ("ASC", "DESC", anything else: either) and case options
  // ("CASE" for string fields: not case-insensitive; "NO_CASE": case-insensitive; anything
  // else: either); temporary indexes of other sessions do not count. -1 when none fits.
  // Null lists raise 10389, 10390, 10391 "Nil pointer occured"; lists of other lengths
  // 10276, 10277 "Error - different list lengths. L1 = %d, L2 = %d"; a name that is not a
  // field of fieldDefs 10195.
  Int32 FindIndexForFields(const fw::TStrings* fieldNames, const fw::TStrings* sortOrders,
                           const fw::TStrings* caseOptions, const TCrvFieldDefs& fieldDefs, Int32 sessionID) const;
  bool IndexExistsForFields(const fw::TStrings* fieldNames, const fw::TStrings* sortOrders,
                            const fw::TStrings* caseOptions, const TCrvFieldDefs& fieldDefs, Int32 sessionID) const {
    return FindIndexForFields(fieldNames, sortOrders, caseOptions, fieldDefs, sessionID) != -1;
  }
};

class TCrvConstraintDefs : public TCrvMetaObjectDefs {
 public:
  // Reads each type byte (10220) and creates by it; 30316 "Unknown Constraint Type: '%d'"
  // for any other type.
  void LoadFromStream(fw::TStream& stream) override;
  void SaveToStream(fw::TStream& stream) const override;
  // Copies by type (names are not compared); 30035 "Not implemented yet" for another type.
  void Assign(const TCrvMetaObjectDefs& source) override;

  TCrvConstraintDef* GetItem(Int32 position) const {
    return static_cast<TCrvConstraintDef*>(TCrvMetaObjectDefs::GetItem(position));
  }
  TCrvConstraintDefNotNull* AddNotNull();
  TCrvConstraintDefCheck* AddCheck();
  TCrvConstraintDefPrimary* AddPrimaryKey();
  TCrvConstraintDefUnique* AddUnique();
};

}  // namespace crv
