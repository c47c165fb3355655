#include "grid/TabulonCells.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>

#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"
#include "grid/TabulonColumns.h"
#include "grid/TabulonGridModel.h"

namespace tabulon {

using fw::UnicodeString;

// Built on the first call and kept, so texts written by the conversions below are read back under
// the same settings.
const fw::TFormatSettings& CellFormatSettings() {
  static const fw::TFormatSettings settings = fw::TFormatSettings::Create();
  return settings;
}

namespace {

UnicodeString DateTimeText(fw::TDateTime d) { return fw::FormatDateTime(u"", d, CellFormatSettings()); }
UnicodeString FloatText(double x) { return fw::FloatToStr(x, CellFormatSettings()); }
double ReadFloat(const UnicodeString& s) { return fw::StrToFloat(s, CellFormatSettings()); }
fw::TDateTime ReadDateTime(const UnicodeString& s) { return fw::StrToDateTime(s, CellFormatSettings()); }
// To the nearest integer, halves to even (the default rounding of the floating-point unit).
int RoundEven(double x) { return static_cast<int>(std::nearbyint(x)); }

// Draws the pivots of the quicksort. It is seeded from random_device, so rows that compare equal
// may come out in a different order from run to run.
std::mt19937& Random() {
  static std::mt19937 gen{std::random_device{}()};
  return gen;
}

// Being noreturn, it lets the range checks go on to index an array directly after calling it.
[[noreturn]] void IndexError(int index) {
  throw fw::EListError(fw::Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
}

}  // namespace

// ---- pools ---------------------------------------------------------------------------

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;  // the sanitizer watches every block on its own
#else
constexpr bool kPooled = true;
#endif
// Block sizes are rounded up to this, so even the smallest block has room for the link a free
// block carries. Blocks are aligned to 8 bytes and no more.
constexpr std::size_t kGrain = 8;
constexpr std::size_t kLargest = 256;
constexpr std::size_t kChunk = 256 * 1024;

// Free blocks are kept per size class in lists threaded through the blocks themselves.
// Chunks are never returned: a pool grows to the most cells its thread ever held and
// reuses them (a block freed on another thread joins that thread's lists).
struct Pool {
  // Indexed by size class, 1 to 32 for blocks of 8 to 256 bytes; a null head means that no block
  // of the class is free.
  void* free[kLargest / kGrain + 1] = {};
  // The part of the newest chunk not yet handed out starts here and is left bytes long.
  char* cursor = nullptr;
  std::size_t left = 0;
};

// One pool per thread, so no lock is taken. Pool has no destructor that frees chunks: blocks still
// in use outlive the thread that made them.
Pool& ThreadPool() {
  thread_local Pool pool;
  return pool;
}

// Rounds up: 20 bytes give (20 + 7) / 8 = 3, a block of 24 bytes.
std::size_t SizeClass(std::size_t size) { return (size + kGrain - 1) / kGrain; }

}  // namespace

// Takes a free block of the class first, then cuts one from the current chunk, and only then asks
// for a new chunk. Sizes of 0 or above 256 go to operator new, and CellPoolFree must make the same
// choice from the same size.
void* CellPoolAlloc(std::size_t size) {
  if (!kPooled || size > kLargest || size == 0) return ::operator new(size);
  Pool& pool = ThreadPool();
  std::size_t cls = SizeClass(size);
  if (void* p = pool.free[cls]) {
    // The first bytes of a free block hold the pointer to the next one, so taking the head makes
    // that one the new head.
    pool.free[cls] = *static_cast<void**>(p);
    return p;
  }
  std::size_t bytes = cls * kGrain;
  // A chunk's tail too short for this block is given up. Both numbers are multiples of 8, so at
  // most 248 bytes are lost.
  if (pool.left < bytes) {
    pool.cursor = static_cast<char*>(::operator new(kChunk));
    pool.left = kChunk;
  }
  void* p = pool.cursor;
  pool.cursor += bytes;
  pool.left -= bytes;
  return p;
}

// The block carries no record of its size, so the caller must pass the one it allocated with;
// another size class would put the block into a list whose users expect a different length.
void CellPoolFree(void* p, std::size_t size) {
  if (!p) return;
  if (!kPooled || size > kLargest || size == 0) {
    ::operator delete(p);
    return;
  }
  Pool& pool = ThreadPool();
  std::size_t cls = SizeClass(size);
  *static_cast<void**>(p) = pool.free[cls];
  pool.free[cls] = p;
}

namespace {
// A 32-bit length followed by the UTF-16 units: three units take 4 + 6 = 10 bytes, which the pool
// rounds up to 16.
std::size_t TextBlockSize(std::size_t length) { return sizeof(std::uint32_t) + length * sizeof(char16_t); }
}  // namespace

// The old block is given back before the new one is filled, so text must not be a view of this
// cell's own text. An empty text keeps no block at all.
void TCellText::Assign(std::u16string_view text) {
  Clear();
  if (text.empty()) return;
  if (text.size() > 0x7FFFFFFF) throw fw::EOutOfMemory(u"Cell text too long");
  auto* block = static_cast<std::uint32_t*>(CellPoolAlloc(TextBlockSize(text.size())));
  *block = static_cast<std::uint32_t>(text.size());
  // The units start right behind the 4-byte length.
  std::copy(text.begin(), text.end(), reinterpret_cast<char16_t*>(block + 1));
  block_ = block;
}

// The block's size is worked out from the length stored in it, which has to be read before the
// pool writes its link over those bytes.
void TCellText::Clear() {
  if (!block_) return;
  CellPoolFree(block_, TextBlockSize(*block_));
  block_ = nullptr;
}

// ---- TCell ----------------------------------------------------------------------------

TCell::TCell(TCells* owner) : owner_(owner) {}

// A cell does not know its own place: column and row are those of the owner's last fetch. A cell
// pointer kept while other cells are fetched therefore answers their position.
int TCell::GetCol() const { return owner_->CurrentCol; }
int TCell::GetRow() const { return owner_->CurrentRow; }

// The grid has the say over the colour shown; the cell's own colour counts only when the owner has
// no grid.
TColor TCell::GetCellColor() {
  TTabulonGridModel* g = owner_->Grid();
  return g ? g->GetCellColor(GetCol(), GetRow()) : Color();
}

TColor TCell::GetCellFontColor() {
  TTabulonGridModel* g = owner_->Grid();
  return g ? g->GetCellFontColor(GetCol(), GetRow()) : FontColor();
}

void TCell::Changed() { owner_->CellChanged(); }
// The base setters ignore the value and only report the change. Derived cells store first and call
// these last, so a change handler already reads the new value.
void TCell::SetAsBoolean(bool) { Changed(); }
void TCell::SetAsDateTime(fw::TDateTime) { Changed(); }
void TCell::SetAsFloat(double) { Changed(); }
void TCell::SetAsInteger(int) { Changed(); }
void TCell::SetAsString(const UnicodeString&) { Changed(); }
void TCell::Clear() { Changed(); }

void TCell::StoreLook(const TCellLook& look) {
  color_ = look.Color;
  fontColor_ = look.FontColor;
  fontStyle_ = look.FontStyle;
}

void TCell::SetFontStyle(TFontStyles value) {
  TCellLook look = Look();
  look.FontStyle = static_cast<fw::Byte>(value.Bits());
  StoreLook(look);
  if (!IsMuted()) Changed();
}
void TCell::SetColor(TColor value) {
  TCellLook look = Look();
  look.Color = value;
  StoreLook(look);
  if (!IsMuted()) Changed();
}
void TCell::SetFontColor(TColor value) {
  TCellLook look = Look();
  look.FontColor = value;
  StoreLook(look);
  if (!IsMuted()) Changed();
}
// An empty hint releases the string, so a cell without one pays only for a null pointer.
void TCell::SetHint(const UnicodeString& value) {
  if (value.empty()) hint_.reset();
  else hint_ = std::make_unique<UnicodeString>(value);
}

// ---- TStringCell ----------------------------------------------------------------------

bool TStringCell::GetAsBoolean() { return fw::StrToBool(TextView()); }
// An empty text is date 0 without any conversion, while the float and integer getters pass an
// empty text on to their converters.
fw::TDateTime TStringCell::GetAsDateTime() { return TextView().empty() ? 0 : ReadDateTime(GetAsString()); }
double TStringCell::GetAsFloat() { return ReadFloat(GetAsString()); }
int TStringCell::GetAsInteger() { return fw::StrToInt(TextView()); }
void TStringCell::SetAsBoolean(bool value) { StoreText(fw::BoolToStr(value, true)); TCell::SetAsBoolean(value); }
void TStringCell::SetAsDateTime(fw::TDateTime value) { StoreText(DateTimeText(value)); TCell::SetAsDateTime(value); }
void TStringCell::SetAsFloat(double value) { StoreText(FloatText(value)); TCell::SetAsFloat(value); }
void TStringCell::SetAsInteger(int value) { StoreText(fw::IntToStr(value)); TCell::SetAsInteger(value); }
void TStringCell::SetAsString(const UnicodeString& value) { StoreText(value); TCell::SetAsString(value); }
void TStringCell::Clear() { StoreText({}); TCell::Clear(); }

// ---- TIncrementCell -------------------------------------------------------------------

UnicodeString TIncrementCell::GetAsString() { return fw::IntToStr(GetRow() + 1); }

// ---- TBooleanCell ---------------------------------------------------------------------

UnicodeString TBooleanCell::GetAsString() { return fw::BoolToStr(value_, true); }
// Accepts "1" and "true" in any letter case. Other texts, "yes" or an empty one included, are
// False and raise no error.
bool TBooleanCell::FromString(const UnicodeString& value) { return value == u"1" || fw::LowerCase(value) == u"true"; }

// ---- TDateTimeCell --------------------------------------------------------------------

int TDateTimeCell::GetAsInteger() { return static_cast<int>(std::trunc(value_)); }
UnicodeString TDateTimeCell::GetAsString() { return DateTimeText(value_); }
// True and False alike give today's date.
double TDateTimeCell::FromBoolean(bool) { return fw::Date(); }
// A text that is no date gives 0 instead of an error. d is set back to 0 on failure, so nothing
// the attempt may have left in it reaches the cell.
double TDateTimeCell::FromString(const UnicodeString& value) {
  fw::TDateTime d = 0;
  if (!value.empty() && !fw::TryStrToDateTime(value, d, CellFormatSettings())) d = 0;
  return d;
}

// ---- TFloatCell -----------------------------------------------------------------------

int TFloatCell::GetAsInteger() { return RoundEven(value_); }
UnicodeString TFloatCell::GetAsString() { return FloatText(value_); }
double TFloatCell::FromString(const UnicodeString& value) { return ReadFloat(value); }

// ---- TIntegerCell ---------------------------------------------------------------------

UnicodeString TIntegerCell::GetAsString() { return fw::IntToStr(value_); }
// Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
int TIntegerCell::FromFloat(double value) { return RoundEven(value); }
// Only the empty text is taken as 0 here; whatever else is left to StrToInt.
int TIntegerCell::FromString(const UnicodeString& value) { return value.empty() ? 0 : fw::StrToInt(value); }

// ---- GUIDs ----------------------------------------------------------------------------

namespace {
// Byte order of the text: the first three groups are little-endian numbers.
constexpr int kGuidOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
// Dashes follow bytes 3, 5, 7 and 9 in text order, which gives groups of 8, 4, 4, 4 and 12 digits.
constexpr int kGuidDashAfter[16] = {0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};

// Answers -1 for a character that is no hex digit, so that one sign test covers both digits of a
// byte.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}
}  // namespace

// Writes the bytes in text order with capital digits. If Bytes starts 33 22 11 00, the order 3, 2,
// 1, 0 makes the text start "{00112233-".
UnicodeString GuidToString(const TGuid& g) {
  static const char16_t* hex = u"0123456789ABCDEF";
  UnicodeString s = u"{";
  for (int i = 0; i < 16; ++i) {
    fw::Byte b = g.Bytes[kGuidOrder[i]];
    s += hex[b >> 4];
    s += hex[b & 15];
    if (kGuidDashAfter[i]) s += u'-';
  }
  s += u'}';
  return s;
}

// Reads what GuidToString writes, and small letters too. Braces, dashes and digits must all be in
// place; otherwise EConvertError is raised and no value comes back.
TGuid StringToGuid(std::u16string_view s) {
  auto fail = [&]() -> TGuid {
    throw fw::EConvertError(u"'" + UnicodeString(s) + u"' is not a valid GUID value");
  };
  // 32 digits, 4 dashes and 2 braces make 38. With the length settled here the loop can index
  // freely: its last digits are at 35 and 36, before the closing brace at 37.
  if (s.size() != 38 || s.front() != u'{' || s.back() != u'}') return fail();
  TGuid g;
  size_t p = 1;
  for (int i = 0; i < 16; ++i) {
    int hi = HexDigit(s[p]), lo = HexDigit(s[p + 1]);
    if (hi < 0 || lo < 0) return fail();
    g.Bytes[kGuidOrder[i]] = static_cast<fw::Byte>(hi * 16 + lo);
    p += 2;
    if (kGuidDashAfter[i]) {
      if (s[p] != u'-') return fail();
      ++p;
    }
  }
  return g;
}

TGuid NewGuid() {
  TGuid g;
  std::random_device rd;
  for (auto& b : g.Bytes) b = static_cast<fw::Byte>(rd());
  // The third group is stored with its low byte first, so its leading digit sits in byte 7 and not
  // in byte 6: 0xAB there becomes 0x4B.
  g.Bytes[7] = static_cast<fw::Byte>((g.Bytes[7] & 0x0F) | 0x40);  // version 4
  // Sets the top two bits to 10, so the fourth group of the text starts with 8, 9, A or B.
  g.Bytes[8] = static_cast<fw::Byte>((g.Bytes[8] & 0x3F) | 0x80);  // variant
  return g;
}

// A new cell already holds a fresh GUID; there is no empty state.
TGuidCell::TGuidCell(TCells* owner) : TCell(owner), value_(NewGuid()) {}
bool TGuidCell::GetAsBoolean() { return fw::StrToBool(GetAsString()); }
fw::TDateTime TGuidCell::GetAsDateTime() { return ReadDateTime(GetAsString()); }
double TGuidCell::GetAsFloat() { return ReadFloat(GetAsString()); }
int TGuidCell::GetAsInteger() { return fw::StrToInt(GetAsString()); }
void TGuidCell::SetAsBoolean(bool value) { SetAsString(fw::BoolToStr(value, true)); TCell::SetAsBoolean(value); }
void TGuidCell::SetAsDateTime(fw::TDateTime value) { SetAsString(DateTimeText(value)); TCell::SetAsDateTime(value); }
void TGuidCell::SetAsFloat(double value) { SetAsString(FloatText(value)); TCell::SetAsFloat(value); }
void TGuidCell::SetAsInteger(int value) { SetAsString(fw::IntToStr(value)); TCell::SetAsInteger(value); }
// StringToGuid raises before value_ is assigned, so a text that is no GUID leaves the cell as it
// was and reports no change. The other setters arrive here with their texts: "42" fails on its
// length.
void TGuidCell::SetAsString(const UnicodeString& value) { value_ = StringToGuid(value); TCell::SetAsString(value); }

// ---- TVirtualCell ---------------------------------------------------------------------

bool TVirtualCell::GetAsBoolean() { return fw::StrToBool(GetAsString()); }
fw::TDateTime TVirtualCell::GetAsDateTime() { return ReadDateTime(GetAsString()); }
double TVirtualCell::GetAsFloat() { return ReadFloat(GetAsString()); }
int TVirtualCell::GetAsInteger() { return fw::StrToInt(GetAsString()); }
// The cell holds no text: the column is asked for the current row's text on each read, so the cell
// must be the one GetCell fetched last. Without a column the text is empty.
UnicodeString TVirtualCell::GetAsString() { return column_ ? column_->GetVirtualText(GetRow()) : UnicodeString(); }
void TVirtualCell::SetAsBoolean(bool value) { SetAsString(fw::BoolToStr(value, true)); TCell::SetAsBoolean(value); }
void TVirtualCell::SetAsDateTime(fw::TDateTime value) { SetAsString(DateTimeText(value)); TCell::SetAsDateTime(value); }
void TVirtualCell::SetAsFloat(double value) { SetAsString(FloatText(value)); TCell::SetAsFloat(value); }
void TVirtualCell::SetAsInteger(int value) { SetAsString(fw::IntToStr(value)); TCell::SetAsInteger(value); }
void TVirtualCell::SetAsString(const UnicodeString& value) {
  if (column_) column_->SetVirtualText(GetRow(), value);
  TCell::SetAsString(value);
}

// ---- the column slots -----------------------------------------------------------------

namespace {

// Texts live in chunks of 128 KiB, each text behind a header of its length: one byte for
// a text of up to 127 units kept in one byte per unit (most of the analysis grids' texts:
// every unit below 256), else a kind byte and two bytes of length. Texts never straddle
// chunks; UTF-16 units start on even offsets.
constexpr int kChunkBits = 17;
// 131072 bytes, so a byte offset inside a chunk fits the 17 bits a slot has for it.
constexpr std::size_t kChunkBytes = std::size_t{1} << kChunkBits;
// A slot holds the chunk number plus one in 14 bits: two gigabytes of text per column.
constexpr std::size_t kMaxChunks = (std::size_t{1} << 14) - 1;
// Longer texts are rare and get a cell object (they would waste chunk tails).
constexpr std::size_t kLongText = 4096;
// A row stores its look index in one byte, which can tell 256 looks apart.
constexpr std::size_t kMaxLooks = 256;
// A first header byte up to this value is itself the length; from 0x80 on it names the kind, and
// two length bytes follow it.
constexpr std::size_t kShortText = 0x7F;
constexpr unsigned char kNarrowHeader = 0x80;  // two bytes of length, one byte per unit
constexpr unsigned char kWideHeader = 0x81;    // two bytes of length, UTF-16 units

// Cell texts are short: copied in words, without a call per text.
void CopyUnits(char16_t* to, const char16_t* from, std::size_t n) {
  if (n > 64) {
    std::memcpy(to, from, n * sizeof(char16_t));
    return;
  }
  // Four units go at a time as one 8-byte word; memcpy makes no demand on alignment. For 7 units
  // one word is copied and the switch below does the last 3.
  for (; n >= 4; n -= 4, to += 4, from += 4) {
    std::uint64_t word;
    std::memcpy(&word, from, sizeof word);
    std::memcpy(to, &word, sizeof word);
  }
  switch (n) {
    case 3: to[2] = from[2]; [[fallthrough]];
    case 2: to[1] = from[1]; [[fallthrough]];
    case 1: to[0] = from[0]; break;
    default: break;
  }
}

// The kinds whose cells are text cells.
bool IsTextKind(int kind) {
  // These are the kinds for which CreateCellFor has object cells of its own. A kind given such a
  // cell there must be listed here too, or its cells would be made as compact texts.
  switch (kind) {
    case 0: case 1: case 3: case 4: case 6: case 7: case 11: return false;
    default: return true;
  }
}

}  // namespace

// One column's cells: one 32-bit slot per row. A slot with bit 0 set is the index (above
// bit 0) of the cell's object in the column's object table; otherwise it is a compact
// text cell: 0 for an empty text, else the text's place (chunk number plus one in bits
// 18-31, byte offset in bits 1-17). The looks of compact cells are indexes into a small
// table, one byte per row, kept only once some cell has a look other than the first.
class TColumnCells {
 public:
  // Looks straight into a chunk without copying, so it is good only until the column is compacted
  // or cleared.
  struct TText {
    const unsigned char* Bytes;
    std::uint32_t Length;  // in units
    bool Narrow;           // one byte per unit
  };

