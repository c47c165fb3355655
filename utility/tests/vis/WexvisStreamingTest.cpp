// The visual components in form streams (Wine): a form holding each of them written and
// read into a fresh form has the same published values; values at their defaults are
// not written; damaged streams fail with a read error and leave nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/rtl/Filer.h"
#include "framework/rtl/PropTables.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/ControlStreaming.h"
#include "framework/vcl/Graphics.h"
#include "framework/vcl/ImgList.h"
#include "utility/WexvisBrowseFolder.h"
#include "utility/WexvisDataProviderComponent.h"
#include "utility/WexvisGradient.h"
#include "utility/WexvisGradientHeaderPanel.h"
#include "utility/WexvisLabel.h"
#include "utility/WexvisListBox.h"
#include "utility/WexvisPoweredBy.h"
#include "utility/WexvisStreaming.h"
#include "utility/WexvisThemes.h"
#include "utility/tests/vis/WexvisVisTestSupport.h"
#include "framework/rtl/tests/DamagedStream.h"
#include "framework/rtl/tests/RefusingComponent.h"
#include "framework/os/tests/RoundBudget.h"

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

// bytes with the first from replaced by to.
std::string Patched(std::string bytes, const std::string& from, const std::string& to) {
  const std::size_t at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

template <class T>
T* Find(fw::TComponent& form, const char16_t* name) {
  return dynamic_cast<T*>(form.FindComponent(name));
}

// The provider Data of form Form1: its consumers carry an item selection; the contexts
// named, the items ONE and TWO.
TWexvisDataProviderComponent* AddData(fw::TComponent& form, std::initializer_list<const char16_t*> contexts) {
  form.SetName(u"Form1");
  auto* provider = new TWexvisDataProviderComponent(&form);
  provider->SetName(u"Data");
  provider->SetExtensionClasses({ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()});
  for (const char16_t* name : contexts) provider->AddContext(name);
  for (const char16_t* id : {u"ONE", u"TWO"}) {
    auto* item = TExtensibleInterfacedPersistent::Create<TWexvisBaseDataItem>(
        static_cast<IWexvisDataItems*>(&provider->Items()));
    item->SetID(id);
    provider->Items().StoreItem(item);
  }
  return provider;
}

// A consumer control of class T on form, bound to provider, on context (where given), its
// item selection on item (where given).
template <class T>
T* AddBound(StreamForm& form, const char16_t* name, TWexvisDataProviderComponent* provider,
            const char16_t* context = nullptr, const char16_t* item = nullptr) {
  auto* control = new T(&form);
  control->SetName(name);
  control->SetParent(&form);
  control->Provider().SetProvider(provider);
  if (context) control->Provider().SetContext(context);
  if (item) control->Provider().template Extension<TWexvisDataConsumerItemSelect>()->SetItem(item);
  return control;
}

// An image list of 12 x 12 images in owner: a red one with a hole at its corner, a blue one.
fw::TImageList* AddImageList(fw::TComponent& owner, const char16_t* name) {
  auto* list = new fw::TImageList(&owner);
  list->SetName(name);
  list->SetWidth(12);
  list->SetHeight(12);
  for (fw::TColor colour : {fw::clRed, fw::clBlue}) {
    fw::TBitmap image, mask;
    image.SetSize(12, 12);
    image.Canvas().Brush().SetColor(colour);
    image.Canvas().FillRect({0, 0, 12, 12});
    mask.SetSize(12, 12);
    mask.Canvas().Brush().SetColor(fw::clBlack);
    mask.Canvas().FillRect({0, 0, 12, 12});
    mask.Canvas().Brush().SetColor(fw::clWhite);
    mask.Canvas().FillRect({0, 0, 4, 3});
    list->Add(image, &mask);
  }
  return list;
}

// Each image of the list drawn over white, its pixels row by row.
std::vector<std::vector<std::uint32_t>> Drawn(fw::TCustomImageList& list) {
  std::vector<std::vector<std::uint32_t>> images;
  for (int i = 0; i < list.Count(); ++i) {
    fw::TBitmap b;
    b.SetSize(list.Width(), list.Height());
    b.Canvas().Brush().SetColor(fw::clWhite);
    b.Canvas().FillRect({0, 0, list.Width(), list.Height()});
    list.Draw(b.Canvas(), 0, 0, i);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < list.Height(); ++y)
      for (int x = 0; x < list.Width(); ++x) pixels.push_back(std::uint32_t(b.Canvas().Pixel(x, y)));
    images.push_back(std::move(pixels));
  }
  return images;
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
    label->SetImages(AddImageList(form, u"Icons"));
    label->SetImageIndex(1);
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
  // Its own parts are not the form's: only the six components and the image list came back.
  EXPECT_EQ(copy.ComponentCount(), 7);
  ASSERT_NE(Find<fw::TImageList>(copy, u"Icons"), nullptr);
  EXPECT_EQ(label->Images(), Find<fw::TImageList>(copy, u"Icons"));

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

TEST_F(Streaming, ImageListsGoThroughAFormWithTheirImagesAlsoFromAnotherLoadedRoot) {
  // Before: "class TImageList not found", and a list of a data module was written as
  // "DataModule1.Shared" that no reader could find.
  StreamForm form;
  form.SetName(u"Form1");
  fw::TImageList* icons = AddImageList(form, u"Icons");
  icons->SetBkColor(fw::clYellow);
  auto* label = new TWexvisLabel(&form);
  label->SetName(u"Caption1");
  label->SetParent(&form);
  label->SetImages(icons);
  label->SetImageIndex(1);
  struct TModule {
    fw::TComponent* Root = fw::Application().CreateForm<fw::TComponent>();
    ~TModule() { delete Root; }
  } module;
  module.Root->SetName(u"DataModule1");
  fw::TImageList* shared = AddImageList(*module.Root, u"Shared");
  auto* other = new TWexvisLabel(&form);
  other->SetName(u"Caption2");
  other->SetParent(&form);
  other->SetImages(shared);
  const std::string bytes = Write(&form);
  EXPECT_NE(bytes.find("DataModule1.Shared"), std::string::npos);

  StreamForm copy;
  Read(bytes, &copy);
  auto* readIcons = Find<fw::TImageList>(copy, u"Icons");
  ASSERT_NE(readIcons, nullptr);
  EXPECT_NE(readIcons, icons);
  EXPECT_EQ(readIcons->Width(), 12);
  EXPECT_EQ(readIcons->BkColor(), fw::clYellow);
  ASSERT_EQ(readIcons->Count(), 2);
  EXPECT_EQ(Drawn(*readIcons), Drawn(*icons));
  ASSERT_NE(Find<TWexvisLabel>(copy, u"Caption1"), nullptr);
  EXPECT_EQ(Find<TWexvisLabel>(copy, u"Caption1")->Images(), readIcons);
  EXPECT_EQ(Find<TWexvisLabel>(copy, u"Caption1")->ImageIndex(), 1);
  ASSERT_NE(Find<TWexvisLabel>(copy, u"Caption2"), nullptr);
  EXPECT_EQ(Find<TWexvisLabel>(copy, u"Caption2")->Images(), shared);

  // Names that are not there, and images that do not fit, fail the read and leave nothing.
  const std::size_t images = bytes.find("\x06" "Bitmap\x0A");
  ASSERT_NE(images, std::string::npos);
  std::string tooMany = bytes;
  tooMany[images + 12] = char(0x7F);  // the count of images
  std::string otherSize = bytes;
  otherSize[images + 16 + 18] = 13;  // the first image's width
  for (const std::string& damaged : {Patched(bytes, "DataModule1.Shared", "DataModule2.Shared"),
                                      Patched(bytes, "DataModule1.Shared", "DataModule1.Sharex"), tooMany, otherSize}) {
    StreamForm failed;
    EXPECT_THROW(Read(damaged, &failed), fw::EReadError);
    EXPECT_EQ(failed.ComponentCount(), 0);
  }

  // A list of a root that no reader can find is refused when written.
  fw::TComponent loose(nullptr);
  loose.SetName(u"Loose");
  other->SetImages(AddImageList(loose, u"Elsewhere"));
  EXPECT_THROW(Write(&form), fw::EWriteError);
  other->SetImages(nullptr);
}

TEST_F(Streaming, AConsumersProviderComponentAndContextComeBackThroughAForm) {
  // Before: the consumer's provider was never written, so the context read back waited
  // for one for ever.
  WexvisDataProviderInit();
  StreamForm form;
  form.SetName(u"Form1");
  auto* provider = new TWexvisDataProviderComponent(&form);
  provider->SetName(u"Data");
  provider->AddContext(u"First");
  provider->AddContext(u"Second");
  auto* item =
      TExtensibleInterfacedPersistent::Create<TWexvisBaseDataItem>(static_cast<IWexvisDataItems*>(&provider->Items()));
  item->SetID(u"ITEM1");
  provider->Items().StoreItem(item);
  AddBound<TWexvisLabel>(form, u"Caption1", provider, u"Second");
  const std::string bytes = Write(&form);
  EXPECT_TRUE(Has(bytes, "Provider.Provider"));
  EXPECT_TRUE(Has(bytes, "Provider.Context"));

  StreamForm copy;
  Read(bytes, &copy);
  auto* readProvider = Find<TWexvisDataProviderComponent>(copy, u"Data");
  auto* readLabel = Find<TWexvisLabel>(copy, u"Caption1");
  ASSERT_TRUE(readProvider && readLabel);
  ASSERT_EQ(readProvider->Contexts().ContextCount(), 2);
  EXPECT_EQ(readProvider->Contexts().ContextAt(1)->ContextName(), u"Second");
  ASSERT_EQ(readProvider->Items().ItemTotal(), 1);
  EXPECT_EQ(readProvider->Items().ItemAt(0)->ReadID(), u"ITEM1");
  EXPECT_EQ(readLabel->Provider().Provider().Get(), static_cast<IWexvisDataProvider*>(readProvider));
  EXPECT_EQ(readLabel->Provider().Context(), u"Second");
  EXPECT_EQ(Write(&copy), bytes);
  // A provider that goes away first tells its consumers, which let go of it.
  delete readProvider;
  EXPECT_EQ(readLabel->Provider().Provider().Get(), nullptr);

  // A provider that names a component which is none, or contexts named twice: EReadError,
  // and nothing stays.
  const std::string notAProvider =
      Patched(bytes, "Provider.Provider\x07\x04" "Data", "Provider.Provider\x07\x05" "Form1");
  const std::string twice = Patched(bytes, "\x06\x05" "First\x06\x06" "Second", "\x06\x05" "First\x06\x05" "First");
  for (const std::string& damaged : {notAProvider, twice}) {
    StreamForm failed;
    EXPECT_THROW(Read(damaged, &failed), fw::EReadError);
    EXPECT_EQ(failed.ComponentCount(), 0);
  }
}

// A form with the provider Data (contexts First and Second) and a label bound to Second:
// a descendant that changes only the label's font colour, written against it and read
// over a form made like it, leaves the label on the provider's own Second. Before, the
// provider remade its contexts on the read and the label held one it no longer had.
// A descendant that changes the provider's contexts keeps the ones it did not delete.
TEST_F(Streaming, AnInheritedLabelKeepsItsProvidersContextThroughADescendant) {
  WexvisDataProviderInit();
  const auto makeLikeAncestor = [](StreamForm& form) {
    form.SetName(u"Form1");
    auto* provider = new TWexvisDataProviderComponent(&form);
    provider->SetName(u"Data");
    provider->AddContext(u"First");
    provider->AddContext(u"Second");
    auto* label = new TWexvisLabel(&form);
    label->SetName(u"Caption1");
    label->SetParent(&form);
    label->SetCaption(u"bound");
    label->Provider().SetProvider(provider);
    label->Provider().SetContext(u"Second");
  };
  struct TCase {
    const char* Name;
    std::function<void(TWexvisDataProviderComponent&)> Change;
    int SecondAt;
  };
  const TCase cases[] = {
      {"the provider as it was", [](TWexvisDataProviderComponent&) {}, 1},
      {"a context added before",
       [](TWexvisDataProviderComponent& p) { p.SetContextNames({u"Zero", u"First", u"Second"}); }, 2},
      {"First deleted", [](TWexvisDataProviderComponent& p) { p.Contexts().DeleteContextAt(0); }, 0},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    StreamForm ancestor, descendant;
    makeLikeAncestor(ancestor);
    makeLikeAncestor(descendant);
    Find<TWexvisLabel>(descendant, u"Caption1")->Font().SetColor(fw::clRed);
    test.Change(*Find<TWexvisDataProviderComponent>(descendant, u"Data"));
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, &descendant, &ancestor);
    ms.SetPosition(0);

    StreamForm target;
    makeLikeAncestor(target);
    auto* provider = Find<TWexvisDataProviderComponent>(target, u"Data");
    auto* label = Find<TWexvisLabel>(target, u"Caption1");
    const TIntf<IWexvisDataContext> second = label->Provider().CurrentContext();
    ASSERT_EQ(fw::StreamReadComponent(ms, &target), &target);
    EXPECT_EQ(fw::ColorToRGB(label->Font().Color()), fw::ColorToRGB(fw::clRed));
    EXPECT_EQ(label->Provider().Context(), u"Second");
    EXPECT_EQ(label->Provider().CurrentContext().Get(), second.Get());
    EXPECT_EQ(provider->Contexts().IndexOfContext(label->Provider().CurrentContext().Get()), test.SecondAt);
    EXPECT_EQ(Write(&target), Write(&descendant));
  }

  // The descendant's label back on the provider's first context, which alone it would
  // not store: against the ancestor's Second it is written, and read back. Before, it was
  // left out and the label stayed on Second.
  StreamForm ancestor, descendant, target;
  makeLikeAncestor(ancestor);
  makeLikeAncestor(descendant);
  makeLikeAncestor(target);
  Find<TWexvisLabel>(descendant, u"Caption1")->Provider().SetContext(u"First");
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, &descendant, &ancestor);
  ms.SetPosition(0);
  ASSERT_EQ(fw::StreamReadComponent(ms, &target), &target);
  auto* provider = Find<TWexvisDataProviderComponent>(target, u"Data");
  auto* label = Find<TWexvisLabel>(target, u"Caption1");
  EXPECT_EQ(label->Provider().Context(), u"First");
  EXPECT_EQ(label->Provider().CurrentContext().Get(), provider->Contexts().ContextAt(0).Get());
}

