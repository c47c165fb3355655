/*
 * Drives a GUI program from a second process, as a user would: it starts the program, finds its
 * windows by process id and its controls by component name, reads and changes them with window
 * messages, and answers its dialogs. Actions that may open a dialog are posted, so the caller
 * stays free to answer it, and waiting goes through WaitFor, which polls a condition and keeps
 * this thread's windows alive. Tree and tab items are read through Remote, a buffer inside the
 * program, and grid rows come back as a WM_COPYDATA message to a hidden window. Start a Process
 * first, then find a window, then its controls.
 */
#include "app/tests/GuiDriver.h"

#include <cstdio>

#include "framework/vcl/Win.h"

#include <commctrl.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace altrovo::gui {

// The property's value is a global atom and not a pointer, which is why ControlName can turn it
// into text from another process.
const wchar_t* const kNameProperty = L"FwComponentName";

// The condition is tested before the clock, so it runs at least once even with a limit of 0. It
// can run many times and between dispatched messages, so it should be cheap and bear repeating.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  // What the program is waited for comes when the program gets to it, however late a
  // loaded machine lets it: a limit only ends a wait on a program that hung, so none is
  // shorter than a hang. A limit under a second asks whether it is so now.
  constexpr int kHangMs = 150000;
  // So 5000 becomes 150000, while 500 and 200000 stay as they are.
  if (timeoutMs >= 1000 && timeoutMs < kHangMs) timeoutMs = kHangMs;
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() > end) return false;
    // Keep this thread's own windows (the grid query's answer window) answering meanwhile.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    // Sleeps for up to 20 ms but wakes early for a message, so a reply from the program is handled
    // at once while the condition is still polled.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// ---- process ------------------------------------------------------------------------------

Process::~Process() {
  // A program still running is ended with its Process object, so a test that stops early leaves
  // none behind.
  if (process_) {
    Kill();
    CloseHandle(process_);
  }
}

// Gives true once the program runs and has had up to 20 seconds to become ready for input, and
// false when all five tries to start it failed.
bool Process::Start(const std::wstring& exe, const std::wstring& folder, const std::wstring& arguments) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The quotes keep a path with spaces together as the first argument. CreateProcessW may write
  // into the command line, so it is passed as a changeable buffer and not as c_str().
  std::wstring cmd = L"\"" + exe + L"\"";
  if (!arguments.empty()) cmd += L" " + arguments;
  // Wine now and then fails a start for a passing reason when many programs start at once
  // (the program's own restart retries for the same reason): tried again before giving up.
  for (int attempt = 0;; ++attempt) {
    if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &si, &pi))
      break;
    if (attempt == 4) {
      std::fprintf(stderr, "starting %ls failed: error %lu\n", exe.c_str(), GetLastError());
      return false;
    }
    // The pauses double: 100, 200, 400 and 800 ms, so 1.5 seconds in all before the fifth and last
    // try.
    Sleep(100 << attempt);
  }
  // Only the process handle is kept, for the waits, the exit code and Kill; the destructor closes
  // it.
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  id_ = pi.dwProcessId;
  WaitForInputIdle(pi.hProcess, 20000);
  return true;
}

// Without a started process there is nothing to wait for and the answer is true. exitCode is
// written only when the process was seen to end, so the caller's value stays after a timeout.
bool Process::WaitExit(int timeoutMs, unsigned long* exitCode) {
  if (!process_) return true;
  bool ended = false;
  WaitFor([&] { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0 && (ended = true); }, timeoutMs);
  if (ended && exitCode) {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    *exitCode = code;
  }
  return ended;
}

void Process::Kill() {
  if (process_ && WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    // TerminateProcess only asks for the end, so the wait below lets the process be gone before
    // the caller goes on, for instance to delete its files. The exit code 99 tells a killed
    // program from one that ended by itself.
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 10000);
  }
}

// ---- windows --------------------------------------------------------------------------------