  TColumnCells() = default;
  // The column owns its cell objects through plain pointers, and a copy would delete them a second
  // time.
  TColumnCells(const TColumnCells&) = delete;
  TColumnCells& operator=(const TColumnCells&) = delete;
  ~TColumnCells() { Clear(); }

  static bool IsObject(std::uint32_t slot) { return (slot & 1) != 0; }
  int Size() const { return static_cast<int>(slots_.size()); }
  std::uint32_t Slot(int row) const { return slots_[row]; }
  TCell* Object(int row) const {
    std::uint32_t s = slots_[row];
    return IsObject(s) ? objects_[s >> 1] : nullptr;
  }
  // A compact slot's text as stored.
  TText Text(std::uint32_t slot) const {
    // An empty text and an object's slot both read as no text; whoever wants an object's text must
    // ask the object.
    if (slot == 0 || IsObject(slot)) return {nullptr, 0, true};
    // Undoes what Reserve packs: slot 262164 shifted right by 18 is 1, so chunk 0, and (262164 >>
    // 1) & 131071 is 10, the byte offset of the header.
    const unsigned char* h = chunks_[(slot >> (kChunkBits + 1)) - 1].get() + ((slot >> 1) & (kChunkBytes - 1));
    if (*h <= kShortText) return {h + 1, *h, true};
    return {h + 3, static_cast<std::uint32_t>(h[1] | h[2] << 8), *h == kNarrowHeader};
  }
  // A compact cell's text as UTF-16: in place, or widened into buffer.
  std::u16string_view CompactText(int row, UnicodeString& buffer) const {
    // The view points into the chunk for a wide text and into buffer for a narrow one, so it ends
    // with the next use of buffer or the next compaction, whichever applies.
    TText t = Text(slots_[row]);
    if (t.Length == 0) return {};
    if (!t.Narrow) return {reinterpret_cast<const char16_t*>(t.Bytes), t.Length};
    buffer.assign(t.Bytes, t.Bytes + t.Length);
    return buffer;
  }
  const TCellLook& CompactLook(int row) const {
    static const TCellLook plain;
    if (looks_.empty()) return plain;
    // Without the per-row bytes all compact cells have the first look of the table.
    return looks_[cellLooks_.empty() ? 0 : cellLooks_[row]];
  }

