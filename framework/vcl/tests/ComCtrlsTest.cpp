// The standard and common controls on a form, over real windows under Wine and Xvfb, driven
// with the messages a person's input (or a test driver in another process) produces: names
// on every window, check boxes, panels and splitters, page control, tree view, progress
// bar, status bar, memo and rich edit, list box selection, file dialog filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/rtl/StringLists.h"
#include "framework/rtl/SysUtils.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/Button.h"
#include "framework/vcl/CheckBox.h"
#include "framework/vcl/Edit.h"
#include "framework/vcl/FileDialogs.h"
#include "framework/vcl/Forms.h"
#include "framework/vcl/Label.h"
#include "framework/vcl/ListBox.h"
#include "framework/vcl/Memo.h"
#include "framework/vcl/PageControl.h"
#include "framework/vcl/Panel.h"
#include "framework/vcl/ProgressBar.h"
#include "framework/vcl/RichEdit.h"
#include "framework/vcl/Splitter.h"
#include "framework/vcl/StatusBar.h"
#include "framework/vcl/TreeView.h"
#include "framework/vcl/Win.h"

#include <commctrl.h>
#include <commdlg.h>

namespace fw {
namespace {

// One window shown for all tests of this file: under Wine without a window manager every
// hide of a top-level window costs two seconds, while child windows come and go at once.
TForm& HostForm() {
  static TForm* host = [] {
    auto* f = new TForm(nullptr);
    f->SetName(u"FormMain_Test");
    f->SetCaption(u"Test");
    f->SetBounds(20, 20, 800, 550);
    f->Show();
    return f;
  }();
  return *host;
}

// A main window's content in the program's shape: a page control of four pages, the first
// with a left panel, a splitter, a client panel with a tree and a memo, a status panel at
// the bottom holding a status bar, a progress bar and a button.
class MainForm : public TPanel {
 public:
  MainForm() : TPanel(nullptr) {
    SetName(u"Panel_Content");
    SetBevelOuter(TPanelBevel::bvNone);
    SetBounds(0, 0, 780, 500);
    pages = NewControl<TPageControl>(this, this, u"PageControl_Main", Bounds(0, 0, 200, 200));
    pages->SetAlign(TAlign::alClient);
    for (const char16_t* caption : {u"Analyze", u"Review", u"Settings", u"Help"}) {
      auto* sheet = new TTabSheet(this);
      sheet->SetName(UnicodeString(u"TabSheet_") + caption);
      sheet->SetCaption(caption);
      sheet->SetPageControl(pages);
      sheets.push_back(sheet);
    }
    TTabSheet* analyze = sheets[0];
    status = NewControl<TPanel>(this, analyze, u"Panel_Status", Bounds(0, 0, 100, 45));
    status->SetAlign(TAlign::alBottom);
    statusBar = NewControl<TStatusBar>(this, status, u"StatusBar_Analyse", Bounds(0, 0, 100, 19));
    statusBar->Panels().Add()->SetWidth(50);
    progress = NewControl<TProgressBar>(this, status, u"ProgressBar_Analyse", Bounds(0, 0, 300, 25));
    cancel = NewControl<TButton>(this, status, u"Button_ProgressCancel", Bounds(301, 0, 75, 25), u"Cancel");
    left = NewControl<TPanel>(this, analyze, u"Panel_Left", Bounds(0, 0, 150, 100));
    left->SetAlign(TAlign::alLeft);
    check = NewControl<TCheckBox>(this, left, u"CheckBox_Scan", Bounds(8, 8, 130, 17), u"Registry Scan enabled?");
    list = NewControl<TListBox>(this, left, u"ListBox_Sections", Bounds(8, 30, 130, 60));
    splitter = NewControl<TSplitter>(this, analyze, u"Splitter_Left", Bounds(150, 0, 3, 100));
    splitter->SetAlign(TAlign::alLeft);
    client = NewControl<TPanel>(this, analyze, u"Panel_Client", Bounds(200, 0, 100, 100));
    client->SetAlign(TAlign::alClient);
    tree = NewControl<TTreeView>(this, client, u"TreeView_Review", Bounds(0, 0, 150, 100));
    tree->SetAlign(TAlign::alLeft);
    memo = NewControl<TMemo>(this, client, u"Memo_Info", Bounds(0, 0, 100, 100));
    memo->SetAlign(TAlign::alClient);
    memo->SetReadOnly(true);
    memo->SetScrollBars(TScrollStyle::ssVertical);
    rich = NewControl<TRichEdit>(this, sheets[3], u"RichEdit_Readme", Bounds(0, 0, 100, 100));
    rich->SetAlign(TAlign::alClient);
    password = NewControl<TEdit>(this, sheets[2], u"Edit_Password", Bounds(8, 8, 120, 21));
    password->SetPasswordChar(u'*');
  }
  void Show() {
    SetAlign(TAlign::alClient);
    SetParent(&HostForm());
  }
  void Hide() {}
  TPageControl* pages;
  std::vector<TTabSheet*> sheets;
  TPanel* status;
  TStatusBar* statusBar;
  TProgressBar* progress;
  TButton* cancel;
  TPanel* left;
  TCheckBox* check;
  TListBox* list;
  TSplitter* splitter;
  TPanel* client;
  TTreeView* tree;
  TMemo* memo;
  TRichEdit* rich;
  TEdit* password;
};

TEST(ComponentName, EveryWindowCarriesItsNameForAnotherProcessToFind) {
  MainForm form;
  form.Show();
  std::vector<TWinControl*> windowed;
  for (int i = 0; i < form.ComponentCount(); ++i)
    if (auto* w = dynamic_cast<TWinControl*>(form.Components(i))) windowed.push_back(w);
  windowed.push_back(&form);
  windowed.push_back(&HostForm());
  ASSERT_GE(windowed.size(), 18u);
  for (TWinControl* w : windowed) {
    SCOPED_TRACE(ToUtf8(w->Name()));
    EXPECT_EQ(WindowComponentName(w->Handle()), w->Name());
    EXPECT_EQ(FindControlWindow(HostForm().Handle(), w->Name()), w->Handle());
  }
  // Found without regard to case; a rename shows at once; the name goes with the window.
  EXPECT_EQ(FindControlWindow(form.Handle(), u"treeview_review"), form.tree->Handle());
  form.tree->SetName(u"TreeView_VclNameProbe");
  EXPECT_EQ(FindControlWindow(form.Handle(), u"TreeView_VclNameProbe"), form.tree->Handle());
  EXPECT_EQ(FindControlWindow(form.Handle(), u"TreeView_Review"), nullptr);
  EXPECT_NE(GlobalFindAtomW(L"TreeView_VclNameProbe"), 0);
  form.tree->DestroyHandle();
  EXPECT_EQ(GlobalFindAtomW(L"TreeView_VclNameProbe"), 0);
  form.Hide();
}

TEST(Layout, PanelsAlignInsideTheirBevelsAndTheSplitterResizesItsNeighbour) {
  MainForm form;
  form.Show();
  TRect page = form.sheets[0]->ClientRect();
  // The status panel at the bottom, the left panel, the splitter and the client panel.
  EXPECT_EQ(form.status->BoundsRect(), (TRect{0, page.Bottom - 45, page.Right, page.Bottom}));
  EXPECT_EQ(form.left->BoundsRect(), (TRect{0, 0, 150, page.Bottom - 45}));
  EXPECT_EQ(form.splitter->BoundsRect(), (TRect{150, 0, 153, page.Bottom - 45}));
  EXPECT_EQ(form.client->Left(), 153);
  EXPECT_EQ(form.client->Width(), page.Right - 153);
  // Children of a panel stay inside its raised bevel; wider border and bevels push them in.
  TRect inner = form.client->ClientRect();
  EXPECT_EQ(form.memo->BoundsRect(), (TRect{151, 1, inner.Right - 1, inner.Bottom - 1}));
  form.client->SetBevelInner(TPanelBevel::bvLowered);
  form.client->SetBorderWidth(2);
  EXPECT_EQ(form.client->EdgeWidth(), 4);
  EXPECT_EQ(form.tree->BoundsRect(), (TRect{4, 4, 154, inner.Bottom - 4}));
  // The splitter: wider, then never below MinSize.
  EXPECT_EQ(form.splitter->FindControl(), form.left);
  EXPECT_EQ(form.splitter->MoveBy(40), 40);
  EXPECT_EQ(form.left->Width(), 190);
  EXPECT_EQ(form.client->Left(), 193);
  EXPECT_EQ(form.splitter->MoveBy(-500), -(190 - form.splitter->MinSize));
  EXPECT_EQ(form.left->Width(), form.splitter->MinSize);
  // A hidden aligned control gives its place to the others.
  form.status->Hide();
  EXPECT_EQ(form.left->Height(), page.Bottom);
  form.Hide();
}

TEST(CheckBox, SpaceAndClicksToggleItAndRaiseOnClickButCodeDoesNot) {
  MainForm form;
  form.Show();
  TCheckBox* box = form.check;
  int clicks = 0;
  std::vector<bool> seenOnMouseUp;
  box->OnClick = [&](TObject*) { ++clicks; };
  box->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { seenOnMouseUp.push_back(box->Checked()); };
  box->SetChecked(true);
  EXPECT_EQ(clicks, 0);
  box->SetChecked(false);
  box->SetFocus();
  Application().ProcessMessages();
  PostMessageW(box->Handle(), WM_KEYDOWN, VK_SPACE, 0x00390001);
  PostMessageW(box->Handle(), WM_KEYUP, VK_SPACE, 0xC0390001);
  Application().ProcessMessages();
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(clicks, 1);
  // A click: the state has changed by the time OnMouseUp runs.
  SendMessageW(box->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  SendMessageW(box->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(seenOnMouseUp, std::vector<bool>{false});
  // The state outlives the window.
  box->SetChecked(true);
  box->RecreateWnd();
  EXPECT_TRUE(box->Checked());
  form.Hide();
}

TEST(PageControl, TheActivePagesSheetIsTheOneShownAndTabChangesAreReported) {
  MainForm form;
  form.Show();
  TPageControl* pc = form.pages;
  ASSERT_EQ(pc->PageCount(), 4);
  auto shown = [&] {
    std::vector<int> v;
    for (int i = 0; i < pc->PageCount(); ++i)
      if (IsWindowVisible(pc->Pages(i)->Handle())) v.push_back(i);
    return v;
  };
  EXPECT_EQ(pc->ActivePage(), form.sheets[0]);
  EXPECT_EQ(shown(), std::vector<int>{0});
  TRect display = pc->DisplayRect();
  EXPECT_EQ(form.sheets[2]->BoundsRect(), display);
  EXPECT_EQ(SendMessageW(pc->Handle(), TCM_GETITEMCOUNT, 0, 0), 4);
  int changes = 0;
  bool allow = true;
  pc->OnChange = [&](TObject*) { ++changes; };
  pc->OnChanging = [&](TObject*, bool& a) { a = allow; };
  pc->SetActivePage(form.sheets[2]);  // from code: no event
  EXPECT_EQ(shown(), std::vector<int>{2});
  EXPECT_EQ(changes, 0);
  // The user picks a tab (what a click, or a driver's TCM_SETCURFOCUS, does).
  SendMessageW(pc->Handle(), TCM_SETCURFOCUS, 1, 0);
  EXPECT_EQ(pc->ActivePage(), form.sheets[1]);
  EXPECT_EQ(shown(), std::vector<int>{1});
  EXPECT_EQ(changes, 1);
  allow = false;
  SendMessageW(pc->Handle(), TCM_SETCURFOCUS, 3, 0);
  EXPECT_EQ(pc->ActivePage(), form.sheets[1]);
  EXPECT_EQ(changes, 1);
  // A page without a tab: the tabs after it move up, and it cannot be shown.
  form.sheets[0]->SetTabVisible(false);
  EXPECT_EQ(SendMessageW(pc->Handle(), TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(form.sheets[3]->TabIndex(), 2);
  pc->SetActivePage(form.sheets[0]);
  EXPECT_EQ(pc->ActivePage(), form.sheets[1]);
  allow = true;
  SendMessageW(pc->Handle(), TCM_SETCURFOCUS, 2, 0);
  EXPECT_EQ(pc->ActivePage(), form.sheets[3]);
  form.Hide();
}

TEST(TreeView, AddSelectAndClearReportEachSelectionChange) {
  MainForm form;
  TTreeView* tv = form.tree;
  // Nodes made before the window exists come into it.
  int tag = 7;
  TTreeNode* result = tv->Items().AddObject(nullptr, u"Analysis 1", &tag);
  TTreeNode* reg = tv->Items().AddChild(result, u"Registry");
  for (const char16_t* c : {u"Added Registry", u"Deleted Registry", u"Modified Registry"}) tv->Items().AddChild(reg, c);
  TTreeNode* files = tv->Items().Add(reg, u"Files");
  form.Show();
  EXPECT_EQ(SendMessageW(tv->Handle(), TVM_GETCOUNT, 0, 0), 6);
  EXPECT_EQ(tv->Items().Count(), 6);
  EXPECT_EQ(tv->Items().Item(5), files);
  EXPECT_EQ(files->Parent(), result);
  EXPECT_EQ(reg->Item(1)->Level(), 2);
  EXPECT_EQ(reg->Item(1)->Text(), u"Deleted Registry");
  // Expanded from code: the window shows the children.
  result->Expand(true);
  EXPECT_TRUE(reg->Expanded());
  EXPECT_NE(SendMessageW(tv->Handle(), TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(reg->ItemId()), TVIS_EXPANDED) &
                TVIS_EXPANDED,
            0u);
  TTreeNode* second = tv->Items().Add(result, u"Analysis 2");
  EXPECT_EQ(second->Index(), 1);
  EXPECT_EQ(result->Data, &tag);

  std::vector<TTreeNode*> changes;
  tv->OnChange = [&](TObject*, TTreeNode* node) { changes.push_back(node); };
  tv->SetSelected(reg->Item(0));
  EXPECT_EQ(tv->Selected(), reg->Item(0));
  // What a driver in another process does: select an item by its handle.
  SendMessageW(tv->Handle(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(files->ItemId()));
  EXPECT_EQ(tv->Selected(), files);
  EXPECT_EQ(changes, (std::vector<TTreeNode*>{reg->Item(0), files}));
  // Deleting the selected node moves the selection off it.
  files->Delete();
  EXPECT_EQ(tv->Items().Count(), 6);
  EXPECT_NE(tv->Selected(), files);
  ASSERT_GE(changes.size(), 3u);
  changes.clear();
  tv->Items().Clear();
  EXPECT_EQ(changes, std::vector<TTreeNode*>{nullptr});
  EXPECT_EQ(tv->Selected(), nullptr);
  EXPECT_EQ(tv->Items().Count(), 0);
  EXPECT_EQ(SendMessageW(tv->Handle(), TVM_GETCOUNT, 0, 0), 0);
  // Clearing an empty tree reports nothing.
  tv->Items().Clear();
  EXPECT_EQ(changes.size(), 1u);
  form.Hide();
}

TEST(ProgressBar, MarqueeRunsByItselfAndNormalShowsThePositionAgain) {
  MainForm form;
  form.Show();
  TProgressBar* pb = form.progress;
  pb->SetPosition(40);
  pb->SetStyle(TProgressBarStyle::pbstMarquee);
  EXPECT_NE(GetWindowLongPtrW(pb->Handle(), GWL_STYLE) & PBS_MARQUEE, 0);
  pb->SetStyle(TProgressBarStyle::pbstNormal);
  EXPECT_EQ(GetWindowLongPtrW(pb->Handle(), GWL_STYLE) & PBS_MARQUEE, 0);
  EXPECT_EQ(pb->Position(), 40);
  EXPECT_EQ(SendMessageW(pb->Handle(), PBM_GETPOS, 0, 0), 40);
  pb->SetPosition(250);  // kept within the range
  EXPECT_EQ(pb->Position(), 100);
  pb->SetStep(30);
  pb->StepIt();
  EXPECT_EQ(pb->Position(), 30);
  // Made in marquee style: it runs as soon as the window exists.
  TProgressBar early(nullptr);
  early.SetStyle(TProgressBarStyle::pbstMarquee);
  early.SetParent(form.status);
  EXPECT_NE(GetWindowLongPtrW(early.Handle(), GWL_STYLE) & PBS_MARQUEE, 0);
  form.Hide();
}

TEST(StatusBar, PanelTextIsWhatTheWindowAnswers) {
  MainForm form;
  form.Show();
  form.statusBar->Panels()[0]->SetText(u"Snapshot successfully created.");
  wchar_t text[64] = {};
  GetWindowTextW(form.statusBar->Handle(), text, 64);
  EXPECT_EQ(std::wstring(text), L"Snapshot successfully created.");
  EXPECT_EQ(SendMessageW(form.statusBar->Handle(), SB_GETPARTS, 0, 0), 1);
  form.statusBar->SetSimplePanel(true);
  form.statusBar->SetSimpleText(u"simple");
  EXPECT_EQ(SendMessageW(form.statusBar->Handle(), SB_ISSIMPLE, 0, 0), TRUE);
  form.Hide();
}

TEST(Memo, LinesAreTheTextAndEnterMakesANewLine) {
  MainForm form;
  form.Show();
  TStrings& lines = form.memo->Lines();
  lines.Clear();
  lines.Add(u"");
  lines.Add(u"Protocolname: test");
  lines.Add(u"third");
  EXPECT_EQ(lines.Count(), 3);
  EXPECT_EQ(form.memo->Text(), u"\r\nProtocolname: test\r\nthird\r\n");
  lines.Delete(0);
  EXPECT_EQ(lines[0], u"Protocolname: test");
  EXPECT_NE(GetWindowLongPtrW(form.memo->Handle(), GWL_STYLE) & ES_MULTILINE, 0);
  EXPECT_NE(GetWindowLongPtrW(form.memo->Handle(), GWL_STYLE) & WS_VSCROLL, 0);
  // A memo keeps Enter for itself; Esc still reaches the form.
  MSG enter{form.memo->Handle(), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
  EXPECT_NE(SendMessageW(form.memo->Handle(), WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter)) &
                DLGC_WANTALLKEYS,
            0);
  // A password edit shows stars.
  EXPECT_EQ(SendMessageW(form.password->Handle(), EM_GETPASSWORDCHAR, 0, 0), u'*');
  form.password->SetText(u"secret");
  EXPECT_EQ(form.password->Text(), u"secret");
  form.Hide();
}

TEST(RichEdit, LoadsRichTextFromAFile) {
  MainForm form;
  form.Show();
  const char* path = "vcl_readme_test.rtf";
  FILE* f = std::fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("{\\rtf1\\ansi{\\fonttbl{\\f0 Tahoma;}}\\f0 Hello {\\b bold} world\\par second line\\par}", f);
  std::fclose(f);
  form.rich->Lines().LoadFromFile(u"vcl_readme_test.rtf");
  std::remove(path);
  TStrings& lines = form.rich->Lines();
  ASSERT_GE(lines.Count(), 2);
  EXPECT_EQ(lines[0], u"Hello bold world");
  EXPECT_EQ(lines[1], u"second line");
  // The rich text is not shown as its source.
  EXPECT_EQ(form.rich->Text().find(u"\\rtf"), UnicodeString::npos);
  // A missing document: a line of its own instead.
  lines.Clear();
  lines.Add(u"ReadMe.rtf not found.");
  EXPECT_EQ(lines.Count(), 1);
  EXPECT_EQ(lines[0], u"ReadMe.rtf not found.");
  form.Hide();
}

TEST(ListBox, SeveralEntriesSelectableAndClicksReported) {
  MainForm form;
  TListBox* lb = form.list;
  for (const char16_t* s : {u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE", u"HKEY_USERS"}) lb->AddItem(s);
  lb->SetMultiSelect(true);
  lb->SetSelected(0, true);
  lb->SetSelected(2, true);
  form.Show();  // the selection made before the window comes into it
  EXPECT_TRUE(lb->Selected(0));
  EXPECT_FALSE(lb->Selected(1));
  EXPECT_TRUE(lb->Selected(2));
  EXPECT_EQ(lb->SelCount(), 2);
  int clicks = 0;
  lb->OnClick = [&](TObject*) { ++clicks; };
  // A click on the second entry toggles it on, the others stay.
  TRect r = lb->ItemRect(1);
  SendMessageW(lb->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.Left + 2, r.Top + 2));
  SendMessageW(lb->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(r.Left + 2, r.Top + 2));
  EXPECT_EQ(lb->SelCount(), 3);
  EXPECT_EQ(clicks, 1);
  lb->ClearSelection();
  EXPECT_EQ(lb->SelCount(), 0);
  form.Hide();
}

// The window's pixels as the screen shows them, kept as a .bmp beside the test program;
// answers how many different colours it holds.
size_t SaveWindowShot(HWND window, const std::string& path) {
  RECT r;
  GetWindowRect(window, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return 0;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;  // bottom-up, as the file stores it
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const auto* px = static_cast<const std::uint32_t*>(bits);
  std::vector<std::uint32_t> colours(px, px + static_cast<size_t>(w) * static_cast<size_t>(h));
  std::string file;
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::uint32_t size = 14 + 40 + static_cast<std::uint32_t>(colours.size() * 4);
  file += "BM";
  put(size, 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(static_cast<std::uint32_t>(w), 4);
  put(static_cast<std::uint32_t>(h), 4);
  put(1, 2);
  put(32, 2);
  for (int i = 0; i < 6; ++i) put(0, 4);
  for (std::uint32_t c : colours) put(c, 4);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  std::sort(colours.begin(), colours.end());
  return static_cast<size_t>(std::unique(colours.begin(), colours.end()) - colours.begin());
}

TEST(Screenshot, EachPageAsAPersonSeesIt) {
  MainForm form;
  form.Show();
  form.statusBar->Panels()[0]->SetText(u"Snapshot successfully created.");
  form.tree->Items().AddChild(form.tree->Items().Add(nullptr, u"Analysis"), u"Registry")->MakeVisible();
  form.memo->Lines().Add(u"Protocolname: Analysis");
  form.rich->Lines().Add(u"ReadMe.rtf not found. Reinstalling the application may fix the problem");
  form.progress->SetStyle(TProgressBarStyle::pbstMarquee);
  for (int i = 0; i < form.pages->PageCount(); ++i) {
    form.pages->SetActivePageIndex(i);
    RedrawWindow(HostForm().Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Application().ProcessMessages();
    std::string name = "vcl_page_" + ToUtf8(form.pages->ActivePage()->Caption()) + ".bmp";
    EXPECT_GT(SaveWindowShot(HostForm().Handle(), name), 3u) << name;
  }
}

TEST(FileDialog, FilterBecomesTheSystemsDoubleNulList) {
  using namespace std::string_literals;
  struct Case {
    std::u16string filter;
    std::u16string list;
  };
  const Case cases[] = {
      {u"Registry file *.reg|*.reg", u"Registry file *.reg\0*.reg\0\0"s},
      {u"Text|*.txt|All|*.*", u"Text\0*.txt\0All\0*.*\0\0"s},
      {u"Text|*.txt|", u"Text\0*.txt\0\0"s},
      {u"", u"\0\0"s},
  };
  for (const Case& c : cases) EXPECT_EQ(FileDialogFilterList(c.filter), c.list);
  EXPECT_EQ(FileDialogFlags({TOpenOption::ofOverwritePrompt, TOpenOption::ofHideReadOnly}),
            static_cast<unsigned>(OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY));
}

}  // namespace
}  // namespace fw
