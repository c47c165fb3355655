// The visual components in form streams (Wine): a form holding each of them written and
// read into a fresh form has the same published values; values at their defaults are
// not written; damaged streams fail with a read error and leave nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/rtl/Filer.h"
#include "framework/rtl/PropTables.h"
#include "framework/rtl/Streams.h"
#include "framework/vcl/ControlStreaming.h"
#include "framework/vcl/Graphics.h"
#include "utility/WexvisBrowseFolder.h"
#include "utility/WexvisGradient.h"
#include "utility/WexvisGradientHeaderPanel.h"
#include "utility/WexvisLabel.h"
#include "utility/WexvisListBox.h"
#include "utility/WexvisPoweredBy.h"
#include "utility/WexvisStreaming.h"
#include "utility/WexvisThemes.h"
#include "utility/tests/vis/WexvisVisTestSupport.h"
#include "framework/rtl/tests/DamagedStream.h"

using namespace wexvis;
using fw::UnicodeString;

namespace {

class StreamForm : public test::HostForm {
 public:
  using test::HostForm::HostForm;
};
const fw::TPersistentClass kStreamFormClass{u"TTestStreamForm", &fw::kCustomControlClass};

std::string Write(fw::TComponent* root) {
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, root);
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

void Read(const std::string& bytes, fw::TComponent* into) {
  fw::TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
  ms.SetPosition(0);
  fw::StreamReadComponent(ms, into);
}

bool Has(const std::string& bytes, const std::string& name) {
  return bytes.find(std::string(1, char(name.size())) + name) != std::string::npos;
}

template <class T>
T* Find(fw::TComponent& form, const char16_t* name) {
  return dynamic_cast<T*>(form.FindComponent(name));
}

class Streaming : public ::testing::Test {
 protected:
  void SetUp() override {
    OverrideThemesEnabled(false);
    WexvisRegisterStreamClasses();
    fw::RegisterStreamClassOf<StreamForm>(&kStreamFormClass, {});
  }
  void TearDown() override { OverrideThemesEnabled(std::nullopt); }

  // A form with one of each, every one off its defaults.
  void Build(StreamForm& form) {
    form.SetName(u"Form1");
    auto* list = new TWexvisListBox(&form);
    list->SetName(u"List");
    list->SetParent(&form);
    list->SetBounds(5, 40, 150, 90);
    list->SetAlignment(wexvis::TAlignment::taRightJustify);
    list->SetMultiLine(true);
    list->SetSelectedColor(fw::clNavy);
    list->SetHotTrack(true);
    list->SetDotNetHighlighting(true);
    list->Items().Add(u"eins");
    list->Items().Add(u"zwei \u00fc");
    list->Items().Add(u"drei");
    fw::TBitmap picture;
    picture.SetSize(3, 2);
    picture.Canvas().Brush().SetColor(fw::clTeal);
    picture.Canvas().FillRect({0, 0, 3, 2});
    list->Background().SetImage(picture);
    list->Background().SetFillMode(TWexvisListboxFillMode::bfmStretch);
    list->Background().SetVisible(true);

    auto* label = new TWexvisLabel(&form);
    label->SetName(u"Caption1");
    label->SetParent(&form);
    label->SetAutoSize(false);
    label->SetBounds(4, 3, 120, 30);
    label->SetCaption(u"&Werte");
    label->SetAlignment(wexvis::TAlignment::taCenter);
    label->SetLayout(TTextLayout::tlCenter);
    label->SetWordWrap(true);
    label->SetShadowSize(2);
    label->SetShadowPos(TShadowPosition::spLeftTop);
    label->SetFrameColor(fw::clRed);
    label->SetRoundedFrame(4);
    label->SetFocusControl(list);
    label->SetHotTrack(true);
    label->GetHotTrackFont().SetColor(fw::clBlue);
    label->GetHotTrackOptions().SetEnabled(true);
    label->GetHotTrackOptions().SetColor(fw::clYellow);
    label->SetURL(u"https://altrovo.example/");
    label->SetAutoOpenURL(false);
    label->Font().SetName(u"Arial");
    label->Font().SetStyle({fw::TFontStyle::fsBold});
    label->SetColor(fw::clInfoBk);
    label->SetHintColor(fw::clLime);
    label->Hint = u"ein Hinweis";
    label->SetShowHint(true);

    auto* gradient = new TWexvisGradient(&form);
    gradient->SetName(u"Ramp");
    gradient->SetParent(&form);
    gradient->SetAlign(fw::TAlign::alNone);
    gradient->SetBounds(160, 5, 60, 40);
    gradient->SetStyle(TWexvisGradientStyle::grVertical);
    gradient->SetStartColor(fw::clMaroon);
    gradient->SetSteps(20);

    auto* panel = new TWexvisGradientHeaderPanel(&form);
    panel->SetName(u"Header");
    panel->SetParent(&form);
    panel->SetBounds(0, 140, 280, 30);
    panel->SetGradientStartColor(fw::clGray);
    panel->SetGradientStyle(TWexvisGradientStyle::grVertical);
    panel->SetLabelCaption(u"Hilfe");
    panel->SetLabelLeft(20);
    panel->LabelFont().SetStyle({fw::TFontStyle::fsItalic});
    panel->SetLabelColor(fw::clNavy);
    panel->SetShowHint(true);
    panel->SetBevelOuter(fw::TPanelBevel::bvLowered);
    panel->SetBevelInner(fw::TPanelBevel::bvSpace);
    panel->SetBevelWidth(2);
    panel->SetBorderWidth(4);

    auto* logo = new TWexvisPoweredByWexkit(&form);
    logo->SetName(u"Logo");
    logo->SetParent(&form);
    logo->SetLeft(200);
    logo->SetURL(u"https://altrovo.example/logo");
    logo->SetURLActive(false);

    auto* dialog = new TWexvisBrowseForFolderDialog(&form);
    dialog->SetName(u"Browse");
    dialog->Title = u"Ordner w\u00e4hlen";
    dialog->SetOptions(dialog->Options() + TOptionsDir{TOptionsDirectory::odEditBox});
    dialog->SetRootDirectory(TFromDirectory::fdWindows);
    dialog->Position = TWexvisFolderPos::fpFormCenter;
    dialog->HelpContext = 12;
  }
};

}  // namespace

