// The grid without its window: options and properties, the geometry of header, input line,
// body, footer and indicator, grid lines, the update counter, the row store and its row
// operations (trees, sorting, footers, default values), selection and navigation, the
// mapping of the scroll bars to rows and pixels, editing state, the column callbacks and
// the grid's events. The window side (TTabulon) derives from it and answers the small
// host interface at the end of the class: client size, focus, invalidation, scrolling of
// window contents, text measuring and the in-place editor's window.
#pragma once

#include <functional>
#include <memory>
#include <variant>

#include "grid/TabulonCells.h"
#include "grid/TabulonClasses.h"
#include "grid/TabulonColumnClasses.h"
#include "grid/TabulonColumns.h"
#include "grid/TabulonScrollState.h"

namespace fw {
class TCanvas;
}

namespace tabulon {

// One cell's value as handed to the column operations and painters.
struct TCellInfo {
  bool BoolValue = false;
  fw::TDateTime DateTimeValue = 0;
  double FloatValue = 0;
  int IntValue = 0;
  UnicodeString Text;
  std::variant<std::monostate, int, double, UnicodeString> Value;
  int Extra = 0;
};

enum class TGridOption {
  goCanHideColumn, goDisableColumnMoving, goDisableKeys, goEscClearEdit, goFooter, goGrid, goHeader,
  goIndicator, goInput, goLockFixedCols, goMultiSelect, goRowResizing, goRowMoving, goSecondClickEdit,
  goSelectFullRow, goUseDefaultValues, goInplaceEditEvents
};
using TGridOptions = fw::TSet<TGridOption>;

enum class TAppearanceOption {
  ao3DGridLines, aoAlphaBlendedSelection, aoBoldTextSelection, aoDontFillCells, aoHideFocus,
  aoHideSelection, aoHighlightSlideCells, aoHintMarks, aoIndicateSelectedCell, aoIndicateSortedColumn
};
using TAppearanceOptions = fw::TSet<TAppearanceOption>;

enum class TGridStyle { gsReport, gsSlides };
enum class TGridLinesStyle { lsNormal, lsFramed, lsActiveRows, lsHorizontalOnly, lsVerticalOnly, lsActiveHorzOnly };
enum class THeaderStyle { hsAuto, hsFlatBorders, hsOffice2007, hsOffice2010, hsOldStyle, hsOutlook, hsVista };
enum class THomeEndBehaviour { hebLeftRight, hebTopBottom };
enum class TInputEnterMode { imAllways, imEditing };
enum class TSelectionMoveDirection { mdDown, mdLeft, mdNone, mdRight, mdUp };
enum class TSortedStyle { soDefault, soDarker, soWhite };
enum class TSlidesOption { soFrame, soHideSelection };
using TSlidesOptions = fw::TSet<TSlidesOption>;
enum class TBorderStyle { bsNone, bsSingle };
enum class TCellStateFlag { csSelected, csFocused, csBoldTextSelection, csEmpty };
using TCellState = fw::TSet<TCellStateFlag>;
enum class TShiftFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = fw::TSet<TShiftFlag>;
enum class TDataChange {
  dcAddColumn, dcAddChildRow, dcAddRow, dcInsertColumn, dcInsertRow, dcDeleteColumn, dcDeleteRow, dcClearRows
};
enum class TMoveSelectionKey { mkUndefined, mkArrows, mkTab, mkEnter };
enum class TEditStateFlag { esCellEditing, esInputEditing, esMultiSelect };
using TEditState = fw::TSet<TEditStateFlag>;

// The grid's events; Sender is always the grid.
struct TTabulonEvents {
  std::function<void(fw::TObject*, int col, int row, const UnicodeString& value)> OnAfterEdit;
  std::function<void(fw::TObject*, int fromPos, int toPos)> OnAfterRowMove;
  std::function<void(fw::TObject*, int col)> OnAfterSort;
  std::function<void(fw::TObject*, int col, int row, UnicodeString& value)> OnApplyCell;
  std::function<void(fw::TObject*, int col, int row, UnicodeString& value)> OnApplyEditText;
  std::function<void(fw::TObject*, int col, int row, bool& accept)> OnBeforeEdit;
  std::function<void(fw::TObject*, int col, int row, bool& accept)> OnBeforeSelect;
  std::function<void(fw::TObject*, int index, bool& accept)> OnCalculateRow;
  std::function<void(fw::TObject*, int col, int row)> OnCellClick;
  std::function<void(fw::TObject*, int col, int row)> OnCellDblClick;
  std::function<void(fw::TObject*, int col, int row, TColor& cellColor, TColor& gridColor, TCellState state)> OnCellColoring;
  std::function<void(fw::TObject*, int col, int row, UnicodeString& value)> OnCellHint;
  std::function<void(fw::TObject*, int col, int row, bool& showing)> OnCellShowing;
  std::function<void(fw::TObject*, int col, int row)> OnChange;
  std::function<void(fw::TObject*, int index, int height)> OnChangeRowHeight;
  std::function<void(fw::TObject*, int col, double& value)> OnColumnFooterValue;
  std::function<void(fw::TObject*, int col, int fromPos, int toPos)> OnColumnMove;
  std::function<void(fw::TObject*, int col)> OnColumnResize;
  std::function<void(fw::TObject*, int col, int row, TRect rect, TCellState state)> OnCustomDrawCell;
  std::function<void(fw::TObject*, int index, TRect rect)> OnCustomDrawFooter;
  std::function<void(fw::TObject*, int index, TRect rect)> OnCustomDrawHeader;
  std::function<void(fw::TObject*, int index, TRect rect, bool selected, bool highlighted)> OnCustomDrawIndicator;
  std::function<void(fw::TObject*, TDataChange change, int index)> OnDataChange;
  std::function<void(fw::TObject*, int col, int row)> OnDeselectCell;
  std::function<void(fw::TObject*, int col, int row, TRect rect, TCellState state, bool& defaultDrawing)> OnDrawCellBackground;
  std::function<void(fw::TObject*, int col, int row, const UnicodeString& value)> OnEdit;
  std::function<void(fw::TObject*, int col, int row, const UnicodeString& value, bool& accept)> OnEditAccept;
  fw::TNotifyEvent OnEditEnter;
  fw::TNotifyEvent OnEditExit;
  std::function<void(fw::TObject*, int col, int row, UnicodeString& value)> OnEditText;
  std::function<void(fw::TObject*, int col, int row, UnicodeString& value, bool& accept)> OnEndEditing;
  std::function<void(fw::TObject*, int col, double& value)> OnFooterCalculate;
  std::function<void(fw::TObject*, int col)> OnFooterClick;
  std::function<void(fw::TObject*, int col)> OnHeaderClick;
  std::function<void(fw::TObject*, int col)> OnHeaderDblClick;
  std::function<void(fw::TObject*, bool& accept)> OnInputAccept;
  fw::TNotifyEvent OnInputAdded;
  std::function<void(fw::TObject*, int col)> OnInputSelectCell;
  std::function<void(fw::TObject*, int index, int& rowHeight)> OnMeasuringRowHeight;
  fw::TNotifyEvent OnPostDraw;
  std::function<void(fw::TObject*, int fromPos, int toPos, bool& accept)> OnRowMove;
  std::function<void(fw::TObject*, int col, int row)> OnSelectCell;
  std::function<void(fw::TObject*, int col)> OnSlideChange;
  std::function<void(fw::TObject*, int index, TColor& slideColor, TColor& gridColor, int slideState)> OnSlideColoring;
  std::function<void(fw::TObject*, int col, bool ascending)> OnSortColumn;
  std::function<void(fw::TObject*, int& col, int row, TMoveSelectionKey key)> OnSelectionMove;
  std::function<void(fw::TObject*, int col, int row)> OnLoadProgress;
  // The row grid's own.
  std::function<void(fw::TObject*, int col, int row, TColor& textColor, TFontStyles& style, TCellState state)> OnCellFormating;
  std::function<void(fw::TObject*, TCell* cell1, TCell* cell2, int& compare)> OnCompare;
  std::function<void(fw::TObject*, int row)> OnExpand;
  // Raised when goIndicator changes (not published).
  fw::TNotifyEvent OnIndicatorChanged;
};

// The base of interaction objects: a cell that reacts to the mouse and the keyboard by
// itself (a check box, a button). The grid hands it the cell (StartPlay) with its value,
// forwards presses, moves, releases and typed keys, and takes its result back through
// Apply (the value into the cell) and ToggleRow (the row's expansion).
class TColumnPlay {
 public:
  explicit TColumnPlay(TTabulonCustomColumn* column) : Column(column) {}
  virtual ~TColumnPlay() = default;

