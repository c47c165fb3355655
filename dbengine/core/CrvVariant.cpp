/*
 * Holds one typed engine value as a raw block with its size, base type and null marker, and
 * converts, compares, calculates with and streams it. The block is either owned, and freed through
 * the engine memory manager, or borrowed, and then only forgotten. Setters keep a type that is
 * already set and convert the new value into it; getters convert a temporary copy and leave the
 * value as it is. Arithmetic finds a common type first, works on exact 64-bit integers or on cast
 * copies, and replaces the target last, so a failed operation leaves the old value in place.
 */
#include "dbengine/core/CrvVariant.h"

#include <cfenv>
#include <cmath>
#include <cstring>

#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvStreams.h"
#include "dbengine/core/CrvWideStrings.h"
#include "framework/db/Variant.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

constexpr Int32 kMsPerDay = 86400000;

// An engine block owned by a scope until it is handed over.
class BlockHolder {
 public:
  explicit BlockHolder(void* block = nullptr) : block_(block) {}
  ~BlockHolder() {
    // An exception leaving a destructor would end the program, so an error from freeing is dropped
    // here.
    try {
      if (block_) MemoryManager.FreeAndNillMem(block_);
    } catch (...) {
    }
  }
  BlockHolder(const BlockHolder&) = delete;
  BlockHolder& operator=(const BlockHolder&) = delete;
  void* Get() const { return block_; }
  // Overwrites the pointer without freeing a block already held, so it is meant for an empty
  // holder, as in the string getters.
  void Reset(void* block) { block_ = block; }
  // After this the caller owns the block and the destructor has nothing left to free.
  void* Release() {
    void* b = block_;
    block_ = nullptr;
    return b;
  }

 private:
  void* block_;
};

bool IsAnsiStringType(TCrvBaseFieldType t) { return t == bdtChar || t == bdtString; }
// Relies on the order of the enum: codes 5 to 17 run from the integers over the floats to the
// timestamp without a gap. Strings, BLOB references and byte arrays stay out because their size
// varies or is not checked here.
bool IsFixedSizeType(TCrvBaseFieldType t) { return (t >= bdtShortInt && t <= bdtDateTime) || t == bdtLogical || t == bdtCurrency; }

template <typename T>
T Load(const void* p) {
  T v;
  // Copying byte by byte avoids a misaligned read, as p may point anywhere in a buffer.
  std::memcpy(&v, p, sizeof(T));
  return v;
}

[[noreturn]] void RaiseNotNumeric(Int32 code, const char16_t* op) {
  throw ECrvException(code, u"Not numeric argument in numeric operator '%s'", {op});
}

// Codes 5 to 11 are the seven integer types, signed and unsigned; dates and times are stored as
// integers too but do not count here.
bool IsIntegerType(TCrvBaseFieldType t) { return t >= bdtShortInt && t <= bdtCardinal; }

// The bytes of an integer, date or time value of type t (little-endian, the type's width).
int IntegerWidth(TCrvBaseFieldType t) {
  switch (t) {
    case bdtShortInt:
    case bdtByte: return 1;
    case bdtSmallInt:
    case bdtWord: return 2;
    case bdtLargeInt: return 8;
    // Covers INTEGER and CARDINAL as well as the stored date and time, which are 32-bit numbers.
    default: return 4;
  }
}

// Stores value, which fits type t, as the value of type t.
void SetIntegerValue(TCrvVariant& target, Int64 value, TCrvBaseFieldType t) {
  Byte bytes[8];
  // Writes the lowest byte first on every machine. Cutting off the upper bytes loses nothing
  // because the value fits the type: -3 as bdtSmallInt keeps FD FF.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<Byte>(static_cast<fw::UInt64>(value) >> (8 * i));
  // SetData takes over the type t as given. The typed setters would convert the number back into
  // the type the target already has, which is wrong for a widened result.
  target.SetData(bytes, IntegerWidth(t), true, t);
}

// Reduces a timestamp's time to one day, carrying whole days into the date; a date beyond
// the 32-bit day numbers is an overflow of the operator op.
void ReduceStamp(Int64 date, Int64 time, Int32& outDate, Int32& outTime, const char16_t* op) {
  // Day 5 with 100000000 ms becomes day 6 with 13600000 ms.
  if (time >= kMsPerDay) {
    date += time / kMsPerDay;
    time %= kMsPerDay;
  }
  // Tested after the carry, since the carried days can push a date over the limit that fitted
  // before.
  if (!IntegerFitsBaseType(date, bdtDate) || !IntegerFitsBaseType(time, bdtTime)) RaiseIntegerOverflow(op);
  outDate = static_cast<Int32>(date);
  outTime = static_cast<Int32>(time);
}

}  // namespace

void RaiseIntegerOverflow(const char16_t* op) {
  throw ECrvException(30125, u"Integer overflow in numeric operator '%s'", {op});
}

// An unsigned type moves to the next wider signed one, so the negation of each of its values fits:
// BYTE 255 gives -255 as SMALLINT. Signed types stay, which leaves their smallest value without a
// negation; Negate reports that as an overflow.
TCrvBaseFieldType NegatedBaseType(TCrvBaseFieldType type) {
  switch (type) {
    case bdtByte: return bdtSmallInt;
    case bdtWord: return bdtInteger;
    case bdtCardinal: return bdtLargeInt;
    default: return type;
  }
}

TCrvVariant::TCrvVariant(TCrvBaseFieldType dataType) : dataType_(dataType) {}

