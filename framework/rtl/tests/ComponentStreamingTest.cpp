// Components written as a form stream and read back: property tables, defaults and
// ancestors, nested paths, collections, references, events, defined properties, children
// and their order, the loading state, and damaged streams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "framework/os/tests/RoundBudget.h"
#include "framework/rtl/Filer.h"
#include "framework/rtl/PropTables.h"
#include "framework/rtl/StrUtils.h"

namespace fw {
namespace {

enum class TSide { sdLeft, sdTop, sdRight };

class TTestFont : public TPersistent {
 public:
  Int64 Color = 0;
  int Size = 8;
  TComponent* Link = nullptr;
};

class TTestItem : public TPersistent {
 public:
  UnicodeString Caption;
  int Width = 10;
  TComponent* Link = nullptr;
};

class TTestPanel;

// A root with named handlers.
class TTestForm : public TComponent {
 public:
  using TComponent::TComponent;
  std::any MethodAddress(const UnicodeString& name) const override {
    if (SameText(name, u"PanelClick")) return TNotifyEvent([this](TObject*) { ++const_cast<TTestForm*>(this)->Clicks; });
    if (SameText(name, u"WrongKind")) return 42;
    return {};
  }
  int Clicks = 0;
};

// A component with one property of every kind, a defined property, and children panels
// (its own sub-panels, written through GetChildren and put back in order by SetChildOrder).
class TTestPanel : public TComponent {
 public:
  explicit TTestPanel(TComponent* owner) : TComponent(owner) {}
  ~TTestPanel() override {
    if (parent_) parent_->Drop(this);
    for (TTestPanel* c : children_) c->parent_ = nullptr;
  }

  int Width = 80;
  bool Visible = true;
  TSide Side = TSide::sdLeft;
  Int64 Options = 0b01;
  double Ratio = 0;
  UnicodeString Caption;
  TTestFont Font;
  std::vector<std::unique_ptr<TTestItem>> Items;
  TComponent* Buddy = nullptr;
  TNotifyEvent OnClick;
  std::vector<UnicodeString> Lines;  // the defined property "Lines"
  std::vector<TTestPanel*> Order;    // SetChildOrder calls seen

  // What Loaded saw.
  bool LoadedRan = false;
  int ChildrenAtLoaded = -1;
  TComponent* BuddyAtLoaded = nullptr;
  // What the setter of Width saw.
  bool LoadingWhenSet = false;

  void SetWidth(int w) {
    Width = w;
    LoadingWhenSet = ComponentState().Contains(TComponentStateFlag::csLoading);
  }
  bool HasParent() const override { return parent_ != nullptr; }
  TComponent* GetParentComponent() const override { return parent_; }
  // Any other parent (the form) takes the panel to the top level.
  void SetParentComponent(TComponent* parent) override {
    if (parent_) parent_->Drop(this);
    parent_ = dynamic_cast<TTestPanel*>(parent);
    if (parent_) parent_->children_.push_back(this);
  }
  void GetChildren(const TGetChildProc& proc, TComponent* root) override {
    TComponent::GetChildren(proc, root);
    for (TTestPanel* c : children_) proc(c);
  }
  void SetChildOrder(TComponent* child, int order) override {
    auto* c = static_cast<TTestPanel*>(child);
    Order.push_back(c);
    Drop(c);
    children_.insert(children_.begin() + std::min<std::ptrdiff_t>(order, std::ptrdiff_t(children_.size())), c);
  }
  void Loaded() override {
    TComponent::Loaded();
    LoadedRan = true;
    ChildrenAtLoaded = int(children_.size());
    BuddyAtLoaded = Buddy;
  }
  void DefineProperties(TFiler& filer) override {
    bool differs = !Lines.empty();
    if (auto* a = dynamic_cast<TTestPanel*>(filer.Ancestor)) differs = a->Lines != Lines;
    filer.DefineProperty(
        u"Lines",
        [this](TReader& r) {
          Lines.clear();
          r.ReadListBegin();
          while (!r.EndOfList()) Lines.push_back(r.ReadString());
          r.ReadListEnd();
        },
        [this](TWriter& w) {
          w.WriteListBegin();
          for (const auto& l : Lines) w.WriteString(l);
          w.WriteListEnd();
        },
        differs);
  }
  void AddChild(TTestPanel* c) { c->SetParentComponent(this); }
  const std::vector<TTestPanel*>& Children() const { return children_; }

 private:
  void Drop(TTestPanel* c) {
    for (auto it = children_.begin(); it != children_.end(); ++it)
      if (*it == c) {
        children_.erase(it);
        return;
      }
  }
  TTestPanel* parent_ = nullptr;
  std::vector<TTestPanel*> children_;
};

const TPersistentClass kFormClass{u"TTestForm", &kComponentClass};
const TPersistentClass kPanelClass{u"TTestPanel", &kComponentClass};
const TPersistentClass kFontClass{u"TTestFont", &kPersistentClass};
const TPersistentClass kItemClass{u"TTestItem", &kPersistentClass};

void RegisterTestClasses() {
  RegisterStreamClassOf<TTestForm>(&kFormClass, {});
  TPropTable<TTestFont> font;
  font.Field(u"Color", &TTestFont::Color, Int64(0))
      .Field(u"Size", &TTestFont::Size, 8)
      .Component(
          u"Link", [](const TTestFont& f) { return f.Link; }, [](TTestFont& f, TComponent* c) { f.Link = c; });
  RegisterStreamClassOf<TTestFont>(&kFontClass, font);
  TPropTable<TTestItem> item;
  // A name longer than any value-type byte: a list end is found by its byte, not its type.
  item.Field(u"Caption", &TTestItem::Caption)
      .Field(u"WidthOfTheItemInPixelsAsDrawn", &TTestItem::Width, 10)
      .Component(
          u"Link", [](const TTestItem& i) { return i.Link; }, [](TTestItem& i, TComponent* c) { i.Link = c; });
  RegisterStreamClassOf<TTestItem>(&kItemClass, item);
  TPropTable<TTestPanel> t;
  t.Integer(
       u"Width", [](const TTestPanel& p) { return Int64(p.Width); }, [](TTestPanel& p, Int64 v) { p.SetWidth(int(v)); },
       80)
      .Field(u"Visible", &TTestPanel::Visible, true)
      .Enum<TSide>(
          u"Side", {u"sdLeft", u"sdTop", u"sdRight"}, [](const TTestPanel& p) { return p.Side; },
          [](TTestPanel& p, TSide v) { p.Side = v; }, TSide::sdLeft)
      .Set(
          u"Options", {u"opOne", u"opTwo", u"opThree"}, [](const TTestPanel& p) { return p.Options; },
          [](TTestPanel& p, Int64 v) { p.Options = v; }, 0b01)
      .Float(
          u"Ratio", [](const TTestPanel& p) { return p.Ratio; }, [](TTestPanel& p, double v) { p.Ratio = v; })
      .Field(u"Caption", &TTestPanel::Caption)
      .StoredIf([](const TTestPanel& p) { return p.Caption != u"(not stored)"; })
      .Object(u"Font", [](TTestPanel& p) { return &p.Font; })
      .Collection(
          u"Items", [](const TTestPanel& p) { return int(p.Items.size()); },
          [](TTestPanel& p, int i) -> TPersistent* { return p.Items[std::size_t(i)].get(); },
          [](TTestPanel& p) { p.Items.clear(); },
          [](TTestPanel& p) -> TPersistent* { return p.Items.emplace_back(std::make_unique<TTestItem>()).get(); },
          &kItemClass)
      .Component(
          u"Buddy", [](const TTestPanel& p) { return p.Buddy; }, [](TTestPanel& p, TComponent* c) { p.Buddy = c; })
      .Event(u"OnClick", &TTestPanel::OnClick);
  RegisterStreamClassOf<TTestPanel>(&kPanelClass, t);
}

class ComponentStreaming : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestClasses(); }
};

std::string Bytes(TMemoryStream& ms) {
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

std::string Write(TComponent* root, TComponent* ancestor = nullptr) {
  TMemoryStream ms;
  StreamWriteComponent(ms, root, ancestor);
  return Bytes(ms);
}

TComponent* Read(const std::string& bytes, TComponent* owner, TComponent* instance = nullptr) {
  TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), Int64(bytes.size()));
  ms.SetPosition(0);
  return StreamReadComponent(ms, instance, owner);
}

