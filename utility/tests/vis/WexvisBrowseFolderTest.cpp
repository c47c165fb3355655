// The folder dialog against the shell: roots, the browse notifications (acceptance,
// status line, validation, the filter offer), the item filter, and the real browser in
// tests that close it themselves.
#include <gtest/gtest.h>

// Before the Win32 headers, whose macros would rename the folder functions it calls.
#include "framework/os/tests/TempDir.h"
#include "framework/vcl/Win.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "framework/vcl/Application.h"
#include "framework/vcl/Forms.h"
#include "framework/rtl/Filer.h"
#include "utility/WexvisBrowseFolder.h"
#include "utility/WexvisStreaming.h"
#include "utility/WexvisWexkitUtils.h"
#include "utility/WexvisWexvisUtils.h"
#include "utility/tests/vis/WexvisVisTestSupport.h"

namespace wexvis {
namespace {

using namespace fw;
using O = TOptionsDirectory;

// Lower case, without a trailing backslash (the shell gives some folders one).
UnicodeString Lower(UnicodeString s) {
  if (s.size() > 3 && s.back() == u'\\') s.pop_back();
  // Folds ASCII letters only, so paths that differ in the case of an accented letter still compare
  // as different.
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

UnicodeString WindowsFolder() {
  // Zeroed, so a failed call leaves an empty string to convert and not stray characters.
  wchar_t w[MAX_PATH] = {};
  GetWindowsDirectoryW(w, MAX_PATH);
  return FromWide(w);
}

// Parses the path from the desktop folder and returns an absolute item list, or null if the
// desktop or the parse fails. The caller owns the list and frees it with CoTaskMemFree.
LPITEMIDLIST Pidl(const UnicodeString& path) {
  IShellFolder* desktop = nullptr;
  if (FAILED(SHGetDesktopFolder(&desktop))) return nullptr;
  // ParseDisplayName takes a writable, null-terminated buffer, hence the copy.
  std::vector<wchar_t> b(path.begin(), path.end());
  b.push_back(0);
  LPITEMIDLIST pidl = nullptr;
  desktop->ParseDisplayName(nullptr, nullptr, b.data(), nullptr, &pidl, nullptr);
  desktop->Release();
  return pidl;
}

// A stand-in dialog window that records the browse messages sent to it.
class FakeDialog {
 public:
  // Subclasses a plain static window so that messages sent to it can be seen. The thunk captures
  // this, so the object must stay where it was built until the destructor has put the old
  // procedure back.
  FakeDialog() {
    window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    thunk = MakeWindowThunk([this](TMessage& m) {
      if (m.Msg == BFFM_ENABLEOK) enableOk.push_back(static_cast<int>(m.LParam));
      // The text is copied while the message is being handled, because the pointer in LParam
      // belongs to the sender.
      if (m.Msg == BFFM_SETSTATUSTEXTW) status.push_back(FromWide(reinterpret_cast<const wchar_t*>(m.LParam)));
      // Every message still reaches the static control's own procedure, the recorded ones too, so
      // the window otherwise behaves normally.
      m.Result = CallWindowProcW(old, window, m.Msg, m.WParam, m.LParam);
    });
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(thunk));
  }
  ~FakeDialog() {
    // The order matters: with the old procedure back in place, the messages of DestroyWindow no
    // longer enter the thunk, and the thunk is freed once no window can call it.
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    DestroyWindow(window);
    FreeWindowThunk(thunk);
  }
  HWND window;
  WNDPROC old;
  void* thunk;
  std::vector<int> enableOk;
  std::vector<UnicodeString> status;
};

TEST(BrowseForFolder, DefaultsOptionsAndTheTwoViewsOfTheRoot) {
  TWexvisBrowseForFolderDialog d(nullptr);
  EXPECT_EQ(d.Options(), kDefaultBrowseOptions);
  EXPECT_EQ(d.Position, TWexvisFolderPos::fpScreenCenter);
  EXPECT_EQ(d.RootDirectory(), TFromDirectory::fdNoSpecialFolder);
  EXPECT_FALSE(d.StoresRootDirectoryPath());
  // Emptied first, so that the next call shows what asking for urls alone adds: files, the edit
  // box and the new style.
  d.SetOptions({});
  d.SetOptions({O::odIncludeUrls});  // brings what it needs
  EXPECT_EQ(d.Options(), (TOptionsDir{O::odIncludeFiles, O::odIncludeUrls, O::odEditBox, O::odNewDialogStyle}));
  d.SetOptions({O::odIncludeFiles, O::odIncludeUrls, O::odNewDialogStyle});  // without the edit box: no urls
  EXPECT_EQ(d.Options(), (TOptionsDir{O::odIncludeFiles, O::odNewDialogStyle}));

  // A path of its own counts as stored. Choosing a special folder replaces it with the folder's
  // path, which is derived and so not stored.
  d.SetRootDirectoryPath(u"C:\\somewhere");
  EXPECT_TRUE(d.StoresRootDirectoryPath());
  d.SetRootDirectory(TFromDirectory::fdWindows);
  EXPECT_FALSE(d.StoresRootDirectoryPath());
  EXPECT_EQ(Lower(d.RootDirectoryPath()), Lower(WindowsFolder()));
  // Back to a path root: the special folder's path is kept as the path.
  d.SetRootDirectory(TFromDirectory::fdNoSpecialFolder);
  EXPECT_EQ(Lower(d.RootDirectoryPath()), Lower(WindowsFolder()));
  EXPECT_TRUE(d.StoresRootDirectoryPath());
}

TEST(BrowseForFolder, ARootWrittenAgainstAnAncestorReadsBackOverADialogMadeLikeIt) {
  // Before: a descendant that cleared the ancestor's path (or took a special folder) left
  // it unwritten, as not stored, and read back with the ancestor's path; one that gave up
  // the ancestor's special folder for an empty path read back with the folder's path.
  WexvisRegisterStreamClasses();
  // One way to set up a dialog's root. The loops below pair each of the four entries with each as
  // ancestor and descendant, 16 combinations, including those where both are alike.
  struct TRoot {
    TFromDirectory Directory;
    const char16_t* Path;
    // A path root reached by giving up the Windows folder, whose path it keeps.
    bool FromFolder = false;
  };
  const TRoot roots[] = {{TFromDirectory::fdNoSpecialFolder, u"C:\\somewhere"},
                         {TFromDirectory::fdNoSpecialFolder, u""},
                         {TFromDirectory::fdWindows, u""},
                         {TFromDirectory::fdNoSpecialFolder, u"", true}};
  // The steps build on each other. For the last entry the path is emptied, the Windows folder is
  // chosen, and the final line then goes back to no special folder, which leaves the Windows path
  // behind. For the first two entries the directory already matches and the final line does
  // nothing.
  auto make = [](TWexvisBrowseForFolderDialog& d, const TRoot& r) {
    d.SetName(u"Dialog");
    d.SetRootDirectoryPath(r.Path);
    if (r.FromFolder) d.SetRootDirectory(TFromDirectory::fdWindows);
    if (r.Directory != d.RootDirectory()) d.SetRootDirectory(r.Directory);
  };
  for (const TRoot& a : roots)
    for (const TRoot& r : roots) {
      TWexvisBrowseForFolderDialog ancestor(nullptr), descendant(nullptr), target(nullptr);
      make(ancestor, a);
      // The stream holds only what differs from the ancestor, so the target has to start out equal
      // to the ancestor for the differences to add up to the descendant.
      make(target, a);
      make(descendant, r);
      TMemoryStream ms;
      StreamWriteComponent(ms, &descendant, &ancestor);
      // Writing leaves the position at the end of the stream; reading has to begin at the start.
      ms.SetPosition(0);
      StreamReadComponent(ms, &target);
      // Names the failing pair, as path and directory number for ancestor and descendant, since
      // all 16 share the same two expectations.
      const std::string what = ToUtf8(ancestor.RootDirectoryPath()) + " " + std::to_string(int(a.Directory)) +
                               " -> " + ToUtf8(descendant.RootDirectoryPath()) + " " + std::to_string(int(r.Directory));
      EXPECT_EQ(target.RootDirectory(), descendant.RootDirectory()) << what;
      EXPECT_EQ(Lower(target.RootDirectoryPath()), Lower(descendant.RootDirectoryPath())) << what;
    }
}

TEST(BrowseForFolder, NamingNoSpecialFolderInAStreamKeepsTheFoldersPathAndAnEmptiedPathIsWritten) {
  // Before: read, naming no special folder cleared the path, so a stream that names only
  // that (a descendant that gave up its ancestor's Windows folder and kept its path, as a
  // writer leaves the path out that equals the folder's) read back with the desktop.
  WexvisRegisterStreamClasses();
  // Takes the size explicitly because the binary stream may contain zero bytes.
  auto bytesOf = [](TMemoryStream& ms) {
    return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  };
  TWexvisBrowseForFolderDialog windows(nullptr);
  windows.SetName(u"Dialog");
  windows.SetRootDirectory(TFromDirectory::fdWindows);
  TMemoryStream plain;
  StreamWriteComponent(plain, &windows);
  std::string bytes = bytesOf(plain);
  // The byte in front is the length of the name, 9 for fdWindows. It stands in a literal of its
  // own because the f and d that follow are hex digits and would otherwise be read as part of the
  // escape.
  const std::string folder = std::string("\x09") + "fdWindows";
  const std::size_t at = bytes.find(folder);
  ASSERT_NE(at, std::string::npos);
  // Length and name change together, 0x11 being 17, the length of fdNoSpecialFolder. With the old
  // length the reader would cut the name short and lose its place.
  bytes.replace(at, folder.size(), std::string("\x11") + "fdNoSpecialFolder");
  // Makes sure the stream really names the directory alone; with a path in it the test would prove
  // nothing about keeping the folder's path.
  ASSERT_EQ(bytes.find("RootDirectoryPath"), std::string::npos);
  TWexvisBrowseForFolderDialog target(nullptr);
  // The target starts on the Windows folder, so there is a path that reading the edited stream
  // could wrongly clear.
  target.SetRootDirectory(TFromDirectory::fdWindows);
  TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), Int64(bytes.size()));
  ms.SetPosition(0);
  StreamReadComponent(ms, &target);
  EXPECT_EQ(target.RootDirectory(), TFromDirectory::fdNoSpecialFolder);
  EXPECT_EQ(Lower(target.RootDirectoryPath()), Lower(WindowsFolder()));

