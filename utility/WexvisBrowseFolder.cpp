/*
 * Runs the shell's folder browser as a dialog component. Execute fills the shell's request from
 * the properties, disables the thread's other windows and blocks in the shell's call; meanwhile
 * the shell reports back through BrowseCallback to BrowseNotification, which raises the
 * component's events. New-style dialogs are also subclassed, so that they can be placed when shown
 * and their help button moved on resizing. The chosen item stays in the result field, owned by the
 * component, until the next run or destruction. The window fields are valid only while Execute
 * runs.
 */
#include "utility/WexvisBrowseFolder.h"
#include "utility/WexvisStreaming.h"

#include "framework/vcl/Win.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstring>
#include <exception>
#include <vector>

#include "framework/vcl/Application.h"
#include "framework/vcl/Forms.h"
#include "utility/WexkitShell.h"
#include "utility/WexvisWexkitUtils.h"
#include "utility/WexvisWexvisUtils.h"

namespace wexvis {

using namespace fw;

namespace {

// The browser is asked for the first interface when it offers its site; the second is the one the
// component's own filter answers to.
const GUID kIidFolderFilterSite = {0xc0a651f5, 0xb48b, 0x11d2, {0xb5, 0xed, 0x00, 0x60, 0x97, 0xc6, 0x86, 0xf6}};
const GUID kIidFolderFilter = {0x9cc22886, 0xdc8e, 0x11d2, {0xb1, 0xd0, 0x00, 0xc0, 0x4f, 0x8e, 0xeb, 0x3e}};

constexpr int kStatusTextId = 14147;  // the old-style dialog's status line
constexpr int kHelpButtonId = 0xFFFF;
constexpr DWORD kHelpButtonStyle = 0x54010000;  // child, visible, tab stop, push button

// The three forms of a returned display name; empty on failure.
UnicodeString StrRetText(STRRET& s, PCUITEMID_CHILD pidl) {
  switch (s.uType) {
    case STRRET_WSTR: {
      // The shell allocated this string for the caller, so it is freed once its text has been
      // copied.
      UnicodeString text = FromWide(s.pOleStr);
      CoTaskMemFree(s.pOleStr);
      return text;
    }
    case STRRET_OFFSET: {
      if (!pidl) return {};
      // In this form the name lies inside the item identifier itself, at a byte offset from its
      // start.
      const char* a = reinterpret_cast<const char*>(pidl) + s.uOffset;
      // The count includes the terminator, so 1 means an empty name and 0 a failed conversion.
      int n = MultiByteToWideChar(CP_ACP, 0, a, -1, nullptr, 0);
      if (n <= 1) return {};
      std::vector<wchar_t> w(static_cast<size_t>(n));
      MultiByteToWideChar(CP_ACP, 0, a, -1, w.data(), n);
      return FromWide(w.data());
    }
    case STRRET_CSTR: {
      char a[sizeof s.cStr + 1] = {};
      std::memcpy(a, s.cStr, sizeof s.cStr);  // a full buffer has no terminator of its own
      int n = MultiByteToWideChar(CP_ACP, 0, a, -1, nullptr, 0);
      if (n <= 1) return {};
      std::vector<wchar_t> w(static_cast<size_t>(n));
      MultiByteToWideChar(CP_ACP, 0, a, -1, w.data(), n);
      return FromWide(w.data());
    }
    default: return {};
  }
}

// Asks for the parsing name, the form that ParsePath can turn back into an item; for a file-system
// folder that is its full path.
UnicodeString DisplayNameOf(IShellFolder* folder, PCUITEMID_CHILD pidl) {
  if (!folder) return {};
  STRRET s{};
  if (FAILED(folder->GetDisplayNameOf(pidl, SHGDN_FORPARSING, &s))) return {};
  return StrRetText(s, pidl);
}

struct DesktopFolder {
  IShellFolder* folder = nullptr;
  DesktopFolder() { SHGetDesktopFolder(&folder); }
  ~DesktopFolder() {
    if (folder) folder->Release();
  }
};

// Returns an item identifier that the caller must free, or none for an empty or unknown path. The
// text is copied first because ParseDisplayName takes a writable buffer.
LPITEMIDLIST ParsePath(const UnicodeString& path) {
  if (path.empty()) return nullptr;
  DesktopFolder desktop;
  if (!desktop.folder) return nullptr;
  std::vector<wchar_t> buffer(path.begin(), path.end());
  buffer.push_back(L'\0');
  LPITEMIDLIST pidl = nullptr;
  if (FAILED(desktop.folder->ParseDisplayName(nullptr, nullptr, buffer.data(), nullptr, &pidl, nullptr)))
    return nullptr;
  return pidl;
}

// SHFolder.dll's folder path (loaded once); empty when the library or the call fails.
UnicodeString ShFolderPath(int csidl) {
  using Fn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
  // The initializer runs on the first call only, and a failure is remembered as well. The library
  // stays loaded because the function pointer is kept.
  static Fn fn = [] {
    HMODULE lib = LoadLibraryW(L"SHFolder.dll");
    return lib ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, "SHGetFolderPathW"))) : nullptr;
  }();
  if (!fn) return {};
  wchar_t path[260] = {};  // 520 bytes
  if (FAILED(fn(nullptr, csidl, nullptr, 0, path))) return {};
  path[259] = L'\0';
  return FromWide(path);
}