std::wstring ClassName(GuiWnd wnd) {
  wchar_t name[256] = {};
  GetClassNameW(wnd, name, 256);
  return name;
}

std::wstring Text(GuiWnd wnd) {
  // WM_GETTEXT is carried across processes; GetWindowTextW would not ask another process's
  // controls.
  const LRESULT length = SendMessageW(wnd, WM_GETTEXTLENGTH, 0, 0);
  // One character more than the reported length, because WM_GETTEXT counts the terminator in the
  // size it is given.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT got = SendMessageW(wnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  // The reported length may be larger than the text, so the string is cut to what was really
  // copied, which leaves out the terminator.
  text.resize(static_cast<std::size_t>(got));
  return text;
}

void SetText(GuiWnd wnd, const std::wstring& text) {
  SendMessageW(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// A null window, as FindControl gives for a missing name, counts as not enabled, and below as not
// visible.
bool Enabled(GuiWnd wnd) { return wnd && IsWindowEnabled(wnd); }
bool Visible(GuiWnd wnd) { return wnd && IsWindowVisible(wnd); }

namespace {

// The enumeration callbacks are named functions: a lambda converts to a function pointer
// of the default calling convention only, which is not the callbacks' on 32-bit Windows.
struct TopWindowSearch {
  // The filter and the result of one TopWindows call; an empty cls or title lets every class or
  // title through.
  DWORD pid;
  std::wstring cls, title;
  std::vector<GuiWnd> found;
};

BOOL CALLBACK CollectTopWindow(HWND wnd, LPARAM lp) {
  auto* s = reinterpret_cast<TopWindowSearch*>(lp);
  DWORD owner = 0;
  GetWindowThreadProcessId(wnd, &owner);
  // The process is checked first: reading a title sends a message, and a window of some unrelated
  // program might be slow to answer it. TRUE goes on with the enumeration, so all matches are
  // collected.
  if (owner != s->pid || !IsWindowVisible(wnd)) return TRUE;
  if (!s->cls.empty() && ClassName(wnd) != s->cls) return TRUE;
  if (!s->title.empty() && Text(wnd) != s->title) return TRUE;
  s->found.push_back(wnd);
  return TRUE;
}

struct ControlSearch {
  const std::wstring* name;
  GuiWnd found;
};

BOOL CALLBACK MatchControl(HWND wnd, LPARAM lp) {
  auto* s = reinterpret_cast<ControlSearch*>(lp);
  if (ControlName(wnd) == *s->name) {
    s->found = wnd;
    // FALSE ends the enumeration, so the first control with the name is kept.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::vector<GuiWnd> TopWindows(unsigned long pid, const std::wstring& cls, const std::wstring& title) {
  TopWindowSearch s{pid, cls, title, {}};
  EnumWindows(CollectTopWindow, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Gives the first match in enumeration order, or null when none came up within the limit.
GuiWnd WaitTopWindow(unsigned long pid, const std::wstring& cls, const std::wstring& title, int timeoutMs) {
  GuiWnd found = nullptr;
  WaitFor(
      [&] {
        std::vector<GuiWnd> all = TopWindows(pid, cls, title);
        if (!all.empty()) found = all.front();
        return found != nullptr;
      },
      timeoutMs);
  return found;
}

std::wstring ControlName(GuiWnd wnd) {
  // GetPropW gives a handle-sized value whose low 16 bits are the atom. Zero means the window has
  // no such property, and the name is then empty.
  const ATOM atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(GetPropW(wnd, kNameProperty)));
  if (!atom) return {};
  wchar_t name[256] = {};
  const UINT n = GlobalGetAtomNameW(atom, name, 256);
  return std::wstring(name, n);
}

// The window itself is tried before its children. EnumChildWindows also goes into the children of
// children, so a control inside nested panels is found from the top window.
GuiWnd FindControl(GuiWnd top, const std::wstring& name) {
  ControlSearch s{&name, nullptr};
  if (ControlName(top) == name) return top;
  EnumChildWindows(top, MatchControl, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Posted and not sent: a click that opens a modal dialog would hold a sent message until the
// dialog closes, and the caller could not answer it.
void Click(GuiWnd button) { PostMessageW(button, BM_CLICK, 0, 0); }

void PressKey(GuiWnd wnd, unsigned virtualKey) {
  const UINT scan = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
  // The low 16 bits hold the repeat count 1 and the bits from 16 on the scan code: for the space
  // bar, scan code 0x39, this is 0x00390001. The key-up message adds bits 30 and 31, was down and
  // is being released, which gives 0xC0390001.
  PostMessageW(wnd, WM_KEYDOWN, virtualKey, 1 | (scan << 16));
  if (virtualKey == VK_SPACE) PostMessageW(wnd, WM_CHAR, L' ', 1 | (scan << 16));
  PostMessageW(wnd, WM_KEYUP, virtualKey, 1 | (scan << 16) | (1u << 30) | (1u << 31));
}

// A three-state box in its grayed state counts as not checked.
bool Checked(GuiWnd checkBox) { return SendMessageW(checkBox, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// ---- remote memory --------------------------------------------------------------------------

Remote::Remote(unsigned long pid, std::size_t size) {
  // When the process can't be opened or the memory not be had, address_ stays null, and Write and
  // Read then give false.
  process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (process_) address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

Remote::~Remote() {
  // MEM_RELEASE takes the size 0 and frees the whole block. It needs the process handle, so the
  // handle is closed afterwards.
  if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
  if (process_) CloseHandle(process_);
}

// The offset counts bytes from the start of the block. A copy that stops short counts as failed,
// here and in Read.
bool Remote::Write(const void* data, std::size_t size, std::size_t offset) {
  SIZE_T done = 0;
  return address_ && WriteProcessMemory(process_, static_cast<char*>(address_) + offset, data, size, &done) &&
         done == size;
}

bool Remote::Read(void* data, std::size_t size, std::size_t offset) {
  SIZE_T done = 0;
  return address_ && ReadProcessMemory(process_, static_cast<char*>(address_) + offset, data, size, &done) &&
         done == size;
}

namespace {

DWORD OwnerPid(GuiWnd wnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  return pid;
}

// Sends a message whose lParam points at a text buffer of the other process.
std::wstring RemoteText(GuiWnd wnd, UINT msg, WPARAM wParam, std::size_t chars = 4096) {
  Remote buffer(OwnerPid(wnd), chars * sizeof(wchar_t));
  std::vector<wchar_t> text(chars, L'\0');
  buffer.Write(text.data(), text.size() * sizeof(wchar_t));
  SendMessageW(wnd, msg, wParam, reinterpret_cast<LPARAM>(buffer.Address()));
  buffer.Read(text.data(), text.size() * sizeof(wchar_t));
  // Ends the text inside the buffer even when it filled all of it, since the return value is read
  // up to the first null character.
  text.back() = L'\0';
  return text.data();
}

}  // namespace

// Windows doesn't carry pointers across processes for control messages such as SB_GETTEXTW, so the
// status bar must be given an address in its own process.
std::wstring StatusBarText(GuiWnd statusBar, int part) {
  return RemoteText(statusBar, SB_GETTEXTW, static_cast<WPARAM>(part));
}

std::vector<std::wstring> ListBoxItems(GuiWnd listBox) {
  std::vector<std::wstring> items;
  const int count = static_cast<int>(SendMessageW(listBox, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) items.push_back(RemoteText(listBox, LB_GETTEXT, static_cast<WPARAM>(i)));
  return items;
}

void SelectListItem(GuiWnd listBox, int index) {
  const LONG style = GetWindowLongW(listBox, GWL_STYLE);
  if (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
    // Index -1 clears every item, so that afterwards the given one is the only selection. A
    // single-selection box takes LB_SETCURSEL instead, which replaces the selection by itself.
    SendMessageW(listBox, LB_SETSEL, FALSE, -1);
    SendMessageW(listBox, LB_SETSEL, TRUE, index);
  } else {
    SendMessageW(listBox, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  // A selection set by message raises no LBN_SELCHANGE, so the notice a real click would give is
  // posted to the parent. It comes after the change, so a handler reads the new selection.
  const int id = GetDlgCtrlID(listBox);
  PostMessageW(GetParent(listBox), WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE), reinterpret_cast<LPARAM>(listBox));
}

void ToggleListItem(GuiWnd listBox, int index) {
  // Only this item changes and the others keep their state. LB_GETSEL gives a negative number on
  // an error, which counts as not selected.
  const bool selected = SendMessageW(listBox, LB_GETSEL, static_cast<WPARAM>(index), 0) > 0;
  SendMessageW(listBox, LB_SETSEL, selected ? FALSE : TRUE, index);
  const int id = GetDlgCtrlID(listBox);
  PostMessageW(GetParent(listBox), WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE), reinterpret_cast<LPARAM>(listBox));
}

// For a single-selection box; -1 (LB_ERR) when nothing is selected.
int ListSelectedIndex(GuiWnd listBox) { return static_cast<int>(SendMessageW(listBox, LB_GETCURSEL, 0, 0)); }

std::vector<int> ListSelectedItems(GuiWnd listBox) {
  std::vector<int> selected;
  const int count = static_cast<int>(SendMessageW(listBox, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i)
    if (SendMessageW(listBox, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0) selected.push_back(i);
  return selected;
}

// ---- tree --------------------------------------------------------------------------------------

namespace {

std::wstring TreeItemText(GuiWnd tree, HTREEITEM item) {
  constexpr std::size_t kChars = 512;
  // One block holds the structure and, right behind it, room for 512 characters. The structure is
  // copied byte by byte, so this process and the program must have the same pointer size.
  Remote buffer(OwnerPid(tree), sizeof(TVITEMW) + kChars * sizeof(wchar_t));
  TVITEMW tv{};
  tv.mask = TVIF_TEXT | TVIF_HANDLE;
  tv.hItem = item;
  // An address in the program's memory: it is only passed on and must not be followed here. The
  // text is fetched by the Read below, which skips the structure by its offset.
  tv.pszText = reinterpret_cast<LPWSTR>(static_cast<char*>(buffer.Address()) + sizeof(TVITEMW));
  tv.cchTextMax = kChars;
  buffer.Write(&tv, sizeof tv);
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(buffer.Address()));
  std::vector<wchar_t> text(kChars, L'\0');
  buffer.Read(text.data(), kChars * sizeof(wchar_t), sizeof(TVITEMW));
  text.back() = L'\0';
  return text.data();
}

// Item handles have a meaning only inside the program's tree; here they are just handed back to
// it. TVGN_ROOT needs no item, and null marks the end of a row of siblings.
HTREEITEM TreeNext(GuiWnd tree, UINT how, HTREEITEM item) {
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}

}  // namespace

std::vector<std::wstring> TreeTopCaptions(GuiWnd tree) {
  std::vector<std::wstring> captions;
  for (HTREEITEM i = TreeNext(tree, TVGN_ROOT, nullptr); i; i = TreeNext(tree, TVGN_NEXT, i))
    captions.push_back(TreeItemText(tree, i));
  return captions;
}

// Each caption is looked for among the children of the item found before it: {"A", "B"} finds the
// top item A, then B below it. Captions must match exactly and the first match counts. Nothing is
// expanded, so only items already in the tree can be found. The result is 0 for a missing caption
// and for an empty path.
std::uintptr_t TreeFind(GuiWnd tree, const std::vector<std::wstring>& path) {
  HTREEITEM level = TreeNext(tree, TVGN_ROOT, nullptr);
  HTREEITEM found = nullptr;
  for (const std::wstring& caption : path) {
    found = nullptr;
    for (HTREEITEM i = level; i; i = TreeNext(tree, TVGN_NEXT, i))
      if (TreeItemText(tree, i) == caption) {
        found = i;
        break;
      }
    if (!found) return 0;
    level = TreeNext(tree, TVGN_CHILD, found);
  }
  return reinterpret_cast<std::uintptr_t>(found);
}

void TreeSelect(GuiWnd tree, std::uintptr_t item) {
  // Posted, so the selection may still be to come when this returns; a caller that needs its
  // effect has to wait for it.
  PostMessageW(tree, TVM_SELECTITEM, TVGN_CARET, static_cast<LPARAM>(item));
}

bool SelectTab(GuiWnd tabControl, const std::wstring& caption) {
  const int count = static_cast<int>(SendMessageW(tabControl, TCM_GETITEMCOUNT, 0, 0));
  constexpr std::size_t kChars = 256;
  for (int i = 0; i < count; ++i) {
    Remote buffer(OwnerPid(tabControl), sizeof(TCITEMW) + kChars * sizeof(wchar_t));
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = reinterpret_cast<LPWSTR>(static_cast<char*>(buffer.Address()) + sizeof(TCITEMW));
    item.cchTextMax = kChars;
    buffer.Write(&item, sizeof item);
    SendMessageW(tabControl, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer.Address()));
    std::vector<wchar_t> text(kChars, L'\0');
    buffer.Read(text.data(), kChars * sizeof(wchar_t), sizeof(TCITEMW));
    text.back() = L'\0';
    if (caption == text.data()) {
      // As a click on the tab: the control changes the page and tells its owner.
      SendMessageW(tabControl, TCM_SETCURFOCUS, static_cast<WPARAM>(i), 0);
      // True only when the control reports the new page, as the owner may refuse the change. An
      // unknown caption gives false at once, without a wait.
      return WaitFor([&] { return SendMessageW(tabControl, TCM_GETCURSEL, 0, 0) == i; }, 5000);
    }
  }
  return false;
}

// ---- grid rows --------------------------------------------------------------------------------

namespace {

// Lives on the stack of QueryGrid; the answer window reaches it through its user data.
struct GridAnswer {
  bool received = false;
  std::wstring text;
  const std::function<void()>* during = nullptr;  // run before the answer is taken
};

LRESULT CALLBACK GridAnswerProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    // Null until QueryGrid has stored the pointer, that is, for messages that come while the
    // window is being created.
    auto* answer = reinterpret_cast<GridAnswer*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (answer && data && data->dwData == kQueryGridRows) {
      // The program waits in its SendMessage until this returns, answering only the
      // messages sent to it meanwhile.
      if (answer->during && *answer->during) (*answer->during)();
      // The data is valid only while this message is handled, so it is copied. cbData counts
      // bytes: 10 bytes are 5 characters.
      answer->text.assign(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
      answer->received = true;
    }
    return TRUE;
  }
  return DefWindowProcW(wnd, msg, wParam, lParam);
}

// Empty parts are kept, so cells stay in their columns: "a", tab, tab, "b" gives three parts. An
// empty text gives one empty part and not none.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
    if (at == std::wstring::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

namespace {

// The grid's rows, asked for by a sent query; with during, by a posted one (no grid), and
// during runs inside the answer.
std::wstring QueryGrid(GuiWnd mainWindow, const std::wstring& gridName, const std::function<void()>* during,
                       bool* received, int timeoutMs = 5000) {
  // A class name can be registered only once in a process, so this runs on the first query alone.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = GridAnswerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"AltrovoGridAnswer";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  GridAnswer answer;
  answer.during = during;
  // A message-only window: it isn't shown and window enumerations don't find it, but other
  // processes can send to it.
  HWND receiver = CreateWindowExW(0, L"AltrovoGridAnswer", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(receiver, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&answer));
  if (during) {
    // The same string gives the same message number in both processes. WM_COPYDATA can't be
    // posted, since its data must last until it is handled, so this way carries the receiver but
    // no grid name.
    static const UINT posted = RegisterWindowMessageW(kQueryGridRowsMessage);
    PostMessageW(mainWindow, posted, reinterpret_cast<WPARAM>(receiver), 0);
  } else {
    COPYDATASTRUCT query{kQueryGridRows, static_cast<DWORD>(gridName.size() * sizeof(wchar_t)),
                         const_cast<wchar_t*>(gridName.data())};
    // The program may answer from within this call, as a thread waiting in SendMessage still takes
    // messages sent to it. The wait below then finds received already set.
    SendMessageW(mainWindow, WM_COPYDATA, reinterpret_cast<WPARAM>(receiver), reinterpret_cast<LPARAM>(&query));
  }
  WaitFor([&] { return answer.received; }, timeoutMs);
  // Destroyed before answer goes out of scope, so that a late reply finds no window instead of
  // writing into a dead stack frame.
  DestroyWindow(receiver);
  // Tells an empty answer from none, since both give an empty text.
  if (received) *received = answer.received;
  return answer.received ? answer.text : std::wstring();
}

}  // namespace

std::vector<std::vector<std::wstring>> GridRows(GuiWnd mainWindow, const std::wstring& gridName) {
  const std::wstring text = QueryGrid(mainWindow, gridName, nullptr, nullptr);
  std::vector<std::vector<std::wstring>> rows;
  // No answer and an empty one both give no rows; Split would make one row with one empty cell of
  // it.
  if (text.empty()) return rows;
  // Lines are rows and tabs part the cells, so a cell text with a tab or line break in it would
  // shift the cells after it.
  for (const std::wstring& line : Split(text, L'\n')) rows.push_back(Split(line, L'\t'));
  return rows;
}

// The check runs on the calling thread while the program is held in its SendMessage. It may send
// messages to the program, but must not wait for a posted one to take effect. The result is false
// when the query was not answered in time.
bool WhileProgramWaits(GuiWnd mainWindow, const std::function<void()>& check, int timeoutMs) {
  bool received = false;
  QueryGrid(mainWindow, L"", &check, &received, timeoutMs);
  return received;
}

// ---- message boxes and dialogs -------------------------------------------------------------

MessageBoxInfo WaitMessageBox(unsigned long pid, int timeoutMs) {
  // Stays with a null Wnd and empty texts when no box came up in time, so callers test Wnd first.
  MessageBoxInfo info;
  WaitFor(
      [&] {
        for (GuiWnd box : TopWindows(pid, L"#32770")) {
          // A message box has a static text and no edit.
          if (FindWindowExW(box, nullptr, L"Edit", nullptr) || FindWindowExW(box, nullptr, L"ComboBox", nullptr))
            continue;
          info.Wnd = box;
          return true;
        }
        return false;
      },
      timeoutMs);
  if (!info.Wnd) return info;
  info.Caption = Text(info.Wnd);
  for (HWND child = FindWindowExW(info.Wnd, nullptr, L"Static", nullptr); child;
       child = FindWindowExW(info.Wnd, child, L"Static", nullptr)) {
    const std::wstring t = Text(child);
    // The icon of a box is a static control as well and gives no text; the texts of the others are
    // joined in order.
    if (!t.empty()) info.Text += t;
  }
  return info;
}

namespace {

// Walks a folder dialog's tree to the folder as a person clicks through it: the root (the
// computer), the drive, then each folder by name, each expanded on the way (the dialog
// fills a node when it expands); selects the folder's node.
bool SelectInFolderTree(HWND tree, const std::wstring& folder) {
  std::vector<std::wstring> parts;
  std::wstring part;
  // The added backslash closes the last part: "C:\Data" gives "C:" and "Data". With a backslash
  // already at the end the extra part is empty and is dropped.
  for (wchar_t c : folder + L"\\") {
    if (c != L'\\') {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  HTREEITEM item = TreeNext(tree, TVGN_ROOT, nullptr);
  if (!item || parts.empty()) return false;
  // Sent and not posted, so the node has its children before the loop asks for the first one.
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
  for (std::size_t n = 0; n < parts.size(); ++n) {
    HTREEITEM found = nullptr;
    // Ends at the first match. The drive is found by its letter in brackets, in the same case as
    // in the folder given; folder names are compared without regard to case.
    for (HTREEITEM i = TreeNext(tree, TVGN_CHILD, item); i && !found; i = TreeNext(tree, TVGN_NEXT, i)) {
      const std::wstring text = TreeItemText(tree, i);
      // A drive shows as "<label> (C:)".
      if (n == 0 ? text.find(L"(" + parts[0] + L")") != std::wstring::npos : _wcsicmp(text.c_str(), parts[n].c_str()) == 0)
        found = i;
    }
    // A drive or folder the tree doesn't list ends the walk, and the dialog stays open with its
    // selection unchanged by this step.
    if (!found) return false;
    item = found;
    // The last folder is only selected, so its own children need not be loaded.
    if (n + 1 < parts.size()) SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
  }
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  return true;
}

}  // namespace

bool BrowseForFolderDialog(unsigned long pid, const std::wstring& prompt, const std::wstring& folder, int timeoutMs) {
  // The dialog shows the prompt at the start of one of its static texts.
  HWND dialog = nullptr;
  WaitFor(
      [&] {
        for (GuiWnd box : TopWindows(pid, L"#32770")) {
          // Other dialogs of the program share the class, so the prompt tells this one from them.
          for (HWND child = FindWindowExW(box, nullptr, L"Static", nullptr); child;
               child = FindWindowExW(box, child, L"Static", nullptr))
            if (Text(child).rfind(prompt, 0) == 0) dialog = box;
          if (dialog) return true;
        }
        return false;
      },
      timeoutMs);
  if (!dialog) return false;
  HWND tree = FindWindowExW(dialog, nullptr, WC_TREEVIEWW, nullptr);
  // An empty folder leaves the selection the dialog opened with.
  if (!tree || (!folder.empty() && !SelectInFolderTree(tree, folder))) return false;
  HWND ok = GetDlgItem(dialog, IDOK);
  // A click on a disabled button does nothing, so OK is waited for. Each wait here has the full
  // limit for itself, so the whole call can take longer than timeoutMs.
  if (!ok || !WaitFor([&] { return IsWindowEnabled(ok) != FALSE; }, timeoutMs)) return false;
  PostMessageW(ok, BM_CLICK, 0, 0);
  return WaitFor([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, timeoutMs);
}

void Answer(GuiWnd box, int buttonId) {
  // A box without a button of that id gets the command as if one had been pressed. Both ways are
  // posted, because the answer may bring up the next box.
  if (HWND button = GetDlgItem(box, buttonId))
    PostMessageW(button, BM_CLICK, 0, 0);
  else
    PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(buttonId), 0);
}

namespace {

HWND FileNameBox(HWND dialog) {
  // Either control can hold the file name, depending on the dialog; the first one that is there
  // and visible is taken.
  for (int id : {0x480 /* edt1 */, 0x47C /* cmb13 */}) {
    HWND box = GetDlgItem(dialog, id);
    if (box && IsWindowVisible(box)) return box;
  }
  return nullptr;
}

}  // namespace

std::wstring FileDialogName(GuiWnd dialog) {
  HWND box = FileNameBox(dialog);
  return box ? Text(box) : std::wstring();
}

bool SaveFileDialog(unsigned long pid, const std::wstring& title, const std::wstring& fileName, int timeoutMs) {
  HWND dialog = WaitTopWindow(pid, L"#32770", title, timeoutMs);
  if (!dialog) return false;
  HWND box = nullptr;
  // The dialog window can be up before its name box, so the box has a wait of its own.
  if (!WaitFor([&] { return (box = FileNameBox(dialog)) != nullptr; }, timeoutMs)) return false;
  // The name is sent and so in place before the posted OK below is handled.
  SetText(box, fileName);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  // The dialog stays up while the program or the dialog itself asks something, such as whether to
  // overwrite a file; the wait then lasts until that is answered or the limit is reached.
  return WaitFor([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, timeoutMs);
}

// ---- screenshots -----------------------------------------------------------------------------

bool Screenshot(GuiWnd wnd, const std::wstring& bmpFile) {
  // The picture is copied from the screen, so the window has to be in front, or whatever covers it
  // would be copied too.
  SetForegroundWindow(wnd);
  RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // The window has painted what the redraw asked for once it answers a message.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(wnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
  RECT r{};
  // A vanished or empty window is turned away before any drawing handle is taken, so there is
  // nothing to release on these ways out.
  if (!GetWindowRect(wnd, &r)) return false;
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    // What the screen shows there: the window is brought up and painted first. (Asking
    // another process's window to print itself gives nothing under Wine.)
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    // GDI may hold drawing calls back; the bits are read directly below, so the copy has to be
    // finished first.
    GdiFlush();
    // A bitmap still selected into a device context can't be deleted, so the old one goes back
    // before DeleteObject.
    SelectObject(memory, old);
    // A row takes three bytes a pixel, rounded up to a multiple of four: a width of 5 gives 15 + 3
    // = 18, cut to 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    const std::size_t imageSize = stride * static_cast<std::size_t>(height);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    // At 24 bits a pixel there is no color table, so the pixels start right behind the two
    // headers, at 14 + 40 = 54.
    fh.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    fh.bfSize = static_cast<DWORD>(fh.bfOffBits + imageSize);
    bi.bmiHeader.biSizeImage = static_cast<DWORD>(imageSize);
    std::ofstream out(std::filesystem::path(bmpFile), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    out.write(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof(BITMAPINFOHEADER));
    out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(imageSize));
    ok = out.good();
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

}  // namespace altrovo::gui

namespace altrovo::gui {

namespace {
struct DialogPress {
  DWORD pid;
  bool found;
};

// Goes on after a press, so every visible dialog of the process gets its default button pressed in
// one pass.
BOOL CALLBACK PressDialogDefault(HWND wnd, LPARAM param) {
  auto* press = reinterpret_cast<DialogPress*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(wnd, &owner);
  wchar_t cls[16] = {};
  // A longer class name is cut to 15 characters, which still can't equal the six of "#32770".
  GetClassNameW(wnd, cls, 16);
  if (owner != press->pid || !IsWindowVisible(wnd) || std::wcscmp(cls, L"#32770") != 0) return TRUE;
  DWORD_PTR def = 0;
  int id = IDOK;
  // The high word says whether there is a default button and the low word is its id: 0x534B0002
  // gives 2, IDCANCEL. A dialog that has none, or doesn't answer within 2 seconds, is sent IDOK.
  if (SendMessageTimeoutW(wnd, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 2000, &def) && HIWORD(def) == DC_HASDEFID)
    id = LOWORD(def);
  PostMessageW(wnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(wnd, id)));
  press->found = true;
  return TRUE;
}
}  // namespace

// True when at least one dialog was found. The presses are only posted, so the dialogs may still
// be open on return.
bool PressDialogDefaults(unsigned long processId) {
  DialogPress press{static_cast<DWORD>(processId), false};
  EnumWindows(PressDialogDefault, reinterpret_cast<LPARAM>(&press));
  return press.found;
}

// Works from the inside out, since RemoveDirectoryW takes only an empty folder. Failures are not
// reported: a file still in use stays, and with it the folders above it. A folder that doesn't
// exist is passed over.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = fd.cFileName;
      // Without this the folder would call itself through "." without end, and climb to its parent
      // through "..".
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        // A file marked read-only goes as well.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(h, &fd));
    // The search holds the folder open, so it is closed before the folder is removed.
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

}  // namespace altrovo::gui