  TTabulonCustomColumn* Column;
  // The cell it works on and its rectangle in client coordinates.
  int Col = -1;
  int Row = -1;
  TRect CellRect;
  // The grid's canvas with the column's font, to measure or draw with (none without a
  // window).
  fw::TCanvas* Canvas = nullptr;
  // The cell's value (by cell kind: 1 a boolean, 7 an integer, 8 the text) and its
  // row's indent.
  bool BoolValue = false;
  int IntValue = 0;
  UnicodeString Text;
  int Indent = 0;
  std::function<void(TColumnPlay* play)> Apply;
  std::function<void(TColumnPlay* play)> ToggleRow;
  fw::TNotifyEvent OnChange;
  fw::TNotifyEvent OnClick;

  // Points are relative to the cell's top-left corner.
  virtual void MouseDown(int button, TShiftState shift, TPoint point) {}
  virtual void MouseMove(TShiftState shift, TPoint point) {}
  virtual void MouseUp(int button, TShiftState shift, TPoint point) {}
  virtual void MouseLeave() {}
  virtual void KeyPress(char16_t key) {}
  // Paints the cell it works on (the grid paints that cell through it): takes over the
  // display's boolean (the cell's value as the grid read it for painting), so that it
  // starts again from what the cell holds, and paints through the display. A kind with a
  // look of its own (pressed, hot) draws it here.
  virtual void Paint(TColumnDisplayBase& display);
};

class TTabulonGridModel;
// Makes a grid's column list.
using TColumnsClass = TTabulonColumns* (*)(TTabulonGridModel* grid);

class TTabulonGridModel : public TTabulonEvents {
 public:
  static constexpr int IndicatorWidth = 12;