  // A descendant that emptied the path writes it empty against the ancestor's folder; a
  // dialog of its own with no path writes none.
  TWexvisBrowseForFolderDialog emptied(nullptr);
  emptied.SetName(u"Dialog");
  emptied.SetRootDirectory(TFromDirectory::fdWindows);
  // Setting a path, even an empty one, gives up the special folder, as the directory read back at
  // the end shows.
  emptied.SetRootDirectoryPath(u"");
  TMemoryStream against, alone;
  StreamWriteComponent(against, &emptied, &windows);
  StreamWriteComponent(alone, &emptied);
  EXPECT_NE(bytesOf(against).find("RootDirectoryPath"), std::string::npos);
  EXPECT_EQ(bytesOf(alone).find("RootDirectoryPath"), std::string::npos);
  // Puts the target back to the ancestor's state, because the stream written against that ancestor
  // carries differences only.
  target.SetRootDirectory(TFromDirectory::fdWindows);
  against.SetPosition(0);
  StreamReadComponent(against, &target);
  EXPECT_EQ(target.RootDirectory(), TFromDirectory::fdNoSpecialFolder);
  EXPECT_EQ(target.RootDirectoryPath(), u"");
}

TEST(BrowseForFolder, OlderShellsFallBackOrGoThroughShFolder) {
  TWexvisBrowseForFolderDialog d(nullptr);
  OverrideShellDllVersion(ShellVersion(4, 71));
  d.SetRootDirectory(TFromDirectory::fdMyPictures);
  // Stays empty if the library or its function cannot be found, and the dialog is then expected to
  // report an empty path too.
  wchar_t expected[MAX_PATH] = {};
  HMODULE shfolder = LoadLibraryW(L"SHFolder.dll");
  if (shfolder) {
    using Fn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    // The cast by way of void* avoids a compiler warning about converting between unrelated
    // function types.
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shfolder, "SHGetFolderPathW")));
    if (fn) fn(nullptr, CSIDL_MYPICTURES, nullptr, 0, expected);
  }
  EXPECT_EQ(d.RootDirectoryPath(), FromWide(expected));
  // With version 5.0 reported, the documents folder is expected to resolve to the same path as
  // CSIDL_PERSONAL.
  OverrideShellDllVersion(ShellVersion(5, 0));
  d.SetRootDirectory(TFromDirectory::fdMyDocuments);  // falls back to the personal folder
  wchar_t personal[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, personal);
  EXPECT_EQ(Lower(d.RootDirectoryPath()), Lower(FromWide(personal)));
  // Zero lifts the override, which would otherwise carry over into later tests.
  OverrideShellDllVersion(0);
}