TCrvVariant::~TCrvVariant() {
  try {
    ReleaseBlock();
  } catch (...) {
  }
}

// The fields are reset before the block is freed, so if freeing raises, the value is already an
// empty null and does not free the same block again. The data type is left to the caller.
void TCrvVariant::ReleaseBlock() {
  void* block = data_;
  const bool owned = !isReference_;
  data_ = nullptr;
  dataSize_ = 0;
  isReference_ = false;
  nullMarker_ = 255;
  if (owned && block) MemoryManager.FreeAndNillMem(block);
}

// Takes ownership of block. The old block is freed first, so the new one must be complete by then
// and must not lie inside the old one.
void TCrvVariant::TakeBlock(void* block, Int32 size, TCrvBaseFieldType type) {
  ReleaseBlock();
  data_ = block;
  dataSize_ = size;
  dataType_ = type;
  isReference_ = false;
  nullMarker_ = 0;
}

// Makes the value a null of the given type, dropping whatever it held.
void TCrvVariant::Clear(TCrvBaseFieldType dataType) {
  ReleaseBlock();
  dataType_ = dataType;
}

// Only the marker changes: type, size and block stay, so a later setter of the same type can write
// into the block again.
void TCrvVariant::SetNull() { nullMarker_ = 255; }

void TCrvVariant::RaiseIfNull() const {
  if (IsNull()) throw ECrvException(30016, u"Value is Null");
}

// Unlike CastTo, this does not pass on a failed conversion: the value then becomes a null of the
// new type.
void TCrvVariant::SetDataType(TCrvBaseFieldType dataType) {
  if (IsNull()) {
    Clear(dataType);
    return;
  }
  try {
    CastTo(dataType);
  } catch (const fw::Exception&) {
    Clear(dataType);
  }
}

void TCrvVariant::Assign(const TCrvVariant& source, bool copy) {
  // Clearing the target would free the very block that is to be copied.
  if (&source == this) return;
  if (!source.IsNull() && copy) {
    // The copy is made before the old block goes, so the target stays unchanged when memory runs
    // out, and a source that borrows from this value's block is still readable.
    void* fresh = MemoryManager.GetMem(source.dataSize_);
    std::memcpy(fresh, source.data_, static_cast<std::size_t>(source.dataSize_));
    // Frees the copy if clearing the old value raises.
    BlockHolder held(fresh);
    Clear(bdtUnknown);
    data_ = held.Release();
  } else {
    Clear(bdtUnknown);
    // Without copy the value only borrows the block, so the source must keep it in place for as
    // long as this value is used.
    if (!source.IsNull()) data_ = source.data_;
  }
  dataType_ = source.dataType_;
  // A null source passes on its type but neither data nor size.
  dataSize_ = data_ ? source.dataSize_ : 0;
  nullMarker_ = data_ ? source.nullMarker_ : 255;
  isReference_ = data_ && !copy;
}

void TCrvVariant::SetData(const void* buffer, Int32 size, bool copy, TCrvBaseFieldType dataType) {
  // No buffer or no bytes means a null of the given type.
  if (!buffer || size <= 0) {
    Clear(dataType);
    return;
  }
  const auto* own = static_cast<const Byte*>(data_);
  const auto* from = static_cast<const Byte*>(buffer);
  if (!copy && own && !isReference_ && from >= own && from < own + dataSize_) {
    copy = true;  // borrowing from the block about to be freed would leave the value dangling
  }
  if (!copy) {
    Clear(bdtUnknown);
    // The const is dropped only to fit the member. The setters that write into an existing block
    // check isReference_ first, so a borrowed buffer is not changed by them.
    data_ = const_cast<void*>(buffer);
  } else if (data_ && !isReference_ && dataSize_ == size) {
    // memmove, because buffer may overlap the block it is copied into.
    std::memmove(data_, buffer, static_cast<std::size_t>(size));  // the owned block is reused
  } else {
    // Copied before the old block goes: buffer may lie inside it.
    BlockHolder held(MemoryManager.GetMem(size));
    std::memcpy(held.Get(), buffer, static_cast<std::size_t>(size));
    Clear(bdtUnknown);
    data_ = held.Release();
  }
  dataType_ = dataType;
  dataSize_ = size;
  nullMarker_ = 0;
  // Uses copy as it stands now, which may have been switched on above although the caller asked to
  // borrow.
  isReference_ = !copy;
}

bool TCrvVariant::GetData(void* buffer, Int32 bufferSize) const {
  if (IsNull()) return false;
  // A buffer size of -1 turns the check off; the caller then has to provide room for the whole
  // block.
  if (bufferSize != -1 && bufferSize < dataSize_) throw ECrvException(20056, u"Buffer size exceeded");
  // An 8-bit string holding just its terminator counts as no data, so buffer is left untouched.
  if (IsString() && dataSize_ <= 1) return false;
  std::memcpy(buffer, data_, static_cast<std::size_t>(dataSize_));
  return true;
}

// ---- The generic setter and getter --------------------------------------------------------