  TTabulonGridModel();
  virtual ~TTabulonGridModel();
  TTabulonGridModel(const TTabulonGridModel&) = delete;
  TTabulonGridModel& operator=(const TTabulonGridModel&) = delete;

  // The object handed to the events as Sender (the window control on Windows).
  fw::TObject* Sender() const { return sender_; }

  // ---- columns ----
  // The column list, of the class GetColumnsClass answers, made when first needed.
  TTabulonColumns& Columns() { return *EnsureColumns(); }
  const TTabulonColumns& Columns() const { return *EnsureColumns(); }
  virtual TColumnsClass GetColumnsClass() const;
  TTabulonCustomColumn* ColumnByName(std::u16string_view name) const { return Columns().FindByName(name); }
  TCells& Cells() { EnsureColumns(); return *cells_; }
  const TCells& Cells() const { EnsureColumns(); return *cells_; }

  // ---- properties ----
  TAppearanceOptions AppearanceOptions() const { return appearanceOptions_; }
  void SetAppearanceOptions(TAppearanceOptions v);
  bool AutoScroll = false;
  // Right-to-left reading of the strips and cells the grid paints.
  TBiDiMode BiDiMode() const { return biDiMode_; }
  void SetBiDiMode(TBiDiMode v) { biDiMode_ = v; HostInvalidate(); }
  const UnicodeString& Caption() const { return caption_; }
  void SetCaption(const UnicodeString& v);
  bool EnableVisualStyles() const { return enableVisualStyles_; }
  void SetEnableVisualStyles(bool v) {
    enableVisualStyles_ = v;
    HostInvalidate();
    HostRepaintBorder();
  }
  int FixedCols() const { return Columns().FixedCols(); }
  void SetFixedCols(int v) { Columns().SetFixedCols(v); HostInvalidate(); }
  int FooterSize() const { return footerSize_; }
  void SetFooterSize(int v) { footerSize_ = v; HostInvalidate(); }
  TGridStyle GridStyle() const { return gridStyle_; }
  void SetGridStyle(TGridStyle v);
  // GridStyle has just changed (a hook for derived grids).
  virtual void GridStyleChanged() {}
  TColor GridLinesColor() const { return gridLinesColor_; }
  void SetGridLinesColor(TColor v) { gridLinesColor_ = v; HostInvalidate(); }
  TGridLinesStyle GridLinesStyle() const { return gridLinesStyle_; }
  void SetGridLinesStyle(TGridLinesStyle v);
  int HeaderSize() const { return headerSize_; }
  void SetHeaderSize(int v) { headerSize_ = v; HostInvalidate(); UpdateEditorBounds(); }
  THeaderStyle HeaderStyle() const { return headerStyle_; }
  void SetHeaderStyle(THeaderStyle v);
  bool HideScrollBar() const { return hideScrollBar_; }
  void SetHideScrollBar(bool v) { hideScrollBar_ = v; VertBar().SetAutoHide(v); }
  TColor HighlightedTextColor() const { return highlightedTextColor_; }
  void SetHighlightedTextColor(TColor v);
  THomeEndBehaviour HomeEndBehaviour = THomeEndBehaviour::hebTopBottom;
  TColor InactiveSelectionColor() const { return inactiveSelectionColor_; }
  void SetInactiveSelectionColor(TColor v) { inactiveSelectionColor_ = v; HostInvalidate(); }
  TDrawingOptions IndicatorDrawingOptions() const { return indicatorDrawingOptions_; }
  void SetIndicatorDrawingOptions(TDrawingOptions v) { indicatorDrawingOptions_ = v; RefreshPart(gpIndicator); }
  TInputEnterMode InputEnterMode = TInputEnterMode::imEditing;
  int InputSize() const { return inputSize_; }
  void SetInputSize(int v) { inputSize_ = v; HostInvalidate(); }
  TGridOptions Options() const { return options_; }
  void SetOptions(TGridOptions v);
  bool ReadOnly = false;
  int RowSize() const { return rowSize_; }
  virtual void SetRowSize(int v);
  TColor SelectionColor = clHighlight;
  TSelectionMoveDirection SelectionMoveDirection = TSelectionMoveDirection::mdDown;
  TSlidesOptions SlidesOptions() const { return slidesOptions_; }
  void SetSlidesOptions(TSlidesOptions v) { slidesOptions_ = v; HostInvalidate(); }
  TColor SlideSelectionColor() const { return slideSelectionColor_; }
  void SetSlideSelectionColor(TColor v) { slideSelectionColor_ = v; HostInvalidate(); }
  int SlideSize() const { return slideSize_; }
  void SetSlideSize(int v) { slideSize_ = v; UpdateVertScrollBar(); HostInvalidate(); }
  TSortedStyle SortedStyle() const { return sortedStyle_; }
  void SetSortedStyle(TSortedStyle v) { sortedStyle_ = v; HostInvalidate(); }
  bool TabLeaveControl = true;
  UnicodeString Version() const { return u"5.8"; }
  void SetVersion(const UnicodeString&) {}
  bool WantReturns = false;
  bool WantTabs = false;
  int StartRowCount() const { return startRowCount_; }
  void SetStartRowCount(int v);
  // The grid's own colour and font (the window's; kept here for the columns and painters).
  TColor GridColor() const { return gridColor_; }
  void SetGridColor(TColor v) { gridColor_ = v; HostInvalidate(); }
  TGridFont& GridFont() { return gridFont_; }
  const TGridFont& GridFont() const { return gridFont_; }
  int GridCursor = 0;
  // The form reader is setting properties: columns only store.
  bool Loading = false;
  bool GridDestroying = false;

