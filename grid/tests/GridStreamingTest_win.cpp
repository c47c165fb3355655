// The grid control in a form stream under Wine: a grid written and read back has the same
// published properties and columns and paints the same.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "framework/rtl/Filer.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/Streams.h"
#include "framework/vcl/Graphics.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonColumnClasses.h"
#include "grid/TabulonEdit.h"
#include "grid/TabulonGrid.h"

using namespace tabulon;

namespace {

class StreamFrame : public fw::TCustomControl {
 public:
  using fw::TCustomControl::TCustomControl;
};

void Fill(TTabulon* grid) {
  grid->BeginUpdate();
  for (int r = 0; r < 12; ++r) {
    const int row = grid->AddRow(1);
    grid->GetCell(0, row)->SetAsString(u"key" + fw::IntToStr(r));
    grid->GetCell(1, row)->SetAsString(fw::IntToStr(r * 7));
  }
  grid->EndUpdate();
}

std::unique_ptr<fw::TBitmap> Shot(TTabulon* grid) {
  auto b = std::make_unique<fw::TBitmap>();
  b->SetSize(grid->ClientWidth(), grid->ClientHeight());
  b->Canvas().Brush().SetColor(fw::clFuchsia);
  b->Canvas().FillRect({0, 0, grid->ClientWidth(), grid->ClientHeight()});
  grid->PaintTo(b->Canvas().Handle());
  return b;
}

TEST(GridStreaming, AGridWrittenAndReadBackPaintsTheSame) {
  StreamFrame frame(nullptr);
  frame.SetVisible(false);
  frame.SetBounds(0, 0, 500, 300);
  auto* grid = new TTabulon(&frame);
  grid->SetName(u"Tabulon_Registry");
  grid->SetParent(&frame);
  grid->SetBounds(0, 0, 360, 220);
  grid->SetEnableVisualStyles(false);
  grid->SetOptions({TGridOption::goHeader, TGridOption::goGrid, TGridOption::goIndicator, TGridOption::goFooter});
  grid->SetAppearanceOptions({});
  grid->SetHeaderSize(24);
  grid->SetRowSize(19);
  grid->SetGridLinesColor(fw::clGray);
  grid->SetHeaderStyle(THeaderStyle::hsFlatBorders);
  grid->SetCaption(u"nothing");
  grid->SetColor(fw::clInfoBk);
  grid->MouseWheelEnabled = false;
  grid->Font().SetName(u"Courier New");
  grid->Font().SetHeight(-15);
  grid->Font().SetStyle({fw::TFontStyle::fsItalic});
  auto* key = grid->Columns().Add<TTabulonTextColumn>(u"Key");
  key->SetName(u"ColKey");
  key->SetParentFont(true);  // follows the grid's font, so writes none of its own
  key->SetWidth(140);
  key->SetColor(fw::clYellow);
  key->Header().SetColor(fw::clAqua);
  key->Footer().SetCaption(u"total");
  // A picture beside the caption: red on a green ground, whose bottom-left pixel makes
  // the ground transparent.
  fw::TBitmap glyph;
  glyph.SetSize(12, 10);
  glyph.Canvas().Brush().SetColor(fw::clLime);
  glyph.Canvas().FillRect({0, 0, 12, 10});
  glyph.Canvas().Brush().SetColor(fw::clRed);
  glyph.Canvas().FillRect({3, 2, 9, 8});
  key->Header().SetGlyph(glyph);
  key->Header().SetDisplayMode(TDisplayMode::dmTextAndImage);
  auto* value = grid->Columns().Add<TTabulonTextColumn>(u"Value");
  value->SetName(u"ColValue");
  value->SetAlignment(TAlignment::taRightJustify);
  value->SetWidth(90);
  value->MutableFont().SetStyle({TFontStyle::fsBold});
  auto* hidden = grid->Columns().Add<TTabulonTextColumn>(u"Hidden");
  hidden->SetName(u"ColHidden");
  hidden->SetVisible(false);
  grid->Columns().MovePosition(1, 0);
  Fill(grid);

  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, grid);
  ms.SetPosition(0);
  fw::TComponent holder(nullptr);
  auto* read = dynamic_cast<TTabulon*>(fw::StreamReadComponent(ms, nullptr, &holder));
  ASSERT_NE(read, nullptr);
  read->SetParent(&frame);
  EXPECT_EQ(read->Name(), u"Tabulon_Registry");
  EXPECT_EQ(read->Width(), 360);
  EXPECT_EQ(read->HeaderSize(), 24);
  EXPECT_EQ(read->RowSize(), 19);
  EXPECT_EQ(read->HeaderStyle(), THeaderStyle::hsFlatBorders);
  EXPECT_EQ(read->Options(), grid->Options());
  EXPECT_EQ(read->Caption(), u"nothing");
  ASSERT_EQ(read->Columns().Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read->Columns().GetColumn(i)->Name(), grid->Columns().GetColumn(i)->Name());
    EXPECT_EQ(read->Columns().PositionList()[std::size_t(i)]->Name(),
              grid->Columns().PositionList()[std::size_t(i)]->Name());
  }
  EXPECT_FALSE(read->Columns().GetColumn(1)->ParentFont());
  // The grid's colour and font, and through them its cells' and its columns'.
  EXPECT_EQ(read->Color(), fw::clInfoBk);
  EXPECT_FALSE(read->MouseWheelEnabled);
  EXPECT_EQ(read->GridColor(), fw::clInfoBk);
  EXPECT_TRUE(read->Font().SameAs(grid->Font()));
  EXPECT_EQ(read->GridFont().Name(), u"Courier New");
  EXPECT_TRUE(read->Columns().GetColumn(0)->ParentFont());
  EXPECT_TRUE(read->Columns().GetColumn(0)->Font().SameAs(read->GridFont()));
  // The header's picture, pixel for pixel, transparent at its ground.
  fw::TBitmap& readGlyph = read->Columns().GetColumn(0)->Header().Glyph();
  ASSERT_EQ(readGlyph.Width(), 12);
  ASSERT_EQ(readGlyph.Height(), 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(readGlyph.Canvas().Pixel(x, y), glyph.Canvas().Pixel(x, y)) << x << "," << y;
  EXPECT_TRUE(readGlyph.Transparent());
  EXPECT_EQ(fw::ColorToRGB(readGlyph.TransparentColor()), fw::ColorToRGB(fw::clLime));
  EXPECT_FALSE(read->Columns().GetColumn(1)->Header().HasGlyph());
  Fill(read);

  auto a = Shot(grid);
  auto b = Shot(read);
  ASSERT_EQ(a->Width(), b->Width());
  ASSERT_EQ(a->Height(), b->Height());
  int differing = 0;
  for (int y = 0; y < a->Height(); ++y)
    for (int x = 0; x < a->Width(); ++x)
      if (a->Canvas().Pixel(x, y) != b->Canvas().Pixel(x, y)) ++differing;
  EXPECT_EQ(differing, 0);
  // The picture is the grid's, not an empty one: the key column's colour shows.
  int yellow = 0;
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x)
      if (b->Canvas().Pixel(x, y) == fw::ColorToRGB(fw::clYellow)) ++yellow;
  EXPECT_GT(yellow, 100);
  int red = 0;
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x)
      if (b->Canvas().Pixel(x, y) == fw::ColorToRGB(fw::clRed)) ++red;
  EXPECT_GE(red, 36);
}

