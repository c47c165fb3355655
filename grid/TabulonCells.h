// The grid's cell store: one typed cell per column and row, kept per column (text cells
// compactly, see TCells), plus per row its height and, once something needs it, a record
// with the flags of trees, selection and visibility; and the sorting of the rows by one
// column.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>
#include <functional>
#include <memory>
#include <vector>

#include "framework/rtl/Objects.h"
#include "grid/TabulonClasses.h"

namespace tabulon {

class TCells;
class TTabulonColumns;
class TTabulonCustomColumn;
class TTabulonGridModel;

// Cells are many (ten million in a big analysis): they come from pools of fixed-size
// blocks instead of one heap allocation each.
void* CellPoolAlloc(std::size_t size);
void CellPoolFree(void* p, std::size_t size);

// A cell's text: one pooled block holding the length and the UTF-16 units; empty text
// takes no block.
class TCellText {
 public:
  TCellText() = default;
  TCellText(const TCellText&) = delete;
  TCellText& operator=(const TCellText&) = delete;
  ~TCellText() { Clear(); }
  std::u16string_view View() const {
    if (!block_) return {};
    return {reinterpret_cast<const char16_t*>(block_ + 1), *block_};
  }
  void Assign(std::u16string_view text);
  void Clear();

 private:
  std::uint32_t* block_ = nullptr;
};

// The look of a cell: background, text colour and font style.
struct TCellLook {
  TColor Color = clWindow;
  TColor FontColor = clWindowText;
  fw::Byte FontStyle = 0;
  bool operator==(const TCellLook&) const = default;
};

// One cell. A cell does not know its own position: GetCol and GetRow answer the store's
// position of the last TCells::GetCell, so position-dependent answers need a GetCell first.
//
// The attributes are virtual because the cells of text columns usually exist only as a
// text in the store: GetCell hands out a reusable stand-in for them (see TCells).
class TCell : public fw::TObject {
 public:
  explicit TCell(TCells* owner);
  static void* operator new(std::size_t size) { return CellPoolAlloc(size); }
  static void operator delete(void* p, std::size_t size) { CellPoolFree(p, size); }

  TCells* Owner() const { return owner_; }
  int GetCol() const;
  int GetRow() const;

  virtual TColor GetCellColor();
  virtual TColor GetCellFontColor();
  virtual bool GetAsBoolean() = 0;
  virtual fw::TDateTime GetAsDateTime() = 0;
  virtual double GetAsFloat() = 0;
  virtual int GetAsInteger() = 0;
  virtual UnicodeString GetAsString() = 0;
  virtual void Changed();
  virtual void SetAsBoolean(bool value);
  virtual void SetAsDateTime(fw::TDateTime value);
  virtual void SetAsFloat(double value);
  virtual void SetAsInteger(int value);
  virtual void SetAsString(const UnicodeString& value);
  virtual void Clear();

  virtual TCellLook Look() const { return {color_, fontColor_, fontStyle_}; }
  TFontStyles FontStyle() const { return TFontStyles::FromBits(Look().FontStyle); }
  TColor Color() const { return Look().Color; }
  TColor FontColor() const { return Look().FontColor; }
  void SetFontStyle(TFontStyles value);
  void SetColor(TColor value);
  void SetFontColor(TColor value);
  // Empty unless set; kept apart so that cells without a hint stay small.
  virtual UnicodeString Hint() const { return hint_ ? *hint_ : UnicodeString(); }
  virtual void SetHint(const UnicodeString& value);
  // A spare value, zero unless set (the grid reads it for columns of kind 5).
  virtual int IntValue() const { return intValue_; }
  virtual void SetIntValue(int value) { intValue_ = value; }
  // Bit 0: content hidden (the grid does not paint it); bit 1: changes muted.
  virtual fw::Byte Flags() const { return flags_; }
  virtual void SetFlags(fw::Byte value) { flags_ = value; }

  bool IsMuted() const { return (Flags() & 2) != 0; }
  void SetMuted(bool value) { SetFlags(value ? (Flags() | 2) : (Flags() & ~2)); }
  bool IsContentHidden() const { return (Flags() & 1) != 0; }
  void SetContentHidden(bool value) { SetFlags(value ? (Flags() | 1) : (Flags() & ~1)); }
  // Stores a look without the change report.
  virtual void StoreLook(const TCellLook& look);