// The label's consumer carries an item selection: a descendant that keeps the ancestor's
// selection writes no extensions, one that cleared it or chose another item writes that,
// and each reads back so over a form made like the ancestor. Before, the extensions were
// written whatever the ancestor held, and a cleared selection not at all: read back, the
// label still had the ancestor's item.
TEST_F(Streaming, AnInheritedLabelsItemSelectionComesBackAsTheDescendantHasIt) {
  WexvisDataProviderInit();
  WexvisDataConsumerInit();
  const auto makeLikeAncestor = [](StreamForm& form) {
    auto* provider = AddData(form, {});
    AddBound<TWexvisLabel>(form, u"Caption1", provider, nullptr, u"TWO");
  };
  for (const char16_t* chosen : {u"TWO", u"", u"ONE"}) {
    SCOPED_TRACE(fw::ToUtf8(chosen));
    StreamForm ancestor, descendant;
    makeLikeAncestor(ancestor);
    makeLikeAncestor(descendant);
    auto* derivedLabel = Find<TWexvisLabel>(descendant, u"Caption1");
    derivedLabel->Font().SetColor(fw::clRed);
    derivedLabel->Provider().Extension<TWexvisDataConsumerItemSelect>()->SetItem(chosen);
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, &descendant, &ancestor);
    const std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
    EXPECT_EQ(Has(bytes, "Provider.Extensions"), UnicodeString(chosen) != u"TWO");

    StreamForm target;
    makeLikeAncestor(target);
    auto* select = Find<TWexvisLabel>(target, u"Caption1")->Provider().Extension<TWexvisDataConsumerItemSelect>();
    ASSERT_NE(select, nullptr);
    ms.SetPosition(0);
    ASSERT_EQ(fw::StreamReadComponent(ms, &target), &target);
    EXPECT_EQ(select->Item(), chosen);
    EXPECT_EQ(Find<TWexvisLabel>(target, u"Caption1")->Provider().Extension<TWexvisDataConsumerItemSelect>(), select);
  }
}