// Every program window is NT-based now; the rows for older systems stay in the table.
constexpr bool kIsNT = true;

// Disables the thread's other enabled, visible windows while the browser runs and gives
// them back (and the active window) afterwards, also when the call fails.
class TaskWindowsDisabled {
 public:
  explicit TaskWindowsDisabled(HWND keep) : active_(GetActiveWindow()), keep_(keep) {
    EnumThreadWindows(GetCurrentThreadId(), Disable, reinterpret_cast<LPARAM>(this));
  }
  static BOOL CALLBACK Disable(HWND w, LPARAM l) {
    auto* self = reinterpret_cast<TaskWindowsDisabled*>(l);
    // Only windows disabled here are recorded, so one that was disabled before the call stays
    // disabled afterwards.
    if (w != self->keep_ && IsWindowVisible(w) && IsWindowEnabled(w)) {
      self->disabled_.push_back(w);
      EnableWindow(w, FALSE);
    }
    return TRUE;
  }
  ~TaskWindowsDisabled() {
    // Event handlers may have destroyed a window in the meantime, hence the check. Enabling comes
    // before activation, since a disabled window should not receive the focus.
    for (HWND w : disabled_)
      if (IsWindow(w)) EnableWindow(w, TRUE);
    if (active_ && IsWindow(active_)) SetActiveWindow(active_);
  }

 private:
  HWND active_;
  HWND keep_;
  std::vector<HWND> disabled_;
};

// The shell knows only a plain function; the component travels in the callback's data value, which
// Execute sets to its own address.
int CALLBACK BrowseCallback(HWND dialog, UINT msg, LPARAM param, LPARAM data) {
  auto* self = reinterpret_cast<TWexvisBrowseForFolderDialog*>(data);
  return self ? self->BrowseNotification(dialog, msg, param) : 0;
}

}  // namespace

