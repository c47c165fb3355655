// Controls in form streams (Wine): the values every control shares written and read back,
// the parent flags deciding what is written, controls as their parent's children in their
// order, a control's own parts left out, bitmaps as their file bytes, and damaged streams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>

#include "framework/rtl/Filer.h"
#include "framework/rtl/PropTables.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/StrUtils.h"
#include "framework/vcl/ActnList.h"
#include "framework/vcl/Button.h"
#include "framework/vcl/CheckBox.h"
#include "framework/vcl/Edit.h"
#include "framework/vcl/Label.h"
#include "framework/vcl/ListBox.h"
#include "framework/vcl/Memo.h"
#include "framework/vcl/Panel.h"
#include "framework/vcl/ProgressBar.h"
#include "framework/vcl/Splitter.h"
#include "framework/vcl/Timer.h"
#include "framework/vcl/ControlStreaming.h"
#include "framework/vcl/Controls.h"
#include "framework/vcl/Graphics.h"
#include "framework/vcl/Menus.h"
#include "framework/rtl/tests/DamagedStream.h"
#include "framework/vcl/Win.h"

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

// A form with named handlers for the events of controls, menus and actions.
class TTestForm : public TTestPanel {
 public:
  using TTestPanel::TTestPanel;
  std::any MethodAddress(const UnicodeString& name) const override {
    auto* self = const_cast<TTestForm*>(this);
    if (SameText(name, u"Popup"))
      return TContextPopupEvent([self](TObject*, TPoint, bool&) { self->Calls.push_back(u"Popup"); });
    if (SameText(name, u"StartDock"))
      return TStartDockEvent([self](TObject*, TObject*&) { self->Calls.push_back(u"StartDock"); });
    if (SameText(name, u"EndDock"))
      return TEndDockEvent([self](TObject*, TObject*, int, int) { self->Calls.push_back(u"EndDock"); });
    if (SameText(name, u"DockOver"))
      return TDockOverEvent(
          [self](TObject*, TControl*, int, int, TDragState, bool&) { self->Calls.push_back(u"DockOver"); });
    if (SameText(name, u"DockDrop"))
      return TDockDropEvent([self](TObject*, TControl*, int, int) { self->Calls.push_back(u"DockDrop"); });
    if (SameText(name, u"UnDock"))
      return TUnDockEvent([self](TObject*, TControl*, TWinControl*, bool&) { self->Calls.push_back(u"UnDock"); });
    if (SameText(name, u"Clicked"))
      return std::function<void(TObject*)>([self](TObject*) { self->Calls.push_back(u"Clicked"); });
    return {};
  }
  std::vector<UnicodeString> Calls;
};
const TPersistentClass kTestFormClass{u"TTestStreamForm", &kTestPanelClass};

// A control whose Loaded refuses: a read fails once the others before it are loaded.
class TTestRefusing : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  void Loaded() override {
    TCustomControl::Loaded();
    throw EReadError(u"refused");
  }
};
const TPersistentClass kTestRefusingClass{u"TTestStreamRefusing", &kCustomControlClass};

