/*
 * Ties control objects to Win32 windows and runs what they share: window creation, message
 * routing, layout, focus, painting, dragging, docking and hints. A window message enters
 * FwWindowProc, passes WindowProcAccess::Dispatch, where a running drag may take it, and goes on
 * to the object's WndProc, which picks a handler; what the handlers leave over ends in
 * DefaultHandler and the procedure the window class was made from. Property changes use the same
 * WndProc through Perform, so they work before a window exists, and font, colour and hint changes
 * spread from parent to children that way. Controls without a window draw in their parent's window
 * and get their mouse input from it. The running drag and the current hint are process-wide and
 * hold plain control pointers, which ~TControl clears.
 */
#include "framework/vcl/Controls.h"

#include "framework/vcl/Win.h"

#include <imm.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <unordered_map>
#include <utility>

#include "framework/os/Os.h"
#include "framework/rtl/FileStreams.h"
#include "framework/vcl/ActnList.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/Forms.h"
#include "framework/vcl/HintWindow.h"
#include "framework/vcl/Menus.h"
#include "framework/vcl/Screen.h"

namespace fw {

// Callbacks run by the system catch everything and hand it over here, because a C++ exception must
// not unwind through system frames. CreateWnd calls the second function after a failed creation,
// so that an error caught inside a creation message is what its caller gets.
void HandleWindowProcException(std::exception_ptr error);  // Application.cpp
void RethrowPendingWindowProcException();                   // Application.cpp

// GetKeyState answers for the moment of the message being handled, not for the hardware right now.
// The high bit of its SHORT means "down", hence the test for a negative value.
TShiftState KeyboardShiftState() {
  TShiftState s;
  if (GetKeyState(VK_SHIFT) < 0) s.Include(TShiftStateFlag::ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(TShiftStateFlag::ssCtrl);
  if (GetKeyState(VK_MENU) < 0) s.Include(TShiftStateFlag::ssAlt);
  if (GetKeyState(VK_LBUTTON) < 0) s.Include(TShiftStateFlag::ssLeft);
  if (GetKeyState(VK_RBUTTON) < 0) s.Include(TShiftStateFlag::ssRight);
  if (GetKeyState(VK_MBUTTON) < 0) s.Include(TShiftStateFlag::ssMiddle);
  return s;
}

// Turns the MK_ bits of a mouse message into a shift state: 0x0005 (MK_LBUTTON and MK_SHIFT) gives
// ssLeft and ssShift. Those bits have no place for Alt, so it is asked of the keyboard. In a
// button-up message the released button is already missing, which MouseButton relies on to see
// whether another one is still held.
TShiftState MouseShiftState(NativeUInt keys) {
  TShiftState s;
  if (keys & MK_SHIFT) s.Include(TShiftStateFlag::ssShift);
  if (keys & MK_CONTROL) s.Include(TShiftStateFlag::ssCtrl);
  if (keys & MK_LBUTTON) s.Include(TShiftStateFlag::ssLeft);
  if (keys & MK_RBUTTON) s.Include(TShiftStateFlag::ssRight);
  if (keys & MK_MBUTTON) s.Include(TShiftStateFlag::ssMiddle);
  if (GetKeyState(VK_MENU) < 0) s.Include(TShiftStateFlag::ssAlt);
  return s;
}

// ---- the window procedure ----------------------------------------------------------

namespace {

// Declared ahead because RegisterFrameworkClass puts its address into the class. FindControl
// recognises a framework window by the same address.
LRESULT CALLBACK FwWindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);

// The procedure each framework class was made from (DefWindowProcW for our own classes,
// the system class's procedure for superclassed ones), by class atom.
// Kept for the whole process: windows may still be destroyed while static objects go at
// the end, and their last messages need it.
std::unordered_map<ATOM, WNDPROC>& BaseProcs() {
  static auto* procs = new std::unordered_map<ATOM, WNDPROC>;
  return *procs;
}

// A window whose class is not in the map gets DefWindowProcW. WMPaint and WMEraseBkgnd compare the
// result with DefWindowProcW to tell our own classes, which they paint, from superclassed ones,
// which paint themselves.
WNDPROC BaseProcOf(HWND hwnd) {
  auto atom = static_cast<ATOM>(GetClassLongPtrW(hwnd, GCW_ATOM));
  auto it = BaseProcs().find(atom);
  return it == BaseProcs().end() ? DefWindowProcW : it->second;
}

// Registers a window class at the first use of its name. A later call with the same name leaves
// the registration as it stands, so class style, cursor and base procedure are those of the first
// call, whatever p says then.
ATOM RegisterFrameworkClass(const TCreateParams& p) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (ATOM known = static_cast<ATOM>(GetClassInfoExW(inst, WideCStr(p.WinClassName), &wc))) return known;
  WNDPROC base = DefWindowProcW;
  wc = WNDCLASSEXW{};
  wc.cbSize = sizeof wc;
  if (!p.BaseClassName.empty()) {
    // The system class is copied whole, its extra window bytes included: its procedure keeps its
    // own data in them and would write past the window's storage if they were missing.
    if (!GetClassInfoExW(nullptr, WideCStr(p.BaseClassName), &wc)) RaiseLastOSError();
    // Must be read before FwWindowProc takes this place below; afterwards the system procedure
    // could no longer be reached from wc.
    base = wc.lpfnWndProc;
    wc.cbSize = sizeof wc;
  } else {
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  }
  // A superclass keeps the styles its system class had and adds those of p. CS_GLOBALCLASS is
  // dropped, since the copy belongs to this module alone.
  wc.style = p.BaseClassName.empty() ? p.ClassStyle : ((wc.style & ~CS_GLOBALCLASS) | p.ClassStyle);
  wc.lpfnWndProc = FwWindowProc;
  wc.hInstance = inst;
  // Our own classes erase with the control's brush (WMEraseBkgnd); a system class keeps
  // the background it paints with (a tab control's face around its tabs).
  if (p.BaseClassName.empty()) wc.hbrBackground = nullptr;
  wc.lpszClassName = WideCStr(p.WinClassName);
  // The look-up above failed with "class does not exist": that error must not stand in
  // for a reason this call does not give.
  SetLastError(ERROR_SUCCESS);
  ATOM atom = RegisterClassExW(&wc);
  if (!atom) RaiseLastOSError();
  // Entered before a window of the class can exist, so that even the first creation message finds
  // its base procedure.
  BaseProcs()[atom] = base;
  return atom;
}

}  // namespace

// The one running drag: its source, the window that holds the capture (the source's, or
// its parent's for a graphic control), and the control under the pointer.
struct DragAccess {
  struct Session {
    TControl* source = nullptr;
    HWND captureWindow = nullptr;
    // False from the press until the pointer has gone past the threshold. A session that ends in
    // this phase raises no drag or dock events.
    bool started = false;
    POINT startPos{};
    // Pixels to travel along one axis before the drag starts. With 0 the first mouse move starts
    // it.
    int threshold = 0;
    // The control last told of the drag, which is owed a dsDragLeave when another one takes over.
    // In a docking drag it is a TWinControl, as it comes from SiteFor.
    TControl* target = nullptr;
    // The answer to the last move, used for the cursor. The drop does not rely on it: Finish asks
    // the target once more.
    bool accepted = false;
    bool dock = false;  // the source moves itself into a dock site
    TDragImageList* images = nullptr;
  };
  // The dock site a docking source would land in at a control under the pointer: that
  // control or its nearest parent that takes docked controls, never the source itself or
  // one of its own children. local becomes the point in the site's client coordinates.
  static TWinControl* SiteFor(TControl* at, TControl* source, POINT screen, TPoint& local);
  static void Over(TControl* target, TControl* source, TPoint local, TDragState state, bool& accept, bool dock);
  // Null while no drag runs. Emptying it is how a drag ends, and handlers may do that through
  // EndDrag, so code that has called a handler must look here again before it touches the session.
  static std::unique_ptr<Session>& Current();
  static TControl* ControlAt(HWND captureWindow, POINT screen, TPoint& local);
  static bool Start();
  static void Move(POINT screen);
  static void Finish(bool drop, POINT screen);
  static bool Intercept(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
  static void Forget(TControl* control);
};

// The control the pointer rests on, and its hint once shown: a pause timer, then
// CM_HINTSHOW to the control, then the hint window until the hide timer or the pointer
// moves to another control.
struct HintAccess {
  static TControl*& Control() {
    static TControl* control = nullptr;
    return control;
  }
  // A plain pointer: nothing of it runs at program exit, when the window may be long gone.
  static THintWindow*& Window() {
    static THintWindow* window = nullptr;
    return window;
  }
  // A thread timer without a window, 0 when none runs. The same slot serves the pause before a
  // hint and the time until it hides, so the two never run side by side.
  static UINT_PTR& Timer() {
    static UINT_PTR timer = 0;
    return timer;
  }
  static void StopTimer() {
    if (Timer()) KillTimer(nullptr, Timer());
    Timer() = 0;
  }
  // Stops the previous timer first, or its id would be lost and it would go on firing. The
  // callback comes out of the message loop, so a thread that does not pump messages shows no hint.
  static void StartTimer(Cardinal ms, TIMERPROC proc) {
    StopTimer();
    Timer() = SetTimer(nullptr, 0, std::max<Cardinal>(ms, 1), proc);
  }
  // The pointer is emptied before the window is deleted, so that messages sent during its
  // destruction no longer find it here.
  static void Hide() { delete std::exchange(Window(), nullptr); }
  // Asked when the pause starts and again when it is over, because the text or the settings may
  // have changed in between.
  static bool WantsHint(TControl* c) { return c && Application().ShowHint && c->ShowsHint() && !c->Hint.empty(); }
  // Called on mouse moves. As long as the pointer stays on one control nothing is restarted, so
  // the pause counts from the moment it got there. Null means that the pointer has left.
  static void MouseAt(TControl* control) {
    if (control == Control()) return;
    StopTimer();
    Hide();
    Control() = control;
    if (WantsHint(control)) StartTimer(Application().HintPause, Shows);
  }
  // System timers repeat, so the timer is stopped first and each pause gives at most one hint.
  static void CALLBACK Shows(HWND, UINT, UINT_PTR, DWORD) {
    StopTimer();
    try {
      Show();
    } catch (...) {
      HandleWindowProcException(std::current_exception());
    }
  }
  static void CALLBACK Hides(HWND, UINT, UINT_PTR, DWORD) {
    StopTimer();
    Hide();
  }
  // Fills a THintInfo with defaults, lets the control change or refuse it through CM_HINTSHOW,
  // then shows the window and starts the hide timer.
  static void Show() {
    TControl* control = Control();
    if (!WantsHint(control)) return;
    POINT cursor;
    GetCursorPos(&cursor);
    THintInfo info;
    info.HintControl = control;
    info.HintWindowClass = Application().HintWindowClass;
    // Places the hint below the pointer: with a cursor 32 pixels high it starts 32 / 2 + 4 = 20
    // pixels under the hot spot.
    info.HintPos = {cursor.x, cursor.y + GetSystemMetrics(SM_CYCURSOR) / 2 + 4};
    // Half the screen width, though no less than 100: on a screen 1920 wide the text wraps at 960.
    info.HintMaxWidth = std::max(GetSystemMetrics(SM_CXSCREEN) / 2, 100);
    info.HintColor = Application().HintColor;
    info.CursorRect = control->ClientRect();
    info.CursorPos = control->ScreenToClient({cursor.x, cursor.y});
    info.HintStr = control->Hint;
    if (control->Perform(CM_HINTSHOW, 0, reinterpret_cast<NativeInt>(&info)) != 0) return;  // refused
    // The handler may have run any code. If the hint now belongs to another control, or this one
    // was destroyed (Forget then emptied Control()), nothing may be shown for it.
    if (Control() != control || info.HintStr.empty()) return;
    // Made without an owner, so Hide is what deletes it. A control can choose another kind of hint
    // window by putting its own maker into info.
    THintWindow* window = info.HintWindowClass ? info.HintWindowClass(nullptr) : new THintWindow(nullptr);
    Hide();
    Window() = window;
    window->SetColor(info.HintColor);
    TRect r = window->CalcHintRect(info.HintMaxWidth, info.HintStr, nullptr);
    // The text decides the size and HintPos the place, so a handler can move the hint without
    // measuring it.
    r.Offset(info.HintPos.X, info.HintPos.Y);
    window->ActivateHint(r, info.HintStr);
    StartTimer(Application().HintHidePause, Hides);
  }
  // Must run before a control goes, since both the timer callback and MouseAt would otherwise use
  // its pointer.
  static void Forget(TControl* control) {
    if (Control() != control) return;
    StopTimer();
    Hide();
    Control() = nullptr;
  }
};

THintWindow* ShownHintWindow() { return HintAccess::Window(); }
// Unlike a mouse press, this forgets the control as well, so the next mouse move over the same
// control starts a new pause. The second Hide covers a window that is up while no control is
// recorded.
void CancelHint() {
  if (TControl* c = HintAccess::Control()) HintAccess::Forget(c);
  HintAccess::Hide();
}

// The component name on a window: a global atom under kComponentNameProperty, so that
// another process can read it.
void ForgetWindowName(HWND hwnd) {
  // RemovePropW gives back the value stored under the property, which is the atom. Global atoms
  // are counted and outlive the process, so each one added for a window needs its own delete.
  if (auto atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(RemovePropW(hwnd, reinterpret_cast<const wchar_t*>(kComponentNameProperty)))))
    GlobalDeleteAtom(atom);
}