bool Contains(const std::string& bytes, const std::string& part) { return bytes.find(part) != std::string::npos; }

// A form with two top-level panels; the first holds two sub-panels.
struct TSample {
  TTestForm* Form;
  TTestPanel *A, *B, *A1, *A2;
  explicit TSample(TComponent* owner) {
    Form = new TTestForm(owner);
    Form->SetName(u"Form1");
    A = new TTestPanel(Form);
    A->SetName(u"PanelA");
    B = new TTestPanel(Form);
    B->SetName(u"PanelB");
    A1 = new TTestPanel(Form);
    A1->SetName(u"PanelA1");
    A2 = new TTestPanel(Form);
    A2->SetName(u"PanelA2");
    A->AddChild(A2);  // order: A2 before A1
    A->AddChild(A1);
  }
};

void ExpectSamePanel(const TTestPanel& a, const TTestPanel& b) {
  EXPECT_EQ(a.Name(), b.Name());
  EXPECT_EQ(a.Width, b.Width);
  EXPECT_EQ(a.Visible, b.Visible);
  EXPECT_EQ(a.Side, b.Side);
  EXPECT_EQ(a.Options, b.Options);
  EXPECT_EQ(a.Ratio, b.Ratio);
  EXPECT_EQ(a.Caption, b.Caption);
  EXPECT_EQ(a.Font.Color, b.Font.Color);
  EXPECT_EQ(a.Font.Size, b.Font.Size);
  ASSERT_EQ(a.Items.size(), b.Items.size());
  for (std::size_t i = 0; i < a.Items.size(); ++i) {
    EXPECT_EQ(a.Items[i]->Caption, b.Items[i]->Caption);
    EXPECT_EQ(a.Items[i]->Width, b.Items[i]->Width);
  }
  EXPECT_EQ(a.Buddy ? a.Buddy->Name() : u"", b.Buddy ? b.Buddy->Name() : u"");
  EXPECT_EQ(bool(a.OnClick), bool(b.OnClick));
  EXPECT_EQ(a.MethodName(u"OnClick"), b.MethodName(u"OnClick"));
  EXPECT_EQ(a.Lines, b.Lines);
  ASSERT_EQ(a.Children().size(), b.Children().size());
  for (std::size_t i = 0; i < a.Children().size(); ++i) ExpectSamePanel(*a.Children()[i], *b.Children()[i]);
}

TEST_F(ComponentStreaming, RoundTripKeepsEveryPropertyAndChildInOrder) {
  TComponent owner(nullptr);
  TSample s(&owner);
  s.A->SetWidth(120);
  s.A->Visible = false;
  s.A->Side = TSide::sdRight;
  s.A->Options = 0b110;
  s.A->Ratio = 1.25;
  s.A->Caption = u"Größe";
  s.A->Font.Color = 0x00FF8000;
  s.A->Font.Size = 14;
  s.A->Items.push_back(std::make_unique<TTestItem>());
  s.A->Items.back()->Caption = u"first";
  s.A->Items.push_back(std::make_unique<TTestItem>());
  s.A->Items.back()->Width = 33;
  s.A->Buddy = s.B;
  s.B->Buddy = s.Form;
  s.A->Lines = {u"one", u"", u"drei"};
  s.A1->OnClick = [](TObject*) {};
  s.A1->SetMethodName(u"OnClick", u"PanelClick");
  s.A2->Width = -100000;
  s.Form->Tag = 7;

  const std::string bytes = Write(s.Form);
  EXPECT_TRUE(Contains(bytes, "Font.Color"));
  EXPECT_TRUE(Contains(bytes, "Font.Size"));

  TComponent fresh(nullptr);
  auto* form = dynamic_cast<TTestForm*>(Read(bytes, &fresh));
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Owner(), &fresh);
  EXPECT_EQ(form->Name(), u"Form1");
  EXPECT_EQ(form->Tag, 7);
  ASSERT_EQ(form->ComponentCount(), 4);
  auto* a = dynamic_cast<TTestPanel*>(form->FindComponent(u"PanelA"));
  auto* b = dynamic_cast<TTestPanel*>(form->FindComponent(u"PanelB"));
  ASSERT_TRUE(a && b);
  ExpectSamePanel(*s.A, *a);
  ExpectSamePanel(*s.B, *b);
  EXPECT_EQ(a->Children()[0]->Name(), u"PanelA2");
  EXPECT_EQ(a->Buddy, b);
  EXPECT_EQ(b->Buddy, form);
  // The event is bound to the root's handler of that name.
  a->Children()[1]->OnClick(nullptr);
  EXPECT_EQ(form->Clicks, 1);
  // Writing what was read gives the same bytes.
  EXPECT_EQ(Write(form), bytes);
}

TEST_F(ComponentStreaming, PropertiesAtTheirDefaultsAreNotWritten) {
  TComponent owner(nullptr);
  TTestPanel panel(&owner);
  panel.SetName(u"P");
  const std::string plain = Write(&panel);
  // Signature, class name, name, end of properties, end of children.
  EXPECT_EQ(plain, std::string("TPF0\x0ATTestPanel\x01P\x00\x00", 19));

  struct TCase {
    const char* Name;
    std::function<void(TTestPanel&)> Change;
  } cases[] = {
      {"Width", [](TTestPanel& p) { p.Width = 81; }},
      {"Visible", [](TTestPanel& p) { p.Visible = false; }},
      {"Side", [](TTestPanel& p) { p.Side = TSide::sdTop; }},
      {"Options", [](TTestPanel& p) { p.Options = 0; }},
      {"Ratio", [](TTestPanel& p) { p.Ratio = 0.5; }},
      {"Caption", [](TTestPanel& p) { p.Caption = u"x"; }},
      {"Font.Size", [](TTestPanel& p) { p.Font.Size = 9; }},
      {"Items", [](TTestPanel& p) { p.Items.push_back(std::make_unique<TTestItem>()); }},
      {"Lines", [](TTestPanel& p) { p.Lines = {u"l"}; }},
  };
  for (const TCase& c : cases) {
    TTestPanel changed(&owner);
    c.Change(changed);
    const std::string bytes = Write(&changed);
    EXPECT_TRUE(Contains(bytes, c.Name)) << c.Name;
    for (const TCase& other : cases) {
      if (&other == &c) continue;
      const std::string named = std::string(1, char(std::strlen(other.Name))) + other.Name;
      EXPECT_FALSE(Contains(bytes, named)) << c.Name << " wrote " << other.Name;
    }
  }
  // A property whose stored predicate says no is left out whatever its value.
  TTestPanel hidden(&owner);
  hidden.Caption = u"(not stored)";
  EXPECT_FALSE(Contains(Write(&hidden), "Caption"));
  // An event assigned in code has no handler name and is not written.
  TTestPanel coded(&owner);
  coded.OnClick = [](TObject*) {};
  EXPECT_FALSE(Contains(Write(&coded), "OnClick"));
}

