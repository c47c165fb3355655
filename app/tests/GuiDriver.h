// Drives a running Altrovo.exe from another process as a person would: finds its windows
// and controls by their component names (the name property each control window carries),
// posts clicks and key presses, selects list and tree items, reads texts, answers message
// boxes and the file dialog, and takes screenshots. Every wait polls for a condition, and
// its limit only ends a wait on a program that hung; nothing waits a fixed time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct HWND__;
using GuiWnd = HWND__*;

namespace altrovo::gui {

// The name of the window property that holds a control's component name as a global atom.
extern const wchar_t* const kNameProperty;
// The WM_COPYDATA query the main window answers with a grid's rows (data: the grid's
// component name; wParam: the window that receives the answer by WM_COPYDATA).
inline constexpr std::uintptr_t kQueryGridRows = 0x414C5452;  // "ALTR"
// The registered message that posts the query (wParam: the answer's window; no grid): the
// main window answers it in its turn among the messages posted to it.
inline constexpr const wchar_t* kQueryGridRowsMessage = L"AltrovoGridRowsQuery";

// Waits until condition holds. A limit of a second or more only bounds a hang (it is
// raised to well over what any load makes the program take); a shorter one asks whether
// the condition holds now.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000);

// Presses the default button of every dialog that the process shows (the exception
// reporter's, after a crash), as a person pressing Enter would. True when one was found.
bool PressDialogDefaults(unsigned long processId);

// A started program.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // arguments: the rest of the command line after the quoted program path.
  bool Start(const std::wstring& exe, const std::wstring& folder, const std::wstring& arguments = L"");
  unsigned long Id() const { return id_; }
  void* Handle() const { return process_; }
  // True when it ended within the time; its exit code then.
  bool WaitExit(int timeoutMs, unsigned long* exitCode = nullptr);
  void Kill();

 private:
  void* process_ = nullptr;
  unsigned long id_ = 0;
};

// Visible top-level windows of the process; an empty class or title matches any.
std::vector<GuiWnd> TopWindows(unsigned long pid, const std::wstring& cls = L"", const std::wstring& title = L"");
GuiWnd WaitTopWindow(unsigned long pid, const std::wstring& cls, const std::wstring& title, int timeoutMs = 20000);
// The descendant window whose name property is name.
GuiWnd FindControl(GuiWnd top, const std::wstring& name);
std::wstring ControlName(GuiWnd wnd);
std::wstring ClassName(GuiWnd wnd);
std::wstring Text(GuiWnd wnd);
void SetText(GuiWnd wnd, const std::wstring& text);
bool Enabled(GuiWnd wnd);
bool Visible(GuiWnd wnd);

void Click(GuiWnd button);
// A key pressed and released while the window has the keyboard (posted key messages).
void PressKey(GuiWnd wnd, unsigned virtualKey);
bool Checked(GuiWnd checkBox);

// Reads from and writes to the process's memory for messages that carry pointers.
class Remote {
 public:
  Remote(unsigned long pid, std::size_t size);
  ~Remote();
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;
  void* Address() const { return address_; }
  bool Write(const void* data, std::size_t size, std::size_t offset = 0);
  bool Read(void* data, std::size_t size, std::size_t offset = 0);

 private:
  void* process_ = nullptr;
  void* address_ = nullptr;
};

std::wstring StatusBarText(GuiWnd statusBar, int part = 0);
std::vector<std::wstring> ListBoxItems(GuiWnd listBox);
// Selects the item (as the only one) and tells the owner, as a click on it would.
void SelectListItem(GuiWnd listBox, int index);
// In a list of several selectable entries: flips the entry's selection and tells the owner,
// as a click on it would.
void ToggleListItem(GuiWnd listBox, int index);
int ListSelectedIndex(GuiWnd listBox);
std::vector<int> ListSelectedItems(GuiWnd listBox);

// Tree items by caption path from a top-level node ({"Test", "Added Registry"}).
std::uintptr_t TreeFind(GuiWnd tree, const std::vector<std::wstring>& path);
std::vector<std::wstring> TreeTopCaptions(GuiWnd tree);
void TreeSelect(GuiWnd tree, std::uintptr_t item);

// Tab of a page control by caption.
bool SelectTab(GuiWnd tabControl, const std::wstring& caption);

// The rows of a grid of the main window: the header first, then every row, each as its
// shown cells.
std::vector<std::vector<std::wstring>> GridRows(GuiWnd mainWindow, const std::wstring& gridName);

// Runs check while the program's GUI thread is held inside its answer to a query of the
// main window: nothing in the program moves meanwhile, and it still answers messages sent
// to it, so check can read its controls. The query is posted behind everything posted to
// the program so far (the clicks): the program answers it where it next takes its posted
// messages, in its message loop or in the message pump of a command that one of those
// clicks started. So a check right after a click sees the program inside the command
// whenever the command takes its messages at all, however late this process gets the
// processor. False when the program did not answer within the time.
bool WhileProgramWaits(GuiWnd mainWindow, const std::function<void()>& check, int timeoutMs = 60000);

// A message box of the process: its text; Answer presses the button with the id (IDOK,
// IDYES ...).
struct MessageBoxInfo {
  GuiWnd Wnd = nullptr;
  std::wstring Caption;
  std::wstring Text;
};
MessageBoxInfo WaitMessageBox(unsigned long pid, int timeoutMs = 20000);
void Answer(GuiWnd box, int buttonId);

// The system's save dialog titled title: types the file name and confirms.
bool SaveFileDialog(unsigned long pid, const std::wstring& title, const std::wstring& fileName, int timeoutMs = 20000);
// The proposed file name of an open save dialog.
std::wstring FileDialogName(GuiWnd dialog);

// The system's folder dialog with a text that starts with prompt: selects the folder and
// confirms (an empty folder confirms what the dialog shows at first).
bool BrowseForFolderDialog(unsigned long pid, const std::wstring& prompt, const std::wstring& folder,
                           int timeoutMs = 20000);

// The window as it is on the screen into a 24-bit BMP file.
bool Screenshot(GuiWnd wnd, const std::wstring& bmpFile);

// Deletes a folder with everything below it.
void RemoveTree(const std::wstring& dir);

}  // namespace altrovo::gui