template <typename T>
void TCrvVariant::SetTyped(TCrvBaseFieldType type, const T& value) {
  constexpr Int32 size = sizeof(T);
  // Also taken after SetNull, which keeps the block. A borrowed block must not be written to, as
  // it belongs to somebody else.
  if (dataType_ == type && data_ && !isReference_ && dataSize_ == size && !IsString()) {
    std::memcpy(data_, &value, size);  // the owned block of the same type is reused
    nullMarker_ = 0;
    return;
  }
  // Only an untyped value takes the setter's type. SetAsInteger on a value of type bdtDouble
  // therefore stores a double.
  const TCrvBaseFieldType target = dataType_ == bdtUnknown ? type : dataType_;
  Int32 newSize = size;
  void* block;
  if (target == type) {
    block = MemoryManager.GetMem(size);
    std::memcpy(block, &value, size);
  } else {
    // The conversion reads from the local value and builds a new block, so if it raises, the old
    // value is still whole.
    block = ConvertValue(&value, size, type, newSize, target);
  }
  TakeBlock(block, newSize, target);
}

template <typename T>
T TCrvVariant::GetTyped(TCrvBaseFieldType type) const {
  // A null has no number to return, so typed getters raise 30016; the string getters return an
  // empty text instead.
  RaiseIfNull();
  T result{};
  if (dataType_ == type) {
    // Copies the smaller of the two sizes, so a short block cannot be read past its end; the bytes
    // not covered stay zero from the initialisation.
    std::memcpy(&result, data_, std::min<std::size_t>(sizeof(T), static_cast<std::size_t>(dataSize_)));
    return result;
  }
  Int32 size = 0;
  // The converted block is temporary and is freed by the holder once the result is copied out.
  BlockHolder block(ConvertValue(data_, dataSize_, dataType_, size, type));
  std::memcpy(&result, block.Get(), std::min<std::size_t>(sizeof(T), static_cast<std::size_t>(size)));
  return result;
}

void TCrvVariant::SetText(TCrvBaseFieldType type, const void* text, std::size_t units) {
  // The same rule as in SetTyped: a type already set wins and the text is converted into it.
  const TCrvBaseFieldType target = dataType_ == bdtUnknown ? type : dataType_;
  // An empty text is stored as a null of the target type. For other texts units is not used
  // further, so text itself must be zero-terminated.
  if (units == 0) {
    Clear(target);
    return;
  }
  Int32 size = 0;
  void* block = nullptr;
  if (target == type) {
    CopyValueToNewMemory(type, text, block, size);
  } else {
    block = ConvertValue(text, -1, type, size, target);
  }
  TakeBlock(block, size, target);
}

// Defines one setter and getter pair per stored type. T must have exactly the stored width of
// Code, because SetTyped takes the block size from sizeof(T).
#define CRV_TYPED_ACCESSORS(Name, T, Code)                                 \
  void TCrvVariant::SetAs##Name(T value) { SetTyped<T>(Code, value); }  \
  T TCrvVariant::GetAs##Name() const { return GetTyped<T>(Code); }

// Several pairs share a C++ type and differ only in the code: Integer, StoredDate and StoredTime
// are all Int32, Double and Currency are both double.
CRV_TYPED_ACCESSORS(ShortInt, std::int8_t, bdtShortInt)
CRV_TYPED_ACCESSORS(SmallInt, std::int16_t, bdtSmallInt)
CRV_TYPED_ACCESSORS(Integer, Int32, bdtInteger)
CRV_TYPED_ACCESSORS(LargeInt, Int64, bdtLargeInt)
CRV_TYPED_ACCESSORS(Byte, Byte, bdtByte)
CRV_TYPED_ACCESSORS(Word, Word, bdtWord)
CRV_TYPED_ACCESSORS(Cardinal, Cardinal, bdtCardinal)
CRV_TYPED_ACCESSORS(Single, float, bdtSingle)
CRV_TYPED_ACCESSORS(Double, double, bdtDouble)
CRV_TYPED_ACCESSORS(StoredDate, Int32, bdtDate)
CRV_TYPED_ACCESSORS(StoredTime, Int32, bdtTime)
CRV_TYPED_ACCESSORS(Currency, double, bdtCurrency)
#undef CRV_TYPED_ACCESSORS

namespace {
// A plain byte array, so that the generic setter and getter can carry the 80-bit form with a size
// of exactly 10 bytes.
struct ExtendedBytes {
  Byte b[ExtendedSize];
};
struct StampBytes {
  Int32 Date;
  Int32 Time;
};
// Padding in either struct would end up in the stored size and break the record layout, so it is
// ruled out when compiling.
static_assert(sizeof(ExtendedBytes) == ExtendedSize && sizeof(StampBytes) == 8);
}  // namespace

// The widening is exact, so a double stored this way reads back unchanged.
void TCrvVariant::SetAsExtended(double value) {
  ExtendedBytes e;
  DoubleToExtended(value, e.b);
  SetTyped<ExtendedBytes>(bdtExtended, e);
}

double TCrvVariant::GetAsExtended() const { return ExtendedToDouble(GetTyped<ExtendedBytes>(bdtExtended).b); }

void TCrvVariant::SetAsStoredTimeStamp(const TCrvStoredTimeStamp& value) {
  SetTyped<StampBytes>(bdtDateTime, StampBytes{value.Date, value.Time});
}

TCrvStoredTimeStamp TCrvVariant::GetAsStoredTimeStamp() const {
  const StampBytes s = GetTyped<StampBytes>(bdtDateTime);
  return TCrvStoredTimeStamp{s.Date, s.Time};
}

