/*
 * Keeps the ownership tree of components and spreads word when one of them joins or goes away. An
 * owner's list and the owner_ of the component change together in Insert and Remove;
 * InsertComponent and RemoveComponent wrap these with the Notification and, on the way in, the
 * name check. Links between components of different owners sit in freeNotifies_ on both sides and
 * come off both. The count hearing_ lets an owner skip the pass over its components, so a change
 * to anything HearsOwnerNotices reads must be followed by HearingChanged. Destruction marks the
 * subtree, tells the partners, deletes the owned components and leaves the owner last.
 */
#include "framework/rtl/Components.h"

#include <algorithm>

#include "framework/rtl/StrUtils.h"

namespace fw {

namespace {

bool IsAlpha(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }

void Erase(std::vector<TComponent*>& list, TComponent* c) {
  auto it = std::find(list.begin(), list.end(), c);
  if (it != list.end()) list.erase(it);
}

}  // namespace

bool IsValidIdent(std::u16string_view ident) {
  if (ident.empty() || !IsAlpha(ident[0])) return false;
  for (char16_t c : ident.substr(1)) {
    if (!IsAlpha(c) && !(c >= u'0' && c <= u'9')) return false;
  }
  return true;
}

// The owner announces opInsert from here, before any derived constructor has run, so receivers can
// rely only on the base part.
TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // The whole subtree is marked first, so that a partner told in the next step already sees
  // csDestroying.
  Destroying();
  RemoveFreeNotifications();
  DestroyComponents();
  // An owner that is deleting its components has detached this one beforehand, which leaves owner_
  // null here; only a component deleted directly still has to announce itself.
  if (owner_) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) {
    throw EListError(Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
  }
  return components_[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (!owner_) return -1;
  const auto& list = owner_->components_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TComponent* TComponent::FindComponent(std::u16string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (SameText(c->name_, name)) return c;
  }
  return nullptr;
}

void TComponent::SetName(const UnicodeString& newName) {
  if (name_ == newName) return;
  if (!newName.empty() && !IsValidIdent(newName)) {
    throw EComponentError(Format(u"'%s' ist kein gültiger Komponentenname", {newName}));
  }
  if (owner_) owner_->ValidateRename(this, name_, newName);
  else ValidateRename(nullptr, name_, newName);
  name_ = newName;
}

void TComponent::ValidateRename(TComponent* component, const UnicodeString& curName, const UnicodeString& newName) {
  // A change of case alone, such as edit1 to Edit1, skips the search, which would find the
  // component itself and refuse the name.
  if (component && !SameText(curName, newName) && component->owner_ == this && FindComponent(newName)) {
    throw EComponentError(Format(u"Eine Komponente mit der Bezeichnung %s existiert bereits", {newName}));
  }
}

void TComponent::InsertComponent(TComponent* component) {
  if (component->owner_ == this) return;
  // Names stay unique within one owner, also for a component that moves in.
  if (FindComponent(component->name_)) {
    throw EComponentError(Format(u"Eine Komponente mit der Bezeichnung %s existiert bereits", {component->name_}));
  }
  // The name check comes before this step, so a clash throws while the component still belongs to
  // its previous owner.
  if (component->owner_) component->owner_->RemoveComponent(component);
  Insert(component);
  if (state_.Contains(TComponentStateFlag::csDesigning)) component->SetDesigning(true);
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component->owner_ != this) return;
  // The notice goes out before the removal, so receivers still find the component in the list and
  // its owner set.
  Notification(component, TOperation::opRemove);
  Remove(component);
}

void TComponent::Insert(TComponent* component) {
  // Taken before the list changes: a first owned component can make this one start hearing its own
  // owner, and HearingChanged compares against the state from before.
  const bool heard = HearsOwnerNotices();
  components_.push_back(component);
  component->owner_ = this;
  if (component->HearsOwnerNotices()) ++hearing_;
  HearingChanged(heard);
}

void TComponent::Remove(TComponent* component) {
  const bool heard = HearsOwnerNotices();
  // The last one goes first when an owner frees its components.
  if (!components_.empty() && components_.back() == component) components_.pop_back();
  else Erase(components_, component);
  component->owner_ = nullptr;
  // HearingChanged on the component would do nothing now that its owner_ is null, so its share of
  // the count is taken off directly.
  if (component->HearsOwnerNotices()) --hearing_;
  HearingChanged(heard);
}

void TComponent::SetOwnerNotices(bool value) {
  const bool heard = HearsOwnerNotices();
  ownerNotices_ = value;
  HearingChanged(heard);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* instance = components_.back();
    // Only components that others watch need the owner's notice; the rest go quietly.
    if (instance->state_.Contains(TComponentStateFlag::csFreeNotification)) RemoveComponent(instance);
    else Remove(instance);
    // The component is detached by now, so the loop makes progress and the destructor does not
    // come back to this list.
    delete instance;
  }
}

