// A grid's columns and their list: widths, alignments, colours, font, header and footer
// parts, options, sort settings, slide bounds; the list keeps list order (the column index
// the cells use) and display-position order, lays the columns out, shares free width among
// auto-sizing columns, finds columns by name and tells the grid about every change.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/rtl/Components.h"
#include "grid/TabulonClasses.h"

namespace fw {
class TBitmap;
}

namespace tabulon {

class TTabulonColumns;
class TTabulonCustomColumn;
class TColumnPlay;
class TTabulonGridModel;
struct TCellInfo;

enum class TColumnOption {
  coAutoSize, coCanClick, coCanInput, coCanSort, coDisableMoving, coDontHighlight, coEditing,
  coEditorAutoSelect, coFixedSize, coImageForIcon, coPublicUsing, coFullResort, coSearchColumn,
  coShowTextFitHint, coTextForCaption
};
using TColumnOptions = fw::TSet<TColumnOption>;

// Column change kinds reported to the grid.
enum TColumnChangeKind : int {
  ckInputValue = 1, ckPosition = 2, ckStyle = 3, ckSlide = 4, ckSorted = 5, ckSortSettings = 6,
  ckLook = 7, ckVisible = 8, ckUnsorted = 9, ckWidth = 10,
};
// Structure change kinds (column list and cell store).
enum TStructureKind : int { skAdd = 0, skDelete = 1, skClear = 2, skInsert = 3, skMove = 4 };

// Capability bits of GetColumnFlags.
enum : int {
  cfPlayKeys = 1, cfInplaceEditor = 2, cfNoSort = 4, cfFitOnDoubleClick = 8, cfEditorPlacement = 16,
  cfStandard = 32, cfStayOnEnter = 0x40,
};

// The header or footer part of a column.
class TColumnPart : public fw::TPersistent {
 public:
  explicit TColumnPart(TTabulonCustomColumn* owner, TColor color) : owner_(owner), color_(color) {}
  ~TColumnPart() override;
  TTabulonCustomColumn* Owner() const { return owner_; }

  const UnicodeString& Caption() const { return caption_; }
  void SetCaption(const UnicodeString& v);
  TColor Color() const { return color_; }
  void SetColor(TColor v);
  TDisplayMode DisplayMode() const { return displayMode_; }
  void SetDisplayMode(TDisplayMode v) { displayMode_ = v; Changed(); }
  TDrawingOptions DrawingOptions() const { return drawingOptions_; }
  void SetDrawingOptions(TDrawingOptions v) { drawingOptions_ = v; Changed(); }
  UnicodeString Hint;
  fw::TNotifyEvent OnChange;
  // The picture shown beside the caption (Windows only; the part owns it). Assigning
  // copies the picture; GlyphChanged makes its bottom-left pixel's colour transparent
  // and reports the change. It runs by itself whenever the picture changes, also when it
  // is edited in place (resized, loaded, drawn on).
  fw::TBitmap& Glyph();
  void SetGlyph(const fw::TBitmap& glyph);
  bool HasGlyph() const;
  void GlyphChanged();

  void Assign(const fw::TPersistent* source) override;

 protected:
  void Changed() { if (OnChange) OnChange(this); }
  void Repaint(int part);
  void AssignGlyph(const TColumnPart& source);
  fw::TBitmap* glyph_ = nullptr;
  // Set while the part itself changes its glyph (its transparency, an Assign that reports
  // once at its end): the glyph's own change reports are not passed on then.
  bool glyphMuted_ = false;

  TTabulonCustomColumn* owner_;
  UnicodeString caption_;
  TColor color_;
  TDisplayMode displayMode_ = TDisplayMode::dmTextOnly;
  TDrawingOptions drawingOptions_ = TDrawingOptions::doNormal;
};

class TColumnHeader : public TColumnPart {
 public:
  explicit TColumnHeader(TTabulonCustomColumn* owner) : TColumnPart(owner, clBtnFace) {}
  THeaderOrientation Orientation() const { return orientation_; }
  void SetOrientation(THeaderOrientation v) { orientation_ = v; Repaint(gpHeader); }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v) { alignment_ = v; Repaint(gpHeader); }
  bool MultiLine() const { return multiLine_; }
  void SetMultiLine(bool v) { multiLine_ = v; Repaint(gpHeader); }
  bool HideArrow() const { return hideArrow_; }
  void SetHideArrow(bool v) { hideArrow_ = v; Repaint(gpHeader); }
  void Assign(const fw::TPersistent* source) override;