// Patches the first occurrence of from in the written bytes.
std::string Patch(std::string bytes, const std::string& from, const std::string& to) {
  const std::size_t at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

// Makes s like the ancestor of the descendant tests.
void MakeLikeAncestor(TSample& s) {
  s.A->Width = 200;
  s.A->Caption = u"inherited";
  s.A->Lines = {u"same"};
  s.A->Font.Color = 5;
  s.A->Items.push_back(std::make_unique<TTestItem>());
  s.A->Items.back()->Caption = u"first";
  s.A->Items.back()->Width = 33;
}

// An ancestor and a descendant made like it, in owners of their own.
struct TAncestorPair {
  TComponent BaseOwner{nullptr}, DerivedOwner{nullptr};
  TSample Base{&BaseOwner}, Derived{&DerivedOwner};
  TAncestorPair() {
    MakeLikeAncestor(Base);
    MakeLikeAncestor(Derived);
  }
};

TEST_F(ComponentStreaming, DescendentWritesOnlyWhatDiffersFromTheAncestor) {
  TAncestorPair pair;
  TSample& base = pair.Base;
  TSample& derived = pair.Derived;
  derived.A1->Width = 90;

  const std::string bytes = Write(derived.Form, base.Form);
  EXPECT_FALSE(Contains(bytes, "inherited"));
  EXPECT_FALSE(Contains(bytes, "Lines"));
  EXPECT_FALSE(Contains(bytes, "Font.Color"));
  EXPECT_FALSE(Contains(bytes, "Items"));
  EXPECT_TRUE(Contains(bytes, "Width"));
  // Every child the ancestor has is marked as inherited; the root is not.
  for (const char* name : {"PanelA", "PanelB", "PanelA1", "PanelA2"})
    EXPECT_TRUE(Contains(bytes, "\xF1\x0ATTestPanel" + std::string(1, char(std::strlen(name))) + name)) << name;
  EXPECT_TRUE(Contains(bytes, "TPF0\x09TTestForm"));
  // A value back at the class default that the ancestor changed is written.
  derived.A->Width = 80;
  derived.A->Lines.clear();
  EXPECT_TRUE(Contains(Write(derived.Form, base.Form), "Lines"));
}

TEST_F(ComponentStreaming, ADescendentReadsBackOverAFormMadeLikeItsAncestor) {
  TAncestorPair pair;
  TSample& base = pair.Base;
  TSample& derived = pair.Derived;
  derived.A->Width = 80;  // back at the class default
  derived.A->Lines.clear();
  derived.A1->Width = 90;
  derived.A->Items[0]->Width = 34;  // an item changed and one added
  derived.A->Items.push_back(std::make_unique<TTestItem>());
  derived.A->Items.back()->Caption = u"second";
  derived.A->Buddy = derived.B;
  auto* added = new TTestPanel(derived.Form);  // the descendant's own, in the middle
  added->SetName(u"PanelC");
  added->Caption = u"own";
  derived.A->AddChild(added);
  derived.A->SetChildOrder(added, 1);
  derived.A->Order.clear();
  const std::string bytes = Write(derived.Form, base.Form);

  // Before: the read made every child anew, so a form made like the ancestor refused the
  // first name it already held, and a fresh one got class defaults for what was left out.
  TComponent into(nullptr);
  TSample target(&into);
  MakeLikeAncestor(target);
  TTestPanel* const a = target.A;
  ASSERT_EQ(Read(bytes, nullptr, target.Form), target.Form);
  ASSERT_EQ(target.Form->ComponentCount(), 5);
  EXPECT_EQ(target.Form->FindComponent(u"PanelA"), a);  // the same component, not a new one
  ExpectSamePanel(*derived.A, *a);
  ExpectSamePanel(*derived.B, *target.B);
  EXPECT_EQ(a->Caption, u"inherited");
  EXPECT_EQ(a->Font.Color, 5);
  EXPECT_EQ(a->Buddy, target.B);
  EXPECT_TRUE(a->LoadedRan);
  for (int i = 0; i < target.Form->ComponentCount(); ++i)
    EXPECT_FALSE(target.Form->Components(i)->ComponentState().Contains(TComponentStateFlag::csLoading));
  // Written against the same ancestor again, the read form gives the same bytes.
  EXPECT_EQ(Write(target.Form, base.Form), bytes);

  // Over a form that lacks an inherited child, or as a new form, the stream cannot be
  // read (its left-out values are nowhere): EReadError, and nothing made stays.
  TComponent empty(nullptr);
  auto* bare = new TTestForm(&empty);
  try {
    Read(bytes, nullptr, bare);
    ADD_FAILURE() << "read over an empty form";
  } catch (const EReadError& e) {
    EXPECT_NE(e.Message().find(u"PanelA"), UnicodeString::npos) << ToUtf8(e.Message());
  }
  EXPECT_EQ(bare->ComponentCount(), 0);
  EXPECT_FALSE(bare->ComponentState().Contains(TComponentStateFlag::csLoading));
  TComponent fresh(nullptr);
  EXPECT_THROW(Read(bytes, &fresh), EReadError);
  EXPECT_EQ(fresh.ComponentCount(), 0);
  // An inherited child of another class, one named twice, a flag on the root or one never
  // written: EReadError, and the form keeps its children out of the loading state.
  const struct {
    const char* Case;
    std::string Bytes;
  } damaged[] = {
      {"other class", Patch(bytes, "\xF1\x0ATTestPanel\x06PanelB", "\xF1\x09TTestForm\x06PanelB")},
      {"named twice", Patch(bytes, "\xF1\x0ATTestPanel\x06PanelB", "\xF1\x0ATTestPanel\x06PanelA")},
      {"flagged root", Patch(bytes, "TPF0", std::string("TPF0\xF1", 5))},
      {"unknown flag", Patch(bytes, "\xF1\x0ATTestPanel\x06PanelB", "\xF4\x0ATTestPanel\x06PanelB")},
  };
  for (const auto& c : damaged) {
    TComponent other(nullptr);
    TSample like(&other);
    MakeLikeAncestor(like);
    EXPECT_THROW(Read(c.Bytes, nullptr, like.Form), EReadError) << c.Case;
    EXPECT_EQ(like.Form->ComponentCount(), 4) << c.Case;
    for (int i = 0; i < like.Form->ComponentCount(); ++i)
      EXPECT_FALSE(like.Form->Components(i)->ComponentState().Contains(TComponentStateFlag::csLoading)) << c.Case;
  }
}

TEST_F(ComponentStreaming, LoadedRunsAfterTheWholeTreeWhileSettersSeeTheLoadingState) {
  TComponent owner(nullptr);
  TSample s(&owner);
  s.A->Width = 99;
  s.A->Buddy = s.B;
  TComponent fresh(nullptr);
  auto* form = Read(Write(s.Form), &fresh);
  auto* a = dynamic_cast<TTestPanel*>(form->FindComponent(u"PanelA"));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->LoadedRan);
  EXPECT_TRUE(a->LoadingWhenSet);
  EXPECT_EQ(a->ChildrenAtLoaded, 2);
  EXPECT_EQ(a->BuddyAtLoaded, form->FindComponent(u"PanelB"));
  EXPECT_FALSE(a->ComponentState().Contains(TComponentStateFlag::csLoading));
  EXPECT_FALSE(form->ComponentState().Contains(TComponentStateFlag::csReading));
  // Each child was put in its place by its parent, in stream order.
  ASSERT_EQ(a->Order.size(), 2u);
  EXPECT_EQ(a->Order[0]->Name(), u"PanelA2");
  EXPECT_EQ(a->Order[1]->Name(), u"PanelA1");
}

TEST_F(ComponentStreaming, StreamsThatNameWhatIsNotThereRaiseReadErrorAndLeaveNothing) {
  TComponent owner(nullptr);
  TSample s(&owner);
  s.A->Caption = u"c";
  s.A->Buddy = s.B;
  s.A1->OnClick = [](TObject*) {};
  s.A1->SetMethodName(u"OnClick", u"PanelClick");
  const std::string good = Write(s.Form);
  const struct {
    const char* Case;
    std::string Bytes;
  } cases[] = {
      {"unknown class", Patch(good, "\x0ATTestPanel\x06PanelB", "\x0ATTestPaneX\x06PanelB")},
      {"unknown property", Patch(good, "\x07" "Caption", "\x07" "Captiom")},
      {"unknown nested object", Patch(good, "Buddy", "Buddz")},
      {"unknown reference", Patch(good, "\x06PanelB\x00", std::string("\x06PanelX\x00", 8))},
      {"unknown handler", Patch(good, "PanelClick", "PanelClack")},
      {"handler of another type", Patch(good, "\x0APanelClick", "\x09WrongKind")},
      {"wrong value type", Patch(good, "\x07" "Caption\x06\x01" "c", "\x07" "Caption\x02\x01\x02")},
      {"duplicate name", Patch(good, "\x0ATTestPanel\x06PanelB", "\x0ATTestPanel\x06PanelA")},
      {"bad signature", Patch(good, "TPF0", "TPF1")},
  };
  for (const auto& c : cases) {
    TComponent fresh(nullptr);
    EXPECT_THROW(Read(c.Bytes, &fresh), EReadError) << c.Case;
    EXPECT_EQ(fresh.ComponentCount(), 0) << c.Case;
  }
  // Read over a given instance: the components the read made go, the instance stays and
  // is out of its loading state.
  TComponent into(nullptr);
  auto* form = new TTestForm(&into);
  EXPECT_THROW(Read(cases[1].Bytes, nullptr, form), EReadError);
  EXPECT_EQ(form->ComponentCount(), 0);
  EXPECT_FALSE(form->ComponentState().Contains(TComponentStateFlag::csLoading));
}

