/*
 * Implements the definitions of fields, indexes and constraints: copying them, setting them up,
 * and moving them to and from a stream. Each class handles the common name and object id through
 * the base and then its own members, and each load reads in the order the matching save wrote.
 * Counts, names and types from a stream are checked before storage or layout is based on them.
 * Values that follow from others, such as a field's data sizes and its parsed default expression,
 * are rebuilt after loading instead of being stored. Separate native codes are passed to the reads
 * and writes.
 */
#include "dbengine/core/CrvDefinitions.h"

#include <algorithm>
#include <mutex>
#include <typeinfo>

#include "dbengine/core/CrvStreamFields.h"
#include "framework/os/Os.h"
#include "framework/rtl/StringLists.h"

namespace crv {

namespace {

[[noreturn]] void RaiseInvalidCast() { throw fw::EInvalidCast(u"Invalid class typecast"); }

template <typename T>
const T& SourceAs(const TCrvMetaObjectDef& source) {
  // Lists copy definitions of their own class: the exact class settles it without the
  // cast that walks the class hierarchy (every cursor open copies a table's indexes).
  if (typeid(source) == typeid(T)) return static_cast<const T&>(source);
  // Reached when the classes differ: a class derived from T is accepted and its T part used,
  // anything else raises EInvalidCast.
  const auto* typed = dynamic_cast<const T*>(&source);
  if (!typed) RaiseInvalidCast();
  return *typed;
}

// Name length byte and characters.
void WriteName(const AnsiString& name, TStream& stream, Int32 lengthCode, Int32 dataCode) {
  // Longer names are cut so that the length fits its single byte. An empty name is just a zero
  // length byte with no data after it.
  const auto n = static_cast<fw::Byte>(std::min<std::size_t>(name.size(), kCrvMaxNameLength));
  WriteU8(n, stream, lengthCode);
  if (n > 0) StreamWriteBuffer(name.data(), n, stream, dataCode);
}

AnsiString ReadName(TStream& stream, Int32 lengthCode, Int32 dataCode) {
  const fw::Byte n = ReadU8(stream, lengthCode);
  // The length comes from one byte, so a damaged stream can ask for at most 255 characters here.
  AnsiString name(n, '\0');
  if (n > 0) StreamReadBuffer(name.data(), n, stream, dataCode);
  return name;
}

// A short string preceded by its byte count (n + 1) in one byte (NOT NULL and CHECK) or in
// an i32 (UNIQUE and PRIMARY KEY).
void WriteCountedName(const AnsiString& name, bool wideCount, TStream& stream, Int32 countCode, Int32 dataCode) {
  const AnsiString cut = ShortName(name);
  if (!wideCount && cut.size() >= kCrvMaxNameLength) {
    // n + 1 does not fit the count byte: such a stream could not be read back.
    throw ECrvException(10196, u"Name '%s' is too long to be stored in a constraint (%d characters, at most 254)",
                        {fw::os::AnsiToWide(cut), static_cast<int>(cut.size())});
  }
  // The name "ID" has n = 2: the count 3 is written first, then the length byte 2, then the two
  // characters. The count covers the length byte as well as the text.
  const auto n = static_cast<Int32>(cut.size());
  if (wideCount) {
    WriteI32(n + 1, stream, countCode);
  } else {
    WriteU8(static_cast<fw::Byte>(n + 1), stream, countCode);
  }
  // One byte more than the longest name, for the length in front; ShortName has already limited
  // the text to the rest.
  fw::Byte bytes[kCrvMaxNameLength + 1];
  bytes[0] = static_cast<fw::Byte>(n);
  std::copy(cut.begin(), cut.end(), bytes + 1);
  StreamWriteBuffer(bytes, n + 1, stream, dataCode);
}

AnsiString ReadCountedName(bool wideCount, TStream& stream, Int32 countCode, Int32 dataCode) {
  const Int32 count = wideCount ? ReadI32(stream, countCode) : ReadU8(stream, countCode);
  // Tested before the read, because count bytes go into the fixed buffer below. A count of 1 is
  // valid and means an empty name.
  if (count < 1 || count > kCrvMaxNameLength + 1) {
    // The length byte has not been read yet at this point, so -1 takes its place in the message.
    throw ECrvException(10197, u"Invalid name in stream - count = %d, length = %d", {count, -1});
  }
  fw::Byte bytes[kCrvMaxNameLength + 1];
  StreamReadBuffer(bytes, count, stream, dataCode);
  // The two lengths in the stream must agree: a count of 3 needs a length byte of 2.
  if (bytes[0] != count - 1) {
    throw ECrvException(10197, u"Invalid name in stream - count = %d, length = %d", {count, static_cast<int>(bytes[0])});
  }
  return AnsiString(reinterpret_cast<const char*>(bytes + 1), static_cast<std::size_t>(bytes[0]));
}

// Native codes of the three name-and-id pairs, in stream order: ReservedID, TableID,
// TargetID, reserved count, reserved name, table count, table name, target count, target
// name.
struct PairCodes {
  Int32 Codes[9];
};
constexpr PairCodes kNotNullRead{{10249, 10250, 10251, 10252, 10253, 10254, 10255, 10256, 10257}};
constexpr PairCodes kNotNullWrite{{10240, 10241, 10242, 10243, 10244, 10245, 10246, 10247, 10248}};
constexpr PairCodes kCheckRead{{10230, 10231, 10232, 10233, 10234, 10235, 10236, 10237, 10238}};
constexpr PairCodes kCheckWrite{{10227, 10228, 10229, 10221, 10222, 10223, 10224, 10225, 10226}};
constexpr PairCodes kUniqueRead{{30303, 30304, 30317, 30305, 30306, 30307, 30308, 30321, 30322}};
constexpr PairCodes kUniqueWrite{{30313, 30314, 30318, 30315, 30316, 30317, 30318, 30323, 30324}};

// Writes the three ids first and then the three names, the order ReadPairs expects. wideCount must
// be the same for writing and reading a given kind of constraint, since it changes the width of
// the count before each name.
void WritePairs(const TCrvConstraintNames& n, bool wideCount, const PairCodes& c, TStream& stream) {
  WriteI32(n.ReservedID, stream, c.Codes[0]);
  WriteI32(n.TableID, stream, c.Codes[1]);
  WriteI32(n.TargetID, stream, c.Codes[2]);
  WriteCountedName(n.ReservedName, wideCount, stream, c.Codes[3], c.Codes[4]);
  WriteCountedName(n.TableName, wideCount, stream, c.Codes[5], c.Codes[6]);
  WriteCountedName(n.TargetName, wideCount, stream, c.Codes[7], c.Codes[8]);
}

// Assigns member by member, so an exception part of the way leaves the earlier members already
// replaced.
void ReadPairs(TCrvConstraintNames& n, bool wideCount, const PairCodes& c, TStream& stream) {
  n.ReservedID = ReadI32(stream, c.Codes[0]);
  n.TableID = ReadI32(stream, c.Codes[1]);
  n.TargetID = ReadI32(stream, c.Codes[2]);
  n.ReservedName = ReadCountedName(wideCount, stream, c.Codes[3], c.Codes[4]);
  n.TableName = ReadCountedName(wideCount, stream, c.Codes[5], c.Codes[6]);
  n.TargetName = ReadCountedName(wideCount, stream, c.Codes[7], c.Codes[8]);
}

[[noreturn]] void RaiseInvalidField(const TCrvFieldDef& def) {
  throw ECrvException(10190, u"Invalid field definition '%s' - advanced type = %d, base type = %d, size = %d",
                      {fw::os::AnsiToWide(def.Name), static_cast<int>(def.AdvancedFieldType),
                       static_cast<int>(def.BaseFieldType), def.Size});
}

}  // namespace

// Cuts by bytes and leaves shorter names as they are; names that differ only beyond the limit
// become equal.
AnsiString ShortName(std::string_view name) {
  return AnsiString(name.substr(0, std::min<std::size_t>(name.size(), kCrvMaxNameLength)));
}

// Converts before cutting, because the limit applies to the bytes of the converted name, not to
// its UTF-16 units.
AnsiString ShortNameFromWide(const UnicodeString& name) { return ShortName(fw::os::WideToAnsi(name)); }

// ---- Base ---------------------------------------------------------------------------------

void TCrvMetaObjectDef::Assign(const TCrvMetaObjectDef& source) {
  // Self-assignment does no harm to these two plain copies, so the test for it is left to the
  // derived classes that need it.
  Name = source.Name;
  ObjectID = source.ObjectID;
}

void TCrvMetaObjectDef::LoadFromStream(TStream& stream) {
  // One length byte and four id bytes at the least, which is the 5 bytes per item that the lists
  // use to check their counts.
  Name = ReadName(stream, 10166, 10167);
  ObjectID = ReadI32(stream, 10169);
}

void TCrvMetaObjectDef::SaveToStream(TStream& stream) const {
  WriteName(Name, stream, 10164, 10165);
  WriteI32(ObjectID, stream, 10168);
}

// ---- Field --------------------------------------------------------------------------------

TCrvFieldDef::TCrvFieldDef() = default;
TCrvFieldDef::~TCrvFieldDef() = default;

void TCrvFieldDef::Assign(const TCrvMetaObjectDef& source) {
  const auto& s = SourceAs<TCrvFieldDef>(source);
  // Stops before the default value would be assigned from itself.
  if (&s == this) return;
  TCrvMetaObjectDef::Assign(s);
  BaseFieldType = s.BaseFieldType;
  AdvancedFieldType = s.AdvancedFieldType;
  Size = s.Size;
  DiskDataSize = s.DiskDataSize;
  MemoryDataSize = s.MemoryDataSize;
  DiskOffset = s.DiskOffset;
  MemoryOffset = s.MemoryOffset;
  DefaultValue.Assign(s.DefaultValue, true);
  // The parsed expression is built again from the copied default value, so the two definitions do
  // not share one expression object. It has to follow the assignment of DefaultValue.
  RebuildDefaultExpression();
  BlobCompressionAlgorithm = s.BlobCompressionAlgorithm;
  BlobCompressionMode = s.BlobCompressionMode;
  BlobBlockSize = s.BlobBlockSize;
  AutoincIncrement = s.AutoincIncrement;
  AutoincInitialValue = s.AutoincInitialValue;
  AutoincMinValue = s.AutoincMinValue;
  AutoincMaxValue = s.AutoincMaxValue;
  AutoincCycled = s.AutoincCycled;
}

// The way to set a field's type: it keeps the advanced type, the base type, the size and both data
// sizes in step. A type without a base type raises.
void TCrvFieldDef::SetDataType(TCrvAdvancedFieldType advancedType, Int32 size) {
  AdvancedFieldType = advancedType;
  const TCrvBaseFieldType base = AdvancedToBaseFieldType(advancedType);
  if (base == bdtUnknown) {
    throw ECrvException(30007, u"Unsupported data type '%s'", {AdvancedFieldTypeName(advancedType)});
  }
  BaseFieldType = base;
  Size = size;
  // Comes last because it reads the base type and size just set. Record offsets are not updated;
  // the field list does that in CalculateMemoryOffsets.
  RecalculateDataSizes();
}

// A blob field takes 6 bytes in a disk record whatever its Size, while its memory size still
// follows from base type and Size. For other types both sizes are equal, so disk and memory
// offsets part after the first blob whose memory size is not 6.
void TCrvFieldDef::RecalculateDataSizes() {
  MemoryDataSize = GetBaseFieldTypeDataSize(BaseFieldType, Size);
  DiskDataSize = IsBlobBaseFieldType(BaseFieldType) ? 6 : MemoryDataSize;
}

void TCrvFieldDef::RebuildDefaultExpression() {
  // Dropped first, so that a default which is no expression, or missing services, leaves no
  // expression from an earlier value behind.
  DefaultExpression.reset();
  const auto& services = ExpressionServices();
  // The services are looked up at run time and may not be set; without them the default stays a
  // plain value.
  if (!services.IsDefaultValueExpression || !services.CreateExpression) return;
  if (!services.IsDefaultValueExpression(DefaultValue)) return;
  DefaultExpression.reset(services.CreateExpression(DefaultValue.GetAsWideString()));
}

bool TCrvFieldDef::EvaluateDefaultExpression(TCrvVariant& value) const {
  // A definition list is shared by every cursor of a table, in every session, and an
  // expression keeps its result in its own nodes: two threads appending to one table would
  // write those nodes at once. A default expression names no field and takes no engine
  // lock, so one process-wide lock around evaluating and copying cannot deadlock.
  static std::mutex evaluating;
  const std::lock_guard<std::mutex> guard(evaluating);
  // The result still belongs to the expression, which is why it is copied into value while the
  // lock is held. Without a result the method returns false and value keeps what it had.
  TCrvVariant* result = ExpressionServices().GetValue(DefaultExpression.get(), true);
  if (!result) return false;
  value.Assign(*result, true);
  return true;
}

void TCrvFieldDef::LoadFromStream(TStream& stream) {
  TCrvMetaObjectDef::LoadFromStream(stream);
  BaseFieldType = static_cast<TCrvBaseFieldType>(ReadU8(stream, 10187));
  AdvancedFieldType = static_cast<TCrvAdvancedFieldType>(ReadU8(stream, 10188));
  Size = ReadI32(stream, 10189);
  // The record layout and every typed access follow these three: a definition whose base
  // type does not belong to its advanced type, or whose size no field can have, is damaged.
  const TCrvBaseFieldType expected = AdvancedToBaseFieldType(AdvancedFieldType);
  // An unknown advanced type is accepted with any valid base type, while a known one must map to
  // exactly the base type stored. Size may be zero and may reach 0x3FFFFFF0 itself. The test
  // stands before the rest of the reading, so RecalculateDataSizes works on accepted values.
  if (BaseFieldType == bdtUnknown || BaseFieldType > bdtVarBytes ||
      (AdvancedFieldType != adtUnknown && expected != BaseFieldType) || Size < 0 || Size > 0x3FFFFFF0) {
    RaiseInvalidField(*this);
  }
  DefaultValue.Clear(bdtUnknown);
  // Present in the stream for blob fields alone, and the base type decides this on both sides; a
  // difference from SaveToStream would shift everything read afterwards. For other fields the
  // three members keep their previous values.
  if (IsBlobBaseFieldType(BaseFieldType)) {
    BlobCompressionAlgorithm = ReadU8(stream, 10192);
    BlobCompressionMode = ReadU8(stream, 10193);
    BlobBlockSize = ReadI32(stream, 10194);
  }
  AutoincIncrement = ReadI64(stream, 30407);
  AutoincInitialValue = ReadI64(stream, 30408);
  AutoincMinValue = ReadI64(stream, 30409);
  AutoincMaxValue = ReadI64(stream, 30410);
  AutoincCycled = ReadBool(stream, 30411);
  DefaultValue.LoadFromStream(stream);
  // Needs the default value just loaded, and replaces an expression left from an earlier load.
  RebuildDefaultExpression();
  // The data sizes are not in the stream, so they are derived from the base type and Size again.
  RecalculateDataSizes();
}

// Data sizes and offsets are left out, since they can be calculated from what is written here and
// from the field order.
void TCrvFieldDef::SaveToStream(TStream& stream) const {
  TCrvMetaObjectDef::SaveToStream(stream);
  WriteU8(BaseFieldType, stream, 10170);
  WriteU8(AdvancedFieldType, stream, 10171);
  WriteI32(Size, stream, 10172);
  // Must be the same condition as in LoadFromStream, which expects these three values here for a
  // blob and nothing for other types.
  if (IsBlobBaseFieldType(BaseFieldType)) {
    WriteU8(BlobCompressionAlgorithm, stream, 10175);
    WriteU8(BlobCompressionMode, stream, 10176);
    WriteI32(BlobBlockSize, stream, 10177);
  }
  WriteI64(AutoincIncrement, stream, 30412);
  WriteI64(AutoincInitialValue, stream, 30413);
  WriteI64(AutoincMinValue, stream, 30414);
  WriteI64(AutoincMaxValue, stream, 30415);
  WriteBool(AutoincCycled, stream, 30416);
  DefaultValue.SaveToStream(stream);
}

// ---- Index --------------------------------------------------------------------------------

TCrvIndexDef::TCrvIndexDef() = default;
TCrvIndexDef::~TCrvIndexDef() = default;

void TCrvIndexDef::Assign(const TCrvMetaObjectDef& source) {
  const auto& s = SourceAs<TCrvIndexDef>(source);
  if (&s == this) return;
  TCrvMetaObjectDef::Assign(s);
  IndexKind = s.IndexKind;
  Unique = s.Unique;
  Primary = s.Primary;
  RootPage = s.RootPage;
  Temporary = s.Temporary;
  TemporarySessionID = s.TemporarySessionID;
  ChangeStamp = s.ChangeStamp;
  // Makes the number of columns equal first, so that GetColumn(i) exists for each one copied
  // below.
  SetColumnCount(s.GetColumnCount());
  // Copies the column contents, not the pointers, so the two definitions stay independent. Columns
  // already present are overwritten in place.
  for (Int32 i = 0; i < s.GetColumnCount(); ++i) *GetColumn(i) = *s.GetColumn(i);
}

// Grows and shrinks at the end, so the remaining columns keep their contents: going from 3 to 2
// drops the last one. A negative count empties the list.
void TCrvIndexDef::SetColumnCount(Int32 count) {
  if (count < 0) count = 0;
  while (GetColumnCount() > count) columns_.pop_back();
  while (GetColumnCount() < count) columns_.push_back(std::make_unique<TCrvIndexColumn>());
}

void TCrvIndexDef::SetColumns(const fw::TStrings& fieldNames, const fw::TStrings& sortOrders,
                              const fw::TStrings& caseOptions) {
  // Both lengths are tested before anything is changed, so a mismatch leaves the present columns
  // as they were.
  if (sortOrders.Count() != fieldNames.Count()) {
    throw ECrvException(10278, u"Error - different list lengths. L1 = %d, L2 = %d",
                        {fieldNames.Count(), sortOrders.Count()});
  }
  if (caseOptions.Count() != fieldNames.Count()) {
    throw ECrvException(10279, u"Error - different list lengths. L1 = %d, L2 = %d",
                        {fieldNames.Count(), caseOptions.Count()});
  }
  SetColumnCount(fieldNames.Count());
  for (Int32 i = 0; i < fieldNames.Count(); ++i) {
    TCrvIndexColumn& c = *GetColumn(i);
    c.FieldName = fieldNames[i];
    // The words are compared exactly: anything but "DESC" means ascending, and on the next line
    // anything but "NO_CASE" means case-sensitive.
    c.Descending = sortOrders[i] == u"DESC";
    c.CaseInsensitive = caseOptions[i] == u"NO_CASE";
    c.MaxIndexedSize = 20;
  }
}

void TCrvIndexDef::LoadFromStream(TStream& stream) {
  TCrvMetaObjectDef::LoadFromStream(stream);
  IndexKind = ReadU8(stream, 10349);
  Unique = ReadBool(stream, 10350);
  Primary = ReadBool(stream, 10351);
  // Temporary indexes are not written by the list, so a definition that comes from a stream is a
  // permanent one; this also resets an object that is loaded again.
  Temporary = false;
  const Int32 count = ReadI32(stream, 10352);
  // Read before the count is checked, because the bytes left must then belong to the columns
  // alone. Seven bytes are a name length, two flags and a four-byte size, so 20 bytes left allow 2
  // columns at most.
  RootPage = ReadI32(stream, 10353);
  // Every column takes at least seven bytes: a damaged count must not create columns the
  // stream cannot hold.
  if (count < 0 || count > BytesLeft(stream) / 7) {
    throw ECrvException(10161, u"Invalid index definition '%s' - column count = %d",
                        {fw::os::AnsiToWide(Name), count});
  }
  SetColumnCount(count);
  for (Int32 i = 0; i < count; ++i) {
    TCrvIndexColumn& c = *GetColumn(i);
    c.FieldName = fw::os::AnsiToWide(ReadName(stream, 10358, 10359));
    c.Descending = ReadBool(stream, 10360);
    c.CaseInsensitive = ReadBool(stream, 10361);
    c.MaxIndexedSize = ReadI32(stream, 20168);
    // Tested for each column as it is read, so an exception here leaves the definition partly
    // loaded.
    if (c.MaxIndexedSize < 0) {
      throw ECrvException(10161, u"Invalid index definition '%s' - column %d, maximum indexed size = %d",
                          {fw::os::AnsiToWide(Name), i, c.MaxIndexedSize});
    }
  }
}

// The temporary flag, its session and the change stamp are not stored.
void TCrvIndexDef::SaveToStream(TStream& stream) const {
  TCrvMetaObjectDef::SaveToStream(stream);
  WriteU8(IndexKind, stream, 10344);
  WriteBool(Unique, stream, 10345);
  WriteBool(Primary, stream, 10346);
  // The column count goes before the root page although the columns come after it; LoadFromStream
  // reads them in the same order.
  WriteI32(GetColumnCount(), stream, 10347);
  WriteI32(RootPage, stream, 10348);
  for (const auto& c : columns_) {
    // Column names are wide in memory and are stored in the ANSI code page, so the reader converts
    // them back.
    WriteName(fw::os::WideToAnsi(c->FieldName), stream, 10354, 10355);
    WriteBool(c->Descending, stream, 10356);
    WriteBool(c->CaseInsensitive, stream, 10357);
    WriteI32(c->MaxIndexedSize, stream, 20169);
  }
}

// ---- Constraints --------------------------------------------------------------------------

void TCrvConstraintDef::Assign(const TCrvMetaObjectDef& source) {
  const auto& s = SourceAs<TCrvConstraintDef>(source);
  TCrvMetaObjectDef::Assign(s);
  // Copied along with the name and id, as loading a definition does not set the type: the list has
  // consumed that byte.
  ConstraintType = s.ConstraintType;
}

void TCrvConstraintDefNotNull::Assign(const TCrvMetaObjectDef& source) {
  const auto& s = SourceAs<TCrvConstraintDefNotNull>(source);
  TCrvConstraintDef::Assign(s);
  // Assigns the part that holds the three ids and names in one step; the base has copied the rest.
  static_cast<TCrvConstraintNames&>(*this) = s;
}

void TCrvConstraintDefNotNull::LoadFromStream(TStream& stream) {
  // Goes past TCrvConstraintDef straight to the common head, since the type byte in front was read
  // by the list.
  TCrvMetaObjectDef::LoadFromStream(stream);
  ReadPairs(*this, false, kNotNullRead, stream);
}

void TCrvConstraintDefNotNull::SaveToStream(TStream& stream) const {
  TCrvMetaObjectDef::SaveToStream(stream);
  WritePairs(*this, false, kNotNullWrite, stream);
}

void TCrvConstraintDefCheck::Assign(const TCrvMetaObjectDef& source) {
  const auto& s = SourceAs<TCrvConstraintDefCheck>(source);
  // Needed for the two values below, which would otherwise be assigned from themselves.
  if (&s == this) return;
  TCrvConstraintDef::Assign(s);
  static_cast<TCrvConstraintNames&>(*this) = s;
  // Each definition gets the limits through Assign, after the names, in the order in which they
  // are also stored.
  MinValue.Assign(s.MinValue, true);
  MaxValue.Assign(s.MaxValue, true);
}

void TCrvConstraintDefCheck::LoadFromStream(TStream& stream) {
  TCrvMetaObjectDef::LoadFromStream(stream);
  ReadPairs(*this, false, kCheckRead, stream);
  // The minimum comes before the maximum in the stream, and nothing marks which is which, so the
  // order must match SaveToStream.
  MinValue.LoadFromStream(stream);
  MaxValue.LoadFromStream(stream);
}

void TCrvConstraintDefCheck::SaveToStream(TStream& stream) const {
  TCrvMetaObjectDef::SaveToStream(stream);
  WritePairs(*this, false, kCheckWrite, stream);
  MinValue.SaveToStream(stream);
  MaxValue.SaveToStream(stream);
}

// Accepts any source derived from this class through SourceAs and copies the column list by value,
// so later changes to one definition do not reach the other.
void TCrvConstraintDefUnique::Assign(const TCrvMetaObjectDef& source) {
  const auto& s = SourceAs<TCrvConstraintDefUnique>(source);
  if (&s == this) return;
  TCrvConstraintDef::Assign(s);
  static_cast<TCrvConstraintNames&>(*this) = s;
  Columns = s.Columns;
}

void TCrvConstraintDefUnique::LoadFromStream(TStream& stream) {
  TCrvMetaObjectDef::LoadFromStream(stream);
  // This kind stores its name counts as four-byte numbers, hence true here and in SaveToStream.
  ReadPairs(*this, true, kUniqueRead, stream);
  // The nine bytes are a field id, a four-byte count and the length byte of an empty name; 20
  // bytes left therefore allow 2 columns at most.
  const Int32 count = ReadI32(stream, 30309);
  // Every column takes at least nine bytes.
  if (count < 0 || count > BytesLeft(stream) / 9) {
    throw ECrvException(10161, u"Invalid constraint definition '%s' - column count = %d",
                        {fw::os::AnsiToWide(Name), count});
  }
  // Filled apart from the member, so a column that fails to load leaves Columns as it was,
  // although the name, ids and pairs have been replaced by then.
  std::vector<TCrvConstraintColumn> columns(static_cast<std::size_t>(count));
  for (auto& c : columns) {
    c.FieldID = ReadI32(stream, 30310);
    c.FieldName = ReadCountedName(true, stream, 30311, 30312);
  }
  Columns = std::move(columns);
}

void TCrvConstraintDefUnique::SaveToStream(TStream& stream) const {
  TCrvMetaObjectDef::SaveToStream(stream);
  WritePairs(*this, true, kUniqueWrite, stream);
  WriteI32(static_cast<Int32>(Columns.size()), stream, 30319);
  for (const auto& c : Columns) {
    // The id goes before the name, as the reader expects; the name has the wide count also used
    // for the pairs above.
    WriteI32(c.FieldID, stream, 30320);
    WriteCountedName(c.FieldName, true, stream, 30321, 30322);
  }
}

}  // namespace crv