TEST_F(Streaming, AFormOfComponentsReadsBackTheSame) {
  StreamForm form;
  Build(form);
  const std::string bytes = Write(&form);
  StreamForm copy;
  Read(bytes, &copy);

  auto* list = Find<TWexvisListBox>(copy, u"List");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Parent(), &copy);
  EXPECT_EQ(list->Left(), 5);
  EXPECT_EQ(list->Height(), 90);
  EXPECT_EQ(list->Alignment(), wexvis::TAlignment::taRightJustify);
  EXPECT_TRUE(list->MultiLine());
  EXPECT_EQ(list->SelectedColor(), fw::clNavy);
  EXPECT_TRUE(list->HotTrack());
  EXPECT_TRUE(list->DotNetHighlighting());
  ASSERT_EQ(list->Items().GetCount(), 3);
  EXPECT_EQ(list->Items().Strings(1), u"zwei \u00fc");
  EXPECT_EQ(list->Background().FillMode(), TWexvisListboxFillMode::bfmStretch);
  EXPECT_TRUE(list->Background().Visible());
  ASSERT_EQ(list->Background().Image().Width(), 3);
  EXPECT_EQ(list->Background().Image().Canvas().Pixel(2, 1), fw::ColorToRGB(fw::clTeal));

  auto* label = Find<TWexvisLabel>(copy, u"Caption1");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Caption(), u"&Werte");
  EXPECT_EQ(label->Width(), 120);
  EXPECT_FALSE(label->AutoSize());
  EXPECT_EQ(label->Alignment(), wexvis::TAlignment::taCenter);
  EXPECT_EQ(label->Layout(), TTextLayout::tlCenter);
  EXPECT_TRUE(label->WordWrap());
  EXPECT_EQ(label->ShadowSize(), 2);
  EXPECT_EQ(label->ShadowPos(), TShadowPosition::spLeftTop);
  EXPECT_EQ(label->FrameColor(), fw::clRed);
  EXPECT_EQ(label->RoundedFrame(), 4);
  EXPECT_EQ(label->FocusControl(), list);
  EXPECT_TRUE(label->GetHotTrack());
  EXPECT_EQ(label->GetHotTrackFont().Color(), fw::clBlue);
  EXPECT_TRUE(label->GetHotTrackOptions().Enabled());
  EXPECT_EQ(label->GetHotTrackOptions().Color(), fw::clYellow);
  EXPECT_EQ(label->URL(), u"https://altrovo.example/");
  EXPECT_FALSE(label->AutoOpenURL());
  EXPECT_FALSE(label->ParentFont());
  EXPECT_EQ(label->Font().Name(), u"Arial");
  EXPECT_EQ(label->Font().Style(), fw::TFontStyles{fw::TFontStyle::fsBold});
  EXPECT_EQ(label->Color(), fw::clInfoBk);
  EXPECT_FALSE(label->ParentColor());
  EXPECT_EQ(label->HintColor(), fw::clLime);
  EXPECT_EQ(label->Hint, u"ein Hinweis");
  EXPECT_TRUE(label->ShowHint());

  auto* gradient = Find<TWexvisGradient>(copy, u"Ramp");
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(gradient->Align(), fw::TAlign::alNone);
  EXPECT_EQ(gradient->BoundsRect(), fw::Bounds(160, 5, 60, 40));
  EXPECT_EQ(gradient->Style(), TWexvisGradientStyle::grVertical);
  EXPECT_EQ(gradient->StartColor(), fw::clMaroon);
  EXPECT_EQ(gradient->Steps(), 20);

  auto* panel = Find<TWexvisGradientHeaderPanel>(copy, u"Header");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Top(), 140);
  EXPECT_EQ(panel->GradientStartColor(), fw::clGray);
  EXPECT_EQ(panel->GradientStyle(), TWexvisGradientStyle::grVertical);
  EXPECT_EQ(panel->LabelCaption(), u"Hilfe");
  EXPECT_EQ(panel->LabelLeft(), 20);
  EXPECT_EQ(panel->LabelFont().Style(), fw::TFontStyles{fw::TFontStyle::fsItalic});
  EXPECT_EQ(panel->LabelFont().Color(), fw::clWhite);
  EXPECT_EQ(panel->LabelColor(), fw::clNavy);
  EXPECT_TRUE(panel->ShowHint());
  EXPECT_EQ(panel->BevelOuter(), fw::TPanelBevel::bvLowered);
  EXPECT_EQ(panel->BevelInner(), fw::TPanelBevel::bvSpace);
  EXPECT_EQ(panel->BevelWidth(), 2);
  EXPECT_EQ(panel->BorderWidth(), 4);
  EXPECT_EQ(panel->Gradient().Left(), 2 + 4 + 2);
  // Its own parts are not the form's: only the six components came back.
  EXPECT_EQ(copy.ComponentCount(), 6);

  auto* logo = Find<TWexvisPoweredByWexkit>(copy, u"Logo");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->URL(), u"https://altrovo.example/logo");
  EXPECT_FALSE(logo->URLActive());
  EXPECT_EQ(logo->Left(), 200);

  auto* dialog = Find<TWexvisBrowseForFolderDialog>(copy, u"Browse");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->Title, u"Ordner w\u00e4hlen");
  EXPECT_EQ(dialog->Options(), Find<TWexvisBrowseForFolderDialog>(form, u"Browse")->Options());
  EXPECT_EQ(dialog->RootDirectory(), TFromDirectory::fdWindows);
  EXPECT_EQ(dialog->Position, TWexvisFolderPos::fpFormCenter);
  EXPECT_EQ(dialog->HelpContext, 12);

  EXPECT_EQ(Write(&copy), bytes);  // and writes the same bytes again
}