  // The look index of a new compact cell with the look; -1 when the table is full.
  int NewCompact(const TCellLook& look) { return LookIndex(look); }
  // An empty compact cell with the look index.
  void InsertCompact(int at, int look) { Insert(at, 0, static_cast<fw::Byte>(look)); }
  // An object keeps its own look; the look byte 0 only keeps cellLooks_ as long as slots_.
  void InsertObject(int at, std::unique_ptr<TCell> cell) { Insert(at, AddObject(std::move(cell)), 0); }
  // The slot is released while it can still be read. Slots and look bytes have to shrink together,
  // since both are indexed by row.
  void Erase(int row) {
    Release(slots_[row]);
    slots_.erase(row);
    if (!cellLooks_.empty()) cellLooks_.erase(row);
    MaybeCompact();
  }
  void Clear() {
    for (TCell* cell : objects_) delete cell;
    objects_.clear();
    freeObjects_.clear();
    slots_.clear();
    cellLooks_.clear();
    chunks_.clear();
    // A full last chunk and no chunk are treated alike: the next text opens a new chunk. The look
    // table is kept, so look indexes handed out before stay good.
    chunkUsed_ = kChunkBytes;
    liveBytes_ = garbageBytes_ = 0;
  }
  void Move(int from, int to) {
    slots_.move(from, to);
    if (!cellLooks_.empty()) cellLooks_.move(from, to);
  }
  void Swap(int a, int b) {
    std::swap(slots_[a], slots_[b]);
    if (!cellLooks_.empty()) std::swap(cellLooks_[a], cellLooks_[b]);
  }
  // Row i takes the cell of row order[i]; scratch is reused between columns.
  void Permute(const std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& scratch) {
    scratch.resize(order.size());
    // Gathered aside first, since writing in place would overwrite cells not yet read. With order
    // {2, 0, 1}, rows A B C become C A B. Only slots move; texts and objects stay where they are.
    for (std::size_t i = 0; i < order.size(); ++i) scratch[i] = slots_[order[i]];
    for (std::size_t i = 0; i < order.size(); ++i) slots_[i] = scratch[i];
    if (cellLooks_.empty()) return;
    for (std::size_t i = 0; i < order.size(); ++i) scratch[i] = cellLooks_[order[i]];
    for (std::size_t i = 0; i < order.size(); ++i) cellLooks_[i] = static_cast<fw::Byte>(scratch[i]);
  }

  // Compact writes: False when the cell needs its object (the caller makes it).
  bool SetText(int row, std::u16string_view text) {
    // The row must hold a compact cell: releasing an object's slot further down would delete the
    // object. Both callers test that first.
    if (text.size() > kLongText) return false;
    std::uint32_t slot = 0;
    std::size_t bytes = 0;
    // The new text is placed before the old one is released, so a full column leaves the row with
    // its old text.
    if (!text.empty() && !Append(text, slot, bytes)) return false;
    std::uint32_t& s = slots_[row];
    if (s != 0) Release(s);
    liveBytes_ += bytes;
    s = slot;
    // Has to follow the store into the slot: Compact copies what the slots point at and would lose
    // a text that no row refers to yet.
    if (garbageBytes_ > liveBytes_) MaybeCompact();
    return true;
  }
  // False means that the table of looks is full; the cell then needs an object to hold its look.
  bool SetLook(int row, const TCellLook& look) {
    int index = LookIndex(look);
    if (index < 0) return false;
    // The bytes per row appear only when a look other than the first is used; until then the rows
    // stand at look 0 without storage, and that is what they are filled with.
    if (index != 0 && cellLooks_.empty()) cellLooks_.assign(slots_.size(), 0);
    if (!cellLooks_.empty()) cellLooks_[row] = static_cast<fw::Byte>(index);
    return true;
  }
  void SetObjectText(int row, std::u16string_view text) {
    if (auto* cell = dynamic_cast<TStringCell*>(Object(row))) cell->text_.Assign(text);
  }
  // Gives a compact cell its object with the same text and look; answers the object.
  TCell* Materialize(int row, TCells* owner) {
    // Asking twice is harmless: a cell that already has its object gets the same one back.
    if (TCell* cell = Object(row)) return cell;
    auto cell = std::make_unique<TStringCell>(owner);
    cell->StoreLook(CompactLook(row));
    UnicodeString buffer;
    cell->text_.Assign(CompactText(row, buffer));
    cell->SetFlags(0);
    TCell* raw = cell.get();
    // The slot is switched to the object before the old text is counted as garbage. The row's look
    // byte stays behind unread, since the object now answers for the look.
    std::uint32_t old = slots_[row];
    slots_[row] = AddObject(std::move(cell));
    Release(old);
    return raw;
  }

  // Chunks count whole, holes and unused tails included. The cell objects and the texts in them
  // are not counted, only the table that points to them.
  std::size_t Bytes() const {
    return slots_.size() * sizeof(std::uint32_t) + cellLooks_.size() + chunks_.size() * kChunkBytes +
           looks_.capacity() * sizeof(TCellLook) + objects_.capacity() * sizeof(TCell*);
  }

