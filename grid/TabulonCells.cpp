#include "grid/TabulonCells.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"
#include "grid/TabulonColumns.h"
#include "grid/TabulonGridModel.h"

namespace tabulon {

using fw::UnicodeString;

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

std::mt19937& Random() {
  static std::mt19937 gen{std::random_device{}()};
  return gen;
}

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
constexpr std::size_t kGrain = 8;
constexpr std::size_t kLargest = 256;
constexpr std::size_t kChunk = 256 * 1024;

// Free blocks are kept per size class in lists threaded through the blocks themselves.
// Chunks are never returned: a pool grows to the most cells its thread ever held and
// reuses them (a block freed on another thread joins that thread's lists).
struct Pool {
  void* free[kLargest / kGrain + 1] = {};
  char* cursor = nullptr;
  std::size_t left = 0;
};

Pool& ThreadPool() {
  thread_local Pool pool;
  return pool;
}

std::size_t SizeClass(std::size_t size) { return (size + kGrain - 1) / kGrain; }

}  // namespace

void* CellPoolAlloc(std::size_t size) {
  if (!kPooled || size > kLargest || size == 0) return ::operator new(size);
  Pool& pool = ThreadPool();
  std::size_t cls = SizeClass(size);
  if (void* p = pool.free[cls]) {
    pool.free[cls] = *static_cast<void**>(p);
    return p;
  }
  std::size_t bytes = cls * kGrain;
  if (pool.left < bytes) {
    pool.cursor = static_cast<char*>(::operator new(kChunk));
    pool.left = kChunk;
  }
  void* p = pool.cursor;
  pool.cursor += bytes;
  pool.left -= bytes;
  return p;
}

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
std::size_t TextBlockSize(std::size_t length) { return sizeof(std::uint32_t) + length * sizeof(char16_t); }
}  // namespace

void TCellText::Assign(std::u16string_view text) {
  Clear();
  if (text.empty()) return;
  if (text.size() > 0x7FFFFFFF) throw fw::EOutOfMemory(u"Cell text too long");
  auto* block = static_cast<std::uint32_t*>(CellPoolAlloc(TextBlockSize(text.size())));
  *block = static_cast<std::uint32_t>(text.size());
  std::copy(text.begin(), text.end(), reinterpret_cast<char16_t*>(block + 1));
  block_ = block;
}

void TCellText::Clear() {
  if (!block_) return;
  CellPoolFree(block_, TextBlockSize(*block_));
  block_ = nullptr;
}

// ---- TCell ----------------------------------------------------------------------------

TCell::TCell(TCells* owner) : owner_(owner) {}

int TCell::GetCol() const { return owner_->CurrentCol; }
int TCell::GetRow() const { return owner_->CurrentRow; }

TColor TCell::GetCellColor() {
  TTabulonGridModel* g = owner_->Grid();
  return g ? g->GetCellColor(GetCol(), GetRow()) : color_;
}

TColor TCell::GetCellFontColor() {
  TTabulonGridModel* g = owner_->Grid();
  return g ? g->GetCellFontColor(GetCol(), GetRow()) : fontColor_;
}

void TCell::Changed() { owner_->CellChanged(); }
void TCell::SetAsBoolean(bool) { Changed(); }
void TCell::SetAsDateTime(fw::TDateTime) { Changed(); }
void TCell::SetAsFloat(double) { Changed(); }
void TCell::SetAsInteger(int) { Changed(); }
void TCell::SetAsString(const UnicodeString&) { Changed(); }
void TCell::Clear() { Changed(); }

void TCell::SetFontStyle(TFontStyles value) {
  fontStyle_ = static_cast<fw::Byte>(value.Bits());
  if (!IsMuted()) Changed();
}
void TCell::SetColor(TColor value) {
  color_ = value;
  if (!IsMuted()) Changed();
}
void TCell::SetFontColor(TColor value) {
  fontColor_ = value;
  if (!IsMuted()) Changed();
}
void TCell::SetHint(const UnicodeString& value) {
  if (value.empty()) hint_.reset();
  else hint_ = std::make_unique<UnicodeString>(value);
}