  // ---- run-time state ----
  int SelectedColumn = 0;
  int SelectedRow = -1;
  int EditColumn = -1;
  int EditRow = -1;
  int InputColumn = -1;
  TEditState EditState;
  bool InputFocused() const { return inputFocused_; }
  int AnchorRow = -1;
  int FirstRow = 0;
  int UpdateCount() const { return updateCount_; }
  TTabulonCustomColumn* SortedColumn = nullptr;
  int LastAppendedRow = 0;
  // Left, top, right, bottom, top + bottom.
  int GridLineWidths[5] = {0, 0, 0, 0, 0};
  // The header column under a mouse press (painting shows it pressed).
  TTabulonCustomColumn* PressedColumn = nullptr;
  TTabulonCustomColumn* HotColumn = nullptr;

  // ---- update counting ----
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();

  // ---- geometry (client coordinates) ----
  int IndicatorSize() const { return options_.Contains(TGridOption::goIndicator) ? IndicatorWidth : 0; }
  int HorzPosition() { return HorzBar().Position(); }
  TRect GetBodyRect();
  TRect GetHeaderRect();
  TRect GetInputLineRect();
  TRect GetFooterRect();
  TRect GetIndicatorRect() const { return {0, 0, IndicatorWidth, HostClientHeight()}; }
  TRect GetScrollingArea();
  TRect GetPartRect(int part);
  TRect GetInputCellRect(const TTabulonCustomColumn* column);
  int GetColumnScreenLeft(const TTabulonCustomColumn* column);
  int GetRowTop(int row);
  TRect GetRowRect(int row);
  TRect GetCellRect(int col, int row);
  int GetSlideTop(int row);
  int GetHitPart(TPoint p);
  // The cell under a client point; (-1, -1) parts for none.
  TPoint GetCellAt(TPoint p);
  int GetHorzOverflow();
  int LastFullyVisibleRow();
  // Visible rows from FirstRow that fit wholly into the body.
  int VisibleRowsFitting();