 private:
  // Takes the object into the table; answers its slot.
  std::uint32_t AddObject(std::unique_ptr<TCell> cell) {
    std::uint32_t index;
    // Indexes of deleted objects are used again, so the table does not grow while objects come and
    // go.
    if (!freeObjects_.empty()) {
      index = freeObjects_.back();
      freeObjects_.pop_back();
      objects_[index] = cell.release();
    } else {
      // The index shares its 32-bit slot with the marker bit, which leaves it 31 bits.
      if (objects_.size() >= 0x7FFFFFFF) throw fw::EOutOfMemory(u"Too many cell objects");
      index = static_cast<std::uint32_t>(objects_.size());
      // Ownership is let go only after the table has the pointer: if push_back throws, the
      // unique_ptr still deletes the cell.
      objects_.push_back(cell.get());
      cell.release();
    }
    // Object 5 gets slot 11: the index moves up one bit and bit 0 marks an object.
    return index << 1 | 1;
  }
  void Insert(int at, std::uint32_t slot, fw::Byte look) {
    // The bytes for the existing rows must be made before the slot goes in; the new row's byte is
    // added below, and both arrays end up equally long. A negative at appends.
    if (look != 0 && cellLooks_.empty()) cellLooks_.assign(slots_.size(), 0);
    if (at < 0) {
      slots_.push_back(slot);
      if (!cellLooks_.empty()) cellLooks_.push_back(look);
    } else {
      slots_.insert(at, slot);
      if (!cellLooks_.empty()) cellLooks_.insert(at, look);
    }
  }
  // Cells made in a row tend to share a look, so the last answer is tried before the table is
  // searched. Looks are never removed, so an index stays valid.
  int LookIndex(const TCellLook& look) {
    if (lastLook_ >= 0 && looks_[lastLook_] == look) return lastLook_;
    for (std::size_t i = 0; i < looks_.size(); ++i)
      if (looks_[i] == look) return lastLook_ = static_cast<int>(i);
    if (looks_.size() >= kMaxLooks) return -1;
    looks_.push_back(look);
    return lastLook_ = static_cast<int>(looks_.size() - 1);
  }
  // The bytes a compact slot's text takes in the chunks (header included).
  std::size_t Footprint(std::uint32_t slot) const {
    // Must give the same number as bytes in Reserve, or the live and garbage totals drift apart.
    // Five narrow units take 6 bytes, 200 narrow ones 203, and five wide ones 13.
    TText t = Text(slot);
    if (t.Length == 0) return 0;
    return (t.Narrow ? t.Length : 2 * t.Length) + (t.Narrow && t.Length <= kShortText ? 1 : 3);
  }
  // Room for a text of length units at the chunks' end: writes its header, answers where
  // its units go (nullptr when the column's chunks are all used), its slot and its bytes
  // with the header.
  unsigned char* Reserve(std::size_t length, bool narrow, std::uint32_t& slot, std::size_t& bytes) {
    std::size_t head = narrow && length <= kShortText ? 1 : 3;
    bytes = head + (narrow ? length : 2 * length);
    // A wide header is 3 bytes, so it has to start on an odd offset for the units to land on an
    // even one. With 0 bytes used the text starts at 1 and its units at 4; with 5 used nothing is
    // skipped.
    std::size_t at = chunkUsed_ + (!narrow && ((chunkUsed_ + head) & 1) ? 1 : 0);
    // What is left of the current chunk is given up when the text does not fit. A compact text is
    // at most 4096 units, 8195 bytes when wide, so it always fits a fresh chunk.
    if (at + bytes > kChunkBytes) {
      if (chunks_.size() >= kMaxChunks) return nullptr;
      chunks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kChunkBytes));
      at = !narrow && (head & 1) ? 1 : 0;
    }
    unsigned char* h = chunks_.back().get() + at;
    if (head == 1) {
      h[0] = static_cast<unsigned char>(length);
    } else {
      h[0] = narrow ? kNarrowHeader : kWideHeader;
      h[1] = static_cast<unsigned char>(length & 0xFF);
      h[2] = static_cast<unsigned char>(length >> 8);
    }
    // The size of chunks_ is the last chunk's number plus one, so a slot with a text is never 0,
    // not even at offset 0. Chunk 0 and offset 10 give 1 << 18 | 20 = 262164; bit 0 stays clear.
    slot = static_cast<std::uint32_t>(chunks_.size()) << (kChunkBits + 1) | static_cast<std::uint32_t>(at) << 1;
    chunkUsed_ = at + bytes;
    return h + head;
  }
  // Copies a text into the chunks; answers its slot and its bytes.
  bool Append(std::u16string_view text, std::uint32_t& slot, std::size_t& bytes) {
    // OR-ing all units shows in one pass whether any has a bit above the low eight: a single such
    // unit makes the whole text wide.
    unsigned units = 0;
    for (char16_t c : text) units |= c;
    bool narrow = units < 256;
    unsigned char* to = Reserve(text.size(), narrow, slot, bytes);
    if (!to) return false;
    if (narrow) {
      for (std::size_t i = 0; i < text.size(); ++i) to[i] = static_cast<unsigned char>(text[i]);
    } else {
      CopyUnits(reinterpret_cast<char16_t*>(to), text.data(), text.size());
    }
    return true;
  }
  // Deletes an object and frees its index, but only moves a text's bytes from live to garbage: the
  // text stays readable in its chunk until a compaction. It does not change the slot, which the
  // caller must replace.
  void Release(std::uint32_t s) {
    if (IsObject(s)) {
      delete objects_[s >> 1];
      objects_[s >> 1] = nullptr;
      freeObjects_.push_back(s >> 1);
      return;
    }
    std::size_t bytes = Footprint(s);
    liveBytes_ -= bytes;
    garbageBytes_ += bytes;
  }
  // Texts replaced or deleted leave holes; once they outweigh the live texts, the live
  // texts are copied into fresh chunks in row order.
  void MaybeCompact() {
    // Both tests count: below 512 KiB of garbage a small column is left alone, and above that a
    // copy always sheds more bytes than it moves.
    if (garbageBytes_ > liveBytes_ && garbageBytes_ >= 4 * kChunkBytes) Compact();
  }
  void Compact() {
    std::vector<std::unique_ptr<unsigned char[]>> old;
    // The old chunks stay alive in old until the end, as the copies read from them while Reserve
    // fills new ones.
    old.swap(chunks_);
    chunkUsed_ = kChunkBytes;
    for (std::size_t row = 0; row < slots_.size(); ++row) {
      std::uint32_t& s = slots_[row];
      if (s == 0 || IsObject(s)) continue;
      // Decoded here, since Text looks into chunks_ and would search the new chunks with an old
      // slot. All of it must be read before Reserve writes the new slot into s.
      const unsigned char* h = old[(s >> (kChunkBits + 1)) - 1].get() + ((s >> 1) & (kChunkBytes - 1));
      bool narrow = *h <= kShortText || *h == kNarrowHeader;
      std::size_t length = *h <= kShortText ? *h : static_cast<std::size_t>(h[1] | h[2] << 8);
      const unsigned char* from = h + (*h <= kShortText ? 1 : 3);
      // The live texts fit: they fitted with the holes.
      std::size_t bytes = 0;
      unsigned char* to = Reserve(length, narrow, s, bytes);
      std::memcpy(to, from, narrow ? length : 2 * length);
    }
    // liveBytes_ stays as it is: a text takes the same number of bytes wherever it lies.
    garbageBytes_ = 0;
  }

  TBlockArray<std::uint32_t> slots_;
  TBlockArray<fw::Byte> cellLooks_;  // empty while every compact cell has look 0
  // Owned by the column. A null entry belongs to a deleted object, and its index waits in
  // freeObjects_.
  std::vector<TCell*> objects_;
  std::vector<std::uint32_t> freeObjects_;
  std::vector<std::unique_ptr<unsigned char[]>> chunks_;
  // Bytes used of the last chunk only; earlier chunks are never added to.
  std::size_t chunkUsed_ = kChunkBytes;
  std::size_t liveBytes_ = 0;
  std::size_t garbageBytes_ = 0;
  std::vector<TCellLook> looks_;
  int lastLook_ = -1;
};

// The stand-in GetCell answers for a compact text cell: reads and writes the cell's slot,
// and forwards to the cell's object once the cell has one.
class TTextCellHandle final : public TStringCell {
 public:
  // Called on the base class by name, because the override below does nothing while no cell is
  // bound.
  explicit TTextCellHandle(TCells* owner) : TStringCell(owner) { TCell::SetFlags(0); }
  void Bind(TColumnCells* list, int row) {
    list_ = list;
    row_ = row;
  }
  void Unbind() { list_ = nullptr; }
  bool IsOn(const TColumnCells* list, int row) const { return list_ == list && row_ == row; }
  bool Bound() const { return list_ != nullptr; }
  const TColumnCells* List() const { return list_; }
  // Handed out by reference so that TCells can shift it when rows move.
  int& Row() { return row_; }

  bool GetAsBoolean() override { return Real() ? Real()->GetAsBoolean() : TStringCell::GetAsBoolean(); }
  fw::TDateTime GetAsDateTime() override { return Real() ? Real()->GetAsDateTime() : TStringCell::GetAsDateTime(); }
  double GetAsFloat() override { return Real() ? Real()->GetAsFloat() : TStringCell::GetAsFloat(); }
  int GetAsInteger() override { return Real() ? Real()->GetAsInteger() : TStringCell::GetAsInteger(); }
  UnicodeString GetAsString() override { return Real() ? Real()->GetAsString() : TStringCell::GetAsString(); }
  void SetAsBoolean(bool v) override { if (TCell* r = Real()) r->SetAsBoolean(v); else TStringCell::SetAsBoolean(v); }
  void SetAsDateTime(fw::TDateTime v) override {
    if (TCell* r = Real()) r->SetAsDateTime(v);
    else TStringCell::SetAsDateTime(v);
  }
  void SetAsFloat(double v) override { if (TCell* r = Real()) r->SetAsFloat(v); else TStringCell::SetAsFloat(v); }
  void SetAsInteger(int v) override { if (TCell* r = Real()) r->SetAsInteger(v); else TStringCell::SetAsInteger(v); }
  void SetAsString(const UnicodeString& v) override {
    if (TCell* r = Real()) r->SetAsString(v);
    else TStringCell::SetAsString(v);
  }
  void Clear() override { if (TCell* r = Real()) r->Clear(); else TStringCell::Clear(); }