// A read of a descendant that fails part-way (a new label after the inherited ones with a
// value its property does not take) after the inherited label and list box read their
// context and the label its selection: what they kept for after loading goes with the
// failed read, so a good read afterwards (of a descendant that changes only a colour)
// leaves them on the provider's first context without a selection, as the ancestor has
// them. Before, that read applied the failed one's Second and TWO.
TEST_F(Streaming, AFailedReadLeavesNothingPendingInItsConsumers) {
  WexvisDataProviderInit();
  WexvisDataConsumerInit();
  const auto makeLikeAncestor = [](StreamForm& form) {
    auto* provider = AddData(form, {u"First", u"Second"});
    AddBound<TWexvisLabel>(form, u"Caption1", provider);
    AddBound<TWexvisListBox>(form, u"List1", provider);
  };
  StreamForm ancestor, failing, good;
  makeLikeAncestor(ancestor);
  makeLikeAncestor(failing);
  makeLikeAncestor(good);
  Find<TWexvisLabel>(failing, u"Caption1")->Provider().SetContext(u"Second");
  Find<TWexvisLabel>(failing, u"Caption1")->Provider().Extension<TWexvisDataConsumerItemSelect>()->SetItem(u"TWO");
  Find<TWexvisListBox>(failing, u"List1")->Provider().SetContext(u"Second");
  auto* late = new TWexvisLabel(&failing);
  late->SetName(u"Late");
  late->SetParent(&failing);
  late->SetLayout(TTextLayout::tlCenter);
  Find<TWexvisLabel>(good, u"Caption1")->Font().SetColor(fw::clRed);
  const auto against = [&ancestor](StreamForm& descendant) {
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, &descendant, &ancestor);
    return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  };
  const std::string damaged = Patched(against(failing), "tlCenter", "tlCentex");
  const std::string colour = against(good);

  StreamForm target;
  makeLikeAncestor(target);
  auto* label = Find<TWexvisLabel>(target, u"Caption1");
  auto* list = Find<TWexvisListBox>(target, u"List1");
  EXPECT_THROW(Read(damaged, &target), fw::EReadError);
  EXPECT_EQ(target.FindComponent(u"Late"), nullptr);
  Read(colour, &target);
  EXPECT_EQ(label->Font().Color(), fw::clRed);
  for (TWexvisDataConsumer* consumer : {&label->Provider(), &list->Provider()}) {
    EXPECT_EQ(consumer->Context(), u"First");
    EXPECT_EQ(consumer->PendingContext(), u"");
    EXPECT_FALSE(consumer->ExtensionsPending());
  }
  ASSERT_NE(label->Provider().Extension<TWexvisDataConsumerItemSelect>(), nullptr);
  EXPECT_EQ(label->Provider().Extension<TWexvisDataConsumerItemSelect>()->Item(), u"");
  // The same for a use instead of a read: a provider bound again gives its first context.
  EXPECT_THROW(Read(damaged, &target), fw::EReadError);
  for (TWexvisDataConsumer* consumer : {&label->Provider(), &list->Provider()}) {
    consumer->SetProvider(nullptr);
    consumer->SetProvider(Find<TWexvisDataProviderComponent>(target, u"Data"));
    EXPECT_EQ(consumer->Context(), u"First");
  }
  EXPECT_EQ(label->Provider().Extension<TWexvisDataConsumerItemSelect>()->Item(), u"");
}