// The date and time accessors go through the stored forms: whole days for dates, milliseconds for
// times. A time of 0.25 days is stored as 21600000.
void TCrvVariant::SetAsDate(TDateTime value) { SetAsStoredDate(DateTimeToStoredDate(value)); }
TDateTime TCrvVariant::GetAsDate() const { return StoredDateToDateTime(GetAsStoredDate()); }
void TCrvVariant::SetAsTime(TDateTime value) { SetAsStoredTime(DateTimeToStoredTime(value)); }
TDateTime TCrvVariant::GetAsTime() const { return StoredTimeToDateTime(GetAsStoredTime()); }
void TCrvVariant::SetAsDateTime(TDateTime value) { SetAsStoredTimeStamp(DateTimeToStoredTimeStamp(value)); }
TDateTime TCrvVariant::GetAsDateTime() const { return StoredTimeStampToDateTime(GetAsStoredTimeStamp()); }

// True is stored with all 16 bits set, but the getter accepts every non-zero value as true.
void TCrvVariant::SetAsBoolean(bool value) { SetTyped<std::uint16_t>(bdtLogical, value ? 0xFFFF : 0); }
bool TCrvVariant::GetAsBoolean() const { return GetTyped<std::uint16_t>(bdtLogical) != 0; }

void TCrvVariant::SetAsAnsiString(const AnsiString& value) {
  // The text runs to its first zero character, as it would in a record buffer.
  SetText(bdtString, value.c_str(), value.empty() ? 0 : std::strlen(value.c_str()));
}

AnsiString TCrvVariant::GetAsAnsiString() const {
  if (IsNull()) return {};
  const char* text = static_cast<const char*>(data_);
  Int32 size = dataSize_;
  BlockHolder block;
  if (!IsAnsiStringType(dataType_)) {
    text = static_cast<const char*>(ConvertValue(data_, dataSize_, dataType_, size, bdtString));
    block.Reset(const_cast<char*>(text));
  }
  // The search stops at the end of the block, so a text without a terminator is not read beyond
  // it, and a borrowed field longer than its text is cut at the terminator.
  const void* zero = std::memchr(text, 0, static_cast<std::size_t>(size));
  return AnsiString(text, zero ? static_cast<const char*>(zero) - text : size);
}

void TCrvVariant::SetAsWideString(const UnicodeString& value) {
  // Characters after the first zero are dropped, as for 8-bit text.
  const std::size_t length = std::char_traits<char16_t>::length(value.c_str());
  SetText(bdtWideString, value.c_str(), length);
}

UnicodeString TCrvVariant::GetAsWideString() const {
  if (IsNull()) return {};
  const Byte* p = static_cast<const Byte*>(data_);
  Int32 size = dataSize_;
  BlockHolder block;
  if (dataType_ != bdtWideChar && dataType_ != bdtWideString) {
    p = static_cast<const Byte*>(ConvertValue(data_, dataSize_, dataType_, size, bdtWideString));
    // The holder keeps the converted block until the loop below has copied its characters.
    block.Reset(const_cast<Byte*>(p));
  }
  UnicodeString out;
  for (Int32 i = 0; i + 1 < size; i += 2) {
    // Built from single bytes, low byte first, since a borrowed field may start at an odd address.
    // The loop condition leaves out a lone last byte.
    const auto ch = static_cast<char16_t>(p[i] | p[i + 1] << 8);
    if (ch == 0) break;
    out += ch;
  }
  return out;
}

// ---- Framework variants -------------------------------------------------------------------

namespace {
// Variant type codes the framework's variant does not make itself but hands over by number.
constexpr fw::TVarType kVarSingle = 0x0004;
constexpr fw::TVarType kVarCurrency = 0x0006;
constexpr fw::TVarType kVarOleStr = 0x0008;
constexpr fw::TVarType kVarFirstString = 0x0100;
constexpr fw::TVarType kVarLastString = 0x011F;
}  // namespace

// Everything but null goes through the typed setters, so a value that already has a type keeps it
// and receives the converted content.
void TCrvVariant::SetAsVariant(const fw::Variant& value) {
  const fw::TVarType vt = value.VarType();
  switch (vt) {
    case fw::varEmpty:
    // An empty or null variant does not change the data type.
    case fw::varNull: SetNull(); return;
    case fw::varSmallint: SetAsSmallInt(static_cast<std::int16_t>(value.AsInteger())); return;
    case fw::varInteger: SetAsInteger(value.AsInteger()); return;
    case kVarSingle: SetAsSingle(static_cast<float>(value.AsDouble())); return;
    case fw::varDouble: SetAsDouble(value.AsDouble()); return;
    case kVarCurrency: SetAsCurrency(value.AsDouble()); return;
    case fw::varDate: SetAsDateTime(value.AsDateTime()); return;
    case kVarOleStr:
    case fw::varUString: SetAsWideString(value.AsString()); return;
    case fw::varBoolean: SetAsBoolean(value.AsBoolean()); return;
    case fw::varShortInt: SetAsShortInt(static_cast<std::int8_t>(value.AsInteger())); return;
    case fw::varByte: SetAsByte(static_cast<Byte>(value.AsInteger())); return;
    case fw::varWord: SetAsWord(static_cast<Word>(value.AsInteger())); return;
    // Read as 64 bits, because values above 2147483647 do not fit a signed 32-bit integer.
    case fw::varLongWord: SetAsCardinal(static_cast<Cardinal>(value.AsInt64())); return;
    case fw::varInt64: SetAsLargeInt(value.AsInt64()); return;
    default:
      // Each code in this range is treated as 8-bit text, which the variant hands out as UTF-16
      // and which is narrowed again here.
      if (vt >= kVarFirstString && vt <= kVarLastString) {
        SetAsAnsiString(fw::os::WideToAnsi(value.AsString()));
        return;
      }
      throw ECrvException(30113, u"Unsupported Variant Type %s", {fw::IntToStr(vt)});
  }
}