TEST(BrowseForFolder, AShellOlderThanFourRefusesToRun) {
  TWexvisBrowseForFolderDialog d(nullptr);
  OverrideShellDllVersion(ShellVersion(3, 51));
  bool raised = false;
  // The exception is caught here and checked after the override is lifted, so the pretended
  // version does not outlive the test when Execute raises as expected.
  try {
    d.Execute(nullptr);
  } catch (const EWexvisException& e) {
    raised = true;
    EXPECT_EQ(e.Message(), u"Shell not compatible with BrowseForFolder");
  }
  OverrideShellDllVersion(0);
  EXPECT_TRUE(raised);
  EXPECT_EQ(d.DialogHandle(), nullptr);
}

TEST(BrowseForFolder, SelectionChangeAsksTheOwnerAndShowsTheShortenedPath) {
  os::testing::TempDir temp;
  // Three nested folders with long names make a path too wide for the status line, which forces
  // the shortening.
  UnicodeString deep = temp.Path();
  for (const char16_t* part : {u"\\a rather long folder name", u"\\another rather long folder name",
                               u"\\and a third rather long one"}) {
    deep += part;
    ASSERT_TRUE(CreateDirectoryW(WideCStr(deep), nullptr));
  }
  TWexvisBrowseForFolderDialog d(nullptr);
  d.SetOptions({O::odStatusAvailable});  // the old style: it has a status line
  ASSERT_TRUE(BrowseStatusLineShown(d.EffectiveOptions()));
  FakeDialog dialog;
  // A child 180 pixels wide at x 10 in the 200 pixel dialog plays the status line. It needs no
  // clean-up of its own, as Windows destroys a child together with its parent.
  HWND statusLine = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 10, 5, 180, 16, dialog.window,
                                    reinterpret_cast<HMENU>(14147), nullptr, nullptr);
  ASSERT_NE(statusLine, nullptr);
  std::vector<UnicodeString> asked, changed;
  // Refusing the folder should send a single enable message with 0, which greys the OK button.
  // OnChange is still told about the folder.
  d.OnAcceptChange = [&](TObject*, const UnicodeString& folder, bool& accept) {
    asked.push_back(folder);
    accept = false;
  };
  d.OnChange = [&](TObject*, const UnicodeString& folder) { changed.push_back(folder); };
  LPITEMIDLIST pidl = Pidl(deep);
  ASSERT_NE(pidl, nullptr);
  EXPECT_EQ(d.BrowseNotification(dialog.window, BFFM_SELCHANGED, reinterpret_cast<NativeInt>(pidl)), 0);
  EXPECT_EQ(asked, std::vector<UnicodeString>{deep});
  EXPECT_EQ(changed, std::vector<UnicodeString>{deep});
  EXPECT_EQ(dialog.enableOk, std::vector<int>{0});
  ASSERT_EQ(dialog.status.size(), 1u);
  EXPECT_NE(dialog.status[0], deep);
  EXPECT_NE(dialog.status[0].find(u"..."), UnicodeString::npos);  // 200 - 2 * 10 - 8 pixels
  // Measured on the main form's canvas: in the main form's large font less of the path fits.
  // (A short last folder leaves room for the leading ones.)
  {
    const UnicodeString deeper = deep + u"\\x";
    ASSERT_TRUE(CreateDirectoryW(WideCStr(deeper), nullptr));
    LPITEMIDLIST shortLast = Pidl(deeper);
    ASSERT_NE(shortLast, nullptr);
    // The same folder is sent twice, first without a main form and then with one in a 30 point
    // font. The texts land in status[1] and status[2], and the second must be shorter.
    d.BrowseNotification(dialog.window, BFFM_SELCHANGED, reinterpret_cast<NativeInt>(shortLast));
    TForm main;
    main.SetBounds(0, 0, 200, 100);
    main.Font().SetSize(30);
    ASSERT_NE(main.Handle(), nullptr);
    Application().SetMainForm(&main);
    d.BrowseNotification(dialog.window, BFFM_SELCHANGED, reinterpret_cast<NativeInt>(shortLast));
    // Cleared before the block ends, because main is destroyed there and the application would
    // keep a dangling pointer.
    Application().SetMainForm(nullptr);
    CoTaskMemFree(shortLast);
    ASSERT_EQ(dialog.status.size(), 3u);
    EXPECT_LT(dialog.status[2].size(), dialog.status[1].size());
    // Drops the two extra texts, so that the count at the end of the test is 2: the first
    // shortened path and the owner's text.
    dialog.status.resize(1);
  }
  // A status text of the owner's own goes out as it is.
  d.StatusText = u"Pick one";
  d.BrowseNotification(dialog.window, BFFM_SELCHANGED, reinterpret_cast<NativeInt>(pidl));
  EXPECT_EQ(dialog.status.back(), u"Pick one");
  // The new style has no status line: nothing is sent.
  d.SetOptions(kDefaultBrowseOptions);
  d.BrowseNotification(dialog.window, BFFM_SELCHANGED, reinterpret_cast<NativeInt>(pidl));
  EXPECT_EQ(dialog.status.size(), 2u);
  CoTaskMemFree(pidl);
}