// ---- TStringCell ----------------------------------------------------------------------

bool TStringCell::GetAsBoolean() { return fw::StrToBool(text_.View()); }
fw::TDateTime TStringCell::GetAsDateTime() { return text_.View().empty() ? 0 : ReadDateTime(GetAsString()); }
double TStringCell::GetAsFloat() { return ReadFloat(GetAsString()); }
int TStringCell::GetAsInteger() { return fw::StrToInt(text_.View()); }
void TStringCell::SetAsBoolean(bool value) { text_.Assign(fw::BoolToStr(value, true)); TCell::SetAsBoolean(value); }
void TStringCell::SetAsDateTime(fw::TDateTime value) { text_.Assign(DateTimeText(value)); TCell::SetAsDateTime(value); }
void TStringCell::SetAsFloat(double value) { text_.Assign(FloatText(value)); TCell::SetAsFloat(value); }
void TStringCell::SetAsInteger(int value) { text_.Assign(fw::IntToStr(value)); TCell::SetAsInteger(value); }
void TStringCell::SetAsString(const UnicodeString& value) { text_.Assign(value); TCell::SetAsString(value); }
void TStringCell::Clear() { text_.Clear(); TCell::Clear(); }

// ---- TIncrementCell -------------------------------------------------------------------

UnicodeString TIncrementCell::GetAsString() { return fw::IntToStr(GetRow() + 1); }

// ---- TBooleanCell ---------------------------------------------------------------------

UnicodeString TBooleanCell::GetAsString() { return fw::BoolToStr(value_, true); }
bool TBooleanCell::FromString(const UnicodeString& value) { return value == u"1" || fw::LowerCase(value) == u"true"; }

// ---- TDateTimeCell --------------------------------------------------------------------

int TDateTimeCell::GetAsInteger() { return static_cast<int>(std::trunc(value_)); }
UnicodeString TDateTimeCell::GetAsString() { return DateTimeText(value_); }
double TDateTimeCell::FromBoolean(bool) { return fw::Date(); }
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
int TIntegerCell::FromFloat(double value) { return RoundEven(value); }
int TIntegerCell::FromString(const UnicodeString& value) { return value.empty() ? 0 : fw::StrToInt(value); }

// ---- GUIDs ----------------------------------------------------------------------------

namespace {
// Byte order of the text: the first three groups are little-endian numbers.
constexpr int kGuidOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int kGuidDashAfter[16] = {0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}
}  // namespace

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

TGuid StringToGuid(std::u16string_view s) {
  auto fail = [&]() -> TGuid {
    throw fw::EConvertError(u"'" + UnicodeString(s) + u"' is not a valid GUID value");
  };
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
  g.Bytes[7] = static_cast<fw::Byte>((g.Bytes[7] & 0x0F) | 0x40);  // version 4
  g.Bytes[8] = static_cast<fw::Byte>((g.Bytes[8] & 0x3F) | 0x80);  // variant
  return g;
}

TGuidCell::TGuidCell(TCells* owner) : TCell(owner), value_(NewGuid()) {}
bool TGuidCell::GetAsBoolean() { return fw::StrToBool(GetAsString()); }
fw::TDateTime TGuidCell::GetAsDateTime() { return ReadDateTime(GetAsString()); }
double TGuidCell::GetAsFloat() { return ReadFloat(GetAsString()); }
int TGuidCell::GetAsInteger() { return fw::StrToInt(GetAsString()); }
void TGuidCell::SetAsBoolean(bool value) { SetAsString(fw::BoolToStr(value, true)); TCell::SetAsBoolean(value); }
void TGuidCell::SetAsDateTime(fw::TDateTime value) { SetAsString(DateTimeText(value)); TCell::SetAsDateTime(value); }
void TGuidCell::SetAsFloat(double value) { SetAsString(FloatText(value)); TCell::SetAsFloat(value); }
void TGuidCell::SetAsInteger(int value) { SetAsString(fw::IntToStr(value)); TCell::SetAsInteger(value); }
void TGuidCell::SetAsString(const UnicodeString& value) { value_ = StringToGuid(value); TCell::SetAsString(value); }

