/*
 * Connects the grid model to a real window: it paints cells and strips, hosts the in-place editor
 * and turns mouse, key, focus and size messages into model calls. Paint draws the rows first and
 * then the header, input line and footer, or whole slides in the slide style, on one shared
 * canvas. The editor is borrowed: separate calls attach, prepare, hook and place it, and unhooking
 * gives another kind of control its own events back. A mouse gesture lives in member fields from
 * its start in MouseDown or MouseMove until MouseUp, or until focus or activation is lost.
 */
#include "grid/TabulonGrid.h"

#include <algorithm>
#include <optional>

#include "framework/vcl/Screen.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonCursors.h"
#include "grid/TabulonEdit.h"
#include "grid/TabulonFlyoutControl.h"
#include "grid/TabulonStreaming.h"
#include "grid/TabulonTextMeasure.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/HintWindow.h"
#include "grid/TabulonThemesSupport.h"

namespace tabulon {

namespace {

// Keeps the clip region of a device context and restores it when it goes.
class ClipGuard {
 public:
  // GetClipRgn answers 1 only when the context has a clip region. With none, had_ is false and the
  // destructor selects a null region, which removes any clipping added meanwhile. Guards may nest,
  // as long as the inner one goes first.
  explicit ClipGuard(HDC dc) : dc_(dc), rgn_(::CreateRectRgn(0, 0, 0, 0)) {
    had_ = ::GetClipRgn(dc_, rgn_) == 1;
  }
  ~ClipGuard() {
    ::SelectClipRgn(dc_, had_ ? rgn_ : nullptr);
    ::DeleteObject(rgn_);
  }
  // This and Exclude can only narrow the current clip, so a cell's guard inside the body's guard
  // cannot let the cell paint outside the body.
  void Intersect(const TRect& r) { ::IntersectClipRect(dc_, r.Left, r.Top, r.Right, r.Bottom); }
  void Exclude(const TRect& r) { ::ExcludeClipRect(dc_, r.Left, r.Top, r.Right, r.Bottom); }