  // ---- row store (queries) ----
  virtual int GetRowCount() const { return Cells().RowCount(); }
  virtual int GetVisibleRowCount() const { return Cells().DisplayedRowCount(); }
  int CountShownRows() const;
  TCell* GetCell(int col, int row) { return Cells().GetCell(col, row); }
  void GetCellText(int col, int row, UnicodeString& text);
  UnicodeString CellText(int col, int row) { UnicodeString t; GetCellText(col, row, t); return t; }
  void SetCellText(int col, int row, const UnicodeString& text);
  // Writes an applied edit into the cell under edit (a derived grid may store it its own
  // way): SetCellText (EditColumn, EditRow, text).
  virtual void SetEditCellText(const UnicodeString& text) { SetCellText(EditColumn, EditRow, text); }
  void GetCellInfo(int col, int row, TCellInfo& info);
  void GetCellDrawText(int col, int row, UnicodeString& text);
  void GetCellFitHintText(int col, int row, UnicodeString& text);
  void GetCellHint(int col, int row, UnicodeString& text);
  TColor GetCellBackgroundColor(int col, int row);
  int GetRowHeight(int row);
  int GetRowLevel(int row);
  int GetRowIndent(int row);
  bool GetRowSelected(int row);
  bool GetRowVisible(int row);
  int GetFirstVisibleRow() const { return firstVisibleRow_; }
  int GetLastVisibleRow() const { return lastVisibleRow_; }
  bool IsCellHidden(int col, int row);
  int GetSelectedCount();
  int GetSelectedRow() const { return SelectedRow; }
  bool GetExpanded(int row);
  int GetNextSibling(int row);
  int GetParentIndex(int row);
  bool IsValidCell(int col, int row) const {
    return col >= 0 && col < Columns().Count() && row >= 0 && row < GetRowCount();
  }
  bool IsValidRow(int row) const { return row >= 0 && row < GetRowCount(); }
  virtual bool CanEdit() { return true; }
  virtual bool CanSelectCell(int col, int row) { return true; }

  // ---- row store (changes) ----
  int AddRow(int count);
  void InsertChildRow(int row, bool afterDescendants);
  void InsertRows(int index, int count);
  void DeleteRow(int row);
  void MoveRow(int from, int to);
  void ExchangeRows(int a, int b);
  void ClearRows();
  void AddRowsQuick(int count);
  void SetRowVisible(int row, bool flag);
  void SetRowSelected(int row, bool flag);
  void SelectRange(int from, int to, bool flag);
  void SetRowHeight(int row, int height);
  void SetExpanded(int row, bool flag);
  void SortColumn(TTabulonCustomColumn* column, bool ascending);
  void RecalculateFooters(bool visibleOnly);
  void ApplyColumnStyle(int col);
  void ClearSelection();