// Replaces the name on the window. The old atom goes first, so a rename leaves one atom in use,
// and an empty name leaves no property at all.
void SetWindowName(HWND hwnd, const UnicodeString& name) {
  ForgetWindowName(hwnd);
  if (name.empty()) return;
  // If the property cannot be set, nothing would remember the atom for ForgetWindowName, so it is
  // given back here.
  if (ATOM atom = GlobalAddAtomW(WideCStr(name)))
    if (!SetPropW(hwnd, reinterpret_cast<const wchar_t*>(kComponentNameProperty), reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(atom))))
      GlobalDeleteAtom(atom);
}

// Binds a window to its control at WM_NCCREATE, passes each message to that control, and unbinds
// the two at WM_NCDESTROY. It stands between the system and the controls, so exceptions stop here.
struct WindowProcAccess {
  static LRESULT Dispatch(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    // Done before the control is looked up, so that a window already detached by ~TWinControl
    // still gives its atom back.
    if (msg == WM_NCDESTROY) ForgetWindowName(hwnd);
    TWinControl* c = nullptr;
    // The object passed as last argument of CreateWindowExW arrives here and is stored in the
    // window. Messages that come earlier, such as WM_GETMINMAXINFO for a top-level window, find no
    // control and go to the base procedure.
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
      c = static_cast<TWinControl*>(cs->lpCreateParams);
      if (c) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
        // Set now and not only when CreateWindowExW returns, because the rest of the creation
        // messages already run handlers that need the handle.
        c->handle_ = hwnd;
      }
    } else {
      c = reinterpret_cast<TWinControl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (!c) return CallWindowProcW(BaseProcOf(hwnd), hwnd, msg, w, l);
    TMessage m{msg, w, l, 0};
    try {
      // A running drag sees the message first. What it consumes is answered with 0 and never
      // reaches the control.
      if (DragAccess::Intercept(hwnd, msg, w, l)) return 0;
      c->WndProc(m);
    } catch (...) {
      // The message is then answered with what Result held when the exception came. In WM_NCCREATE
      // that is 0 if nothing had set it, which makes CreateWindowExW fail and leads CreateWnd to
      // the stored error.
      HandleWindowProcException(std::current_exception());
    }
    // The last message of a window. The order counts: ResetIme still needs handle_, and
    // WindowDestroyed runs when the handle is already forgotten.
    if (msg == WM_NCDESTROY) {
      c->ResetIme();  // a focused window that goes gives back the keyboard layout it took
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      // The control may hold a different window by now; then that handle stays.
      if (c->handle_ == hwnd) c->handle_ = nullptr;
      c->WindowDestroyed();
    }
    return m.Result;
  }
};

namespace {
LRESULT CALLBACK FwWindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  return WindowProcAccess::Dispatch(hwnd, msg, w, l);
}
}  // namespace

// Gives the control behind a window, or null for a foreign or detached one. The procedure is
// compared first because the user data of other windows means something else. The process is
// compared too: a second run of the same program can have its procedure at the same address, but
// its pointers are worthless here.
TWinControl* FindControl(HWND__* hwnd) {
  if (!hwnd || reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) != FwWindowProc) return nullptr;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != GetCurrentProcessId()) return nullptr;
  return reinterpret_cast<TWinControl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Also reads windows of other processes, as a global atom is known to all of them. A null window
// or one without the property gives an empty name. Atom names have at most 255 characters, so the
// buffer holds each one with its terminator.
UnicodeString WindowComponentName(HWND__* window) {
  if (!window) return {};
  auto atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(GetPropW(window, reinterpret_cast<const wchar_t*>(kComponentNameProperty))));
  if (!atom) return {};
  wchar_t buffer[256];
  UINT n = GlobalGetAtomNameW(atom, buffer, 256);
  return FromWide(buffer, static_cast<int>(n));
}

namespace {
// Ignores case for a to z only, by subtracting 32: u'b' (98) becomes u'B' (66). Other letters,
// umlauts for instance, must match exactly.
bool SameComponentName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

struct FindNameSearch {
  std::u16string_view name;
  HWND found = nullptr;
};

// Returning FALSE ends the enumeration, so the first match is the one kept.
BOOL CALLBACK FindNameChild(HWND hwnd, LPARAM l) {
  auto* search = reinterpret_cast<FindNameSearch*>(l);
  if (SameComponentName(WindowComponentName(hwnd), search->name)) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

// Looks for a window by component name, the root itself first. An empty name is turned away at the
// start; it would otherwise match the first window that carries no name.
HWND__* FindControlWindow(HWND__* root, std::u16string_view name) {
  if (!root || name.empty()) return nullptr;
  if (SameComponentName(WindowComponentName(root), name)) return root;
  // EnumChildWindows visits every descendant, parents before their children.
  FindNameSearch search{name};
  EnumChildWindows(root, FindNameChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// ---- TControl ----------------------------------------------------------------------

void TSizeConstraints::SetMinWidth(int value) {
  // 0 stands for "no limit", and negative values become 0. The limit set last wins over the other
  // one: with a maximum of 100, a minimum of 150 raises the maximum to 150. An unset maximum is
  // left alone.
  value = std::max(value, 0);
  if (value == minWidth_) return;
  minWidth_ = value;
  if (maxWidth_ > 0 && maxWidth_ < value) maxWidth_ = value;
  Changed();
}

void TSizeConstraints::SetMinHeight(int value) {
  value = std::max(value, 0);
  if (value == minHeight_) return;
  minHeight_ = value;
  if (maxHeight_ > 0 && maxHeight_ < value) maxHeight_ = value;
  Changed();
}

// The mirror of SetMinWidth: a maximum of 50 pulls a minimum of 80 down to 50. Setting 0 lifts the
// limit and does not touch the minimum.
void TSizeConstraints::SetMaxWidth(int value) {
  value = std::max(value, 0);
  if (value == maxWidth_) return;
  maxWidth_ = value;
  if (value > 0 && minWidth_ > value) minWidth_ = value;
  Changed();
}

void TSizeConstraints::SetMaxHeight(int value) {
  value = std::max(value, 0);
  if (value == maxHeight_) return;
  maxHeight_ = value;
  if (value > 0 && minHeight_ > value) minHeight_ = value;
  Changed();
}

// With limits 50 and 200, a width of 300 gives 200 and one of 10 gives 50. The setters keep a set
// maximum from falling below the minimum, so the two steps cannot contradict each other.
int TSizeConstraints::ConstrainWidth(int width) const {
  if (maxWidth_ > 0) width = std::min(width, maxWidth_);
  return std::max(width, minWidth_);
}

int TSizeConstraints::ConstrainHeight(int height) const {
  if (maxHeight_ > 0) height = std::min(height, maxHeight_);
  return std::max(height, minHeight_);
}

TControl::TControl(TComponent* owner) : TComponent(owner) {
  // Sets the present bounds again. SetBounds cuts them to the new limits and does nothing further
  // if they already fit.
  constraints_.onChange_ = [this] { SetBounds(left_, top_, width_, height_); };
  ControlStyle = {TControlStyleFlag::csCaptureMouse, TControlStyleFlag::csClickEvents,
                  TControlStyleFlag::csSetCaption, TControlStyleFlag::csDoubleClicks};
  // A font changed by the program ends the tie to the parent's font. The same callback also runs
  // while CMParentFontChanged copies that font, and inheritingFont_ keeps the tie in that case.
  font_.OnChange = [this](TGraphicsObject*) {
    if (!inheritingFont_) parentFont_ = false;
    Perform(CM_FONTCHANGED);
  };
}

// The drag, the hint, the action and the parent each hold a plain pointer to this control, so it
// takes itself out of all four before it goes.
TControl::~TControl() {
  DragAccess::Forget(this);
  HintAccess::Forget(this);
  if (action_) action_->UnRegisterChanges(this);
  action_ = nullptr;
  if (parent_) parent_->RemoveControl(this);
  parent_ = nullptr;
}

void TControl::CheckParent(const TWinControl* parent) const {
  // Walks up from the new parent. Meeting this control would close a ring, and walks through the
  // parents, such as the one in GetParentForm, would not end. A null parent passes.
  for (const TControl* p = parent; p; p = p->parent_)
    if (p == this) throw EInvalidOperation(u"Ein Steuerelement kann nicht sein eigenes übergeordnetes Element sein");
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  CheckParent(parent);
  if (parent_) parent_->RemoveControl(this);
  // Set before InsertControl, whose invalidating, aligning and notifications already go through
  // the new parent.
  parent_ = parent;
  if (parent_) {
    parent_->InsertControl(this);
    UpdateAnchorRules();
    // Font, colour and hint setting are fetched from the new parent only while their parent flags
    // are still set; a value the control was given itself stays.
    if (parentFont_) Perform(CM_PARENTFONTCHANGED);
    if (parentColor_) Perform(CM_PARENTCOLORCHANGED);
    if (parentShowHint_) Perform(CM_PARENTSHOWHINTCHANGED);
  }
}

// Stores new bounds for a control without a window of its own, negative sizes becoming 0 and the
// limits applied before the comparison. TWinControl calls it while its window does not exist.
void TControl::SetBounds(int left, int top, int width, int height) {
  width = constraints_.ConstrainWidth(std::max(width, 0));
  height = constraints_.ConstrainHeight(std::max(height, 0));
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  bool resized = width != width_ || height != height_;
  // The old place is repainted as well as the new one below, because what lay beneath the control
  // shows again there.
  if (parent_ && visible_) parent_->InvalidateRect(BoundsRect());
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (parent_ && visible_) parent_->InvalidateRect(BoundsRect());
  if (resized) Resize();
  // From now on anchors measure against the parent's present size, so a position set by the
  // program is not shifted by a change that came before it.
  UpdateAnchorRules();
  // The neighbours have to move when an aligned control changes. If the call comes out of the
  // parent's own AlignControls, its aligning_ flag ends it at once.
  if (parent_ && align_ != TAlign::alNone && align_ != TAlign::alCustom) parent_->AlignControls();
}

void TControl::SetAlign(TAlign value) {
  if (value == align_) return;
  align_ = value;
  if (parent_) parent_->AlignControls();
}

void TControl::SetAnchors(TAnchors value) {
  anchors_ = value;
  // The reference size is taken anew, so the new anchors act on later changes of the parent only.
  UpdateAnchorRules();
}

// Records the parent's client size that ApplyAnchors compares with. It is -1, "not known", without
// a parent and while the parent's window is being made, since its client area is not final then.
void TControl::UpdateAnchorRules() {
  if (!parent_ || parent_->creatingWnd_) {
    anchorParentWidth_ = anchorParentHeight_ = -1;
    return;
  }
  TRect r = parent_->ClientRect();
  anchorParentWidth_ = r.Width();
  anchorParentHeight_ = r.Height();
}

// Moves or stretches the control by what the parent's client area has grown or shrunk since the
// recorded size. Without a record it only takes one and leaves the bounds alone.
void TControl::ApplyAnchors() {
  if (!parent_) return;
  if (anchorParentWidth_ < 0) {
    UpdateAnchorRules();
    return;
  }
  TRect r = parent_->ClientRect();
  int dw = r.Width() - anchorParentWidth_, dh = r.Height() - anchorParentHeight_;
  if (dw == 0 && dh == 0) return;
  int left = left_, top = top_, width = width_, height = height_;
  // For a parent that grows from 400 to 500 (delta 100): anchored left, nothing changes; right
  // only, the control moves by 100; both, it gets 100 wider; neither, it moves by 50 and so keeps
  // its relative place.
  auto along = [](bool nearEdge, bool farEdge, int delta, int& pos, int& size) {
    if (nearEdge && farEdge)
      size += delta;
    else if (farEdge)
      pos += delta;
    else if (!nearEdge)
      pos += delta / 2;
  };
  along(anchors_.Contains(TAnchorKind::akLeft), anchors_.Contains(TAnchorKind::akRight), dw, left, width);
  along(anchors_.Contains(TAnchorKind::akTop), anchors_.Contains(TAnchorKind::akBottom), dh, top, height);
  SetBounds(left, top, std::max(width, 0), std::max(height, 0));
  // Stored here too, because SetBounds returns early when the bounds stay as they are, as with
  // anchors left and top. The old reference would then be used for the next change.
  anchorParentWidth_ = r.Width();
  anchorParentHeight_ = r.Height();
}

TRect TControl::ClientRect() { return {0, 0, width_, height_}; }

// Adds this control's offset and hands the point up until a windowed parent asks the system.
// Without a parent there is nothing to convert with, and the point comes back unchanged.
TPoint TControl::ClientToScreen(TPoint p) {
  if (!parent_) return p;
  return parent_->ClientToScreen({p.X + left_, p.Y + top_});
}

TPoint TControl::ScreenToClient(TPoint p) {
  if (!parent_) return p;
  TPoint q = parent_->ScreenToClient(p);
  return {q.X - left_, q.Y - top_};
}

void TControl::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  Perform(CM_VISIBLECHANGED, value ? 1 : 0);
  // Goes to the parent directly: Invalidate would do nothing here once visible_ is false, and the
  // hidden control would stay on the screen.
  if (parent_ && !dynamic_cast<TWinControl*>(this)) parent_->InvalidateRect(BoundsRect());
  // A hidden aligned control takes no place: the others move up or give way.
  if (parent_ && align_ != TAlign::alNone && align_ != TAlign::alCustom) parent_->AlignControls();
}

bool TControl::Showing() const { return visible_ && parent_ && parent_->Showing(); }

void TControl::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  Perform(CM_ENABLEDCHANGED);
}

void TControl::SetParentFont(bool value) {
  if (value == parentFont_) return;
  parentFont_ = value;
  if (value && parent_) Perform(CM_PARENTFONTCHANGED);
}

// Setting a colour ends the tie to the parent even if the value is the same, so a later change of
// the parent's colour no longer comes through.
void TControl::SetColor(TColor color) {
  parentColor_ = false;
  if (color == color_) return;
  color_ = color;
  Perform(CM_COLORCHANGED);
}

void TControl::SetParentColor(bool value) {
  if (value == parentColor_) return;
  // Switching the flag off keeps the colour last taken over; switching it on fetches the parent's
  // at once.
  parentColor_ = value;
  if (value && parent_) Perform(CM_PARENTCOLORCHANGED);
}

void TControl::SetShowHint(bool value) {
  parentShowHint_ = false;
  if (value == showHint_) return;
  showHint_ = value;
  Perform(CM_SHOWHINTCHANGED);
}

void TControl::SetParentShowHint(bool value) {
  if (value == parentShowHint_) return;
  parentShowHint_ = value;
  if (value && parent_) Perform(CM_PARENTSHOWHINTCHANGED);
}

// Looked up through the parents at each call and not copied on change like font and colour, so no
// message has to tell the children about it.
TBiDiMode TControl::BiDiMode() const {
  if (parentBiDiMode_ && parent_) return parent_->BiDiMode();
  return biDiMode_;
}

void TControl::SetBiDiMode(TBiDiMode value) {
  parentBiDiMode_ = false;
  if (value == biDiMode_) return;
  biDiMode_ = value;
  Invalidate();
}

void TControl::SetParentBiDiMode(bool value) {
  if (value == parentBiDiMode_) return;
  parentBiDiMode_ = value;
  Invalidate();
}

// Mirrors the alignment for right-to-left controls: right becomes left (DT_LEFT is 0, so clearing
// the bit is enough), left becomes right, and centred text stays. Reading order is a separate
// matter and adds its own flag.
unsigned TControl::DrawTextBiDiModeFlags(unsigned flags) const {
  if (UseRightToLeftAlignment()) {
    if (flags & DT_RIGHT)
      flags &= ~static_cast<unsigned>(DT_RIGHT);
    else if (!(flags & DT_CENTER))
      flags |= DT_RIGHT;
  }
  if (UseRightToLeftReading()) flags |= DT_RTLREADING;
  return flags;
}

void TControl::SetCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  cursor_ = cursor;
  Perform(CM_CURSORCHANGED);
  // Shows at once when the pointer is over the control.
  POINT pt;
  // Sent as the system would send it after a mouse move in the client area, so that WMSetCursor
  // chooses by the same rules as for a real move.
  if (HWND w = PaintWindow(); w && GetCursorPos(&pt) && WindowFromPoint(pt) == w)
    SendMessageW(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}

UnicodeString TControl::Text() { return text_; }

void TControl::SetText(const UnicodeString& text) {
  if (text == text_) return;
  text_ = text;
  Perform(CM_TEXTCHANGED);
}

void TControl::Invalidate() {
  if (parent_ && visible_) parent_->InvalidateRect(BoundsRect());
}

// Takes a rectangle in the control's own coordinates. At (10, 20) with size 30 by 30, the
// rectangle 0, 0, 50, 50 moves to 10, 20, 60, 70 and is cut to 10, 20, 40, 50, so the neighbours
// are not repainted.
void TControl::InvalidateRect(const TRect& rect) {
  if (!parent_ || !visible_) return;
  TRect r = rect;
  r.Offset(left_, top_);
  TRect clipped;
  if (IntersectRect(clipped, r, BoundsRect())) parent_->InvalidateRect(clipped);
}

void TControl::Update() {
  if (parent_) parent_->Update();
}

// Calls WndProc directly, without queue or window procedure. It works without a handle, and
// exceptions reach the caller instead of ending in Dispatch. A message nobody answers gives 0.
NativeInt TControl::Perform(Cardinal msg, NativeUInt wParam, NativeInt lParam) {
  TMessage m{msg, wParam, lParam, 0};
  WndProc(m);
  return m.Result;
}

// Without a window there is no system procedure to fall back on. TWinControl overrides this with
// the call to its base procedure.
void TControl::DefaultHandler(TMessage&) {}

HWND__* TControl::PaintWindow() const { return parent_ ? parent_->PaintWindow() : nullptr; }

TPoint TControl::PaintOrigin() const {
  if (!parent_) return {left_, top_};
  TPoint p = parent_->PaintOrigin();
  return {p.X + left_, p.Y + top_};
}

// The system knows captures by windows only. A control without a window has it when its parent's
// window holds the capture and captureControl_ names this control. handle_ is read directly, so
// that asking does not create a window.
bool TControl::MouseCapture() const {
  if (auto* w = dynamic_cast<const TWinControl*>(this)) return w->handle_ && GetCapture() == w->handle_;
  return parent_ && parent_->captureControl_ == this && GetCapture() == parent_->handle_;
}

// Handle() makes the window if it does not exist yet, since the capture needs one. A graphic
// control without a parent can capture nothing.
void TControl::SetMouseCapture(bool value) {
  if (value == MouseCapture()) return;
  if (auto* w = dynamic_cast<TWinControl*>(this)) {
    if (value)
      ::SetCapture(w->Handle());
    else
      ReleaseCapture();
    return;
  }
  if (!parent_) return;
  if (value) {
    parent_->captureControl_ = this;
    ::SetCapture(parent_->Handle());
  } else {
    parent_->captureControl_ = nullptr;
    ReleaseCapture();
  }
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}
void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}
void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}
// OnClick takes precedence: while it is assigned, the action is not executed by a click.
void TControl::Click() {
  if (OnClick)
    OnClick(this);
  else if (action_)
    action_->Execute();
}