// A reference as the tests compare it: the root, a name of the root's, "Owner.Name" else.
std::string RefText(const TComponent* c, const TComponent* root) {
  if (!c) return "-";
  if (c == root) return "<root>";
  if (c->Owner() == root) return ToUtf8(c->Name());
  return (c->Owner() ? ToUtf8(c->Owner()->Name()) : std::string("?")) + "." + ToUtf8(c->Name());
}

// The tree under root as text: each child's class, name, values, references and children
// in order, so that two trees compare as a whole. The root's own components without a
// parent come in the order it owns them, which no stream changes for those already there:
// with anyOrder they are compared as a set.
std::string Shape(TComponent* node, TComponent* root, bool anyOrder = false) {
  std::vector<std::string> parts;
  std::vector<TComponent*> children;
  node->GetChildren([&](TComponent* c) { children.push_back(c); }, root);
  for (TComponent* c : children) {
    std::string out = ToUtf8(c->ClassName()) + ":" + ToUtf8(c->Name());
    if (auto* p = dynamic_cast<TTestPanel*>(c)) {
      out += "{W" + std::to_string(p->Width) + (p->Visible ? "" : " hidden") + " C'" + ToUtf8(p->Caption) + "' F" +
             std::to_string(p->Font.Color) + " FL" + RefText(p->Font.Link, root) + " B" + RefText(p->Buddy, root) +
             " S" + std::to_string(int(p->Side)) + " O" + std::to_string(p->Options) + " R" + std::to_string(p->Ratio) +
             " H" + ToUtf8(p->MethodName(u"OnClick")) + (p->OnClick ? "+" : "-");
      for (const auto& i : p->Items)
        out += " I'" + ToUtf8(i->Caption) + "'" + std::to_string(i->Width) + RefText(i->Link, root);
      for (const auto& l : p->Lines) out += " L'" + ToUtf8(l) + "'";
      out += "}";
    }
    out += "(" + Shape(c, root) + ")";
    parts.push_back(out);
  }
  if (anyOrder && node == root) std::sort(parts.begin(), parts.end());
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

TTestPanel* NewPanel(TComponent* owner, const char16_t* name, TTestPanel* parent = nullptr, int width = 80) {
  auto* p = new TTestPanel(owner);
  if (name) p->SetName(name);
  if (parent) parent->AddChild(p);
  p->Width = width;
  return p;
}

TEST_F(ComponentStreaming, SeededMutationsRaiseReadErrorOrReadAWholeTree) {
  TComponent owner(nullptr);
  TSample s(&owner);
  s.A->Caption = u"caption";
  s.A->Ratio = 3.5;
  s.A->Options = 0b101;
  s.A->Font.Color = 0x123456;
  s.A->Items.push_back(std::make_unique<TTestItem>());
  s.A->Items.back()->Caption = u"item";
  s.A->Buddy = s.B;
  s.A->Lines = {u"a", u"b"};
  s.A1->OnClick = [](TObject*) {};
  s.A1->SetMethodName(u"OnClick", u"PanelClick");
  const std::string good = Write(s.Form);

  std::mt19937 random(20261215);
  auto damage = [&random](const std::string& from) {
    std::string bytes = from;
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = 4 + random() % (bytes.size() - 4);
      switch (random() % 4) {
        case 0: bytes[at] = char(random()); break;
        case 1: bytes[at] = char(bytes[at] ^ (1 << (random() % 8))); break;
        case 2: bytes.erase(at, 1 + random() % 8); break;
        default: bytes.resize(at); break;
      }
      if (bytes.size() <= 4) bytes = from.substr(0, 5);
    }
    return bytes;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int rounds = 0, failures = 0;
  for (; rounds < 400 || std::chrono::steady_clock::now() < until; ++rounds) {
    const std::string bytes = damage(good);
    TComponent fresh(nullptr);
    try {
      TComponent* root = Read(bytes, &fresh);
      // What reads at all reads whole: one root in the owner, out of its loading state.
      ASSERT_EQ(fresh.ComponentCount(), 1);
      EXPECT_EQ(fresh.Components(0), root);
      for (int i = 0; i < root->ComponentCount(); ++i)
        EXPECT_FALSE(root->Components(i)->ComponentState().Contains(TComponentStateFlag::csLoading));
    } catch (const EReadError&) {
      ++failures;
      ASSERT_EQ(fresh.ComponentCount(), 0);
    }
  }
  EXPECT_GT(failures, rounds / 4);

  // A damaged descendant read over a form made like its ancestor: read whole, or refused
  // with the form as it was (values, collections, defined values, handlers, names, places).
  // Before: what the read had set before the damage it met stayed set.
  TAncestorPair pair;
  TSample& d = pair.Derived;
  d.Form->Tag = 3;
  d.A->Width = 140;
  d.A->Side = TSide::sdTop;
  d.A->Items[0]->Width = 12;
  d.A->Lines = {u"x", u"y"};
  d.B->AddChild(d.A1);
  d.B->Options = 0b110;
  d.B->OnClick = [](TObject*) {};
  d.B->SetMethodName(u"OnClick", u"PanelClick");
  d.B->Items.push_back(std::make_unique<TTestItem>());
  d.B->Items.back()->Caption = u"b1";
  d.B->Items.back()->Link = d.A;
  TTestPanel* added = NewPanel(d.Form, u"PanelC", d.A2, 7);
  added->Lines = {u"z"};
  added->Items.push_back(std::make_unique<TTestItem>());
  added->Buddy = d.B;
  d.A2->Caption = u"last";
  d.A2->Ratio = 0.25;
  const std::string descendant = Write(d.Form, pair.Base.Form);
  const auto descendantUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int overRounds = 0, overFailures = 0;
  for (; overRounds < 400 || std::chrono::steady_clock::now() < descendantUntil; ++overRounds) {
    const std::string bytes = damage(descendant);
    TComponent into(nullptr);
    TSample target(&into);
    MakeLikeAncestor(target);
    const std::string before = Shape(target.Form, target.Form);
    try {
      Read(bytes, nullptr, target.Form);
    } catch (const EReadError&) {
      ++overFailures;
      ASSERT_EQ(Shape(target.Form, target.Form), before) << "round " << overRounds;
      ASSERT_EQ(target.Form->Tag, 0) << "round " << overRounds;
      ASSERT_EQ(target.Form->ComponentCount(), 4) << "round " << overRounds;
    }
    for (int i = 0; i < target.Form->ComponentCount(); ++i)
      EXPECT_FALSE(target.Form->Components(i)->ComponentState().Contains(TComponentStateFlag::csLoading));
  }
  EXPECT_GT(overFailures, overRounds / 4);
}

TEST_F(ComponentStreaming, ListEndIsFoundByItsByteWhereANameStands) {
  // Before: a property name of more than 20 characters inside a collection item read as
  // an invalid value type.
  TComponent owner(nullptr);
  TTestPanel panel(&owner);
  panel.SetName(u"P");
  panel.Items.push_back(std::make_unique<TTestItem>());
  panel.Items.back()->Width = 31;
  TMemoryStream ms;
  TWriter w(ms);
  w.WriteListBegin();
  w.WritePropName(u"WidthOfTheItemInPixelsAsDrawn");
  w.WriteInteger(31);
  w.WriteListEnd();
  ms.SetPosition(0);
  TReader r(ms);
  r.ReadListBegin();
  EXPECT_FALSE(r.EndOfList());
  EXPECT_EQ(r.ReadPropName(), u"WidthOfTheItemInPixelsAsDrawn");
  EXPECT_EQ(r.ReadInteger(), 31);
  EXPECT_TRUE(r.EndOfList());

  TComponent fresh(nullptr);
  auto* read = dynamic_cast<TTestPanel*>(Read(Write(&panel), &fresh));
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->Items.size(), 1u);
  EXPECT_EQ(read->Items[0]->Width, 31);
}

// ---- descendants that do more than change values

// The messages of refused writes and reads: what they name must be in them.
template <class E>
void ExpectRaisesNaming(const std::function<void()>& action, const std::vector<std::u16string>& names,
                        const char* what) {
  try {
    action();
    ADD_FAILURE() << what << ": nothing raised";
  } catch (const E& e) {
    for (const auto& n : names) EXPECT_NE(e.Message().find(n), UnicodeString::npos) << what << ": " << ToUtf8(e.Message());
  }
}