  // ---- colours of a cell ----
  TColor GetCellColor(int col, int row);
  TColor GetCellFontColor(int col, int row);
  bool IsCellSelected(int col, int row);
  // Shading by weight 10 towards black, and the blend towards the highlight colour.
  TColor ShadeColor(TColor c) const;

  // ---- selection and navigation ----
  void SelectCell(int col, int row, bool startEditing, bool clearMultiSelection, TShiftState shift);
  void SelectRow(int row);
  void SelectColumn(int index);
  void SelectFirstColumn();
  void SelectLastColumn();
  void SelectFirstRow(TShiftState shift);
  void SelectLastRow(TShiftState shift);
  void SelectAllRows();
  void ClearMultiSelection();
  void SetInputFocused(bool value);
  void MoveSelectionDown(TShiftState shift, bool tabToNextControl, bool wrapToFirstRow);
  void MoveSelectionUp(TShiftState shift);
  void MoveRows(int delta);
  void MoveToPreviousColumn(TMoveSelectionKey key);
  void MoveToNextColumn(TMoveSelectionKey key);
  // Moves the selection to the column `target` of the current row, after asking OnSelectionMove.
  void MoveToColumn(int target, TMoveSelectionKey key);
  void MoveRight(bool isTab);
  void MoveLeft(bool isTab);
  void ScrollToRow(int row);
  void ScrollToColumn(TTabulonCustomColumn* column);
  void UpdateHorzScrollBar();
  void UpdateVertScrollBar();
  int GetHorzScrollDelta(int oldPos, int newPos) { return oldPos - newPos; }
  int GetVertScrollDelta(int oldPos, int newPos);
  // Type-ahead: selects the next row whose search-column text starts with text.
  void SearchText(TTabulonCustomColumn* column, const UnicodeString& text);
  TTabulonCustomColumn* SearchColumn() const;

  // ---- keyboard (virtual-key codes of the platform) ----
  enum : int {
    vkBack = 8, vkTab = 9, vkReturn = 13, vkEscape = 27, vkPrior = 33, vkNext = 34, vkEnd = 35, vkHome = 36,
    vkLeft = 37, vkUp = 38, vkRight = 39, vkDown = 40,
  };
  void HandleKeyDown(int key, TShiftState shift);
  void HandleKeyPress(char16_t key);
  // Type-ahead: the text typed so far; the window side restarts its 700 ms timer on every
  // key (HostRestartSearchTimer) and clears the text when it fires (ClearTypeAhead).
  const UnicodeString& TypeAheadText() const { return typeAhead_; }
  void ClearTypeAhead() { typeAhead_.clear(); }
  virtual void HostRestartSearchTimer() {}
  // The left button went down outside every part (a hook; nothing here).
  virtual void ClickedOutside() {}

  // ---- interaction objects ----
  // Gives the column's interaction object the cell, its value and the callbacks; with
  // askBeforeEdit OnBeforeEdit may refuse (False). False also without an object.
  virtual bool StartPlay(int col, int row, bool askBeforeEdit, const TRect& rect);
  // The cell's value into the object (by the column's cell kind).
  virtual void PreparePlay(TColumnPlay& play);
  // The object's result: OnEditAccept with its text, then its boolean (kind 1) or integer
  // (kind 7) into the cell and OnAfterEdit.
  virtual void ApplyPlay(TColumnPlay& play);
  // The object asks the row to expand or collapse.
  virtual void TogglePlayRow(TColumnPlay& play);
  // Whether a column's object takes part in clicks and keys: it has one, the grid is not
  // ReadOnly, and the column is edited (coEditing) or says its object takes keys.
  bool PlayEnabled(TTabulonCustomColumn* column) const;

  // ---- repainting ----
  void RefreshCell(int col, int row);
  void RefreshColumn(TTabulonCustomColumn* column, int part);
  void RefreshPart(int part);
  void RefreshRow(int row);
  void RefreshIndicatorCell(int row);
  void RefreshSelection();