// A read of a descendant that replaces the provider's items and deletes the context its
// label and list box are on, and then fails in a later provider, leaves the form as it was:
// the provider's items and contexts the same objects, the label and the list box on the
// same context, the label's selection the same item; twice in a row. Before, the items
// were new objects made from a copy and the consumers were on the first context.
TEST_F(Streaming, AReadFailingAfterTheProviderLeavesItsConsumersOnTheirContextAndItem) {
  WexvisDataProviderInit();
  WexvisDataConsumerInit();
  const auto makeLikeAncestor = [](StreamForm& form) {
    auto* provider = AddData(form, {u"First", u"Second"});
    AddBound<TWexvisLabel>(form, u"Caption1", provider, u"Second", u"TWO");
    AddBound<TWexvisListBox>(form, u"List1", provider, u"Second");
  };
  StreamForm ancestor, failing;
  makeLikeAncestor(ancestor);
  makeLikeAncestor(failing);
  auto* changed = Find<TWexvisDataProviderComponent>(failing, u"Data");
  changed->SetContextNames({u"First"});
  static_cast<TWexvisBaseDataItem*>(changed->Items().ItemAt(0)->Implementer())->SetID(u"NEW");
  // A later provider whose item's class nobody knows: its value fails only when read.
  auto* late = new TWexvisDataProviderComponent(&failing);
  late->SetName(u"Late");
  auto* item = TExtensibleInterfacedPersistent::Create<TWexvisBaseDataItem>(static_cast<IWexvisDataItems*>(&late->Items()));
  item->SetID(u"LATE");
  late->Items().StoreItem(item);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, &failing, &ancestor);
  std::string damaged(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  const std::size_t at = damaged.rfind("TWexvisBaseDataItem");
  ASSERT_NE(at, std::string::npos);
  ASSERT_GT(at, damaged.find("Late"));
  damaged[at + 18] = 'X';

  StreamForm target;
  makeLikeAncestor(target);
  auto* provider = Find<TWexvisDataProviderComponent>(target, u"Data");
  auto* label = Find<TWexvisLabel>(target, u"Caption1");
  auto* list = Find<TWexvisListBox>(target, u"List1");
  const std::vector<IWexvisDataItem*> items = {provider->Items().ItemAt(0).Get(), provider->Items().ItemAt(1).Get()};
  const std::vector<IWexvisDataContext*> contexts = {provider->Contexts().ContextAt(0).Get(),
                                                     provider->Contexts().ContextAt(1).Get()};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_THROW(Read(damaged, &target), fw::EReadError);
    EXPECT_EQ(target.FindComponent(u"Late"), nullptr);
    ASSERT_EQ(provider->Items().ItemTotal(), 2);
    ASSERT_EQ(provider->Contexts().ContextCount(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(provider->Items().ItemAt(i).Get(), items[std::size_t(i)]);
      EXPECT_EQ(provider->Contexts().ContextAt(i).Get(), contexts[std::size_t(i)]);
    }
    EXPECT_EQ(label->Provider().CurrentContext().Get(), contexts[1]);
    EXPECT_EQ(list->Provider().CurrentContext().Get(), contexts[1]);
    EXPECT_EQ(label->Provider().Extension<TWexvisDataConsumerItemSelect>()->GetSelectedItem().Get(), items[1]);
  }
}