  TCellLook Look() const override {
    if (TCell* r = Real()) return r->Look();
    return list_ ? list_->CompactLook(row_) : TCellLook{};
  }
  // Stays compact as long as the column's table has room for the look; otherwise the cell gets an
  // object that carries it.
  void StoreLook(const TCellLook& look) override {
    if (!list_) return;
    if (TCell* r = Real()) r->StoreLook(look);
    else if (!list_->SetLook(row_, look)) Materialize()->StoreLook(look);
  }
  UnicodeString Hint() const override { return Real() ? Real()->Hint() : UnicodeString(); }
  // A slot has no room for a hint, so a non-empty one turns the cell into an object. An empty hint
  // is what a compact cell has anyway and costs nothing. The integer value and the flags follow
  // the same rule with 0.
  void SetHint(const UnicodeString& v) override {
    if (TCell* r = Real()) r->SetHint(v);
    else if (list_ && !v.empty()) Materialize()->SetHint(v);
  }
  int IntValue() const override { return Real() ? Real()->IntValue() : 0; }
  void SetIntValue(int v) override {
    if (TCell* r = Real()) r->SetIntValue(v);
    else if (list_ && v != 0) Materialize()->SetIntValue(v);
  }
  fw::Byte Flags() const override { return Real() ? Real()->Flags() : 0; }
  void SetFlags(fw::Byte v) override {
    if (TCell* r = Real()) r->SetFlags(v);
    else if (list_ && v != 0) Materialize()->SetFlags(v);
  }

 protected:
  std::u16string_view TextView() const override {
    return list_ ? list_->CompactText(row_, wide_) : std::u16string_view();
  }
  void StoreText(std::u16string_view text) override {
    if (!list_) return;
    // A text the compact form cannot hold goes into the cell's own object.
    if (!Real() && list_->SetText(row_, text)) return;
    // Also reached when the cell has its object already; then this changes nothing and the text
    // goes to that object.
    Materialize();
    list_->SetObjectText(row_, text);
  }

 private:
  TCell* Real() const { return list_ ? list_->Object(row_) : nullptr; }
  TCell* Materialize() { return list_->Materialize(row_, Owner()); }

  TColumnCells* list_ = nullptr;
  int row_ = -1;
  mutable UnicodeString wide_;
};

// ---- TCells ---------------------------------------------------------------------------

TCells::TCells(TTabulonGridModel* grid, TTabulonColumns* columns) : grid_(grid), columns_(columns) {
  for (auto& h : handles_) h = std::make_unique<TTextCellHandle>(this);
}

TCells::~TCells() {
  ClearRows();
  ClearColumns();
}

void TCells::CheckRow(int row) const {
  if (row < 0 || row >= RowCount()) IndexError(row);
}
void TCells::CheckCol(int col) const {
  if (col < 0 || col >= ColumnCount()) IndexError(col);
}

TCell* TCells::GetCell(int col, int row) {
  CheckCol(col);
  CheckRow(row);
  // Set before the cell is handed out, since cells take their row from here and CellChanged
  // reports this position.
  CurrentCol = col;
  CurrentRow = row;
  TColumnCells* list = columnLists_[col].get();
  if (TCell* cell = list->Object(row)) return cell;
  return Handle(list, row);
}

TCell* TCells::Handle(TColumnCells* list, int row) {
  for (auto& h : handles_)
    if (h->IsOn(list, row)) return h.get();
  for (int tries = 0; tries < kHandles; ++tries) {
    TTextCellHandle* h = handles_[nextHandle_].get();
    nextHandle_ = (nextHandle_ + 1) % kHandles;
    if (h == pinned_) continue;
    h->Bind(list, row);
    return h;
  }
  return nullptr;  // not reached: only one stand-in is ever pinned
}

void TCells::HandlesInserted(int at, int count) {
  for (auto& h : handles_)
    if (h->Bound() && h->Row() >= at) h->Row() += count;
}

void TCells::HandlesErased(int row) {
  for (auto& h : handles_) {
    if (!h->Bound()) continue;
    if (h->Row() == row) h->Unbind();
    else if (h->Row() > row) --h->Row();
  }
}

// Follows the rows between the two places: moving row 1 to 3 takes 1 to 3, 2 to 1 and 3 to 2.
void TCells::HandlesMoved(int from, int to) {
  for (auto& h : handles_) {
    if (!h->Bound()) continue;
    int& r = h->Row();
    if (r == from) r = to;
    else if (from < to && r > from && r <= to) --r;
    else if (to < from && r >= to && r < from) ++r;
  }
}

void TCells::HandlesSwapped(int a, int b) {
  for (auto& h : handles_) {
    if (!h->Bound()) continue;
    if (h->Row() == a) h->Row() = b;
    else if (h->Row() == b) h->Row() = a;
  }
}

void TCells::HandlesDropped(const TColumnCells* list) {
  for (auto& h : handles_)
    if (!list || h->List() == list) h->Unbind();
}

// Answers the row word for a record: the marker bit with the record's number. selected_ and
// ParentRow hold pointers to records, so records_ must not move its elements when it grows.
std::uint32_t TCells::NewRecord(int height) {
  std::uint32_t id;
  if (!freeRecords_.empty()) {
    id = freeRecords_.back();
    freeRecords_.pop_back();
  } else {
    // The number has to stay below the marker bit, or the two would mix in the row word.
    if (records_.size() >= kRecordBit) throw fw::EOutOfMemory(u"Too many row records");
    id = static_cast<std::uint32_t>(records_.size());
    records_.emplace_back();
  }
  TRow& r = records_[id];
  // Every field is written, because a reused record still has the values of the row it served
  // before.
  r.ChildCount = 0;
  r.Expanded = true;
  r.Level = -1;
  r.Indent = 0;
  r.ParentRow = nullptr;
  r.Height = height;
  r.Selected = false;
  r.Shown = true;
  r.Visible = true;
  r.listed_ = false;
  r.id_ = id;
  return kRecordBit | id;
}

// A row without special state is just its height in the word. A negative height cannot be stored
// that way and gets a record.
std::uint32_t TCells::PlainRow(int height) {
  return height >= 0 ? static_cast<std::uint32_t>(height) : NewRecord(height);
}

void TCells::ReleaseRecord(std::uint32_t word) {
  if (!(word & kRecordBit)) return;
  std::uint32_t id = word & ~kRecordBit;
  TRow& r = records_[id];
  // Taken off the list before the record is free for reuse; otherwise ClearSelection would later
  // change a different row.
  if (r.listed_) selected_.erase(std::find(selected_.begin(), selected_.end(), &r));
  r.listed_ = false;
  freeRecords_.push_back(id);
}

// Turns a plain row into one with a record, even if the caller only reads. The word held the
// height, which moves into the record. Use PeekRow or the Row getters to look without that cost.
TRow* TCells::GetRow(int row) {
  CheckRow(row);
  std::uint32_t& w = rowWords_[row];
  if (!(w & kRecordBit)) w = NewRecord(static_cast<int>(w));
  return &records_[w & ~kRecordBit];
}

TRow* TCells::PeekRow(int row) {
  CheckRow(row);
  std::uint32_t w = rowWords_[row];
  return (w & kRecordBit) ? &records_[w & ~kRecordBit] : nullptr;
}

int TCells::IndexOfRow(const TRow* record) const {
  if (!record) return -1;
  std::uint32_t id = record->id_;
  // Checks that the address is that record's own place here, so a record of another TCells gives
  // -1. The search below then goes through all rows.
  if (id >= records_.size() || &records_[id] != record) return -1;
  std::uint32_t word = kRecordBit | id;
  for (int i = 0; i < RowCount(); ++i)
    if (rowWords_[i] == word) return i;
  return -1;
}

// For a plain row these getters answer fixed values: indent 0, level -1, not selected, displayed,
// expanded. They must equal what NewRecord fills in, or a row would change merely by getting its
// record.
int TCells::RowHeight(int row) const {
  CheckRow(row);
  const TRow* r = Record(row);
  return r ? r->Height : static_cast<int>(rowWords_[row]);
}
int TCells::RowIndent(int row) const {
  CheckRow(row);
  const TRow* r = Record(row);
  return r ? r->Indent : 0;
}
int TCells::RowLevel(int row) const {
  CheckRow(row);
  const TRow* r = Record(row);
  return r ? r->Level : -1;
}
bool TCells::RowSelected(int row) const {
  CheckRow(row);
  const TRow* r = Record(row);
  return r && r->Selected;
}
bool TCells::RowDisplayed(int row) const {
  CheckRow(row);
  const TRow* r = Record(row);
  return !r || r->Displayed();
}
bool TCells::RowExpanded(int row) const {
  CheckRow(row);
  const TRow* r = Record(row);
  return !r || r->Expanded;
}

void TCells::SetRowHeight(int row, int height) {
  CheckRow(row);
  std::uint32_t& w = rowWords_[row];
  // A plain row stays plain when it can; a negative height goes through a record.
  if (!(w & kRecordBit) && height >= 0) w = static_cast<std::uint32_t>(height);
  else GetRow(row)->Height = height;
}

// The tree is known only from the indents of the following rows, up to the first that is not
// deeper. With indents 0 1 2 1 0, row 0 has 3 descendants.
int TCells::CountDescendants(int row) const {
  int indent = RowIndent(row);
  int n = 0;
  for (int i = row + 1; i < RowCount() && RowIndent(i) > indent; ++i) ++n;
  return n;
}

// Deeper rows are passed over without ending the count: with indents 0 1 2 1 0, row 0 has 2
// children.
int TCells::CountChildren(int row) const {
  int indent = RowIndent(row);
  int n = 0;
  for (int i = row + 1; i < RowCount(); ++i) {
    int k = RowIndent(i);
    if (k <= indent) break;
    if (k == indent + 1) ++n;
  }
  return n;
}

