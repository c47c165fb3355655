#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/rtl/Components.h"

using namespace fw;

namespace {

// Writes its destruction and the notices it gets into a shared log.
class Probe : public TComponent {
 public:
  Probe(TComponent* owner, std::string tag, std::vector<std::string>& log)
      : TComponent(owner), tag_(std::move(tag)), log_(log) {}
  ~Probe() override { log_.push_back("~" + tag_); }
  TComponent* watched = nullptr;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component == watched) {
      log_.push_back(tag_ + " lost " + ToUtf8(component->Name()));
      watched = nullptr;
    }
  }

 private:
  std::string tag_;
  std::vector<std::string>& log_;
};

// Does not pass notices on to the inherited Notification.
class Stubborn : public TComponent {
 public:
  using TComponent::TComponent;
  int removals = 0;

 protected:
  void Notification(TComponent*, TOperation operation) override {
    if (operation == TOperation::opRemove) ++removals;
  }
};

class TPoint2 : public TPersistent {
 public:
  int x = 0, y = 0;
  void Assign(const TPersistent* source) override {
    if (auto* p = dynamic_cast<const TPoint2*>(source)) {
      x = p->x;
      y = p->y;
      return;
    }
    TPersistent::Assign(source);
  }
};

class TOther : public TPersistent {};

UnicodeString ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return u"(no error)";
}

}  // namespace

TEST(Persistent, AssignAndItsError) {
  TPoint2 a, b;
  a.x = 3;
  a.y = 4;
  b.Assign(&a);
  EXPECT_EQ(b.x, 3);
  EXPECT_EQ(b.y, 4);
  TOther other;
  EXPECT_EQ(ErrorOf([&] { b.Assign(&other); }), u"TOther kann nicht zu TPoint2 zugewiesen werden");
  EXPECT_EQ(ErrorOf([&] { b.Assign(nullptr); }), u"nil kann nicht zu TPoint2 zugewiesen werden");
  EXPECT_THROW(other.Assign(&a), EConvertError);
  EXPECT_EQ(TComponent(nullptr).ClassName(), u"TComponent");
}

TEST(Component, OwnerFreesItsComponentsLastFirst) {
  std::vector<std::string> log;
  auto* owner = new Probe(nullptr, "owner", log);
  auto* a = new Probe(owner, "a", log);
  auto* b = new Probe(owner, "b", log);
  new Probe(b, "b1", log);
  new Probe(owner, "c", log);
  EXPECT_EQ(owner->ComponentCount(), 3);
  EXPECT_EQ(owner->Components(1), b);
  EXPECT_EQ(b->ComponentIndex(), 1);
  EXPECT_EQ(a->Owner(), owner);
  delete a;  // leaves its owner
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(0), b);
  delete owner;
  EXPECT_EQ(log, (std::vector<std::string>{"~a", "~owner", "~c", "~b", "~b1"}));
}

TEST(Component, NamesAreValidatedAndUniqueWithinTheOwner) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName(u"Button_Save");
  EXPECT_EQ(owner.FindComponent(u"button_save"), a);
  EXPECT_EQ(owner.FindComponent(u""), nullptr);
  EXPECT_EQ(ErrorOf([&] { b->SetName(u"BUTTON_SAVE"); }),
            u"Eine Komponente mit der Bezeichnung BUTTON_SAVE existiert bereits");
  EXPECT_EQ(ErrorOf([&] { b->SetName(u"1abc"); }), u"'1abc' ist kein gültiger Komponentenname");
  EXPECT_EQ(ErrorOf([&] { b->SetName(u"a b"); }), u"'a b' ist kein gültiger Komponentenname");
  EXPECT_EQ(b->Name(), u"");
  a->SetName(u"BUTTON_Save");  // a new spelling of its own name
  EXPECT_EQ(a->Name(), u"BUTTON_Save");
  b->SetName(u"_x9");
  // A second owner may use the same name; moving there with a taken name fails.
  TComponent other(nullptr);
  auto* c = new TComponent(&other);
  c->SetName(u"_x9");
  EXPECT_THROW(owner.InsertComponent(c), EComponentError);
  EXPECT_EQ(c->Owner(), &other);
  c->SetName(u"Moved");
  owner.InsertComponent(c);
  EXPECT_EQ(c->Owner(), &owner);
  EXPECT_EQ(other.ComponentCount(), 0);
  EXPECT_THROW(owner.Components(3), EListError);
}

