// TComponent: objects that own other components, carry a validated name and tell each
// other when one of them goes away.
#pragma once

#include <any>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/rtl/Objects.h"
#include "framework/rtl/VectorRoom.h"

namespace fw {

enum class TComponentStateFlag {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance,
};
using TComponentState = TSet<TComponentStateFlag>;

enum class TComponentStyleFlag { csInheritable, csCheckPropAvail, csSubComponent, csTransient };
using TComponentStyle = TSet<TComponentStyleFlag>;

enum class TOperation { opInsert, opRemove };

// A component with an owner is owned by it: the owner deletes its components (the last
// inserted first) when it is destroyed, so owned components must be created with new.
// Deleting a component removes it from its owner first.
//
// Notifications: an owner is told (Notification) when a component is inserted into it or
// removed from it, and passes the notice on to all its components. A component that holds
// a reference to one outside its owner asks for FreeNotification and is told opRemove
// when that one is destroyed. During destruction the destroyed object is past its derived
// class's destructor: receivers may compare the pointer, not call into it.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // EListError "Listenindex überschreitet das Maximum (<index>)" outside 0..Count-1.
  TComponent* Components(int index) const;
  // Position within the owner's components; -1 without an owner.
  int ComponentIndex() const;
  // The owned component of that name (ASCII letters compared without regard to case);
  // nullptr for none and for an empty name.
  TComponent* FindComponent(std::u16string_view name) const;

  const UnicodeString& Name() const { return name_; }
  // The name is empty or an identifier (letter or "_", then letters, digits, "_"):
  // EComponentError "'<name>' ist kein gültiger Komponentenname" otherwise; within one
  // owner names are unique: EComponentError
  // "Eine Komponente mit der Bezeichnung <name> existiert bereits".
  virtual void SetName(const UnicodeString& newName);

  // Takes a component into this one's ownership (out of its previous owner's) and back.
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  // Deletes every owned component, the last inserted first.
  void DestroyComponents();
  // Room for count owned components in all, so that taking in many grows the list once
  // (and asking for a few more at a time still grows it by doubling).
  void ReserveComponents(int count) { ReserveGrowing(components_, static_cast<size_t>(count > 0 ? count : 0)); }

  // Both components are told when the other one is destroyed. Nothing is recorded when
  // both have the same owner: the owner passes the notice on anyway.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  TComponentState ComponentState() const { return state_; }
  TComponentStyle ComponentStyle() const { return style_; }
  void SetSubComponent(bool isSubComponent);
  // Marks this component (and with setChildren its components) as being designed.
  void SetDesigning(bool value, bool setChildren = true);
  // Marks the component as being loaded (csLoading, csReading) until Loaded runs.
  void BeginLoading();
  // Called once the component's properties are all set; clears csLoading and csReading.
  virtual void Loaded();
  // Sets csDestroying on this component and all it owns.
  void Destroying();
  // Clears csLoading and csReading without Loaded: a read that failed leaves the
  // component it was given as it found it in this respect. A component that keeps
  // something of a read for its Loaded drops it here. A read that fails in a Loaded (its
  // own or a later component's) calls it also on the components whose Loaded ran: one
  // whose Loaded changed what the reader cannot put back by its values puts it back here.
  virtual void EndLoading();
  // Called on each component of a form read once every Loaded of the read passed: the
  // read stands, and what the component kept to put back after a failed read goes now.
  // It raises nothing. The base does nothing.
  virtual void ReadCommitted() {}
  // Asked by a form read over this component (one there before the read) before the read
  // sets any value, for each property (a path "Font.Color" for a nested object's) whose
  // value the stream changes. A component whose setter for it acts on a state of its own
  // that a failed read could not take back without a side effect (an open data set posts
  // and moves, a connected database would close) raises here what refuses the change, so
  // that the read fails with nothing changed. The base takes every change.
  virtual void CheckReadChange(const UnicodeString& property) const { (void)property; }

  // ---- streaming as a tree
  using TGetChildProc = std::function<void(TComponent* child)>;
  // Calls proc for each component written as a child of this one, in order. The base
  // does so, when this component is the root being written, for each owned component
  // that has no parent component of its own (HasParent false).
  virtual void GetChildren(const TGetChildProc& proc, TComponent* root);
  // A child read from a stream is given its place among this component's children:
  // order is its index in the stream. The base does nothing.
  virtual void SetChildOrder(TComponent* child, int order);
  // Whether the component is written as the child of another one than its root.
  virtual bool HasParent() const { return false; }
  virtual TComponent* GetParentComponent() const { return nullptr; }
  // A component read as the child of parent is handed to it (before its properties are
  // read). The base does nothing.
  virtual void SetParentComponent(TComponent* parent);
  // The handler a root offers, under its name, to the events of the components it
  // streams; an empty value when it has none of that name. The base has none.
  virtual std::any MethodAddress(const UnicodeString& name) const;
  // The name of the handler an event of this component is bound to (empty when the event
  // was assigned in code or not at all): the form writer writes it, the reader sets it.
  UnicodeString MethodName(std::u16string_view event) const;
  void SetMethodName(const UnicodeString& event, const UnicodeString& method);

  NativeInt Tag = 0;

 protected:
  virtual void Notification(TComponent* component, TOperation operation);
  // Whether this component's own Notification must hear of every component its owner gains or
  // loses. Every component does unless its class says otherwise: a class whose Notification
  // reacts only in certain states (a field without a lookup data set) clears it meanwhile, so
  // that an owner with many such components does not call each of them for each change. A
  // component that owns others or is a free-notification partner always hears of it.
  void SetOwnerNotices(bool value);
  // Raises the duplicate-name error when another of this owner's components already has
  // newName.
  virtual void ValidateRename(TComponent* component, const UnicodeString& curName, const UnicodeString& newName);

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);
  void DropFreeNotify(TComponent* component);
  void RemoveFreeNotifications();
  // Whether the owner's Notification passes its notices on to this component: skipping one
  // that neither reacts nor owns anything nor has free-notification partners changes nothing.
  bool HearsOwnerNotices() const { return ownerNotices_ || !components_.empty() || !freeNotifies_.empty(); }
  // After a change that may have made this component start or stop hearing its owner's
  // notices (heard: whether it did before): the owner's count follows.
  void HearingChanged(bool heard) {
    if (owner_ && heard != HearsOwnerNotices()) owner_->hearing_ += heard ? -1 : 1;
  }

  TComponent* owner_ = nullptr;
  UnicodeString name_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
  TComponentState state_;
  TComponentStyle style_;
  // event name, handler name
  std::vector<std::pair<UnicodeString, UnicodeString>> methodNames_;
  bool ownerNotices_ = true;
  // How many of the owned components hear this one's notices: with none, a notice passes
  // nobody on (an owner of many fields that hear nothing is told of each field it takes).
  int hearing_ = 0;
};

// Letter or "_" first, then letters, digits and "_" (ASCII).
bool IsValidIdent(std::u16string_view ident);

}  // namespace fw