std::size_t TCells::SlotBytes() const {
  std::size_t n = rowWords_.size() * sizeof(std::uint32_t);
  for (const auto& list : columnLists_) n += list->Bytes();
  return n;
}

namespace {
// A child row's cells start with font colour 0; other cells take the font colour of the column.
TCellLook NewCellLook(TTabulonCustomColumn* column, bool child) {
  return {column->Color(), child ? TColor(0) : column->Font().Color(), static_cast<fw::Byte>(column->Font().Style().Bits())};
}
}  // namespace

// Answers -1 for a column without text cells and also when its look table is full; AddRows then
// makes the cells one by one.
int TCells::CompactLookFor(int columnIndex, TColumnCells& list, CreateVariant variant) {
  TTabulonCustomColumn* column = columns_->GetColumn(columnIndex);
  if (!IsTextKind(column->CellKind)) return -1;
  return list.NewCompact(NewCellLook(column, variant == CreateVariant::Child));
}

// The list is passed in because AddColumn and InsertColumn fill one that is not yet among
// columnLists_. A negative at appends.
void TCells::CreateCellFor(int columnIndex, TColumnCells& list, CreateVariant variant, int at) {
  TTabulonCustomColumn* column = columns_->GetColumn(columnIndex);
  TCellLook look = NewCellLook(column, variant == CreateVariant::Child);
  if (IsTextKind(column->CellKind)) {
    int index = list.NewCompact(look);
    if (index >= 0) {
      list.InsertCompact(at, index);
      return;
    }
  }
  std::unique_ptr<TCell> cell;
  switch (column->CellKind) {
    case 0:
      // Inserted cells of this kind store a number, while appended and child rows get a cell that
      // shows its row number.
      if (variant == CreateVariant::Insert || variant == CreateVariant::InsertRows) cell = std::make_unique<TIntegerCell>(this);
      else cell = std::make_unique<TIncrementCell>(this);
      break;
    case 1: cell = std::make_unique<TBooleanCell>(this); break;
    case 3: cell = std::make_unique<TDateTimeCell>(this); break;
    case 4: cell = std::make_unique<TFloatCell>(this); break;
    case 6:
      // Inserted and child rows hold plain text here, which may be empty; other new cells start
      // with a GUID of their own.
      if (variant == CreateVariant::InsertRows || variant == CreateVariant::Child) cell = std::make_unique<TStringCell>(this);
      else cell = std::make_unique<TGuidCell>(this);
      break;
    case 7: cell = std::make_unique<TIntegerCell>(this); break;
    case 11: {
      auto v = std::make_unique<TVirtualCell>(this);
      v->Bind(column);
      cell = std::move(v);
      break;
    }
    default: cell = std::make_unique<TStringCell>(this); break;
  }
  cell->SetFontStyle(TFontStyles::FromBits(look.FontStyle));
  cell->SetFontColor(look.FontColor);
  cell->SetColor(look.Color);
  // The look set above is not reported while the cell is muted; from here on changes are.
  cell->SetMuted(false);
  list.InsertObject(at, std::move(cell));
}

void TCells::AddRows(int count) {
  // Compact cells of one column and call are alike: their slot is made once.
  std::vector<int>& compact = newLooks_;
  // A member serves as the buffer, so appending rows one at a time does not allocate each time.
  compact.resize(ColumnCount());
  for (int c = 0; c < ColumnCount(); ++c) compact[c] = CompactLookFor(c, *columnLists_[c], CreateVariant::Add);
  for (int n = 0; n < count; ++n) {
    rowWords_.push_back(PlainRow(DefaultRowHeight));
    ++displayedRowCount_;
    if (countsValid_) {
      // A displayed row appended: its range is itself plus the ranges below it.
      int i = RowCount();
      // Keeps the tree valid while rows are appended, without a rebuild. For i = 12 the lowest set
      // bit is 4, so the entry covers rows 9 to 12: 1 for the new row plus CountsPrefix(11) -
      // CountsPrefix(8).
      counts_.push_back(1 + CountsPrefix(i - 1) - CountsPrefix(i - (i & -i)));
    }
    for (int c = 0; c < ColumnCount(); ++c) {
      if (compact[c] >= 0) columnLists_[c]->InsertCompact(-1, compact[c]);
      else CreateCellFor(c, *columnLists_[c], CreateVariant::Add, -1);
    }
  }
  Sorted = false;
}

void TCells::InsertRows(int index, int count) {
  // An index equal to RowCount is allowed and appends.
  if (index < 0 || index > RowCount()) IndexError(index);
  for (int n = 0; n < count; ++n) {
    for (int c = 0; c < ColumnCount(); ++c) CreateCellFor(c, *columnLists_[c], CreateVariant::InsertRows, index);
    rowWords_.insert(index, PlainRow(DefaultRowHeight));
    ++displayedRowCount_;
    HandlesInserted(index, 1);
  }
  // Rows behind the new ones change their place in the tree, so it is dropped as a whole and built
  // again when next needed.
  if (count > 0) CountsInvalid();
  Sorted = false;
}

// The caller chooses the position. Children and descendants are found by walking the rows after
// the parent, so the new row belongs among those.
void TCells::InsertChildRow(int parentIndex, int position) {
  TRow* parent = GetRow(parentIndex);
  if (position < 0 || position > RowCount()) IndexError(position);
  std::uint32_t word = NewRecord(DefaultRowHeight);
  TRow* r = &records_[word & ~kRecordBit];
  r->ParentRow = parent;
  // Hidden from the start if the parent is collapsed or itself hidden by a collapsed row above it.
  r->Shown = parent->Expanded && parent->Shown;
  r->Indent = parent->Indent + 1;
  parent->ChildCount++;
  bool displayed = r->Displayed();
  rowWords_.insert(position, word);
  if (displayed) ++displayedRowCount_;
  for (int c = 0; c < ColumnCount(); ++c) CreateCellFor(c, *columnLists_[c], CreateVariant::Child, position);
  HandlesInserted(position, 1);
  CountsInvalid();
}

void TCells::DeleteRow(int row) {
  CheckRow(row);
  HandlesErased(row);
  for (auto& list : columnLists_) list->Erase(row);
  // The counter counts rows that are both shown and visible; a row hidden by a collapsed
  // parent was never counted.
  if (RowDisplayed(row)) --displayedRowCount_;
  // Comes after RowDisplayed, which reads the record, and before the erase, which loses the word.
  ReleaseRecord(rowWords_[row]);
  rowWords_.erase(row);
  CountsInvalid();
}

namespace {
// to is the item's final index, counted after the removal: moving 1 to 3 in A B C D gives A C D B.
template <typename V>
void MoveItem(V& v, int from, int to) {
  auto item = std::move(v[from]);
  v.erase(v.begin() + from);
  v.insert(v.begin() + to, std::move(item));
}
}  // namespace

void TCells::MoveRow(int from, int to) {
  CheckRow(from);
  CheckRow(to);
  rowWords_.move(from, to);
  for (auto& list : columnLists_) list->Move(from, to);
  HandlesMoved(from, to);
  if (from != to) CountsInvalid();
  Sorted = false;
}

// Swaps two rows without marking the order as lost, because Sort itself is built on it. The number
// of displayed rows stays the same.
void TCells::Exchange(int a, int b) {
  if (countsValid_ && RowDisplayed(a) != RowDisplayed(b)) {
    // If a is displayed and b is not, position a loses one and b gains one. Read before the swap,
    // while the rows are still in their old places.
    int d = RowDisplayed(a) ? 1 : -1;
    CountsUpdate(a, -d);
    CountsUpdate(b, d);
  }
  std::swap(rowWords_[a], rowWords_[b]);
  for (auto& list : columnLists_) list->Swap(a, b);
  HandlesSwapped(a, b);
}

void TCells::ExchangeRows(int a, int b) {
  CheckRow(a);
  CheckRow(b);
  Exchange(a, b);
}

// order[i] is the old row that comes to stand at i, and it must name each row exactly once.
void TCells::Permute(const std::vector<std::uint32_t>& order) {
  bool anyBound = false;
  for (auto& h : handles_) anyBound = anyBound || h->Bound();
  if (anyBound) {
    std::vector<std::uint32_t> inverse(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) inverse[order[i]] = static_cast<std::uint32_t>(i);
    for (auto& h : handles_)
      if (h->Bound()) h->Row() = static_cast<int>(inverse[h->Row()]);
  }
  CountsInvalid();
  // Gathered through one scratch array of the row count, reused for every column.
  std::vector<std::uint32_t> scratch(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) scratch[i] = rowWords_[order[i]];
  for (std::size_t i = 0; i < order.size(); ++i) rowWords_[i] = scratch[i];
  for (auto& list : columnLists_) list->Permute(order, scratch);
}

void TCells::ClearRows() {
  HandlesDropped(nullptr);
  for (auto& list : columnLists_) list->Clear();
  rowWords_.clear();
  records_.clear();
  freeRecords_.clear();
  selected_.clear();
  CountsInvalid();
  displayedRowCount_ = 0;
  Sorted = false;
}

void TCells::SetRowSelected(int row, bool flag) {
  CheckRow(row);
  if (!flag && !Record(row)) return;  // a plain row is not selected
  TRow* r = GetRow(row);
  r->Selected = flag;
  // A deselected row stays in selected_ with its flag off, and listed_ keeps it from being entered
  // twice when it is selected again. Counts must therefore test the flag and not use the list's
  // length.
  if (flag && !r->listed_) {
    r->listed_ = true;
    selected_.push_back(r);
  }
}