TEST(BrowseForFolder, ValidationFailureKeepsTheDialogOpenOnlyWhenTheOwnerSaysSo) {
  TWexvisBrowseForFolderDialog d(nullptr);
  FakeDialog dialog;
  const wchar_t typed[] = L"no such folder";
  // With no handler assigned the answer is 0, which lets the dialog close. Only a handler that
  // sets canClose to false turns it into 1.
  EXPECT_EQ(d.BrowseNotification(dialog.window, BFFM_VALIDATEFAILEDW, reinterpret_cast<NativeInt>(typed)), 0);
  UnicodeString seen;
  d.OnValidateFailed = [&](TObject*, const UnicodeString& text, bool& canClose) {
    seen = text;
    canClose = false;
  };
  EXPECT_EQ(d.BrowseNotification(dialog.window, BFFM_VALIDATEFAILEDW, reinterpret_cast<NativeInt>(typed)), 1);
  EXPECT_EQ(seen, u"no such folder");
  // A handler that leaves canClose alone also yields 0, so the flag must reach it as true.
  d.OnValidateFailed = [&](TObject*, const UnicodeString&, bool&) {};
  EXPECT_EQ(d.BrowseNotification(dialog.window, BFFM_VALIDATEFAILEDW, reinterpret_cast<NativeInt>(typed)), 0);
  EXPECT_EQ(d.BrowseNotification(dialog.window, 99, 0), 0);  // unknown notifications
}