 private:
  // Declared first so that the fields below pack into one 40-byte object.
  TCells* owner_;
  std::unique_ptr<UnicodeString> hint_;
  int intValue_ = 0;
  TColor color_ = clWindow;
  TColor fontColor_ = clWindowText;
  fw::Byte fontStyle_ = 0;
  fw::Byte flags_ = 2;
};

class TStringCell : public TCell {
 public:
  using TCell::TCell;
  bool GetAsBoolean() override;
  fw::TDateTime GetAsDateTime() override;
  double GetAsFloat() override;
  int GetAsInteger() override;
  UnicodeString GetAsString() override { return UnicodeString(TextView()); }
  std::u16string_view Text() const { return TextView(); }
  void SetAsBoolean(bool value) override;
  void SetAsDateTime(fw::TDateTime value) override;
  void SetAsFloat(double value) override;
  void SetAsInteger(int value) override;
  void SetAsString(const UnicodeString& value) override;
  void Clear() override;

 protected:
  virtual std::u16string_view TextView() const { return text_.View(); }
  virtual void StoreText(std::u16string_view text) { text_.Assign(text); }

 private:
  friend class TColumnCells;
  TCellText text_;
};

// The row number: no value of its own, GetRow + 1.
class TIncrementCell : public TCell {
 public:
  using TCell::TCell;
  bool GetAsBoolean() override { return false; }
  fw::TDateTime GetAsDateTime() override { return 0; }
  double GetAsFloat() override { return GetRow() + 1; }
  int GetAsInteger() override { return GetRow() + 1; }
  UnicodeString GetAsString() override;
  void Clear() override {}
};

// A cell holding one value of type T. Every typed setter stores Derived's conversion of the
// argument (Derived::FromBoolean .. FromString) and then records the change; Clear resets
// the value to T{}.
template <class Derived, class T>
class TValueCell : public TCell {
 public:
  using TCell::TCell;
  void SetAsBoolean(bool value) override {
    value_ = Derived::FromBoolean(value);
    TCell::SetAsBoolean(value);
  }
  void SetAsDateTime(fw::TDateTime value) override {
    value_ = Derived::FromDateTime(value);
    TCell::SetAsDateTime(value);
  }
  void SetAsFloat(double value) override {
    value_ = Derived::FromFloat(value);
    TCell::SetAsFloat(value);
  }
  void SetAsInteger(int value) override {
    value_ = Derived::FromInteger(value);
    TCell::SetAsInteger(value);
  }
  void SetAsString(const UnicodeString& value) override {
    value_ = Derived::FromString(value);
    TCell::SetAsString(value);
  }
  void Clear() override {
    value_ = T{};
    TCell::Clear();
  }

 protected:
  T value_{};
};

class TBooleanCell : public TValueCell<TBooleanCell, bool> {
 public:
  using TValueCell::TValueCell;
  bool GetAsBoolean() override { return value_; }
  fw::TDateTime GetAsDateTime() override { return 0; }
  double GetAsFloat() override { return value_ ? 1 : 0; }
  int GetAsInteger() override { return value_ ? 1 : 0; }
  UnicodeString GetAsString() override;

  static bool FromBoolean(bool value) { return value; }
  static bool FromDateTime(fw::TDateTime) { return false; }
  static bool FromFloat(double value) { return value != 0; }
  static bool FromInteger(int value) { return value != 0; }
  static bool FromString(const UnicodeString& value);
};

// A cell holding a double that date-times, numbers and integers set as it is; Derived adds
// the integer and text forms and the boolean and text conversions.
template <class Derived>
class TRealCell : public TValueCell<Derived, double> {
 public:
  using TValueCell<Derived, double>::TValueCell;
  bool GetAsBoolean() override { return false; }
  fw::TDateTime GetAsDateTime() override { return this->value_; }
  double GetAsFloat() override { return this->value_; }

  static double FromDateTime(fw::TDateTime value) { return value; }
  static double FromFloat(double value) { return value; }
  static double FromInteger(int value) { return value; }
};

class TDateTimeCell : public TRealCell<TDateTimeCell> {
 public:
  using TRealCell::TRealCell;
  int GetAsInteger() override;
  UnicodeString GetAsString() override;