// Answers how many rows were really selected. The work depends on the list and not on the number
// of rows.
int TCells::ClearSelection() {
  int n = 0;
  for (TRow* r : selected_) {
    n += r->Selected ? 1 : 0;
    r->Selected = false;
    r->listed_ = false;
  }
  selected_.clear();
  return n;
}

int TCells::SelectedCount() const {
  int n = 0;
  for (const TRow* r : selected_) n += r->Selected ? 1 : 0;
  return n;
}

void TCells::SetRowShown(int row, bool flag) {
  CheckRow(row);
  if (flag && !Record(row)) return;  // a plain row is shown and visible
  TRow* r = GetRow(row);
  if (r->Shown == flag) return;
  bool before = r->Displayed();
  r->Shown = flag;
  // A row is displayed only when shown and visible, so the change may be nothing: showing a row
  // that is not visible gives 0 and leaves the counts alone.
  int delta = static_cast<int>(r->Displayed()) - static_cast<int>(before);
  displayedRowCount_ += delta;
  if (delta && countsValid_) CountsUpdate(row, delta);
}

void TCells::SetRowVisible(int row, bool flag) {
  CheckRow(row);
  if (flag && !Record(row)) return;  // a plain row is shown and visible
  TRow* r = GetRow(row);
  if (r->Visible == flag) return;
  bool before = r->Displayed();
  r->Visible = flag;
  int delta = static_cast<int>(r->Displayed()) - static_cast<int>(before);
  displayedRowCount_ += delta;
  if (delta && countsValid_) CountsUpdate(row, delta);
}

// Builds a binary indexed tree in one pass: entry i sums the i & -i rows ending at row i - 1 and
// is passed on to the next larger range. Displayed flags 1 0 1 1 give entries 1, 1, 1 and 3 behind
// an unused entry 0.
void TCells::CountsBuild() {
  int n = RowCount();
  counts_.assign(n + 1, 0);
  for (int i = 1; i <= n; ++i) {
    counts_[i] += RowDisplayed(i - 1) ? 1 : 0;
    int up = i + (i & -i);
    if (up <= n) counts_[up] += counts_[i];
  }
  countsValid_ = true;
}

// Displayed rows among the first n. With the entries 1, 1, 1, 3, n = 3 adds entries 3 and 2 and
// gives 2.
int TCells::CountsPrefix(int n) const {
  int sum = 0;
  for (int i = n; i > 0; i -= i & -i) sum += counts_[i];
  return sum;
}

// Touches each entry whose range holds the row: row 0 of four changes entries 1, 2 and 4.
void TCells::CountsUpdate(int row, int delta) {
  for (int i = row + 1; i < static_cast<int>(counts_.size()); i += i & -i) counts_[i] += delta;
}

int TCells::DisplayedBefore(int row) {
  row = std::clamp(row, 0, RowCount());
  // With no row hidden the answer is the row itself, so a grid that hides nothing never builds the
  // tree.
  if (displayedRowCount_ == RowCount()) return row;
  if (!countsValid_) CountsBuild();
  return CountsPrefix(row);
}

// The counterpart of DisplayedBefore: finds the row of the index-th displayed row, or -1 when
// there are not that many.
int TCells::DisplayedRowAt(int index) {
  if (index < 0 || index >= displayedRowCount_) return -1;
  if (displayedRowCount_ == RowCount()) return index;
  if (!countsValid_) CountsBuild();
  // Descends the ranges: the largest position whose prefix stays below index + 1.
  int n = RowCount(), pos = 0, left = index + 1;
  int step = 1;
  while (step * 2 <= n) step *= 2;
  // Flags 1 0 1 1 and index 1 look for the second displayed row, left = 2. Step 4 has 3, too many;
  // step 2 has 1, so pos = 2 and left = 1; step 1 has 1, not below 1. Row 2 is the answer.
  for (; step > 0; step /= 2) {
    if (pos + step <= n && counts_[pos + step] < left) {
      pos += step;
      left -= counts_[pos];
    }
  }
  return pos < n ? pos : -1;
}

// Mirrors a change already made to the column list; bit 7 of kind is ignored. Kinds 3 and 4 use
// the indexes, so the order of these calls must be that of the changes.
void TCells::ColumnsChanged(int kind, int a, int b) {
  switch (kind & 0x7F) {
    case 0: AddColumn(); break;
    case 1: DeleteColumn(a); break;
    case 2: ClearColumns(); break;
    case 3: InsertColumn(a); break;
    case 4: MoveColumn(a, b); break;
    default: break;
  }
}

void TCells::AddColumn() {
  if (ColumnCount() >= MaxColumns) throw fw::EListError(u"Too many columns");
  auto list = std::make_unique<TColumnCells>();
  // Built for the column just appended to the column list.
  int last = columns_->Count() - 1;
  // The list is filled before it joins columnLists_, so a failure on the way leaves the existing
  // columns as they were.
  for (int r = 0; r < RowCount(); ++r) CreateCellFor(last, *list, CreateVariant::Add, -1);
  columnLists_.push_back(std::move(list));
}

void TCells::InsertColumn(int index) {
  if (ColumnCount() >= MaxColumns) throw fw::EListError(u"Too many columns");
  if (index < 0 || index > ColumnCount()) IndexError(index);
  auto list = std::make_unique<TColumnCells>();
  // The new column must already stand at index in the column list. Cells are appended here since
  // the list is built in row order.
  for (int r = 0; r < RowCount(); ++r) CreateCellFor(index, *list, CreateVariant::Insert, -1);
  columnLists_.insert(columnLists_.begin() + index, std::move(list));
  Sorted = false;
}

// Called when no column is left. Unlike ClearRows it has no cells to clear, because they went with
// their columns.
void TCells::DropAllRows() {
  HandlesDropped(nullptr);
  rowWords_.clear();
  records_.clear();
  freeRecords_.clear();
  selected_.clear();
  CountsInvalid();
  displayedRowCount_ = 0;
}

void TCells::DeleteColumn(int index) {
  CheckCol(index);
  HandlesDropped(columnLists_[index].get());
  columnLists_.erase(columnLists_.begin() + index);
  // Rows do not exist without columns: removing the last column removes them all.
  if (columnLists_.empty()) DropAllRows();
}

void TCells::ClearColumns() {
  HandlesDropped(nullptr);
  columnLists_.clear();
  DropAllRows();
}

void TCells::MoveColumn(int from, int to) {
  CheckCol(from);
  CheckCol(to);
  MoveItem(columnLists_, from, to);
}

// Reports the current position, so whoever changes a cell must have fetched it last or set that
// position.
void TCells::CellChanged() {
  if (OnCellChange) OnCellChange(this, CurrentCol, CurrentRow);
  Sorted = false;
}

void TCells::SetCellText(int col, int row, std::u16string_view text) {
  CheckCol(col);
  CheckRow(row);
  TColumnCells* list = columnLists_[col].get();
  // A row without its object is a compact text cell; a text too long for the compact
  // form takes the stand-in's way, which gives the cell its object.
  if (!list->Object(row) && list->SetText(row, text)) {
    // No GetCell has run on this path, so the position is set by hand for the change event.
    CurrentCol = col;
    CurrentRow = row;
    CellChanged();
    return;
  }
  GetCell(col, row)->SetAsString(UnicodeString(text));
}

void TCells::CompareCells(TCell* cell1, TCell* cell2, int& compare) {
  // Without a handler compare keeps the caller's value, which in a custom sort is 0: all rows are
  // equal.
  if (OnCompareCells) OnCompareCells(this, cell1, cell2, compare);
}

// ---- sorting --------------------------------------------------------------------------

std::array<int, 4> ParseIPText(std::u16string_view text) {
  std::array<int, 4> groups{0, 0, 0, 0};
  int slot = 0;
  UnicodeString digits;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'0' && c <= u'9') digits += c;
    if (c == u'.' || i + 1 == text.size()) {
      int v = fw::StrToInt(digits);  // an empty group raises the conversion error
      if (slot < 4) groups[slot++] = v;
      digits.clear();
    }
  }
  return groups;
}

int CompareIPText(std::u16string_view a, std::u16string_view b) {
  auto ga = ParseIPText(a), gb = ParseIPText(b);
  for (int i = 3; i >= 0; --i)
    if (ga[i] != gb[i]) return ga[i] < gb[i] ? -1 : 1;
  return 0;
}