// The item filter handed to the shell; it lives as long as the component.
class TWexvisBrowseForFolderDialog::Filter : public IFolderFilter {
 public:
  explicit Filter(TWexvisBrowseForFolderDialog* owner) : owner_(owner) {}
  virtual ~Filter() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // No reference is added here, because the count is fixed and the component alone deletes the
    // filter.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, kIidFolderFilter)) {
      *out = static_cast<IFolderFilter*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Counted like a component: the shell's references never free it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // S_OK shows the item and S_FALSE hides it; without a handler the item is shown. Exceptions from
  // the handler are turned into an error code, as they must not pass through the shell's COM call.
  HRESULT STDMETHODCALLTYPE ShouldShow(IShellFolder* folder, PCIDLIST_ABSOLUTE, PCUITEMID_CHILD item) override {
    try {
      bool show = true;
      if (owner_->OnShouldShow) owner_->OnShouldShow(owner_, DisplayNameOf(folder, item), show);
      return show ? S_OK : S_FALSE;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  // The flags go both ways: the shell's value is turned into a set of classes, the handler may
  // change it, and the result is written back. On an exception the shell's flags stay as they
  // were.
  HRESULT STDMETHODCALLTYPE GetEnumFlags(IShellFolder*, PCIDLIST_ABSOLUTE folder, HWND*, DWORD* flags) override {
    if (!flags) return E_POINTER;
    try {
      TWexvisBrowsableObjectClasses classes = EnumFlagsToClasses(*flags);
      UnicodeString name = ParsingNameOf(reinterpret_cast<const _ITEMIDLIST*>(folder));
      if (owner_->OnGetEnumFlags) owner_->OnGetEnumFlags(owner_, name, classes);
      *flags = ClassesToEnumFlags(classes);
      return S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  TWexvisBrowseForFolderDialog* owner_;
};

TWexvisBrowseForFolderDialog::TWexvisBrowseForFolderDialog(TComponent* owner)
    : TWexvisCommonDialog(owner), filter_(new Filter(this)) {
  WexvisRegisterStreamClasses();
  // Turns the member function into a window procedure address. It is made once and installed on a
  // dialog only when a new-style browser reports that it is initialized.
  thunk_ = MakeWindowThunk([this](TMessage& m) { DialogMessage(m); });
  effective_ = EffectiveBrowseOptions(options_, ShellDllVersion());
}

TWexvisBrowseForFolderDialog::~TWexvisBrowseForFolderDialog() {
  // The result belongs to the component, so one still held from the last run is freed here.
  ReleaseResult();
  FreeWindowThunk(thunk_);
  delete filter_;
}

IFolderFilter* TWexvisBrowseForFolderDialog::FolderFilter() { return filter_; }

bool TWexvisBrowseForFolderDialog::ReleaseResult() {
  // Identifiers are given back to the shell's allocator, which frees only what it made.
  return wexkit::FreeShellItemId(result_);
}

// The identifier is read relative to the desktop folder, the root of the shell's namespace. None
// gives an empty name.
UnicodeString TWexvisBrowseForFolderDialog::ParsingNameOf(const _ITEMIDLIST* pidl) {
  if (!pidl) return {};
  DesktopFolder desktop;
  return DisplayNameOf(desktop.folder, reinterpret_cast<PCUITEMID_CHILD>(pidl));
}

void TWexvisBrowseForFolderDialog::SetOptions(TOptionsDir value) {
  options_ = NormalizeBrowseOptions(options_, value);
  // While the dialog is open its effective options stay fixed, because the callbacks must match
  // the style it was opened with. A change made then takes effect at the next Execute.
  if (!running_) effective_ = EffectiveBrowseOptions(options_, ShellDllVersion());
}

void TWexvisBrowseForFolderDialog::SetRootDirectory(TFromDirectory value) {
  if (value == rootDirectory_) return;
  // Giving up a special folder keeps its path as the root, also while read: a stream that
  // names no special folder and no path (a descendant that kept the folder's path) reads
  // back with that path; one whose path was emptied holds the empty path after it.
  if (value == TFromDirectory::fdNoSpecialFolder) rootDirectoryPath_ = RootDirectoryPath();
  // Set only after the path was taken: RootDirectoryPath resolves whichever folder this field
  // still names.
  rootDirectory_ = value;
}

void TWexvisBrowseForFolderDialog::SetRootDirectoryPath(const UnicodeString& value) {
  // An explicit path replaces a special folder, even when the path is empty.
  rootDirectory_ = TFromDirectory::fdNoSpecialFolder;
  rootDirectoryPath_ = value;
}

bool TWexvisBrowseForFolderDialog::StoresRootDirectoryPath() const {
  // A special folder's path is worked out on the machine at hand, so only a path set explicitly is
  // worth storing.
  return rootDirectory_ == TFromDirectory::fdNoSpecialFolder && !rootDirectoryPath_.empty();
}

// An explicit path is returned as it is. A special folder is resolved on each call, either through
// SHFolder.dll or by fetching its item identifier and asking for its name; failures give an empty
// path.
UnicodeString TWexvisBrowseForFolderDialog::RootDirectoryPath() const {
  if (rootDirectory_ == TFromDirectory::fdNoSpecialFolder) return rootDirectoryPath_;
  TSpecialFolderResolution r = ResolveSpecialFolder(rootDirectory_, ShellDllVersion(), kIsNT);
  if (r.ViaSHFolder) return ShFolderPath(r.ShFolderCsidl);
  LPITEMIDLIST pidl = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, r.Csidl, &pidl)) || !pidl) return {};
  // Frees the identifier when the function returns, also when building the name throws.
  struct Release {
    LPITEMIDLIST& id;
    ~Release() { wexkit::FreeShellItemId(id); }
  } release{pidl};
  return ParsingNameOf(pidl);
}

// Gives the browser's root as an identifier that the caller frees. None stands for the desktop,
// which is also where browsing starts when a path cannot be parsed.
_ITEMIDLIST* TWexvisBrowseForFolderDialog::RootItemId() const {
  if (rootDirectory_ == TFromDirectory::fdNoSpecialFolder) return ParsePath(rootDirectoryPath_);
  TSpecialFolderResolution r = ResolveSpecialFolder(rootDirectory_, ShellDllVersion(), kIsNT);
  if (r.ViaSHFolder) return ParsePath(ShFolderPath(r.ShFolderCsidl));
  if (r.Csidl == 0) return nullptr;  // the desktop
  LPITEMIDLIST pidl = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, r.Csidl, &pidl))) return nullptr;
  return pidl;
}