// Climbs as long as each control takes the setting from its parent. The first one with showHint_
// set gives true; one that has switched hints off for itself ends the climb with false.
bool TControl::ShowsHint() const {
  for (const TControl* c = this; c; c = c->parent_) {
    if (c->showHint_) return true;
    if (!c->parentShowHint_) return false;
  }
  return false;
}

// Signs up for the menu's end, so that Notification empties the pointer if the menu is destroyed
// before the control.
void TControl::SetPopupMenu(TPopupMenu* value) {
  if (value == popupMenu_) return;
  if (popupMenu_) popupMenu_->RemoveFreeNotification(this);
  popupMenu_ = value;
  if (value) value->FreeNotification(this);
}

void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == popupMenu_) popupMenu_ = nullptr;
}

// While the control is being read from a stream, the action fills in defaults only and the values
// read are kept; later the action's properties overwrite the control's.
void TControl::SetAction(TBasicAction* value) {
  if (value == action_) return;
  if (action_) action_->UnRegisterChanges(this);
  action_ = value;
  if (!value) return;
  value->RegisterChanges(this);
  ActionChange(value, ComponentState().Contains(TComponentStateFlag::csLoading));
}

// With checkDefaults a property is taken over only while it still has its default: empty text,
// enabled, visible, empty hint. A control read as disabled therefore stays disabled although its
// action is enabled. Actions other than TAction carry none of these and are ignored.
void TControl::ActionChange(TBasicAction* sender, bool checkDefaults) {
  auto* action = dynamic_cast<TAction*>(sender);
  if (!action) return;
  if (!checkDefaults || Text().empty()) SetText(action->Caption());
  if (!checkDefaults || enabled_) SetEnabled(action->Enabled());
  if (!checkDefaults || visible_) SetVisible(action->Visible());
  if (!checkDefaults || Hint.empty()) Hint = action->Hint();
}

void TControl::DoContextPopup(TPoint mousePos, bool& handled) {
  if (OnContextPopup) OnContextPopup(this, mousePos, handled);
}

// A nonzero Result means that somebody took the message. OnContextPopup is asked first and can
// suppress the menu by setting handled.
void TControl::WMContextMenu(TMessage& m) {
  if (m.Result) return;
  TPoint screen{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
  // The keyboard sends -1, -1 in place of a point. The handler sees it unchanged, and the menu
  // opens at the control's top left corner.
  bool keyboard = screen.X == -1 && screen.Y == -1;
  TPoint local = keyboard ? TPoint{-1, -1} : ScreenToClient(screen);
  bool handled = false;
  DoContextPopup(local, handled);
  if (handled) {
    m.Result = 1;
    return;
  }
  TPopupMenu* menu = popupMenu_;
  if (!menu || !menu->AutoPopup) return;
  if (keyboard) screen = ClientToScreen(TPoint{0, 0});
  menu->PopupComponent = this;
  m.Result = 1;
  menu->Popup(screen.X, screen.Y);
}
void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TControl::Resize() {
  if (OnResize) OnResize(this);
}
bool TControl::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
  return handled;
}

// ---- dragging ----------------------------------------------------------------------

std::unique_ptr<DragAccess::Session>& DragAccess::Current() {
  static std::unique_ptr<Session> session;
  return session;
}