// An auto-sized label that is aligned takes the aligned dimension and edge from its parent
// and fits the other dimension to its text: the same when made in code (aligned after
// its text is set, so that it fits inside the parent's alignment pass) and when read
// from a stream (fitted once loaded).
TEST_F(Streaming, AnAlignedAutoSizedLabelFitsOnlyTheDimensionItsAlignmentLeaves) {
  const UnicodeString text = u"Hello world";
  fw::TSize one{};
  {
    fw::TBitmap b;
    b.SetSize(1, 1);
    b.Canvas().Font().SetName(u"Arial");
    b.Canvas().Font().SetHeight(-13);
    fw::TRect r(0, 0, 0, 0);
    b.Canvas().DrawText(text, r, DT_CALCRECT | DT_EXPANDTABS);
    one = {r.Width() + 2, r.Height() + 2};  // a frame pixel on each side
  }
  using fw::TAlign;
  const int w = 300, h = 200;  // the host form's client area
  const struct {
    TAlign align;
    bool wordWrap;  // the text wraps at the label's width before it is aligned
    fw::TRect expected;
  } cases[] = {
      {TAlign::alNone, false, {10, 10, 10 + one.cx, 10 + one.cy}},
      {TAlign::alTop, false, {0, 0, w, one.cy}},
      {TAlign::alBottom, false, {0, h - one.cy, w, h}},
      {TAlign::alBottom, true, {0, h - one.cy, w, h}},
      {TAlign::alLeft, false, {0, 0, one.cx, h}},
      {TAlign::alRight, false, {w - one.cx, 0, w, h}},
      {TAlign::alClient, false, {0, 0, w, h}},
  };
  const auto bounds = [](const TWexvisLabel& l) {
    return ::testing::PrintToString(std::vector<int>{l.Left(), l.Top(), l.Left() + l.Width(), l.Top() + l.Height()});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "align " << int(c.align) << (c.wordWrap ? " word wrap" : ""));
    const std::string expected = ::testing::PrintToString(
        std::vector<int>{c.expected.Left, c.expected.Top, c.expected.Right, c.expected.Bottom});
    StreamForm form;
    auto* label = new TWexvisLabel(&form);
    label->SetName(u"Aligned");
    label->SetParent(&form);
    label->SetBounds(10, 10, 40, 17);
    label->Font().SetName(u"Arial");
    label->Font().SetHeight(-13);
    label->SetWordWrap(c.wordWrap);
    label->SetCaption(text);
    if (c.wordWrap) {
      ASSERT_GT(label->Height(), one.cy);  // wrapped
    }
    label->SetAlign(c.align);
    EXPECT_EQ(bounds(*label), expected) << "made in code";
    const std::string bytes = Write(&form);
    StreamForm copy;
    Read(bytes, &copy);
    auto* read = Find<TWexvisLabel>(copy, u"Aligned");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(bounds(*read), expected) << "read from a stream";
  }
}