namespace {
template <typename T>
int Cmp(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Folds only A to Z, so other capitals keep their own value. FoldAZ below has to fold the same
// letters, or both ways of sorting would order texts differently.
UnicodeString LowerAZ(UnicodeString s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}
}  // namespace

void TCells::Sort(int col, TSortType sortType, bool fullResort, bool descending) {
  // compare(P, C): <0 when P sorts before C.
  std::function<int(TCell*, TCell*)> compare;
  switch (sortType) {
    case TSortType::stAlphabetic:
      compare = [](TCell* p, TCell* c) { return fw::CompareStr(p->GetAsString(), c->GetAsString()); };
      break;
    case TSortType::stBoolean:
      compare = [](TCell* p, TCell* c) { return Cmp<int>(p->GetAsBoolean(), c->GetAsBoolean()); };
      break;
    case TSortType::stCaseInsensitive:
      compare = [](TCell* p, TCell* c) { return fw::CompareStr(LowerAZ(p->GetAsString()), LowerAZ(c->GetAsString())); };
      break;
    case TSortType::stCustom:
      compare = [this](TCell* p, TCell* c) {
        int r = 0;
        CompareCells(p, c, r);
        return r;
      };
      break;
    case TSortType::stNumeric:
      compare = [](TCell* p, TCell* c) { return Cmp(p->GetAsFloat(), c->GetAsFloat()); };
      break;
    case TSortType::stDate:
      compare = [](TCell* p, TCell* c) { return Cmp(p->GetAsDateTime(), c->GetAsDateTime()); };
      break;
    case TSortType::stIP:
      // The predicates of this type are exchanged: ascending puts the greatest first.
      compare = [](TCell* p, TCell* c) { return -CompareIPText(p->GetAsString(), c->GetAsString()); };
      break;
    case TSortType::stUnicodeAlphabetic:
      compare = [](TCell* p, TCell* c) {
        // The result is 2 for equal texts; taking 2 off gives the sign the other comparisons use.
        return fw::os::CompareStringLocale(0x400, 0, p->GetAsString(), c->GetAsString()) - 2;
      };
      break;
  }
  CheckCol(col);
  // Both tests accept equality, so the scans of the quicksort stop at rows equal to the pivot and
  // such rows spread over both parts.
  auto ge = [&](TCell* p, TCell* c) { return compare(p, c) >= 0; };
  auto le = [&](TCell* p, TCell* c) { return compare(p, c) <= 0; };
  // Only the direction changes and the rows are still in order, so they are turned round without
  // comparing. With 5 rows, 0 and 4 change places, then 1 and 3, and row 2 stays.
  if (SortedColumn == col && Sorted && descending != SortDescending && !fullResort) {
    SortDescending = descending;
    int n = RowCount();
    for (int i = 0; i < n / 2; ++i) Exchange(i, n - 1 - i);
  } else {
    SortDescending = descending;
    // SortTexts answers False before it has moved a row, so the quicksort starts from an untouched
    // order.
    if (!SortTexts(col, sortType, descending)) {
      if (descending) QuickSort(0, RowCount() - 1, ge, le, col);
      else QuickSort(0, RowCount() - 1, le, ge, col);
    }
  }
  SortedColumn = col;
  Sorted = true;
}

namespace {

// A text and its row; the first eight code units packed into two numbers decide most
// comparisons without touching the texts (padding with 0 keeps a proper prefix first).
struct TSortKey {
  // The first unit sits in the top 16 bits, so comparing the numbers compares the texts: "AB"
  // packs to 0x0041004200000000.
  std::uint64_t Prefix[2];
  // Points into the column's own storage; the column must not be written while keys are in use.
  const unsigned char* Text;
  std::uint32_t Length;  // the top bit: one byte per unit
  std::uint32_t Row;
};

// The top bit is free for this, since TCellText refuses texts longer than 0x7FFFFFFF units.
constexpr std::uint32_t kNarrowKey = 0x80000000u;
constexpr std::uint32_t kPrefixUnits = 8;

char16_t FoldAZ(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

char16_t UnitAt(const TSortKey& k, std::uint32_t i) {
  // Wide units are read through memcpy, as the bytes are not an array of char16_t to the compiler.
  if (k.Length & kNarrowKey) return k.Text[i];
  char16_t c;
  std::memcpy(&c, k.Text + 2 * i, sizeof c);
  return c;
}

template <bool Fold>
int CompareKeys(const TSortKey& a, const TSortKey& b) {
  if (a.Prefix[0] != b.Prefix[0]) return a.Prefix[0] < b.Prefix[0] ? -1 : 1;
  if (a.Prefix[1] != b.Prefix[1]) return a.Prefix[1] < b.Prefix[1] ? -1 : 1;
  std::uint32_t la = a.Length & ~kNarrowKey, lb = b.Length & ~kNarrowKey;
  std::uint32_t n = std::min(la, lb);
  // Equal prefixes settle the first eight units, so the comparison goes on behind them. A shorter
  // text has nothing left to compare and the lengths below decide, which also separates padding
  // from real zero units.
  std::uint32_t i = std::min(n, kPrefixUnits);
  if (!Fold && (a.Length & b.Length & kNarrowKey)) {
    // Bytes compare like the code units they stand for.
    for (; i < n; ++i)
      if (a.Text[i] != b.Text[i]) return a.Text[i] < b.Text[i] ? -1 : 1;
  } else {
    for (; i < n; ++i) {
      char16_t x = UnitAt(a, i), y = UnitAt(b, i);
      if constexpr (Fold) {
        x = FoldAZ(x);
        y = FoldAZ(y);
      }
      if (x != y) return x < y ? -1 : 1;
    }
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

// Descending swaps the arguments instead of negating the result, because std::sort needs a
// comparison that is false for equal keys.
template <bool Fold>
void SortKeys(std::vector<TSortKey>& keys, bool descending) {
  if (descending) std::sort(keys.begin(), keys.end(), [](const TSortKey& a, const TSortKey& b) { return CompareKeys<Fold>(b, a) < 0; });
  else std::sort(keys.begin(), keys.end(), [](const TSortKey& a, const TSortKey& b) { return CompareKeys<Fold>(a, b) < 0; });
}

}  // namespace

// The ordinal sorts of text columns: the texts cannot fail to compare, so the rows are
// ordered by their keys and moved once, instead of exchanged step by step. Ties may come
// out in any order, as with the quicksort.
bool TCells::SortTexts(int col, TSortType sortType, bool descending) {
  bool fold = sortType == TSortType::stCaseInsensitive;
  if (!fold && sortType != TSortType::stAlphabetic) return false;
  // Other kinds compare by text as well, but have no slots to read it from; False sends them to
  // the quicksort.
  if (!columns_ || col >= columns_->Count() || !IsTextKind(columns_->GetColumn(col)->CellKind)) return false;
  const TColumnCells& list = *columnLists_[col];
  int n = RowCount();
  std::vector<TSortKey> keys;
  keys.reserve(n);
  for (int r = 0; r < n; ++r) {
    TSortKey key{{0, 0}, nullptr, 0, static_cast<std::uint32_t>(r)};
    std::uint32_t slot = list.Slot(r);
    if (TColumnCells::IsObject(slot)) {
      auto* cell = dynamic_cast<TStringCell*>(list.Object(r));
      // Gives up while nothing has been moved yet.
      if (!cell) return false;
      std::u16string_view text = cell->Text();
      key.Text = reinterpret_cast<const unsigned char*>(text.data());
      key.Length = static_cast<std::uint32_t>(text.size());
    } else {
      TColumnCells::TText text = list.Text(slot);
      key.Text = text.Bytes;
      key.Length = text.Length | (text.Narrow ? kNarrowKey : 0);
    }
    std::uint32_t length = key.Length & ~kNarrowKey;
    for (std::uint32_t i = 0; i < kPrefixUnits; ++i) {
      char16_t c = i < length ? UnitAt(key, i) : 0;
      // Units 0 to 3 fill the first number and 4 to 7 the second; places past the end of the text
      // are filled with 0.
      std::uint64_t& part = key.Prefix[i / 4];
      part = part << 16 | (fold ? FoldAZ(c) : c);
    }
    keys.push_back(key);
  }
  if (fold) SortKeys<true>(keys, descending);
  else SortKeys<false>(keys, descending);
  std::vector<std::uint32_t> order(n);
  for (int i = 0; i < n; ++i) order[i] = keys[i].Row;
  // Frees the keys before Permute allocates its own arrays, so the two are not held together.
  keys = {};
  Permute(order);
  return true;
}

void TCells::QuickSort(int lo, int hi, const std::function<bool(TCell*, TCell*)>& first,
                       const std::function<bool(TCell*, TCell*)>& second, int col) {
  // The smaller part recurses, the larger one loops: the depth stays logarithmic.
  while (lo < hi) {
    // Picks the pivot from lo + 1 to hi and never lo itself. With a consistent comparison the left
    // scan then ends beyond lo, and both parts have at least one row.
    std::uniform_int_distribution<int> dist(0, hi - lo - 1);
    int i = lo - 1, j = hi + 1;
    {
      // The pivot's stand-in must stay on the pivot while the partition fetches cells.
      TCell* pivot = GetCell(col, lo + 1 + dist(Random()));
      TTextCellHandle* before = pinned_;
      pinned_ = dynamic_cast<TTextCellHandle*>(pivot);
      struct Unpin {
        TTextCellHandle*& pinned;
        TTextCellHandle* before;
        ~Unpin() { pinned = before; }
      } unpin{pinned_, before};
      do {
        // A comparison that contradicts itself (a custom one) must not walk off the range.
        do ++i; while (i < hi && !first(pivot, GetCell(col, i)));
        do --j; while (j > lo && !second(pivot, GetCell(col, j)));
        if (i != j) Exchange(i, j);
      } while (i < j);
      // Once the scans have crossed, the exchange in the loop was one too many; doing it again
      // takes it back.
      if (i != j) Exchange(i, j);
    }
    int p = i;
    if (p <= lo) p = lo + 1;  // never an empty step
    // For rows 0 to 9 and p = 3 the left part has 3 rows and the right 7: rows 0 to 2 are sorted
    // by the recursive call and the loop goes on with 3 to 9.
    if (p - lo < hi - p + 1) {
      QuickSort(lo, p - 1, first, second, col);
      lo = p;
    } else {
      QuickSort(p, hi, first, second, col);
      hi = p - 1;
    }
  }
}

}  // namespace tabulon