// The framework control (a graphic child included) at a screen point, and the point in
// its client coordinates. The capture window itself is searched first, so that a drag
// within one window does not depend on that window being the topmost one there.
TControl* DragAccess::ControlAt(HWND captureWindow, POINT screen, TPoint& local) {
  HWND window = nullptr;
  RECT r;
  POINT inCapture = screen;
  ScreenToClient(captureWindow, &inCapture);
  if (GetClientRect(captureWindow, &r) && PtInRect(&r, inCapture)) {
    // Looks at direct children only, and gives the capture window itself where no child lies under
    // the point.
    window = ChildWindowFromPointEx(captureWindow, inCapture, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
    if (!window) window = captureWindow;
  } else {
    window = WindowFromPoint(screen);
  }
  // Null for windows that are not ours, so a drag over another program finds no target.
  TWinControl* w = FindControl(window);
  if (!w) return nullptr;
  POINT p = screen;
  ScreenToClient(window, &p);
  if (TControl* g = w->GraphicControlAt({p.x, p.y})) {
    local = {p.x - g->Left(), p.y - g->Top()};
    return g;
  }
  local = {p.x, p.y};
  return w;
}

TWinControl* DragAccess::SiteFor(TControl* at, TControl* source, POINT screen, TPoint& local) {
  for (TControl* c = at; c; c = c->Parent()) {
    auto* site = dynamic_cast<TWinControl*>(c);
    if (!site || !site->DockSite) continue;
    bool inSource = false;
    // Looks for the source among the site and its parents. Docking a control into its own child
    // would make it its own ancestor, which CheckParent refuses. The search goes on with the next
    // parent instead.
    for (TControl* p = site; p; p = p->Parent()) inSource = inSource || p == source;
    if (inSource) continue;
    local = site->ScreenToClient(TPoint{screen.x, screen.y});
    return site;
  }
  return nullptr;
}

// With dock set the target must be a TWinControl, as the cast does not check it. SiteFor returns
// nothing else.
void DragAccess::Over(TControl* target, TControl* source, TPoint local, TDragState state, bool& accept, bool dock) {
  if (dock)
    static_cast<TWinControl*>(target)->DockOver(source, local.X, local.Y, state, accept);
  else
    target->DragOver(source, local.X, local.Y, state, accept);
}

// Turns a waiting session into a running drag. A session must exist.
bool DragAccess::Start() {
  Session& s = *Current();
  TControl* source = s.source;
  TObject* dragObject = nullptr;
  s.dock = source->DragKind == TDragKind::dkDock;
  if (s.dock)
    source->DoStartDock(dragObject);
  else
    source->DoStartDrag(dragObject);
  // The start handler may have ended this drag or destroyed the source, and s would then refer to
  // freed memory. It is touched again only after this check.
  if (!Current() || Current()->source != source) return false;  // cancelled meanwhile
  s.started = true;
  s.images = source->GetDragImages();
  if (s.images) {
    POINT p;
    GetCursorPos(&p);
    s.images->BeginDrag(GetDesktopWindow(), p.x, p.y);
  }
  return true;
}

void DragAccess::Move(POINT screen) {
  Session& s = *Current();
  if (!s.started) {
    // With a threshold of 4 and a press at (100, 100), a move to (103, 102) does nothing, and one
    // to (104, 100) starts the drag.
    if (std::abs(screen.x - s.startPos.x) < s.threshold && std::abs(screen.y - s.startPos.y) < s.threshold) return;
    if (!Start()) return;
  }
  if (s.images) s.images->DragMove(screen.x, screen.y);
  TPoint local;
  TControl* target = ControlAt(s.captureWindow, screen, local);
  TControl* source = s.source;
  if (s.dock) target = SiteFor(target, source, screen, local);
  // The old target hears of the leaving before the new one is entered, with the point in its own
  // coordinates.
  if (target != s.target && s.target) {
    bool ignored = false;
    TPoint old = s.target->ScreenToClient({screen.x, screen.y});
    Over(s.target, source, old, TDragState::dsDragLeave, ignored, s.dock);
    // The handler may have ended the drag; s must not be used then.
    if (!Current()) return;
  }
  // The first contact with a target is dsDragEnter, each further move over it dsDragMove.
  TDragState state = target == s.target ? TDragState::dsDragMove : TDragState::dsDragEnter;
  s.target = target;
  bool accepted = false;
  if (target) Over(target, source, local, state, accepted, s.dock);
  if (!Current()) return;  // the handler ended the drag
  s.accepted = accepted;
  // Set at each move, because the system sends no WM_SETCURSOR while the mouse is captured.
  SetCursor(reinterpret_cast<HCURSOR>(Screen().Cursors(s.accepted ? source->DragCursor : crNoDrop)));
}

void DragAccess::Finish(bool drop, POINT screen) {
  // Taken out of Current() before anything else. ReleaseCapture sends WM_CAPTURECHANGED back into
  // Intercept, which then finds no session and does not finish the drag a second time.
  std::unique_ptr<Session> session = std::move(Current());
  if (!session) return;
  if (session->images) session->images->EndDrag();
  if (GetCapture() == session->captureWindow) ReleaseCapture();
  if (!session->started) return;
  TControl* target = nullptr;
  TPoint local;
  TControl* source = session->source;
  if (drop) {
    target = ControlAt(session->captureWindow, screen, local);
    if (session->dock) target = SiteFor(target, source, screen, local);
    bool accepted = false;
    // The target is asked again at the final point. If it declines, the source gets its end event
    // with a null target, as after a cancel.
    if (target) Over(target, source, local, TDragState::dsDragMove, accepted, session->dock);
    if (!accepted) target = nullptr;
  }
  if (session->dock) {
    // Docking can still fail because the old site refuses to let go; the end event then reports no
    // target.
    if (target && !source->ManualDock(static_cast<TWinControl*>(target), local.X, local.Y)) target = nullptr;
  } else if (target) {
    target->DragDrop(source, local.X, local.Y);
  }
  TPoint at = source->ScreenToClient({screen.x, screen.y});
  if (session->dock)
    source->DoEndDock(target, at.X, at.Y);
  else
    source->DoEndDrag(target, at.X, at.Y);
}

// Messages of the capture window while a drag runs: moves, the drop, the cancel.
bool DragAccess::Intercept(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  auto& session = Current();
  if (!session || hwnd != session->captureWindow) return false;
  // Mouse messages carry the point in the capture window's client coordinates.
  POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
  // Move and Finish work in screen coordinates. The converted point is meaningful for mouse
  // messages only, so key and capture messages use the cursor position read below.
  ClientToScreen(hwnd, &p);
  POINT cursor;
  GetCursorPos(&cursor);
  switch (msg) {
    case WM_MOUSEMOVE:
      Move(p);
      return true;
    case WM_LBUTTONUP: {
      // Read before Finish, which frees the session.
      bool started = session->started;
      Finish(true, p);
      return started;  // a click that never became a drag goes on as a click
    }
    case WM_RBUTTONDOWN:
      Finish(false, p);
      return true;
    case WM_KEYDOWN:
      if (w != VK_ESCAPE) return false;
      Finish(false, cursor);
      return true;
    case WM_CAPTURECHANGED:
      // LParam names the window that gets the capture. Taking it again for the same window is no
      // loss; another window, or none, cancels the drag. The message still goes on, so that
      // WMCaptureChanged clears captureControl_.
      if (reinterpret_cast<HWND>(l) != hwnd) Finish(false, cursor);
      return false;
    default: return false;
  }
}

// Called when a control is destroyed. A dying target is merely forgotten, while a dying source
// ends the drag without an event, since nobody is left to receive it.
void DragAccess::Forget(TControl* control) {
  auto& session = Current();
  if (!session) return;
  if (session->target == control) session->target = nullptr;
  if (session->source != control) return;
  // The drag image usually belongs to the dying source and may be gone already; a drag
  // image list ends its own drag when it is destroyed.
  HWND window = session->captureWindow;
  // Emptied before the capture is released, so that the WM_CAPTURECHANGED this causes finds no
  // session.
  session.reset();
  if (GetCapture() == window) ReleaseCapture();
}


// Prepares a drag and captures the mouse; a graphic control borrows its parent's window for that.
// While another drag runs the call does nothing. A negative threshold stands for the system's drag
// distance, and immediate raises the start event now, without waiting for a move.
void TControl::BeginDrag(bool immediate, int threshold) {
  auto& session = DragAccess::Current();
  if (session) return;
  auto* self = dynamic_cast<TWinControl*>(this);
  HWND window = self ? self->Handle() : parent_ ? parent_->Handle() : nullptr;
  if (!window) return;
  session = std::make_unique<DragAccess::Session>();
  session->source = this;
  session->captureWindow = window;
  session->threshold = threshold >= 0 ? threshold : GetSystemMetrics(SM_CXDRAG);
  GetCursorPos(&session->startPos);
  SetCapture(window);
  if (immediate) DragAccess::Start();
}

// Does nothing unless this control is the source of the running drag.
void TControl::EndDrag(bool drop) {
  if (!Dragging()) return;
  POINT cursor;
  GetCursorPos(&cursor);
  DragAccess::Finish(drop, cursor);
}

bool DragInProgress() { return DragAccess::Current() != nullptr; }

bool TControl::Dragging() const {
  auto& session = DragAccess::Current();
  return session && session->source == this;
}

void TControl::DoStartDrag(TObject*& dragObject) {
  if (OnStartDrag) OnStartDrag(this, dragObject);
}

// Without a handler nothing is accepted. With one, accept starts as true, so a handler that leaves
// it alone accepts.
void TControl::DragOver(TObject* source, int x, int y, TDragState state, bool& accept) {
  accept = static_cast<bool>(OnDragOver);
  if (OnDragOver) OnDragOver(this, source, x, y, state, accept);
}

void TControl::DragDrop(TObject* source, int x, int y) {
  if (OnDragDrop) OnDragDrop(this, source, x, y);
}

void TControl::DoEndDrag(TObject* target, int x, int y) {
  if (OnEndDrag) OnEndDrag(this, target, x, y);
}

void TControl::DoStartDock(TObject*& dragObject) {
  if (OnStartDock) OnStartDock(this, dragObject);
}

void TControl::DoEndDock(TObject* target, int x, int y) {
  if (OnEndDock) OnEndDock(this, target, x, y);
}

// Being a child is not enough: the control counts as docked only while it stands in its parent's
// dockClients_.
TWinControl* TControl::HostDockSite() const {
  if (!parent_) return nullptr;
  const auto& clients = parent_->dockClients_;
  return std::find(clients.begin(), clients.end(), this) != clients.end() ? parent_ : nullptr;
}

// Docks in a fixed order: the old site must agree, then the control leaves its list, changes its
// parent, takes its place and is entered in the new list. DockDrop comes last and finds everything
// in order. If the old site refuses, nothing has been changed.
bool TControl::ManualDock(TWinControl* newDockSite, int x, int y) {
  if (!newDockSite) return false;
  if (TWinControl* old = HostDockSite()) {
    if (!old->DoUnDock(newDockSite, this)) return false;
    std::erase(old->dockClients_, this);
  }
  SetParent(newDockSite);
  SetBounds(x, y, width_, height_);
  auto& clients = newDockSite->dockClients_;
  // Keeps a control from being listed twice in one site.
  if (std::find(clients.begin(), clients.end(), this) == clients.end()) clients.push_back(this);
  newDockSite->DockDrop(this, x, y);
  return true;
}

// A dock site accepts unless its handler says no, whereas DragOver refuses when there is no
// handler.
void TWinControl::DockOver(TControl* source, int x, int y, TDragState state, bool& accept) {
  accept = true;
  if (OnDockOver) OnDockOver(this, source, x, y, state, accept);
}

void TWinControl::DockDrop(TControl* source, int x, int y) {
  if (OnDockDrop) OnDockDrop(this, source, x, y);
}

bool TWinControl::DoUnDock(TWinControl* newTarget, TControl* client) {
  bool allow = true;
  if (OnUnDock) OnUnDock(this, client, newTarget, allow);
  return allow;
}

// The message table shared by controls with and without a window. Points in the button and move
// messages are in the control's own client coordinates; for a graphic child RouteToGraphicChild
// has converted them.
void TControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_LBUTTONDOWN: WMLButtonDown(m); break;
    case WM_LBUTTONUP: WMLButtonUp(m); break;
    case WM_LBUTTONDBLCLK: WMLButtonDblClk(m); break;
    case WM_RBUTTONDOWN: WMRButtonDown(m); break;
    case WM_RBUTTONUP: WMRButtonUp(m); break;
    case WM_RBUTTONDBLCLK: WMRButtonDblClk(m); break;
    case WM_MBUTTONDOWN: WMMButtonDown(m); break;
    case WM_MBUTTONUP: WMMButtonUp(m); break;
    case WM_MBUTTONDBLCLK: WMMButtonDblClk(m); break;
    case WM_MOUSEMOVE: WMMouseMove(m); break;
    case WM_MOUSEWHEEL: WMMouseWheel(m); break;
    case CM_MOUSEENTER: CMMouseEnter(m); break;
    case CM_MOUSELEAVE: CMMouseLeave(m); break;
    case CM_FONTCHANGED: CMFontChanged(m); break;
    case CM_COLORCHANGED: CMColorChanged(m); break;
    case CM_ENABLEDCHANGED: CMEnabledChanged(m); break;
    case CM_VISIBLECHANGED: CMVisibleChanged(m); break;
    case CM_TEXTCHANGED: CMTextChanged(m); break;
    case CM_PARENTFONTCHANGED: CMParentFontChanged(m); break;
    case CM_PARENTCOLORCHANGED: CMParentColorChanged(m); break;
    case CM_SHOWHINTCHANGED: CMShowHintChanged(m); break;
    case CM_PARENTSHOWHINTCHANGED: CMParentShowHintChanged(m); break;
    case CM_DESIGNHITTEST: CMDesignHitTest(m); break;
    case WM_CONTEXTMENU: WMContextMenu(m); break;
    case CM_HITTEST: CMHitTest(m); break;
    default: DefaultHandler(m); break;
  }
}

// Shared path of the nine button messages. The base procedure runs first, so events see the state
// it leaves, such as the focus an edit took.
void TControl::MouseButton(TMessage& m, TMouseButton button, bool down, bool dbl) {
  DefaultHandler(m);
  int x = GET_X_LPARAM(m.LParam);
  int y = GET_Y_LPARAM(m.LParam);
  TShiftState shift = MouseShiftState(m.WParam);
  if (down) {
    // With the capture the release comes here even if the pointer has left the control by then.
    if (ControlStyle.Contains(TControlStyleFlag::csCaptureMouse)) SetMouseCapture(true);
    // A double click arrives as down, up, double click, up. The first release gives Click, the
    // double press clears clicked_, and so the second release gives none.
    if (button == TMouseButton::mbLeft) clicked_ = !dbl;
    if (button == TMouseButton::mbLeft && !dbl && DragMode == TDragMode::dmAutomatic) {
      BeginDrag(false);
      // The drag distance counts from where the button went down.
      if (auto& session = DragAccess::Current(); session && session->source == this) {
        TPoint down = ClientToScreen(TPoint{x, y});
        session->startPos = {down.X, down.Y};
      }
    }
    if (dbl) {
      shift.Include(TShiftStateFlag::ssDouble);
      if (button == TMouseButton::mbLeft) DblClick();
    }
    MouseDown(button, shift, x, y);
  } else {
    // The capture is kept until the last button is up. If right is released while left is still
    // down, MK_LBUTTON is set in the message and the capture stays.
    if (ControlStyle.Contains(TControlStyleFlag::csCaptureMouse) && !shift.Contains(TShiftStateFlag::ssLeft) &&
        !shift.Contains(TShiftStateFlag::ssRight) && !shift.Contains(TShiftStateFlag::ssMiddle))
      SetMouseCapture(false);
    if (button == TMouseButton::mbLeft && clicked_) {
      clicked_ = false;
      // Releasing outside the control cancels the click. clicked_ is already reset here, so one
      // press cannot give two clicks. Click comes before MouseUp.
      if (ControlStyle.Contains(TControlStyleFlag::csClickEvents) && ClientRect().Contains({x, y})) Click();
    }
    MouseUp(button, shift, x, y);
  }
}