  // ---- editing ----
  void EditCell(int col, int row, const UnicodeString& text);
  void EditCellWithKey(int col, int row, char16_t key);
  void EditInput(TTabulonCustomColumn* column, const UnicodeString& text);
  void EditInputWithKey(TTabulonCustomColumn* column, char16_t key);
  bool ApplyEditing();
  void EndEditing();
  void AddInputRow();
  void UpdateEditorBounds();
  // The rectangle the editor takes over a cell, in client coordinates (empty: hidden).
  TRect EditorRect();
  bool Editing() const {
    return EditState.Contains(TEditStateFlag::esCellEditing) || EditState.Contains(TEditStateFlag::esInputEditing);
  }
  // The editor's text changed (the window side calls it from the editor's change event).
  void EditorTextChanged();
  // Editor keys: answers True when the key was consumed by the editing rules.
  bool EditorKeyDown(int key, TShiftState shift);
  // The attached editor's change, focus and key events reach the grid from now on (the
  // window side does it; until the editor is detached).
  virtual void HookEditorEvents() {}
  // The editor got its text and is about to be placed.
  virtual void EditorPrepared() {}

  // ---- delimited text and sizing ----
  void GetDelimitedText(char16_t separator, UnicodeString& text);
  UnicodeString DelimitedText(char16_t separator) { UnicodeString t; GetDelimitedText(separator, t); return t; }
  void AutoSizeRow(int row);
  void BestFitColumn(int col, int mode, bool visibleRowsOnly);
  bool CellTextFits(int col, int row);
  virtual int MeasureCellHeight(int col, int row);
  virtual int MeasureCellWidth(int col, int row);
  virtual int MeasureHeaderWidth(TTabulonCustomColumn* column);

  // ---- column callbacks ----
  virtual void ColumnListChanged(int kind, int a, int b);
  virtual void ColumnsRealigned(int kind, int a, int b);
  virtual void ColumnChanged(TTabulonCustomColumn* column, int value, int kind);

  // ---- host interface ----
  virtual int HostClientWidth() const = 0;
  virtual int HostClientHeight() const = 0;
  virtual bool HostFocused() const = 0;
  virtual bool HostEnabled() const { return true; }
  virtual bool HostHandleAllocated() const { return true; }
  virtual void HostInvalidateRect(const TRect& rect) = 0;
  virtual void HostInvalidate() = 0;
  // The window's border is painted again (its look follows the header style, the
  // appearance options and the visual styles).
  virtual void HostRepaintBorder() {}
  // Moves the pixels of area by (dx, dy) and invalidates what that uncovers.
  virtual void HostScrollArea(const TRect& area, int dx, int dy) = 0;
  virtual TGridScrollBar& HorzBar() = 0;
  virtual TGridScrollBar& VertBar() = 0;
  const TGridScrollBar& HorzBar() const { return const_cast<TTabulonGridModel*>(this)->HorzBar(); }
  const TGridScrollBar& VertBar() const { return const_cast<TTabulonGridModel*>(this)->VertBar(); }
  // Width of a text in a font (0 where nothing can measure).
  virtual int HostTextWidth(const TGridFont& font, const UnicodeString& text) { return 0; }
  // The platform's height of a horizontal scroll bar: a client no taller shows none.
  virtual int HostHorzScrollBarHeight() const { return 17; }
  // The canvas an interaction object works with, its font set to the column's font.
  virtual fw::TCanvas* HostPlayCanvas(TTabulonCustomColumn* column) { return nullptr; }
  // The real colour of a system colour.
  virtual TColor HostSysColor(TColor color) const;
  virtual void HostTabToNextControl() {}
  virtual void HostTabToPreviousControl() {}
  virtual void HostSetFocus() {}
  // The in-place editor's window: attach (nullptr detaches), text, placement. The
  // column's InplaceEdit is attached when it has one, else its own Editor.
  virtual void HostAttachEditor(TTabulonCustomColumn* column) {}
  // The column's own editor gets the column's settings (PrepareEditor), the colour, the
  // column's font and its AfterShow step.
  virtual void HostPrepareEditor(TTabulonCustomColumn* column, TColor color) {}
  virtual UnicodeString HostEditorText() { return editorText_; }
  virtual void HostSetEditorText(const UnicodeString& text) { editorText_ = text; }
  virtual void HostPlaceEditor(const TRect& rect) {}
  virtual void HostHideEditor() {}
  virtual void HostEditorSelectAll() {}
  virtual void HostEditorCaretToEnd() {}
  virtual void HostEditorSendChar(char16_t key) { editorText_ = UnicodeString(1, key); EditorTextChanged(); }