// A descendant that changed its label's text, image list or image index, or its list box's
// strings, and bound it again to the provider, its context and item (the stream then holds
// the changed values alone): a read of it keeps the control bound, on the same context
// object and item, whether it fails (a later label's value no property takes, or for the
// label a later Loaded refuses) or stands; a descendant that left the control unbound after
// the change unbinds it when read, and a read of it that fails leaves the control bound on
// its own context and item; a change by hand afterwards still unbinds. Before, the read
// unbound the label as a change by hand does, and a failed read bound it again on the
// first context without its item; a failed read put back the list box's strings by hand and
// unbound it; a failed read that unbound a control bound it again on the first context.
TEST_F(Streaming, AConsumersChangesReadKeepItsBindingAsTheDescendantHasIt) {
  WexvisDataProviderInit();
  WexvisDataConsumerInit();
  fw::RegisterStreamClassOf<fw::testing::TRefusingComponent>(&fw::testing::kRefusingClass, {});
  const auto makeLikeAncestor = [](StreamForm& form) {
    auto* provider = AddData(form, {u"First", u"Second"});
    AddImageList(form, u"Icons");
    AddBound<TWexvisLabel>(form, u"Caption1", provider, u"Second", u"TWO");
    AddBound<TWexvisListBox>(form, u"List1", provider, u"Second", u"TWO");
  };
  const auto label = [](StreamForm& f) { return Find<TWexvisLabel>(f, u"Caption1"); };
  const auto list = [](StreamForm& f) { return Find<TWexvisListBox>(f, u"List1"); };
  const auto icons = [](StreamForm& f) { return Find<fw::TImageList>(f, u"Icons"); };
  struct Case {
    const char* Name;
    const char16_t* Control;
    std::function<void(StreamForm&)> Change;
    bool Rebind;
  };
  const std::vector<Case> cases = {
      {"caption", u"Caption1", [&](StreamForm& f) { label(f)->SetCaption(u"Changed"); }, true},
      {"images", u"Caption1", [&](StreamForm& f) { label(f)->SetImages(icons(f)); }, true},
      {"images and index", u"Caption1",
       [&](StreamForm& f) {
         label(f)->SetImages(icons(f));
         label(f)->SetImageIndex(1);
       },
       true},
      {"caption, unbound", u"Caption1", [&](StreamForm& f) { label(f)->SetCaption(u"Changed"); }, false},
      {"strings", u"List1", [&](StreamForm& f) { list(f)->Items().Add(u"Own"); }, true},
      {"strings, unbound", u"List1", [&](StreamForm& f) { list(f)->Items().Add(u"Own"); }, false},
  };
  const auto consumer = [](StreamForm& f, const char16_t* control) -> TWexvisDataConsumer& {
    if (auto* l = Find<TWexvisLabel>(f, control)) return l->Provider();
    return Find<TWexvisListBox>(f, control)->Provider();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StreamForm ancestor, good, failing;
    makeLikeAncestor(ancestor);
    for (StreamForm* descendant : {&good, &failing}) {
      makeLikeAncestor(*descendant);
      c.Change(*descendant);
      TWexvisDataConsumer& changed = consumer(*descendant, c.Control);
      ASSERT_EQ(changed.Provider().Get(), nullptr);
      if (c.Rebind) {
        changed.SetProvider(Find<TWexvisDataProviderComponent>(*descendant, u"Data"));
        changed.SetContext(u"Second");
        changed.Extension<TWexvisDataConsumerItemSelect>()->SetItem(u"TWO");
      }
    }
    auto* late = new TWexvisLabel(&failing);
    late->SetName(u"Late");
    late->SetParent(&failing);
    late->SetLayout(TTextLayout::tlCenter);
    (new fw::testing::TRefusingComponent(&failing))->SetName(u"Later");
    const auto against = [&ancestor](StreamForm& descendant) {
      fw::TMemoryStream ms;
      fw::StreamWriteComponent(ms, &descendant, &ancestor);
      return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
    };
    const std::string stands = against(good);
    EXPECT_EQ(Has(stands, "Provider.Provider"), !c.Rebind);
    const std::string refused = against(failing);
    const std::string damaged = Patched(refused, "tlCenter", "tlCentex");

    StreamForm target;
    makeLikeAncestor(target);
    auto* provider = Find<TWexvisDataProviderComponent>(target, u"Data");
    IWexvisDataContext* const second = provider->Contexts().ContextAt(1).Get();
    IWexvisDataItem* const two = provider->Items().ItemAt(1).Get();
    const auto bound = [&](const char16_t* control) {
      SCOPED_TRACE(fw::ToUtf8(control));
      TWexvisDataConsumer& read = consumer(target, control);
      EXPECT_EQ(read.Provider().Get(), static_cast<IWexvisDataProvider*>(provider));
      EXPECT_EQ(read.CurrentContext().Get(), second);
      ASSERT_NE(read.Extension<TWexvisDataConsumerItemSelect>(), nullptr);
      EXPECT_EQ(read.Extension<TWexvisDataConsumerItemSelect>()->GetSelectedItem().Get(), two);
    };
    const auto same = [&](StreamForm& as) {
      EXPECT_EQ(label(target)->Caption(), label(as)->Caption());
      EXPECT_EQ(label(target)->Images() != nullptr, label(as)->Images() != nullptr);
      EXPECT_EQ(label(target)->ImageIndex(), label(as)->ImageIndex());
      EXPECT_EQ(list(target)->Items().Text(), list(as)->Items().Text());
    };
    // A value no property takes (refused before anything is set), or a component whose
    // Loaded refuses after every value was set: twice each.
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      fw::testing::TRefusingComponent::Refuse = round % 2 == 1;
      EXPECT_THROW(Read(round % 2 ? refused : damaged, &target), fw::EReadError);
      fw::testing::TRefusingComponent::Refuse = false;
      EXPECT_EQ(target.FindComponent(u"Late"), nullptr);
      same(ancestor);
      bound(u"Caption1");
      bound(u"List1");
    }
    Read(stands, &target);
    same(good);
    for (const char16_t* control : {u"Caption1", u"List1"})
      if (c.Rebind || control != std::u16string_view(c.Control)) bound(control);
      else EXPECT_EQ(consumer(target, control).Provider().Get(), nullptr);
    // A person's change after the reads still unbinds.
    label(target)->SetCaption(u"By hand");
    list(target)->Items().Clear();
    EXPECT_EQ(consumer(target, u"Caption1").Provider().Get(), nullptr);
    EXPECT_EQ(consumer(target, u"List1").Provider().Get(), nullptr);
  }
}