// The dialog's offer of a filter site.
class Site : public IFolderFilterSite {
 public:
  // Kept without AddRef, so it may be used only while the filter's owner, the dialog component, is
  // alive.
  IUnknown* filter = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IFolderFilterSite)) {
      *out = static_cast<IFolderFilterSite*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed because the site lives on the test's stack and must not delete itself
  // when a caller releases it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SetFilter(IUnknown* f) override {
    filter = f;
    return S_OK;
  }
};

TEST(BrowseForFolder, FilterIsInstalledOnlyWhenTheOwnerFilters) {
  TWexvisBrowseForFolderDialog d(nullptr);
  FakeDialog dialog;
  Site site;
  // Cast to IUnknown first, since the notification passes an IUnknown pointer in an integer and
  // the cast on the receiving side cannot adjust it.
  d.BrowseNotification(dialog.window, BFFM_IUNKNOWN, reinterpret_cast<NativeInt>(static_cast<IUnknown*>(&site)));
  EXPECT_EQ(site.filter, nullptr);
  // An empty handler is enough: being assigned is what makes the dialog install its filter,
  // whatever the handler does.
  d.OnShouldShow = [](TObject*, const UnicodeString&, bool&) {};
  d.BrowseNotification(dialog.window, BFFM_IUNKNOWN, reinterpret_cast<NativeInt>(static_cast<IUnknown*>(&site)));
  ASSERT_NE(site.filter, nullptr);
  IFolderFilter* f = nullptr;
  // The site got the filter as IUnknown. Asking for IFolderFilter gives a pointer of the same
  // interface type as FolderFilter returns, so the two can be compared.
  ASSERT_EQ(site.filter->QueryInterface(IID_IFolderFilter, reinterpret_cast<void**>(&f)), S_OK);
  EXPECT_EQ(f, d.FolderFilter());
}