 protected:
  void SetSender(fw::TObject* sender) { sender_ = sender; }
  // Without a window: the bars' position changes scroll the contents through the host
  // (the window's scroll control routes them itself).
  void WireScrollBars();
  // The bars' steps and auto-hide.
  void InitScrollBars();
  void UpdateGridLineWidths();
  void ShiftRows(int row, int height, bool added);
  void ShowDescendants(int row);
  void HideDescendants(int row);
  void MeasureSubtree(int row, int& count, int& height);
  void DeleteChildren(int row);
  double ComputeFooter(TTabulonCustomColumn* column, TFormulaKind kind, bool visibleOnly, int n);
  int RowFromScrollPosition(int position);
  int VisibleRowsBefore(int row);
  void KeepVisibleRows(int row, bool visible);
  void RecomputeVisibleRows();
  void CellChangeHandler(int col, int row);
  // Attaches the column's editor: a program's own InplaceEdit keeps its events with
  // goInplaceEditEvents; the column's own editor is always hooked and prepared.
  void AttachColumnEditor(TTabulonCustomColumn* column, TColor color);
  bool settingEditorText_ = false;
  UnicodeString editorText_;

 private:
  // ScrollToRow's count for a row far below the screen; -1 when the walk decides.
  int RowsToScrollFar(int row, const TRect& body);
  // SelectRange, or with visibleOnly the visible rows of the range only (Home and End).
  void SetRangeSelected(int from, int to, bool flag, bool visibleOnly);

  fw::TObject* sender_ = nullptr;
  TTabulonColumns* EnsureColumns() const;
  void MakeColumnList();
  mutable std::unique_ptr<TTabulonColumns> columns_;
  mutable std::unique_ptr<TCells> cells_;
  TBiDiMode biDiMode_ = TBiDiMode::bdLeftToRight;
  TAppearanceOptions appearanceOptions_{TAppearanceOption::aoHideSelection, TAppearanceOption::aoHighlightSlideCells};
  UnicodeString caption_;
  bool enableVisualStyles_ = true;
  int footerSize_ = 18;
  TGridStyle gridStyle_ = TGridStyle::gsReport;
  TColor gridLinesColor_ = clBtnFace;
  TGridLinesStyle gridLinesStyle_ = TGridLinesStyle::lsNormal;
  int headerSize_ = 18;
  THeaderStyle headerStyle_ = THeaderStyle::hsAuto;
  bool hideScrollBar_ = true;
  TColor highlightedTextColor_ = clHighlightText;
  TColor inactiveSelectionColor_ = clBtnFace;
  TDrawingOptions indicatorDrawingOptions_ = TDrawingOptions::doNormal;
  int inputSize_ = 16;
  TGridOptions options_{TGridOption::goHeader};
  int rowSize_ = 16;
  TSlidesOptions slidesOptions_{TSlidesOption::soFrame, TSlidesOption::soHideSelection};
  TColor slideSelectionColor_ = clWindow;
  int slideSize_ = 80;
  TSortedStyle sortedStyle_ = TSortedStyle::soDefault;
  TColor gridColor_ = clWindow;
  TGridFont gridFont_;
  bool inputFocused_ = false;
  int updateCount_ = 0;
  int firstVisibleRow_ = 0;
  int lastVisibleRow_ = 0;
  int startRowCount_ = 0;
  UnicodeString typeAhead_;
};

// Each channel (245 x channel) >> 8 (system colours resolved by the caller).
TColor ShadeBy10(TColor rgb);

}  // namespace tabulon