TEST_F(Streaming, ComponentsAtTheirDefaultsWriteOnlyTheirPlace) {
  StreamForm form;
  form.SetName(u"F");
  struct Made {
    fw::TComponent* component;
    const char16_t* name;
  } made[] = {{new TWexvisLabel(&form), u"A"},           {new TWexvisGradient(&form), u"B"},
              {new TWexvisGradientHeaderPanel(&form), u"C"}, {new TWexvisPoweredByWexvis(&form), u"D"},
              {new TWexvisListBox(&form), u"E"},         {new TWexvisBrowseForFolderDialog(&form), u"G"}};
  for (Made& m : made) {
    m.component->SetName(m.name);
    if (auto* c = dynamic_cast<fw::TControl*>(m.component)) c->SetParent(&form);
  }
  // The components' part, after the form's own values.
  const std::string all = Write(&form);
  const std::string bytes = all.substr(all.find("TWexvisBrowseForFolderDialog"));
  for (const char* name :
       {"Align", "Alignment", "AutoSize", "Color", "Font.Name", "ParentFont", "ParentColor", "HotTrackOptions.Color",
        "HotTrackFont.Name", "HotTrackFontOptions", "ShadowSize", "Spacing", "ImageIndex", "AutoOpenURL", "Style",
        "Steps", "StartColor", "LabelCaption", "LabelFont.Color", "LabelLeft", "GradientEndColor", "URL", "URLActive",
        "Cursor", "Items.Strings", "Background.Image.Data", "Background.Visible", "SelectedColor", "ScrollBars",
        "Options", "Position", "RootDirectory", "RootDirectoryPath", "TabStop", "HintColor", "DotNetHighlighting", "Visible", "Enabled"})
    EXPECT_FALSE(Has(bytes, name)) << name;
  EXPECT_TRUE(Has(bytes, "Left"));
  // The logo's width is its own default.
  EXPECT_EQ(bytes.find(std::string("\x05" "Width\x02") + char(209)), std::string::npos);
}

TEST_F(Streaming, DamagedFormsFailWithAReadErrorAndLeaveNothing) {
  StreamForm form;
  Build(form);
  const std::string good = Write(&form);
  std::mt19937 random(2111);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int rounds = 0, failures = 0;
  for (; rounds < 150 || std::chrono::steady_clock::now() < until; ++rounds) {
    const std::string bytes = fw::testing::DamagedFormStream(good, random);
    StreamForm copy;
    try {
      Read(bytes, &copy);
    } catch (const fw::EReadError&) {
      ++failures;
      ASSERT_EQ(copy.ComponentCount(), 0);
      ASSERT_EQ(copy.ControlCount(), 0);
    }
  }
  EXPECT_GT(failures, rounds / 4);
}

// A list box's frame is written only while it is its own; following the parent's frame is
// the default and writes neither.
TEST_F(Streaming, AListBoxWritesItsFrameOnlyWhileItIsItsOwn) {
  struct Case {
    const char* what;
    void (*set)(TWexvisListBox&);
    bool flat, parentFlat, writesFlat, writesParentFlat;
  };
  const Case cases[] = {
      {"following", [](TWexvisListBox&) {}, false, true, false, false},
      {"own flat", [](TWexvisListBox& l) { l.SetFlat(true); }, true, false, true, true},
      {"own frame", [](TWexvisListBox& l) { l.SetCtl3D(true); }, false, false, false, true},
  };
  for (const Case& k : cases) {
    StreamForm form(nullptr);
    form.SetName(u"Form1");
    auto* list = new TWexvisListBox(&form);
    list->SetName(u"List");
    list->SetParent(&form);
    k.set(*list);
    const std::string bytes = Write(&form);
    EXPECT_EQ(Has(bytes, "Flat"), k.writesFlat) << k.what;
    EXPECT_EQ(Has(bytes, "ParentFlat"), k.writesParentFlat) << k.what;
    StreamForm copy(nullptr);
    Read(bytes, &copy);
    auto* read = Find<TWexvisListBox>(copy, u"List");
    ASSERT_NE(read, nullptr) << k.what;
    EXPECT_EQ(read->Flat(), k.flat) << k.what;
    EXPECT_EQ(read->ParentFlat(), k.parentFlat) << k.what;
  }
}
