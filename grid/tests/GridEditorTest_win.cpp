// The grid's in-place editors under Wine: the column's own editor made with the column and
// set up from it, a program's own editor control, and whose events the editor keeps.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/rtl/StrUtils.h"
#include "framework/vcl/Edit.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonEdit.h"
#include "grid/TabulonGrid.h"

using namespace tabulon;

namespace {

class EditorFrame : public fw::TCustomControl {
 public:
  using fw::TCustomControl::TCustomControl;
};

// An editor of the width given at the top left of a hidden frame.
TTabulonEdit* EditorOn(EditorFrame& frame, int width) {
  frame.SetVisible(false);
  frame.SetBounds(0, 0, 300, 100);
  auto* edit = new TTabulonEdit(&frame);
  edit->SetParent(&frame);
  edit->SetBounds(0, 0, width, 24);
  return edit;
}

bool IsShown(HWND w) { return (GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0; }

class GridEditors : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = std::make_unique<EditorFrame>(nullptr);
    frame_->SetVisible(false);
    frame_->SetBounds(0, 0, 400, 300);
    grid = new TTabulon(frame_.get());
    grid->SetParent(frame_.get());
    grid->SetBounds(0, 0, 300, 200);
    grid->SetOptions({TGridOption::goHeader, TGridOption::goGrid});
    text = grid->Columns().Add<TTabulonTextColumn>(u"Text");
    text->SetOptions(text->Options() + TColumnOptions{TColumnOption::coEditing});
    for (int r = 0; r < 5; ++r) grid->SetCellText(0, grid->AddRow(1), u"t" + fw::IntToStr(r));
    grid->OnEdit = [this](fw::TObject*, int, int, const UnicodeString& value) { edits.push_back(value); };
    grid->HandleNeeded();
  }

  void Type(HWND w, const char16_t* chars) {
    for (const char16_t* p = chars; *p; ++p) SendMessageW(w, WM_CHAR, *p, 0);
  }

  std::unique_ptr<EditorFrame> frame_;
  TTabulon* grid = nullptr;
  TTabulonTextColumn* text = nullptr;
  std::vector<UnicodeString> edits;
};

