// TTabulon: the grid window. The grid's model (TTabulonGridModel) holds the columns, rows,
// cells, selection and scroll state; this control paints it through its canvas, keeps the
// window's scroll bars in step with the model's, routes keyboard and mouse input to the
// model's operations and places the in-place editor. Windows only.
#pragma once

#include <array>
#include <memory>

#include "framework/vcl/Edit.h"
#include "framework/vcl/HintWindow.h"
#include "framework/vcl/Timer.h"
#include "grid/TabulonDisplays.h"
#include "grid/TabulonGridModel.h"
#include "grid/TabulonScrollControl.h"

namespace tabulon {

class TTabulonEdit;
class TTabulonCustomEdit;
class TColumnDragBox;
class TDragArrow;

class TTabulon : public TTabulonScrollControl, public TTabulonGridModel {
 public:
  explicit TTabulon(fw::TComponent* owner);
  ~TTabulon() override;

  // ---- form streams: the columns are the grid's children
  void GetChildren(const TGetChildProc& proc, fw::TComponent* root) override;
  void SetChildOrder(fw::TComponent* child, int order) override;

  // The grid's reading order is the model's, which its painters and editor read; the
  // window's own follows it, so that child windows with ParentBiDiMode read the same.
  TBiDiMode BiDiMode() const { return TTabulonGridModel::BiDiMode(); }
  // The control's hint switch, beside the grid's own hint display below.
  using fw::TControl::ShowHint;
  void SetBiDiMode(TBiDiMode v) {
    TTabulonGridModel::SetBiDiMode(v);
    fw::TControl::SetBiDiMode(static_cast<fw::TBiDiMode>(v));
  }

  // ---- host interface of the model ----
  int HostClientWidth() const override;
  int HostClientHeight() const override;
  bool HostFocused() const override;
  bool HostEnabled() const override { return const_cast<TTabulon*>(this)->Enabled(); }
  bool HostHandleAllocated() const override { return HandleAllocated(); }
  void HostInvalidateRect(const TRect& rect) override;
  void HostInvalidate() override;
  void HostRepaintBorder() override;
  void HostScrollArea(const TRect& area, int dx, int dy) override;
  TGridScrollBar& HorzBar() override { return HorzScrollBar(); }
  TGridScrollBar& VertBar() override { return VertScrollBar(); }
  // The scroll control asks the model what a position change means.
  int GetHorzScrollDelta(int oldPos, int newPos) override { return TTabulonGridModel::GetHorzScrollDelta(oldPos, newPos); }
  int GetVertScrollDelta(int oldPos, int newPos) override { return TTabulonGridModel::GetVertScrollDelta(oldPos, newPos); }
  void ScrollContents(TGridScrollBar& bar, int dx, int dy) override;
  void AfterScroll(int kind) override;
  int HostTextWidth(const TGridFont& font, const UnicodeString& text) override;
  int HostHorzScrollBarHeight() const override;
  fw::TCanvas* HostPlayCanvas(TTabulonCustomColumn* column) override;
  TColor HostSysColor(TColor color) const override { return fw::ColorToRGB(color); }
  void HostTabToNextControl() override;
  void HostTabToPreviousControl() override;
  void HostSetFocus() override;
  void HostAttachEditor(TTabulonCustomColumn* column) override;
  void HostPrepareEditor(TTabulonCustomColumn* column, TColor color) override;
  void HookEditorEvents() override;
  UnicodeString HostEditorText() override;
  void HostSetEditorText(const UnicodeString& text) override;
  void HostPlaceEditor(const TRect& rect) override;
  void HostHideEditor() override;
  void HostEditorSelectAll() override;
  void HostEditorCaretToEnd() override;
  void HostEditorSendChar(char16_t key) override;
  void HostRestartSearchTimer() override;

  // ---- measuring through the column displays ----
  int MeasureCellHeight(int col, int row) override;
  int MeasureCellWidth(int col, int row) override;
  int MeasureHeaderWidth(TTabulonCustomColumn* column) override;
  // The cell's state as painting computes it, OnCellColoring raised.
  TCellState MeasureCellState(int col, int row);