TEST_F(ComponentStreaming, AnInheritedChildMovedToAnotherParentReadsBackThere) {
  // Before: a child moved away from its ancestor's parent was written as a new one, and the
  // read over a form made like the ancestor refused its name as already there.
  const struct {
    const char* Case;
    std::function<void(TSample&)> Move;
  } cases[] = {
      {"into another panel", [](TSample& s) { s.B->AddChild(s.A1); }},
      {"out of its panel to the form", [](TSample& s) { s.A1->SetParentComponent(s.Form); }},
      {"a top-level panel into a panel", [](TSample& s) { s.A->AddChild(s.B); }},
      {"into another panel, first there", [](TSample& s) {
         auto* c = NewPanel(s.Form, u"PanelC", s.B);
         s.B->AddChild(s.A2);
         s.B->SetChildOrder(s.A2, 0);
         c->Width = 5;
       }},
      {"into a panel the descendant added", [](TSample& s) { NewPanel(s.Form, u"PanelC", s.A)->AddChild(s.A1); }},
  };
  for (const auto& c : cases) {
    TAncestorPair pair;
    c.Move(pair.Derived);
    pair.Derived.A1->Width = 91;
    const std::string bytes = Write(pair.Derived.Form, pair.Base.Form);
    TComponent into(nullptr);
    TSample target(&into);
    MakeLikeAncestor(target);
    ASSERT_NO_THROW(Read(bytes, nullptr, target.Form)) << c.Case;
    EXPECT_EQ(Shape(target.Form, target.Form), Shape(pair.Derived.Form, pair.Derived.Form)) << c.Case;
    // The component moved is the one the form had, not a copy.
    EXPECT_EQ(target.Form->FindComponent(u"PanelA1"), target.A1) << c.Case;
    EXPECT_EQ(target.A1->Width, 91) << c.Case;
    EXPECT_EQ(Write(target.Form, pair.Base.Form), bytes) << c.Case;
  }
}

TEST_F(ComponentStreaming, UnnamedInheritedChildrenAreMatchedByTheirPlace) {
  // Before: an unnamed child never found its ancestor, so each was written and read as a
  // new one beside the one the form made like the ancestor already had.
  TAncestorPair pair;
  TComponent into(nullptr);
  TSample target(&into);
  MakeLikeAncestor(target);
  for (TSample* s : {&pair.Base, &pair.Derived, &target}) {
    NewPanel(s->Form, nullptr, s->A, 1);
    NewPanel(s->Form, nullptr, s->A, 2);
    NewPanel(s->Form, nullptr, nullptr, 3);  // one at the top level
  }
  TSample& d = pair.Derived;
  d.A->Children()[3]->Width = 22;                  // the second unnamed one in A
  d.A->Children()[2]->Items.push_back(std::make_unique<TTestItem>());
  NewPanel(d.Form, nullptr, d.A, 4);               // and one more, the descendant's own
  NewPanel(d.Form, nullptr, d.A1, 5);              // one where the ancestor has none
  const std::string bytes = Write(d.Form, pair.Base.Form);
  ASSERT_NO_THROW(Read(bytes, nullptr, target.Form));
  EXPECT_EQ(target.Form->ComponentCount(), d.Form->ComponentCount());
  EXPECT_EQ(Shape(target.Form, target.Form), Shape(d.Form, d.Form));
  EXPECT_EQ(Write(target.Form, pair.Base.Form), bytes);
}

TEST_F(ComponentStreaming, ARefusedReadOverAFormChangesNothingInIt) {
  // Before: every component before the one the form lacked had taken its values, and a
  // moved child its new parent, when the read failed.
  TAncestorPair pair;
  TSample& d = pair.Derived;
  for (TSample* s : {&pair.Base, &d}) NewPanel(s->Form, nullptr, s->B, 7);
  d.A->Width = 123;
  d.A->Caption = u"changed";
  d.B->AddChild(d.A1);
  NewPanel(d.Form, u"PanelC", d.A);
  NewPanel(d.Form, nullptr, d.A2);
  d.B->Children()[0]->Width = 8;
  const std::string bytes = Write(d.Form, pair.Base.Form);
  const struct {
    const char* Case;
    std::function<void(TSample&)> Unlike;
    std::u16string Named;
  } cases[] = {
      {"a named child missing", [](TSample& s) { delete s.B; }, u"PanelB"},
      {"an unnamed child missing", [](TSample& s) { delete s.B->Children()[0]; }, u"TTestPanel ohne Namen"},
      {"a child of another class", [](TSample& s) {
         delete s.A2;
         auto* other = new TTestForm(s.Form);
         other->SetName(u"PanelA2");
       }, u"PanelA2"},
      {"a new child's name already there", [](TSample& s) { NewPanel(s.Form, u"PanelC"); }, u"PanelC"},
  };
  // A stream that names what the components there lack: a property of the last one, the
  // root's or a handler the form does not have.
  d.B->Caption = u"b";
  d.B->OnClick = [](TObject*) {};
  d.B->SetMethodName(u"OnClick", u"PanelClick");
  d.Form->Tag = 5;
  d.B->Side = TSide::sdRight;
  d.B->Options = 0b100;
  d.B->Buddy = d.A;
  d.B->Items.push_back(std::make_unique<TTestItem>());
  d.B->Items.back()->Width = 42;
  d.A->Lines = {u"other"};
  auto* own = dynamic_cast<TTestPanel*>(d.Form->FindComponent(u"PanelC"));
  own->Caption = u"own";
  own->Lines = {u"new"};
  const std::string more = Write(d.Form, pair.Base.Form);
  const struct {
    const char* Case;
    std::string Bytes;
    std::u16string Named;
  } damaged[] = {
      {"a property the last inherited child lacks", Patch(more, "\x07" "Caption\x06\x01" "b", "\x07" "Captiom\x06\x01" "b"),
       u"Captiom"},
      {"a property the root lacks", Patch(more, "\x03" "Tag", "\x03" "Tug"), u"Tug"},
      {"a handler the form lacks", Patch(more, "\x0APanelClick", "\x0APanelClack"), u"PanelClack"},
      // A damaged value of the last inherited child: the earlier ones' values were set
      // when its setter was reached.
      {"a name the enumeration lacks", Patch(more, "\x07sdRight", "\x07sdWrong"), u""},
      {"a name the set lacks", Patch(more, "\x07opThree", "\x07opThrei"), u""},
      {"a reference to what the form lacks", Patch(more, "\x05" "Buddy\x07\x06" "PanelA", "\x05" "Buddy\x07\x06" "PanelZ"),
       u"PanelZ"},
      {"a name where a text stands", Patch(more, "\x07" "Caption\x06\x01" "b", "\x07" "Caption\x07\x01" "b"), u""},
      // Values the check before the read did not reach: a collection item's, a defined
      // property's, a new child's after the inherited ones were set, and a handler that is
      // there but of another kind than the event.
      {"a text where an item's number stands",
       Patch(more, "\x1DWidthOfTheItemInPixelsAsDrawn\x02\x2A", "\x1DWidthOfTheItemInPixelsAsDrawn\x06\x01x"), u""},
      {"a number where a defined property's text stands", Patch(more, "\x06\x05" "other", "\x02\x05"), u""},
      {"a name where a new child's text stands", Patch(more, "\x07" "Caption\x06\x03" "own", "\x07" "Caption\x07\x03" "own"),
       u""},
      {"a number where a new child's defined text stands", Patch(more, "\x06\x03" "new", "\x02\x03"), u""},
      {"a handler of another kind", Patch(more, "\x0APanelClick", "\x09WrongKind"), u""},
  };
  for (const auto& c : damaged) {
    TComponent into(nullptr);
    TSample target(&into);
    MakeLikeAncestor(target);
    NewPanel(target.Form, nullptr, target.B, 7);
    const std::string before = Shape(target.Form, target.Form);
    ExpectRaisesNaming<EReadError>([&] { Read(c.Bytes, nullptr, target.Form); }, {c.Named}, c.Case);
    EXPECT_EQ(Shape(target.Form, target.Form), before) << c.Case;
    EXPECT_EQ(target.Form->Tag, 0) << c.Case;
    EXPECT_EQ(target.Form->ComponentCount(), 5) << c.Case;
  }
  for (const auto& c : cases) {
    TComponent into(nullptr);
    TSample target(&into);
    MakeLikeAncestor(target);
    NewPanel(target.Form, nullptr, target.B, 7);
    c.Unlike(target);
    const std::string before = Shape(target.Form, target.Form);
    const int count = target.Form->ComponentCount();
    ExpectRaisesNaming<EReadError>([&] { Read(bytes, nullptr, target.Form); }, {c.Named}, c.Case);
    EXPECT_EQ(Shape(target.Form, target.Form), before) << c.Case;
    EXPECT_EQ(target.Form->ComponentCount(), count) << c.Case;
    for (int i = 0; i < target.Form->ComponentCount(); ++i)
      EXPECT_FALSE(target.Form->Components(i)->ComponentState().Contains(TComponentStateFlag::csLoading)) << c.Case;
  }
}