  // Today's date.
  static double FromBoolean(bool value);
  static double FromString(const UnicodeString& value);
};

class TFloatCell : public TRealCell<TFloatCell> {
 public:
  using TRealCell::TRealCell;
  int GetAsInteger() override;
  UnicodeString GetAsString() override;

  static double FromBoolean(bool) { return 0; }
  static double FromString(const UnicodeString& value);
};

class TIntegerCell : public TValueCell<TIntegerCell, int> {
 public:
  using TValueCell::TValueCell;
  bool GetAsBoolean() override { return value_ > 0; }
  fw::TDateTime GetAsDateTime() override { return 0; }
  double GetAsFloat() override { return value_; }
  int GetAsInteger() override { return value_; }
  UnicodeString GetAsString() override;

  static int FromBoolean(bool value) { return value ? 1 : 0; }
  static int FromDateTime(fw::TDateTime) { return 0; }
  static int FromFloat(double value);
  static int FromInteger(int value) { return value; }
  static int FromString(const UnicodeString& value);
};

struct TGuid {
  std::array<fw::Byte, 16> Bytes{};
  bool operator==(const TGuid&) const = default;
};
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
UnicodeString GuidToString(const TGuid& g);
// EConvertError for anything but the braced form (either letter case).
TGuid StringToGuid(std::u16string_view s);
TGuid NewGuid();

// Typed setters other than SetAsString route through the GUID text, so they raise the
// conversion error for anything that is not a GUID.
class TGuidCell : public TCell {
 public:
  explicit TGuidCell(TCells* owner);
  bool GetAsBoolean() override;
  fw::TDateTime GetAsDateTime() override;
  double GetAsFloat() override;
  int GetAsInteger() override;
  UnicodeString GetAsString() override { return GuidToString(value_); }
  void SetAsBoolean(bool value) override;
  void SetAsDateTime(fw::TDateTime value) override;
  void SetAsFloat(double value) override;
  void SetAsInteger(int value) override;
  void SetAsString(const UnicodeString& value) override;
  void Clear() override { TCell::Clear(); }

 private:
  TGuid value_;
};

// The text lives in the column (its virtual text of a column and row).
class TVirtualCell : public TCell {
 public:
  using TCell::TCell;
  void Bind(TTabulonCustomColumn* column) { column_ = column; }
  bool GetAsBoolean() override;
  fw::TDateTime GetAsDateTime() override;
  double GetAsFloat() override;
  int GetAsInteger() override;
  UnicodeString GetAsString() override;
  void SetAsBoolean(bool value) override;
  void SetAsDateTime(fw::TDateTime value) override;
  void SetAsFloat(double value) override;
  void SetAsInteger(int value) override;
  void SetAsString(const UnicodeString& value) override;