// A password column is edited behind its password character, within its MaxLength, and
// the text starts one pixel in from the editor's left edge.
TEST_F(GridEditors, OwnEditorIsSetUpFromTheColumn) {
  text->SetPasswordChar(u'*');
  text->SetMaxLength(5);
  text->SetAlignment(TAlignment::taRightJustify);
  grid->EditCell(0, 1, u"");
  ASSERT_NE(grid->EditorControl(), nullptr);
  HWND e = grid->EditorControl()->Handle();
  EXPECT_EQ(SendMessageW(e, EM_GETPASSWORDCHAR, 0, 0), u'*');
  EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 5);
  EXPECT_EQ(LOWORD(SendMessageW(e, EM_GETMARGINS, 0, 0)), 1);
  EXPECT_NE(GetWindowLongW(e, GWL_STYLE) & ES_RIGHT, 0);
  EXPECT_EQ(GetWindowLongW(e, GWL_STYLE) & WS_BORDER, 0);
  EXPECT_EQ(GetWindowLongW(e, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  EXPECT_EQ(grid->EditorControl()->Text(), u"t1");
}

// The editor exists as soon as the column does: what a program sets on it beforehand (its
// glyph, its own change handler) is what the grid edits with.
TEST_F(GridEditors, ColumnsOwnEditorIsMadeWithTheColumnAndKept) {
  auto* own = dynamic_cast<TTabulonEdit*>(text->Editor);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Owner(), text);
  fw::TBitmap glyph;
  glyph.SetSize(10, 10);
  own->SetGlyph(glyph);
  int changes = 0;
  own->OnChange = [&](fw::TObject*) { ++changes; };
  grid->EditCell(0, 2, u"");
  EXPECT_EQ(grid->EditorControl(), own);
  EXPECT_TRUE(own->HasGlyph());
  EXPECT_TRUE(IsShown(own->Handle()));
  edits.clear();
  changes = 0;
  Type(own->Handle(), u"ab");
  EXPECT_EQ(edits.size(), 2u);  // the grid's OnEdit
  EXPECT_EQ(changes, 2);        // and the program's own handler, not replaced
  SendMessageW(own->Handle(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_FALSE(grid->Editing());
  EXPECT_EQ(grid->CellText(0, 2), u"t2ab");
  EXPECT_EQ(text->Editor, own);
}

// A program's own edit control of any edit class is the one the grid edits with; the
// grid's handling comes first and the program's handlers still run, and come back
// untouched when the edit ends.
TEST_F(GridEditors, ProgramsEditControlIsUsedAsItIs) {
  auto* plain = new fw::TEdit(frame_.get());
  plain->SetVisible(false);
  int changes = 0, keys = 0;
  plain->OnChange = [&](fw::TObject*) { ++changes; };
  plain->OnKeyDown = [&](fw::TObject*, fw::Word&, fw::TShiftState) { ++keys; };
  text->SetInplaceEdit(plain);
  grid->EditCell(0, 3, u"");
  ASSERT_EQ(grid->EditorControl(), plain);
  EXPECT_TRUE(IsShown(plain->Handle()));
  edits.clear();
  changes = 0;
  Type(plain->Handle(), u"q");
  EXPECT_EQ(edits.size(), 1u);
  EXPECT_EQ(changes, 1);
  SendMessageW(plain->Handle(), WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(keys, 1);
  SendMessageW(plain->Handle(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_FALSE(grid->Editing());
  EXPECT_EQ(grid->CellText(0, 3), u"t3q");
  // Detached: only the program's handler hears the control.
  edits.clear();
  changes = 0;
  plain->SetText(u"zz");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(edits.empty());
  // The program frees its control: the column and the grid forget it.
  grid->EditCell(0, 1, u"");
  delete plain;
  EXPECT_EQ(text->InplaceEdit(), nullptr);
  EXPECT_EQ(grid->EditorControl(), nullptr);
}

// With goInplaceEditEvents a program's own editor keeps its events: the grid raises no
// OnEdit and leaves Enter to the editor; without it the grid takes part.
TEST_F(GridEditors, InplaceEditEventsLeaveTheEditorItsOwn) {
  auto* mine = new TTabulonEdit(frame_.get());
  mine->SetVisible(false);
  int changes = 0;
  mine->OnChange = [&](fw::TObject*) { ++changes; };
  text->SetInplaceEdit(mine);
  struct Case {
    bool option;
    size_t gridEdits;
    bool editingAfterEnter;
  };
  for (Case c : {Case{true, 0, true}, Case{false, 2, false}}) {
    SCOPED_TRACE(c.option);
    TGridOptions o = grid->Options();
    if (c.option) o.Include(TGridOption::goInplaceEditEvents);
    else o.Exclude(TGridOption::goInplaceEditEvents);
    grid->SetOptions(o);
    grid->EndEditing();
    grid->EditCell(0, 4, u"");
    ASSERT_EQ(grid->EditorControl(), mine);
    edits.clear();
    changes = 0;
    Type(mine->Handle(), u"xy");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(edits.size(), c.gridEdits);
    SendMessageW(mine->Handle(), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(grid->Editing(), c.editingAfterEnter);
  }
}

// A key released in the editor reaches the grid's own key-up handling (its OnKeyUp) while
// the grid has hooked the editor, for the column's editor and for a program's edit control
// (whose own handler still hears it); once editing ended the grid hears nothing.
TEST_F(GridEditors, KeyReleasesInTheEditorReachTheGrid) {
  std::vector<fw::Word> gridKeys;
  grid->OnKeyUp = [&](fw::TObject* sender, fw::Word& key, fw::TShiftState) {
    EXPECT_EQ(sender, grid);
    gridKeys.push_back(key);
  };
  auto* plain = new fw::TEdit(frame_.get());
  plain->SetVisible(false);
  int ownKeys = 0;
  plain->OnKeyUp = [&](fw::TObject*, fw::Word&, fw::TShiftState) { ++ownKeys; };
  for (bool program : {false, true}) {
    SCOPED_TRACE(program);
    if (program) text->SetInplaceEdit(plain);
    grid->EditCell(0, program ? 2 : 1, u"");
    ASSERT_NE(grid->EditorControl(), nullptr);
    HWND e = grid->EditorControl()->Handle();
    gridKeys.clear();
    SendMessageW(e, WM_KEYUP, 'K', 0);
    SendMessageW(e, WM_KEYUP, VK_LEFT, 0);
    EXPECT_EQ(gridKeys, (std::vector<fw::Word>{'K', VK_LEFT}));
    grid->EndEditing();
    gridKeys.clear();
    SendMessageW(e, WM_KEYUP, 'K', 0);
    EXPECT_TRUE(gridKeys.empty());
  }
  EXPECT_EQ(ownKeys, 3);
}

// The editor is moved and shown in one step that leaves the redrawing to the grid's own
// invalidation, unless the column kind asks for the placement with redrawing.
struct PlacementRecordingEdit : TTabulonEdit {
  using TTabulonEdit::TTabulonEdit;
  void WMWindowPosChanged(fw::TMessage& m) override {
    auto* wp = reinterpret_cast<WINDOWPOS*>(m.LParam);
    if (wp && (wp->flags & SWP_SHOWWINDOW)) shows.push_back((wp->flags & SWP_NOREDRAW) != 0);
    TTabulonEdit::WMWindowPosChanged(m);
  }
  std::vector<bool> shows;  // per show: without redrawing
};

struct PlacedTextColumn : TTabulonTextColumn {
  explicit PlacedTextColumn(fw::TComponent* owner) : TTabulonTextColumn(owner) {
    delete Editor;
    Editor = nullptr;
    CreateEditor();
  }
  TInplaceEditClass GetInplaceEditClass() const override {
    return [](TTabulonCustomColumn* c) -> fw::TComponent* {
      auto* e = new PlacementRecordingEdit(c);
      e->SetVisible(false);
      return e;
    };
  }
  int GetColumnFlags() const override { return TTabulonTextColumn::GetColumnFlags() | extra; }
  int extra = 0;
};

TEST_F(GridEditors, EditorPlacementRedrawsOnlyForColumnsThatAskForIt) {
  frame_->SetVisible(true);  // a hidden parent's children are never redrawn
  auto* col = grid->Columns().Add<PlacedTextColumn>(u"Placed");
  col->SetOptions(col->Options() + TColumnOptions{TColumnOption::coEditing});
  auto& editor = static_cast<PlacementRecordingEdit&>(*col->Editor);
  for (int extra : {0, static_cast<int>(cfEditorPlacement)}) {
    SCOPED_TRACE(extra);
    col->extra = extra;
    editor.shows.clear();
    grid->EditCell(col->GetIndex(), 1, u"");
    ASSERT_EQ(grid->EditorControl(), &editor);
    EXPECT_EQ(editor.shows, std::vector<bool>{extra == 0});
    TRect expected = grid->EditorRect();
    EXPECT_EQ(editor.BoundsRect(), expected);
    EXPECT_TRUE(editor.Visible());
    EXPECT_TRUE(IsShown(editor.Handle()));
    grid->EndEditing();
    EXPECT_FALSE(IsShown(editor.Handle()));
  }
}

// Moving or sizing the editor repaints it and its left strip; so do focus changes.
TEST(InplaceEditor, MovingRepaintsTheEditorAndItsStrip) {
  EditorFrame frame(nullptr);
  frame.SetBounds(0, 0, 300, 100);
  frame.SetVisible(true);
  auto* edit = new TTabulonEdit(&frame);
  edit->SetParent(&frame);
  edit->SetBounds(0, 0, 200, 24);
  edit->SetShowPreview(true);
  edit->SetVisible(true);
  UpdateWindow(edit->Handle());
  UpdateWindow(edit->Info()->Handle());
  ASSERT_FALSE(GetUpdateRect(edit->Handle(), nullptr, FALSE));
  ASSERT_FALSE(GetUpdateRect(edit->Info()->Handle(), nullptr, FALSE));
  SetWindowPos(edit->Handle(), nullptr, 5, 5, 200, 24, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  EXPECT_TRUE(GetUpdateRect(edit->Handle(), nullptr, FALSE));
  EXPECT_TRUE(GetUpdateRect(edit->Info()->Handle(), nullptr, FALSE));
  // Gaining or losing the focus repaints the strip (its preview may show the focus).
  for (UINT msg : {WM_SETFOCUS, WM_KILLFOCUS}) {
    SCOPED_TRACE(msg);
    UpdateWindow(edit->Info()->Handle());
    ASSERT_FALSE(GetUpdateRect(edit->Info()->Handle(), nullptr, FALSE));
    SendMessageW(edit->Handle(), msg, 0, 0);
    EXPECT_TRUE(GetUpdateRect(edit->Info()->Handle(), nullptr, FALSE));
  }
}

// Keys pressed in the editor go through the grid's editing keys and then the grid's own
// key handling: its OnKeyDown hears them, the arrows stay with the editor, Page Down
// moves the selection, and Tab applies the edit and moves to the next cell.
TEST_F(GridEditors, KeysPressedInTheEditorReachTheGrid) {
  grid->Columns().Add<TTabulonTextColumn>(u"Second");
  for (int r = 0; r < 30; ++r) grid->SetCellText(0, grid->AddRow(1), u"r" + fw::IntToStr(r));
  std::vector<fw::Word> gridKeys;
  grid->OnKeyDown = [&](fw::TObject*, fw::Word& key, fw::TShiftState) { gridKeys.push_back(key); };
  grid->SelectCell(0, 1, false, true, {});
  grid->EditCell(0, 1, u"");
  HWND e = grid->EditorControl()->Handle();
  SendMessageW(e, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_TRUE(grid->Editing());
  EXPECT_EQ(grid->SelectedRow, 1);
  Type(e, u"!");
  SendMessageW(e, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_FALSE(grid->Editing());
  EXPECT_EQ(grid->CellText(0, 1), u"t1!");
  EXPECT_EQ(grid->SelectedColumn, 1);
  grid->SelectCell(0, 1, false, true, {});
  grid->EditCell(0, 1, u"");
  e = grid->EditorControl()->Handle();
  SendMessageW(e, WM_KEYDOWN, VK_NEXT, 0);
  EXPECT_GT(grid->SelectedRow, 1);
  EXPECT_EQ(gridKeys, (std::vector<fw::Word>{VK_DOWN, VK_TAB, VK_NEXT}));
}

// Characters typed into the editor reach the grid's own key-press handling (its
// OnKeyPress), for the column's editor and for a program's edit control; a key the grid's
// handler clears stays out of the editor. The key that started editing is heard once.
TEST_F(GridEditors, CharactersTypedInTheEditorReachTheGrid) {
  std::u16string heard;
  grid->OnKeyPress = [&](fw::TObject* sender, fw::WideChar& key) {
    EXPECT_EQ(sender, grid);
    heard += key;
    if (key == u'x') key = 0;
  };
  auto* plain = new fw::TEdit(frame_.get());
  plain->SetVisible(false);
  for (bool program : {false, true}) {
    SCOPED_TRACE(program);
    if (program) text->SetInplaceEdit(plain);
    grid->SelectCell(0, program ? 2 : 1, false, true, {});
    heard.clear();
    SendMessageW(grid->Handle(), WM_CHAR, u'a', 0);  // starts editing with that key
    ASSERT_TRUE(grid->Editing());
    ASSERT_NE(grid->EditorControl(), nullptr);
    Type(grid->EditorControl()->Handle(), u"bxc");
    EXPECT_EQ(heard, u"abxc");
    EXPECT_EQ(grid->EditorControl()->Text(), u"abc");
    grid->EndEditing();
  }
}

// The editor a column sets up is a grid's editor: Enter and Esc stay with it (the grid
// applies or drops the edit) instead of pressing the dialog's default or cancel button,
// which a free-standing editor leaves them to. Tab is wanted only with WantTabs.
TEST_F(GridEditors, GridsEditorKeepsEnterAndEscFromTheDialog) {
  auto code = [](HWND w, WPARAM vk) {
    MSG msg{w, WM_KEYDOWN, vk, 0, 0, {0, 0}};
    return static_cast<LRESULT>(SendMessageW(w, WM_GETDLGCODE, vk, reinterpret_cast<LPARAM>(&msg)));
  };
  auto* alone = new TTabulonEdit(frame_.get());
  alone->SetParent(frame_.get());
  HWND a = alone->Handle();
  grid->EditCell(0, 1, u"");
  ASSERT_NE(grid->EditorControl(), nullptr);
  HWND e = grid->EditorControl()->Handle();
  struct Case {
    HWND window;
    WPARAM key;
    LRESULT wanted, unwanted;
  };
  const Case cases[] = {
      {a, VK_RETURN, DLGC_WANTARROWS, DLGC_WANTMESSAGE},
      {a, VK_ESCAPE, DLGC_WANTARROWS, DLGC_WANTMESSAGE},
      {a, VK_TAB, DLGC_WANTARROWS, DLGC_WANTTAB | DLGC_WANTMESSAGE},
      {e, VK_RETURN, DLGC_WANTARROWS | DLGC_WANTMESSAGE, 0},
      {e, VK_ESCAPE, DLGC_WANTARROWS | DLGC_WANTMESSAGE, 0},
      {e, VK_TAB, DLGC_WANTARROWS, DLGC_WANTTAB | DLGC_WANTMESSAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.window == a ? "alone " : "grid's ") << c.key);
    LRESULT got = code(c.window, c.key);
    EXPECT_EQ(got & c.wanted, c.wanted);
    EXPECT_EQ(got & c.unwanted, 0);
  }
  alone->WantTabs = true;
  EXPECT_NE(code(a, VK_TAB) & DLGC_WANTTAB, 0);
}

// A text column's editor passes no Enter, Esc or Tab character to the edit control (which
// would only beep), also the one of the Enter that has just closed it; the editor's own
// OnKeyPress still hears them. A free-standing editor passes them on.
struct CharRecordingEdit : TTabulonEdit {
  using TTabulonEdit::TTabulonEdit;
  void DefaultHandler(fw::TMessage& m) override {
    if (m.Msg == WM_CHAR) chars.push_back(static_cast<char16_t>(m.WParam));
    TTabulonEdit::DefaultHandler(m);
  }
  std::vector<char16_t> chars;
};

struct RecordingTextColumn : TTabulonTextColumn {
  explicit RecordingTextColumn(fw::TComponent* owner) : TTabulonTextColumn(owner) {
    delete Editor;
    Editor = nullptr;
    CreateEditor();
  }
  TInplaceEditClass GetInplaceEditClass() const override {
    return [](TTabulonCustomColumn* c) -> fw::TComponent* {
      auto* e = new CharRecordingEdit(c);
      e->SetVisible(false);
      return e;
    };
  }
};

TEST_F(GridEditors, TextCellEditorPassesNoEnterEscOrTabCharacters) {
  auto* col = grid->Columns().Add<RecordingTextColumn>(u"Recorded");
  col->SetOptions(col->Options() + TColumnOptions{TColumnOption::coEditing});
  grid->EditCell(col->GetIndex(), 2, u"");
  auto* editor = dynamic_cast<CharRecordingEdit*>(grid->EditorControl());
  ASSERT_NE(editor, nullptr);
  std::u16string heard;
  editor->OnKeyPress = [&](fw::TObject*, fw::WideChar& key) { heard += key; };
  HWND e = editor->Handle();
  SendMessageW(e, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_FALSE(grid->Editing());
  Type(e, u"\r\x1b\tz");
  EXPECT_EQ(editor->chars, (std::vector<char16_t>{u'z'}));
  EXPECT_EQ(heard, u"\r\x1b\tz");
  auto* alone = new CharRecordingEdit(frame_.get());
  alone->SetParent(frame_.get());
  Type(alone->Handle(), u"\r\tz");
  EXPECT_EQ(alone->chars, (std::vector<char16_t>{u'\r', u'\t', u'z'}));
}

// The editor reads right to left in a right-to-left grid.
TEST_F(GridEditors, EditorTakesTheGridsReadingOrder) {
  for (bool rtl : {true, false}) {
    grid->SetBiDiMode(rtl ? TBiDiMode::bdRightToLeft : TBiDiMode::bdLeftToRight);
    grid->EditCell(0, rtl ? 1 : 2, u"");
    ASSERT_NE(grid->EditorControl(), nullptr);
    LONG ex = GetWindowLongW(grid->EditorControl()->Handle(), GWL_EXSTYLE);
    EXPECT_EQ((ex & WS_EX_RTLREADING) != 0, rtl);
    grid->EndEditing();
  }
}

// The editor's focus changes repaint a grid that does not have the focus itself (its
// selection shows whether the editing grid is active).
TEST(InplaceEditor, FocusChangesRepaintTheGrid) {
  EditorFrame frame(nullptr);
  frame.SetVisible(false);
  frame.SetBounds(0, 0, 300, 200);
  struct CountingGrid : TTabulon {
    using TTabulon::TTabulon;
    void HostInvalidate() override {
      ++repaints;
      TTabulon::HostInvalidate();
    }
    int repaints = 0;
  };
  auto* grid = new CountingGrid(&frame);
  grid->SetParent(&frame);
  grid->SetBounds(0, 0, 300, 200);
  auto* c = grid->Columns().Add<TTabulonTextColumn>(u"A");
  c->SetOptions(c->Options() + TColumnOptions{TColumnOption::coEditing});
  grid->SetCellText(0, grid->AddRow(1), u"a");
  grid->EditCell(0, 0, u"");
  ASSERT_NE(grid->EditorControl(), nullptr);
  HWND e = grid->EditorControl()->Handle();
  for (UINT msg : {WM_SETFOCUS, WM_KILLFOCUS}) {
    SCOPED_TRACE(msg);
    int before = grid->repaints;
    SendMessageW(e, msg, 0, 0);
    EXPECT_GT(grid->repaints, before);
  }
  // Not hooked (a program's editor that keeps its own events): the grid hears nothing.
  auto* mine = new TTabulonEdit(&frame);
  mine->SetVisible(false);
  grid->EndEditing();
  grid->SetOptions(grid->Options() + TGridOptions{TGridOption::goInplaceEditEvents});
  c->SetInplaceEdit(mine);
  grid->EditCell(0, 0, u"");
  ASSERT_EQ(grid->EditorControl(), mine);
  int before = grid->repaints;
  SendMessageW(mine->Handle(), WM_KILLFOCUS, 0, 0);
  EXPECT_EQ(grid->repaints, before);
}

// Enabling or disabling the editor repaints it and every component it owns (its glyph
// and preview strip, and parts a derived editor adds), windowed or not.
TEST(InplaceEditor, EnablingRepaintsWhatTheEditorOwns) {
  EditorFrame frame(nullptr);
  auto* edit = EditorOn(frame, 200);
  edit->HandleNeeded();
  struct CountingPart : fw::TGraphicControl {
    using fw::TGraphicControl::TGraphicControl;
    void Invalidate() override { ++repaints; }
    int repaints = 0;
  };
  auto* part = new CountingPart(edit);  // owned, placed on no window
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    int before = part->repaints;
    edit->SetEnabled(enabled);
    EXPECT_EQ(part->repaints, before + 1);
  }
}

// BorderWidth frames in the editor's colour: inside the single border from one pixel in,
// around the client from one pixel outside it without a border.
TEST(InplaceEditor, BorderWidthFramesInTheEditorsColour) {
  EditorFrame frame(nullptr);
  auto* edit = EditorOn(frame, 100);
  edit->SetColor(fw::clYellow);
  edit->SetBorderWidth(2);
  const TColor yellow = fw::ColorToRGB(fw::clYellow), white = fw::ColorToRGB(fw::clWhite);
  struct Case {
    fw::TBorderStyle style;
    int firstYellow, firstWhite;  // along the diagonal from the window's corner
  };
  for (Case c : {Case{fw::TBorderStyle::bsSingle, 1, 3}, Case{fw::TBorderStyle::bsNone, 0, 1}}) {
    edit->SetBorderStyle(c.style);
    edit->HandleNeeded();
    fw::TBitmap b;
    b.SetSize(edit->Width(), edit->Height());
    b.Canvas().Brush().SetColor(fw::clWhite);
    b.Canvas().FillRect({0, 0, edit->Width(), edit->Height()});
    edit->PaintBorderFrames(b.Canvas().Handle());
    EXPECT_EQ(b.Canvas().Pixel(c.firstYellow, 12), yellow);
    EXPECT_EQ(b.Canvas().Pixel(50, c.firstYellow), yellow);
    EXPECT_EQ(b.Canvas().Pixel(c.firstWhite, 12), white);
    if (c.style == fw::TBorderStyle::bsSingle) {
      EXPECT_EQ(b.Canvas().Pixel(0, 12), white);
    }
  }
}

// Margins reach a made editor window at once; an editor that paints itself is not erased
// and paints after the platform's painting.
TEST(InplaceEditor, MarginsApplyAtOnceAndCustomPaintingRuns) {
  EditorFrame frame(nullptr);
  frame.SetVisible(false);
  frame.SetBounds(0, 0, 300, 100);
  struct SelfPainted : TTabulonEdit {
    using TTabulonEdit::TTabulonEdit;
    bool UsesDefaultPainting() override { return false; }
    void PaintCustom() override { ++paints; }
    int paints = 0;
  };
  auto* edit = new SelfPainted(&frame);
  edit->SetParent(&frame);
  edit->SetBounds(0, 0, 200, 24);
  edit->HandleNeeded();
  edit->EditMargins.SetLeft(7);
  edit->EditMargins.SetRight(4);
  DWORD margins = static_cast<DWORD>(SendMessageW(edit->Handle(), EM_GETMARGINS, 0, 0));
  EXPECT_EQ(LOWORD(margins), 7);
  EXPECT_EQ(HIWORD(margins), 4);
  edit->SetText(u"painted");
  edit->paints = 0;
  SendMessageW(edit->Handle(), WM_PAINT, 0, 0);
  EXPECT_EQ(edit->paints, 1);
  EXPECT_EQ(SendMessageW(edit->Handle(), WM_ERASEBKGND, 0, 0), 1);
}

}  // namespace