void TControl::WMLButtonDown(TMessage& m) { MouseButton(m, TMouseButton::mbLeft, true, false); }
void TControl::WMLButtonUp(TMessage& m) { MouseButton(m, TMouseButton::mbLeft, false, false); }
void TControl::WMLButtonDblClk(TMessage& m) { MouseButton(m, TMouseButton::mbLeft, true, true); }
void TControl::WMRButtonDown(TMessage& m) { MouseButton(m, TMouseButton::mbRight, true, false); }
void TControl::WMRButtonUp(TMessage& m) { MouseButton(m, TMouseButton::mbRight, false, false); }
void TControl::WMRButtonDblClk(TMessage& m) { MouseButton(m, TMouseButton::mbRight, true, true); }
void TControl::WMMButtonDown(TMessage& m) { MouseButton(m, TMouseButton::mbMiddle, true, false); }
void TControl::WMMButtonUp(TMessage& m) { MouseButton(m, TMouseButton::mbMiddle, false, false); }
void TControl::WMMButtonDblClk(TMessage& m) { MouseButton(m, TMouseButton::mbMiddle, true, true); }

void TControl::WMMouseMove(TMessage& m) {
  DefaultHandler(m);
  MouseMove(MouseShiftState(m.WParam), GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
}

// The wheel message packs the keys into the low word and the signed distance into the high word of
// WParam, and its point is in screen coordinates. Unhandled, it goes to the base procedure;
// DefWindowProc passes it on to the parent window.
void TControl::WMMouseWheel(TMessage& m) {
  TShiftState shift = MouseShiftState(GET_KEYSTATE_WPARAM(m.WParam));
  TPoint pos{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
  if (DoMouseWheel(shift, GET_WHEEL_DELTA_WPARAM(m.WParam), pos))
    m.Result = 0;
  else
    DefaultHandler(m);
}

void TControl::CMMouseEnter(TMessage&) {
  if (OnMouseEnter) OnMouseEnter(this);
}
void TControl::CMMouseLeave(TMessage&) {
  if (OnMouseLeave) OnMouseLeave(this);
}
void TControl::CMFontChanged(TMessage&) { Invalidate(); }
void TControl::CMColorChanged(TMessage&) { Invalidate(); }
void TControl::CMEnabledChanged(TMessage&) { Invalidate(); }
void TControl::CMVisibleChanged(TMessage&) {}
void TControl::CMTextChanged(TMessage&) { Invalidate(); }

void TControl::CMParentFontChanged(TMessage&) {
  if (!parentFont_ || !parent_) return;
  // Assign raises the font's OnChange. The flag tells that callback to keep parentFont_, and the
  // CM_FONTCHANGED it performs carries the change on to this control's children.
  inheritingFont_ = true;
  font_.Assign(parent_->Font());
  inheritingFont_ = false;
}

void TControl::CMParentColorChanged(TMessage&) {
  if (!parentColor_ || !parent_) return;
  if (color_ != parent_->Color()) {
    // Written directly, because SetColor would clear parentColor_ and end the inheritance. The
    // message then passes the colour on to the children.
    color_ = parent_->Color();
    Perform(CM_COLORCHANGED);
  }
}

void TControl::CMShowHintChanged(TMessage&) {}

void TControl::CMParentShowHintChanged(TMessage&) {
  if (!parentShowHint_ || !parent_) return;
  if (showHint_ != parent_->ShowHint()) {
    showHint_ = parent_->ShowHint();
    Perform(CM_SHOWHINTCHANGED);
  }
}

void TControl::CMDesignHitTest(TMessage& m) { m.Result = 0; }

// ---- TWinControl -------------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {
  brush_.SetColor(Color());
}

TWinControl::~TWinControl() {
  // Set first: from here on Handle makes no new window, AlignControls does nothing and
  // RemoveControl sends no notifications.
  destroying_ = true;
  // The children are cut loose, not deleted. Otherwise their own destructors would call
  // RemoveControl on a parent that is gone.
  for (TControl* c : controls_) c->parent_ = nullptr;
  controls_.clear();
  dockClients_.clear();
  tabList_.clear();
  mouseControl_ = captureControl_ = nullptr;
  if (handle_) {
    // The object is going: the window is detached first, so that the messages of its
    // destruction go to the class's own procedure only.
    HWND h = handle_;
    SetWindowLongPtrW(h, GWLP_USERDATA, 0);
    handle_ = nullptr;
    // Takes the child windows with it. The child controls are still bound to theirs and forget
    // their handles at WM_NCDESTROY.
    DestroyWindow(h);
  }
}

// Makes the window on first use, so reading the handle can create a whole row of parents and
// children. During destruction the result may be null.
HWND__* TWinControl::Handle() {
  if (!handle_ && !destroying_) {
    // Making the parent's window makes its children's, this one's included: CreateWnd
    // then runs once, from there.
    if (parent_) parent_->HandleNeeded();
    if (!handle_) CreateWnd();
  }
  return handle_;
}

// Collects what CreateWindowExW and the class registration need from the control's properties. The
// caption comes from text_, which is how the text survives a window that is made again.
void TWinControl::CreateParams(TCreateParams& p) {
  p.Caption = text_;
  bool child = parent_ || parentWindow_;
  p.Style = child ? (WS_CHILD | WS_CLIPSIBLINGS) : (WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
  if (Visible()) p.Style |= WS_VISIBLE;
  if (!Enabled()) p.Style |= WS_DISABLED;
  if (TabStop) p.Style |= WS_TABSTOP;
  p.X = left_;
  p.Y = top_;
  p.Width = width_;
  p.Height = height_;
  // Handle() and not handle_, because a child window needs its parent's window to exist already.
  p.WndParent = parent_ ? parent_->Handle() : parentWindow_;
  p.ClassStyle = CS_HREDRAW | CS_VREDRAW;
  if (ControlStyle.Contains(TControlStyleFlag::csDoubleClicks)) p.ClassStyle |= CS_DBLCLKS;
  // One window class per control class, since RegisterFrameworkClass keeps the first settings it
  // gets for a name.
  p.WinClassName = u"Fw" + ClassName();
}

// Makes the window, then takes over what the system made of it, then makes the children's windows.
// Handlers run while CreateWindowExW has not yet returned, through the binding made in Dispatch.
void TWinControl::CreateWnd() {
  if (parent_) parent_->HandleNeeded();
  if (handle_) return;  // the parent made its children's windows, this one's included
  TCreateParams p;
  CreateParams(p);
  RegisterFrameworkClass(p);
  // Child windows get an identifier of their own: owner-drawn controls are found by it
  // when their parent is asked to measure an item.
  static unsigned nextChildId = 0;
  HMENU id = nullptr;
  // For a child window this argument is an identifier, not a menu. The values run from 0x100 to
  // 0xEFFF and then start over, so one is used again only after 0xEF00 (61184) child windows.
  if (p.Style & WS_CHILD) id = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(0x100 + (nextChildId++ % 0xEF00)));
  // A creation refused by a window procedure (or by a display driver that could not be
  // loaded) sets no error of its own; the one left over from the class look-up ("class
  // does not exist") would be reported in its place.
  SetLastError(ERROR_SUCCESS);
  // Children keep the places they were given in the client area the window ends up with.
  creatingWnd_ = true;
  // this travels as creation parameter to WM_NCCREATE in Dispatch. WM_SIZE can arrive before the
  // call returns; AlignControls then leaves the anchors out because creatingWnd_ is set.
  HWND h = CreateWindowExW(p.ExStyle, WideCStr(p.WinClassName), WideCStr(p.Caption), p.Style, p.X, p.Y, p.Width,
                           p.Height, p.WndParent, id, GetModuleHandleW(nullptr), this);
  creatingWnd_ = false;
  if (!h) {
    // Read at once, before another system call can overwrite it.
    DWORD error = GetLastError();
    // The window may have been known here from WM_NCCREATE on; it is gone now.
    handle_ = nullptr;
    // A failure inside this control's own creation handling is the real reason.
    RethrowPendingWindowProcException();
    UnicodeString message = u"The window of class \"" + p.WinClassName + u"\" could not be created";
    if (error != ERROR_SUCCESS) message += u": " + os::SysErrorMessage(error);
    throw EOSError(message, error);
  }
  handle_ = h;
  SetWindowName(h, Name());
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(Font().Handle()), FALSE);
  RECT r;
  GetWindowRect(h, &r);
  // A child's bounds count in its parent's client area, so the screen rectangle is converted. A
  // top-level window keeps screen coordinates. Reading them back matters because the system may
  // have placed or sized the window differently.
  if (HWND parent = GetParent(h); parent && (p.Style & WS_CHILD)) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  left_ = r.left;
  top_ = r.top;
  width_ = r.right - r.left;
  height_ = r.bottom - r.top;
  // UpdateAnchorRules recorded "not known" while the window was being made; now the client area is
  // final and becomes the reference.
  for (TControl* c : controls_) c->UpdateAnchorRules();
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->HandleNeeded();
  // A window made later (a child's, made again) stacks in its place in the tab order.
  ApplyTabOrder();
  if (parent_ && parent_->handle_) parent_->ApplyTabOrder();
}

int TWinControl::TabOrder() const {
  if (!parent_) return -1;
  const auto& list = parent_->tabList_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// The control is taken out first, so value counts among the others. In A, B, C, setting B to 5
// gives A, C, B: past the end or negative means last.
void TWinControl::SetTabOrder(int value) {
  if (!parent_) return;
  // While a form is being read some siblings may still be missing, so the wanted place is kept for
  // the parent's Loaded.
  if (ComponentState().Contains(TComponentStateFlag::csLoading)) loadedTabOrder_ = value;
  auto& list = parent_->tabList_;
  std::erase(list, this);
  if (value < 0 || value > static_cast<int>(list.size())) value = static_cast<int>(list.size());
  list.insert(list.begin() + value, this);
  parent_->ApplyTabOrder();
}

void TWinControl::Loaded() {
  TControl::Loaded();
  // Those read with a tab order take their places in its ascending order, as if each had
  // been set with all of its siblings present; the others keep theirs among them.
  std::vector<TWinControl*> placed, rest;
  // Example: A wants 2, B wants 0, D wants 1, C has no wish. Sorted, B, D, A are put into the list
  // holding C: first B, C, then B, D, C, then B, D, A, C.
  for (TWinControl* w : tabList_) (w->loadedTabOrder_ >= 0 ? placed : rest).push_back(w);
  if (placed.empty()) return;
  std::stable_sort(placed.begin(), placed.end(),
                   [](const TWinControl* a, const TWinControl* b) { return a->loadedTabOrder_ < b->loadedTabOrder_; });
  for (TWinControl* w : placed) {
    const auto at = std::min(static_cast<std::size_t>(w->loadedTabOrder_), rest.size());
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), w);
    // The wish is used up, so another Loaded does not undo changes made since.
    w->loadedTabOrder_ = -1;
  }
  tabList_ = std::move(rest);
  ApplyTabOrder();
}

// Dialog keyboard navigation follows the stacking of sibling windows, so the tab order is carried
// over to it: the first control on top, each next one directly beneath. Controls without a window
// are passed over and take their place when CreateWnd calls this again.
void TWinControl::ApplyTabOrder() {
  if (!handle_) return;
  HWND after = HWND_TOP;
  for (TWinControl* w : tabList_) {
    if (!w->handle_) continue;
    SetWindowPos(w->handle_, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    after = w->handle_;
  }
}

void TWinControl::SetName(const UnicodeString& newName) {
  TControl::SetName(newName);
  if (handle_) SetWindowName(handle_, Name());
}

void TWinControl::DestroyWnd() {
  if (handle_) DestroyWindow(handle_);  // WM_NCDESTROY forgets the handle
}

// A hook called by Dispatch when the handle is already null. TCustomControl gives back its
// canvas's device context here.
void TWinControl::WindowDestroyed() {}

void TWinControl::DestroyHandle() {
  if (!handle_) return;
  text_ = Text();  // the window's text outlives it
  DestroyWnd();
  handle_ = nullptr;
}

// For changes that the system takes only at creation. A control without a window needs nothing,
// because the new settings are read when it gets one.
void TWinControl::RecreateWnd() {
  if (!handle_) return;
  DestroyHandle();
  HandleNeeded();
}

void TWinControl::SetParentWindow(HWND__* window) {
  if (window == parentWindow_) return;
  bool had = handle_ != nullptr;
  DestroyHandle();
  parentWindow_ = window;
  // A window is made if there was one before or there is a foreign parent to sit in; otherwise it
  // waits until somebody asks for the handle.
  if (had || window) HandleNeeded();
}

void TWinControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  CheckParent(parent);
  // From one parent's window into another's the window moves along, made once: what only
  // the window holds (the focus, an edit's selection) stays, and its handle with it.
  if (handle_ && parent_ && parent_->handle_ && parent && parent->handle_ && parent != this &&
      !IsChild(handle_, parent->handle_)) {
    // The platform hides the window while it moves, which hands the focus to the old parent:
    // it goes back, with the selection that taking the focus would reset.
    HWND focus = GetFocus();
    const bool focused = focus && (focus == handle_ || IsChild(handle_, focus));
    DWORD selStart = 0, selEnd = 0;
    // DLGC_HASSETSEL is the focused window's own statement that it understands the EM_GETSEL and
    // EM_SETSEL messages. Others are not sent them.
    const bool selection = focused && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL);
    if (selection) SendMessageW(focus, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
    // Comes before the system call, which already uses parent_ as the new parent.
    TControl::SetParent(parent);
    ::SetParent(handle_, parent_->handle_);
    parent_->ApplyTabOrder();
    if (focused && GetFocus() != focus && IsWindow(focus)) {
      ::SetFocus(focus);
      if (selection) SendMessageW(focus, EM_SETSEL, selStart, selEnd);
    }
    return;
  }
  // Without a window on both sides the move cannot be made in place: an existing window is
  // destroyed and made again under the new parent.
  bool had = handle_ != nullptr;
  if (had) DestroyHandle();
  TControl::SetParent(parent);
  if (had || (parent_ && parent_->HandleAllocated())) HandleNeeded();
}