TEST(Component, FreeNotificationTellsHoldersOfReferences) {
  std::vector<std::string> log;
  TComponent formA(nullptr), formB(nullptr);
  auto* target = new TComponent(&formA);
  target->SetName(u"Target");
  auto* holder = new Probe(&formB, "holder", log);
  holder->watched = target;
  target->FreeNotification(holder);
  EXPECT_TRUE(target->ComponentState().Contains(TComponentStateFlag::csFreeNotification));
  delete target;
  EXPECT_EQ(log, (std::vector<std::string>{"holder lost Target"}));
  EXPECT_EQ(holder->watched, nullptr);
  // And the other way: the holder goes first, the target forgets it.
  auto* target2 = new TComponent(&formA);
  auto* holder2 = new Probe(&formB, "holder2", log);
  holder2->watched = target2;
  target2->FreeNotification(holder2);
  delete holder2;
  delete target2;  // must not tell the deleted holder
  EXPECT_EQ(log.back(), "~holder2");
}

TEST(Component, SiblingsHearOfEachOtherThroughTheOwner) {
  std::vector<std::string> log;
  TComponent form(nullptr);
  auto* target = new TComponent(&form);
  target->SetName(u"Sibling");
  auto* holder = new Probe(&form, "holder", log);
  holder->watched = target;
  target->FreeNotification(holder);
  delete target;
  EXPECT_EQ(log, (std::vector<std::string>{"holder lost Sibling"}));
}

// Counts the notices it gets; hears its owner's only when asked to.
class Counter : public TComponent {
 public:
  Counter(TComponent* owner, bool hearsOwner) : TComponent(owner) { SetOwnerNotices(hearsOwner); }
  void SetNotices(bool hearsOwner) { SetOwnerNotices(hearsOwner); }
  int notices = 0;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    ++notices;
  }
};

TEST(Component, OwnerNoticesReachWhoeverNeedsThem) {
  // A sibling comes and goes beside a counter. A counter that declines its owner's notices
  // is spared them unless it owns a component that listens or has a free-notification
  // partner: then they must still reach it (and through it its components).
  struct TCase {
    bool hearsOwner;
    bool ownsListener;
    bool hasPartner;
    int counterNotices;  // the sibling's insertion and removal
  };
  const TCase cases[] = {
      {true, false, false, 2},
      {false, false, false, 0},
      {false, true, false, 2},
      {false, false, true, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hearsOwner << c.ownsListener << c.hasPartner);
    std::vector<std::string> log;
    TComponent form(nullptr), elsewhere(nullptr);
    auto* counter = new Counter(&form, c.hearsOwner);
    Probe* inner = c.ownsListener ? new Probe(counter, "inner", log) : nullptr;
    auto* partner = new TComponent(&elsewhere);
    if (c.hasPartner) counter->FreeNotification(partner);
    const int before = counter->notices;
    auto* sibling = new TComponent(&form);
    sibling->SetName(u"Sibling");
    if (inner) inner->watched = sibling;
    delete sibling;
    EXPECT_EQ(counter->notices - before, c.counterNotices);
    if (inner) {
      EXPECT_EQ(log, (std::vector<std::string>{"inner lost Sibling"}));
      EXPECT_EQ(inner->watched, nullptr);
    }
    // The partner's end reaches the counter directly in any case.
    const int beforePartner = counter->notices;
    delete partner;
    EXPECT_EQ(counter->notices - beforePartner, c.hasPartner ? 1 : 0);
  }
}