bool TWexvisBrowseForFolderDialog::Execute(HWND__* parentWindow) {
  owner_ = parentWindow;
  std::uint32_t shell = ShellDllVersion();
  if (shell < ShellVersion(4, 0)) {
    owner_ = nullptr;
    throw EWexvisException(u"Shell not compatible with BrowseForFolder");
  }
  dialog_ = nullptr;
  positioned_ = false;
  helpButton_ = nullptr;
  helpButtonOffset_ = 0;
  bool result = false;
  // Worked out again for each run, which picks up option changes made while an earlier dialog was
  // open.
  effective_ = EffectiveBrowseOptions(options_, shell);

  // Declared before anything is acquired, so it also runs when a later step throws. The root is
  // freed before COM is shut down, and the window fields are cleared because the dialog is gone by
  // then.
  struct Cleanup {
    TWexvisBrowseForFolderDialog* self;
    LPITEMIDLIST root = nullptr;
    bool com = false;
    ~Cleanup() {
      wexkit::FreeShellItemId(root);
      if (com) CoUninitialize();
      self->dialog_ = nullptr;
      self->owner_ = nullptr;
      self->running_ = false;
      self->oldDialogProc_ = nullptr;
      self->subclassed_ = nullptr;
      self->helpButton_ = nullptr;
    }
  } cleanup{this};
  running_ = true;

  wchar_t displayName[MAX_PATH] = {};
  // Kept in a local because the request holds only a pointer to the text, which must last until
  // the shell's call returns.
  UnicodeString title = BrowseTitle(Title, StatusText, effective_);
  BROWSEINFOW bi{};
  bi.hwndOwner = owner_;
  bi.pszDisplayName = displayName;
  bi.lpszTitle = WideCStr(title);
  bi.ulFlags = BrowseInfoFlags(effective_);
  bi.lpfn = BrowseCallback;
  bi.lParam = reinterpret_cast<LPARAM>(this);
  cleanup.root = RootItemId();
  bi.pidlRoot = cleanup.root;
  // The new dialog style needs COM on the calling thread. SUCCEEDED also covers the answer that
  // COM was already initialized, which has to be balanced by CoUninitialize just the same.
  if (effective_.Contains(TOptionsDirectory::odNewDialogStyle)) cleanup.com = SUCCEEDED(CoInitialize(nullptr));

  {
    // The owner is left out here because the shell is given it as the dialog's owner. The block
    // ends right after the call, so the windows are enabled again before the result is read.
    TaskWindowsDisabled disabled(owner_);
    // The last result must go back to the allocator that made it before it is replaced.
    Assert(ReleaseResult(), u"WexvisBrowseFolder");
    result_ = reinterpret_cast<_ITEMIDLIST*>(SHBrowseForFolderW(&bi));
  }
  // None means that the user cancelled or the dialog failed; DisplayName and Directory then keep
  // their earlier values.
  if (result_) {
    result = true;
    displayName[MAX_PATH - 1] = L'\0';
    DisplayName = FromWide(displayName);
    Directory = ParsingNameOf(result_);
  }
  return result;
}

