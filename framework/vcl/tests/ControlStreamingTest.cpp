// Controls in form streams (Wine): the values every control shares written and read back,
// the parent flags deciding what is written, controls as their parent's children in their
// order, a control's own parts left out, bitmaps as their file bytes, and damaged streams.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "framework/rtl/Filer.h"
#include "framework/rtl/PropTables.h"
#include "framework/rtl/Streams.h"
#include "framework/vcl/ControlStreaming.h"
#include "framework/vcl/Controls.h"
#include "framework/vcl/Graphics.h"

namespace fw {
namespace {

class TTestPanel : public TCustomControl {
 public:
  explicit TTestPanel(TComponent* owner) : TCustomControl(owner) {
    SetVisible(false);
    // A part of its own, which a form never holds.
    part = new TCustomControl(this);
    part->SetSubComponent(true);
    part->SetParent(this);
  }
  TCustomControl* part;
};
const TPersistentClass kTestPanelClass{u"TTestStreamPanel", &kCustomControlClass};

class TTestPicture : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
  TBitmap Picture;
};
const TPersistentClass kTestPictureClass{u"TTestStreamPicture", &kGraphicControlClass};

void Register() {
  RegisterControlStreamClasses();
  RegisterStreamClassOf<TTestPanel>(&kTestPanelClass, {});
  TPropTable<TTestPicture> t;
  t.Object(u"Picture", [](TTestPicture& p) -> TPersistent* { return &p.Picture; });
  RegisterStreamClassOf<TTestPicture>(&kTestPictureClass, t);
}

std::string Write(TComponent* root) {
  TMemoryStream ms;
  StreamWriteComponent(ms, root);
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

void Read(const std::string& bytes, TComponent* into) {
  TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), Int64(bytes.size()));
  ms.SetPosition(0);
  StreamReadComponent(ms, into);
}

bool Has(const std::string& bytes, const std::string& name) {
  return bytes.find(std::string(1, char(name.size())) + name) != std::string::npos;
}

// A form: a panel holding a picture and an inner panel, and a second panel.
void Build(TTestPanel& form) {
  form.SetName(u"Form");
  auto* outer = new TTestPanel(&form);
  outer->SetName(u"Outer");
  outer->SetParent(&form);
  outer->SetBounds(3, 4, 150, 100);
  outer->SetColor(clAqua);
  outer->Font().SetName(u"Courier New");
  outer->Font().SetHeight(-17);
  outer->Font().SetStyle({TFontStyle::fsUnderline});
  outer->Hint = u"au\u00dfen";
  outer->ShowHint = true;
  outer->Constraints().SetMinWidth(40);
  outer->SetCursor(crHandPoint);
  outer->TabStop = true;
  auto* picture = new TTestPicture(&form);
  picture->SetName(u"Pic");
  picture->SetParent(outer);
  picture->SetBounds(1, 2, 30, 20);
  picture->SetBiDiMode(TBiDiMode::bdRightToLeft);
  picture->SetEnabled(false);
  picture->Picture.SetSize(4, 3);
  picture->Picture.Canvas().Brush().SetColor(clRed);
  picture->Picture.Canvas().FillRect({0, 0, 4, 3});
  picture->Picture.Canvas().SetPixel(1, 2, clLime);
  auto* inner = new TTestPanel(&form);
  inner->SetName(u"Inner");
  inner->SetParent(outer);
  inner->SetAlign(TAlign::alBottom);
  inner->SetParentColor(true);
  auto* second = new TTestPanel(&form);
  second->SetName(u"Second");
  second->SetParent(&form);
  second->SetBounds(160, 4, 50, 50);
}

class ControlStreaming : public ::testing::Test {
 protected:
  void SetUp() override { Register(); }
};

}  // namespace

