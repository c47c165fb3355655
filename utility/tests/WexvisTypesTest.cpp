// The sub-object bases of the visual components (ownership, name path, the change
// protocol with update brackets) and the named colour tables.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "utility/WexvisAppStorageConsts.h"
#include "utility/WexvisTypes.h"

namespace wexvis {
namespace {

using fw::TComponent;

// A sub-object with one property whose setter runs the documented protocol.
class Options : public TWexvisPersistentProperty {
 public:
  using TWexvisPersistentProperty::TWexvisPersistentProperty;
  void SetWidth(int v) {
    if (v == width_) return;
    Changing();
    NotifyPropertyChanging(u"Width");
    width_ = v;
    NotifyPropertyChanged(u"Width");
    Changed();
  }

 private:
  int width_ = 0;
};

std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

struct Recorder {
  std::vector<std::string> log;
  void Attach(Options& o) {
    o.OnChanging = [this](fw::TObject*) { log.push_back("changing"); };
    o.OnChange = [this](fw::TObject*) { log.push_back("changed"); };
    o.OnChangingProperty = [this](fw::TObject*, const UnicodeString& n) { log.push_back("changing " + Utf8(n)); };
    o.OnChangeProperty = [this](fw::TObject*, const UnicodeString& n) { log.push_back("changed " + Utf8(n)); };
  }
};

TEST(WexvisPersistent, ComponentOwnerOwnsItAndNamesItsPath) {
  auto form = std::make_unique<TComponent>(nullptr);
  form->SetName(u"Form1");
  auto* label = new TComponent(form.get());
  label->SetName(u"Label1");
  auto* options = new Options(label);
  options->SetName(u"HotTrackOptions");
  EXPECT_EQ(options->Owner(), label);
  EXPECT_EQ(options->GetOwner(), label);
  EXPECT_TRUE(options->ComponentStyle().Contains(fw::TComponentStyleFlag::csSubComponent));
  EXPECT_EQ(options->GetNamePath(), u"Label1.HotTrackOptions");
  // A sub-object of a sub-object takes the whole path; freeing the owner frees both.
  auto* inner = new Options(options);
  inner->SetName(u"Inner");
  EXPECT_EQ(inner->GetNamePath(), u"Label1.HotTrackOptions.Inner");
  form.reset();  // ASan reports a leak or a double free if ownership were wrong
}

TEST(WexvisPersistent, NonComponentOwnerIsKeptButDoesNotOwn) {
  fw::TPersistent plain;
  Options options(&plain);
  options.SetName(u"Opts");
  EXPECT_EQ(options.Owner(), nullptr);
  EXPECT_EQ(options.GetOwner(), &plain);
  EXPECT_EQ(options.GetNamePath(), u"Opts");  // the owner has no name path
  Options unnamedOwner(nullptr);
  Options child(&unnamedOwner);
  child.SetName(u"Child");
  EXPECT_EQ(child.GetNamePath(), u"Child");
}

TEST(WexvisPersistentProperty, SetterAnnouncesBeforeAndAfter) {
  Options o(nullptr);
  Recorder r;
  r.Attach(o);
  o.SetWidth(5);
  EXPECT_EQ(r.log, (std::vector<std::string>{"changing", "changing Width", "changed Width", "changed"}));
  r.log.clear();
  o.SetWidth(5);  // unchanged: silent
  EXPECT_TRUE(r.log.empty());
}

TEST(WexvisPersistentProperty, UpdateBracketAnnouncesOnceAndKeepsPropertyNotices) {
  Options o(nullptr);
  Recorder r;
  r.Attach(o);
  o.BeginUpdate();
  o.BeginUpdate();
  o.SetWidth(1);
  o.SetWidth(2);
  o.EndUpdate();
  EXPECT_EQ(o.UpdateCount(), 1);
  o.EndUpdate();
  EXPECT_EQ(r.log, (std::vector<std::string>{"changing", "changing Width", "changed Width", "changing Width",
                                             "changed Width", "changed"}));
  // An unmatched end is ignored: the counter never goes below zero and later setters
  // announce again.
  r.log.clear();
  o.EndUpdate();
  EXPECT_EQ(o.UpdateCount(), 0);
  EXPECT_TRUE(r.log.empty());
  o.SetWidth(3);
  EXPECT_EQ(r.log.front(), "changing");
}

TEST(WexvisColorTables, SizesValuesAndDescriptions) {
  EXPECT_EQ(StandardColorItems().size(), 20u);
  EXPECT_EQ(PaletteColorItems().size(), 40u);
  EXPECT_EQ(SystemColorItems().size(), 30u);
  // Values as 0x00BBGGRR and the platform's system-colour indexes.
  EXPECT_EQ(ColorDescription(StandardColorItems(), 0xC0DCC0), u"Money green");
  EXPECT_EQ(ColorDescription(StandardColorItems(), 0xA4A0A0), u"Medium gray");
  EXPECT_EQ(ColorDescription(PaletteColorItems(), 0x0066FF), u"Orange");
  EXPECT_EQ(ColorDescription(PaletteColorItems(), 0xF0CAA6), u"Sky blue");
  EXPECT_EQ(ColorDescription(PaletteColorItems(), 0xFF99CC), u"Lavender");
  EXPECT_EQ(ColorDescription(SystemColorItems(), static_cast<TColor>(0x80000000u | 19)),
            u"Inactive window title bar text");
  EXPECT_EQ(ColorDescription(SystemColorItems(), static_cast<TColor>(0x80000000u | 30)), u"Menu Bar");
  EXPECT_EQ(ColorDescription(SystemColorItems(), 0x123456), u"Unknown");
  // The system table runs through indexes 0-24, then 26-30 in its own order.
  std::vector<int> indexes;
  for (const TDefColorItem& i : SystemColorItems()) indexes.push_back(i.Value & 0xFF);
  std::vector<int> expected;
  for (int i = 0; i <= 24; ++i) expected.push_back(i);
  for (int i : {27, 28, 26, 30, 29}) expected.push_back(i);
  EXPECT_EQ(indexes, expected);
  std::set<TColor> palette;
  for (const TDefColorItem& i : PaletteColorItems()) palette.insert(i.Value);
  EXPECT_EQ(palette.size(), 40u);  // no two palette entries share a value
}

}  // namespace
}  // namespace wexvis

namespace wexvis {
namespace {

// The property store's names are the store's own spellings until the unit's shut-down
// gives their storage back.
TEST(WexvisAppStorageConsts, NamesLiveUntilShutDown) {
  EXPECT_EQ(AppStoragePropName(), u"AppStorage");
  EXPECT_EQ(AppStoragePathPropName(), u"AppStoragePath");
  EXPECT_EQ(AutoLoadPropName(), u"AutoLoad");
  FinalizeWexvisAppStorageConsts();
  EXPECT_TRUE(AppStoragePropName().empty());
  EXPECT_TRUE(AppStoragePathPropName().empty());
  EXPECT_TRUE(AutoLoadPropName().empty());
}

}  // namespace
}  // namespace wexvis