TEST_F(ComponentStreaming, ADescendantThatDroppedOrRenamedAnInheritedChildIsRefused) {
  // Before: the descendant was written without a word and read back with the child still
  // there (beside the renamed one).
  const struct {
    const char* Case;
    std::function<void(TSample&)> Change;
    std::u16string Named;
  } cases[] = {
      {"removed", [](TSample& s) { delete s.A1; }, u"PanelA1"},
      {"renamed", [](TSample& s) { s.A1->SetName(u"PanelA9"); }, u"PanelA1"},
      {"replaced by one of another class", [](TSample& s) {
         delete s.B;
         (new TTestForm(s.Form))->SetName(u"PanelB");
       }, u"PanelB"},
      {"an unnamed one removed", [](TSample& s) { delete s.A->Children()[2]; }, u"TTestPanel ohne Namen"},
      {"an unnamed one named", [](TSample& s) { s.A->Children()[2]->SetName(u"Named"); }, u"TTestPanel ohne Namen"},
  };
  for (const auto& c : cases) {
    TAncestorPair pair;
    for (TSample* s : {&pair.Base, &pair.Derived}) NewPanel(s->Form, nullptr, s->A, 1);
    c.Change(pair.Derived);
    TMemoryStream ms;
    ExpectRaisesNaming<EWriteError>([&] { StreamWriteComponent(ms, pair.Derived.Form, pair.Base.Form); },
                                    {c.Named, u"geerbte"}, c.Case);
    EXPECT_EQ(ms.GetSize(), 0) << c.Case;  // refused before anything was written
  }
}

// A loaded root the tests name in references: "DataModule1", or what SetGlobal holds.
TComponent* globalRoot = nullptr;
TComponent* FindTestGlobal(std::u16string_view name) {
  return globalRoot && SameText(globalRoot->Name(), name) ? globalRoot : nullptr;
}
struct TGlobalScope {
  TComponent Owner{nullptr};
  TTestForm* Module;
  TTestPanel* Shared;
  explicit TGlobalScope(const char16_t* name = u"DataModule1") {
    Module = new TTestForm(&Owner);
    Module->SetName(name);
    Shared = NewPanel(Module, u"Shared");
    globalRoot = Module;
    RegisterFindGlobalComponent(&FindTestGlobal);
  }
  ~TGlobalScope() {
    UnRegisterFindGlobalComponent(&FindTestGlobal);
    globalRoot = nullptr;
  }
};

TEST_F(ComponentStreaming, AReferenceNoReaderCanResolveIsRefusedWhereverItIsWritten) {
  // Before: each was written as a bare name (or nil for an unnamed one) and read back as
  // an invalid reference, or bound to another component of that name.
  TGlobalScope global;
  TComponent nobody(nullptr);
  auto* loose = NewPanel(nullptr, u"PanelB");  // owned by nobody, named like the form's
  std::unique_ptr<TTestPanel> looseOwner(loose);
  auto* unnamedOwner = new TTestPanel(&nobody);
  auto* inUnnamed = NewPanel(unnamedOwner, u"Inner");
  auto* namedOwner = new TTestPanel(&nobody);
  namedOwner->SetName(u"NotLoaded");
  auto* inNamed = NewPanel(namedOwner, u"Inner");
  struct TTarget {
    const char* Case;
    std::function<TComponent*(TSample&)> Get;
    std::u16string Named;
  };
  const TTarget bad[] = {
      {"owned by nobody", [&](TSample&) { return loose; }, u"PanelB"},
      {"owned by an unnamed component", [&](TSample&) { return inUnnamed; }, u"Inner"},
      {"owned by a component that is no loaded root", [&](TSample&) { return inNamed; }, u"NotLoaded.Inner"},
      {"unnamed", [&](TSample& s) { return NewPanel(s.Form, nullptr); }, u"TTestPanel ohne Namen"},
      {"the unnamed root", [&](TSample& s) {
         s.Form->SetName(u"");
         return s.Form;
       }, u"TTestForm ohne Namen"},
      {"a loaded root itself", [&](TSample&) { return global.Module; }, u"DataModule1"},
  };
  const struct {
    const char* Where;
    std::function<void(TSample&, TComponent*)> Set;
    std::u16string Property;
  } places[] = {
      {"a property", [](TSample& s, TComponent* c) { s.A->Buddy = c; }, u"Buddy"},
      {"a nested object", [](TSample& s, TComponent* c) { s.A->Font.Link = c; }, u"Font.Link"},
      {"a collection item", [](TSample& s, TComponent* c) {
         s.A->Items.push_back(std::make_unique<TTestItem>());
         s.A->Items.back()->Link = c;
       }, u"Items.Link"},
  };
  for (const auto& place : places)
    for (const auto& t : bad) {
      const std::string what = std::string(t.Case) + " in " + place.Where;
      TAncestorPair pair;
      place.Set(pair.Derived, t.Get(pair.Derived));
      ExpectRaisesNaming<EWriteError>([&] { Write(pair.Derived.Form); }, {place.Property, t.Named}, what.c_str());
      ExpectRaisesNaming<EWriteError>([&] { Write(pair.Derived.Form, pair.Base.Form); }, {place.Property, t.Named},
                                      what.c_str());
    }

  // What a reader finds is written as before: the root, its own, a loaded root's, and one
  // the stream makes though another component owns it.
  TComponent owner(nullptr);
  TSample s(&owner);
  auto* guest = NewPanel(unnamedOwner, u"Guest", s.A);  // a child the stream holds
  s.A->Buddy = s.Form;
  s.B->Buddy = global.Shared;
  s.A1->Buddy = guest;
  s.A2->Font.Link = s.B;
  const std::string bytes = Write(s.Form);
  EXPECT_TRUE(Contains(bytes, "DataModule1.Shared"));
  TComponent fresh(nullptr);
  auto* form = Read(bytes, &fresh);
  auto* a = dynamic_cast<TTestPanel*>(form->FindComponent(u"PanelA"));
  auto* b = dynamic_cast<TTestPanel*>(form->FindComponent(u"PanelB"));
  auto* a1 = dynamic_cast<TTestPanel*>(form->FindComponent(u"PanelA1"));
  auto* a2 = dynamic_cast<TTestPanel*>(form->FindComponent(u"PanelA2"));
  ASSERT_TRUE(a && b && a1 && a2);
  EXPECT_EQ(a->Buddy, form);
  EXPECT_EQ(b->Buddy, global.Shared);
  EXPECT_EQ(a1->Buddy, form->FindComponent(u"Guest"));
  EXPECT_NE(a1->Buddy, nullptr);
  EXPECT_EQ(a2->Font.Link, b);
  delete guest;
}

TEST_F(ComponentStreaming, ATreeWhoseNewChildrenNoReaderCanMakeIsRefused) {
  // Before: written, and every read failed on the second component of that name (the
  // reader makes the root the owner of each child it makes).
  TComponent parts(nullptr), otherParts(nullptr);
  const struct {
    const char* Case;
    std::function<void(TSample&)> Add;
  } cases[] = {
      {"a part named like one of the form's", [&](TSample& s) { NewPanel(&parts, u"PanelB", s.A); }},
      {"two parts of one name", [&](TSample& s) {
         NewPanel(&parts, u"Dup", s.A);
         NewPanel(&otherParts, u"Dup", s.B);
       }},
  };
  for (const auto& c : cases) {
    TAncestorPair pair;
    c.Add(pair.Derived);
    for (TComponent* ancestor : {static_cast<TComponent*>(nullptr), static_cast<TComponent*>(pair.Base.Form)}) {
      TMemoryStream ms;
      EXPECT_THROW(StreamWriteComponent(ms, pair.Derived.Form, ancestor), EWriteError) << c.Case;
      EXPECT_EQ(ms.GetSize(), 0) << c.Case;
    }
    parts.DestroyComponents();
    otherParts.DestroyComponents();
  }
}