  // ---- painting ----
  TStyleDisplay& StyleDisplay();
  TColumnDisplay& DisplayOf(TTabulonCustomColumn* column);
  void DrawCell(int col, int row, const TRect& rect);
  void DrawEmptyCell(int col, int row, const TRect& rect);
  void DrawCellGridLines(int col, int row, TColor color, const TRect& rect);
  void DrawIndicatorCell(int row, bool selected, bool highlighted);
  void DrawFocusRect();
  virtual bool ClipPartialRows() { return false; }
  // Hands the cell's value to the display and sets the canvas font for it; True when the
  // content is to be painted (a derived grid answers False to leave a cell's content out).
  virtual bool PrepareCellFont(int col, int row, TCellState state, TColumnDisplay& display);
  // The cell's display is set up for painting (a hook for derived grids).
  virtual void PrepareCellDisplay(int col, int row, TColumnDisplay& display) {}
  // The program's drawing over a header or a footer: raise OnCustomDrawHeader and
  // OnCustomDrawFooter.
  virtual void DrawHeaderCustom(int col, const TRect& rect);
  virtual void DrawFooterCustom(int col, const TRect& rect);
  virtual void PrepareCellMeasure(int col, int row, TCellState state, const UnicodeString& text);

  // bsSingle gives the window a static edge; changing it makes the window again.
  fw::TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(fw::TBorderStyle value);

  // The editor over the cell being edited (nullptr when nothing is edited, or when it is
  // not the library's edit: see EditorControl).
  TTabulonEdit* Editor() const;
  fw::TCustomEdit* EditorControl() const { return editor_; }
  // Makes the control the current editor (nullptr detaches): the grid becomes its parent,
  // its text is emptied, it takes the grid's WantTabs.
  void AttachEditor(fw::TCustomEdit* control);
  // The editor gained or lost the focus: an unfocused grid repaints.
  void EditorFocusChanged();
  // A key released in the editor: the grid's own key-up handling (its OnKeyUp).
  void EditorKeyUp(fw::Word& key, fw::TShiftState shift) { KeyUp(key, shift); }
  // A key pressed in the editor: the grid's editing keys (Tab, Enter, Esc), then the
  // grid's own key handling (its OnKeyDown, then navigation) with the same key. The key
  // is cleared when either took it (the edit control does not see it then).
  void EditorKeyDown(fw::Word& key, fw::TShiftState shift);
  using TTabulonGridModel::EditorKeyDown;
  // A character typed into the editor: the grid's own key-press handling (its
  // OnKeyPress; nothing more while it edits). A key it clears does not reach the editor.
  void EditorKeyPress(fw::WideChar& key) {
    if (!sendingEditorChar_) KeyPress(key);
  }

  // ---- header dragging ----
  // The display position a dragged column lands on for a client point, -1 for none.
  int DragTargetPosition(TPoint client, TTabulonCustomColumn* dragged);
  void ColumnDragMove(TPoint screen);
  void ColumnDragDrop(TPoint screen);
  TColumnDragBox* DragBox() const { return dragBox_; }
  bool ColumnDragging() const { return dragging_ != nullptr; }
  // ---- row moving: the row a drop at client y lands before, -1 for none ----
  int DropRowAt(int y);
  // The kind of hint shown: 0 none, 1 footer, 2 header, 3 text fit, 4 cell.
  int HintKind() const { return hintKind_; }
  const UnicodeString& HintText() const { return hintText_; }

 protected:
  void CreateParams(fw::TCreateParams& params) override;
  void CreateWnd() override;
  void Paint() override;
  void Notification(fw::TComponent* component, fw::TOperation operation) override;
  void CMMouseLeave(fw::TMessage& m) override;
  void KeyDown(fw::Word& key, fw::TShiftState shift) override;
  void KeyPress(fw::WideChar& key) override;
  void MouseDown(fw::TMouseButton button, fw::TShiftState shift, int x, int y) override;
  void MouseMove(fw::TShiftState shift, int x, int y) override;
  void MouseUp(fw::TMouseButton button, fw::TShiftState shift, int x, int y) override;
  void DoEndDrag(fw::TObject* target, int x, int y) override;
  bool DoMouseWheel(fw::TShiftState shift, int wheelDelta, TPoint mousePos) override;
  void DoExit() override;
  void DoEnter() override;
  void WMEraseBkgnd(fw::TMessage& m) override;
  void WMNCPaint(fw::TMessage& m) override;
  void WMActivateApp(fw::TMessage& m) override;
  void WMThemeChanged(fw::TMessage& m) override;
  void DestroyWnd() override;
  void WMGetDlgCode(fw::TMessage& m) override;
  void WMHScroll(fw::TMessage& m) override;
  void WMVScroll(fw::TMessage& m) override;
  void WMSize(fw::TMessage& m) override;
  void WMSetFocus(fw::TMessage& m) override;
  void WMKillFocus(fw::TMessage& m) override;
  void CMFontChanged(fw::TMessage& m) override;
  void CMColorChanged(fw::TMessage& m) override;