void TCrvVariant::GetAsVariant(fw::Variant& value) const {
  if (IsNull()) {
    value = fw::Variant::Null();
    return;
  }
  switch (dataType_) {
    case bdtChar:
    case bdtString:
    // A BLOB leaves as text, cut at the first zero character of its string form.
    case bdtBlob: value = fw::Variant(fw::os::AnsiToWide(GetAsAnsiString())); return;
    case bdtWideChar:
    case bdtWideString: value = fw::Variant(GetAsWideString()); return;
    case bdtShortInt: value = fw::Variant(GetAsShortInt()); return;
    case bdtSmallInt: value = fw::Variant(GetAsSmallInt()); return;
    case bdtInteger: value = fw::Variant(GetAsInteger()); return;
    case bdtLargeInt: value = fw::Variant(GetAsLargeInt()); return;
    case bdtByte: value = fw::Variant(GetAsByte()); return;
    case bdtWord: value = fw::Variant(GetAsWord()); return;
    case bdtCardinal: value = fw::Variant(GetAsCardinal()); return;
    // Single, extended and currency values all leave as a double, so the variant does not show
    // which of them it came from.
    case bdtSingle: value = fw::Variant(static_cast<double>(GetAsSingle())); return;
    case bdtDouble: value = fw::Variant(GetAsDouble()); return;
    case bdtExtended: value = fw::Variant(GetAsExtended()); return;
    case bdtCurrency: value = fw::Variant(GetAsCurrency()); return;
    case bdtDate: value = fw::Variant::FromDateTime(GetAsDate()); return;
    case bdtTime: value = fw::Variant::FromDateTime(GetAsTime()); return;
    case bdtDateTime: value = fw::Variant::FromDateTime(GetAsDateTime()); return;
    case bdtLogical: value = fw::Variant(GetAsBoolean()); return;
    // Reached by untyped values, both memo types and both byte array types.
    default: throw ECrvException(30114, u"Unsupported Variant Type %s", {BaseFieldTypeName(dataType_)});
  }
}

// ---- Type questions and casts -------------------------------------------------------------

bool TCrvVariant::IsNumeric() const { return IsNumericBaseFieldType(dataType_); }
bool TCrvVariant::IsString() const { return IsStringBaseFieldType(dataType_); }
bool TCrvVariant::IsWideString() const { return IsWideStringBaseFieldType(dataType_); }
bool TCrvVariant::IsBlob() const { return IsBlobBaseFieldType(dataType_); }
bool TCrvVariant::IsDateTime() const { return IsDateTimeBaseFieldType(dataType_); }

Int32 TCrvVariant::GetStringLength() const {
  // -1 tells "no string" from an empty one; Compare passes it on as its count.
  if (IsNull() || !IsString()) return -1;
  // A value read from a record buffer borrows the whole field, so the text ends at its
  // terminator, not at the end of the block.
  if (IsWideString()) {
    // A record buffer's field need not be aligned for 16-bit reads.
    const auto* bytes = static_cast<const Byte*>(data_);
    // Counts whole UTF-16 units, so an odd last byte is not looked at.
    const Int32 room = dataSize_ / 2;
    Int32 n = 0;
    while (n < room && (bytes[2 * n] | bytes[2 * n + 1]) != 0) ++n;
    return n;
  }
  const auto* text = static_cast<const char*>(data_);
  Int32 n = 0;
  while (n < dataSize_ && text[n] != 0) ++n;
  return n;
}

void TCrvVariant::CastTo(TCrvBaseFieldType dataType) {
  // The same type needs no work, and a borrowed block stays borrowed.
  if (dataType == dataType_) return;
  if (IsNull()) {
    Clear(dataType);
    return;
  }
  if (dataType_ == bdtMemo && dataType == bdtString) {
    // The memo's text only gains its terminator.
    void* block = MemoryManager.GetMem(static_cast<Int64>(dataSize_) + 1);
    std::memcpy(block, data_, static_cast<std::size_t>(dataSize_));
    // The memo's bytes carry no terminator of their own, while a bdtString must end with one.
    static_cast<Byte*>(block)[dataSize_] = 0;
    TakeBlock(block, dataSize_ + 1, bdtString);
    return;
  }
  Int32 size = 0;
  // The new block is built while the old one still exists, so a conversion that raises leaves
  // value and type unchanged.
  void* block = ConvertValueInRange(data_, dataSize_, dataType_, size, dataType);
  TakeBlock(block, size, dataType);
}

void TCrvVariant::NarrowWideString() {
  if (IsNull() || !IsWideString()) return;
  const UnicodeString text = GetAsWideString();
  const AnsiString narrow = fw::os::WideToAnsi(text);
  // Characters the 8-bit code page cannot express do not survive the way there and back. The texts
  // then differ and the value stays wide.
  if (fw::os::AnsiToWide(narrow) != text) return;
  // The type has to be set first, or SetAsAnsiString would convert the text back into the wide
  // type. An empty text ends here as a null bdtString.
  Clear(bdtString);
  SetAsAnsiString(narrow);
}