TEST_F(ComponentStreaming, AReferenceIsWrittenAsANameThatReadsBackToTheSameComponent) {
  // Before: a loaded root named like the form written was taken for the form by the
  // reader, which bound the reference to the form's own component of that name; and a
  // component named like its root was read back as the root.
  TGlobalScope global(u"Form1");
  TComponent owner(nullptr);
  TSample s(&owner);
  auto* own = NewPanel(s.Form, u"Shared");  // the form's own of the module's name
  (void)own;
  s.A->Buddy = global.Shared;
  ExpectRaisesNaming<EWriteError>([&] { Write(s.Form); }, {u"Buddy", u"Form1.Shared"}, "loaded root named like it");

  s.A->Buddy = nullptr;
  auto* namesake = NewPanel(s.Form, u"Form1");
  s.B->Buddy = namesake;
  s.A->Buddy = s.Form;
  TComponent fresh(nullptr);
  Write(s.Form);
  auto* form = Read(Write(s.Form), &fresh);
  auto* b = dynamic_cast<TTestPanel*>(form->FindComponent(u"PanelB"));
  auto* a = dynamic_cast<TTestPanel*>(form->FindComponent(u"PanelA"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->Buddy, form->FindComponent(u"Form1"));
  EXPECT_NE(b->Buddy, form);
  EXPECT_EQ(a->Buddy, form);
}

// ---- random descendants of random ancestors

struct TRandomForm {
  TTestForm* Form = nullptr;
  std::vector<TTestPanel*> Panels;  // every panel there, the ancestor's first
};

bool Within(TTestPanel* p, TTestPanel* ancestor) {
  for (TComponent* c = p; c; c = c->GetParentComponent())
    if (c == ancestor) return true;
  return false;
}

// What a reference of the random forms may name: nothing, the form, one of its panels, a
// loaded root's panel, and with loose given (refused when written) an unnamed panel or
// loose, owned by nobody.
TComponent* RandomTarget(std::mt19937& r, TRandomForm& f, TComponent* shared, TComponent* loose) {
  switch (r() % 8) {
    case 0:
    case 1: return nullptr;
    case 2: return f.Form;
    case 3: return shared;
    case 4:
      if (loose) return r() % 4 == 0 ? loose : f.Panels[r() % f.Panels.size()];
      [[fallthrough]];
    default: {
      TTestPanel* p = f.Panels[r() % f.Panels.size()];
      return loose || !p->Name().empty() ? p : nullptr;
    }
  }
}

void RandomValues(std::mt19937& r, TTestPanel& p, TRandomForm& f, TComponent* shared, TComponent* loose) {
  switch (r() % 6) {
    case 0: p.Width = int(r() % 400); break;
    case 1: p.Caption = r() % 2 ? u"" : u"c" + IntToStr(int(r() % 50)); break;
    case 2: p.Font.Color = Int64(r() % 3); break;
    case 3:
      if (!p.Items.empty() && r() % 2) {
        p.Items.pop_back();
      } else {
        p.Items.push_back(std::make_unique<TTestItem>());
        p.Items.back()->Width = int(r() % 20);
        p.Items.back()->Link = RandomTarget(r, f, shared, loose);
      }
      break;
    case 4: p.Lines.push_back(IntToStr(int(r() % 9))); break;
    default:
      if (r() % 2) p.Buddy = RandomTarget(r, f, shared, loose);
      else p.Font.Link = RandomTarget(r, f, shared, loose);
  }
}

// The same seed makes the same form: the ancestor, the descendant before its changes and
// the form read into are three of them.
TRandomForm MakeRandomAncestor(TComponent* owner, unsigned seed, TComponent* shared, TComponent* loose) {
  std::mt19937 r(seed);
  TRandomForm f;
  f.Form = new TTestForm(owner);
  f.Form->SetName(u"Form1");
  const int n = 2 + int(r() % 8);
  for (int i = 0; i < n; ++i) {
    TTestPanel* parent = !f.Panels.empty() && r() % 3 ? f.Panels[r() % f.Panels.size()] : nullptr;
    const UnicodeString name = r() % 4 ? u"P" + IntToStr(i) : UnicodeString();
    f.Panels.push_back(NewPanel(f.Form, name.empty() ? nullptr : name.c_str(), parent, int(r() % 400)));
  }
  for (int i = 0, values = int(r() % 12); i < values; ++i)
    RandomValues(r, *f.Panels[r() % f.Panels.size()], f, shared, nullptr);
  return f;
}

// What the changes of one round did that the writer must refuse, or may refuse (an unnamed
// inherited panel moved elsewhere is matched by its place only).
struct TRandomChanges {
  bool MustRefuse = false;
  bool MayRefuse = false;
  std::string Log;
};

TRandomChanges ChangeRandomly(std::mt19937& r, TRandomForm& f, TComponent* shared, TComponent* loose) {
  TRandomChanges changes;
  const std::vector<TTestPanel*> inherited = f.Panels;
  std::vector<TTestPanel*> named;  // the inherited ones that had a name
  for (TTestPanel* p : inherited)
    if (!p->Name().empty()) named.push_back(p);
  auto isInherited = [&](TTestPanel* p) { return std::find(inherited.begin(), inherited.end(), p) != inherited.end(); };
  auto wasNamed = [&](TTestPanel* p) { return std::find(named.begin(), named.end(), p) != named.end(); };
  auto some = [&]() { return f.Panels[r() % f.Panels.size()]; };
  auto movedAway = [&](TTestPanel* p) {
    if (isInherited(p) && !wasNamed(p)) changes.MayRefuse = true;
  };
  // An unnamed panel put among unnamed inherited ones (or those reordered) shifts their
  // places: one that has children unlike those of the one now at its place is refused.
  auto shifted = [&](TTestPanel* parent) {
    for (TTestPanel* c : f.Panels)
      if (c->GetParentComponent() == parent && isInherited(c) && !wasNamed(c)) changes.MayRefuse = true;
  };
  static int names = 0;
  for (int i = 0, n = 1 + int(r() % 4); i < n && !f.Panels.empty(); ++i) {
    TTestPanel* p = some();
    const unsigned kind = r() % 8;
    changes.Log += std::to_string(kind) + ToUtf8(p->Name()) + " ";
    switch (kind) {
      case 0: RandomValues(r, *p, f, shared, loose); break;
      case 1: {  // a panel added, named or not, somewhere in the tree
        const UnicodeString name = r() % 3 ? u"N" + IntToStr(++names) : UnicodeString();
        TTestPanel* parent = r() % 4 ? p : nullptr;
        if (name.empty()) shifted(parent);
        auto* added = NewPanel(f.Form, name.empty() ? nullptr : name.c_str(), parent, int(r() % 400));
        if (parent) parent->SetChildOrder(added, int(r() % parent->Children().size()));
        f.Panels.push_back(added);
        break;
      }
      case 2: {  // moved into another panel or to the top
        TTestPanel* to = r() % 4 ? some() : nullptr;
        if (to && Within(to, p)) break;
        movedAway(p);
        if (p->Name().empty()) shifted(to);
        p->SetParentComponent(to ? static_cast<TComponent*>(to) : f.Form);
        if (to) to->SetChildOrder(p, int(r() % to->Children().size()));
        break;
      }
      case 3: p->Visible = false; break;
      case 4:  // reordered among its siblings
        shifted(p);
        if (p->Children().size() >= 2)
          p->SetChildOrder(p->Children()[r() % p->Children().size()], int(r() % p->Children().size()));
        break;
      case 5: {  // removed: its children go to the top
        if (isInherited(p)) {
          if (wasNamed(p)) changes.MustRefuse = true;
          else changes.MayRefuse = true;
        }
        for (TTestPanel* c : p->Children()) movedAway(c);
        for (TTestPanel* q : f.Panels) {
          if (q->Buddy == p) q->Buddy = nullptr;
          if (q->Font.Link == p) q->Font.Link = nullptr;
          for (auto& item : q->Items)
            if (item->Link == p) item->Link = nullptr;
        }
        f.Panels.erase(std::find(f.Panels.begin(), f.Panels.end(), p));
        delete p;
        break;
      }
      case 6:  // renamed
        if (isInherited(p)) {
          if (wasNamed(p)) changes.MustRefuse = true;
          else changes.MayRefuse = true;
        }
        p->SetName(u"R" + IntToStr(++names));
        break;
      default: p->Buddy = RandomTarget(r, f, shared, loose); break;
    }
  }
  // A reference to what no reader finds.
  auto unresolvable = [&](TComponent* c) { return c == loose || (c && c->Name().empty()); };
  for (TTestPanel* q : f.Panels) {
    bool bad = unresolvable(q->Buddy) || unresolvable(q->Font.Link);
    for (auto& item : q->Items) bad = bad || unresolvable(item->Link);
    if (bad) changes.MustRefuse = true;
  }
  return changes;
}

TEST_F(ComponentStreaming, RandomDescendantsReadBackOverAFormMadeLikeTheirAncestorOrAreRefused) {
  TGlobalScope global;
  std::unique_ptr<TTestPanel> loose(NewPanel(nullptr, u"P1"));
  int reads = 0, refusals = 0;
  fw::os::testing::TRoundBudget rounds(std::chrono::seconds(2), 400);
  while (rounds.Next()) {
    const unsigned seed = 20261216u + unsigned(rounds.Round());
    TComponent baseOwner(nullptr), derivedOwner(nullptr), targetOwner(nullptr);
    TRandomForm base = MakeRandomAncestor(&baseOwner, seed, global.Shared, loose.get());
    TRandomForm derived = MakeRandomAncestor(&derivedOwner, seed, global.Shared, loose.get());
    std::mt19937 r(seed * 7919u);
    const TRandomChanges changes = ChangeRandomly(r, derived, global.Shared, loose.get());
    std::string what = "seed " + std::to_string(seed) + ": " + changes.Log;
    TMemoryStream ms;
    bool refused = false;
    try {
      StreamWriteComponent(ms, derived.Form, base.Form);
    } catch (const EWriteError& e) {
      refused = true;
      what += "refused: " + ToUtf8(e.Message());
    }
    if (changes.MustRefuse) {
      EXPECT_TRUE(refused) << what;
    } else if (!changes.MayRefuse) {
      EXPECT_FALSE(refused) << what;
    }
    if (refused) {
      ++refusals;
      continue;
    }
    ++reads;
    TRandomForm target = MakeRandomAncestor(&targetOwner, seed, global.Shared, loose.get());
    const std::string bytes = Bytes(ms);
    ASSERT_NO_THROW(Read(bytes, nullptr, target.Form)) << what;
    ASSERT_EQ(Shape(target.Form, target.Form, true), Shape(derived.Form, derived.Form, true)) << what;
    EXPECT_EQ(target.Form->ComponentCount(), derived.Form->ComponentCount()) << what;
  }
  // Both outcomes were met often.
  EXPECT_GT(reads, rounds.Rounds() / 4);
  EXPECT_GT(refusals, rounds.Rounds() / 10);
}


TEST_F(ComponentStreaming, AReferenceInACollectionEqualToTheAncestorsIsCheckedToo) {
  // Before: a collection whose items name their references as the ancestor's do was left
  // out unchecked, so a reference no reader resolves was dropped without a word and read
  // back as the ancestor's (the form's own of that name, or none).
  std::unique_ptr<TTestPanel> loose(NewPanel(nullptr, u"PanelB"));  // named like the form's
  const struct {
    const char* Case;
    std::function<TComponent*(TSample&)> Ancestors;  // what the ancestor's item names
    std::function<TComponent*(TSample&)> Derived;    // and the descendant's
    std::u16string Named;
  } cases[] = {
      {"owned by nobody, named like the ancestor's", [](TSample& s) -> TComponent* { return s.B; },
       [&](TSample&) -> TComponent* { return loose.get(); }, u"PanelB"},
      {"unnamed, where the ancestor's names none", [](TSample&) -> TComponent* { return nullptr; },
       [](TSample& s) -> TComponent* { return NewPanel(s.Form, nullptr); }, u"TTestPanel ohne Namen"},
  };
  for (const auto& c : cases) {
    TAncestorPair pair;
    pair.Base.A->Items[0]->Link = c.Ancestors(pair.Base);
    pair.Derived.A->Items[0]->Link = c.Derived(pair.Derived);
    TMemoryStream ms;
    ExpectRaisesNaming<EWriteError>([&] { StreamWriteComponent(ms, pair.Derived.Form, pair.Base.Form); },
                                    {u"Items.Link", c.Named}, c.Case);
  }
  // An item naming what a reader finds, as the ancestor's does, is still left out.
  TAncestorPair pair;
  for (TSample* s : {&pair.Base, &pair.Derived}) s->A->Items[0]->Link = s->B;
  EXPECT_FALSE(Contains(Write(pair.Derived.Form, pair.Base.Form), "Items"));
}

TEST_F(ComponentStreaming, AnAncestorOfAnotherClassIsRefused) {
  // Before: the root's properties were read out of the ancestor as if it were of the
  // root's class (undefined behaviour), or the refusal named a child as removed.
  TComponent owner(nullptr);
  auto* form = new TTestForm(&owner);
  form->SetName(u"Form2");
  TTestPanel* panel = NewPanel(&owner, u"P");
  TComponent sampleOwner(nullptr);
  TSample s(&sampleOwner);
  const struct {
    const char* Case;
    TComponent *Root, *Ancestor;
  } cases[] = {
      {"a panel against a form", panel, form},
      {"a form against a panel", form, panel},
      {"a form with children against a panel", s.Form, panel},
  };
  for (const auto& c : cases) {
    TMemoryStream ms;
    ExpectRaisesNaming<EWriteError>([&] { StreamWriteComponent(ms, c.Root, c.Ancestor); },
                                    {c.Ancestor->Name(), u"Vorfahr"}, c.Case);
    EXPECT_EQ(ms.GetSize(), 0) << c.Case;
  }
  // The root against itself is written as one without changes.
  TAncestorPair pair;
  EXPECT_EQ(Write(pair.Derived.Form, pair.Derived.Form), Write(pair.Derived.Form, pair.Base.Form));
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// A panel whose Loaded frees the component it is given, then refuses: the read fails after
// a component it did not read went.
class TFreeingPanel : public TTestPanel {
 public:
  using TTestPanel::TTestPanel;
  static inline TComponent* Victim = nullptr;
  void Loaded() override {
    TTestPanel::Loaded();
    delete std::exchange(Victim, nullptr);
    throw EReadError(u"refused");
  }
};
const TPersistentClass kFreeingPanelClass{u"TFreeingPanel", &kPanelClass};

TEST_F(ComponentStreaming, AFailedReadPutsBackNoReferenceToAComponentThatWentMeanwhile) {
  // Before: the panel's reference to the data module's component, changed by the read, was
  // put back to that component after it was freed.
  RegisterStreamClassOf<TFreeingPanel>(&kFreeingPanelClass, {});
  TGlobalScope module;
  TAncestorPair pair;
  TSample& d = pair.Derived;
  d.A->Buddy = d.B;
  d.A->Items.back()->Link = d.B;
  NewPanel(d.Form, u"PanelC");
  auto* freeing = new TFreeingPanel(d.Form);
  freeing->SetName(u"Freeing");
  const std::string bytes = Write(d.Form, pair.Base.Form);
  TComponent into(nullptr);
  TSample target(&into);
  MakeLikeAncestor(target);
  auto* extra = NewPanel(module.Module, u"Extra");
  target.A->Buddy = extra;
  target.A->Items.back()->Link = extra;
  TFreeingPanel::Victim = extra;
  EXPECT_THROW(Read(bytes, nullptr, target.Form), EReadError);
  EXPECT_EQ(TFreeingPanel::Victim, nullptr);
  EXPECT_EQ(module.Module->FindComponent(u"Extra"), nullptr);
  // Nothing names the component that went: the value the read set stays there (the item,
  // made again as the collection was, has none).
  EXPECT_EQ(target.A->Buddy, target.B);
  ASSERT_EQ(target.A->Items.size(), 1u);
  EXPECT_EQ(target.A->Items.back()->Link, nullptr);
  EXPECT_EQ(target.A->Items.back()->Caption, u"first");
  EXPECT_EQ(Shape(target.Form, target.Form).find("DataModule1.Extra"), std::string::npos);
  EXPECT_EQ(target.Form->ComponentCount(), 4);
}

}  // namespace
}  // namespace fw