// ---- TVirtualCell ---------------------------------------------------------------------

bool TVirtualCell::GetAsBoolean() { return fw::StrToBool(GetAsString()); }
fw::TDateTime TVirtualCell::GetAsDateTime() { return ReadDateTime(GetAsString()); }
double TVirtualCell::GetAsFloat() { return ReadFloat(GetAsString()); }
int TVirtualCell::GetAsInteger() { return fw::StrToInt(GetAsString()); }
UnicodeString TVirtualCell::GetAsString() { return column_ ? column_->GetVirtualText(GetRow()) : UnicodeString(); }
void TVirtualCell::SetAsBoolean(bool value) { SetAsString(fw::BoolToStr(value, true)); TCell::SetAsBoolean(value); }
void TVirtualCell::SetAsDateTime(fw::TDateTime value) { SetAsString(DateTimeText(value)); TCell::SetAsDateTime(value); }
void TVirtualCell::SetAsFloat(double value) { SetAsString(FloatText(value)); TCell::SetAsFloat(value); }
void TVirtualCell::SetAsInteger(int value) { SetAsString(fw::IntToStr(value)); TCell::SetAsInteger(value); }
void TVirtualCell::SetAsString(const UnicodeString& value) {
  if (column_) column_->SetVirtualText(GetRow(), value);
  TCell::SetAsString(value);
}

// ---- TCells ---------------------------------------------------------------------------

TCells::TCells(TTabulonGridModel* grid, TTabulonColumns* columns) : grid_(grid), columns_(columns) {}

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
  CurrentCol = col;
  CurrentRow = row;
  return columnLists_[col][row].get();
}

TRow* TCells::GetRow(int row) const {
  CheckRow(row);
  return rows_[row].get();
}

int TCells::IndexOfRow(const TRow* record) const {
  for (int i = 0; i < RowCount(); ++i)
    if (rows_[i].get() == record) return i;
  return -1;
}

int TCells::CountDescendants(int row) const {
  int indent = GetRow(row)->Indent;
  int n = 0;
  for (int i = row + 1; i < RowCount() && rows_[i]->Indent > indent; ++i) ++n;
  return n;
}

int TCells::CountChildren(int row) const {
  int indent = GetRow(row)->Indent;
  int n = 0;
  for (int i = row + 1; i < RowCount() && rows_[i]->Indent > indent; ++i)
    if (rows_[i]->Indent == indent + 1) ++n;
  return n;
}