// Handles the shell's messages while Execute is blocked. The return value matters only for a
// failed validation, where 1 keeps the dialog open and 0 lets it close.
int TWexvisBrowseForFolderDialog::BrowseNotification(HWND__* dialog, unsigned msg, NativeInt param) {
  dialog_ = dialog;
  switch (msg) {
    case BFFM_INITIALIZED: {
      // An old-style dialog can be placed at once. A new-style one is left unplaced here and
      // positioned when its first WM_SHOWWINDOW arrives.
      positioned_ = !effective_.Contains(TOptionsDirectory::odNewDialogStyle);
      if (positioned_) PlaceDialog();
      // The test against the window already subclassed matters: installing the thunk twice would
      // record the thunk as its own predecessor, and passing a message on would never end.
      if (effective_.Contains(TOptionsDirectory::odNewDialogStyle) && thunk_ && subclassed_ != dialog) {
        oldDialogProc_ = reinterpret_cast<void*>(
            SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(thunk_)));
        subclassed_ = oldDialogProc_ ? dialog : nullptr;
      }
      if (HelpContext != 0) AddHelpButton();
      // With TRUE as its first parameter the message takes a path instead of an item identifier.
      if (!Directory.empty())
        SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(WideCStr(Directory)));
      UpdateStatusLine(Directory);
      if (OnInitialized) OnInitialized(this);
      return 0;
    }
    case BFFM_SELCHANGED: {
      auto* pidl = reinterpret_cast<_ITEMIDLIST*>(param);
      wchar_t buffer[MAX_PATH] = {};
      UnicodeString path;
      // Items without a file-system path, such as virtual folders, leave the path empty; the
      // events are raised all the same.
      if (pidl && SHGetPathFromIDListW(reinterpret_cast<LPCITEMIDLIST>(pidl), buffer)) {
        buffer[MAX_PATH - 1] = L'\0';
        path = FromWide(buffer);
      }
      // While the events run the result field holds the new item.
      _ITEMIDLIST* saved = result_;
      // The new item belongs to the shell and is only lent to the handlers. Putting the old
      // pointer back, also when a handler throws, keeps the component from freeing the shell's
      // item and from losing its own.
      struct Restore {
        _ITEMIDLIST*& slot;
        _ITEMIDLIST* saved;
        ~Restore() { slot = saved; }
      } restore{result_, saved};
      result_ = pidl;
      // The handler's answer enables or greys the OK button for this selection; without a handler
      // the button is left as the shell set it.
      if (OnAcceptChange) {
        bool accept = true;
        OnAcceptChange(this, path, accept);
        SendMessageW(dialog, BFFM_ENABLEOK, 0, accept ? TRUE : FALSE);
      }
      UpdateStatusLine(path);
      if (OnChange) OnChange(this, path);
      return 0;
    }
    case BFFM_VALIDATEFAILEDA:
    case BFFM_VALIDATEFAILEDW: {
      if (!OnValidateFailed) return 0;
      UnicodeString text;
      // The rejected text arrives in the character set that the message names, so the ANSI variant
      // is converted first. A null parameter gives the handler an empty text.
      if (param) {
        if (msg == BFFM_VALIDATEFAILEDW) {
          text = FromWide(reinterpret_cast<const wchar_t*>(param));
        } else {
          const char* a = reinterpret_cast<const char*>(param);
          int n = MultiByteToWideChar(CP_ACP, 0, a, -1, nullptr, 0);
          if (n > 1) {
            std::vector<wchar_t> w(static_cast<size_t>(n));
            MultiByteToWideChar(CP_ACP, 0, a, -1, w.data(), n);
            text = FromWide(w.data());
          }
        }
      }
      bool canClose = true;
      OnValidateFailed(this, text, canClose);
      return canClose ? 0 : 1;
    }
    case BFFM_IUNKNOWN: {
      auto* unknown = reinterpret_cast<IUnknown*>(param);
      // The pointer may be null, and a filter is of use only when one of its two events has a
      // handler.
      if (!unknown || (!OnGetEnumFlags && !OnShouldShow)) return 0;
      IFolderFilterSite* site = nullptr;
      if (SUCCEEDED(unknown->QueryInterface(kIidFolderFilterSite, reinterpret_cast<void**>(&site))) && site) {
        site->SetFilter(static_cast<IUnknown*>(filter_));
        // QueryInterface added a reference to the site, which is given back once the filter is
        // set.
        site->Release();
      }
      return 0;
    }
    default: return 0;
  }
}