// A descendant that replaces the provider's items and contexts, whose label or list box
// names a context or an item the provider read lacks (a damaged stream): the read fails
// with EReadError and leaves the form as it was, the provider's items and contexts the
// same objects, each consumer on its context and item; so too when the provider read
// leaves out the context a consumer names. Before, the consumer met the name
// only when its host loaded, after the provider had let go of its old items and contexts:
// the failed read left the descendant's items, contexts and selection in the form.
TEST_F(Streaming, AConsumersNameTheProviderLacksFailsTheReadBeforeTheProviderChanges) {
  WexvisDataProviderInit();
  WexvisDataConsumerInit();
  const auto makeLikeAncestor = [](StreamForm& form) {
    auto* provider = AddData(form, {u"First", u"Second"});
    AddBound<TWexvisLabel>(form, u"Caption1", provider, u"Second", u"TWO");
    AddBound<TWexvisLabel>(form, u"Caption2", provider);
    AddBound<TWexvisListBox>(form, u"List1", provider);
  };
  StreamForm ancestor, descendant;
  makeLikeAncestor(ancestor);
  makeLikeAncestor(descendant);
  auto* changed = Find<TWexvisDataProviderComponent>(descendant, u"Data");
  static_cast<TWexvisBaseDataItem*>(changed->Items().ItemAt(1)->Implementer())->SetID(u"NEW");
  changed->SetContextNames({u"Zero", u"Second"});
  Find<TWexvisLabel>(descendant, u"Caption1")->Provider().Extension<TWexvisDataConsumerItemSelect>()->SetItem(u"ONE");
  Find<TWexvisLabel>(descendant, u"Caption2")->Provider().SetContext(u"Second");
  Find<TWexvisListBox>(descendant, u"List1")->Provider().SetContext(u"Second");
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, &descendant, &ancestor);
  const std::string good(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  // The value after the component's name, one letter changed.
  const auto damaged = [&good](const std::string& component, const std::string& value) {
    std::string bytes = good;
    const std::size_t at = bytes.find(value, bytes.find(std::string(1, char(component.size())) + component));
    EXPECT_NE(at, std::string::npos) << component;
    if (at != std::string::npos) bytes[at + value.size() - 1] = 'x';
    return bytes;
  };
  const struct {
    const char* Case;
    std::string Bytes;
  } cases[] = {
      {"a label's context", damaged("Caption2", "\x06Second")},
      {"a list box's context", damaged("List1", "\x06Second")},
      {"a label's item", damaged("Caption1", "\x03ONE")},
      // The provider had it before: its Loaded deletes it, as the read does not name it.
      {"a context the provider's read leaves out", damaged("Data", "\x06Second")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    StreamForm target;
    makeLikeAncestor(target);
    auto* provider = Find<TWexvisDataProviderComponent>(target, u"Data");
    TWexvisDataConsumer& label = Find<TWexvisLabel>(target, u"Caption1")->Provider();
    TWexvisDataConsumer& list = Find<TWexvisListBox>(target, u"List1")->Provider();
    const std::vector<IWexvisDataItem*> items = {provider->Items().ItemAt(0).Get(), provider->Items().ItemAt(1).Get()};
    const std::vector<IWexvisDataContext*> contexts = {provider->Contexts().ContextAt(0).Get(),
                                                       provider->Contexts().ContextAt(1).Get()};
    EXPECT_THROW(Read(c.Bytes, &target), fw::EReadError);
    ASSERT_EQ(provider->Items().ItemTotal(), 2);
    ASSERT_EQ(provider->Contexts().ContextCount(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(provider->Items().ItemAt(i).Get(), items[std::size_t(i)]);
      EXPECT_EQ(provider->Contexts().ContextAt(i).Get(), contexts[std::size_t(i)]);
    }
    EXPECT_EQ(label.CurrentContext().Get(), contexts[1]);
    EXPECT_EQ(label.Extension<TWexvisDataConsumerItemSelect>()->GetSelectedItem().Get(), items[1]);
    EXPECT_EQ(list.CurrentContext().Get(), contexts[0]);
    // The good stream reads as ever afterwards.
    Read(good, &target);
    EXPECT_EQ(label.Extension<TWexvisDataConsumerItemSelect>()->Item(), u"ONE");
    EXPECT_EQ(list.Context(), u"Second");
    EXPECT_EQ(Write(&target), Write(&descendant));
  }
}

// Seeded damage to a descendant that reorders and renames the provider's items, reorders,
// adds and deletes its contexts, and moves its consumers: each read that fails leaves the
// form made like the ancestor as it was (the same item and context objects, the consumers
// on theirs, the same stream written), whatever the damage hit.
TEST_F(Streaming, DamagedDescendantsWithConsumersFailAndChangeNothing) {
  WexvisDataProviderInit();
  WexvisDataConsumerInit();
  const auto makeLikeAncestor = [](StreamForm& form) {
    auto* provider = AddData(form, {u"First", u"Second", u"Third"});
    AddBound<TWexvisLabel>(form, u"Caption1", provider, u"Second", u"TWO");
    AddBound<TWexvisLabel>(form, u"Caption2", provider);
    AddBound<TWexvisListBox>(form, u"List1", provider, u"Third");
  };
  StreamForm ancestor, descendant;
  makeLikeAncestor(ancestor);
  makeLikeAncestor(descendant);
  auto* changed = Find<TWexvisDataProviderComponent>(descendant, u"Data");
  static_cast<TWexvisBaseDataItem*>(changed->Items().ItemAt(1)->Implementer())->SetID(u"NEW");
  changed->Items().ShiftItem(0, 1);
  changed->SetContextNames({u"Third", u"Zero", u"Second"});
  Find<TWexvisLabel>(descendant, u"Caption1")->Provider().Extension<TWexvisDataConsumerItemSelect>()->SetItem(u"ONE");
  Find<TWexvisLabel>(descendant, u"Caption2")->Provider().SetContext(u"Zero");
  Find<TWexvisListBox>(descendant, u"List1")->Provider().SetContext(u"Second");
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, &descendant, &ancestor);
  const std::string good(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));

  std::unique_ptr<StreamForm> target;
  std::string before;
  const auto fresh = [&] {
    target = std::make_unique<StreamForm>();
    makeLikeAncestor(*target);
    before = Write(target.get());
  };
  fresh();
  std::mt19937 random(7602);
  int failures = 0;
  fw::os::testing::TRoundBudget rounds(std::chrono::seconds(3), 300);
  while (rounds.Next()) {
    const std::string bytes = fw::testing::DamagedFormStream(good, random);
    auto* provider = Find<TWexvisDataProviderComponent>(*target, u"Data");
    std::vector<IWexvisDataItem*> items;
    for (int i = 0; i < provider->Items().ItemTotal(); ++i) items.push_back(provider->Items().ItemAt(i).Get());
    std::vector<IWexvisDataContext*> contexts;
    for (int i = 0; i < provider->Contexts().ContextCount(); ++i) contexts.push_back(provider->Contexts().ContextAt(i).Get());
    std::vector<IWexvisDataContext*> bound;
    for (const char16_t* name : {u"Caption1", u"Caption2"})
      bound.push_back(Find<TWexvisLabel>(*target, name)->Provider().CurrentContext().Get());
    bound.push_back(Find<TWexvisListBox>(*target, u"List1")->Provider().CurrentContext().Get());
    auto* select = Find<TWexvisLabel>(*target, u"Caption1")->Provider().Extension<TWexvisDataConsumerItemSelect>();
    IWexvisDataItem* const selected = select->GetSelectedItem().Get();
    try {
      Read(bytes, target.get());
    } catch (const fw::EReadError& e) {
      SCOPED_TRACE(rounds.Round());
      SCOPED_TRACE(fw::ToUtf8(e.Message()));
      ++failures;
      ASSERT_EQ(provider->Items().ItemTotal(), int(items.size()));
      ASSERT_EQ(provider->Contexts().ContextCount(), int(contexts.size()));
      for (std::size_t i = 0; i < items.size(); ++i) ASSERT_EQ(provider->Items().ItemAt(int(i)).Get(), items[i]);
      for (std::size_t i = 0; i < contexts.size(); ++i)
        ASSERT_EQ(provider->Contexts().ContextAt(int(i)).Get(), contexts[i]);
      ASSERT_EQ(Find<TWexvisLabel>(*target, u"Caption1")->Provider().CurrentContext().Get(), bound[0]);
      ASSERT_EQ(Find<TWexvisLabel>(*target, u"Caption2")->Provider().CurrentContext().Get(), bound[1]);
      ASSERT_EQ(Find<TWexvisListBox>(*target, u"List1")->Provider().CurrentContext().Get(), bound[2]);
      ASSERT_EQ(select->GetSelectedItem().Get(), selected);
      ASSERT_TRUE(Write(target.get()) == before);
      continue;
    }
    fresh();  // a whole read: the next one starts from a form made like the ancestor again
  }
  EXPECT_GT(failures, rounds.Rounds() / 4);
}