std::unique_ptr<TCell> TCells::CreateCellFor(int columnIndex, CreateVariant variant) {
  TTabulonCustomColumn* column = columns_->GetColumn(columnIndex);
  std::unique_ptr<TCell> cell;
  switch (column->CellKind) {
    case 0:
      if (variant == CreateVariant::Insert || variant == CreateVariant::InsertRows) cell = std::make_unique<TIntegerCell>(this);
      else cell = std::make_unique<TIncrementCell>(this);
      break;
    case 1: cell = std::make_unique<TBooleanCell>(this); break;
    case 3: cell = std::make_unique<TDateTimeCell>(this); break;
    case 4: cell = std::make_unique<TFloatCell>(this); break;
    case 6:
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
  cell->SetFontStyle(column->Font().Style());
  if (variant != CreateVariant::Child) cell->SetFontColor(column->Font().Color());
  else cell->SetFontColor(0);
  cell->SetColor(column->Color());
  cell->SetMuted(false);
  return cell;
}

void TCells::AddRows(int count) {
  for (int n = 0; n < count; ++n) {
    auto r = std::make_unique<TRow>();
    r->Height = DefaultRowHeight;
    rows_.push_back(std::move(r));
    ++displayedRowCount_;
    for (int c = 0; c < ColumnCount(); ++c) columnLists_[c].push_back(CreateCellFor(c, CreateVariant::Add));
  }
  Sorted = false;
}

void TCells::InsertRows(int index, int count) {
  if (index < 0 || index > RowCount()) IndexError(index);
  for (int n = 0; n < count; ++n) {
    for (int c = 0; c < ColumnCount(); ++c)
      columnLists_[c].insert(columnLists_[c].begin() + index, CreateCellFor(c, CreateVariant::InsertRows));
    auto r = std::make_unique<TRow>();
    r->Height = DefaultRowHeight;
    rows_.insert(rows_.begin() + index, std::move(r));
    ++displayedRowCount_;
  }
  Sorted = false;
}

void TCells::InsertChildRow(int parentIndex, int position) {
  TRow* parent = GetRow(parentIndex);
  if (position < 0 || position > RowCount()) IndexError(position);
  auto r = std::make_unique<TRow>();
  r->ParentRow = parent;
  r->Shown = parent->Expanded && parent->Shown;
  r->Height = DefaultRowHeight;
  r->Indent = parent->Indent + 1;
  parent->ChildCount++;
  bool displayed = r->Displayed();
  rows_.insert(rows_.begin() + position, std::move(r));
  if (displayed) ++displayedRowCount_;
  for (int c = 0; c < ColumnCount(); ++c)
    columnLists_[c].insert(columnLists_[c].begin() + position, CreateCellFor(c, CreateVariant::Child));
}

void TCells::DeleteRow(int row) {
  CheckRow(row);
  for (auto& list : columnLists_) list.erase(list.begin() + row);
  // The counter counts rows that are both shown and visible; a row hidden by a collapsed
  // parent was never counted.
  if (rows_[row]->Displayed()) --displayedRowCount_;
  rows_.erase(rows_.begin() + row);
}

namespace {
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
  MoveItem(rows_, from, to);
  for (auto& list : columnLists_) MoveItem(list, from, to);
  Sorted = false;
}

void TCells::Exchange(int a, int b) {
  std::swap(rows_[a], rows_[b]);
  for (auto& list : columnLists_) std::swap(list[a], list[b]);
}

void TCells::ExchangeRows(int a, int b) {
  CheckRow(a);
  CheckRow(b);
  Exchange(a, b);
}

void TCells::ClearRows() {
  for (auto& list : columnLists_) list.clear();
  rows_.clear();
  displayedRowCount_ = 0;
  Sorted = false;
}

void TCells::SetRowShown(int row, bool flag) {
  TRow* r = GetRow(row);
  if (r->Shown == flag) return;
  bool before = r->Displayed();
  r->Shown = flag;
  displayedRowCount_ += static_cast<int>(r->Displayed()) - static_cast<int>(before);
}

void TCells::SetRowVisible(int row, bool flag) {
  TRow* r = GetRow(row);
  if (r->Visible == flag) return;
  bool before = r->Displayed();
  r->Visible = flag;
  displayedRowCount_ += static_cast<int>(r->Displayed()) - static_cast<int>(before);
}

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
  CellList list;
  list.reserve(rows_.size());
  columnLists_.push_back(std::move(list));
  int c = ColumnCount() - 1;
  int last = columns_->Count() - 1;
  for (int r = 0; r < RowCount(); ++r) {
    // Built for the column just appended to the column list.
    auto cell = CreateCellFor(last, CreateVariant::Add);
    columnLists_[c].push_back(std::move(cell));
  }
}