// Three grids of one look side by side: like the ancestor, ColA 200, ColB 120 and ColC 80
// pixels wide, each filled with its name and row in every cell.
TTabulon* MakeLikeAncestor(StreamFrame& frame) {
  auto* grid = new TTabulon(&frame);
  grid->SetName(u"Tabulon_Values");
  grid->SetParent(&frame);
  grid->SetBounds(0, 0, 460, 200);
  grid->SetEnableVisualStyles(false);
  grid->SetOptions({TGridOption::goHeader, TGridOption::goGrid, TGridOption::goIndicator});
  grid->SetAppearanceOptions({});
  for (auto [name, width] : {std::pair{u"ColA", 200}, std::pair{u"ColB", 120}, std::pair{u"ColC", 80}}) {
    auto* c = grid->Columns().Add<TTabulonTextColumn>(name);
    c->SetName(name);
    c->SetWidth(width);
  }
  grid->HandleNeeded();
  return grid;
}

void FillByName(TTabulon* grid) {
  grid->BeginUpdate();
  for (int r = 0; r < 6; ++r) {
    const int row = grid->AddRow(1);
    for (int c = 0; c < grid->Columns().Count(); ++c)
      grid->GetCell(c, row)->SetAsString(grid->Columns().GetColumn(c)->Name() + fw::IntToStr(r));
  }
  grid->EndUpdate();
}