// Collects the screen measurements and leaves the arithmetic to BrowseDialogPosition. Without an
// owner window the owner's rectangle stays all zero.
void TWexvisBrowseForFolderDialog::PlaceDialog() {
  if (!dialog_) return;
  RECT client;
  if (!GetClientRect(dialog_, &client)) return;
  TBrowsePlacementMetrics m;
  RECT wa{0, 0, 0, 0};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
  m.WorkArea = {wa.left, wa.top, wa.right, wa.bottom};
  RECT owner{0, 0, 0, 0};
  if (owner_) GetWindowRect(owner_, &owner);
  m.OwnerRect = {owner.left, owner.top, owner.right, owner.bottom};
  m.CxDlgFrame = GetSystemMetrics(SM_CXDLGFRAME);
  m.CyDlgFrame = GetSystemMetrics(SM_CYDLGFRAME);
  m.CyCaption = GetSystemMetrics(SM_CYCAPTION);
  auto p = BrowseDialogPosition(Position, client.right - client.left, client.bottom - client.top, m);
  // No position means that the dialog stays where the shell put it.
  if (!p) return;
  SetWindowPos(dialog_, nullptr, p->X, p->Y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
}

// A fixed StatusText wins; otherwise the path is shown, shortened to the width of the status
// control when that control is found.
void TWexvisBrowseForFolderDialog::UpdateStatusLine(const UnicodeString& path) {
  if (!dialog_ || !BrowseStatusLineShown(effective_)) return;
  UnicodeString text = StatusText;
  if (text.empty()) {
    text = path;
    if (HWND status = GetDlgItem(dialog_, kStatusTextId)) {
      RECT d, s;
      GetWindowRect(dialog_, &d);
      GetWindowRect(status, &s);
      // Assumes equal margins on both sides and keeps 8 pixels spare: in a dialog 330 wide with
      // the control 12 from the left edge, 330 - 24 - 8 = 298 remain.
      int width = (d.right - d.left) - 2 * (s.left - d.left) - 8;
      // The main form's canvas (its window and font) measures the text; without a main
      // form, a canvas of the screen.
      TCustomForm* mainForm = Application().MainForm();
      if (mainForm && mainForm->HandleAllocated()) {
        TControlCanvas canvas(mainForm);
        canvas.Font().Assign(mainForm->Font());
        text = FitPathToWidth(path, canvas, width);
      } else if (HDC dc = GetDC(nullptr)) {
        {
          // The inner block destroys the canvas before the device context it draws on is released.
          TCanvas canvas;
          canvas.SetHandle(dc);
          text = FitPathToWidth(path, canvas, width);
        }
        ReleaseDC(nullptr, dc);
      }
    }
  }
  SendMessageW(dialog_, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(WideCStr(text)));
}

namespace {
struct ButtonSearch {
  HWND dialog;
  HWND found = nullptr;
};

// The dialog's first own push button.
BOOL CALLBACK FindButton(HWND w, LPARAM l) {
  auto* s = reinterpret_cast<ButtonSearch*>(l);
  wchar_t cls[16] = {};
  GetClassNameW(w, cls, 16);
  // The enumeration also visits children of children, so the parent is compared to skip buttons
  // nested in other controls. Returning FALSE below stops at the first match.
  if (GetParent(w) != s->dialog || lstrcmpiW(cls, L"BUTTON") != 0) return TRUE;
  s->found = w;
  return FALSE;
}
}  // namespace

// Copies the size and top edge of the dialog's first button, so the help button lines up with the
// shell's own. When no button is found, none is added.
void TWexvisBrowseForFolderDialog::AddHelpButton() {
  ButtonSearch search{dialog_};
  EnumChildWindows(dialog_, FindButton, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return;
  RECT b, d;
  GetWindowRect(search.found, &b);
  // A rectangle is two points, so one call turns both corners from screen into dialog coordinates.
  MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&b), 2);
  GetWindowRect(dialog_, &d);
  // The distance from the button's top to the dialog's lower edge, kept for resizing: with a
  // height of 400 and a top of 340 it is 60, and at a height of 500 WMSize moves the button to
  // 440.
  helpButtonOffset_ = (d.bottom - d.top) - b.top;
  helpButton_ = CreateWindowExW(0, L"BUTTON", reinterpret_cast<const wchar_t*>(kHelpButtonCaption), kHelpButtonStyle,
                                12, b.top, b.right - b.left, b.bottom - b.top, dialog_,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kHelpButtonId)),
                                GetModuleHandleW(nullptr), nullptr);
  // A new control starts with the system font, so the dialog's font is passed on to it.
  if (helpButton_)
    SendMessageW(helpButton_, WM_SETFONT, static_cast<WPARAM>(SendMessageW(dialog_, WM_GETFONT, 0, 0)), FALSE);
  UpdateWindow(dialog_);
}