Byte TCrvVariant::Compare(const TCrvVariant& other, bool rawCodes, bool caseInsensitive, bool partial) const {
  // A partial comparison is limited to the length of the other text: 'AB' gives a count of 2. If
  // other is null or not a string the count is -1, the same as without partial.
  const Int32 count = partial ? other.GetStringLength() : -1;
  const TCrvCompareResult r =
      CompareValuesSized(data_, dataSize_, other.data_, other.dataSize_, dataType_, LOCALE_USER_DEFAULT,
                         caseInsensitive, count, other.IsNull(), IsNull(), other.dataType_);
  // Callers that only need an order get the null codes folded into it: first null counts as less,
  // second null as greater, two nulls as equal.
  if (rawCodes) return r;
  switch (r) {
    case crFirstNull: return crLess;
    case crSecondNull: return crGreater;
    case crBothNull: return crEqual;
    default: return r;
  }
}

// ---- Arithmetic ---------------------------------------------------------------------------

void TCrvVariant::Negate() {
  if (IsNull()) return;
  switch (dataType_) {
    case bdtShortInt:
    case bdtSmallInt:
    case bdtInteger:
    case bdtLargeInt:
    case bdtByte:
    case bdtWord:
    case bdtCardinal:
    case bdtDate: {
      // A stored date is read as its day number, which needs no conversion; the integer types are
      // widened to 64 bits.
      const Int64 v = dataType_ == bdtDate ? GetAsStoredDate() : GetAsLargeInt();
      const TCrvBaseFieldType t = NegatedBaseType(dataType_);
      // The smallest 64-bit value is tested first because negating it is undefined in C++. BYTE
      // 200 becomes SMALLINT -200, while SHORTINT -128 is refused, as 128 does not fit.
      if (v == INT64_MIN || !IntegerFitsBaseType(-v, t)) RaiseIntegerOverflow(u"-");
      SetIntegerValue(*this, -v, t);
      return;
    }
    case bdtSingle: SetAsSingle(-GetAsSingle()); return;
    case bdtDouble: SetAsDouble(-GetAsDouble()); return;
    case bdtExtended: SetAsExtended(-GetAsExtended()); return;
    case bdtCurrency: SetAsCurrency(-GetAsCurrency()); return;
    // Negating a Boolean is a logical NOT.
    case bdtLogical: SetAsBoolean(!GetAsBoolean()); return;
    default:
      // Strings, times, timestamps, BLOBs and byte arrays end here, and so does subtracting one of
      // them, since Subtract negates a copy.
      throw ECrvException(30123, u"Cannot invert value with not numeric type '%s'", {BaseFieldTypeName(dataType_)});
  }
}

namespace {

enum class TArith { Add, Multiply, Divide };

[[noreturn]] void RaiseDivision(const UnicodeString& message) {
  throw ECrvException(30128, u"Division error: %s", {message});
}

// a op b for two values already in type r; the result goes into a.
void Combine(TCrvVariant& a, const TCrvVariant& b, TCrvBaseFieldType r, TArith op) {
  // Holds only the two signs that differ by operator here; addition puts in its "+" where it is
  // needed.
  const char16_t* opName = op == TArith::Multiply ? u"*" : u"/";
  switch (r) {
    case bdtChar:
    case bdtString:
      if (op != TArith::Add) RaiseNotNumeric(op == TArith::Multiply ? 30126 : 30127, opName);
      // Adding strings joins them. If both are empty the result is null, by the rule in SetText.
      a.SetAsAnsiString(a.GetAsAnsiString() + b.GetAsAnsiString());
      return;
    case bdtWideChar:
    case bdtWideString:
      if (op != TArith::Add) RaiseNotNumeric(op == TArith::Multiply ? 30126 : 30127, opName);
      a.SetAsWideString(a.GetAsWideString() + b.GetAsWideString());
      return;
    case bdtSingle:
    case bdtDouble:
    case bdtExtended:
    case bdtCurrency: {
      // All float types are calculated as double, extended ones included, and rounded once when
      // stored back in their own type.
      const double x = r == bdtSingle ? a.GetAsSingle() : (r == bdtExtended ? a.GetAsExtended() : a.GetAsDouble());
      const double y = r == bdtSingle ? b.GetAsSingle() : (r == bdtExtended ? b.GetAsExtended() : b.GetAsDouble());
      double result;
      if (op == TArith::Add) {
        result = x + y;
      } else if (op == TArith::Multiply) {
        result = x * y;
      } else {
        // Checked beforehand, because the plain C++ division would quietly give infinity or NaN.
        // Zero or NaN divided by zero is reported as invalid, other numbers as a division by zero.
        if (y == 0) RaiseDivision(x == 0 || std::isnan(x) ? u"Invalid floating point operation"
                                                            : u"Floating point division by zero");
        result = x / y;
      }
      if (r == bdtSingle) {
        a.SetAsSingle(static_cast<float>(result));
      } else if (r == bdtExtended) {
        a.SetAsExtended(result);
      } else if (r == bdtCurrency) {
        a.SetAsCurrency(result);
      } else {
        a.SetAsDouble(result);
      }
      return;
    }
    case bdtDateTime: {
      const TCrvStoredTimeStamp x = a.GetAsStoredTimeStamp();
      const TCrvStoredTimeStamp y = b.GetAsStoredTimeStamp();
      Int64 date, time;
      if (op == TArith::Add) {
        // Date and time parts are combined separately, in 64 bits so that neither sum nor product
        // can overflow. Day 10 at 80000000 ms plus day 0 at 10000000 ms gives 90000000 ms, which
        // ReduceStamp turns into day 11 at 3600000 ms.
        date = static_cast<Int64>(x.Date) + y.Date;
        time = static_cast<Int64>(x.Time) + y.Time;
      } else if (op == TArith::Multiply) {
        date = static_cast<Int64>(x.Date) * y.Date;
        time = static_cast<Int64>(x.Time) * y.Time;
      } else {
        // Both parts are divided as integers, so neither divisor may be zero.
        if (y.Date == 0 || y.Time == 0) RaiseDivision(u"Division by zero");
        date = static_cast<Int64>(x.Date) / y.Date;
        time = static_cast<Int64>(x.Time) / y.Time;
      }
      TCrvStoredTimeStamp result;
      ReduceStamp(date, time, result.Date, result.Time, op == TArith::Add ? u"+" : opName);
      a.SetAsStoredTimeStamp(result);
      return;
    }
    case bdtLogical:
      a.SetAsBoolean(a.GetAsBoolean() || b.GetAsBoolean());
      return;
    default:
      RaiseNotNumeric(op == TArith::Divide ? 30127 : (op == TArith::Multiply ? 30126 : 30124),
                      op == TArith::Add ? u"+" : opName);
  }
}

}  // namespace