TEST(BrowseForFolder, FilterAsksTheOwnerAboutEachItemAndTheFoldersClasses) {
  TWexvisBrowseForFolderDialog d(nullptr);
  IFolderFilter* filter = d.FolderFilter();
  UnicodeString windows = WindowsFolder();
  UnicodeString drive = windows.substr(0, 3);  // "C:\"
  LPITEMIDLIST drivePidl = Pidl(drive);
  ASSERT_NE(drivePidl, nullptr);
  IShellFolder* desktop = nullptr;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  IShellFolder* driveFolder = nullptr;
  ASSERT_EQ(desktop->BindToObject(drivePidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&driveFolder)), S_OK);
  // The part after the drive root, so C:\Windows gives Windows. Parsed by the drive's folder it
  // becomes an item list relative to the drive, the form in which a filter receives an item.
  std::vector<wchar_t> name(windows.begin() + 3, windows.end());
  name.push_back(0);
  LPITEMIDLIST child = nullptr;
  ASSERT_EQ(driveFolder->ParseDisplayName(nullptr, nullptr, name.data(), nullptr, &child, nullptr), S_OK);

  EXPECT_EQ(filter->ShouldShow(driveFolder, drivePidl, child), S_OK);  // unassigned: shown
  UnicodeString item;
  // The handler gets the full path, put together from the folder and the relative item, and its
  // refusal comes back as S_FALSE.
  d.OnShouldShow = [&](TObject*, const UnicodeString& i, bool& show) {
    item = i;
    show = false;
  };
  EXPECT_EQ(filter->ShouldShow(driveFolder, drivePidl, child), S_FALSE);
  EXPECT_EQ(Lower(item), Lower(windows));
  // An exception must not cross a COM call into the shell, so the filter has to turn it into an
  // error code.
  d.OnShouldShow = [&](TObject*, const UnicodeString&, bool&) { throw EWexvisException(u"boom"); };
  EXPECT_EQ(filter->ShouldShow(driveFolder, drivePidl, child), E_UNEXPECTED);

  UnicodeString folder;
  d.OnGetEnumFlags = [&](TObject*, const UnicodeString& f, TWexvisBrowsableObjectClasses& classes) {
    folder = f;
    // The classes arrive filled from the flags and are turned back into flags afterwards: folders
    // and non-folders become folders and hidden items.
    classes.Include(TWexvisBrowsableObjectClass::ocIncludeHidden).Exclude(TWexvisBrowsableObjectClass::ocNonFolders);
  };
  DWORD flags = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS;
  HWND w = nullptr;
  EXPECT_EQ(filter->GetEnumFlags(driveFolder, drivePidl, &w, &flags), S_OK);
  EXPECT_EQ(flags, static_cast<DWORD>(SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN));
  EXPECT_EQ(Lower(folder), Lower(drive));
  // Throws an int, which no handler for an exception class would catch, so the filter needs a
  // catch-all.
  d.OnGetEnumFlags = [&](TObject*, const UnicodeString&, TWexvisBrowsableObjectClasses&) { throw 1; };
  EXPECT_EQ(filter->GetEnumFlags(driveFolder, drivePidl, &w, &flags), E_UNEXPECTED);

  CoTaskMemFree(child);
  driveFolder->Release();
  desktop->Release();
  CoTaskMemFree(drivePidl);
}