void TCells::InsertColumn(int index) {
  if (ColumnCount() >= MaxColumns) throw fw::EListError(u"Too many columns");
  if (index < 0 || index > ColumnCount()) IndexError(index);
  CellList list;
  for (int r = 0; r < RowCount(); ++r) list.push_back(CreateCellFor(index, CreateVariant::Insert));
  columnLists_.insert(columnLists_.begin() + index, std::move(list));
  Sorted = false;
}

void TCells::DropAllRows() {
  rows_.clear();
  displayedRowCount_ = 0;
}

void TCells::DeleteColumn(int index) {
  CheckCol(index);
  columnLists_.erase(columnLists_.begin() + index);
  if (columnLists_.empty()) DropAllRows();
}

void TCells::ClearColumns() {
  columnLists_.clear();
  DropAllRows();
}

void TCells::MoveColumn(int from, int to) {
  CheckCol(from);
  CheckCol(to);
  MoveItem(columnLists_, from, to);
}

void TCells::CellChanged() {
  if (OnCellChange) OnCellChange(this, CurrentCol, CurrentRow);
  Sorted = false;
}

void TCells::CompareCells(TCell* cell1, TCell* cell2, int& compare) {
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
        return fw::os::CompareStringLocale(0x400, 0, p->GetAsString(), c->GetAsString()) - 2;
      };
      break;
  }
  // Text columns hold nothing but text cells: their texts compare in place, without the
  // copies GetAsString makes (the same order).
  CheckCol(col);
  int kind = columns_ && col < columns_->Count() ? columns_->GetColumn(col)->CellKind : -1;
  bool textCells = kind == 2 || kind == 5 || kind == 8 || kind == 9 || kind == 10;
  if (textCells && sortType == TSortType::stAlphabetic) {
    compare = [](TCell* p, TCell* c) {
      return static_cast<TStringCell*>(p)->Text().compare(static_cast<TStringCell*>(c)->Text());
    };
  } else if (textCells && sortType == TSortType::stCaseInsensitive) {
    compare = [](TCell* p, TCell* c) {
      std::u16string_view a = static_cast<TStringCell*>(p)->Text();
      std::u16string_view b = static_cast<TStringCell*>(c)->Text();
      size_t n = std::min(a.size(), b.size());
      for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return x < y ? -1 : 1;
      }
      return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    };
  }
  auto ge = [&](TCell* p, TCell* c) { return compare(p, c) >= 0; };
  auto le = [&](TCell* p, TCell* c) { return compare(p, c) <= 0; };
  if (SortedColumn == col && Sorted && descending != SortDescending && !fullResort) {
    SortDescending = descending;
    int n = RowCount();
    for (int i = 0; i < n / 2; ++i) Exchange(i, n - 1 - i);
  } else {
    SortDescending = descending;
    if (descending) QuickSort(0, RowCount() - 1, ge, le, col);
    else QuickSort(0, RowCount() - 1, le, ge, col);
  }
  SortedColumn = col;
  Sorted = true;
}

void TCells::QuickSort(int lo, int hi, const std::function<bool(TCell*, TCell*)>& first,
                       const std::function<bool(TCell*, TCell*)>& second, int col) {
  // The smaller part recurses, the larger one loops: the depth stays logarithmic.
  while (lo < hi) {
    std::uniform_int_distribution<int> dist(0, hi - lo - 1);
    TCell* pivot = GetCell(col, lo + 1 + dist(Random()));
    int i = lo - 1, j = hi + 1;
    do {
      // A comparison that contradicts itself (a custom one) must not walk off the range.
      do ++i; while (i < hi && !first(pivot, GetCell(col, i)));
      do --j; while (j > lo && !second(pivot, GetCell(col, j)));
      if (GetCell(col, i) != GetCell(col, j)) Exchange(i, j);
    } while (i < j);
    if (GetCell(col, i) != GetCell(col, j)) Exchange(i, j);
    int p = i;
    if (p <= lo) p = lo + 1;  // never an empty step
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