namespace {

// An operand of an integer, date or time result type r as the number it is: an integer
// by its own value (a SMALLINT -3 stays -3 where the common type is WORD), any other
// operand (a date, a Boolean, a float of date arithmetic) as converted into r.
Int64 ExactOperand(const TCrvVariant& v, TCrvBaseFieldType r) {
  if (IsIntegerType(v.DataType())) return v.GetAsLargeInt();
  // Works on a copy, as the operand is const and must keep its own type.
  TCrvVariant converted;
  converted.Assign(v, true);
  converted.CastTo(r);
  // Where r is not an integer type it is a date or a time, both stored in 32 bits, so the number
  // can be read straight from the block.
  return IsIntegerType(r) ? converted.GetAsLargeInt() : Load<Int32>(converted.Data());
}

// x op y of an integer, date or time result type r: exact, and refused when the result
// type cannot hold it.
Int64 IntegerResult(Int64 x, Int64 y, TCrvBaseFieldType r, TArith op) {
  Int64 result = 0;
  if (op == TArith::Add) {
    // Two limits apply: the 64 bits of the calculation, then the range of r. With r as
    // bdtSmallInt, 30000 + 10000 fits the first but not the second and raises 30125.
    if (__builtin_add_overflow(x, y, &result) || !IntegerFitsBaseType(result, r)) RaiseIntegerOverflow(u"+");
  } else if (op == TArith::Multiply) {
    if (__builtin_mul_overflow(x, y, &result) || !IntegerFitsBaseType(result, r)) RaiseIntegerOverflow(u"*");
  } else {
    // Tested before the division, as dividing an integer by zero is undefined.
    if (y == 0) RaiseDivision(u"Division by zero");
    // Toward zero; only the smallest LARGEINT divided by -1 leaves the 64 bits.
    if ((x == INT64_MIN && y == -1) || !IntegerFitsBaseType(result = x / y, r)) RaiseDivision(u"Integer overflow");
  }
  return result;
}

// Both operands in their common type; the result replaces self only when all went well.
void Arithmetic(TCrvVariant& self, const TCrvVariant& other, TArith op) {
  const TCrvBaseFieldType r = BinaryOperationBaseType(self.DataType(), other.DataType(), false);
  // The two types have no common type to calculate in.
  if (r == bdtUnknown) {
    throw ECrvException(30052, u"Cannot cast from '%s' to '%s'",
                        {BaseFieldTypeName(self.DataType()), BaseFieldTypeName(other.DataType())});
  }
  // Refused before any operand is cast, so multiplying or dividing text gives this error and not
  // one about a failed conversion.
  if (op != TArith::Add && IsStringBaseFieldType(r)) RaiseNotNumeric(op == TArith::Multiply ? 30126 : 30127, op == TArith::Multiply ? u"*" : u"/");
  if (IsIntegerType(r) || r == bdtDate || r == bdtTime) {
    const Int64 result = IntegerResult(ExactOperand(self, r), ExactOperand(other, r), r, op);
    // Both operands have been read by now, so self may also be the other operand.
    SetIntegerValue(self, result, r);
    return;
  }
  TCrvVariant a, b;
  // Casting copies leaves other untouched and keeps self as it was if a cast or the operation
  // raises.
  a.Assign(self, true);
  a.CastTo(r);
  b.Assign(other, true);
  b.CastTo(r);
  Combine(a, b, r, op);
  // Replaces the type as well: self takes the common type r.
  self.Assign(a, true);
}

}  // namespace

void TCrvVariant::Add(const TCrvVariant& other) {
  if (other.IsNull()) {
    // Adding null leaves a string as it is but makes values of other types null.
    if (!IsString()) SetNull();
    return;
  }
  if (IsNull()) {
    // A null string behaves like an empty text and takes over the other value together with its
    // type; a null of another type stays null.
    if (IsString()) Assign(other, true);
    return;
  }
  Arithmetic(*this, other, TArith::Add);
}