void TWexvisBrowseForFolderDialog::DialogMessage(TMessage& m) {
  switch (m.Msg) {
    case WM_SHOWWINDOW: WMShowWindow(m); return;
    case WM_SIZE: WMSize(m); return;
    default:
      CallDialogProc(m);
      return;
  }
}

// Passes the message to the procedure that the thunk replaced. It does nothing when no dialog is
// subclassed.
void TWexvisBrowseForFolderDialog::CallDialogProc(TMessage& m) {
  if (!oldDialogProc_ || !subclassed_) return;
  m.Result = CallWindowProcW(reinterpret_cast<WNDPROC>(oldDialogProc_), subclassed_, m.Msg, m.WParam, m.LParam);
}

void TWexvisBrowseForFolderDialog::WMShowWindow(TMessage& m) {
  // Placed on the first show only, and before the dialog handles the message, so that it appears
  // in its final position and later shows do not move it.
  if (!positioned_) {
    PlaceDialog();
    positioned_ = true;
  }
  CallDialogProc(m);
}

void TWexvisBrowseForFolderDialog::WMSize(TMessage& m) {
  // The dialog lays out its own controls first; then the help button is moved to its stored
  // distance from the lower edge, with its left edge and size unchanged.
  CallDialogProc(m);
  if (helpButton_ && dialog_) {
    RECT b, d;
    GetWindowRect(helpButton_, &b);
    MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&b), 2);
    GetWindowRect(dialog_, &d);
    SetWindowPos(helpButton_, nullptr, b.left, (d.bottom - d.top) - helpButtonOffset_, b.right - b.left,
                 b.bottom - b.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

}  // namespace wexvis