// Lays out the children: first anchored ones follow the change in size, then aligned ones share
// out what is left of the client area, pass by pass.
void TWinControl::AlignControls() {
  // Each SetBounds below can call back here through the parent. The flag stops that, and Done
  // takes it back even when a handler throws.
  if (aligning_ || destroying_) return;
  aligning_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{aligning_};
  if (!creatingWnd_)
    for (TControl* c : std::vector<TControl*>(controls_))
      if (c->Align() == TAlign::alNone) c->ApplyAnchors();
  TRect r = ClientRect();
  AdjustClientRect(r);
  // The order of the passes decides who gets the corners. In a client area of 400 by 300 a top
  // control 30 high gets the full 400, a left one 100 wide then gets 270 in height, and the client
  // control the remaining 300 by 270 at (100, 30).
  for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
    // Works on a copy, because a resize handler may add or remove controls. Hidden ones take no
    // space.
    for (TControl* c : std::vector<TControl*>(controls_)) {
      if (c->Align() != pass || !c->Visible()) continue;
      int w = c->Width(), h = c->Height();
      switch (pass) {
        case TAlign::alTop:
          c->SetBounds(r.Left, r.Top, r.Width(), h);
          // Uses the height after SetBounds, which size limits may have changed. The minimum keeps
          // the remaining rectangle from turning inside out when the controls need more than there
          // is.
          r.Top = std::min(r.Top + c->Height(), r.Bottom);
          break;
        case TAlign::alBottom:
          c->SetBounds(r.Left, r.Bottom - h, r.Width(), h);
          r.Bottom = std::max(r.Bottom - c->Height(), r.Top);
          break;
        case TAlign::alLeft:
          c->SetBounds(r.Left, r.Top, w, r.Height());
          r.Left = std::min(r.Left + c->Width(), r.Right);
          break;
        case TAlign::alRight:
          c->SetBounds(r.Right - w, r.Top, w, r.Height());
          r.Right = std::max(r.Right - c->Width(), r.Left);
          break;
        // Takes the rest without using it up, so several client controls lie on top of each other.
        default: c->SetBounds(r.Left, r.Top, r.Width(), r.Height()); break;
      }
    }
  }
}

void TWinControl::AdjustClientRect(TRect&) {}

void TWinControl::InsertControl(TControl* control) {
  // Two notifications frame the change: CM_CONTROLLISTCHANGE before it and CM_CONTROLCHANGE when
  // the lists and the layout are done. WParam is the control, and LParam is 1 for adding and 0 for
  // removing.
  Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<NativeUInt>(control), 1);
  controls_.push_back(control);
  if (auto* w = dynamic_cast<TWinControl*>(control)) tabList_.push_back(w);
  if (!dynamic_cast<TWinControl*>(control)) control->Invalidate();
  if (control->Align() != TAlign::alNone && control->Align() != TAlign::alCustom) AlignControls();
  Perform(CM_CONTROLCHANGE, reinterpret_cast<NativeUInt>(control), 1);
}

void TWinControl::RemoveControl(TControl* control) {
  if (!destroying_) Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<NativeUInt>(control), 0);
  // Must come while the control still knows its parent; SetParent and ~TControl change parent_
  // only afterwards.
  if (!dynamic_cast<TWinControl*>(control)) control->Invalidate();
  std::erase(controls_, control);
  std::erase(dockClients_, control);
  std::erase(tabList_, control);
  if (!destroying_ && control->Align() != TAlign::alNone && control->Align() != TAlign::alCustom) AlignControls();
  // Both pointers are used by the next mouse message, so neither may outlive the control's stay
  // here. A capture held on its behalf is given up too.
  if (mouseControl_ == control) mouseControl_ = nullptr;
  if (captureControl_ == control) {
    captureControl_ = nullptr;
    if (handle_ && GetCapture() == handle_) ReleaseCapture();
  }
  if (!destroying_) Perform(CM_CONTROLCHANGE, reinterpret_cast<NativeUInt>(control), 0);
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  width = Constraints().ConstrainWidth(std::max(width, 0));
  height = Constraints().ConstrainHeight(std::max(height, 0));
  if (!handle_) {
    bool resized = width != width_ || height != height_;
    TControl::SetBounds(left, top, width, height);
    // Without a window no WM_SIZE will come, so the children are laid out from here.
    if (resized) AlignControls();
    return;
  }
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  // WM_WINDOWPOSCHANGED stores the new bounds and raises Resize.
  SetWindowPos(handle_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  UpdateAnchorRules();
  // An aligned control that changed its size moves its neighbours.
  if (parent_ && Align() != TAlign::alNone && Align() != TAlign::alCustom) parent_->AlignControls();
}

TRect TWinControl::ClientRect() {
  // Before the window exists the full size stands in for the client area. Borders are not known
  // yet, and WMSize lays the children out again when they are.
  if (!handle_) return {0, 0, width_, height_};
  RECT r;
  GetClientRect(handle_, &r);
  return {r.left, r.top, r.right, r.bottom};
}

TPoint TWinControl::ClientToScreen(TPoint p) {
  POINT pt{p.X, p.Y};
  if (Handle()) ::ClientToScreen(handle_, &pt);
  return {pt.x, pt.y};
}

TPoint TWinControl::ScreenToClient(TPoint p) {
  POINT pt{p.X, p.Y};
  if (Handle()) ::ScreenToClient(handle_, &pt);
  return {pt.x, pt.y};
}

// With a window the system answers, and its answer takes all parent windows into account.
bool TWinControl::Showing() const {
  if (!Visible()) return false;
  if (handle_) return IsWindowVisible(handle_) != FALSE;
  return parent_ ? parent_->Showing() : false;
}

void TWinControl::SetVisible(bool value) {
  if (value == Visible()) return;
  TControl::SetVisible(value);
  // Windows of hidden controls can be made late: showing makes one if the parent has its window
  // already or there is no parent. visible_ is set by now, so CreateParams includes WS_VISIBLE.
  if (value && !handle_ && (parent_ ? parent_->HandleAllocated() : true)) HandleNeeded();
  if (!handle_) return;
  if (value) {
    LONG_PTR ex = GetWindowLongPtrW(handle_, GWL_EXSTYLE);
    // Child windows, tool windows and those that refuse activation are shown with SW_SHOWNA, which
    // leaves the active window as it is.
    bool quiet = (GetWindowLongPtrW(handle_, GWL_STYLE) & WS_CHILD) || (ex & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE));
    ShowWindow(handle_, quiet ? SW_SHOWNA : SW_SHOW);
  } else {
    ShowWindow(handle_, SW_HIDE);
  }
}

// As long as a window exists its text is the true one, since the user may have typed into it;
// text_ serves before and after.
UnicodeString TWinControl::Text() {
  if (!handle_) return text_;
  int n = GetWindowTextLengthW(handle_);
  std::u16string s(static_cast<size_t>(n) + 1, u'\0');
  int got = GetWindowTextW(handle_, reinterpret_cast<wchar_t*>(s.data()), n + 1);
  // The length asked for can be larger than the text really is, so the string is cut to what was
  // copied, which also drops the terminator.
  s.resize(static_cast<size_t>(std::max(got, 0)));
  return s;
}

void TWinControl::SetText(const UnicodeString& text) {
  if (!handle_) {
    TControl::SetText(text);
    return;
  }
  if (text == Text()) return;
  text_ = text;
  SetWindowTextW(handle_, WideCStr(text));
  Perform(CM_TEXTCHANGED);
}

void TWinControl::Invalidate() {
  // An opaque control covers its whole area itself. Leaving out the erasing keeps it from
  // flickering.
  if (handle_) ::InvalidateRect(handle_, nullptr, !ControlStyle.Contains(TControlStyleFlag::csOpaque));
}

void TWinControl::InvalidateRect(const TRect& rect) {
  if (!handle_) return;
  RECT r{rect.Left, rect.Top, rect.Right, rect.Bottom};
  ::InvalidateRect(handle_, &r, !ControlStyle.Contains(TControlStyleFlag::csOpaque));
}

void TWinControl::Update() {
  if (handle_) UpdateWindow(handle_);
}

bool TWinControl::Focused() { return handle_ && GetFocus() == handle_; }

// One hidden or disabled control on the way up is enough to refuse, as its children then cannot
// take the focus either.
bool TWinControl::CanFocus() {
  for (TWinControl* c = this; c; c = c->parent_)
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

void TWinControl::SetFocus() {
  // A control on a form is focused through the form: at once when the form shows, else
  // when it is activated.
  if (auto* form = dynamic_cast<TCustomForm*>(GetParentForm(this)); form && form != this) {
    form->FocusControl(this);
    return;
  }
  if (Handle()) ::SetFocus(handle_);
}

// Hands the message to the procedure the class was made from. It reads m afresh, so a handler can
// change WParam or LParam before calling this.
void TWinControl::DefaultHandler(TMessage& m) {
  if (!handle_) return;
  if (m.Msg >= CM_BASE && m.Msg < CN_BASE + 0x400) return;  // ours: no window procedure knows them
  m.Result = CallWindowProcW(BaseProcOf(handle_), handle_, m.Msg, m.WParam, m.LParam);
}

TControl* TWinControl::GraphicControlAt(TPoint p) {
  // Searched from the end: PaintControls draws in list order, so the last control lies on top and
  // must be found first.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    // Within its bounds the control itself says whether the point is its own (one drawn
    // as a shape may leave its corners to what lies below).
    if (!dynamic_cast<TWinControl*>(c) && c->Visible() && c->BoundsRect().Contains(p) &&
        c->Perform(CM_HITTEST, 0, MAKELPARAM(static_cast<WORD>(p.X - c->Left()), static_cast<WORD>(p.Y - c->Top()))) != 0)
      return c;
  }
  return nullptr;
}

// HTCLIENT is nonzero, so by default a control claims its whole rectangle.
void TControl::CMHitTest(TMessage& m) { m.Result = HTCLIENT; }