// The real browser: each test closes it from OnInitialized.
TEST(BrowseForFolderDialog, PickingTheInitialFolderReturnsItsPathAndName) {
  TWexvisBrowseForFolderDialog d(nullptr);
  d.SetOptions({O::odStatusAvailable});  // the old style is placed at once
  d.Position = TWexvisFolderPos::fpTopLeft;
  d.Title = u"Select the folder which should be added:";
  d.Directory = WindowsFolder();
  // Starts at -1, so a callback that never ran is not mistaken for a dialog placed at the screen's
  // origin.
  RECT placed{-1, -1, -1, -1};
  int initialized = 0;
  d.OnInitialized = [&](TObject*) {
    ++initialized;
    HWND dialog = d.DialogHandle();
    ASSERT_NE(dialog, nullptr);
    GetWindowRect(dialog, &placed);
    // Posted and not sent, so the click is handled after this callback has returned and the dialog
    // has finished setting itself up.
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  };
  EXPECT_TRUE(d.Execute(nullptr));
  EXPECT_EQ(initialized, 1);
  EXPECT_EQ(d.DialogHandle(), nullptr);
  EXPECT_EQ(Lower(d.Directory), Lower(WindowsFolder()));
  EXPECT_FALSE(d.DisplayName.empty());
  // The top left position is measured against the work area, which differs from the screen's
  // corner when the taskbar sits at the top or left.
  RECT wa;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
  EXPECT_EQ(placed.left, wa.left);
  EXPECT_EQ(placed.top, wa.top);
}

TEST(BrowseForFolderDialog, CancellingLeavesTheResultsAloneAndTheHelpButtonComesAndGoes) {
  test::HostForm owner;
  owner.HandleNeeded();
  TWexvisBrowseForFolderDialog d(nullptr);
  // Both results get recognisable values beforehand, so that any write on the cancelled path shows
  // up.
  d.Directory = u"unchanged";
  d.DisplayName = u"also unchanged";
  d.HelpContext = 1;
  d.StatusText = u"status";
  bool help = false;
  d.OnInitialized = [&](TObject*) {
    HWND button = GetDlgItem(d.DialogHandle(), 0xFFFF);
    wchar_t caption[32] = {};
    // Without a button the caption stays empty and help stays false, so the one flag covers both
    // the button's presence and its text.
    if (button) GetWindowTextW(button, caption, 32);
    help = FromWide(caption) == u"&Hilfe";
    PostMessageW(d.DialogHandle(), WM_COMMAND, IDCANCEL, 0);
  };
  EXPECT_FALSE(d.Execute(owner.Handle()));
  EXPECT_TRUE(help);
  EXPECT_EQ(d.Directory, u"unchanged");
  EXPECT_EQ(d.DisplayName, u"also unchanged");
  // A modal dialog disables its owner while it runs; an owner left disabled would no longer take
  // any input.
  EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
}

}  // namespace
}  // namespace wexvis