// A form with the provider Data (contexts First and Second, items ONE and TWO), a label
// on Second selecting TWO, a list box on Second and a label on Y of a provider Far that a
// data module owns (contexts X, Y, Second). Each descendant is written against it and
// read, once and twice, over a form made like it: every consumer is on the provider,
// context and item the descendant has, and the form writes as the descendant does.
// Before, a descendant that added an item read back with the label's selection gone; one
// that put a label on Far could not be read ("Provider has no context named X"); one on
// Far's Second read back on X; and a list box on Far's Second kept the extension of Data.
TEST_F(Streaming, InheritedConsumersComeBackAsTheDescendantHasThem) {
  WexvisDataProviderInit();
  WexvisDataConsumerInit();
  struct TModule {
    fw::TComponent* Root = fw::Application().CreateForm<fw::TComponent>();
    ~TModule() { delete Root; }
  } module;
  module.Root->SetName(u"Module1");
  auto* remote = new TWexvisDataProviderComponent(module.Root);
  remote->SetName(u"Far");
  for (const char16_t* name : {u"X", u"Y", u"Second"}) remote->AddContext(name);
  const auto addItem = [](TWexvisDataProviderComponent& provider, const char16_t* id) {
    auto* item = TExtensibleInterfacedPersistent::Create<TWexvisBaseDataItem>(
        static_cast<IWexvisDataItems*>(&provider.Items()));
    item->SetID(id);
    provider.Items().StoreItem(item);
  };
  const auto makeLikeAncestor = [&](StreamForm& form) {
    form.SetName(u"Form1");
    auto* provider = new TWexvisDataProviderComponent(&form);
    provider->SetName(u"Data");
    provider->SetExtensionClasses({ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()});
    provider->AddContext(u"First");
    provider->AddContext(u"Second");
    addItem(*provider, u"ONE");
    addItem(*provider, u"TWO");
    AddBound<TWexvisLabel>(form, u"Caption1", provider, u"Second", u"TWO");
    AddBound<TWexvisListBox>(form, u"List1", provider, u"Second");
    AddBound<TWexvisLabel>(form, u"Caption2", remote, u"Y");
  };
  const auto data = [](StreamForm& f) { return Find<TWexvisDataProviderComponent>(f, u"Data"); };
  const auto consumer = [](StreamForm& f, const char16_t* name) -> TWexvisDataConsumer& {
    if (auto* list = dynamic_cast<TWexvisListBox*>(f.FindComponent(name))) return list->Provider();
    return Find<TWexvisLabel>(f, name)->Provider();
  };
  const auto selected = [](TWexvisDataConsumer& c) -> UnicodeString {
    auto* select = c.Extension<TWexvisDataConsumerItemSelect>();
    return select ? select->Item() : u"(none)";
  };
  struct TCase {
    const char* Name;
    std::function<void(StreamForm&)> Change;
  };
  const TCase cases[] = {
      {"an item added", [&](StreamForm& f) { addItem(*data(f), u"THREE"); }},
      {"an item added and selected",
       [&](StreamForm& f) {
         addItem(*data(f), u"THREE");
         consumer(f, u"Caption1").Extension<TWexvisDataConsumerItemSelect>()->SetItem(u"THREE");
       }},
      {"the selected item dropped",
       [&](StreamForm& f) {
         consumer(f, u"Caption1").Extension<TWexvisDataConsumerItemSelect>()->SetItem(u"");
         data(f)->Items().DropItemAt(1);
       }},
      {"the contexts reordered", [&](StreamForm& f) { data(f)->SetContextNames({u"Second", u"First"}); }},
      {"Second made again",
       [&](StreamForm& f) {
         data(f)->SetContextNames({u"First"});
         data(f)->SetContextNames({u"First", u"Second"});
       }},
      {"the other label on X", [&](StreamForm& f) { consumer(f, u"Caption2").SetContext(u"X"); }},
      {"the other label unbound", [&](StreamForm& f) { consumer(f, u"Caption2").SetProvider(nullptr); }},
      {"the label unbound", [&](StreamForm& f) { consumer(f, u"Caption1").SetProvider(nullptr); }},
      {"the list on First", [&](StreamForm& f) { consumer(f, u"List1").SetContext(u"First"); }},
      {"the list on Far's Second",
       [&](StreamForm& f) {
         consumer(f, u"List1").SetProvider(remote);
         consumer(f, u"List1").SetContext(u"Second");
       }},
      {"the label on Far", [&](StreamForm& f) { consumer(f, u"Caption1").SetProvider(remote); }},
      {"the label on Far's Second",
       [&](StreamForm& f) {
         consumer(f, u"Caption1").SetProvider(remote);
         consumer(f, u"Caption1").SetContext(u"Second");
       }},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    StreamForm ancestor, descendant;
    makeLikeAncestor(ancestor);
    makeLikeAncestor(descendant);
    test.Change(descendant);
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, &descendant, &ancestor);
    const std::string expected = Write(&descendant);
    for (const int reads : {1, 2}) {
      SCOPED_TRACE(reads);
      StreamForm target;
      makeLikeAncestor(target);
      for (int r = 0; r < reads; ++r) {
        ms.SetPosition(0);
        ASSERT_EQ(fw::StreamReadComponent(ms, &target), &target);
      }
      for (const char16_t* name : {u"Caption1", u"List1", u"Caption2"}) {
        TWexvisDataConsumer& own = consumer(target, name);
        TWexvisDataConsumer& theirs = consumer(descendant, name);
        EXPECT_EQ(fw::ToUtf8(own.Context()), fw::ToUtf8(theirs.Context())) << fw::ToUtf8(name);
        EXPECT_EQ(fw::ToUtf8(selected(own)), fw::ToUtf8(selected(theirs))) << fw::ToUtf8(name);
        EXPECT_EQ(own.Provider() == nullptr, theirs.Provider() == nullptr) << fw::ToUtf8(name);
      }
      EXPECT_TRUE(Write(&target) == expected);
    }
  }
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