 private:
  HDC dc_;
  HRGN rgn_;
  bool had_;
};

// The model has a shift-state type of its own. The raw bits are copied, so the flags of both types
// must keep the same bit positions.
TShiftState GridShift(fw::TShiftState s) { return TShiftState::FromBits(s.Bits()); }

}  // namespace

TTabulon::TTabulon(fw::TComponent* owner) : TTabulonScrollControl(owner) {
  TabulonRegisterStreamClasses();
  SetSender(this);
  InitScrollBars();
  // The library's colour scheme for the office styles.
  constexpr int scheme = 2;
  // The slots must follow the values of THeaderStyle, because StyleDisplay indexes this array with
  // the enum value. Slot 0 must stay a TDefaultStyleDisplay, which CloseHeaderTheme casts it to.
  styles_[0] = std::make_unique<TDefaultStyleDisplay>(this);
  styles_[1] = std::make_unique<TFlatStyleDisplay>(this);
  styles_[2] = std::make_unique<TOffice2007StyleDisplay>(this, clWhite, SchemeColor(11, scheme), SchemeColor(2, scheme),
                                                     SchemeColor(10, scheme), SchemeColor(11, scheme));
  styles_[3] = std::make_unique<TOffice2010StyleDisplay>(this, SchemeColor(6, scheme), SchemeColor(7, scheme),
                                                     SchemeColor(2, scheme), SchemeColor(10, scheme),
                                                     SchemeColor(11, scheme));
  styles_[4] = std::make_unique<TOldStyleDisplay>(this);
  styles_[5] = std::make_unique<TOutlookStyleDisplay>(this);
  styles_[6] = std::make_unique<TVistaStyleDisplay>(this);
  searchTimer_ = std::make_unique<fw::TTimer>(nullptr);
  searchTimer_->SetEnabled(false);
  searchTimer_->SetInterval(700);
  // Works as a one-shot: the first tick clears the typed search text and stops the timer.
  // HostRestartSearchTimer switches it off and on, so a restart 500 ms into the wait gives another
  // full 700 ms.
  searchTimer_->OnTimer = [this](fw::TObject*) {
    ClearTypeAhead();
    searchTimer_->SetEnabled(false);
  };
  // A display apart from styles_, so that drawing the dragged header does not disturb the canvas
  // and theme settings of the style the grid itself paints with.
  dragDisplay_ = std::make_unique<TDefaultStyleDisplay>(this);
  dragBox_ = new TColumnDragBox(this);
  dragBox_->OnDragMove = [this](TPoint p) { ColumnDragMove(p); };
  dragBox_->OnDragDrop = [this](TPoint p) { ColumnDragDrop(p); };
  dragBox_->PaintHeader = [this](fw::TCanvas& canvas, const fw::TRect& r, TTabulonCustomColumn* c) {
    // The dragged image is the plain classic header, whatever style the grid's own
    // headers are painted in.
    if (!c) return;
    TStyleDisplay& s = *dragDisplay_;
    s.Canvas = &canvas;
    s.Themed = false;
    s.RightToLeft = BiDiMode() != TBiDiMode::bdLeftToRight;
    ApplyGridFont(canvas.Font(), GridFont());
    s.PaintHeader(c, r);
    // The box's canvas is lent for this call only, so the display must not keep the pointer.
    s.Canvas = nullptr;
  };
  arrowDown_ = new TDragArrow(this);
  arrowDown_->SetDirection(2);
  arrowUp_ = new TDragArrow(this);
  arrowUp_->SetDirection(1);
  SetBounds(0, 0, 250, 150);
  TabStop = true;
  SetColor(clWindow);
  SetGridColor(clWindow);
  ControlStyle.Include(fw::TControlStyleFlag::csDoubleClicks);
  // The grid font is a separate object of another type than the control's font, so its properties
  // are copied one by one, here and again in CMFontChanged.
  GridFont().SetName(Font().Name());
  GridFont().SetSize(Font().Size());
  GridFont().SetColor(Font().Color());
  GridFont().SetStyle(TFontStyles::FromBits(Font().Style().Bits()));
}

// The order matters. The timer goes before its callback could run on a half-destroyed grid, and
// the borrowed editor is unhooked and forgotten before DestroyHandle, whose messages could
// otherwise reach it through editor_.
TTabulon::~TTabulon() {
  GridDestroying = true;
  CloseHeaderTheme();
  HideHint();
  delete hint_;
  hint_ = nullptr;
  searchTimer_.reset();
  // The editors belong to their columns or to the program; give the borrowed one its own
  // events back and forget it.
  UnhookEditorEvents();
  if (editor_) editor_->RemoveFreeNotification(this);
  editor_ = nullptr;
  DestroyHandle();
}

// ---- host interface -------------------------------------------------------------------

int TTabulon::HostClientWidth() const { return const_cast<TTabulon*>(this)->ClientWidth(); }
int TTabulon::HostClientHeight() const { return const_cast<TTabulon*>(this)->ClientHeight(); }

// The focus counts as the grid's also when it is in the editor's window, so the selection keeps
// its focused look while a cell is edited. During Paint the answer comes from paintFocus_, so that
// the cells of one pass agree.
bool TTabulon::HostFocused() const {
  if (paintFocus_ >= 0) return paintFocus_ != 0;
  auto* self = const_cast<TTabulon*>(this);
  if (!self->HandleAllocated()) return false;
  HWND focus = ::GetFocus();
  return focus == self->Handle() || (editor_ && editor_->HandleAllocated() && focus == editor_->Handle());
}

void TTabulon::HostInvalidateRect(const TRect& rect) {
  if (HandleAllocated() && !rect.IsEmpty()) InvalidateRect(rect);
}

void TTabulon::HostInvalidate() {
  if (HandleAllocated()) Invalidate();
}

int TTabulon::HostHorzScrollBarHeight() const { return ::GetSystemMetrics(SM_CXHSCROLL); }

// Returns the grid's own canvas, not a separate one. The column's font set here lasts only until
// the next step that sets a font.
fw::TCanvas* TTabulon::HostPlayCanvas(TTabulonCustomColumn* column) {
  ApplyGridFont(Canvas().Font(), column->Font());
  return &Canvas();
}

// WM_NCPAINT with 1 in place of a region asks for the whole frame, so WMNCPaint draws the border
// again without any change of size or style.
void TTabulon::HostRepaintBorder() {
  if (HandleAllocated()) ::SendMessageW(Handle(), WM_NCPAINT, 1, 0);
}

// The area is both the scrolled and the clipping rectangle, so pixels pushed out of it are dropped
// instead of landing on the header or footer. SW_INVALIDATE marks the uncovered band for the next
// paint.
void TTabulon::HostScrollArea(const TRect& area, int dx, int dy) {
  if (!HandleAllocated()) return;
  RECT r{area.Left, area.Top, area.Right, area.Bottom};
  ::ScrollWindowEx(Handle(), dx, dy, &r, &r, nullptr, nullptr, SW_INVALIDATE);
}

// Measures on the grid's own canvas and leaves the given font selected there, so a caller in the
// middle of drawing has to set its own font again afterwards.
int TTabulon::HostTextWidth(const TGridFont& font, const UnicodeString& text) {
  fw::TCanvas& c = Canvas();
  ApplyGridFont(c.Font(), font);
  return c.TextWidth(text);
}

void TTabulon::HostTabToNextControl() { TabToNextControl(); }
void TTabulon::HostTabToPreviousControl() { TabToPreviousControl(); }

// In report style the horizontal area starts right of the fixed columns: with body.Left 12 and 100
// pixels of fixed columns it starts at 112, so those columns stay where they are. In slide style
// the whole client area moves sideways, and the vertical area reaches down to the window's bottom.
void TTabulon::ScrollContents(TGridScrollBar& bar, int dx, int dy) {
  // The areas as the next paint would set them, also before the first paint.
  TRect body = GetBodyRect();
  HorzScrollArea = {body.Left + Columns().FixedWidth(), 0, ClientWidth(), ClientHeight()};
  VertScrollArea = {0, body.Top, ClientWidth(), body.Bottom};
  if (GridStyle() == TGridStyle::gsSlides) {
    HorzScrollArea = {0, 0, ClientWidth(), ClientHeight()};
    VertScrollArea = {0, body.Top, ClientWidth(), ClientHeight()};
  }
  TTabulonScrollControl::ScrollContents(bar, dx, dy);
}

void TTabulon::AfterScroll(int kind) {
  TTabulonScrollControl::AfterScroll(kind);
  if (kind == 0) UpdateEditorBounds();
}

void TTabulon::HostSetFocus() {
  if (HandleAllocated() && IsWindowVisible(Handle())) ::SetFocus(Handle());
}

// Undoes HookEditorEvents; with hooked_ down a second call does nothing. The library's editor only
// loses its Grid pointer, as its events were never replaced, while another control gets its saved
// handlers back. It has to run before editor_ changes, because the saved handlers belong to the
// current control.
void TTabulon::UnhookEditorEvents() {
  if (!editor_ || !hooked_) return;
  hooked_ = false;
  if (auto* t = dynamic_cast<TTabulonCustomEdit*>(editor_)) {
    t->Grid = nullptr;
    return;
  }
  editor_->OnChange = std::move(savedEvents_.OnChange);
  editor_->OnKeyDown = std::move(savedEvents_.OnKeyDown);
  editor_->OnKeyPress = std::move(savedEvents_.OnKeyPress);
  editor_->OnKeyUp = std::move(savedEvents_.OnKeyUp);
  editor_->OnEnter = std::move(savedEvents_.OnEnter);
  editor_->OnExit = std::move(savedEvents_.OnExit);
  savedEvents_ = {};
}

TTabulonEdit* TTabulon::Editor() const { return dynamic_cast<TTabulonEdit*>(editor_); }

// The editor is being destroyed, so pointer, hook flag and saved handlers are dropped without
// giving the events back: the control is on its way out and must not be used any more. The
// FreeNotification call in AttachEditor is what makes this message arrive.
void TTabulon::Notification(fw::TComponent* component, fw::TOperation operation) {
  TTabulonScrollControl::Notification(component, operation);
  if (operation == fw::TOperation::opRemove && component == editor_) {
    editor_ = nullptr;
    hooked_ = false;
    savedEvents_ = {};
  }
}

// The old editor gets its events back first, while editor_ still points at it, and is taken off
// the notification list unless the same control is attached again. A null control only detaches.
void TTabulon::AttachEditor(fw::TCustomEdit* control) {
  UnhookEditorEvents();
  if (editor_ && editor_ != control) editor_->RemoveFreeNotification(this);
  editor_ = control;
  if (!control) return;
  control->FreeNotification(this);
  control->SetParent(this);
  // The flag is up only while the grid itself empties the text, which marks the change as not
  // typed by the user.
  settingEditorText_ = true;
  control->SetText(u"");
  settingEditorText_ = false;
  if (auto* t = dynamic_cast<TTabulonCustomEdit*>(control)) {
    t->WantTabs = WantTabs;
    t->SetRightToLeft(BiDiMode() != TBiDiMode::bdLeftToRight);
  }
}

// Looks in three places: the column's InplaceEdit, then what CreateEditor leaves in Editor, and
// last a plain TTabulonEdit made here with the column as its owner, so that the column frees it. A
// null column detaches the current editor.
void TTabulon::HostAttachEditor(TTabulonCustomColumn* column) {
  if (!column) {
    AttachEditor(nullptr);
    return;
  }
  // A program's own editor control, else the column's, made now when the column kind
  // made none.
  auto* control = dynamic_cast<fw::TCustomEdit*>(column->InplaceEdit());
  if (!control) {
    column->CreateEditor();
    control = dynamic_cast<fw::TCustomEdit*>(column->Editor);
    if (!control) {
      auto* edit = new TTabulonEdit(column);
      // Kept hidden until HostPlaceEditor has a rectangle for it; otherwise it could appear at its
      // default place as soon as AttachEditor gives it a parent.
      edit->SetVisible(false);
      column->Editor = edit;
      control = edit;
    }
  }
  AttachEditor(control);
}

// The column's own setup runs first, so the colour and font set here win over what the column
// chose. AfterShow comes last and finds the final font and colour. A control that is not the
// library's has no such setup and only loses its border.
void TTabulon::HostPrepareEditor(TTabulonCustomColumn* column, TColor color) {
  if (!editor_) return;
  auto* t = dynamic_cast<TTabulonCustomEdit*>(editor_);
  if (t) column->PrepareEditor(*t);
  else editor_->SetBorderStyle(fw::TBorderStyle::bsNone);
  editor_->SetColor(color);
  ApplyGridFont(editor_->Font(), column->Font());
  if (t) t->AfterShow();
}

// The hooked_ test matters for other controls: hooking twice would save the grid's own handlers as
// the control's originals, and the grid would then hear each event twice.
void TTabulon::HookEditorEvents() {
  if (!editor_ || hooked_) return;
  hooked_ = true;
  if (auto* t = dynamic_cast<TTabulonCustomEdit*>(editor_)) {
    // The library's editor reports its changes, keys and focus changes itself.
    t->Grid = this;
    return;
  }
  // Another edit control: the grid's handling runs first, then the program's own.
  fw::TCustomEdit* e = editor_;
  // The handlers below each capture a copy of the control's earlier one, so the chain does not
  // depend on savedEvents_, which UnhookEditorEvents empties when it puts the originals back.
  savedEvents_ = {e->OnChange, e->OnKeyDown, e->OnKeyPress, e->OnKeyUp, e->OnEnter, e->OnExit};
  e->OnChange = [this, prev = savedEvents_.OnChange](fw::TObject* sender) {
    EditorTextChanged();
    if (prev) prev(sender);
  };
  e->OnKeyDown = [this, prev = savedEvents_.OnKeyDown](fw::TObject* sender, fw::Word& key, fw::TShiftState shift) {
    EditorKeyDown(key, shift);
    // EditorKeyDown sets a key the grid has used to 0, and the program's handler is then not
    // called for it.
    if (key != 0 && prev) prev(sender, key, shift);
  };
  e->OnKeyPress = [this, prev = savedEvents_.OnKeyPress](fw::TObject* sender, fw::WideChar& key) {
    // Enter, Esc and Tab are the grid's; the edit control would only beep.
    if (key == u'\r' || key == 27 || key == u'\t') {
      key = 0;
      return;
    }
    EditorKeyPress(key);
    if (key != 0 && prev) prev(sender, key);
  };
  e->OnKeyUp = [this, prev = savedEvents_.OnKeyUp](fw::TObject* sender, fw::Word& key, fw::TShiftState shift) {
    EditorKeyUp(key, shift);
    if (key != 0 && prev) prev(sender, key, shift);
  };
  e->OnEnter = [this, prev = savedEvents_.OnEnter](fw::TObject* sender) {
    EditorFocusChanged();
    if (prev) prev(sender);
  };
  e->OnExit = [this, prev = savedEvents_.OnExit](fw::TObject* sender) {
    EditorFocusChanged();
    if (prev) prev(sender);
  };
}

// Offers a key pressed in the editor to the model and then to the grid's own KeyDown. KeyDown gets
// a copy: its zeroing shows that the key was used, while the original code is still there for the
// Tab test. A key that neither of them uses stays as it is and goes on to the edit control.
void TTabulon::EditorKeyDown(fw::Word& key, fw::TShiftState shift) {
  bool consumed = TTabulonGridModel::EditorKeyDown(key, GridShift(shift));
  fw::Word same = key;
  KeyDown(same, shift);
  // Tab always moves on in the grid; the edit control has no use for it.
  if (consumed || same == 0 || key == VK_TAB) key = 0;
}

// WMSetFocus and WMKillFocus already repaint the grid for its own window. This covers the focus
// moving into or out of the editor, where HostFocused can change its answer.
void TTabulon::EditorFocusChanged() {
  if (HandleAllocated() && ::GetFocus() != Handle()) HostInvalidate();
}

UnicodeString TTabulon::HostEditorText() { return editor_ ? editor_->Text() : UnicodeString(); }

void TTabulon::HostSetEditorText(const UnicodeString& text) {
  if (editor_) editor_->SetText(text);
}

// Making, moving, showing and focusing the control send messages whose handlers may close or
// replace the editor. The control is therefore kept in a local and compared with editor_ again
// after such steps; on a difference the rest is skipped, so that a control the grid has let go is
// not shown.
void TTabulon::HostPlaceEditor(const TRect& rect) {
  if (!editor_) return;
  // The grid's window first: making it sends the sizes that could close the editor.
  HandleNeeded();
  fw::TCustomEdit* edit = editor_;
  if (!edit) return;
  edit->HandleNeeded();
  if (editor_ != edit) return;
  // Where it stood is the grid's to paint again.
  if (edit->Visible()) HostInvalidateRect(edit->BoundsRect());
  // Moved and shown in one step; the move redraws the editor only for a column kind that
  // asks for it (its client is invalidated below in any case).
  int col = Columns().IsValidIndex(EditColumn) ? EditColumn : InputColumn;
  bool redraw = Columns().IsValidIndex(col) && (Columns().GetColumn(col)->GetColumnFlags() & cfEditorPlacement);
  ::SetWindowPos(edit->Handle(), nullptr, rect.Left, rect.Top, rect.Width(), rect.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW | (redraw ? 0 : SWP_NOREDRAW));
  if (editor_ != edit) return;
  edit->SetVisible(true);  // the control's own flag follows the window
  if (editor_ != edit) return;
  if (IsWindowVisible(Handle())) edit->SetFocus();
  if (editor_ == edit) edit->Invalidate();
}

void TTabulon::HostHideEditor() {
  if (editor_) {
    // Asked before hiding, because hiding takes the focus away. The grid takes the focus only if
    // the editor had it, so closing the editor after the user went to another control does not
    // pull the focus back.
    bool hadFocus = editor_->HandleAllocated() && ::GetFocus() == editor_->Handle();
    editor_->SetVisible(false);
    if (hadFocus) HostSetFocus();
  }
}

void TTabulon::HostEditorSelectAll() {
  if (editor_) editor_->SelectAll();
}

// The library's editor is left to its own AfterShow. For another control an empty selection is put
// behind the text, so a text of 5 characters gets SelStart 5 and SelLength 0.
void TTabulon::HostEditorCaretToEnd() {
  if (!editor_) return;
  if (auto* t = dynamic_cast<TTabulonCustomEdit*>(editor_)) {
    t->AfterShow();
  } else {
    editor_->SetSelStart(static_cast<int>(editor_->Text().size()));
    editor_->SetSelLength(0);
  }
}

// Starts an edit with the typed character: the old text is cleared and the key is sent as WM_CHAR,
// so the control handles it as if typed. AutoSelect is off meanwhile and is put back only if
// editor_ is still set, because a handler of the character may detach the editor.
void TTabulon::HostEditorSendChar(char16_t key) {
  if (!editor_) return;
  bool autoSelect = editor_->AutoSelect;
  editor_->AutoSelect = false;
  editor_->SetText(u"");
  // The grid has heard this key already: it is not handed back to it.
  sendingEditorChar_ = true;
  ::SendMessageW(editor_->Handle(), WM_CHAR, key, 0);
  sendingEditorChar_ = false;
  if (editor_) editor_->AutoSelect = autoSelect;
}

void TTabulon::HostRestartSearchTimer() {
  searchTimer_->SetEnabled(false);
  searchTimer_->SetEnabled(true);
}

// ---- window ---------------------------------------------------------------------------

void TTabulon::CreateParams(fw::TCreateParams& params) {
  TTabulonScrollControl::CreateParams(params);
  params.Style |= WS_TABSTOP;
  if (borderStyle_ == fw::TBorderStyle::bsSingle) params.ExStyle |= WS_EX_STATICEDGE;
  else params.ExStyle &= ~static_cast<fw::Cardinal>(WS_EX_STATICEDGE);
  // These class styles would make Windows repaint the whole window at a change of size; WMSize
  // does its own invalidating after it has adjusted rows, columns and bars.
  params.ClassStyle &= ~static_cast<fw::Cardinal>(CS_HREDRAW | CS_VREDRAW);
  params.WinClassName = u"TTabulon";
}

// Opens a theme only when none is held, but hands the handle to the styles in any case, so they
// get null when themes are off or there is no window. The grid owns the handle and the styles only
// borrow it.
void TTabulon::OpenHeaderTheme() {
  if (!headerTheme_ && HandleAllocated() && ThemesActive()) headerTheme_ = ThemeLibrary().Open(Handle(), u"header");
  for (auto& s : styles_) s->ThemeHandle = headerTheme_;
}

// The borrowed handles are cleared together with the grid's own, so that no style draws with a
// closed theme. The cast relies on slot 0 being the default style, as the constructor fills it.
void TTabulon::CloseHeaderTheme() {
  if (headerTheme_) ThemeLibrary().Close(headerTheme_);
  headerTheme_ = nullptr;
  for (auto& s : styles_) s->ThemeHandle = nullptr;
  static_cast<TDefaultStyleDisplay*>(styles_[0].get())->ClearThemeCache();
}

void TTabulon::WMThemeChanged(fw::TMessage& m) {
  TTabulonScrollControl::WMThemeChanged(m);
  // Closed first, because OpenHeaderTheme keeps a handle that is already there.
  CloseHeaderTheme();
  OpenHeaderTheme();
  Invalidate();
}

void TTabulon::DestroyWnd() {
  // The theme was opened for this window, so it is closed while the window still exists. CreateWnd
  // opens it again for the next one.
  CloseHeaderTheme();
  TTabulonScrollControl::DestroyWnd();
}

void TTabulon::CreateWnd() {
  // The sizes sent while the window and its bars are made close no editor.
  creatingWnd_ = true;
  // Lowers the flag also when making the window throws. Left up, it would keep WMSize from
  // treating any later change of size as a resize.
  struct Done {
    bool& f;
    ~Done() { f = false; }
  } done{creatingWnd_};
  TTabulonScrollControl::CreateWnd();
  OpenHeaderTheme();
  UpdateHorzScrollBar();
  UpdateVertScrollBar();
}

// Reports the background as erased, which avoids flicker. Paint therefore has to cover the whole
// client area itself, including what lies right of the columns and below the last row.
void TTabulon::WMEraseBkgnd(fw::TMessage& m) { m.Result = 1; }

void TTabulon::SetBorderStyle(fw::TBorderStyle value) {
  if (value == borderStyle_) return;
  borderStyle_ = value;
  // The border is an extended window style set in CreateParams, so an existing window has to be
  // made again. Without a window the new value waits for the first creation.
  if (HandleAllocated()) RecreateWnd();
}

void TTabulon::WMActivateApp(fw::TMessage& m) {
  TTabulonScrollControl::WMActivateApp(m);
  if (!m.WParam) {
    // The application lost the activation: no press or drag survives it.
    PressedColumn = nullptr;
    downPoint_ = {-1, -1};
    downCell_ = {-1, -1};
    // With dragging_ null a later ColumnDragMove or ColumnDragDrop returns without moving a
    // column.
    dragging_ = nullptr;
    if (arrowDown_) arrowDown_->Hide();
    if (arrowUp_) arrowUp_->Hide();
    if (dragBox_ && dragBox_->HandleAllocated()) dragBox_->Hide();
    SetCursor(GridCursor);
  }
  RefreshSelection();
}

void TTabulon::WMNCPaint(fw::TMessage& m) {
  TTabulonScrollControl::WMNCPaint(m);
  // The border lies outside the client area, so it is drawn over the base class's frame through a
  // device context of the whole window.
  HDC dc = ::GetWindowDC(Handle());
  if (!dc) return;
  THeaderStyle hs = HeaderStyle();
  bool office = hs == THeaderStyle::hsOffice2007 || hs == THeaderStyle::hsOffice2010;
  PaintThemedBorder(Handle(), dc, office, borderStyle_ == fw::TBorderStyle::bsSingle, EnableVisualStyles(), 0);
  ::ReleaseDC(Handle(), dc);
}

// Tab is asked for only while the grid has a use for it; otherwise it stays the dialog's key and
// moves on to the next control. With WantTabs set, a shown column and no rows, Tab is wanted only
// while the input line has the focus.
void TTabulon::WMGetDlgCode(fw::TMessage& m) {
  m.Result = DLGC_WANTARROWS | DLGC_WANTCHARS;
  if (WantTabs && Columns().FirstShown() && (GetRowCount() > 0 || InputFocused())) m.Result |= DLGC_WANTTAB;
}

// Scrolling sideways also moves the cells of the input line, so any editing ends. WMVScroll ends
// only the editing of a cell, since the input line stays in place when the rows move.
void TTabulon::WMHScroll(fw::TMessage& m) {
  EndEditing();
  TTabulonScrollControl::WMHScroll(m);
}

void TTabulon::WMVScroll(fw::TMessage& m) {
  if (EditState.Contains(TEditStateFlag::esCellEditing)) EndEditing();
  TTabulonScrollControl::WMVScroll(m);
}

// Compares the client size with the last one and does the row work only for a new height and the
// column work only for a new width. A negative last size stands for none yet, so the first message
// does not count as a resize.
void TTabulon::WMSize(fw::TMessage& m) {
  TTabulonScrollControl::WMSize(m);
  int w = ClientWidth(), h = ClientHeight();
  if (h != lastHeight_) {
    RefreshPart(gpFooter);
    // Grown taller: rows above the top come back into the space below the last row.
    if (h > lastHeight_ && lastHeight_ >= 0 && FirstRow > 0) {
      // Counts the whole rows that fit into the free space. With the body from 20 to 300, FirstRow
      // 10 and five rows of 21 pixels left, used becomes 125 and space 175, so 8 rows (168 pixels)
      // come back.
      TRect body = GetBodyRect();
      int used = body.Top;
      for (int r = FirstRow; r < GetRowCount() && used <= body.Bottom; ++r)
        if (GetRowVisible(r)) used += GetRowHeight(r) + GridLineWidths[4];
      int space = body.Bottom - used;
      int back = 0;
      for (int r = FirstRow - 1; r >= 0 && space > 0; --r) {
        if (!GetRowVisible(r)) continue;
        int rh = GetRowHeight(r) + GridLineWidths[4];
        // Stops at the first row that does not fit whole, even if a lower one lies above it,
        // because the rows can only come back in order.
        if (rh > space) break;
        space -= rh;
        ++back;
      }
      if (back > 0) VertBar().MoveBy(-back);
    }
    UpdateVertScrollBar();
  }
  if (w != lastWidth_) {
    if (lastWidth_ >= 0) Columns().AnchorSlides(lastWidth_, w);
    UpdateHorzScrollBar();
    Columns().Realign(false);
    Columns().RecalcAutoSize(nullptr, false);
  }
  // Sizes sent while CreateWnd runs, and the first size of all, do not come from a resize and
  // leave a cell editor open.
  bool resized = !creatingWnd_ && lastWidth_ >= 0 && (w != lastWidth_ || h != lastHeight_);
  if (resized && EditState.Contains(TEditStateFlag::esCellEditing)) EndEditing();
  lastWidth_ = w;
  lastHeight_ = h;
  Invalidate();
}

void TTabulon::WMSetFocus(fw::TMessage& m) {
  TTabulonScrollControl::WMSetFocus(m);
  // An empty grid has no row to show as selected, so the focus goes to the input line if there is
  // one.
  if (GetRowCount() > 0) RefreshSelection();
  else if (Options().Contains(TGridOption::goInput)) SetInputFocused(true);
  Invalidate();
}

// A resize, row move or header press does not outlive the focus, as its release may never reach
// the grid. The repaint at the end also removes a resize line that is still on the screen.
void TTabulon::WMKillFocus(fw::TMessage& m) {
  TTabulonScrollControl::WMKillFocus(m);
  HideHint();
  mouseDownRow_ = -1;
  resizeRow_ = -1;
  movingRows_ = false;
  resizing_ = nullptr;
  PressedColumn = nullptr;
  HotColumn = nullptr;
  Invalidate();
}

void TTabulon::CMFontChanged(fw::TMessage& m) {
  TTabulonScrollControl::CMFontChanged(m);
  GridFont().SetName(Font().Name());
  GridFont().SetSize(Font().Size());
  GridFont().SetStyle(TFontStyles::FromBits(Font().Style().Bits()));
  GridFont().SetColor(Font().Color());
  // Setting ParentFont again makes the columns that follow the grid pick up the new font; columns
  // with a font of their own are passed over.
  for (int i = 0; i < Columns().Count(); ++i)
    if (Columns().GetColumn(i)->ParentFont()) Columns().GetColumn(i)->SetParentFont(true);
  Invalidate();
}

void TTabulon::CMColorChanged(fw::TMessage& m) {
  TTabulonScrollControl::CMColorChanged(m);
  SetGridColor(Color());
}

void TTabulon::DoEnter() {
  TTabulonScrollControl::DoEnter();
  RefreshPart(gpIndicator);
}

void TTabulon::DoExit() {
  // The edit is applied before it is ended, as in MouseDown, and both happen before the base class
  // reports the exit, so a handler of that event finds no open edit.
  ApplyEditing();
  EndEditing();
  TTabulonScrollControl::DoExit();
}

// ---- painting -------------------------------------------------------------------------

TStyleDisplay& TTabulon::StyleDisplay() {
  // One object per style serves all painting and measuring, so callers set Canvas, and Themed
  // where it matters, before they use it. Only the reading direction is refreshed here.
  TStyleDisplay& s = *styles_[static_cast<int>(HeaderStyle())];
  s.RightToLeft = BiDiMode() != TBiDiMode::bdLeftToRight;
  return s;
}

TColumnDisplay& TTabulon::DisplayOf(TTabulonCustomColumn* column) {
  // Made at first use and then kept by the column, so a column that is never painted or measured
  // has none.
  if (!column->Display) {
    if (column->GetDisplayKind() == TDisplayKind::Increment) column->Display = std::make_unique<TIncrementColumnDisplay>(column);
    else column->Display = std::make_unique<TTextColumnDisplay>(column);
  }
  return *static_cast<TColumnDisplay*>(column->Display.get());
}

// A column at -30 that is 40 wide ends at 10; with the fixed part ending at 112 it counts as
// hidden. A column that ends exactly at the border does not.
bool TTabulon::ColumnHiddenUnderFixed(TTabulonCustomColumn* column, int left) {
  if (column->IsFixed()) return false;
  int fixedRight = IndicatorSize() + Columns().FixedWidth();
  return left + column->Width() < fixedRight;
}

void TTabulon::Paint() {
  fw::TCanvas& canvas = Canvas();
  // Set to -1 first because HostFocused answers from this field when it holds 0 or 1. The system
  // is then asked once for the whole paint, and Reset clears the answer at the end, also when an
  // event handler throws.
  paintFocus_ = -1;
  paintFocus_ = HostFocused() ? 1 : 0;
  struct Reset {
    int& f;
    ~Reset() { f = -1; }
  } reset{paintFocus_};
  if (GridStyle() == TGridStyle::gsSlides) {
    PaintSlides();
  } else {
    PaintRows();
    PaintColumnParts();
    // The right edge of the last column. With 300 pixels of columns, an indicator of 12 and a
    // scroll position of 50 it is 262; in a client area 400 wide the band from 262 to 400 belongs
    // to no column and has to be filled here.
    int total = Columns().TotalVisibleWidth() + IndicatorSize() - HorzPosition();
    int cw = ClientWidth();
    if (total < cw) {
      int top = 0;
      if (Options().Contains(TGridOption::goHeader) && HeaderStyle() == THeaderStyle::hsAuto &&
          EnableVisualStyles() && ThemesActive()) {
        StyleDisplay().Canvas = &canvas;
        StyleDisplay().Themed = true;
        StyleDisplay().PaintEmptyHeader({std::max(total, 0), 0, cw, HeaderSize()});
        top = HeaderSize();
      }
      FillRectColor(canvas, {std::max(total, 0), top, cw, ClientHeight()}, Color());
    }
  }
  // The caption serves as the message of a grid without visible rows. Both sides of its rectangle
  // are shifted by the scroll position, so the text moves together with the columns.
  if (GetVisibleRowCount() == 0 && !Caption().empty()) {
    ApplyGridFont(canvas.Font(), GridFont());
    canvas.Font().SetColor(Enabled() ? GridFont().Color() : clGrayText);
    TRect body = GetBodyRect();
    int th = canvas.TextHeight(Caption());
    TRect r{body.Left - HorzPosition(), body.Top + 4, ClientWidth() - HorzPosition(), body.Top + 4 + th};
    canvas.Brush().SetStyle(fw::TBrushStyle::bsClear);
    canvas.DrawText(Caption(), r, DT_CENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX | DT_VCENTER);
    canvas.Brush().SetStyle(fw::TBrushStyle::bsSolid);
  }
  if (OnPostDraw) OnPostDraw(this);
}

// Walks down from FirstRow, adding up heights, and goes on past the last row until the body is
// full, so the space below the data gets empty cells. Hidden rows take no room. Columns outside
// the window or wholly under the fixed ones are skipped.
void TTabulon::PaintRows() {
  fw::TCanvas& canvas = Canvas();
  TRect body = GetBodyRect();
  TRect clip = canvas.ClipRect();
  int cw = ClientWidth();
  int y = body.Top;
  int rc = GetRowCount();
  int line = GridLineWidths[3];
  int fixedRight = IndicatorSize() + Columns().FixedWidth();
  const auto& positions = Columns().PositionList();
  // One clip for the whole body; cells that need more (under the fixed columns, under
  // the editor) narrow it themselves.
  ClipGuard bodyClip(canvas.Handle());
  bodyClip.Intersect({0, body.Top, cw, body.Bottom});
  bodyClipped_ = true;
  // The flags hold for this pass only. PaintSlides also calls DrawCell, and there nothing has been
  // clipped, filled or lined for the cell beforehand.
  struct Unclip {
    bool& b;
    bool& f;
    bool& l;
    ~Unclip() { b = f = l = false; }
  } unclip{bodyClipped_, bodyFilled_, bodyLinesDrawn_};
  // A fill costs as much as the rest of a cell's frame, and most cells have the grid's
  // colour: the body is filled with it once, and those cells only draw lines and text.
  // Not where cells may be left unfilled on purpose, nor under the editor.
  bodyFilled_ = !AppearanceOptions().Contains(TAppearanceOption::aoDontFillCells) && !OnDrawCellBackground &&
                !EditState.Contains(TEditStateFlag::esCellEditing) &&
                std::none_of(positions.begin(), positions.end(), [](TTabulonCustomColumn* c) {
                  return c->DrawingOptions() == TDrawingOptions::doCustomOnly;
                });
  if (bodyFilled_) {
    bodyFill_ = Color();
    FillRectColor(canvas, {std::max(body.Left, IndicatorSize()), body.Top, cw, body.Bottom}, bodyFill_);
    bodyLinesDrawn_ = DrawBodyLines(body, fixedRight);
  }
  for (int row = FirstRow; y <= body.Bottom; ++row) {
    bool exists = row < rc;
    if (exists && !GetRowVisible(row)) continue;
    int h = GetRowHeight(row);
    // Rows outside the clip box cost only their height.
    bool touches = y + GridLineWidths[1] <= clip.Bottom && y + h + line + GridLineWidths[1] >= clip.Top;
    if (touches) {
      int top = y + GridLineWidths[1];
      for (auto* c : positions) {
        if (!c->Visible()) continue;
        int left = GetColumnScreenLeft(c);
        if (!c->IsFixed() && left + c->Width() < fixedRight) continue;
        if (left > cw || left + c->Width() < 0) continue;
        TRect r{left, top, left + c->Width(), top + h};
        // With ClipPartialRows a row that does not fit whole is drawn as an empty one: top 290,
        // height 17 and a line of 1 make 308, which is past a body that ends at 300.
        if (!exists || (ClipPartialRows() && top + h + line > body.Bottom)) DrawEmptyCell(c->GetIndex(), row, r);
        else DrawCell(c->GetIndex(), row, r);
      }
      if (Options().Contains(TGridOption::goIndicator)) {
        if (exists) {
          bool sel = row == SelectedRow && !InputFocused();
          DrawIndicatorCell(row, sel, !InputFocused() && (GetRowSelected(row) || row == SelectedRow));
        } else {
          DrawIndicatorCell(row, false, false);
        }
      }
    }
    y += h + GridLineWidths[4];
  }
  if (Options().Contains(TGridOption::goSelectFullRow)) DrawFocusRect();
}

// The lines DrawCellGridLines would draw for every cell of the body that PaintRows draws
// with DrawCell, drawn beforehand as one line per row and one per column, where they are
// the same pixels: one colour for all (no colouring event, no framed edges), no raised
// lines, no fixed columns, nothing drawn over the cells by the program. Lines and cell
// fills do not overlap, so drawing the lines first leaves the cells as they were.
// Answers whether it drew them.
bool TTabulon::DrawBodyLines(const TRect& body, int fixedRight) {
  if (!Options().Contains(TGridOption::goGrid) || GridStyle() != TGridStyle::gsReport) return false;
  if (OnCellColoring || OnCustomDrawCell || GridLinesStyle() == TGridLinesStyle::lsFramed) return false;
  if (GridLineWidths[0] != 0 || GridLineWidths[1] != 0 || Columns().FixedWidth() != 0) return false;
  // Rows as PaintRows walks them, up to the last one it draws with DrawCell.
  int rc = GetRowCount(), line = GridLineWidths[3];
  std::vector<int> bottoms;
  int y = body.Top;
  for (int row = FirstRow; y <= body.Bottom && row < rc; ++row) {
    if (!GetRowVisible(row)) continue;
    int h = GetRowHeight(row);
    if (ClipPartialRows() && y + h + line > body.Bottom) break;
    // Each entry is the y of a row's bottom line. From body.Top 20, with rows of 17 and
    // GridLineWidths[4] of 1, the entries are 37, 55 and 73, the same values as the Bottom of the
    // rectangles PaintRows passes to DrawCell.
    bottoms.push_back(y + h);
    y += h + GridLineWidths[4];
  }
  // Nothing to draw counts as drawn: without existing rows in view DrawCell has no lines to add.
  if (bottoms.empty()) return true;
  // Columns as PaintRows walks them: visible, on the window, not under the indicator.
  int cw = ClientWidth(), left = 0, right = 0;
  std::vector<int> edges;
  for (auto* c : Columns().PositionList()) {
    if (!c->Visible()) continue;
    int l = GetColumnScreenLeft(c);
    if (l + c->Width() < fixedRight || l > cw || l + c->Width() < 0) continue;
    left = edges.empty() ? l : std::min(left, l);
    right = edges.empty() ? l + c->Width() : std::max(right, l + c->Width());
    // The last pixel column of the cell, the same x as r.Right - 1 in DrawCellGridLines: a column
    // at 20 that is 64 wide gives 83.
    edges.push_back(l + c->Width() - 1);
  }
  if (edges.empty()) return true;
  fw::TCanvas& canvas = Canvas();
  TColor color = GridLinesColor();
  // A cell partly under the indicator draws nothing left of it.
  left = std::max(left, fixedRight);
  if (GridLineWidths[3] > 0)
    for (int b : bottoms) DrawLine(canvas, left, b, right + 1, b, color);
  if (GridLineWidths[2] > 0) {
    // From one pixel above the first row to just past the last bottom line, which is the span that
    // the vertical lines of the single cells add up to.
    int top = body.Top - 1, bottom = bottoms.back() + 1;
    for (int x : edges)
      if (x >= fixedRight) DrawLine(canvas, x, top, x, bottom, color);
  }
  return true;
}

// The horizontal lines lie just outside the rectangle, at r.Bottom and r.Top - 1, while the
// vertical ones use the cell's own first and last pixel columns. That is why the callers take
// GridLineWidths[0] and [2] off the sides before they fill but leave top and bottom alone.
void TTabulon::DrawCellGridLines(int col, int row, TColor color, const TRect& r) {
  fw::TCanvas& canvas = Canvas();
  bool framed = GridLinesStyle() == TGridLinesStyle::lsFramed;
  if (GridLineWidths[3] > 0)
    DrawLine(canvas, r.Left, r.Bottom, r.Right + 1, r.Bottom, framed && row == GetRowCount() - 1 ? clBlack : color);
  if (GridLineWidths[1] > 0) DrawLine(canvas, r.Left, r.Top - 1, r.Right, r.Top - 1, clBtnHighlight);
  if (GridLineWidths[0] > 0) DrawLine(canvas, r.Left, r.Top - 1, r.Left, r.Bottom, clBtnHighlight);
  if (GridLineWidths[2] > 0) {
    // Only rows with data get the black edge, so the frame does not run on through the empty rows
    // below them.
    bool edge = framed && IsValidRow(row) && Columns().GetColumn(col)->GetEdgeKind() == 3;
    DrawLine(canvas, r.Right - 1, r.Top - 1, r.Right - 1, r.Bottom + 1, edge ? clBlack : color);
  }
}

// Paints an existing row's cell in a fixed order: colours, clip, grid lines, background, content,
// hint mark, custom drawing, focus frame. OnCellColoring runs before anything is drawn and so can
// affect the later steps; OnCustomDrawCell runs after the content, so a program can paint over it.
void TTabulon::DrawCell(int col, int row, const TRect& rect) {
  TTabulonCustomColumn* column = Columns().GetColumn(col);
  if (!column->Visible()) return;
  fw::TCanvas& canvas = Canvas();
  // Includes the lines around the cell, because the clip box may touch nothing but those.
  TRect grown{rect.Left - GridLineWidths[0], rect.Top - GridLineWidths[1], rect.Right + GridLineWidths[2],
              rect.Bottom + GridLineWidths[3]};
  if (!RectsOverlap(grown, canvas.ClipRect())) return;
  ApplyGridFont(canvas.Font(), column->Font());
  TColor cellColor = GetCellColor(col, row);
  TColor gridColor = GridLinesColor();
  TCellState state;
  TColumnDisplay& display = DisplayOf(column);
  bool selected = IsCellSelected(col, row);
  if (selected) {
    state.Include(TCellStateFlag::csSelected);
    if (AppearanceOptions().Contains(TAppearanceOption::aoBoldTextSelection)) state.Include(TCellStateFlag::csBoldTextSelection);
  }
  bool focused = HostFocused();
  if (focused && !AppearanceOptions().Contains(TAppearanceOption::aoHideFocus)) state.Include(TCellStateFlag::csFocused);
  if (OnCellColoring) OnCellColoring(this, col, row, cellColor, gridColor, state);
  // Comes after OnCellColoring: soDarker shades the colour the event left, soWhite replaces it.
  // Selected cells are left out, so that the selection can still be told apart in a sorted column.
  if (column->Sorted() && !selected) {
    if (SortedStyle() == TSortedStyle::soDarker) cellColor = ShadeColor(cellColor);
    else if (SortedStyle() == TSortedStyle::soWhite) cellColor = clWhite;
  }
  bool underEdit = EditState.Contains(TEditStateFlag::esCellEditing) && col == EditColumn && row == EditRow;
  int fixedRight = IndicatorSize() + Columns().FixedWidth();
  bool partlyUnderFixed = !column->IsFixed() && grown.Left < fixedRight;
  std::optional<ClipGuard> clip;
  // The underEdit part must stay in this condition, because the Exclude call further down uses
  // clip without testing whether it was made.
  if (!bodyClipped_ || partlyUnderFixed || underEdit) {
    clip.emplace(canvas.Handle());
    TRect c = grown;
    if (!column->IsFixed()) c.Left = std::max(c.Left, fixedRight);
    c.Bottom = std::min(c.Bottom, GetBodyRect().Bottom);
    clip->Intersect(c);
  }
  if (Options().Contains(TGridOption::goGrid) && GridStyle() == TGridStyle::gsReport && !bodyLinesDrawn_)
    DrawCellGridLines(col, row, gridColor, rect);
  TRect r = rect;
  r.Left += GridLineWidths[0];
  r.Right -= GridLineWidths[2];
  // Decides the fill and the text mode together. Without a fill the text has to be drawn
  // transparent, or it would cover what the background event painted.
  bool defaultDrawing = !(AppearanceOptions().Contains(TAppearanceOption::aoDontFillCells) ||
                          column->DrawingOptions() == TDrawingOptions::doCustomOnly);
  if (OnDrawCellBackground) OnDrawCellBackground(this, col, row, r, state, defaultDrawing);
  display.Canvas = &canvas;
  display.RightToLeft = BiDiMode() != TBiDiMode::bdLeftToRight;
  display.ClientRect = r;
  display.RowLevel = GetRowLevel(row);
  display.HighlightedTextColor = HighlightedTextColor();
  PrepareCellDisplay(col, row, display);
  // The in-place editor stands on this cell, so its rectangle is cut out before the fill and the
  // text. The grid lines are drawn already and are not affected.
  if (underEdit) {
    TRect er = EditorRect();
    if (!er.IsEmpty()) clip->Exclude(er);
  }
  if (defaultDrawing) {
    if (bodyFilled_ && cellColor == bodyFill_) {
      // Already filled; the opaque text below takes the brush's colour.
      canvas.Brush().SetStyle(fw::TBrushStyle::bsSolid);
      canvas.Brush().SetColor(cellColor);
    } else {
      display.FillClient(cellColor, true);
    }
  }
  // Text over the cell's own fill may be drawn opaque in the same colour: the same pixels
  // without switching the brush to clear and back for every cell.
  display.OpaqueText = defaultDrawing;
  display.SelectedCell = col == SelectedColumn && row == SelectedRow;
  // Padding narrows the content only; the fill above has already covered the cell up to its lines.
  display.ClientRect.Left += column->Padding();
  display.ClientRect.Right -= column->Padding();
  TDrawingOptions d = column->DrawingOptions();
  // The content is left out for a hidden cell and for options other than doNormal and doCustom.
  // The condition does work too: PrepareCellFont loads the cell's values and font for the paint
  // that follows.
  if ((d == TDrawingOptions::doNormal || d == TDrawingOptions::doCustom) && !IsCellHidden(col, row) &&
      PrepareCellFont(col, row, state, display)) {
    // The cell an interaction object works on is painted through it.
    TColumnPlay* play = column->Play.get();
    if (play && play->Col == col && play->Row == row) play->Paint(display);
    else display.Paint();
  }
  if (AppearanceOptions().Contains(TAppearanceOption::aoHintMarks)) {
    UnicodeString hint;
    GetCellHint(col, row, hint);
    if (!hint.empty()) display.DrawHintMark();
  }
  if (d != TDrawingOptions::doNormal && OnCustomDrawCell) OnCustomDrawCell(this, col, row, r, state);
  // Drawn last, over any custom painting. With full-row selection PaintRows draws a single frame
  // for the whole row instead, after the last cell.
  if (!Options().Contains(TGridOption::goSelectFullRow) && col == SelectedColumn && row == SelectedRow) DrawFocusRect();
}

// Hands the display all typed values of the cell at once and leaves the choice among them to it.
// The font goes through PrepareCellMeasure, which measuring uses as well, so a text is measured in
// the font it is painted in.
bool TTabulon::PrepareCellFont(int col, int row, TCellState state, TColumnDisplay& display) {
  TCellInfo info;
  GetCellInfo(col, row, info);
  display.BoolValue = info.BoolValue;
  display.DateTimeValue = info.DateTimeValue;
  display.FloatValue = info.FloatValue;
  display.IntValue = Columns().GetColumn(col)->CellKind == 5 ? info.Extra : info.IntValue;
  display.TextValue = info.Text;
  PrepareCellMeasure(col, row, state, info.Text);
  return true;
}

// Colour and style are settled in layers, each of which may override the one before: the column's
// font, the cell's own, the selection, grey for a disabled grid, and last the OnCellFormating
// event. A selected cell of a disabled grid is therefore grey unless the event changes it.
void TTabulon::PrepareCellMeasure(int col, int row, TCellState state, const UnicodeString& text) {
  fw::TCanvas& canvas = Canvas();
  TCell* cell = IsValidCell(col, row) ? GetCell(col, row) : nullptr;
  TFontStyles style = cell ? cell->FontStyle() : Columns().GetColumn(col)->Font().Style();
  TColor color = Columns().GetColumn(col)->Font().Color();
  if (cell) color = cell->FontColor();
  if (state.Contains(TCellStateFlag::csSelected)) color = GetCellFontColor(col, row);
  if (!Enabled()) color = clGrayText;
  if (state.Contains(TCellStateFlag::csBoldTextSelection)) style.Include(TFontStyle::fsBold);
  if (OnCellFormating) OnCellFormating(this, col, row, color, style, state);
  canvas.Font().SetColor(color);
  fw::TFontStyles fs = fw::TFontStyles::FromBits(style.Bits());
  // Set only when it differs, since a change of style can cost the canvas a new font object.
  if (!(canvas.Font().Style() == fs)) canvas.Font().SetStyle(fs);
}

// Paints a cell below the data, or one of a row that ClipPartialRows does not show in part. It
// reads nothing from the cell itself, so row may lie past the last one; the events can tell such a
// cell by csEmpty.
void TTabulon::DrawEmptyCell(int col, int row, const TRect& rect) {
  TTabulonCustomColumn* column = Columns().GetColumn(col);
  fw::TCanvas& canvas = Canvas();
  TColor cellColor = Color();
  if (AppearanceOptions().Contains(TAppearanceOption::aoIndicateSortedColumn) && column->Sorted()) cellColor = ShadeColor(cellColor);
  TGridLinesStyle ls = GridLinesStyle();
  // These two line styles show lines only at rows with data, so here the lines take the colour of
  // the cell and disappear in it.
  TColor gridColor =
      (ls == TGridLinesStyle::lsActiveHorzOnly || ls == TGridLinesStyle::lsActiveRows) ? cellColor : GridLinesColor();
  TCellState state{TCellStateFlag::csEmpty};
  TRect grown{rect.Left - GridLineWidths[0], rect.Top - GridLineWidths[1], rect.Right + GridLineWidths[2],
              rect.Bottom + GridLineWidths[3]};
  ClipGuard clip(canvas.Handle());
  TRect c = grown;
  if (!column->IsFixed()) c.Left = std::max(c.Left, IndicatorSize() + Columns().FixedWidth());
  c.Bottom = std::min(c.Bottom, GetBodyRect().Bottom);
  clip.Intersect(c);
  if (OnCellColoring) OnCellColoring(this, col, row, cellColor, gridColor, state);
  if (Options().Contains(TGridOption::goGrid)) DrawCellGridLines(col, row, gridColor, rect);
  TRect r = rect;
  r.Left += GridLineWidths[0];
  r.Right -= GridLineWidths[2];
  bool defaultDrawing = true;
  if (OnDrawCellBackground) OnDrawCellBackground(this, col, row, r, state, defaultDrawing);
  if (defaultDrawing) FillRectColor(canvas, r, cellColor);
}

// Gets only a row number, so it finds the place itself by adding up heights from FirstRow. Rows
// past the data count with RowSize and hidden ones with nothing; once the place is below the body,
// nothing is drawn.
void TTabulon::DrawIndicatorCell(int row, bool selected, bool highlighted) {
  TRect body = GetBodyRect();
  if (row < FirstRow) return;
  int top = body.Top + GridLineWidths[1];
  for (int i = FirstRow; i < row; ++i) {
    int h = i >= GetRowCount() ? RowSize() : (GetRowVisible(i) ? GetRowHeight(i) : 0);
    if (h > 0) top += h + GridLineWidths[4];
    if (top > body.Bottom) return;
  }
  int h = row >= GetRowCount() ? RowSize() : GetRowHeight(row);
  TRect r{0, top - GridLineWidths[1], IndicatorWidth, top + h + GridLineWidths[3]};
  TStyleDisplay& s = StyleDisplay();
  s.Canvas = &Canvas();
  ClipGuard clip(Canvas().Handle());
  clip.Intersect({0, body.Top, IndicatorWidth, body.Bottom});
  // The options share out the work: with doBackgroundOnly the event takes the place of the glyph,
  // with doCustom the glyph is painted but the background is not, and with doCustomOnly both are
  // left to the event.
  switch (IndicatorDrawingOptions()) {
    case TDrawingOptions::doNormal:
      s.PaintIndicator(r, row, selected, highlighted);
      s.PaintIndicatorGlyph(r, selected, highlighted);
      break;
    case TDrawingOptions::doBackgroundOnly:
      s.PaintIndicator(r, row, selected, highlighted);
      if (OnCustomDrawIndicator) OnCustomDrawIndicator(this, row, r, selected, highlighted);
      break;
    case TDrawingOptions::doCustom:
      s.PaintIndicatorGlyph(r, selected, highlighted);
      if (OnCustomDrawIndicator) OnCustomDrawIndicator(this, row, r, selected, highlighted);
      break;
    case TDrawingOptions::doCustomOnly:
      if (OnCustomDrawIndicator) OnCustomDrawIndicator(this, row, r, selected, highlighted);
      break;
  }
}

// Frames the selected cell, or the whole row with goSelectFullRow. The frame shows only while the
// grid or its editor has the focus and the input line does not, and not for a row scrolled out
// above the body.
void TTabulon::DrawFocusRect() {
  if (!Columns().IsValidIndex(SelectedColumn) || !IsValidRow(SelectedRow) || SelectedRow < FirstRow) return;
  if (InputFocused() || !HostFocused() || AppearanceOptions().Contains(TAppearanceOption::aoHideFocus)) return;
  TRect body = GetBodyRect();
  TRect r;
  TTabulonCustomColumn* column = Columns().GetColumn(SelectedColumn);
  if (Options().Contains(TGridOption::goSelectFullRow)) {
    TRect row = GetRowRect(SelectedRow);
    r = {body.Left - HorzPosition() - GridLineWidths[0], row.Top,
         body.Left - HorzPosition() + Columns().TotalVisibleWidth() + GridLineWidths[2], row.Top + GetRowHeight(SelectedRow)};
    // Scrolled by 50 with body.Left 12 and no left line, the row would start at -38; held at 12,
    // the frame keeps its left side in view.
    r.Left = std::max(r.Left, body.Left);
  } else {
    r = GetCellRect(SelectedColumn, SelectedRow);
    r.Left += GridLineWidths[0];
    r.Right -= GridLineWidths[2];
    if (!column->IsFixed()) r.Left = std::max(r.Left, IndicatorSize() + Columns().FixedWidth());
  }
  if (!RectsOverlap(r, body)) return;
  fw::TCanvas& canvas = Canvas();
  ClipGuard clip(canvas.Handle());
  clip.Intersect(body);
  if (AppearanceOptions().Contains(TAppearanceOption::aoAlphaBlendedSelection)) {
    canvas.Brush().SetColor(clHighlight);
    canvas.FrameRect(r);
  } else {
    HDC dc = canvas.Handle();
    // The system draws this frame by XOR, and the context's colours take part in it. Black and
    // white give the same dots whatever colours the last text left behind. Because of the XOR, a
    // second call on the same rectangle would erase the frame.
    COLORREF bk = ::SetBkColor(dc, RGB(0, 0, 0)), tx = ::SetTextColor(dc, RGB(255, 255, 255));
    RECT rr{r.Left, r.Top, r.Right, r.Bottom};
    ::DrawFocusRect(dc, &rr);
    ::SetBkColor(dc, bk);
    ::SetTextColor(dc, tx);
  }
}

// Paints header, input and footer cells column by column, and then the strips and corners that
// belong to no column. PaintRows has restored its clip by then, so these parts can be drawn
// outside the body.
void TTabulon::PaintColumnParts() {
  fw::TCanvas& canvas = Canvas();
  TStyleDisplay& s = StyleDisplay();
  s.Themed = EnableVisualStyles() && ThemesActive();
  s.Canvas = &canvas;
  int cw = ClientWidth();
  bool focused = HostFocused();
  bool gridLines = Options().Contains(TGridOption::goGrid);
  TRect clipBox = canvas.ClipRect();
  TRect body = GetBodyRect();
  // Scrolling repaints only the body's uncovered band: the strips then need nothing.
  bool stripsClipped = clipBox.Top >= body.Top && clipBox.Bottom <= body.Bottom;
  for (auto* c : Columns().PositionList()) {
    if (stripsClipped) break;
    int left = GetColumnScreenLeft(c);
    // Ends the loop instead of skipping, because the list runs in position order and the columns
    // after this one lie further right.
    if (left > cw) break;
    if (!c->Visible() || ColumnHiddenUnderFixed(c, left)) continue;
    if (left > clipBox.Right || left + c->Width() < clipBox.Left) continue;
    ClipGuard clip(canvas.Handle());
    // Cuts a scrolled column at the right edge of the fixed ones, so that its header, input and
    // footer cells do not paint over theirs.
    if (!c->IsFixed()) clip.Intersect({IndicatorSize() + Columns().FixedWidth(), 0, cw, ClientHeight()});
    ApplyGridFont(canvas.Font(), GridFont());
    if (Options().Contains(TGridOption::goHeader)) {
      TRect hr = c->GetPartRect(gpHeader);
      s.OnCustomHeader = [this](fw::TObject*, int col, TRect r) { DrawHeaderCustom(col, r); };
      s.PaintHeader(c, hr);
    }
    if (Options().Contains(TGridOption::goInput)) s.PaintInputCell(c, GetInputCellRect(c), focused, InputFocused(), gridLines);
    if (Options().Contains(TGridOption::goFooter)) {
      s.OnCustomFooter = [this](fw::TObject*, int col, TRect r) { DrawFooterCustom(col, r); };
      TRect fr = GetFooterRect();
      // The top 4 pixels of the footer are the separating strip that PaintStrip fills further
      // down.
      fr.Top += 4;
      fr.Left = left;
      fr.Right = left + c->Width();
      s.PaintFooter(c, fr, gridLines);
    }
  }
  int ind = IndicatorSize();
  if (Options().Contains(TGridOption::goInput)) {
    TRect line = GetInputLineRect();
    s.PaintStrip({GetFooterRect().Left, line.Bottom - 6 - GridLineWidths[3], line.Right, line.Bottom});
  }
  if (Options().Contains(TGridOption::goFooter)) {
    TRect f = GetFooterRect();
    s.PaintStrip({f.Left, f.Top, f.Right, f.Top + 4});
  }
  if (ind) {
    if (Options().Contains(TGridOption::goInput)) {
      TRect line = GetInputLineRect();
      s.PaintCorner({0, line.Top, ind, line.Bottom}, 0);
    }
    if (Options().Contains(TGridOption::goFooter)) {
      TRect f = GetFooterRect();
      s.PaintCorner({0, f.Top, ind, f.Bottom}, 1);
    }
    if (Options().Contains(TGridOption::goHeader)) s.PaintCorner({0, 0, ind, HeaderSize()}, 0);
  }
}

void TTabulon::DrawHeaderCustom(int col, const TRect& rect) {
  if (OnCustomDrawHeader) OnCustomDrawHeader(this, col, rect);
}

void TTabulon::DrawFooterCustom(int col, const TRect& rect) {
  if (OnCustomDrawFooter) OnCustomDrawFooter(this, col, rect);
}

// Stacks slides of equal height from FirstRow down. Each is filled, then gets its cells, captions
// and frame inside a clip of its own, and last the line below it. GetSlideRect gives a cell's
// place within the slide, so the rectangle is moved down by y before DrawCell gets it.
void TTabulon::PaintSlides() {
  fw::TCanvas& canvas = Canvas();
  TStyleDisplay& s = StyleDisplay();
  s.Canvas = &canvas;
  s.OnCustomHeader = [this](fw::TObject*, int col, TRect r) { DrawHeaderCustom(col, r); };
  int cw = ClientWidth(), ch = ClientHeight();
  if (Options().Contains(TGridOption::goHeader)) {
    int x = GetBodyRect().Left - HorzPosition();
    for (auto* c : Columns().PositionList()) {
      if (!c->Visible()) continue;
      s.PaintHeader(c, {x, 0, x + c->Width(), HeaderSize()});
      x += c->Width();
    }
    if (x < cw) {
      // Right of the headers: an empty themed header where the platform's header look is
      // used, else the grid's colour.
      if (HeaderStyle() == THeaderStyle::hsAuto && EnableVisualStyles() && ThemesActive()) {
        s.Themed = true;
        s.PaintEmptyHeader({x, 0, cw, HeaderSize()});
      } else {
        FillRectColor(canvas, {x, 0, cw, HeaderSize()}, Color());
      }
    }
    if (Options().Contains(TGridOption::goIndicator)) s.PaintCorner({0, 0, IndicatorWidth, HeaderSize()}, 0);
  }
  TRect body = GetBodyRect();
  int y = body.Top;
  for (int row = FirstRow; row < GetRowCount() && y < ch; ++row) {
    if (!GetRowVisible(row)) continue;
    y += GridLineWidths[1];
    TRect slide{0, y, cw, y + SlideSize() + GridLineWidths[3]};
    if (ClipPartialRows() && slide.Bottom > body.Bottom) break;
    // The raised line above the slide.
    if (AppearanceOptions().Contains(TAppearanceOption::ao3DGridLines)) DrawLine(canvas, 0, y - 1, cw, y - 1, Color());
    // Nothing of a slide (cells, captions, frames) paints over its neighbours.
    std::optional<ClipGuard> slideClip(std::in_place, canvas.Handle());
    slideClip->Intersect(slide);
    bool sel = GetRowSelected(row) || row == SelectedRow;
    TColor slideColor = Color();
    if (sel && !SlidesOptions().Contains(TSlidesOption::soHideSelection))
      slideColor = HostFocused() ? SlideSelectionColor() : clBtnFace;
    TColor gridColor = GridLinesColor();
    // Two bits: 1 marks the selected slide and 2 asks for the frame, so a selected slide has 3
    // with soFrame and 1 without. The frame test further down comes after OnSlideColoring.
    int state = row == SelectedRow ? (SlidesOptions().Contains(TSlidesOption::soFrame) ? 3 : 1) : 0;
    if (OnSlideColoring) OnSlideColoring(this, row, slideColor, gridColor, state);
    FillRectColor(canvas, slide, slideColor);
    for (int c = 0; c < Columns().Count(); ++c) {
      TTabulonCustomColumn* col = Columns().GetColumn(c);
      if (!col->Visible()) continue;
      TRect r = col->GetSlideRect();
      r.Offset(0, y);
      DrawCell(c, row, r);
      if (!col->SlideCaption().empty()) {
        ApplyGridFont(canvas.Font(), GridFont());
        canvas.Font().SetStyle({});
        canvas.Font().SetColor(clGrayText);
        // A caption at the left takes the space from the window's edge to 2 pixels before the
        // cell. Otherwise it gets one line of text that ends 2 pixels above the cell.
        TRect cap = col->SlideCaptionLocation() == TSlideCaptionLocation::clLeft
                        ? TRect{0, r.Top, r.Left - 2, r.Bottom}
                        : TRect{r.Left + 2, r.Top - 2 - canvas.TextHeight(u"Ag"), r.Right, r.Top - 2};
        DrawAlignedText(canvas, cap, col->SlideCaptionLocation() == TSlideCaptionLocation::clLeft ? 1 : 0, false,
                        col->SlideCaption());
      }
    }
    if (state & 2) {
      canvas.Brush().SetColor(HostFocused() ? SelectionColor : InactiveSelectionColor());
      canvas.FrameRect({slide.Left + 2, slide.Top + 1, slide.Right - 2, slide.Bottom - 1});
      canvas.FrameRect({slide.Left + 3, slide.Top + 2, slide.Right - 3, slide.Bottom - 2});
    }
    // The clip has to go first, as the line drawn next lies just below the slide's rectangle and
    // would be cut away.
    slideClip.reset();
    y += SlideSize() + GridLineWidths[3];
    if (Options().Contains(TGridOption::goGrid)) DrawLine(canvas, 0, y, cw, y, gridColor);
  }
  if (y < ch) FillRectColor(canvas, {0, y, cw, ch}, Color());
}

// ---- measuring ------------------------------------------------------------------------

TCellState TTabulon::MeasureCellState(int col, int row) {
  // The state and colouring as painting computes them: a program that makes selected
  // cells bold gets them measured bold.
  TCellState state;
  if (IsCellSelected(col, row)) {
    state.Include(TCellStateFlag::csSelected);
    if (AppearanceOptions().Contains(TAppearanceOption::aoBoldTextSelection)) state.Include(TCellStateFlag::csBoldTextSelection);
  }
  if (HostFocused() && !AppearanceOptions().Contains(TAppearanceOption::aoHideFocus)) state.Include(TCellStateFlag::csFocused);
  if (OnCellColoring) {
    TColor cellColor = GetCellColor(col, row), gridColor = GridLinesColor();
    OnCellColoring(this, col, row, cellColor, gridColor, state);
  }
  return state;
}

// Loads the column's display much as painting does, so that it measures the text that will be
// shown. The state comes before the font because it can ask for bold. The display is the one
// painting uses, so the result has to be read before the column's next cell is measured or drawn.
TColumnDisplay& TTabulon::PrepareMeasure(int col, int row, const TRect& client) {
  TTabulonCustomColumn* column = Columns().GetColumn(col);
  TColumnDisplay& d = DisplayOf(column);
  d.Canvas = &Canvas();
  d.ClientRect = client;
  // Measuring hands the display the row's tree indent (painting hands it the level), so a
  // display that indents tree rows measures the room the indent takes.
  d.RowLevel = GetRowIndent(row);
  ApplyGridFont(Canvas().Font(), column->Font());
  TCellState state = MeasureCellState(col, row);
  UnicodeString text;
  GetCellDrawText(col, row, text);
  if (OnApplyCell) OnApplyCell(this, col, row, text);
  d.TextValue = text;
  PrepareCellMeasure(col, row, state, text);
  return d;
}

// One line of text is the least height. For a word-wrapped column, or one whose text layout has
// bit 1 set, the broken text is measured too and the larger value wins: 17 for one line against 51
// for three gives 51.
int TTabulon::MeasureCellHeight(int col, int row) {
  TTabulonCustomColumn* column = Columns().GetColumn(col);
  TColumnDisplay& d =
      PrepareMeasure(col, row, {0, 0, column->Width() + GridLineWidths[0] - GridLineWidths[2], RowSize()});
  int h = d.GetContentHeight();
  if (column->WrapKind() == TWrapKind::wkWordWrap || (column->GetTextLayout() & 1)) h = std::max(h, d.MeasureContent().cy);
  return h;
}

int TTabulon::MeasureCellWidth(int col, int row) {
  TTabulonCustomColumn* column = Columns().GetColumn(col);
  // The display measures the text as it would draw it: on one line, or broken into
  // lines of the column's width for a word-wrapped or multi-line column.
  TColumnDisplay& d = PrepareMeasure(col, row, {0, 0, column->Width(), GetRowHeight(row)});
  return d.GetContentWidth();
}

// The content and the extra room the current style needs are measured in the grid font, the one
// PaintColumnParts sets for the headers, so the sum fits the header as it is drawn.
int TTabulon::MeasureHeaderWidth(TTabulonCustomColumn* column) {
  TStyleDisplay& s = StyleDisplay();
  s.Canvas = &Canvas();
  ApplyGridFont(Canvas().Font(), GridFont());
  return s.MeasureHeaderContent(column) + s.GetHeaderExtra(column);
}

// ---- keyboard and mouse ---------------------------------------------------------------

void TTabulon::KeyDown(fw::Word& key, fw::TShiftState shift) {
  TTabulonScrollControl::KeyDown(key, shift);
  // The framework's handling comes first, so a program that sets the key to 0 in its own event
  // keeps the grid from acting on it.
  if (key) HandleKeyDown(key, GridShift(shift));
}

void TTabulon::KeyPress(fw::WideChar& key) {
  TTabulonScrollControl::KeyPress(key);
  if (key) HandleKeyPress(key);
}

// Finds the column whose right border is near x, from 3 pixels before it to 2 after: a border at
// 200 answers for 197 to 202. Borders of scrolled columns do not count in the fixed part, where
// they are covered. Where two borders are that close together, the one first in position order
// wins.
TTabulonCustomColumn* TTabulon::ResizeCandidateAt(int x) {
  int fixedRight = IndicatorSize() + Columns().FixedWidth();
  for (auto* c : Columns().PositionList()) {
    if (!c->Visible() || c->Options().Contains(TColumnOption::coFixedSize)) continue;
    int right = GetColumnScreenLeft(c) + c->Width();
    if (!c->IsFixed() && x < fixedRight) continue;
    if (right - 3 <= x && x <= right + 2) return c;
  }
  return nullptr;
}

// Inverts the pixels under the line, so a second call with the same x brings them back. A caller
// has to erase at the old x before it stores a new one; a negative x means that no line is shown.
void TTabulon::DrawResizeLine(int x) {
  if (x < 0) return;
  fw::TCanvas& canvas = Canvas();
  canvas.Pen().SetMode(fw::TPenMode::pmNot);
  canvas.MoveTo(x, 0);
  canvas.LineTo(x, ClientHeight());
  canvas.Pen().SetMode(fw::TPenMode::pmCopy);
}

// Answers the row whose bottom edge is at y or up to 2 pixels below it, so an edge at 57 answers
// for 55 to 57, and -1 when there is none.
int TTabulon::RowBorderAt(int y) {
  TRect body = GetBodyRect();
  int top = body.Top + GridLineWidths[1];
  for (int r = FirstRow; r < GetRowCount() && top <= body.Bottom; ++r) {
    if (!GetRowVisible(r)) continue;
    int bottom = top + GetRowHeight(r);
    if (y >= bottom - 2 && y <= bottom) return r;
    top = bottom + GridLineWidths[4];
  }
  return -1;
}

void TTabulon::DrawRowResizeLine(int y) {
  if (y < 0) return;
  fw::TCanvas& canvas = Canvas();
  canvas.Pen().SetMode(fw::TPenMode::pmNot);
  canvas.MoveTo(0, y);
  canvas.LineTo(ClientWidth(), y);
  canvas.Pen().SetMode(fw::TPenMode::pmCopy);
}

// Answers the row before which a drop would insert. A row at 40 that takes 21 pixels is halved at
// 50: up to 49 the answer is that row, from 50 the next one. The lower half of the last row thus
// gives the row count; outside the rows the answer is -1.
int TTabulon::DropRowAt(int y) {
  TRect body = GetBodyRect();
  if (y < body.Top) return -1;
  int top = body.Top;
  for (int r = FirstRow; r < GetRowCount() && top <= body.Bottom; ++r) {
    if (!GetRowVisible(r)) continue;
    int h = GetRowHeight(r) + GridLineWidths[4];
    if (y >= top && y < top + h) return y < top + h / 2 ? r : r + 1;
    top += h;
  }
  return -1;
}

// The marker is drawn in plain red and not inverted, so erasing means invalidating the three areas
// it covers. Both branches must follow the same geometry. A row equal to the row count puts the
// line below the last row.
void TTabulon::DrawDropLine(int row, bool erase) {
  if (row < 0 || row < FirstRow) return;
  int top = GetRowTop(std::min(row, GetRowCount())) - GridLineWidths[1];
  if (row != FirstRow) top -= 1;
  int right = std::min(GetBodyRect().Right, ClientWidth());
  if (erase) {
    HostInvalidateRect({0, top - 5, 8, top + 7});
    HostInvalidateRect({right - 7, top - 5, right + 1, top + 7});
    HostInvalidateRect({8, top, right - 8, top + 1});
    return;
  }
  fw::TCanvas& canvas = Canvas();
  canvas.Pen().SetColor(clRed);
  canvas.Brush().SetColor(clRed);
  TPoint left[] = {{0, top - 3}, {2, top}, {0, top + 3}};
  TPoint rightArrow[] = {{right - 1, top - 3}, {right - 3, top}, {right - 1, top + 3}};
  canvas.Polygon(left);
  canvas.Polygon(rightArrow);
  canvas.MoveTo(8, top);
  canvas.LineTo(right - 8, top);
}

void TTabulon::ShowHint(int kind, const UnicodeString& text, const TRect& clientRect, int key) {
  // The same hint stays as it is, so it does not flicker while the pointer moves within one cell.
  if (kind == hintKind_ && key == hintKey_ && text == hintText_) return;
  if (text.empty() || !fw::Application().ShowHint || !IsParentFormActive(this)) {
    HideHint();
    return;
  }
  if (!hint_) {
    // Made without an owner: the grid keeps it for later hints and deletes it in its destructor.
    hint_ = fw::Application().CreateHintWindow(nullptr);
    if (!hint_) return;
    hint_->SetColor(fw::Application().HintColor);
  }
  // Header and footer hints pass 0 as the right edge. A rectangle such as {40, 22, 0, 0} has the
  // width -40, and the client width then becomes the limit for the text.
  TRect need = CalcHintWindowRect(hint_, clientRect.Width() > 0 ? clientRect.Width() : ClientWidth(), text, nullptr);
  TPoint at = ClientToScreen({clientRect.Left, clientRect.Top});
  ShowHintWindow(hint_, {at.X, at.Y, at.X + need.Width(), at.Y + need.Height()}, text);
  hintKind_ = kind;
  hintKey_ = key;
  hintText_ = text;
}

// The window is kept for the next hint. Kind, key and text are forgotten, because ShowHint would
// otherwise take the same hint for one still on the screen and return at once.
void TTabulon::HideHint() {
  if (hint_) ReleaseHintWindow(hint_);
  hintKind_ = 0;
  hintKey_ = -1;
  hintText_.clear();
}

void TTabulon::CMMouseLeave(fw::TMessage& m) {
  if (movingRows_) DrawDropLine(dropRow_, true);
  HideHint();
  if (HotColumn) {
    TTabulonCustomColumn* hot = HotColumn;
    // Cleared before the refresh, so that the header is painted again without its hot look.
    HotColumn = nullptr;
    RefreshColumn(hot, gpHeader);
  }
  TTabulonScrollControl::CMMouseLeave(m);
}

// Stores the press point and cell for MouseMove and MouseUp and then starts what fits the part
// that was hit. The second press of a double click is dealt with first and starts no gesture.
void TTabulon::MouseDown(fw::TMouseButton button, fw::TShiftState shift, int x, int y) {
  TTabulonScrollControl::MouseDown(button, shift, x, y);
  TPoint p{x, y};
  downPoint_ = p;
  downCell_ = GetCellAt(p);
  int part = GetHitPart(p);
  if (shift.Contains(fw::TShiftStateFlag::ssDouble)) {
    TTabulonCustomColumn* candidate = part == gpHeader ? ResizeCandidateAt(x) : nullptr;
    if (candidate && (candidate->GetColumnFlags() & cfFitOnDoubleClick)) {
      BestFitColumn(candidate->GetIndex(), 1, true);
    } else if (part == gpBody && IsValidCell(downCell_.X, downCell_.Y)) {
      if (OnCellDblClick) OnCellDblClick(this, downCell_.X, downCell_.Y);
    } else if (part == gpHeader && downCell_.X >= 0) {
      if (OnHeaderDblClick) OnHeaderDblClick(this, downCell_.X);
    } else if (part == gpIndicator && Options().Contains(TGridOption::goRowResizing)) {
      int r = RowBorderAt(y);
      if (r >= 0) AutoSizeRow(r);
    }
    // Without a press point the release after a double click leaves the body alone: it reports no
    // further cell click and opens no editor.
    downPoint_ = {-1, -1};
    return;
  }
  if (CanFocus() && !Focused()) SetFocus();
  if (Columns().Count() == 0 || button == fw::TMouseButton::mbMiddle) return;
  if (button == fw::TMouseButton::mbLeft && part == gpHeader && Options().Contains(TGridOption::goHeader)) {
    // Tested before the parts are told apart, so a press near a header's border starts a resize
    // and neither a click nor a column move.
    if (TTabulonCustomColumn* c = ResizeCandidateAt(x)) {
      StartResize(c);
      return;
    }
  }
  switch (part) {
    case gpBody: {
      // Read before ApplyEditing and EndEditing, which may change EditState. AddInputRow has to
      // run between them, when the typed text has been applied and the edit is not yet ended.
      bool wasInput = EditState.Contains(TEditStateFlag::esInputEditing);
      ApplyEditing();
      if (wasInput) AddInputRow();
      EndEditing();
      if (GridStyle() == TGridStyle::gsReport) SetInputFocused(false);
      // Taken before SelectCell moves the selection. MouseUp needs it for goSecondClickEdit, where
      // only a click on the cell that was already selected opens the editor.
      downWasSelected_ = downCell_.X == SelectedColumn && downCell_.Y == SelectedRow;
      // A right click on a selected row (for its context menu) and a press on a selected
      // row that may start dragging the rows keep the other selected rows.
      keepMultiSelection_ = Options().Contains(TGridOption::goMultiSelect) &&
                            Options().Contains(TGridOption::goSelectFullRow) &&
                            EditState.Contains(TEditStateFlag::esMultiSelect) && GetRowSelected(downCell_.Y) &&
                            (button == fw::TMouseButton::mbRight || (button == fw::TMouseButton::mbLeft && Dragging()));
      if (IsValidRow(downCell_.Y) && downCell_.X >= 0) {
        mouseDownRow_ = downCell_.Y;
        TTabulonCustomColumn* c = Columns().GetColumn(downCell_.X);
        // Interaction objects get points relative to the cell: a press at (130, 75) in a cell at
        // (120, 60) reaches them as (10, 15).
        TRect cr = GetCellRect(downCell_.X, downCell_.Y);
        if (PlayEnabled(c) && StartPlay(downCell_.X, downCell_.Y, true, cr))
          c->Play->MouseDown(static_cast<int>(button), GridShift(shift), {x - cr.Left, y - cr.Top});
        SelectCell(downCell_.X, downCell_.Y, false, !keepMultiSelection_, GridShift(shift));
        // A pressed row that runs past the body's bottom edge is scrolled into view.
        if (GetRowTop(downCell_.Y) + GetRowHeight(downCell_.Y) > GetBodyRect().Bottom) ScrollToRow(downCell_.Y);
      }
      break;
    }
    case gpHeader:
      if (button == fw::TMouseButton::mbLeft && downCell_.X >= 0) {
        TTabulonCustomColumn* c = Columns().GetColumn(downCell_.X);
        PressedColumn = c->Options().Contains(TColumnOption::coCanClick) ? c : nullptr;
        if (PressedColumn) RefreshColumn(c, gpHeader);
      }
      break;
    case gpIndicator: {
      int border = Options().Contains(TGridOption::goRowResizing) && x <= IndicatorWidth ? RowBorderAt(y) : -1;
      if (border >= 0) {
        resizeRow_ = border;
        resizeRowLineY_ = y;
        DrawRowResizeLine(y);
        SetMouseCapture(true);
      } else {
        // The row is looked up through a point one pixel inside the cells at the same height, as
        // the press itself was on the indicator.
        TPoint cell = GetCellAt({IndicatorSize() + 1, y});
        if (IsValidRow(cell.Y)) SelectRow(cell.Y);
      }
      break;
    }
    case gpWhole:
      ApplyEditing();
      EndEditing();
      ClickedOutside();
      break;
    default: break;
  }
}

void TTabulon::DoEndDrag(fw::TObject* target, int x, int y) {
  TTabulonScrollControl::DoEndDrag(target, x, y);
  bool kept = keepMultiSelection_;
  keepMultiSelection_ = false;
  // A cancelled drag of kept rows leaves the pressed row selected alone, as a click would.
  if (kept && !target) SelectCell(SelectedColumn, SelectedRow, false, true, {});
}

// The first line stands on the column's last pixel. The capture brings the moves and the release
// here even when the pointer leaves the window. With resizeDelta_ at 0, a press without a move
// changes no width.
void TTabulon::StartResize(TTabulonCustomColumn* column) {
  resizing_ = column;
  resizeDelta_ = 0;
  resizeLineX_ = GetColumnScreenLeft(column) + column->Width() - 1;
  DrawResizeLine(resizeLineX_);
  SetMouseCapture(true);
}

// A running resize takes the move for itself and returns. After that come the interaction objects
// of the cells, then the header with its hints, hot look and start of a column drag, and last the
// other parts with hints, cursors and row moving.
void TTabulon::MouseMove(fw::TShiftState shift, int x, int y) {
  TTabulonScrollControl::MouseMove(shift, x, y);
  if (Columns().Count() == 0 || Rolling()) return;
  if (resizing_) {
    DrawResizeLine(resizeLineX_);
    int left = GetColumnScreenLeft(resizing_);
    // With left 100, Width 80, MinWidth 20 and the pointer at 110 the change is -70, which would
    // leave 10 pixels; it is raised to -60 and the line stands at 119.
    int delta = x - left - resizing_->Width();
    if (resizing_->Width() + delta < resizing_->MinWidth) delta = resizing_->MinWidth - resizing_->Width();
    resizeDelta_ = delta;
    resizeLineX_ = left + resizing_->Width() + delta - 1;
    DrawResizeLine(resizeLineX_);
    return;
  }
  if (resizeRow_ >= 0) {
    DrawRowResizeLine(resizeRowLineY_);
    // Keeps the line at least 8 pixels below the row's top, the same minimum MouseUp uses for the
    // new height.
    resizeRowLineY_ = std::max(y, GetRowTop(resizeRow_) + 8);
    DrawRowResizeLine(resizeRowLineY_);
    return;
  }
  TPoint p{x, y};
  int part = GetHitPart(p);
  bool left = shift.Contains(fw::TShiftStateFlag::ssLeft);
  // Interaction objects: the one of the cell the pointer left hears of it; the one under
  // the pointer follows it.
  TPoint hover = part == gpBody ? GetCellAt(p) : TPoint{-1, -1};
  // The space beside or below the cells counts as no cell, so moving there also tells the last
  // cell's interaction object that the pointer has left.
  if (!IsValidCell(hover.X, hover.Y)) hover = {-1, -1};
  if (hover != hoverCell_) {
    if (IsValidCell(hoverCell_.X, hoverCell_.Y)) {
      TTabulonCustomColumn* old = Columns().GetColumn(hoverCell_.X);
      if (old->Play && old->Play->Col == hoverCell_.X && old->Play->Row == hoverCell_.Y) old->Play->MouseLeave();
    }
    hoverCell_ = hover;
  }
  if (hover.X >= 0 && !ReadOnly) {
    TTabulonCustomColumn* c = Columns().GetColumn(hover.X);
    TRect cr = GetCellRect(hover.X, hover.Y);
    if (c->Play && StartPlay(hover.X, hover.Y, false, cr)) c->Play->MouseMove(GridShift(shift), {x - cr.Left, y - cr.Top});
  }
  if (part == gpHeader) {
    SetCursor(ResizeCandidateAt(x) ? crHorzSplit : GridCursor);
    bool noMoving = !PressedColumn || !left || PressedColumn->Options().Contains(TColumnOption::coDisableMoving) ||
                    Options().Contains(TGridOption::goDisableColumnMoving);
    if (noMoving) {
      TPoint cell = GetCellAt(p);
      TTabulonCustomColumn* hot = cell.X >= 0 ? Columns().GetColumn(cell.X) : nullptr;
      if (hot && !hot->Header().Hint.empty())
        ShowHint(2, hot->Header().Hint, {std::max(GetColumnScreenLeft(hot), IndicatorSize()), HeaderSize() + 2, 0, 0}, cell.X);
      else if (hintKind_ == 2)
        HideHint();
      if (hot != HotColumn) {
        TTabulonCustomColumn* old = HotColumn;
        // Kept up to date for every style, but the headers are painted again only for styles whose
        // flags have bit 1 set.
        HotColumn = hot;
        if (StyleDisplay().GetStyleFlags() & 1) {
          if (old) RefreshColumn(old, gpHeader);
          if (hot) RefreshColumn(hot, gpHeader);
        }
      }
    } else if (downPoint_.X >= 0 && IsOutsideTolerance(p, downPoint_, 3)) {
      // The header follows the pointer until the button is released.
      dragging_ = PressedColumn;
      // From here on the press is a drag: with PressedColumn empty, a release that reaches the
      // grid neither reports a header click nor sorts.
      PressedColumn = nullptr;
      HideHint();
      dragBox_->SetBounds(0, 0, dragging_->Width(), HeaderSize());
      ApplyGridFont(dragBox_->Font(), GridFont());
      TPoint screen = ClientToScreen(p);
      dragBox_->SetBounds(screen.X - dragging_->Width() / 2, screen.Y + 4 - HeaderSize(), dragging_->Width(), HeaderSize());
      // The grid gives up the mouse before the box takes it. Moves and the drop then come back
      // through ColumnDragMove and ColumnDragDrop.
      SetMouseCapture(false);
      dragBox_->StartDrag(screen.X, screen.Y, !IsWindowVisible(Handle()), dragging_);
    }
    return;
  }
  if (hintKind_ == 2) HideHint();
  if (HotColumn) {
    TTabulonCustomColumn* old = HotColumn;
    HotColumn = nullptr;
    if (StyleDisplay().GetStyleFlags() & 1) RefreshColumn(old, gpHeader);
  }
  switch (part) {
    case gpFooter: {
      TPoint cell = GetCellAt(p);
      TTabulonCustomColumn* c = cell.X >= 0 ? Columns().GetColumn(cell.X) : nullptr;
      if (c && !c->Footer().Hint.empty())
        ShowHint(1, c->Footer().Hint, {std::max(GetColumnScreenLeft(c), IndicatorSize()), ClientHeight() + 2, 0, 0}, cell.X);
      else
        HideHint();
      break;
    }
    case gpBody: {
      // A row move needs a press on a row and a pointer beyond the tolerance of 5, so a click with
      // a slightly shaking hand stays a click.
      if (mouseDownRow_ >= 0 && Options().Contains(TGridOption::goRowMoving) && left && !movingRows_ &&
          downPoint_.X >= 0 && IsOutsideTolerance(p, downPoint_, 5)) {
        movingRows_ = true;
        dropRow_ = -1;
        SetCursor(fw::crDrag);
      }
      if (movingRows_) {
        int drop = DropRowAt(y);
        if (drop != dropRow_) {
          DrawDropLine(dropRow_, true);
          // Pointing at the first row in view, or just past the last full one, scrolls by a line,
          // so a row can be moved further than the window shows. This happens only when the drop
          // row changes, not at every move.
          if (drop == FirstRow && FirstRow > 0) VertBar().LineUp();
          else if (drop == LastFullyVisibleRow() + 1) VertBar().LineDown();
          dropRow_ = drop;
          // Paints the areas invalidated for the old line and by scrolling at once. If that paint
          // came later, it would wipe out the new line.
          Update();
          DrawDropLine(dropRow_, false);
        }
        return;
      }
      TPoint cell = GetCellAt(p);
      if (!IsValidCell(cell.X, cell.Y)) {
        HideHint();
        break;
      }
      TTabulonCustomColumn* c = Columns().GetColumn(cell.X);
      if (EditState.Contains(TEditStateFlag::esCellEditing) && cell.X == EditColumn && cell.Y == EditRow) {
        HideHint();
        break;
      }
      SetCursor(c->Cursor());
      // Joins row and column into one number, by which ShowHint can tell whether the pointer is
      // still in the same cell: row 2 and column 3 give 2053.
      int key = cell.Y * 1025 + cell.X;
      TRect r = GetCellRect(cell.X, cell.Y);
      // A text that does not fit goes first: the cell's own hint is asked for only when this one
      // is not shown.
      if (c->Options().Contains(TColumnOption::coShowTextFitHint) && !CellTextFits(cell.X, cell.Y)) {
        UnicodeString text;
        GetCellFitHintText(cell.X, cell.Y, text);
        ShowHint(3, text, {r.Left, r.Top, ClientWidth(), r.Bottom}, key);
        break;
      }
      UnicodeString hint;
      GetCellHint(cell.X, cell.Y, hint);
      if (!hint.empty()) {
        int w = std::min(250, ClientWidth());
        ShowHint(4, hint, {std::min(r.Right, ClientWidth()), r.Top - 20, std::min(r.Right, ClientWidth()) + w, r.Top}, key);
      } else {
        HideHint();
      }
      break;
    }
    case gpIndicator:
      if (Options().Contains(TGridOption::goRowResizing) && RowBorderAt(y) >= 0) SetCursor(crVertSplit);
      else if (y >= GetBodyRect().Top && GetCellAt({IndicatorSize() + 1, y}).Y >= 0) SetCursor(crIndicatorSelect);
      else SetCursor(GridCursor);
      break;
    default:
      HideHint();
      SetCursor(GridCursor);
      break;
  }
}

// Ends whatever the press began. The pressed column and point are copied and cleared at the start,
// so event handlers called from here find no press pending. A row move and both kinds of resize
// return before the click handling.
void TTabulon::MouseUp(fw::TMouseButton button, fw::TShiftState shift, int x, int y) {
  TTabulonScrollControl::MouseUp(button, shift, x, y);
  TTabulonCustomColumn* pressed = PressedColumn;
  PressedColumn = nullptr;
  TPoint down = downPoint_;
  downPoint_ = {-1, -1};
  if (movingRows_) {
    int target = DropRowAt(y);
    DrawDropLine(dropRow_, true);
    movingRows_ = false;
    dropRow_ = -1;
    SetCursor(GridCursor);
    int from = mouseDownRow_;
    mouseDownRow_ = -1;
    if (target < 0 || from < 0) return;
    // The drop row is counted with the moved row still in place, and taking it out shifts the rows
    // below it up by one. Row 2 dropped before row 5 ends at 4; dropped before row 1 it ends at 1.
    int to = from < target ? target - 1 : target;
    to = std::min(to, GetRowCount() - 1);
    bool accept = true;
    if (OnRowMove) OnRowMove(this, from, to, accept);
    if (!accept || from == to) return;
    MoveRow(from, to);
    if (OnAfterRowMove) OnAfterRowMove(this, from, to);
    SelectRow(to);
    return;
  }
  mouseDownRow_ = -1;
  if (resizing_) {
    // The second inversion removes the line. It has to come before SetWidth, which moves the
    // picture under it.
    DrawResizeLine(resizeLineX_);
    TTabulonCustomColumn* c = resizing_;
    resizing_ = nullptr;
    resizeLineX_ = -1;
    SetMouseCapture(false);
    if (resizeDelta_ != 0) c->SetWidth(c->Width() + resizeDelta_);
    return;
  }
  if (resizeRow_ >= 0) {
    DrawRowResizeLine(resizeRowLineY_);
    int row = resizeRow_;
    resizeRow_ = -1;
    SetMouseCapture(false);
    // The new height is the distance of the line from the row's top, at least 8: a line at 75
    // under a top of 40 gives 35.
    SetRowHeight(row, std::max(resizeRowLineY_ - GetRowTop(row), 8));
    resizeRowLineY_ = -1;
    return;
  }
  if (pressed) {
    if (OnHeaderClick) OnHeaderClick(this, pressed->GetIndex());
    RefreshColumn(pressed, gpHeader);
  }
  if (keepMultiSelection_ && button == fw::TMouseButton::mbLeft) {
    // The press never became a drag: it was a plain click on the row.
    keepMultiSelection_ = false;
    SelectCell(SelectedColumn, SelectedRow, false, true, {});
  }
  // The other buttons only end the editing; cell clicks, sorting and opening the editor belong to
  // the left button.
  if (button != fw::TMouseButton::mbLeft) {
    keepMultiSelection_ = false;
    EndEditing();
    return;
  }
  TPoint p{x, y};
  int part = GetHitPart(p);
  TPoint cell = GetCellAt(p);
  switch (part) {
    case gpBody:
      if (down.X < 0) break;
      if (cell == downCell_ && IsValidCell(cell.X, cell.Y)) {
        if (OnCellClick) OnCellClick(this, cell.X, cell.Y);
        TTabulonCustomColumn* c = Columns().GetColumn(cell.X);
        TRect cr = GetCellRect(cell.X, cell.Y);
        if (PlayEnabled(c) && StartPlay(cell.X, cell.Y, false, cr))
          c->Play->MouseUp(static_cast<int>(button), GridShift(shift), {x - cr.Left, y - cr.Top});
        // With goSecondClickEdit the first click on a cell only selects it and the next one opens
        // the editor; without it one click does both.
        bool second = Options().Contains(TGridOption::goSecondClickEdit);
        if ((!second || downWasSelected_) && CanSelectCell(cell.X, cell.Y)) EditCell(cell.X, cell.Y, u"");
      } else if (EditState.Contains(TEditStateFlag::esMultiSelect) && cell.Y < 0) {
        ClearSelection();
      }
      break;
    case gpFooter:
      if (cell.X >= 0 && OnFooterClick) OnFooterClick(this, cell.X);
      break;
    case gpHeader:
      // A click sorts only when it went down and up on the same column.
      if (pressed && cell.X == pressed->GetIndex() && pressed->Options().Contains(TColumnOption::coCanSort)) {
        if (pressed->Sorted())
          pressed->SetSortKind(pressed->SortKind() == TSortKind::skAscending ? TSortKind::skDescending : TSortKind::skAscending);
        else pressed->SetSorted(true);
      }
      break;
    case gpInput:
      if (cell.X >= 0) EditInput(Columns().GetColumn(cell.X), u"");
      break;
    default:
      if (EditState.Contains(TEditStateFlag::esMultiSelect)) ClearSelection();
      break;
  }
}

// Turns a point over the headers into the position the dragged column would get, or -1 where it
// cannot be dropped. Past the middle of the column under the pointer means behind it. Since the
// dragged column leaves its old place, targets to its right go down by one: from position 1, the
// left half of column 3 gives 2 and the right half gives 3.
int TTabulon::DragTargetPosition(TPoint client, TTabulonCustomColumn* dragged) {
  int zoneRight = std::min(GetHeaderRect().Right, ClientWidth());
  if (client.X < 0 || client.X > zoneRight || client.Y < 0 || client.Y > GetBodyRect().Top) return -1;
  TPoint cell = GetCellAt({client.X, 0});
  if (cell.X < 0) return -1;
  TTabulonCustomColumn* under = Columns().GetColumn(cell.X);
  int from = dragged->Position();
  // A column hidden under the fixed columns keeps the dragged column's own position.
  if (!under->IsFixed() && client.X < IndicatorSize() + Columns().FixedWidth()) return from;
  int left = GetColumnScreenLeft(under);
  int target = under->Position();
  if (client.X > left + under->Width() / 2) ++target;
  if (target > from) --target;
  // With the fixed columns locked, a fixed column cannot be moved at all and no other column can
  // land among them.
  if (Options().Contains(TGridOption::goLockFixedCols) && (dragged->IsFixed() || target < FixedCols())) return -1;
  return std::clamp(target, 0, Columns().Count() - 1);
}

void TTabulon::ColumnDragMove(TPoint screen) {
  if (!dragging_) return;
  TPoint client = ScreenToClient(screen);
  int target = DragTargetPosition(client, dragging_);
  TTabulonCustomColumn* targetColumn = target >= 0 ? Columns().ByPosition(target) : nullptr;
  // A drop on the dragged column itself changes nothing and needs no arrows. The no-drop cursor is
  // kept for a target of -1.
  if (!targetColumn || !targetColumn->Visible() || targetColumn == dragging_) {
    arrowDown_->Hide();
    arrowUp_->Hide();
    dragBox_->SetCursor(target < 0 ? crColumnNoDrag : fw::crDefault);
    return;
  }
  dragBox_->SetCursor(fw::crDefault);
  int left = GetColumnScreenLeft(targetColumn);
  // The arrows mark the border where the column will land: the target's right edge when it moves
  // right, its left edge when it moves left. They are 9 pixels wide, so taking off 4 centres them
  // on that border.
  int edge = target > dragging_->Position() ? left + targetColumn->Width() : left;
  TPoint at = ClientToScreen({edge, 0});
  arrowDown_->SetBounds(at.X - 4, at.Y - 12, 9, 9);
  arrowUp_->SetBounds(at.X - 4, at.Y + HeaderSize() - 1, 9, 9);
  if (IsWindowVisible(Handle())) {
    arrowDown_->Show();
    arrowUp_->Show();
  }
}

// The drag state and the arrows are cleared first, so they are gone also when deactivation has
// already dropped the column. A drop on the header zone moves the column, and one outside it hides
// the column if goCanHideColumn allows. Within the zone a target of -1 leaves everything as it
// was.
void TTabulon::ColumnDragDrop(TPoint screen) {
  TTabulonCustomColumn* c = dragging_;
  dragging_ = nullptr;
  arrowDown_->Hide();
  arrowUp_->Hide();
  if (!c) return;
  TPoint client = ScreenToClient(screen);
  int target = DragTargetPosition(client, c);
  bool inZone = client.X >= 0 && client.X <= std::min(GetHeaderRect().Right, ClientWidth()) && client.Y >= 0 &&
                client.Y <= GetBodyRect().Top;
  if (inZone && target >= 0) {
    if (target != c->Position()) c->SetPosition(target);
  } else if (!inZone && Options().Contains(TGridOption::goCanHideColumn)) {
    c->SetVisible(false);
  }
  RefreshColumn(c, gpHeader);
  HostInvalidate();
}

bool TTabulon::DoMouseWheel(fw::TShiftState shift, int wheelDelta, TPoint mousePos) {
  // The scroll control answers handled without the framework's events; then the grid
  // scrolls.
  if (!TTabulonScrollControl::DoMouseWheel(shift, wheelDelta, mousePos)) return false;
  // While a cell is edited the wheel is used up without scrolling, so the cell does not move away
  // from under its editor.
  if (Editing()) return true;
  bool page = shift.Contains(fw::TShiftStateFlag::ssCtrl);
  TGridScrollBar& v = VertBar();
  TGridScrollBar& h = HorzBar();
  // Turning down moves sideways only in report style and without a visible vertical bar. At the
  // end of the rows, with the bar still shown, the wheel does nothing instead of suddenly
  // scrolling the columns.
  if (wheelDelta < 0) {
    if (v.Max() > 0 && !v.AtEnd()) page ? v.PageDown() : v.LineDown();
    else if (GridStyle() == TGridStyle::gsReport && h.Max() > 0 && !v.Visible()) page ? h.PageDown() : h.LineDown();
  } else {
    if (v.Max() > 0) page ? v.PageUp() : v.LineUp();
    else if (GridStyle() == TGridStyle::gsReport && h.Max() > 0) page ? h.PageUp() : h.LineUp();
  }
  return true;
}

}  // namespace tabulon