void Register() {
  RegisterControlStreamClasses();
  RegisterStreamClassOf<TTestPanel>(&kTestPanelClass, {});
  RegisterStreamClassOf<TTestForm>(&kTestFormClass, {});
  RegisterStreamClassOf<TTestRefusing>(&kTestRefusingClass, {});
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
  outer->SetShowHint(true);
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

// Seeded mutations of a good stream (a byte changed, a few dropped, the rest cut off): each
// read either succeeds or fails with a read error that leaves the root with its own part
// alone.
template <class Root>
void ExpectDamageFailsCleanly(const std::string& good, unsigned seed) {
  std::mt19937 random(seed);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int rounds = 0, failures = 0;
  for (; rounds < 150 || std::chrono::steady_clock::now() < until; ++rounds) {
    const std::string bytes = fw::testing::DamagedFormStream(good, random);
    Root copy(nullptr);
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
  EXPECT_TRUE(outer->ShowHint());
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

// ShowHint is written exactly while it is the control's own, a false one too, since the
// parent's value read around it may be true; a control that follows reads its parent's.
TEST_F(ControlStreaming, AFormWrittenAgainstItsAncestorReadsBackOverOneMadeLikeIt) {
  TTestPanel base(nullptr);
  Build(base);
  TTestPanel derived(nullptr);
  Build(derived);
  auto* outer = dynamic_cast<TTestPanel*>(derived.FindComponent(u"Outer"));
  ASSERT_NE(outer, nullptr);
  outer->SetColor(clYellow);
  auto* added = new TTestPanel(&derived);  // the descendant's own, inside an inherited one
  added->SetName(u"Added");
  added->SetParent(outer);
  added->SetBounds(40, 5, 20, 20);
  TMemoryStream ms;
  StreamWriteComponent(ms, &derived, &base);
  const std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  EXPECT_FALSE(Has(bytes, "Courier New"));

  // Before: "a component named Outer already exists".
  TTestPanel target(nullptr);
  Build(target);
  auto* targetOuter = dynamic_cast<TTestPanel*>(target.FindComponent(u"Outer"));
  Read(bytes, &target);
  EXPECT_EQ(target.ComponentCount(), derived.ComponentCount());
  EXPECT_EQ(target.FindComponent(u"Outer"), targetOuter);
  EXPECT_EQ(targetOuter->Color(), clYellow);
  EXPECT_EQ(targetOuter->Font().Name(), u"Courier New");
  EXPECT_EQ(targetOuter->ControlCount(), outer->ControlCount());
  auto* readAdded = dynamic_cast<TTestPanel*>(target.FindComponent(u"Added"));
  ASSERT_NE(readAdded, nullptr);
  EXPECT_EQ(readAdded->Parent(), targetOuter);
  EXPECT_EQ(readAdded->Left(), 40);
  TMemoryStream again;
  StreamWriteComponent(again, &target, &base);
  EXPECT_EQ(std::string(static_cast<const char*>(again.Memory()), std::size_t(again.GetSize())), bytes);
}

TEST_F(ControlStreaming, AShowHintOfItsOwnIsWrittenAlsoWhenFalse) {
  TTestPanel form(nullptr);
  form.SetName(u"Form");
  form.SetShowHint(true);
  auto* own = new TTestPanel(&form);
  own->SetName(u"Own");
  own->SetParent(&form);
  own->SetShowHint(false);
  auto* follows = new TTestPanel(&form);
  follows->SetName(u"Follows");
  follows->SetParent(&form);
  ASSERT_TRUE(follows->ShowHint());
  const std::string bytes = Write(&form);
  EXPECT_FALSE(Has(bytes.substr(bytes.find("Follows")), "ShowHint"));
  TTestPanel copy(nullptr);
  Read(bytes, &copy);
  auto* ownCopy = dynamic_cast<TTestPanel*>(copy.FindComponent(u"Own"));
  auto* followsCopy = dynamic_cast<TTestPanel*>(copy.FindComponent(u"Follows"));
  ASSERT_TRUE(ownCopy && followsCopy);
  EXPECT_TRUE(copy.ShowHint());
  EXPECT_FALSE(ownCopy->ShowHint());
  EXPECT_FALSE(ownCopy->ParentShowHint());
  EXPECT_TRUE(followsCopy->ShowHint());
  EXPECT_TRUE(followsCopy->ParentShowHint());
}

TEST_F(ControlStreaming, ShowHintAndParentShowHintReadBackOverAFormMadeLikeTheAncestor) {
  // Before: a descendant whose control follows its parent's ShowHint, against an ancestor
  // whose control had its own, did not write the ShowHint (not stored) and read back with
  // the ancestor's own value; written whenever it differed, it came after ParentShowHint
  // and cleared it.
  auto against = [](TComponent* root, TComponent* ancestor) {
    TMemoryStream ms;
    StreamWriteComponent(ms, root, ancestor);
    return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  };
  struct TSide {
    bool ParentShowHint;
    bool Own;  // the control's own ShowHint, when it has one
  };
  for (bool formHint : {true, false})
    for (bool ancestorFollows : {true, false})
      for (bool descendantFollows : {true, false})
        for (bool ancestorOwn : {true, false})
          for (bool descendantOwn : {true, false}) {
            auto make = [formHint](TTestPanel& form, const TSide& side) {
              form.SetName(u"Form");
              form.SetShowHint(formHint);
              auto* a = new TTestPanel(&form);
              a->SetName(u"A");
              a->SetParent(&form);
              if (side.ParentShowHint) a->SetParentShowHint(true);
              else a->SetShowHint(side.Own);
              return a;
            };
            const TSide ancestorSide{ancestorFollows, ancestorOwn}, descendantSide{descendantFollows, descendantOwn};
            TTestPanel ancestor(nullptr), descendant(nullptr), target(nullptr);
            make(ancestor, ancestorSide);
            TTestPanel* d = make(descendant, descendantSide);
            TTestPanel* t = make(target, ancestorSide);
            const std::string bytes = against(&descendant, &ancestor);
            Read(bytes, &target);
            const std::string what = std::string("form ") + (formHint ? "shows" : "hides") + ", ancestor " +
                                     (ancestorFollows ? "follows" : ancestorOwn ? "own true" : "own false") +
                                     ", descendant " +
                                     (descendantFollows ? "follows" : descendantOwn ? "own true" : "own false");
            EXPECT_EQ(t->ParentShowHint(), d->ParentShowHint()) << what;
            EXPECT_EQ(t->ShowHint(), d->ShowHint()) << what;
            EXPECT_EQ(against(&target, &ancestor), bytes) << what;
          }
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
  ExpectDamageFailsCleanly<TTestPanel>(Write(&form), 2026);
}

namespace {

template <class F>
void Handle(TComponent& c, F& event, const UnicodeString& eventName, const UnicodeString& handler, TTestForm& form) {
  event = std::any_cast<F>(form.MethodAddress(handler));
  c.SetMethodName(eventName, handler);
}

// A form with a popup menu (a submenu in it), an action, and three windowed controls that
// use them, in a tab order opposite to the order they were put in.
struct TMenuForm {
  TTestForm Form{nullptr};
  TPopupMenu* Menu;
  TAction* Act;
  TTestPanel *A, *B, *C;

  TMenuForm() {
    Form.SetName(u"Form");
    Menu = new TPopupMenu(&Form);
    Menu->SetName(u"Menu");
    Menu->AutoPopup = false;
    auto item = [this](const UnicodeString& name, const UnicodeString& caption, TMenuItem* parent) {
      auto* i = new TMenuItem(&Form);
      i->SetName(name);
      i->Caption = caption;
      if (parent) parent->Add(i);
      else Menu->Items().Add(i);
      return i;
    };
    TMenuItem* open = item(u"Open", u"&\u00d6ffnen", nullptr);
    Handle(*open, open->OnClick, u"OnClick", u"Clicked", Form);
    item(u"Sep", u"-", nullptr);
    TMenuItem* more = item(u"More", u"Mehr", nullptr);
    TMenuItem* deep = item(u"Deep", u"Tief", more);
    deep->Checked = true;
    deep->Enabled = false;
    item(u"Hidden", u"Versteckt", more)->Visible = false;

    Act = new TAction(&Form);
    Act->SetName(u"Acts");
    Act->SetCaption(u"Los");
    Act->SetHint(u"vom Befehl");
    Act->SetEnabled(false);
    Act->SetChecked(true);
    // Hidden, as the test panels are from the start.
    Act->SetVisible(false);
    Handle(*Act, Act->OnExecute, u"OnExecute", u"Clicked", Form);

    auto panel = [this](const UnicodeString& name) {
      auto* p = new TTestPanel(&Form);
      p->SetName(name);
      p->SetParent(&Form);
      return p;
    };
    A = panel(u"A");
    B = panel(u"B");
    C = panel(u"C");
    C->SetTabOrder(0);
    B->SetTabOrder(1);
    A->SetAnchors({TAnchorKind::akRight, TAnchorKind::akBottom});
    A->DragKind = TDragKind::dkDock;
    A->DockSite = true;
    A->SetImeMode(TImeMode::imHira);
    A->SetImeName(u"Eingabe X");
    A->SetParentShowHint(false);
    A->SetPopupMenu(Menu);
    Handle(*A, A->OnContextPopup, u"OnContextPopup", u"Popup", Form);
    Handle(*A, A->OnStartDock, u"OnStartDock", u"StartDock", Form);
    Handle(*A, A->OnEndDock, u"OnEndDock", u"EndDock", Form);
    Handle(*A, A->OnDockOver, u"OnDockOver", u"DockOver", Form);
    Handle(*A, A->OnDockDrop, u"OnDockDrop", u"DockDrop", Form);
    Handle(*A, A->OnUnDock, u"OnUnDock", u"UnDock", Form);
    // B's own hint stays; C takes all the action's.
    B->SetAction(Act);
    B->Hint = u"eigen";
    C->SetAction(Act);
  }
};

}  // namespace

TEST_F(ControlStreaming, MenusActionsDockingAndTabOrderReadBackTheSame) {
  TMenuForm source;
  // The form's own part holds a place of its own among them.
  ASSERT_EQ(source.C->TabOrder(), 0);
  ASSERT_EQ(source.B->TabOrder(), 1);
  ASSERT_EQ(source.A->TabOrder(), 3);
  const std::string bytes = Write(&source.Form);
  TTestForm copy(nullptr);
  Read(bytes, &copy);

  auto* menu = dynamic_cast<TPopupMenu*>(copy.FindComponent(u"Menu"));
  auto* act = dynamic_cast<TAction*>(copy.FindComponent(u"Acts"));
  auto* a = dynamic_cast<TTestPanel*>(copy.FindComponent(u"A"));
  auto* b = dynamic_cast<TTestPanel*>(copy.FindComponent(u"B"));
  auto* c = dynamic_cast<TTestPanel*>(copy.FindComponent(u"C"));
  ASSERT_TRUE(menu && act && a && b && c);
  // The menu with its items as the source has them.
  EXPECT_FALSE(menu->AutoPopup);
  ASSERT_EQ(menu->Items().Count(), 3);
  TMenuItem* open = menu->Items().Items(0);
  EXPECT_EQ(open->Name(), u"Open");
  EXPECT_EQ(open->Caption, u"&\u00d6ffnen");
  EXPECT_EQ(menu->Items().Items(1)->Caption, u"-");
  TMenuItem* more = menu->Items().Items(2);
  ASSERT_EQ(more->Count(), 2);
  EXPECT_EQ(more->Items(0)->Caption, u"Tief");
  EXPECT_TRUE(more->Items(0)->Checked);
  EXPECT_FALSE(more->Items(0)->Enabled);
  EXPECT_FALSE(more->Items(1)->Visible);
  EXPECT_EQ(more->Items(1)->Parent(), more);
  open->Click();
  // The action and its links: the own hint stays, the rest comes from the action.
  EXPECT_EQ(act->Caption(), u"Los");
  EXPECT_FALSE(act->Enabled());
  EXPECT_TRUE(act->Checked());
  EXPECT_FALSE(act->Visible());
  act->OnExecute(act);
  EXPECT_EQ(act->ClientCount(), 2);
  EXPECT_EQ(b->Action(), act);
  EXPECT_EQ(b->Hint, u"eigen");
  EXPECT_EQ(c->Action(), act);
  EXPECT_EQ(c->Hint, u"vom Befehl");
  EXPECT_FALSE(c->Enabled());
  // The other values of the control.
  EXPECT_EQ(a->PopupMenu(), menu);
  EXPECT_EQ(a->Anchors(), (TAnchors{TAnchorKind::akRight, TAnchorKind::akBottom}));
  EXPECT_EQ(a->DragKind, TDragKind::dkDock);
  EXPECT_TRUE(a->DockSite);
  EXPECT_EQ(a->ImeMode(), TImeMode::imHira);
  EXPECT_EQ(a->ImeName(), u"Eingabe X");
  EXPECT_FALSE(a->ParentShowHint());
  // The tab order as written, though each control was read before the ones it follows.
  EXPECT_EQ(c->TabOrder(), 0);
  EXPECT_EQ(b->TabOrder(), 1);
  EXPECT_EQ(a->TabOrder(), 3);
  // Every event bound to its handler.
  bool handled = false;
  a->OnContextPopup(a, {}, handled);
  TObject* dragObject = nullptr;
  a->OnStartDock(a, dragObject);
  a->OnEndDock(a, nullptr, 0, 0);
  bool accept = true;
  a->OnDockOver(a, b, 0, 0, TDragState::dsDragMove, accept);
  a->OnDockDrop(a, b, 0, 0);
  a->OnUnDock(a, b, nullptr, accept);
  EXPECT_EQ(copy.Calls, (std::vector<UnicodeString>{u"Clicked", u"Clicked", u"Popup", u"StartDock", u"EndDock",
                                                    u"DockOver", u"DockDrop", u"UnDock"}));
  EXPECT_EQ(Write(&copy), bytes);
}

TEST_F(ControlStreaming, NewValuesAtTheirDefaultsAreNotWritten) {
  TTestForm form(nullptr);
  form.SetName(u"Form");
  auto* panel = new TTestPanel(&form);
  panel->SetName(u"P");
  panel->SetParent(&form);
  auto* menu = new TPopupMenu(&form);
  menu->SetName(u"M");
  auto* item = new TMenuItem(&form);
  item->SetName(u"I");
  menu->Items().Add(item);
  auto* act = new TAction(&form);
  act->SetName(u"Act");
  const std::string all = Write(&form);
  for (const char* name : {"Anchors", "DragKind", "DockSite", "ImeMode", "ImeName", "ParentShowHint", "PopupMenu",
                           "Action", "OnContextPopup", "OnStartDock", "OnUnDock", "AutoPopup", "Checked", "Caption",
                           "Enabled", "OnClick", "OnExecute"})
    EXPECT_FALSE(Has(all, name)) << name;
  // A control in a window always has a place in its tab order; the form itself has none.
  EXPECT_EQ(all.find("TabOrder"), all.rfind("TabOrder"));
  EXPECT_GT(all.find("TabOrder"), all.find("\x01P"));
  TTestForm copy(nullptr);
  Read(all, &copy);
  auto* readItem = dynamic_cast<TPopupMenu*>(copy.FindComponent(u"M"));
  ASSERT_TRUE(readItem);
  ASSERT_EQ(readItem->Items().Count(), 1);
  EXPECT_EQ(readItem->Items().Items(0)->Name(), u"I");
}

// A popup menu or an action named in the stream must be there, and of its kind; otherwise
// the read fails and leaves the form as it was.
TEST_F(ControlStreaming, ReferencesResolveByNameOrFailTheRead) {
  struct Case {
    const char* prop;
    const char* name;  // four characters, in the place of the one written
  };
  for (const Case& k : {Case{"PopupMenu", "Acts"}, Case{"PopupMenu", "Nope"}, Case{"Action", "Menu"},
                        Case{"Action", "Gone"}}) {
    TMenuForm source;
    std::string bytes = Write(&source.Form);
    const std::size_t at = bytes.find(std::string(1, char(std::strlen(k.prop))) + k.prop);
    ASSERT_NE(at, std::string::npos);
    const std::size_t ref = bytes.find('\x04', at + 1 + std::strlen(k.prop));
    ASSERT_NE(ref, std::string::npos);
    bytes.replace(ref + 1, 4, k.name);
    TTestForm copy(nullptr);
    EXPECT_THROW(Read(bytes, &copy), EReadError) << k.prop << " " << k.name;
    EXPECT_EQ(copy.ComponentCount(), 1) << k.prop << " " << k.name;
    EXPECT_EQ(copy.ControlCount(), 1);
  }
}

TEST_F(ControlStreaming, DamagedFormsWithMenusAndActionsFailWithAReadErrorAndLeaveNothing) {
  TMenuForm source;
  ExpectDamageFailsCleanly<TTestForm>(Write(&source.Form), 7);
}

// Read back whole, and damaged copies of the same stream fail cleanly.
TEST_F(ControlStreaming, StandardControlsReadBackTheSame) {
  TTestForm form(nullptr);
  form.SetName(u"Form");
  auto* panel = new TPanel(&form);
  panel->SetName(u"Box");
  panel->SetParent(&form);
  panel->SetBounds(2, 3, 300, 200);
  panel->SetCaption(u"Rahmen");
  panel->SetBevelInner(TPanelBevel::bvLowered);
  panel->SetBevelOuter(TPanelBevel::bvNone);
  panel->SetBevelWidth(3);
  panel->SetBorderWidth(2);
  panel->SetBorderStyle(TBorderStyle::bsSingle);
  panel->SetAlignment(TAlignment::taLeftJustify);
  auto* button = new TButton(&form);
  button->SetName(u"Ok");
  button->SetParent(panel);
  button->SetCaption(u"&OK");
  button->SetDefault(true);
  button->Cancel = true;
  button->ModalResult = mrOk;
  button->TabStop = false;
  auto* check = new TCheckBox(&form);
  check->SetName(u"Check");
  check->SetParent(panel);
  check->SetCaption(u"Halb");
  check->SetAllowGrayed(true);
  check->SetState(TCheckBoxState::cbGrayed);
  auto* edit = new TEdit(&form);
  edit->SetName(u"Field");
  edit->SetParent(panel);
  edit->SetText(u"geheim");
  edit->SetPasswordChar(u'*');
  edit->SetMaxLength(12);
  edit->SetReadOnly(true);
  edit->AutoSelect = false;
  edit->SetBorderStyle(TBorderStyle::bsNone);
  edit->SetColor(clYellow);
  auto* memo = new TMemo(&form);
  memo->SetName(u"Notes");
  memo->SetParent(panel);
  memo->Lines().Add(u"eins");
  memo->Lines().Add(u"zwei");
  memo->SetScrollBars(TScrollStyle::ssVertical);
  memo->SetWordWrap(false);
  memo->WantTabs = true;
  auto* label = new TLabel(&form);
  label->SetName(u"Title");
  label->SetParent(panel);
  label->SetAutoSize(false);
  label->SetBounds(5, 6, 111, 22);
  label->SetCaption(u"&Name");
  label->SetAlignment(TAlignment::taRightJustify);
  label->SetWordWrap(true);
  label->SetTransparent(true);
  label->SetShowAccelChar(false);
  label->SetColor(clAqua);
  auto* list = new TListBox(&form);
  list->SetName(u"Choices");
  list->SetParent(panel);
  list->AddItem(u"rot");
  list->AddItem(u"gr\u00fcn");
  list->SetColumns(2);
  list->SetMultiSelect(true);
  list->SetExtendedSelect(true);
  list->SetIntegralHeight(true);
  list->SetItemHeight(20);
  list->SetTabWidth(8);
  list->SetStyle(TListBoxStyle::lbOwnerDrawFixed);
  auto* progress = new TProgressBar(&form);
  progress->SetName(u"Progress");
  progress->SetParent(panel);
  progress->SetMin(200);
  progress->SetMax(300);
  progress->SetPosition(250);
  progress->SetStep(5);
  progress->SetSmooth(true);
  progress->SetMarqueeInterval(30);
  auto* splitter = new TSplitter(&form);
  splitter->SetName(u"Split");
  splitter->SetParent(&form);
  splitter->SetAlign(TAlign::alTop);
  splitter->MinSize = 12;
  auto* timer = new TTimer(&form);
  timer->SetName(u"Tick");
  timer->SetEnabled(false);
  timer->SetInterval(250);
  const std::string bytes = Write(&form);

  TTestForm copy(nullptr);
  Read(bytes, &copy);
  auto* p = dynamic_cast<TPanel*>(copy.FindComponent(u"Box"));
  auto* b = dynamic_cast<TButton*>(copy.FindComponent(u"Ok"));
  auto* c = dynamic_cast<TCheckBox*>(copy.FindComponent(u"Check"));
  auto* e = dynamic_cast<TEdit*>(copy.FindComponent(u"Field"));
  auto* m = dynamic_cast<TMemo*>(copy.FindComponent(u"Notes"));
  auto* l = dynamic_cast<TLabel*>(copy.FindComponent(u"Title"));
  ExpectDamageFailsCleanly<TTestForm>(bytes, 11);
  auto* g = dynamic_cast<TProgressBar*>(copy.FindComponent(u"Progress"));
  auto* s = dynamic_cast<TSplitter*>(copy.FindComponent(u"Split"));
  auto* t = dynamic_cast<TTimer*>(copy.FindComponent(u"Tick"));
  ASSERT_TRUE(g && s && t);
  EXPECT_EQ(g->Min(), 200);
  EXPECT_EQ(g->Max(), 300);
  EXPECT_EQ(g->Position(), 250);
  EXPECT_EQ(g->Step(), 5);
  EXPECT_TRUE(g->Smooth());
  EXPECT_EQ(g->MarqueeInterval(), 30);
  EXPECT_EQ(s->Align(), TAlign::alTop);
  EXPECT_EQ(s->MinSize, 12);
  EXPECT_FALSE(t->Enabled());
  EXPECT_EQ(t->Interval(), 250u);
  auto* x = dynamic_cast<TListBox*>(copy.FindComponent(u"Choices"));
  ASSERT_TRUE(p && b && c && e && m && l && x);
  ASSERT_EQ(x->Count(), 2);
  EXPECT_EQ(x->Item(1), u"gr\u00fcn");
  EXPECT_EQ(x->Columns(), 2);
  EXPECT_TRUE(x->MultiSelect());
  EXPECT_TRUE(x->ExtendedSelect());
  EXPECT_TRUE(x->IntegralHeight());
  EXPECT_EQ(x->ItemHeight(), 20);
  EXPECT_EQ(x->TabWidth(), 8);
  EXPECT_EQ(x->Style(), TListBoxStyle::lbOwnerDrawFixed);
  EXPECT_EQ(p->Text(), u"Rahmen");
  EXPECT_EQ(p->BevelInner(), TPanelBevel::bvLowered);
  EXPECT_EQ(p->BevelOuter(), TPanelBevel::bvNone);
  EXPECT_EQ(p->BevelWidth(), 3);
  EXPECT_EQ(p->BorderWidth(), 2);
  EXPECT_EQ(p->BorderStyle(), TBorderStyle::bsSingle);
  EXPECT_EQ(p->Alignment(), TAlignment::taLeftJustify);
  EXPECT_EQ(b->Parent(), p);
  EXPECT_EQ(b->Caption(), u"&OK");
  EXPECT_TRUE(b->Default());
  EXPECT_TRUE(b->Cancel);
  EXPECT_EQ(b->ModalResult, mrOk);
  EXPECT_FALSE(b->TabStop);
  EXPECT_TRUE(c->AllowGrayed());
  EXPECT_EQ(c->State(), TCheckBoxState::cbGrayed);
  EXPECT_EQ(c->Text(), u"Halb");
  EXPECT_EQ(e->Text(), u"geheim");
  EXPECT_EQ(e->PasswordChar(), u'*');
  EXPECT_EQ(e->MaxLength(), 12);
  EXPECT_TRUE(e->ReadOnly());
  EXPECT_FALSE(e->AutoSelect);
  EXPECT_EQ(e->BorderStyle(), TBorderStyle::bsNone);
  EXPECT_EQ(e->Color(), clYellow);
  ASSERT_EQ(m->Lines().GetCount(), 2);
  EXPECT_EQ(m->Lines().Strings(1), u"zwei");
  EXPECT_EQ(m->ScrollBars(), TScrollStyle::ssVertical);
  EXPECT_FALSE(m->WordWrap());
  EXPECT_TRUE(m->WantTabs);
  EXPECT_FALSE(l->AutoSize());
  EXPECT_EQ(l->BoundsRect(), Bounds(5, 6, 111, 22));
  EXPECT_EQ(l->Text(), u"&Name");
  EXPECT_EQ(l->Alignment(), TAlignment::taRightJustify);
  EXPECT_TRUE(l->WordWrap());
  EXPECT_TRUE(l->Transparent());
  EXPECT_FALSE(l->ShowAccelChar());
  EXPECT_EQ(l->Color(), clAqua);
  EXPECT_FALSE(l->ParentColor());
  EXPECT_EQ(Write(&copy), bytes);
}

// Made and left alone, each standard control writes only its place (and, in a window, its
// tab order).
TEST_F(ControlStreaming, StandardControlsAtTheirDefaultsWriteOnlyTheirPlace) {
  TTestForm form(nullptr);
  form.SetName(u"Form");
  TControl* made[] = {new TPanel(&form), new TButton(&form), new TCheckBox(&form),
                      new TEdit(&form),  new TMemo(&form),   new TLabel(&form), new TListBox(&form),
                      new TProgressBar(&form), new TSplitter(&form)};
  (new TTimer(&form))->SetName(u"T");
  int n = 0;
  for (TControl* c : made) {
    c->SetName(u"C" + IntToStr(n++));
    c->SetParent(&form);
  }
  const std::string all = Write(&form);
  for (const char* name : {"Caption", "Text", "Cancel", "Default", "ModalResult", "TabStop", "AllowGrayed", "State",
                           "AutoSelect", "BorderStyle", "Color", "ParentColor", "MaxLength", "PasswordChar",
                           "ReadOnly", "ScrollBars", "WantReturns", "WantTabs", "WordWrap", "Lines.Strings",
                           "AutoSize", "Alignment", "ShowAccelChar", "Transparent", "BevelInner", "BevelOuter",
                           "BevelWidth", "BorderWidth", "Items", "Columns", "ExtendedSelect", "IntegralHeight",
                           "ItemHeight", "MultiSelect", "Style", "TabWidth", "Min", "Max", "Position", "Step",
                           "Smooth", "MarqueeInterval", "Align", "Cursor", "MinSize", "Enabled", "Interval"})
    EXPECT_FALSE(Has(all, name)) << name;
  TTestForm copy(nullptr);
  Read(all, &copy);
  EXPECT_EQ(copy.ControlCount(), 10);
  EXPECT_EQ(Write(&copy), all);
}

namespace {

// A form of real panels, buttons and an edit: P1 holding B1, P2, and Q holding the panel N
// (which holds B2) and the edit E.
void BuildPanels(TTestForm& form) {
  form.SetName(u"Form");
  auto add = [&form](TControl* c, const char16_t* name, TWinControl* parent, int left, int top) {
    c->SetName(name);
    c->SetParent(parent);
    c->SetBounds(left, top, 60, 40);
  };
  auto* p1 = new TPanel(&form);
  add(p1, u"P1", &form, 0, 0);
  add(new TButton(&form), u"B1", p1, 5, 5);
  add(new TPanel(&form), u"P2", &form, 70, 0);
  auto* q = new TPanel(&form);
  add(q, u"Q", &form, 0, 50);
  auto* n = new TPanel(&form);
  add(n, u"N", q, 1, 2);
  add(new TButton(&form), u"B2", n, 3, 4);
  add(new TEdit(&form), u"E", q, 5, 6);
}

// Each control of the form: its class, name, parent, place among the parent's controls,
// bounds and colour, in the order the form owns them.
std::string Layout(TWinControl& form) {
  std::string out;
  for (int i = 0; i < form.ComponentCount(); ++i) {
    auto* c = dynamic_cast<TControl*>(form.Components(i));
    if (!c || c->ComponentStyle().Contains(TComponentStyleFlag::csSubComponent)) continue;
    TWinControl* parent = c->Parent();
    int place = -1;
    for (int k = 0; parent && k < parent->ControlCount(); ++k)
      if (parent->Controls(k) == c) place = k;
    const TRect r = c->BoundsRect();
    out += ToUtf8(c->ClassName()) + " " + ToUtf8(c->Name()) + " in " + (parent ? ToUtf8(parent->Name()) : "-") + "#" +
           std::to_string(place) + " " + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," +
           std::to_string(r.Right) + "," + std::to_string(r.Bottom) + " c" + std::to_string(c->Color()) + "\n";
  }
  return out;
}

std::string WriteAgainst(TComponent* root, TComponent* ancestor) {
  TMemoryStream ms;
  StreamWriteComponent(ms, root, ancestor);
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

template <class T>
T* Named(TComponent& form, const char16_t* name) {
  return dynamic_cast<T*>(form.FindComponent(name));
}

// Names c and places it in parent at the bounds given; c.
template <class T>
T* Placed(T* c, const char16_t* name, TWinControl* parent, int left, int top, int width, int height) {
  c->SetName(name);
  c->SetParent(parent);
  c->SetBounds(left, top, width, height);
  return c;
}

}  // namespace

TEST_F(ControlStreaming, InheritedControlsMovedElsewhereReadBackThereAndDroppedOnesAreRefused) {
  // Before: "a component named B1 already exists" for each move.
  const struct {
    const char* Case;
    std::function<void(TTestForm&)> Move;
  } moves[] = {
      {"a button into another panel", [](TTestForm& f) { Named<TControl>(f, u"B1")->SetParent(Named<TPanel>(f, u"P2")); }},
      {"a button of a nested panel to the form", [](TTestForm& f) { Named<TControl>(f, u"B2")->SetParent(&f); }},
      {"a panel into another one, and a button into it", [](TTestForm& f) {
         Named<TControl>(f, u"P1")->SetParent(Named<TPanel>(f, u"Q"));
         Named<TControl>(f, u"B2")->SetParent(Named<TPanel>(f, u"P1"));
       }},
  };
  for (const auto& m : moves) {
    TTestForm base(nullptr), derived(nullptr), target(nullptr);
    for (TTestForm* f : {&base, &derived, &target}) BuildPanels(*f);
    m.Move(derived);
    Named<TControl>(derived, u"B1")->SetColor(clRed);
    const std::string bytes = WriteAgainst(&derived, &base);
    TControl* const b1 = Named<TControl>(target, u"B1");
    ASSERT_NO_THROW(Read(bytes, &target)) << m.Case;
    EXPECT_EQ(Layout(target), Layout(derived)) << m.Case;
    EXPECT_EQ(Named<TControl>(target, u"B1"), b1) << m.Case;
    EXPECT_EQ(WriteAgainst(&target, &base), bytes) << m.Case;
  }

  // Before: written without a word, and read back with the control there again.
  const struct {
    const char* Case;
    std::function<void(TTestForm&)> Change;
    std::u16string Named;
  } dropped[] = {
      {"a button renamed", [](TTestForm& f) { Named<TControl>(f, u"B1")->SetName(u"B9"); }, u"B1"},
      {"an edit removed", [](TTestForm& f) { delete Named<TControl>(f, u"E"); }, u"E"},
  };
  for (const auto& d : dropped) {
    TTestForm base(nullptr), derived(nullptr);
    for (TTestForm* f : {&base, &derived}) BuildPanels(*f);
    d.Change(derived);
    try {
      WriteAgainst(&derived, &base);
      ADD_FAILURE() << d.Case;
    } catch (const EWriteError& e) {
      EXPECT_NE(e.Message().find(u"'" + d.Named + u"'"), UnicodeString::npos) << d.Case << ": " << ToUtf8(e.Message());
    }
  }
}

TEST_F(ControlStreaming, ADescendantReadIntoAFormItDoesNotFitChangesNothing) {
  // Before: P1 was moved, and red, when the read found no E.
  TTestForm base(nullptr), derived(nullptr), target(nullptr);
  for (TTestForm* f : {&base, &derived, &target}) BuildPanels(*f);
  Named<TControl>(derived, u"P1")->SetBounds(30, 31, 60, 40);
  Named<TControl>(derived, u"P1")->SetColor(clRed);
  Named<TControl>(derived, u"B1")->SetParent(Named<TPanel>(derived, u"P2"));
  Named<TControl>(derived, u"E")->SetBounds(7, 8, 9, 10);
  const std::string bytes = WriteAgainst(&derived, &base);
  delete Named<TControl>(target, u"E");
  const std::string before = Layout(target);
  EXPECT_THROW(Read(bytes, &target), EReadError);
  EXPECT_EQ(Layout(target), before);
  for (int i = 0; i < target.ComponentCount(); ++i)
    EXPECT_FALSE(target.Components(i)->ComponentState().Contains(TComponentStateFlag::csLoading));
}


TEST_F(ControlStreaming, AValueOfItsOwnWhereTheAncestorFollowsItsParentIsWrittenAlsoWhenEqual) {
  // Before: B1's own value equal to the one the ancestor's B1 took from its panel was left
  // out; the reader's B1 then took the descendant's changed panel's value before its parent
  // flag was cleared.
  const struct {
    const char* Case;
    std::function<void(TControl&, bool)> Panel;  // the ancestor's value, or the descendant's
    std::function<void(TControl&)> Own;          // B1 takes the ancestor's panel's value as its own
    std::function<std::string(TControl&)> Value;
  } cases[] = {
      {"ShowHint", [](TControl& p, bool d) { p.SetShowHint(!d); }, [](TControl& b) { b.SetShowHint(true); },
       [](TControl& b) { return std::to_string(b.ShowHint()) + std::to_string(b.ParentShowHint()); }},
      {"Color", [](TControl& p, bool d) { p.SetColor(d ? clBlue : clRed); }, [](TControl& b) { b.SetColor(clRed); },
       [](TControl& b) { return std::to_string(b.Color()) + std::to_string(b.ParentColor()); }},
      {"Font", [](TControl& p, bool d) { p.Font().SetColor(d ? clBlue : clRed); },
       [](TControl& b) { b.Font().SetColor(clRed); },
       [](TControl& b) { return std::to_string(b.Font().Color()) + std::to_string(b.ParentFont()); }},
      {"BiDiMode", [](TControl& p, bool d) { p.SetBiDiMode(d ? TBiDiMode::bdLeftToRight : TBiDiMode::bdRightToLeft); },
       [](TControl& b) { b.SetBiDiMode(TBiDiMode::bdRightToLeft); },
       [](TControl& b) { return std::to_string(int(b.BiDiMode())) + std::to_string(b.ParentBiDiMode()); }},
  };
  for (const auto& c : cases) {
    TTestForm base(nullptr), derived(nullptr), target(nullptr);
    for (TTestForm* f : {&base, &derived, &target}) {
      BuildPanels(*f);
      Named<TControl>(*f, u"B1")->SetParentColor(true);
      c.Panel(*Named<TControl>(*f, u"P1"), false);
    }
    c.Panel(*Named<TControl>(derived, u"P1"), true);
    c.Own(*Named<TControl>(derived, u"B1"));
    const std::string bytes = WriteAgainst(&derived, &base);
    ASSERT_NO_THROW(Read(bytes, &target)) << c.Case;
    EXPECT_EQ(c.Value(*Named<TControl>(target, u"B1")), c.Value(*Named<TControl>(derived, u"B1"))) << c.Case;
    EXPECT_EQ(WriteAgainst(&target, &base), bytes) << c.Case;
    // Written without an ancestor, the same descendant reads back the same.
    TTestForm plain(nullptr);
    ASSERT_NO_THROW(Read(Write(&derived), &plain)) << c.Case;
    EXPECT_EQ(c.Value(*Named<TControl>(plain, u"B1")), c.Value(*Named<TControl>(derived, u"B1"))) << c.Case;
  }
}


TEST_F(ControlStreaming, AFailedReadPutsBackAMovedControlThatFollowsItsFormerParent) {
  // Before: B1, moved out of P2 by the descendant, had its own value put back before P2's,
  // while it still showed the value P2 took from the read: putting it back made it B1's
  // own, and B1 no longer followed P2.
  const struct {
    const char* Case;
    std::function<void(TControl&, bool)> Panel;  // P2's value in the ancestor, or in the descendant
    std::function<std::string(TControl&)> Value;
  } cases[] = {
      {"ShowHint", [](TControl& p, bool d) { p.SetShowHint(!d); },
       [](TControl& b) { return std::to_string(b.ShowHint()) + std::to_string(b.ParentShowHint()); }},
      {"Color", [](TControl& p, bool d) { p.SetColor(d ? clBlue : clRed); },
       [](TControl& b) { return std::to_string(b.Color()) + std::to_string(b.ParentColor()); }},
      {"Font", [](TControl& p, bool d) { p.Font().SetColor(d ? clBlue : clRed); },
       [](TControl& b) { return std::to_string(b.Font().Color()) + std::to_string(b.ParentFont()); }},
  };
  for (const auto& c : cases) {
    TTestForm base(nullptr), derived(nullptr), target(nullptr);
    for (TTestForm* f : {&base, &derived, &target}) {
      BuildPanels(*f);
      auto* b1 = Named<TControl>(*f, u"B1");
      b1->SetParent(Named<TPanel>(*f, u"P2"));
      b1->SetParentColor(true);
      c.Panel(*Named<TControl>(*f, u"P2"), false);
    }
    auto* b1 = Named<TControl>(derived, u"B1");
    b1->SetParent(Named<TPanel>(derived, u"P1"));
    b1->SetLeft(9);
    c.Panel(*Named<TControl>(derived, u"P2"), true);
    auto* refusing = new TTestRefusing(&derived);
    refusing->SetName(u"Refusing");
    refusing->SetParent(&derived);
    const std::string bytes = WriteAgainst(&derived, &base);
    const std::string before = WriteAgainst(&target, &base);
    const std::string layout = Layout(target);
    const std::string value = c.Value(*Named<TControl>(target, u"B1"));
    EXPECT_THROW(Read(bytes, &target), EReadError) << c.Case;
    EXPECT_EQ(c.Value(*Named<TControl>(target, u"B1")), value) << c.Case;
    EXPECT_EQ(Layout(target), layout) << c.Case;
    EXPECT_EQ(WriteAgainst(&target, &base), before) << c.Case;
  }
}

}  // namespace fw

namespace fw {

TEST_F(ControlStreaming, AFailedReadPutsBackTheOrderOfWindowedChildrenAndKeepsTheirWindows) {
  // Before: E1, moved to the form by the descendant, came back behind B1 and E2, and E1
  // and B1 with new windows: a focused edit lost the focus and its selection.
  auto build = [](TTestForm& f) {
    f.SetName(u"Form");
    auto* p1 = Placed(new TPanel(&f), u"P1", &f, 0, 0, 200, 100);
    int left = 5;
    for (TWinControl* c : std::initializer_list<TWinControl*>{new TEdit(&f), new TButton(&f), new TEdit(&f)}) {
      c->SetName(dynamic_cast<TEdit*>(c) ? (left == 5 ? u"E1" : u"E2") : u"B1");
      c->SetParent(p1);
      c->SetBounds(left, 5, 50, 20);
      left += 60;
    }
  };
  TTestForm base(nullptr), derived(nullptr), target(nullptr);
  for (TTestForm* f : {&base, &derived, &target}) build(*f);
  Named<TControl>(derived, u"E1")->SetParent(&derived);
  auto* refusing = new TTestRefusing(&derived);
  refusing->SetName(u"Refusing");
  refusing->SetParent(&derived);
  const std::string bytes = WriteAgainst(&derived, &base);

  auto* e1 = Named<TEdit>(target, u"E1");
  e1->SetText(u"selected");
  std::vector<HWND> windows;
  for (const char16_t* name : {u"P1", u"E1", u"B1", u"E2"}) windows.push_back(Named<TWinControl>(target, name)->Handle());
  SetFocus(e1->Handle());
  ASSERT_EQ(GetFocus(), e1->Handle());
  e1->SetSelStart(2);
  e1->SetSelLength(3);
  const std::string layout = Layout(target);
  const std::string before = WriteAgainst(&target, &base);
  EXPECT_THROW(Read(bytes, &target), EReadError);
  EXPECT_EQ(Layout(target), layout);
  EXPECT_EQ(WriteAgainst(&target, &base), before);
  std::vector<HWND> after;
  for (const char16_t* name : {u"P1", u"E1", u"B1", u"E2"}) after.push_back(Named<TWinControl>(target, name)->Handle());
  EXPECT_EQ(after, windows);
  EXPECT_EQ(e1->SelStart(), 2);
  EXPECT_EQ(e1->SelLength(), 3);
  EXPECT_EQ(GetFocus(), e1->Handle());
  EXPECT_EQ(Named<TWinControl>(target, u"E1")->TabOrder(), 0);

  // Read whole, the stream moves E1 as the descendant has it, in its own window still.
  delete refusing;
  const std::string good = WriteAgainst(&derived, &base);
  ASSERT_NO_THROW(Read(good, &target));
  EXPECT_EQ(Layout(target), Layout(derived));
  EXPECT_EQ(e1->Handle(), windows[1]);
  EXPECT_EQ(GetFocus(), e1->Handle());
}

}  // namespace fw

namespace fw {

TEST_F(ControlStreaming, AFailedReadKeepsTheWindowsOfControlsMovedIntoPanelsItMade) {
  // Before: the panels the read made went first, and their windows took the windows of the
  // form's own controls moved into them along: the focused edit came back in a new window,
  // without the focus, its selection or the text typed into it.
  auto build = [](TTestForm& f) {
    f.SetName(u"Form");
    auto* p1 = Placed(new TPanel(&f), u"P1", &f, 0, 0, 200, 100);
    Placed(new TEdit(&f), u"E1", p1, 5, 5, 80, 20);
    Placed(new TButton(&f), u"B1", p1, 95, 5, 50, 20);
  };
  // Where the descendant puts the form's controls: into a panel of its own, or into a panel
  // inside a panel of its own.
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested" : "one panel");
    TTestForm base(nullptr), derived(nullptr), target(nullptr);
    for (TTestForm* f : {&base, &derived, &target}) build(*f);
    TWinControl* holder = Placed(new TPanel(&derived), u"NewOuter", &derived, 0, 110, 200, 100);
    if (nested) holder = Placed(new TPanel(&derived), u"NewInner", holder, 2, 2, 190, 90);
    Named<TControl>(derived, u"E1")->SetParent(holder);
    Named<TControl>(derived, u"B1")->SetParent(holder);
    auto* refusing = new TTestRefusing(&derived);
    refusing->SetName(u"Refusing");
    refusing->SetParent(&derived);
    const std::string bytes = WriteAgainst(&derived, &base);

    auto* e1 = Named<TEdit>(target, u"E1");
    const HWND e1Window = e1->Handle(), b1Window = Named<TWinControl>(target, u"B1")->Handle();
    SetWindowTextW(e1Window, L"typed by hand");  // as typed: only the window holds it
    SetFocus(e1Window);
    ASSERT_EQ(GetFocus(), e1Window);
    e1->SetSelStart(2);
    e1->SetSelLength(5);
    const std::string layout = Layout(target);
    EXPECT_THROW(Read(bytes, &target), EReadError);
    EXPECT_EQ(Layout(target), layout);
    EXPECT_EQ(e1->Handle(), e1Window);
    EXPECT_EQ(Named<TWinControl>(target, u"B1")->Handle(), b1Window);
    EXPECT_EQ(e1->Text(), u"typed by hand");
    EXPECT_EQ(GetFocus(), e1Window);
    EXPECT_EQ(e1->SelStart(), 2);
    EXPECT_EQ(e1->SelLength(), 5);
    EXPECT_EQ(target.FindComponent(u"NewOuter"), nullptr);
  }
}

}  // namespace fw

namespace fw {

TEST_F(ControlStreaming, AFailedReadPutsBackPanelsWhoseNestingTheDescendantTurnedAround) {
  // Before: X held Y, the descendant has Y hold X; the put-back moved Y into X while X was
  // still Y's child, and each became the other's parent.
  auto build = [](TTestForm& f) {
    f.SetName(u"Form");
    auto* x = Placed(new TPanel(&f), u"X", &f, 0, 0, 200, 150);
    auto* y = Placed(new TPanel(&f), u"Y", x, 5, 5, 150, 100);
    Placed(new TEdit(&f), u"E", y, 5, 5, 80, 20);
  };
  // Y on the form, or inside a panel of the descendant's own (freed by the failed read).
  for (const bool inNewPanel : {false, true}) {
    SCOPED_TRACE(inNewPanel ? "in a new panel" : "on the form");
    TTestForm base(nullptr), derived(nullptr), target(nullptr);
    for (TTestForm* f : {&base, &derived, &target}) build(*f);
    TWinControl* holder = &derived;
    if (inNewPanel) holder = Placed(new TPanel(&derived), u"N", &derived, 0, 160, 200, 150);
    Named<TControl>(derived, u"Y")->SetParent(holder);
    Named<TControl>(derived, u"X")->SetParent(Named<TWinControl>(derived, u"Y"));
    auto* refusing = new TTestRefusing(&derived);
    refusing->SetName(u"Refusing");
    refusing->SetParent(&derived);
    const std::string bytes = WriteAgainst(&derived, &base);

    auto* e = Named<TEdit>(target, u"E");
    const HWND window = e->Handle();
    const std::string layout = Layout(target);
    EXPECT_THROW(Read(bytes, &target), EReadError);
    EXPECT_EQ(Layout(target), layout);
    EXPECT_EQ(e->Handle(), window);
    EXPECT_EQ(target.FindComponent(u"N"), nullptr);
  }
}

}  // namespace fw