TEST_F(Streaming, ALabelsImageListNoReaderFindsAsTheSameIsRefusedWhenWritten) {
  // Before: each was written as a bare name (or not at all) and read back as an invalid
  // reference, as no list, or as the form's own list of that name (with no images where the
  // label's had two); a list of a loaded root named like the form came back as the form's.
  struct TModule {
    fw::TComponent* Root = fw::Application().CreateForm<fw::TComponent>();
    ~TModule() { delete Root; }
  } module;
  module.Root->SetName(u"Form1");
  fw::TImageList* moduleList = AddImageList(*module.Root, u"Icons");
  fw::TComponent unnamedOwner(nullptr);
  fw::TImageList* inUnnamed = AddImageList(unnamedOwner, u"Icons");
  fw::TComponent firstOwner(nullptr);
  std::unique_ptr<fw::TImageList> loose(AddImageList(firstOwner, u"Icons"));
  firstOwner.RemoveComponent(loose.get());  // owned by nobody
  const struct {
    const char* Case;
    std::function<fw::TCustomImageList*(StreamForm&)> List;
    std::u16string Named;
  } cases[] = {
      {"owned by nobody", [&](StreamForm&) { return loose.get(); }, u"'Icons' ohne Besitzer"},
      {"owned by a component without a name", [&](StreamForm&) { return inUnnamed; }, u"'Icons' von"},
      {"without a name", [](StreamForm& f) { return AddImageList(f, u""); }, u"TImageList ohne Namen"},
      {"of a loaded root named like the form", [&](StreamForm&) { return moduleList; }, u"'Form1.Icons'"},
  };
  for (const auto& c : cases) {
    StreamForm form;
    form.SetName(u"Form1");
    AddImageList(form, u"Icons")->Clear();  // the form's own, empty
    auto* label = new TWexvisLabel(&form);
    label->SetName(u"Caption1");
    label->SetParent(&form);
    label->SetImages(c.List(form));
    try {
      Write(&form);
      ADD_FAILURE() << c.Case;
    } catch (const fw::EWriteError& e) {
      for (const std::u16string& part : {std::u16string(u"Images"), c.Named})
        EXPECT_NE(e.Message().find(part), UnicodeString::npos) << c.Case << ": " << fw::ToUtf8(e.Message());
    }
  }
}