void TCrvVariant::Subtract(const TCrvVariant& other) {
  // Integers are subtracted directly, since negating the other operand first can overflow although
  // the result fits: -1 minus the smallest LARGEINT is 9223372036854775807.
  if (!IsNull() && !other.IsNull() && IsIntegerType(dataType_) && IsIntegerType(other.dataType_)) {
    // The type that the sum with other's negation would have.
    const TCrvBaseFieldType r = BinaryOperationBaseType(dataType_, NegatedBaseType(other.dataType_), false);
    if (IsIntegerType(r)) {
      Int64 result = 0;
      if (__builtin_sub_overflow(GetAsLargeInt(), other.GetAsLargeInt(), &result) || !IntegerFitsBaseType(result, r))
        RaiseIntegerOverflow(u"-");
      SetIntegerValue(*this, result, r);
      return;
    }
  }
  // All other types, and nulls, go through addition of the negated copy, so the null rules of Add
  // apply here too.
  TCrvVariant negation;
  negation.Assign(other, true);
  negation.Negate();
  Add(negation);
}

void TCrvVariant::Multiply(const TCrvVariant& other) {
  if (other.IsNull()) {
    // Unlike in Add, a null operand makes strings null as well. The type stays.
    SetNull();
    return;
  }
  if (IsNull()) return;
  Arithmetic(*this, other, TArith::Multiply);
}

void TCrvVariant::Divide(const TCrvVariant& other) {
  if (other.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) return;
  try {
    Arithmetic(*this, other, TArith::Divide);
  } catch (const ECrvException&) {
    // The engine's own errors keep their codes; other framework errors are reported below as
    // division error 30128 with their message.
    throw;
  } catch (const fw::Exception& e) {
    RaiseDivision(e.Message());
  }
}

// ---- Stream form --------------------------------------------------------------------------

void TCrvVariant::SaveToStream(fw::TStream& stream) const {
  // The form is one type byte, one null marker, four size bytes with the lowest first, then the
  // data. SMALLINT 5 is written as 06 00 02 00 00 00 05 00. Each part has its own error code,
  // which shows where writing failed.
  const Byte type = dataType_;
  StreamWriteBuffer(&type, 1, stream, 10179);
  const Byte marker = IsNull() ? 255 : 0;
  StreamWriteBuffer(&marker, 1, stream, 10180);
  // A null ends after two bytes; LoadFromStream stops at the same point.
  if (marker) return;
  const auto size = static_cast<fw::Cardinal>(dataSize_);
  const Byte sizeBytes[4] = {static_cast<Byte>(size), static_cast<Byte>(size >> 8), static_cast<Byte>(size >> 16),
                             static_cast<Byte>(size >> 24)};
  StreamWriteBuffer(sizeBytes, 4, stream, 10181);
  StreamWriteBuffer(data_, dataSize_, stream, 10182);
}

void TCrvVariant::LoadFromStream(fw::TStream& stream) {
  Byte type = 0, marker = 0;
  StreamReadBuffer(&type, 1, stream, 10183);
  StreamReadBuffer(&marker, 1, stream, 10184);
  // Captures type by reference, so the message shows the byte read from the stream.
  const auto invalid = [&](Int64 size) {
    return ECrvException(10185, u"Invalid typed value - type = %d, data size = %d", {static_cast<int>(type), size});
  };
  // bdtVarBytes is the highest type code. The -1 stands for a size that has not been read yet.
  if (type > bdtVarBytes) throw invalid(-1);
  const auto t = static_cast<TCrvBaseFieldType>(type);
  // SaveToStream writes 255 for null, but every non-zero marker is accepted as null.
  if (marker != 0) {
    Clear(t);
    return;
  }
  Byte sizeBytes[4];
  StreamReadBuffer(sizeBytes, 4, stream, 10185);
  // The bytes are widened to unsigned before shifting, so a high top byte cannot overflow a signed
  // int. Such a size comes out negative and is refused below.
  const auto size = static_cast<Int32>(static_cast<fw::Cardinal>(sizeBytes[0]) | static_cast<fw::Cardinal>(sizeBytes[1]) << 8 |
                                       static_cast<fw::Cardinal>(sizeBytes[2]) << 16 |
                                       static_cast<fw::Cardinal>(sizeBytes[3]) << 24);
  // Sizes that no value of the type can have, and more bytes than the stream holds, are
  // refused before anything is allocated.
  if (size <= 0 || (IsFixedSizeType(t) && size != GetBaseFieldTypeDataSize(t, 0)) ||
      (IsWideStringBaseFieldType(t) && size % 2 != 0)) {
    throw invalid(size);
  }
  const Int64 remaining = stream.GetSize() - stream.GetPosition();
  if (size > remaining) {
    throw ECrvException(10186,
                        u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {stream.GetPosition(), stream.GetSize(), size, 0});
  }
  // The holder frees the block if reading or the terminator check fails, and the value keeps its
  // old content.
  BlockHolder block(MemoryManager.GetMem(size));
  StreamReadBuffer(block.Get(), size, stream, 10186);
  // A string must end with its terminator.
  const Byte* p = static_cast<const Byte*>(block.Get());
  // Text is later handled as zero-terminated, so a string without its end mark is refused. Reading
  // p[size - 2] is within the block because a wide size is even and above zero.
  if ((IsStringBaseFieldType(t) && !IsWideStringBaseFieldType(t) && p[size - 1] != 0) ||
      (IsWideStringBaseFieldType(t) && (p[size - 1] != 0 || p[size - 2] != 0))) {
    throw invalid(size);
  }
  // The old value is given up only here, after every check has passed.
  TakeBlock(block.Release(), size, t);
}

}  // namespace crv