// A descendant grid written against its ancestor and read over a grid made like the
// ancestor paints as the descendant does, and a click finds the column the descendant
// shows there. Before, the read columns kept the places of the ancestor's: a narrower
// or hidden ColB left ColC painted at 320, and ColC moved first was painted last.
TEST(GridStreaming, ADescendantReadOverItsAncestorPaintsAndClicksAsItself) {
  struct TCase {
    const char* Name;
    std::function<void(TTabulon*)> Change;
  };
  const TCase cases[] = {
      {"ColB narrower", [](TTabulon* g) { g->ColumnByName(u"ColB")->SetWidth(33); }},
      {"ColB hidden", [](TTabulon* g) { g->ColumnByName(u"ColB")->SetVisible(false); }},
      {"ColC shown first", [](TTabulon* g) { g->ColumnByName(u"ColC")->SetPosition(0); }},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    StreamFrame frame(nullptr);
    frame.SetVisible(false);
    frame.SetBounds(0, 0, 500, 700);
    StreamFrame baseFrame(nullptr);
    TTabulon* base = MakeLikeAncestor(baseFrame);
    TTabulon* derived = MakeLikeAncestor(frame);
    test.Change(derived);
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, derived, base);
    ms.SetPosition(0);
    StreamFrame targetFrame(nullptr);
    targetFrame.SetVisible(false);
    targetFrame.SetBounds(0, 0, 500, 700);
    TTabulon* target = MakeLikeAncestor(targetFrame);
    ASSERT_EQ(fw::StreamReadComponent(ms, target), target);
    FillByName(derived);
    FillByName(target);

    auto a = Shot(derived);
    auto b = Shot(target);
    ASSERT_EQ(a->Width(), b->Width());
    ASSERT_EQ(a->Height(), b->Height());
    int differing = 0;
    for (int y = 0; y < a->Height(); ++y)
      for (int x = 0; x < a->Width(); ++x)
        if (a->Canvas().Pixel(x, y) != b->Canvas().Pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);

    // A click into the middle of each column the descendant shows selects that column.
    for (const TTabulonCustomColumn* shown : derived->Columns().PositionList()) {
      if (!shown->Visible()) continue;
      const int x = shown->Left + shown->Width() / 2, y = target->HeaderSize() + 3 * 17 + 8;
      SendMessageW(target->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
      SendMessageW(target->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
      ASSERT_TRUE(target->Columns().IsValidIndex(target->SelectedColumn)) << fw::ToUtf8(shown->Name());
      EXPECT_EQ(target->Columns().GetColumn(target->SelectedColumn)->Name(), shown->Name());
    }
  }
}

// What a grid at its defaults writes: no colour, no font, no picture.
TEST(GridStreaming, AGridAtItsDefaultsWritesNoColourFontOrPicture) {
  StreamFrame frame(nullptr);
  auto* grid = new TTabulon(&frame);
  grid->SetName(u"G");
  auto* c = grid->Columns().Add<TTabulonTextColumn>(u"a");
  c->SetName(u"C");
  c->SetParentFont(true);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, grid);
  const std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  for (const char* name : {"\x05" "Color", "Font.", "Glyph.Data", "ParentFont", "TabStop"})
    EXPECT_EQ(bytes.find(name), std::string::npos) << name;
}

// A damaged picture inside a grid's stream: a read error, and no grid.
TEST(GridStreaming, ADamagedPictureFailsTheRead) {
  StreamFrame frame(nullptr);
  auto* grid = new TTabulon(&frame);
  grid->SetName(u"G");
  auto* c = grid->Columns().Add<TTabulonTextColumn>(u"a");
  c->SetName(u"C");
  fw::TBitmap glyph;
  glyph.SetSize(4, 4);
  c->Header().SetGlyph(glyph);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, grid);
  std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  const std::size_t at = bytes.find("BM");
  ASSERT_NE(at, std::string::npos);
  for (std::size_t offset : {std::size_t(0), std::size_t(28), std::size_t(10)}) {
    std::string damaged = bytes;
    damaged[at + offset] = char(0x7F);
    fw::TMemoryStream in;
    in.WriteBuffer(damaged.data(), fw::Int64(damaged.size()));
    in.SetPosition(0);
    fw::TComponent holder(nullptr);
    EXPECT_THROW(fw::StreamReadComponent(in, nullptr, &holder), fw::EReadError) << offset;
    EXPECT_EQ(holder.ComponentCount(), 0);
  }
}