 private:
  friend class TTabulonEdit;
  TColumnDisplay& PrepareMeasure(int col, int row, const TRect& client);
  void PaintRows();
  void PaintColumnParts();
  void PaintSlides();
  bool ColumnHiddenUnderFixed(TTabulonCustomColumn* column, int left);
  void DrawResizeLine(int x);
  void StartResize(TTabulonCustomColumn* column);
  TTabulonCustomColumn* ResizeCandidateAt(int x);
  int RowBorderAt(int y);
  void DrawRowResizeLine(int y);
  void DrawDropLine(int row, bool erase);
  void ShowHint(int kind, const UnicodeString& text, const TRect& clientRect, int key);
  void HideHint();

  std::array<std::unique_ptr<TStyleDisplay>, 7> styles_;
  std::unique_ptr<fw::TTimer> searchTimer_;
  fw::TCustomEdit* editor_ = nullptr;
  // While the grid has hooked another edit control's events: the program's own handlers,
  // which the grid's call after their own handling and which come back on detaching.
  bool hooked_ = false;
  struct SavedEditorEvents {
    fw::TNotifyEvent OnChange;
    fw::TKeyEvent OnKeyDown;
    fw::TKeyPressEvent OnKeyPress;
    fw::TKeyEvent OnKeyUp;
    fw::TNotifyEvent OnEnter;
    fw::TNotifyEvent OnExit;
  } savedEvents_;
  void UnhookEditorEvents();
  bool creatingWnd_ = false;
  // While the grid sends the key that started editing to the editor.
  bool sendingEditorChar_ = false;
  int lastWidth_ = -1;
  int lastHeight_ = -1;
  // Mouse state.
  TPoint downPoint_{-1, -1};
  TPoint downCell_{-1, -1};
  bool downWasSelected_ = false;
  // The body cell under the pointer (for the interaction objects), (-1, -1) for none.
  TPoint hoverCell_{-1, -1};
  // A right click or a possible drag on a selected row keeps the multi-selection.
  bool keepMultiSelection_ = false;
  TTabulonCustomColumn* resizing_ = nullptr;
  int resizeDelta_ = 0;
  int resizeLineX_ = -1;
  // While painting: the focus as it was when the paint began (asked once, not per cell),
  // and whether the body clip is already set.
  fw::TBorderStyle borderStyle_ = fw::TBorderStyle::bsSingle;
  // Open theme data of the class "header" while themes are active (opened with the window).
  void* headerTheme_ = nullptr;
  void OpenHeaderTheme();
  void CloseHeaderTheme();
  int paintFocus_ = -1;
  bool bodyClipped_ = false;
  // While painting the rows: the body was filled with this colour first, so that cells of
  // that colour need no fill of their own.
  bool bodyFilled_ = false;
  TColor bodyFill_ = clWindow;
  // While painting the rows: the grid lines of the body's cells are already drawn, as one
  // line per row and per column instead of two per cell.
  bool bodyLinesDrawn_ = false;
  bool DrawBodyLines(const TRect& body, int fixedRight);
  // Header dragging, row resizing and moving, hints.
  TColumnDragBox* dragBox_ = nullptr;
  // The drag box paints the dragged header with a classic display of its own.
  std::unique_ptr<TStyleDisplay> dragDisplay_;
  TDragArrow* arrowDown_ = nullptr;
  TDragArrow* arrowUp_ = nullptr;
  TTabulonCustomColumn* dragging_ = nullptr;
  int resizeRow_ = -1;
  int resizeRowLineY_ = -1;
  int mouseDownRow_ = -1;
  bool movingRows_ = false;
  int dropRow_ = -1;
  fw::THintWindow* hint_ = nullptr;
  int hintKind_ = 0;
  int hintKey_ = -1;
  UnicodeString hintText_;
};

}  // namespace tabulon
