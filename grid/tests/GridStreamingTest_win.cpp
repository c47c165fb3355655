// The grid control in a form stream under Wine: a grid written and read back has the same
// published properties and columns and paints the same.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/rtl/Filer.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/Streams.h"
#include "framework/vcl/Graphics.h"
#include "grid/TabulonColumnClasses.h"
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
  auto* key = grid->Columns().Add<TTabulonTextColumn>(u"Key");
  key->SetName(u"ColKey");
  key->SetWidth(140);
  key->SetColor(fw::clYellow);
  key->Header().SetColor(fw::clAqua);
  key->Footer().SetCaption(u"total");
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
}

}  // namespace