// Passes a mouse message to the graphic child it belongs to and tells whether there was one. Its
// enter and leave messages are made here, as the system knows only this window.
bool TWinControl::RouteToGraphicChild(TMessage& m) {
  TPoint p{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
  // A child that holds the capture gets everything, also with the pointer outside it, and enter
  // and leave rest meanwhile.
  TControl* target = captureControl_ ? captureControl_ : GraphicControlAt(p);
  if (m.Msg == WM_MOUSEMOVE && target != mouseControl_ && !captureControl_) {
    TControl* old = mouseControl_;
    // Changed before the two messages, so that a handler causing another mouse move does not raise
    // them again.
    mouseControl_ = target;
    if (old) old->Perform(CM_MOUSELEAVE);
    if (target) target->Perform(CM_MOUSEENTER);
  }
  if (!target) return false;
  TMessage child = m;
  // The offset may come out negative under capture: 5 - 20 = -15. It keeps its sign through the
  // WORD, because GET_X_LPARAM reads the value back as signed.
  child.LParam = MAKELPARAM(static_cast<WORD>(p.X - target->Left()), static_cast<WORD>(p.Y - target->Top()));
  target->WndProc(child);
  m.Result = child.Result;
  return true;
}

// Adds the window messages to the table of TControl. Mouse messages go to a graphic child first,
// and notifications that a child window sent to its parent are returned to that child with CN_BASE
// added.
void TWinControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_MOUSEMOVE:
      // The system reports no entering, so the first move counts as it. The request for
      // WM_MOUSELEAVE holds for one time only and is made again after WMMouseLeave has reset the
      // flag.
      if (!mouseInside_ && handle_) {
        mouseInside_ = true;
        TRACKMOUSEEVENT t{};
        t.cbSize = sizeof t;
        t.dwFlags = TME_LEAVE;
        t.hwndTrack = handle_;
        TrackMouseEvent(&t);
        Perform(CM_MOUSEENTER);
      }
      if (!captureControl_) {
        TControl* under = controls_.empty() ? nullptr : GraphicControlAt({GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)});
        HintAccess::MouseAt(under ? under : this);
      }
      [[fallthrough]];
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      if (m.Msg == WM_LBUTTONDOWN || m.Msg == WM_RBUTTONDOWN || m.Msg == WM_MBUTTONDOWN) {
        // A press ends the hint; it shows again only over another control.
        HintAccess::StopTimer();
        HintAccess::Hide();
      }
      if (!controls_.empty() && RouteToGraphicChild(m)) return;
      TControl::WndProc(m);
      return;
    case WM_PAINT: WMPaint(m); return;
    case WM_ERASEBKGND: WMEraseBkgnd(m); return;
    case WM_NCPAINT: WMNCPaint(m); return;
    case WM_NCHITTEST: WMNCHitTest(m); return;
    case WM_SIZE: WMSize(m); return;
    case WM_WINDOWPOSCHANGED: WMWindowPosChanged(m); return;
    case WM_SETFOCUS: WMSetFocus(m); return;
    case WM_KILLFOCUS: WMKillFocus(m); return;
    case WM_KEYDOWN: WMKeyDown(m); return;
    case WM_KEYUP: WMKeyUp(m); return;
    case WM_CHAR: WMChar(m); return;
    case WM_GETDLGCODE: WMGetDlgCode(m); return;
    case WM_HSCROLL: WMHScroll(m); return;
    case WM_VSCROLL: WMVScroll(m); return;
    case WM_SETCURSOR: WMSetCursor(m); return;
    case WM_ACTIVATEAPP: WMActivateApp(m); return;
    case WM_MOUSEACTIVATE: WMMouseActivate(m); return;
    case WM_THEMECHANGED: WMThemeChanged(m); return;
    case WM_TIMER: WMTimer(m); return;
    case WM_MOUSELEAVE: WMMouseLeave(m); return;
    case WM_CAPTURECHANGED: WMCaptureChanged(m); return;
    case WM_COMMAND: WMCommand(m); return;
    case WM_NOTIFY: WMNotify(m); return;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORLISTBOX: WMCtlColor(m); return;
    case WM_DRAWITEM:
      // For a menu, hwndItem holds a menu handle and not a window, so menu items are kept away
      // from FindControl.
      if (auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam); d && d->CtlType != ODT_MENU) {
        if (TWinControl* child = FindControl(d->hwndItem); child && child != this) {
          m.Result = child->Perform(CN_BASE + WM_DRAWITEM, m.WParam, m.LParam);
          return;
        }
      }
      DefaultHandler(m);
      return;
    case WM_MEASUREITEM:
      // This message names no window, only the child's identifier; the numbers given out in
      // CreateWnd make the look-up possible.
      if (auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(m.LParam); mi && mi->CtlType != ODT_MENU && handle_) {
        if (TWinControl* child = FindControl(GetDlgItem(handle_, static_cast<int>(mi->CtlID))); child && child != this) {
          m.Result = child->Perform(CN_BASE + WM_MEASUREITEM, m.WParam, m.LParam);
          return;
        }
      }
      DefaultHandler(m);
      return;
    case CN_BASE + WM_COMMAND: CNCommand(m); return;
    case CN_NOTIFY: CNNotify(m); return;
    case CN_BASE + WM_CTLCOLOREDIT:
    case CN_BASE + WM_CTLCOLORSTATIC:
    case CN_BASE + WM_CTLCOLORBTN:
    case CN_BASE + WM_CTLCOLORSCROLLBAR:
    case CN_BASE + WM_CTLCOLORLISTBOX: CNCtlColor(m); return;
    default: TControl::WndProc(m); return;
  }
}

void TWinControl::WMContextMenu(TMessage& m) {
  // Starts from "not taken", since TControl::WMContextMenu returns at once when Result is already
  // set.
  m.Result = 0;
  TPoint screen{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
  // A graphic child under the pointer is asked first: it has no window of its own.
  if (!(screen.X == -1 && screen.Y == -1) && !controls_.empty())
    if (TControl* child = GraphicControlAt(ScreenToClient(screen)); child && child->Enabled()) {
      child->WMContextMenu(m);
      if (m.Result) return;
    }
  TControl::WMContextMenu(m);
  // Not taken: the window's own handling passes it on to the parent window.
  if (!m.Result) DefaultHandler(m);
}

// Mouse messages skip TWinControl::WndProc, which would look for a graphic child again and might
// route them away from this control.
void TWinControl::DispatchToSelf(TMessage& m) {
  if (m.Msg >= WM_MOUSEFIRST && m.Msg <= WM_MOUSELAST)
    TControl::WndProc(m);
  else
    WndProc(m);
}

// Draws the visible graphic children into the given canvas, in list order, so later ones cover
// earlier ones. Those wholly outside the clip rectangle are left out.
void TWinControl::PaintControls(TCanvas& canvas) {
  HDC dc = canvas.Handle();
  if (!dc) return;
  canvas.Refresh();
  TRect clip = canvas.ClipRect();
  for (TControl* c : controls_) {
    auto* g = dynamic_cast<TGraphicControl*>(c);
    if (!g || !g->Visible()) continue;
    TRect hit;
    if (!IntersectRect(hit, clip, g->BoundsRect())) continue;
    int saved = SaveDC(dc);
    POINT org;
    GetViewportOrgEx(dc, &org);
    // Moves the origin to the child's corner and clips to its size, so Paint can draw from (0, 0)
    // and cannot reach its neighbours. RestoreDC undoes both for the next child.
    SetViewportOrgEx(dc, org.x + g->Left(), org.y + g->Top(), nullptr);
    IntersectClipRect(dc, 0, 0, g->Width(), g->Height());
    TCanvas& gc = g->Canvas();
    gc.SetHandle(dc);
    g->Paint();
    gc.SetHandle(nullptr);
    RestoreDC(dc, saved);
  }
}

void TWinControl::WMPaint(TMessage& m) {
  bool hasGraphic = std::any_of(controls_.begin(), controls_.end(),
                                [](TControl* c) { return dynamic_cast<TGraphicControl*>(c) != nullptr; });
  // A superclassed window is drawn by its system procedure. One of our own classes without graphic
  // children needs nothing more than the default, which validates it.
  if (!hasGraphic || BaseProcOf(handle_) != DefWindowProcW) {
    DefaultHandler(m);
    return;
  }
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(handle_, &ps);
  try {
    TCanvas canvas;
    canvas.SetHandle(dc);
    PaintControls(canvas);
    canvas.SetHandle(nullptr);
  } catch (...) {
    EndPaint(handle_, &ps);
    throw;
  }
  EndPaint(handle_, &ps);
}

void TWinControl::WMEraseBkgnd(TMessage& m) {
  if (BaseProcOf(handle_) != DefWindowProcW) {
    DefaultHandler(m);
    return;
  }
  RECT r;
  GetClientRect(handle_, &r);
  FillRect(reinterpret_cast<HDC>(m.WParam), &r, brush_.Handle());
  // Tells the system that the background is done; with 0 it would still be marked for erasing in
  // BeginPaint.
  m.Result = 1;
}

void TWinControl::WMNCPaint(TMessage& m) { DefaultHandler(m); }
void TWinControl::WMNCHitTest(TMessage& m) { DefaultHandler(m); }

void TWinControl::WMSize(TMessage& m) {
  DefaultHandler(m);
  // The children are laid out before the event, so OnResize sees them in their new places.
  AlignControls();
  Resize();
}

void TWinControl::WMWindowPosChanged(TMessage& m) {
  auto* wp = reinterpret_cast<WINDOWPOS*>(m.LParam);
  // With these flags set the corresponding fields of WINDOWPOS are not meaningful, so the stored
  // values stay.
  if (wp && !(wp->flags & SWP_NOMOVE)) {
    left_ = wp->x;
    top_ = wp->y;
  }
  if (wp && !(wp->flags & SWP_NOSIZE)) {
    width_ = wp->cx;
    height_ = wp->cy;
  }
  // Comes after the bounds are stored: DefWindowProc sends WM_SIZE from within this call, and the
  // layout and OnResize then already read the new size.
  DefaultHandler(m);
}

// Focus moves between windows; a control is entered when the focus comes from outside
// it (its own child windows count as inside) and left when it goes outside it.
void TWinControl::SetImeMode(TImeMode value) {
  if (value == imeMode_) return;
  imeMode_ = value;
  // Takes effect at once only while the settings are in force, that is while the control has the
  // focus; otherwise WMSetFocus applies them.
  if (imeApplied_ && handle_) SetIme();
}

void TWinControl::SetImeName(const UnicodeString& value) {
  if (value == imeName_) return;
  imeName_ = value;
  if (imeApplied_ && handle_) SetIme();
}

namespace {
// The installed keyboard layout whose input method carries that description, or none.
HKL FindImeLayout(const UnicodeString& name) {
  // The first call only counts the layouts, the second fills the list and returns how many it
  // really wrote.
  int count = GetKeyboardLayoutList(0, nullptr);
  if (count <= 0) return nullptr;
  std::vector<HKL> layouts(static_cast<size_t>(count));
  count = GetKeyboardLayoutList(count, layouts.data());
  for (int i = 0; i < count; ++i) {
    wchar_t description[256] = {};
    UINT n = ImmGetDescriptionW(layouts[static_cast<size_t>(i)], description, 255);
    if (n > 0 && FromWide(description, static_cast<int>(std::min<UINT>(n, 255))) == name) return layouts[static_cast<size_t>(i)];
  }
  return nullptr;
}
}  // namespace

// Applies the input method settings for the time the control has the focus, and keeps what it
// replaces so that ResetIme can restore it.
void TWinControl::SetIme() {
  HWND h = handle_;
  if (!h) return;
  if (imeMode_ == TImeMode::imDisable) {
    // Taking the context away disables input methods in the window. It is saved only the first
    // time, because a second call would get null back and lose the original.
    if (!savedImeContext_) savedImeContext_ = ImmAssociateContext(h, nullptr);
  } else {
    if (savedImeContext_) {
      ImmAssociateContext(h, static_cast<HIMC>(savedImeContext_));
      savedImeContext_ = nullptr;
    }
    if (imeMode_ != TImeMode::imDontCare) {
      if (HIMC context = ImmGetContext(h)) {
        // Each mode that reaches this point opens the input method, except imClose.
        ImmSetOpenStatus(context, imeMode_ != TImeMode::imClose);
        DWORD wanted = 0;
        bool convert = true;
        switch (imeMode_) {
          case TImeMode::imSAlpha: wanted = IME_CMODE_ALPHANUMERIC; break;
          case TImeMode::imAlpha: wanted = IME_CMODE_ALPHANUMERIC | IME_CMODE_FULLSHAPE; break;
          case TImeMode::imHira: wanted = IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE; break;
          case TImeMode::imSKata: wanted = IME_CMODE_NATIVE | IME_CMODE_KATAKANA; break;
          case TImeMode::imKata: wanted = IME_CMODE_NATIVE | IME_CMODE_KATAKANA | IME_CMODE_FULLSHAPE; break;
          case TImeMode::imChinese: wanted = IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE; break;
          case TImeMode::imSHanguel: wanted = IME_CMODE_NATIVE; break;
          case TImeMode::imHanguel: wanted = IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE; break;
          default: convert = false; break;
        }
        DWORD conversion = 0, sentence = 0;
        if (convert && ImmGetConversionStatus(context, &conversion, &sentence)) {
          // Only the bits for script and width are exchanged. For imHira all three are cleared and
          // native and full shape set, while other bits the user has chosen, such as Roman input,
          // stay.
          conversion &= ~static_cast<DWORD>(IME_CMODE_NATIVE | IME_CMODE_KATAKANA | IME_CMODE_FULLSHAPE);
          ImmSetConversionStatus(context, conversion | wanted, sentence);
        }
        ImmReleaseContext(h, context);
      }
    }
  }
  if (!imeName_.empty()) {
    if (HKL layout = FindImeLayout(imeName_); layout && layout != GetKeyboardLayout(0)) {
      HKL previous = ActivateKeyboardLayout(layout, 0);
      // Keeps the layout from before the first switch; when the name changes under focus, the way
      // back still leads to the user's own layout.
      if (!savedKeyboardLayout_) savedKeyboardLayout_ = previous;
    }
  } else if (savedKeyboardLayout_) {
    ActivateKeyboardLayout(static_cast<HKL>(savedKeyboardLayout_), 0);
    savedKeyboardLayout_ = nullptr;
  }
  imeApplied_ = true;
}

// Runs when the focus leaves and again when the window is destroyed. imeApplied_ makes the second
// run do nothing.
void TWinControl::ResetIme() {
  if (!imeApplied_) return;
  imeApplied_ = false;
  if (savedKeyboardLayout_) {
    ActivateKeyboardLayout(static_cast<HKL>(savedKeyboardLayout_), 0);
    savedKeyboardLayout_ = nullptr;
  }
  if (savedImeContext_ && handle_) {
    ImmAssociateContext(handle_, static_cast<HIMC>(savedImeContext_));
    savedImeContext_ = nullptr;
  }
}

void TWinControl::WMSetFocus(TMessage& m) {
  DefaultHandler(m);
  SetIme();
  HWND from = reinterpret_cast<HWND>(m.WParam);
  std::vector<TWinControl*> entered;
  // Climbs until it meets a parent that already had the focus inside. If it goes from edit A in
  // panel P1 to edit B in panel P2 of the same form, B and P2 are entered and the form is not. A
  // null window means that the focus came from another thread's window or none, so all parents are
  // entered.
  for (TWinControl* c = this; c && c->handle_; c = c->parent_) {
    if (from && (from == c->handle_ || IsChild(c->handle_, from))) break;
    entered.push_back(c);
  }
  // From the outside in: P2 before B. The list is built first, since a handler may change the
  // parents.
  for (auto it = entered.rbegin(); it != entered.rend(); ++it) (*it)->DoEnter();
  // Every control of the form learns which one has the focus now (a label that shows
  // its focus control's focus, say).
  if (TWinControl* form = GetParentForm(this))
    BroadcastToControls(form, CM_FOCUSCHANGED, 0, reinterpret_cast<NativeInt>(this), false);
}

void TWinControl::WMKillFocus(TMessage& m) {
  DefaultHandler(m);
  ResetIme();
  HWND to = reinterpret_cast<HWND>(m.WParam);
  std::vector<TWinControl*> left;
  // The mirror of WMSetFocus: the walk stops at the first parent that will still hold the focus,
  // and the controls are left from the inside out.
  for (TWinControl* c = this; c && c->handle_; c = c->parent_) {
    if (to && (to == c->handle_ || IsChild(c->handle_, to))) break;
    left.push_back(c);
  }
  for (TWinControl* c : left) c->DoExit();
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}
void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

void TWinControl::KeyDown(Word& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}
void TWinControl::KeyUp(Word& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}
void TWinControl::KeyPress(WideChar& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

void TWinControl::WMKeyDown(TMessage& m) {
  Word key = static_cast<Word>(m.WParam);
  KeyDown(key, KeyboardShiftState());
  // A handler swallows the key by setting it to 0. A different value is passed on instead of the
  // one pressed, so a handler can replace keys. WMKeyUp and WMChar follow the same rule.
  if (key == 0) return;
  m.WParam = key;
  DefaultHandler(m);
}

void TWinControl::WMKeyUp(TMessage& m) {
  Word key = static_cast<Word>(m.WParam);
  KeyUp(key, KeyboardShiftState());
  if (key == 0) return;
  m.WParam = key;
  DefaultHandler(m);
}

void TWinControl::WMChar(TMessage& m) {
  WideChar key = static_cast<WideChar>(m.WParam);
  KeyPress(key);
  if (key == 0) return;
  m.WParam = key;
  DefaultHandler(m);
}

void TWinControl::WMGetDlgCode(TMessage& m) { DefaultHandler(m); }
// A scroll message from a child control (a track bar, a scroll bar) goes to that child.
void TWinControl::WMHScroll(TMessage& m) {
  // LParam is null for the window's own scroll bars. FindControl then finds nothing, and the base
  // procedure scrolls.
  if (TWinControl* child = FindControl(reinterpret_cast<HWND>(m.LParam)); child && child != this) {
    m.Result = child->Perform(CN_HSCROLL, m.WParam, m.LParam);
    return;
  }
  DefaultHandler(m);
}
void TWinControl::WMVScroll(TMessage& m) {
  if (TWinControl* child = FindControl(reinterpret_cast<HWND>(m.LParam)); child && child != this) {
    m.Result = child->Perform(CN_VSCROLL, m.WParam, m.LParam);
    return;
  }
  DefaultHandler(m);
}
void TWinControl::WMActivateApp(TMessage& m) { DefaultHandler(m); }
void TWinControl::WMMouseActivate(TMessage& m) { DefaultHandler(m); }
void TWinControl::WMThemeChanged(TMessage& m) { DefaultHandler(m); }
void TWinControl::WMTimer(TMessage& m) { DefaultHandler(m); }

void TWinControl::WMSetCursor(TMessage& m) {
  // DefWindowProc offers this message to the parent first, so it can be about a child window.
  // Those, and places such as borders, are left to the base procedure.
  if (reinterpret_cast<HWND>(m.WParam) == handle_ && LOWORD(m.LParam) == HTCLIENT) {
    // The screen's cursor overrides the others. Next comes the graphic child that has the capture
    // or lies under the pointer, then this control. If all leave it at crDefault, the base
    // procedure sets the class cursor.
    TCursor cursor = Screen().Cursor();
    if (cursor == crDefault) {
      POINT pt;
      GetCursorPos(&pt);
      ::ScreenToClient(handle_, &pt);
      TControl* g = captureControl_ ? captureControl_ : GraphicControlAt({pt.x, pt.y});
      cursor = g ? g->Cursor() : Cursor();
    }
    if (cursor != crDefault) {
      ::SetCursor(Screen().Cursors(cursor));
      m.Result = 1;
      return;
    }
  }
  DefaultHandler(m);
}

void TWinControl::WMMouseLeave(TMessage& m) {
  // Lets the next move count as entering again.
  mouseInside_ = false;
  if (TControl* c = HintAccess::Control(); c == this || (c && c->Parent() == this)) HintAccess::MouseAt(nullptr);
  if (TControl* g = mouseControl_) {
    // Emptied before the message goes out, so the child is left only once.
    mouseControl_ = nullptr;
    g->Perform(CM_MOUSELEAVE);
  }
  Perform(CM_MOUSELEAVE);
  DefaultHandler(m);
}

void TWinControl::WMCaptureChanged(TMessage& m) {
  // The capture is gone, for whatever reason. Without this the next mouse messages would still go
  // to the child that had it.
  captureControl_ = nullptr;
  DefaultHandler(m);
}

void TWinControl::WMCommand(TMessage& m) {
  // Commands from menus and accelerators carry no window in LParam, so they take the way to
  // DefaultHandler.
  if (TWinControl* child = FindControl(reinterpret_cast<HWND>(m.LParam)); child && child != this) {
    m.Result = child->Perform(CN_BASE + WM_COMMAND, m.WParam, m.LParam);
    return;
  }
  DefaultHandler(m);
}

// The child chooses its own colours: its answer, a brush, goes back to the system as the result of
// the message the parent received.
void TWinControl::WMCtlColor(TMessage& m) {
  if (TWinControl* child = FindControl(reinterpret_cast<HWND>(m.LParam)); child && child != this) {
    m.Result = child->Perform(CN_BASE + m.Msg, m.WParam, m.LParam);
    return;
  }
  DefaultHandler(m);
}

void TWinControl::WMNotify(TMessage& m) {
  auto* hdr = reinterpret_cast<NMHDR*>(m.LParam);
  if (hdr) {
    if (TWinControl* child = FindControl(hdr->hwndFrom); child && child != this) {
      m.Result = child->Perform(CN_NOTIFY, m.WParam, m.LParam);
      return;
    }
  }
  DefaultHandler(m);
}

void TWinControl::CNCommand(TMessage&) {}
void TWinControl::CNNotify(TMessage&) {}

void TWinControl::CNCtlColor(TMessage& m) {
  HDC dc = reinterpret_cast<HDC>(m.WParam);
  SetTextColor(dc, static_cast<COLORREF>(ColorToRGB(Font().Color())));
  SetBkColor(dc, static_cast<COLORREF>(ColorToRGB(Color())));
  // The system paints the child's background with this brush after the call returns, so it must
  // live on; brush_ belongs to the control and does.
  m.Result = reinterpret_cast<NativeInt>(brush_.Handle());
}

void TWinControl::CMFontChanged(TMessage& m) {
  TControl::CMFontChanged(m);
  if (handle_) SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(Font().Handle()), TRUE);
  // All children are told, and each decides by its own parentFont_ flag whether it follows.
  for (TControl* c : controls_) c->Perform(CM_PARENTFONTCHANGED);
}

void TWinControl::CMColorChanged(TMessage& m) {
  // The brush follows first, because the repaint requested by the next call erases with it.
  brush_.SetColor(Color());
  TControl::CMColorChanged(m);
  for (TControl* c : controls_) c->Perform(CM_PARENTCOLORCHANGED);
}

void TWinControl::CMShowHintChanged(TMessage& m) {
  TControl::CMShowHintChanged(m);
  for (TControl* c : controls_) c->Perform(CM_PARENTSHOWHINTCHANGED);
}

void TWinControl::CMEnabledChanged(TMessage& m) {
  if (handle_) EnableWindow(handle_, Enabled());
  TControl::CMEnabledChanged(m);
}

// ---- TCustomControl, TGraphicControl, TControlCanvas -------------------------------

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner) {}