 private:
  THeaderOrientation orientation_ = THeaderOrientation::hoHorizontal;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool multiLine_ = false;
  bool hideArrow_ = true;
};

class TColumnFooter : public TColumnPart {
 public:
  explicit TColumnFooter(TTabulonCustomColumn* owner) : TColumnPart(owner, clWindow) {}
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v) { alignment_ = v; Repaint(gpFooter); }
  const UnicodeString& FormatMask() const { return formatMask_; }
  void SetFormatMask(const UnicodeString& v) { formatMask_ = v; Changed(); }
  TFormatMaskKind FormatMaskKind() const { return formatMaskKind_; }
  void SetFormatMaskKind(TFormatMaskKind v) { formatMaskKind_ = v; Changed(); }
  TFormulaKind FormulaKind() const { return formulaKind_; }
  void SetFormulaKind(TFormulaKind v) { formulaKind_ = v; Changed(); }
  double FormulaValue() const { return formulaValue_; }
  void SetFormulaValue(double v) { formulaValue_ = v; Changed(); }
  const UnicodeString& TextBefore() const { return textBefore_; }
  void SetTextBefore(const UnicodeString& v) { textBefore_ = v; Changed(); }
  const UnicodeString& TextAfter() const { return textAfter_; }
  void SetTextAfter(const UnicodeString& v) { textAfter_ = v; Changed(); }
  void Assign(const fw::TPersistent* source) override;

 private:
  TAlignment alignment_ = TAlignment::taLeftJustify;
  UnicodeString formatMask_;
  TFormatMaskKind formatMaskKind_ = TFormatMaskKind::mkText;
  TFormulaKind formulaKind_ = TFormulaKind::fkNone;
  double formulaValue_ = 0;
  UnicodeString textBefore_, textAfter_;
};

class TTabulonSlideBounds : public fw::TPersistent {
 public:
  explicit TTabulonSlideBounds(TTabulonCustomColumn* owner) : owner_(owner) {}
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v);
  void SetTop(int v);
  void SetWidth(int v);
  void SetHeight(int v);
  void Assign(const fw::TPersistent* source) override;

 private:
  TTabulonCustomColumn* owner_;
  int left_ = 8, top_ = 8, width_ = 80, height_ = 16;
};

// The properties a column sets on its own in-place editor before the grid shows it (the
// editor control implements it on the window side).
class TInplaceEditorSetup {
 public:
  virtual ~TInplaceEditorSetup() = default;
  // Marks the control as a grid's editor: the grid, not the dialog around it, takes Enter
  // and Esc from it.
  virtual void SetGridEditor() = 0;
  // Marks the control as the editor of text cells, which hold no Enter, Esc or Tab
  // characters: those never reach the edit control.
  virtual void SetTextCellEditor() = 0;
  virtual void SetEditorAlignment(TAlignment value) = 0;
  // No border and a border width of 0.
  virtual void SetBorderless() = 0;
  virtual void SetLeftEditMargin(int value) = 0;
  virtual void SetEditorMaxLength(int value) = 0;
  virtual void SetEditorPasswordChar(char16_t value) = 0;
};

// Makes the in-place editor control of a column kind (owned by the column, hidden).
using TInplaceEditClass = fw::TComponent* (*)(TTabulonCustomColumn* column);
// Makes the interaction object of a column kind (owned by the column).
using TPlayClass = TColumnPlay* (*)(TTabulonCustomColumn* column);

// Painter of a column's cells; the window side supplies the concrete painters.
class TColumnDisplayBase {
 public:
  virtual ~TColumnDisplayBase() = default;
  // The cell's boolean value, set by the grid before painting.
  bool BoolValue = false;
  // Paints the cell's content.
  virtual void Paint() = 0;
};

enum class TDisplayKind { None, Text, Increment };

class TTabulonCustomColumn : public fw::TComponent {
 public:
  explicit TTabulonCustomColumn(fw::TComponent* owner);
  ~TTabulonCustomColumn() override;