// The notices a counter owned by form gets while a sibling comes and goes.
int SiblingNotices(TComponent& form, const Counter& counter) {
  const int before = counter.notices;
  delete new TComponent(&form);
  return counter.notices - before;
}

TEST(Component, OwnerNoticesFollowEveryChangeOfWhoHearsThem) {
  // The owner passes its notices on only while one of its components hears them; each way
  // a component starts or stops hearing must be followed, also after the change is undone.
  struct TCase {
    const char* name;
    bool hearsOwner;
    std::function<void(Counter&, TComponent& elsewhere)> change;
    int noticesAfter;
  };
  const TCase cases[] = {
      {"declines", true, [](Counter& c, TComponent&) { c.SetNotices(false); }, 0},
      {"asks again", false, [](Counter& c, TComponent&) { c.SetNotices(true); }, 2},
      {"gains a listener", false, [](Counter& c, TComponent&) { new Counter(&c, true); }, 2},
      {"gains a deaf component", false, [](Counter& c, TComponent&) { new Counter(&c, false); }, 2},
      {"loses its last component", false,
       [](Counter& c, TComponent&) { delete new Counter(&c, true); }, 0},
      {"gives its component away", false,
       [](Counter& c, TComponent& elsewhere) {
         auto* inner = new Counter(&c, true);
         elsewhere.InsertComponent(inner);
       },
       0},
      {"gains a partner", false,
       [](Counter& c, TComponent& elsewhere) { c.FreeNotification(new TComponent(&elsewhere)); }, 2},
      {"loses its partner", false,
       [](Counter& c, TComponent& elsewhere) {
         auto* partner = new TComponent(&elsewhere);
         c.FreeNotification(partner);
         delete partner;
       },
       0},
      {"drops its partner", false,
       [](Counter& c, TComponent& elsewhere) {
         auto* partner = new TComponent(&elsewhere);
         c.FreeNotification(partner);
         c.RemoveFreeNotification(partner);
       },
       0},
      {"is its partner's partner", false,
       [](Counter& c, TComponent& elsewhere) { (new TComponent(&elsewhere))->FreeNotification(&c); }, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TComponent form(nullptr), elsewhere(nullptr);
    auto* counter = new Counter(&form, c.hearsOwner);
    new Counter(&form, false);  // a deaf sibling stays beside it throughout
    EXPECT_EQ(SiblingNotices(form, *counter), c.hearsOwner ? 2 : 0);
    c.change(*counter, elsewhere);
    EXPECT_EQ(SiblingNotices(form, *counter), c.noticesAfter);
    // Out of the form and back: the form counts it as it now is.
    form.RemoveComponent(counter);
    EXPECT_EQ(SiblingNotices(form, *counter), 0);
    form.InsertComponent(counter);
    EXPECT_EQ(SiblingNotices(form, *counter), c.noticesAfter);
  }
}

TEST(Component, ANotificationThatDoesNotCallTheBaseEndsTheLoop) {
  TComponent a(nullptr);
  auto* watcher = new Stubborn(nullptr);
  auto* target = new TComponent(&a);
  target->FreeNotification(watcher);
  delete target;
  EXPECT_EQ(watcher->removals, 1);
  delete watcher;
}

TEST(Component, StateFlags) {
  TComponent owner(nullptr);
  owner.SetDesigning(true);
  auto* child = new TComponent(&owner);
  EXPECT_TRUE(child->ComponentState().Contains(TComponentStateFlag::csDesigning));
  child->BeginLoading();
  EXPECT_TRUE(child->ComponentState().Contains(TComponentStateFlag::csLoading));
  child->Loaded();
  EXPECT_FALSE(child->ComponentState().Contains(TComponentStateFlag::csLoading));
  owner.Destroying();
  EXPECT_TRUE(child->ComponentState().Contains(TComponentStateFlag::csDestroying));
  child->SetSubComponent(true);
  EXPECT_TRUE(child->ComponentStyle().Contains(TComponentStyleFlag::csSubComponent));
  child->Tag = 42;
  EXPECT_EQ(child->Tag, 42);
}