TCustomControl::~TCustomControl() {
  // Gives the device context back while the window is still there; ~TWinControl destroys the
  // window later.
  if (canvas_) canvas_->FreeHandle();
}

TCanvas& TCustomControl::Canvas() {
  if (!canvas_) canvas_ = std::make_unique<TControlCanvas>(this);
  return *canvas_;
}

void TCustomControl::WindowDestroyed() {
  if (canvas_) canvas_->FreeHandle();
}

// Paints the control into any device context, for WM_PAINT as well as for PaintTo. Graphic
// children come after Paint and so lie over what it drew.
void TCustomControl::PaintWith(HDC__* dc) {
  TCanvas& canvas = Canvas();
  canvas.SetHandle(dc);
  // The canvas lets go of the context even when painting fails.
  struct Detach {
    TCanvas& c;
    ~Detach() { c.SetHandle(nullptr); }
  } detach{canvas};
  // Each painting starts with the control's font and colour, whatever the last one left in the
  // canvas.
  canvas.Font().Assign(Font());
  canvas.Brush().SetColor(Color());
  Paint();
  PaintControls(canvas);
}

// Moves the origin so that the control's corner falls on (x, y) of the target, and clips to its
// client size in these new coordinates. SaveDC and RestoreDC leave the caller's context as it was.
void TCustomControl::PaintTo(HDC__* dc, int x, int y) {
  int saved = SaveDC(dc);
  POINT org;
  GetViewportOrgEx(dc, &org);
  SetViewportOrgEx(dc, org.x + x, org.y + y, nullptr);
  TRect r = ClientRect();
  IntersectClipRect(dc, 0, 0, r.Width(), r.Height());
  PaintWith(dc);
  RestoreDC(dc, saved);
}

void TCustomControl::WMPaint(TMessage& m) {
  // A paint that fails still validates the window: otherwise WM_PAINT would come back
  // for ever.
  struct Paint {
    HWND w;
    PAINTSTRUCT ps;
    HDC dc;
    explicit Paint(HWND h) : w(h), ps{}, dc(BeginPaint(h, &ps)) {}
    ~Paint() { EndPaint(w, &ps); }
  } paint(Handle());
  // The base procedure is not called: BeginPaint and EndPaint have already done the validating.
  if (paint.dc) PaintWith(paint.dc);
}

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner) {}

TGraphicControl::~TGraphicControl() {
  if (canvas_) canvas_->FreeHandle();
}

TCanvas& TGraphicControl::Canvas() {
  if (!canvas_) canvas_ = std::make_unique<TControlCanvas>(this);
  return *canvas_;
}

TControlCanvas::~TControlCanvas() { FreeHandle(); }

// Releases only a context that CreateHandle fetched. One lent by SetHandle during painting belongs
// to the painter and is not touched. Calling it twice does no harm, as ownDc_ is empty then.
void TControlCanvas::FreeHandle() {
  if (!ownDc_) return;
  DetachHandle();
  ReleaseDC(window_, ownDc_);
  ownDc_ = nullptr;
  window_ = nullptr;
}

// Fetches a context for drawing outside WM_PAINT and keeps it until FreeHandle. Without a window
// the canvas stays without a handle.
void TControlCanvas::CreateHandle() {
  if (ownDc_) {
    SetHandle(ownDc_);
    return;
  }
  HWND w = nullptr;
  if (auto* wc = dynamic_cast<TWinControl*>(control_))
    w = wc->Handle();
  else
    w = control_->PaintWindow();
  if (!w) return;
  HDC dc = GetDC(w);
  if (!dc) return;
  // A graphic control draws on its parent's window, so the origin moves to its corner and the
  // clipping keeps it within its bounds.
  if (!dynamic_cast<TWinControl*>(control_)) {
    TPoint o = control_->PaintOrigin();
    SetViewportOrgEx(dc, o.X, o.Y, nullptr);
    IntersectClipRect(dc, 0, 0, control_->Width(), control_->Height());
  }
  window_ = w;
  ownDc_ = dc;
  SetHandle(dc);
  Font().Assign(control_->Font());
}

// Sends a message to all controls below root, each parent before its own children; root itself
// does not get it. With untilAnswered the first nonzero answer ends the walk and is returned,
// otherwise the result is 0.
NativeInt BroadcastToControls(TWinControl* root, Cardinal msg, NativeUInt wParam, NativeInt lParam,
                              bool untilAnswered) {
  if (!root) return 0;
  // A handler may add or remove controls: the list is taken as it is now.
  std::vector<TControl*> children;
  for (int i = 0; i < root->ControlCount(); ++i) children.push_back(root->Controls(i));
  for (TControl* c : children) {
    NativeInt answer = c->Perform(msg, wParam, lParam);
    if (untilAnswered && answer != 0) return answer;
    if (auto* w = dynamic_cast<TWinControl*>(c)) {
      answer = BroadcastToControls(w, msg, wParam, lParam, untilAnswered);
      if (untilAnswered && answer != 0) return answer;
    }
  }
  return 0;
}

// Returns the topmost ancestor whatever its class, so callers that need a real form must check. A
// control without a parent gives itself if it is windowed, otherwise null.
TWinControl* GetParentForm(TControl* control) {
  if (!control) return nullptr;
  TControl* c = control;
  while (c->Parent()) c = c->Parent();
  return dynamic_cast<TWinControl*>(c);
}

}  // namespace fw