  // --- virtual operations of a column kind ---
  virtual TDisplayKind GetDisplayKind() const { return TDisplayKind::None; }
  virtual bool HasInplaceEditor() const { return false; }
  // The kind's editor control class; nullptr where the column kind edits with none (and
  // where no window exists).
  virtual TInplaceEditClass GetInplaceEditClass() const { return nullptr; }
  // Marks its own editor as a grid's editor and sets the column's look on it: alignment,
  // no border, left margin 1.
  virtual void PrepareEditor(TInplaceEditorSetup& editor) const;
  // The kind's interaction object class (a cell the user works with directly, such as a
  // check box); nullptr for the kinds of this library.
  virtual TPlayClass GetPlayClass() const { return nullptr; }
  // The interaction object, made by CreatePlay (a column kind calls it in its
  // constructor); nullptr when the kind has none.
  std::unique_ptr<TColumnPlay> Play;
  void CreatePlay();
  virtual int GetEditModes() const;
  virtual int GetColumnFlags() const { return 0; }
  virtual void SetCellKind(fw::Byte kind) { CellKind = kind; }
  virtual int GetTextWidth(const UnicodeString& text) const;
  virtual int GetTextLayout() const { return 0; }
  virtual UnicodeString GetDisplayText(const TCellInfo& info) const;
  virtual UnicodeString GetHintText(const TCellInfo& info) const { return GetDisplayText(info); }
  virtual UnicodeString GetInputDisplayText() const { return inputValue_; }
  virtual UnicodeString GetInputEditText() const { return inputValue_; }
  virtual bool IsEditKey(char16_t key) const { return false; }
  virtual void AdjustEditRect(int indent, TRect& rect) const {}
  virtual void AdjustEditText(UnicodeString& text) const {}
  virtual void EditorShown() {}
  // The virtual text of kind-11 cells; no column kind of this library keeps one.
  virtual UnicodeString GetVirtualText(int row) const { return {}; }
  virtual void SetVirtualText(int row, const UnicodeString& text) {}

  void Assign(const fw::TPersistent* source) override;
  void SetName(const UnicodeString& newName) override;

  // --- list membership and layout ---
  TTabulonColumns* Columns() const { return columns_; }
  TTabulonGridModel* Grid() const;
  int GetIndex() const;
  void SetIndex(int index);
  int GetScreenLeft() const;
  int GetEdgeKind() const;
  bool IsOnlyVisible() const;
  bool IsFirstShown() const;
  bool IsLastShown() const;
  TTabulonCustomColumn* NextShown();
  TTabulonCustomColumn* PriorShown();
  bool IsSelectedColumn() const;
  TRect GetSlideRect() const;
  // gpFooter: the footer strip with its top 4 pixels lower; gpHeader: the header strip;
  // gpInput: the input line with its bottom 6 pixels higher; anything else is empty.
  TRect GetPartRect(int part) const;
  bool IsFixed() const;