void TComponent::Destroying() {
  // The destructor of each owned component calls this again; the early return saves it from
  // walking its subtree a second time.
  if (state_.Contains(TComponentStateFlag::csDestroying)) return;
  state_.Include(TComponentStateFlag::csDestroying);
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  if (!owner_ || component->owner_ != owner_) {
    // Storing the partner before calling it ends the mutual recursion: A stores B and calls B, B
    // stores A and calls A, and A then finds B in its list.
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end()) {
      const bool heard = HearsOwnerNotices();
      freeNotifies_.push_back(component);
      HearingChanged(heard);
      component->FreeNotification(this);
    }
  }
  // Set for two components of the same owner as well, although no entry is stored:
  // DestroyComponents reads this flag to decide whether the owner has to send a notice.
  state_.Include(TComponentStateFlag::csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  DropFreeNotify(component);
  component->DropFreeNotify(this);
}

void TComponent::DropFreeNotify(TComponent* component) {
  const bool heard = HearsOwnerNotices();
  Erase(freeNotifies_, component);
  HearingChanged(heard);
}

void TComponent::RemoveFreeNotifications() {
  // Each partner is taken off both lists before it is told, so that a Notification that
  // does not call the inherited one cannot keep this loop going.
  while (!freeNotifies_.empty()) {
    TComponent* partner = freeNotifies_.back();
    const bool heard = HearsOwnerNotices();
    freeNotifies_.pop_back();
    HearingChanged(heard);
    partner->DropFreeNotify(this);
    partner->Notification(this, TOperation::opRemove);
  }
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // The partner lists name each other: with none here, the removed one names this one not.
  if (operation == TOperation::opRemove && component && !freeNotifies_.empty()) RemoveFreeNotification(component);
  if (hearing_ == 0) return;
  // Pass the notice on to the owned components; one of them may go away meanwhile.
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    // If the receiver at index 4 of five takes three components away, i = 3 lies past the
    // remaining two; i becomes 2 and the loop's decrement resumes at 1, the last one left.
    if (i >= ComponentCount()) {
      i = ComponentCount();
      continue;
    }
    TComponent* receiver = components_[static_cast<size_t>(i)];
    if (receiver->HearsOwnerNotices()) receiver->Notification(component, operation);
  }
}

void TComponent::SetSubComponent(bool isSubComponent) {
  if (isSubComponent) style_.Include(TComponentStyleFlag::csSubComponent);
  else style_.Exclude(TComponentStyleFlag::csSubComponent);
}

void TComponent::SetDesigning(bool value, bool setChildren) {
  if (value) state_.Include(TComponentStateFlag::csDesigning);
  else state_.Exclude(TComponentStateFlag::csDesigning);
  if (setChildren) {
    for (TComponent* c : components_) c->SetDesigning(value);
  }
}

void TComponent::BeginLoading() {
  state_.Include(TComponentStateFlag::csLoading).Include(TComponentStateFlag::csReading);
}

void TComponent::EndLoading() {
  state_.Exclude(TComponentStateFlag::csLoading).Exclude(TComponentStateFlag::csReading);
}

void TComponent::GetChildren(const TGetChildProc& proc, TComponent* root) {
  if (root != this) return;
  for (TComponent* c : components_)
    if (!c->HasParent()) proc(c);
}

void TComponent::SetChildOrder(TComponent* child, int order) {
  (void)child;
  (void)order;
}

void TComponent::SetParentComponent(TComponent* parent) { (void)parent; }

std::any TComponent::MethodAddress(const UnicodeString& name) const {
  (void)name;
  return {};
}

UnicodeString TComponent::MethodName(std::u16string_view event) const {
  for (const auto& [e, m] : methodNames_)
    if (SameText(e, event)) return m;
  return {};
}

void TComponent::SetMethodName(const UnicodeString& event, const UnicodeString& method) {
  for (auto it = methodNames_.begin(); it != methodNames_.end(); ++it)
    if (SameText(it->first, event)) {
      // An empty handler name unbinds the event. The loop must end right after the erase, which
      // invalidates the iterator.
      if (method.empty()) methodNames_.erase(it);
      else it->second = method;
      return;
    }
  if (!method.empty()) methodNames_.emplace_back(event, method);
}

void TComponent::Loaded() {
  state_.Exclude(TComponentStateFlag::csLoading).Exclude(TComponentStateFlag::csReading);
}

}  // namespace fw