// The grid's editor as a form holds it: its own values and its picture, taken as an
// assigned one (transparent at its bottom-left pixel) once read.
TEST(GridStreaming, AnEditorReadsBackWithItsPicture) {
  StreamFrame frame(nullptr);
  auto* edit = new TTabulonEdit(&frame);
  edit->SetName(u"Edit1");
  edit->SetAlignment(TAlignment::taRightJustify);
  edit->EditMargins.SetLeft(3);
  edit->SetShowPreview(true);
  edit->SetPreviewBorder(false);
  edit->SetMaxLength(12);
  edit->WantTabs = true;
  fw::TBitmap glyph;
  glyph.SetSize(5, 4);
  glyph.Canvas().Brush().SetColor(fw::clFuchsia);
  glyph.Canvas().FillRect({0, 0, 5, 4});
  glyph.Canvas().SetPixel(2, 1, fw::clBlue);
  edit->SetGlyph(glyph);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, edit);
  ms.SetPosition(0);
  fw::TComponent holder(nullptr);
  auto* read = dynamic_cast<TTabulonEdit*>(fw::StreamReadComponent(ms, nullptr, &holder));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(holder.ComponentCount(), 1);  // its info strip is its own, not the stream's
  EXPECT_EQ(read->Alignment(), TAlignment::taRightJustify);
  EXPECT_EQ(read->EditMargins.Left(), 3);
  EXPECT_TRUE(read->ShowPreview());
  EXPECT_FALSE(read->PreviewBorder());
  EXPECT_EQ(read->MaxLength(), 12);
  EXPECT_TRUE(read->WantTabs);
  ASSERT_TRUE(read->HasGlyph());
  EXPECT_EQ(read->Glyph().Canvas().Pixel(2, 1), fw::ColorToRGB(fw::clBlue));
  EXPECT_TRUE(read->Glyph().Transparent());
  EXPECT_EQ(fw::ColorToRGB(read->Glyph().TransparentColor()), fw::ColorToRGB(fw::clFuchsia));
}

// A grid's columns made in code without names, written against a grid made the same way and
// read over a third one: matched by their place, not made again beside those there.
TEST(GridStreaming, UnnamedColumnsOfADescendantGridReadBackOverOneMadeLikeItsAncestor) {
  StreamFrame frames[3] = {StreamFrame(nullptr), StreamFrame(nullptr), StreamFrame(nullptr)};
  auto make = [](StreamFrame& frame) {
    auto* grid = new TTabulon(&frame);
    grid->SetName(u"Grid");
    grid->SetParent(&frame);
    grid->SetBounds(0, 0, 300, 200);
    grid->Columns().Add<TTabulonTextColumn>(u"Key")->SetWidth(100);
    grid->Columns().Add<TTabulonTextColumn>(u"Value")->SetWidth(60);
    return grid;
  };
  TTabulon* base = make(frames[0]);
  TTabulon* derived = make(frames[1]);
  TTabulon* target = make(frames[2]);
  derived->Columns().GetColumn(1)->SetWidth(33);
  derived->Columns().GetColumn(1)->Header().SetCaption(u"Wert");
  derived->Columns().GetColumn(0)->SetVisible(false);
  derived->Columns().Add<TTabulonTextColumn>(u"Own")->SetWidth(20);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, derived, base);
  ms.SetPosition(0);
  ASSERT_EQ(fw::StreamReadComponent(ms, target), target);
  // Before: five columns, the grid's two and the stream's three.
  ASSERT_EQ(target->Columns().Count(), 3);
  for (int i = 0; i < 3; ++i) {
    TTabulonCustomColumn* read = target->Columns().GetColumn(i);
    TTabulonCustomColumn* written = derived->Columns().GetColumn(i);
    EXPECT_EQ(read->Header().Caption(), written->Header().Caption()) << i;
    EXPECT_EQ(read->Width(), written->Width()) << i;
    EXPECT_EQ(read->Visible(), written->Visible()) << i;
  }
  EXPECT_EQ(target->Columns().GetColumn(0)->Header().Caption(), u"Key");

  // A descendant with fewer of them than its ancestor is refused: the read would bring the
  // one it dropped back.
  delete derived->Columns().GetColumn(2);
  delete derived->Columns().GetColumn(0);
  fw::TMemoryStream refused;
  EXPECT_THROW(fw::StreamWriteComponent(refused, derived, base), fw::EWriteError);
}

}  // namespace