  // --- properties ---
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v) { alignment_ = v; Changed(ckLook); }
  bool AutoEdit = false;
  TBiDiMode BiDiMode() const { return biDiMode_; }
  void SetBiDiMode(TBiDiMode v) { biDiMode_ = v; Changed(ckLook); }
  TColor Color() const { return color_; }
  void SetColor(TColor v) { color_ = v; Changed(ckLook); }
  int Cursor() const { return cursor_; }
  void SetCursor(int v) { cursor_ = v; Changed(ckLook); }
  UnicodeString DefaultValue;
  int DefaultWidth = 80;
  TDrawingOptions DrawingOptions() const { return drawingOptions_; }
  void SetDrawingOptions(TDrawingOptions v) { drawingOptions_ = v; Changed(ckLook); }
  bool Enabled = true;
  const TGridFont& Font() const { return font_; }
  TGridFont& MutableFont() { return font_; }
  void SetFont(const TGridFont* f);
  TColumnFooter& Footer() { return *footer_; }
  const TColumnFooter& Footer() const { return *footer_; }
  TColumnHeader& Header() { return *header_; }
  const TColumnHeader& Header() const { return *header_; }
  // An editor control of the program's own, used instead of the column's Editor.
  fw::TComponent* InplaceEdit() const { return inplaceEdit_; }
  void SetInplaceEdit(fw::TComponent* editor);
  // The column kind's own editor control, made with the column (see CreateEditor).
  fw::TComponent* Editor = nullptr;
  // Makes Editor from GetInplaceEditClass when there is none yet.
  void CreateEditor();
  // True when cells can be edited with some editor control.
  bool HasEditor() const { return inplaceEdit_ || Editor || HasInplaceEditor(); }
  const UnicodeString& InputCaption() const { return inputCaption_; }
  void SetInputCaption(const UnicodeString& v) { inputCaption_ = v; Changed(ckLook); }
  const UnicodeString& InputValue() const { return inputValue_; }
  void SetInputValue(const UnicodeString& v) { inputValue_ = v; Changed(ckInputValue); }
  bool InputEditing = false;
  int MinWidth = 8;
  fw::TObject* ObjectReference = nullptr;
  TColumnOptions Options() const { return options_; }
  void SetOptions(TColumnOptions v);
  int Padding() const { return padding_; }
  void SetPadding(int v) { padding_ = v; Repaint(1); }
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool v);
  bool ParentCellColor() const { return parentCellColor_; }
  void SetParentCellColor(bool v) { parentCellColor_ = v; Repaint(1); }
  int Position() const { return position_; }
  void SetPosition(int v);
  TAnchors SlideAnchors{TAnchorKind::akLeft, TAnchorKind::akTop};
  TTabulonSlideBounds& SlideBounds() { return *slideBounds_; }
  const TTabulonSlideBounds& SlideBounds() const { return *slideBounds_; }
  const UnicodeString& SlideCaption() const { return slideCaption_; }
  void SetSlideCaption(const UnicodeString& v) { slideCaption_ = v; Repaint(0); }
  TSlideCaptionLocation SlideCaptionLocation() const { return slideCaptionLocation_; }
  void SetSlideCaptionLocation(TSlideCaptionLocation v) { slideCaptionLocation_ = v; Changed(ckLook); }
  TSlideOptionsSet SlideOptions() const { return slideOptions_; }
  void SetSlideOptions(TSlideOptionsSet v) { slideOptions_ = v; Changed(ckSlide); }
  bool Sorted() const { return sorted_; }
  void SetSorted(bool v);
  TSortKind SortKind() const { return sortKind_; }
  void SetSortKind(TSortKind v) { sortKind_ = v; Changed(ckSortSettings); }
  TSortType SortType() const { return sortType_; }
  void SetSortType(TSortType v) { sortType_ = v; Changed(ckSortSettings); }
  UnicodeString StyleClass;
  TVerticalAlignment VerticalAlignment() const { return verticalAlignment_; }
  void SetVerticalAlignment(TVerticalAlignment v) { verticalAlignment_ = v; Changed(ckLook); }
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  int Width() const { return width_; }
  void SetWidth(int w);
  void SetWidthInternal(int w);
  // The widest a column gets: the grid's most columns at this width still add up to
  // a position on screen an int holds.
  static constexpr int kMaxWidth = 1 << 20;
  TWrapKind WrapKind() const { return wrapKind_; }
  void SetWrapKind(TWrapKind v) { wrapKind_ = v; Repaint(1); }

  // Unpublished state.
  fw::Byte CellKind = 8;
  int Left = 0;
  int VisibleIndex = -1;
  int RequestedWidth = -1;
  bool FontGuard = false;
  // The painter the window side made for this column (owned by the column).
  std::unique_ptr<TColumnDisplayBase> Display;

  // Reports a change to the grid (only while in a list and not being read).
  void Changed(int kind, int value = 0);
  // Asks the grid to repaint a part of the column: 0 whole height, 1 cells, 2 footer,
  // 3 header.
  void Repaint(int part);
  void PartChanged(fw::TObject* sender);
  void FontChanged();
  bool Reading() const;
  // A column read from a form takes its place among the grid's columns once all of its
  // properties are read (see TTabulonColumns::ReadColumn).
  void Loaded() override;
  // A read that failed: what it noted for Loaded is dropped and the columns stand side
  // by side again with the widths and visibility they now have.
  void EndLoading() override;
  // The grid is a column's parent in a form stream: a column read is handed to it
  // (ReadColumn).
  bool HasParent() const override;
  fw::TComponent* GetParentComponent() const override;
  void SetParentComponent(fw::TComponent* parent) override;

 protected:
  void Notification(fw::TComponent* component, fw::TOperation operation) override;

 private:
  friend class TTabulonColumns;
  TTabulonColumns* columns_ = nullptr;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  TBiDiMode biDiMode_ = TBiDiMode::bdLeftToRight;
  TColor color_ = clWindow;
  int cursor_ = 0;
  TDrawingOptions drawingOptions_ = TDrawingOptions::doNormal;
  TGridFont font_;
  std::unique_ptr<TColumnFooter> footer_;
  std::unique_ptr<TColumnHeader> header_;
  fw::TComponent* inplaceEdit_ = nullptr;
  UnicodeString inputCaption_, inputValue_;
  TColumnOptions options_{TColumnOption::coCanClick, TColumnOption::coCanInput, TColumnOption::coCanSort,
                          TColumnOption::coPublicUsing};
  int padding_ = 0;
  bool parentFont_ = true;
  bool parentCellColor_ = false;
  int position_ = -1;
  // The display position read from a form, until the list has placed the column by it.
  int readPosition_ = -1;
  // Loaded by the read now being completed (not left over from one that failed).
  bool readNow_ = false;
  // Made by the read that is placing it (not there before it).
  bool placedByRead_ = false;
  std::unique_ptr<TTabulonSlideBounds> slideBounds_;
  UnicodeString slideCaption_;
  TSlideCaptionLocation slideCaptionLocation_ = TSlideCaptionLocation::clTop;
  TSlideOptionsSet slideOptions_;
  bool sorted_ = false;
  TSortKind sortKind_ = TSortKind::skAscending;
  TSortType sortType_ = TSortType::stAlphabetic;
  TVerticalAlignment verticalAlignment_ = TVerticalAlignment::taVerticalCenter;
  bool visible_ = true;
  int width_ = 80;
  TWrapKind wrapKind_ = TWrapKind::wkEllipsis;
};