TEST_F(ControlStreaming, AFormOfControlsReadsBackTheSame) {
  TTestPanel form(nullptr);
  Build(form);
  const std::string bytes = Write(&form);
  TTestPanel copy(nullptr);
  Read(bytes, &copy);

  ASSERT_EQ(copy.ComponentCount(), 5);  // its own part and the four read
  auto* outer = dynamic_cast<TTestPanel*>(copy.FindComponent(u"Outer"));
  auto* picture = dynamic_cast<TTestPicture*>(copy.FindComponent(u"Pic"));
  auto* inner = dynamic_cast<TTestPanel*>(copy.FindComponent(u"Inner"));
  auto* second = dynamic_cast<TTestPanel*>(copy.FindComponent(u"Second"));
  ASSERT_TRUE(outer && picture && inner && second);
  EXPECT_EQ(outer->Parent(), &copy);
  EXPECT_EQ(second->Parent(), &copy);
  EXPECT_EQ(picture->Parent(), outer);
  EXPECT_EQ(inner->Parent(), outer);
  // In their order, after the parent's own part.
  ASSERT_EQ(outer->ControlCount(), 3);
  EXPECT_EQ(outer->Controls(1), picture);
  EXPECT_EQ(outer->Controls(2), inner);
  EXPECT_EQ(outer->BoundsRect(), Bounds(3, 4, 150, 100));
  EXPECT_EQ(outer->Color(), clAqua);
  EXPECT_FALSE(outer->ParentFont());
  EXPECT_EQ(outer->Font().Name(), u"Courier New");
  EXPECT_EQ(outer->Font().Height(), -17);
  EXPECT_EQ(outer->Font().Style(), TFontStyles{TFontStyle::fsUnderline});
  EXPECT_EQ(outer->Hint, u"au\u00dfen");
  EXPECT_TRUE(outer->ShowHint);
  EXPECT_EQ(outer->Constraints().MinWidth(), 40);
  EXPECT_EQ(outer->Cursor(), crHandPoint);
  EXPECT_TRUE(outer->TabStop);
  EXPECT_EQ(picture->BiDiMode(), TBiDiMode::bdRightToLeft);
  EXPECT_FALSE(picture->ParentBiDiMode());
  EXPECT_FALSE(picture->Enabled());
  ASSERT_EQ(picture->Picture.Width(), 4);
  EXPECT_EQ(picture->Picture.Canvas().Pixel(1, 2), ColorToRGB(clLime));
  EXPECT_EQ(picture->Picture.Canvas().Pixel(0, 0), ColorToRGB(clRed));
  // Parent flags: the inner panel follows its parent's colour and font.
  EXPECT_EQ(inner->Align(), TAlign::alBottom);
  EXPECT_TRUE(inner->ParentColor());
  EXPECT_TRUE(inner->ParentFont());
  EXPECT_EQ(inner->Font().Name(), u"Courier New");
  EXPECT_EQ(Write(&copy), bytes);
}

TEST_F(ControlStreaming, ParentFlagsAndDefaultsDecideWhatIsWritten) {
  TTestPanel form(nullptr);
  Build(form);
  const std::string all = Write(&form);
  auto part = [&all](const char* from, const char* to) {
    const std::size_t a = all.find(from);
    return all.substr(a, to ? all.find(to) - a : std::string::npos);
  };
  // A control that follows its parent writes neither colour nor font (the test panels
  // hide themselves, so Visible is written).
  const std::string inner = part("\x05" "Inner", "\x06" "Second");
  for (const char* name : {"Color", "Font.Name", "Font.Height", "ParentFont", "Enabled", "Cursor",
                           "Constraints.MinWidth", "BiDiMode", "ParentBiDiMode", "TabStop", "Hint", "ShowHint"})
    EXPECT_FALSE(Has(inner, name)) << name;
  EXPECT_TRUE(Has(inner, "ParentColor"));
  EXPECT_TRUE(Has(inner, "Align"));
  // One with its own font writes it, and ParentFont after it.
  const std::string outer = part("\x05" "Outer", "\x03" "Pic");
  EXPECT_TRUE(Has(outer, "Font.Name"));
  EXPECT_LT(outer.find("Font.Name"), outer.find("ParentFont"));
  // A picture only when there is one.
  EXPECT_TRUE(Has(all, "Picture.Data"));
  TTestPanel bare(nullptr);
  bare.SetName(u"Bare");
  auto* empty = new TTestPicture(&bare);
  empty->SetName(u"P");
  empty->SetParent(&bare);
  EXPECT_FALSE(Has(Write(&bare), "Picture.Data"));
}

TEST_F(ControlStreaming, DamagedFormsFailWithAReadErrorAndLeaveNothing) {
  TTestPanel form(nullptr);
  Build(form);
  const std::string good = Write(&form);
  std::mt19937 random(2026);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int rounds = 0, failures = 0;
  for (; rounds < 150 || std::chrono::steady_clock::now() < until; ++rounds) {
    std::string bytes = good;
    const std::size_t at = 4 + random() % (bytes.size() - 4);
    switch (random() % 3) {
      case 0: bytes[at] = char(random()); break;
      case 1: bytes.erase(at, 1 + random() % 6); break;
      default: bytes.resize(at); break;
    }
    TTestPanel copy(nullptr);
    try {
      Read(bytes, &copy);
    } catch (const EReadError&) {
      ++failures;
      ASSERT_EQ(copy.ComponentCount(), 1);  // its own part only
      ASSERT_EQ(copy.ControlCount(), 1);
    }
  }
  EXPECT_GT(failures, rounds / 4);
}

}  // namespace fw