 private:
  TTabulonCustomColumn* column_ = nullptr;
};

class TColumnCells;
class TTextCellHandle;

// A growable array of plain values in blocks of 4096: appending never moves the values nor
// touches more memory than they take, and reaching one is a shift and a mask. Inserting
// and erasing in the middle shift the values behind, block by block.
template <class T>
class TBlockArray {
 public:
  static constexpr int kBits = 12;
  static constexpr std::size_t kBlock = std::size_t{1} << kBits;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return blocks_[i >> kBits][i & (kBlock - 1)]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kBits][i & (kBlock - 1)]; }
  void push_back(T value) {
    if ((size_ >> kBits) == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
    (*this)[size_++] = value;
  }
  void insert(std::size_t at, T value) {
    push_back(value);
    // The hole left at the end moves down to at.
    std::size_t i = size_ - 1;
    while (i > at) {
      std::size_t start = i & ~(kBlock - 1);
      T* b = blocks_[i >> kBits].get();
      if (at >= start) {
        std::memmove(b + (at - start) + 1, b + (at - start), (i - at) * sizeof(T));
        break;
      }
      std::memmove(b + 1, b, (i - start) * sizeof(T));
      b[0] = (*this)[start - 1];
      i = start - 1;
    }
    (*this)[at] = value;
  }
  void erase(std::size_t at) {
    // The hole at at moves up to the end.
    std::size_t i = at;
    while (i + 1 < size_) {
      std::size_t end = i | (kBlock - 1);  // the last place of i's block
      std::size_t last = std::min(end, size_ - 1);
      T* b = blocks_[i >> kBits].get();
      std::memmove(b + (i & (kBlock - 1)), b + (i & (kBlock - 1)) + 1, (last - i) * sizeof(T));
      if (last != end || end + 1 >= size_) break;
      b[kBlock - 1] = (*this)[end + 1];
      i = end + 1;
    }
    --size_;
  }
  void move(std::size_t from, std::size_t to) {
    T value = (*this)[from];
    erase(from);
    insert(to, value);
  }
  void assign(std::size_t n, T value) {
    clear();
    for (std::size_t i = 0; i < n; ++i) push_back(value);
  }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

// A row's record. Rows whose flags are all at their defaults have none: the store keeps
// only their height (see TCells); GetRow gives a row its record on first use, and the
// record keeps its address until the row is deleted or the rows are cleared.
class TRow : public fw::TObject {
 public:
  int ChildCount = 0;
  bool Expanded = true;
  int Level = -1;
  int Indent = 0;
  TRow* ParentRow = nullptr;
  int Height = 16;
  bool Selected = false;
  bool Shown = true;
  bool Visible = true;
  bool Displayed() const { return Shown && Visible; }

 private:
  friend class TCells;
  bool listed_ = false;  // in the store's list of selected rows
  std::uint32_t id_ = 0;  // its index among the store's records
};

using TCellChangeEvent = std::function<void(fw::TObject* sender, int col, int row)>;
using TCompareCellsEvent = std::function<void(fw::TObject* sender, TCell* cell1, TCell* cell2, int& compare)>;

// Positions are 0-based; a bad index raises the framework's list-index error.
//
// A million rows of ten text cells must fit in well under two hundred megabytes (and every
// page first touched costs time), so the cells of text columns are not objects: each
// column keeps one 4-byte slot per row holding the place of the text (behind its length)
// in the column's text chunks, and, once the column has cells of more than one look, one
// byte per row indexing a small table of looks. Only a text cell with more than a text and a look (a hint, a spare value, flags,
// a very long text) gets a cell object of its own. GetCell answers such a compact cell with
// one of a few stand-ins that read and write the slot; a stand-in follows its cell through
// row insertions, deletions, moves and sorts like an object would, and stays valid until
// eight further GetCell calls of other compact cells have passed.
class TCells : public fw::TObject {
 public:
  static constexpr int MaxColumns = 1025;

  TCells(TTabulonGridModel* grid, TTabulonColumns* columns);
  ~TCells() override;

  TCell* GetCell(int col, int row);
  // The row's record, made on first use (a plain row gets one with its height).
  TRow* GetRow(int row);
  // The row's record when it has one, without making it.
  TRow* PeekRow(int row);
  int IndexOfRow(const TRow* record) const;
  // A row's fields without making its record.
  int RowHeight(int row) const;
  int RowIndent(int row) const;
  int RowLevel(int row) const;
  bool RowSelected(int row) const;
  bool RowDisplayed(int row) const;
  bool RowExpanded(int row) const;
  void SetRowHeight(int row, int height);
  int CountDescendants(int row) const;
  int CountChildren(int row) const;

  void AddRows(int count);
  void InsertRows(int index, int count);
  void InsertChildRow(int parentIndex, int position);
  void DeleteRow(int row);
  void MoveRow(int from, int to);
  void ExchangeRows(int a, int b);
  void ClearRows();
  void SetRowShown(int row, bool flag);
  // Selection through the store, which lists the selected rows so that clearing and
  // counting them walks only them.
  void SetRowSelected(int row, bool flag);
  // Deselects every selected row; answers how many were.
  int ClearSelection();
  int SelectedCount() const;
  void SetRowVisible(int row, bool flag);

  // Kinds: 0 add, 1 delete column a, 2 clear, 3 insert at a, 4 move from a to b; only
  // the low seven bits of kind count.
  void ColumnsChanged(int kind, int a, int b);
  void AddColumn();
  void InsertColumn(int index);
  void DeleteColumn(int index);
  void ClearColumns();
  void MoveColumn(int from, int to);

  void Sort(int col, TSortType sortType, bool fullResort, bool descending);

  void CellChanged();
  // What GetCell(col, row)->SetAsString(text) does; a compact text cell takes the text
  // straight into its column's store (a fill of a hundred thousand rows sets its cells so).
  void SetCellText(int col, int row, std::u16string_view text);
  void CompareCells(TCell* cell1, TCell* cell2, int& compare);

  int ColumnCount() const { return static_cast<int>(columnLists_.size()); }
  // The store's bytes beside the row records (slots, texts, cell objects not counted).
  std::size_t SlotBytes() const;
  int RowCount() const { return static_cast<int>(rowWords_.size()); }
  int CurrentCol = 0;
  int CurrentRow = 0;
  int DefaultRowHeight = 16;
  int DisplayedRowCount() const { return displayedRowCount_; }
  // The displayed rows before row, and the row that is the index-th displayed one (-1 when
  // there are fewer): logarithmic, so that scrolling a million rows with some of them
  // hidden walks none of them. The counts are rebuilt after a change that moves rows.
  int DisplayedBefore(int row);
  int DisplayedRowAt(int index);
  bool Sorted = false;
  int SortedColumn = -1;
  bool SortDescending = false;

  TTabulonColumns* Columns() const { return columns_; }
  TTabulonGridModel* Grid() const { return grid_; }

  TCellChangeEvent OnCellChange;
  TCompareCellsEvent OnCompareCells;

 private:
  static constexpr int kHandles = 8;
  enum class CreateVariant { Add, Insert, InsertRows, Child };
  // Appends (at < 0) or inserts one cell of the column's kind into the column's slots.
  void CreateCellFor(int columnIndex, TColumnCells& list, CreateVariant variant, int at);
  // The look index of a new compact cell of the column; -1 when its cells need objects.
  int CompactLookFor(int columnIndex, TColumnCells& list, CreateVariant variant);
  void CheckRow(int row) const;
  void CheckCol(int col) const;
  void Exchange(int a, int b);
  void QuickSort(int lo, int hi, const std::function<bool(TCell*, TCell*)>& first,
                 const std::function<bool(TCell*, TCell*)>& second, int col);
  bool SortTexts(int col, TSortType sortType, bool descending);
  void Permute(const std::vector<std::uint32_t>& order);
  void DropAllRows();
  TCell* Handle(TColumnCells* list, int row);
  // Keeping the stand-ins on their cells when rows move.
  void HandlesInserted(int at, int count);
  void HandlesErased(int row);
  void HandlesMoved(int from, int to);
  void HandlesSwapped(int a, int b);
  void HandlesDropped(const TColumnCells* list);
  // Counts of displayed rows per power-of-two range (a binary indexed tree, 1-based).
  void CountsBuild();
  int CountsPrefix(int n) const;
  void CountsUpdate(int row, int delta);
  void CountsInvalid() {
    countsValid_ = false;
    counts_.clear();
  }

  TTabulonGridModel* grid_;
  TTabulonColumns* columns_;
  std::vector<std::unique_ptr<TColumnCells>> columnLists_;
  // One word per row: a row without a record is its height (below kRecordBit); a row with
  // one is kRecordBit | the record's index. A million plain rows take four megabytes.
  static constexpr std::uint32_t kRecordBit = 0x80000000u;
  const TRow* Record(int row) const {
    std::uint32_t w = rowWords_[row];
    return (w & kRecordBit) ? &records_[w & ~kRecordBit] : nullptr;
  }
  // The word of a new row of the height with default flags; a height a plain word cannot
  // hold gets a record.
  std::uint32_t PlainRow(int height);
  std::uint32_t NewRecord(int height);
  void ReleaseRecord(std::uint32_t word);
  TBlockArray<std::uint32_t> rowWords_;
  // Records never move (a deque only grows at its ends); freed ones are reused.
  std::deque<TRow> records_;
  std::vector<std::uint32_t> freeRecords_;
  std::array<std::unique_ptr<TTextCellHandle>, kHandles> handles_;
  int nextHandle_ = 0;
  TTextCellHandle* pinned_ = nullptr;
  std::vector<int> newLooks_;
  std::vector<TRow*> selected_;
  std::vector<int> counts_;
  bool countsValid_ = false;
  int displayedRowCount_ = 0;
};

// Dotted groups of an address-like text: four slots, the fourth the most significant.
// EConvertError for an empty group.
std::array<int, 4> ParseIPText(std::u16string_view text);
// <0, 0, >0 comparing the fourth group first.
int CompareIPText(std::u16string_view a, std::u16string_view b);

// The regional settings cells convert with (the user's, read once).
const fw::TFormatSettings& CellFormatSettings();

}  // namespace tabulon