using TColumnClass = std::function<TTabulonCustomColumn*(fw::TComponent* owner)>;

using TColumnChangedEvent = std::function<void(TTabulonColumns* sender, TTabulonCustomColumn* column, int kind, int value)>;
using TStructureEvent = std::function<void(TTabulonColumns* sender, int kind, int a, int b)>;

class TTabulonColumns : public fw::TComponent {
 public:
  explicit TTabulonColumns(TTabulonGridModel* grid);
  ~TTabulonColumns() override;

  TTabulonGridModel* Grid() const { return grid_; }

  // Creates a column of the kind, appends it and sets its caption. The column type T must
  // derive from TTabulonCustomColumn.
  template <typename T>
  T* Add(const UnicodeString& caption) {
    auto* c = new T(this);
    AddCreated(c, caption);
    return c;
  }
  TTabulonCustomColumn* Add(const TColumnClass& cls, const UnicodeString& caption);
  virtual TTabulonCustomColumn* GetColumn(int index) const;
  virtual void AddColumn(TTabulonCustomColumn* column);
  TTabulonCustomColumn* operator[](int index) const { return GetColumn(index); }
  TTabulonCustomColumn* ByPosition(int position) const;
  int Count() const { return static_cast<int>(list_.size()); }
  int VisibleCount() const;
  int TotalVisibleWidth() const;
  TTabulonCustomColumn* FirstShown() const;
  TTabulonCustomColumn* LastShown() const;
  bool IsValidIndex(int index) const { return index >= 0 && index < Count(); }
  int IndexOf(const TTabulonCustomColumn* column) const;
  int PositionOf(const TTabulonCustomColumn* column) const;
  TTabulonCustomColumn* FindByName(std::u16string_view name) const;
  void MoveIndex(int from, int to);
  void MovePosition(int from, int to);
  void Remove(TTabulonCustomColumn* column);
  int FixedCols() const { return fixedCols_; }
  void SetFixedCols(int n);
  int FixedWidth() const { return fixedWidth_; }
  void UpdateFixedWidth();
  void Realign(bool renumber);
  void RecalcAutoSize(TTabulonCustomColumn* from, bool includeFrom);
  void AnchorSlides(int oldWidth, int newWidth);
  // A column read from a form: appended at once, placed by its Position when its reading
  // ends (an existing column of the same name takes its properties instead, and the one
  // read leaves the list again).
  void ReadColumn(TTabulonCustomColumn* column);
  void InsertByPosition(TTabulonCustomColumn* column);
  // Once no column of the list is being read any more: orders the display by the
  // positions read (columns read over existing ones included), renumbers and lays out
  // every column again, and tells the grid.
  void SettleReadColumns();
  // Deletes every column (the last first).
  void Clear();

  TTabulonCustomColumn* LastAdded = nullptr;
  TColumnChangedEvent ColumnChanged;
  TStructureEvent StructureChanging;
  TStructureEvent StructureChanged;

  const std::vector<TTabulonCustomColumn*>& PositionList() const { return positions_; }

 private:
  void AddCreated(TTabulonCustomColumn* column, const UnicodeString& caption);
  void Detach(TTabulonCustomColumn* column);

  TTabulonGridModel* grid_;
  std::vector<TTabulonCustomColumn*> list_;
  std::vector<TTabulonCustomColumn*> positions_;
  int fixedCols_ = 0;
  int fixedWidth_ = 0;
  bool destroying_ = false;
};

}  // namespace tabulon
