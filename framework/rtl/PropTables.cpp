/*
 * Keeps one process-wide registry of streamable classes and derives each class's full property
 * list from it by walking the Parent links. Registration and single lookups take the registry's
 * lock, while the functions that walk a chain call the lookups one at a time and hold no lock
 * between them. That works because an entry stays at its address once added.
 */
#include "framework/rtl/PropTables.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "framework/rtl/StrUtils.h"

namespace fw {

const TPersistentClass kPersistentClass{u"TPersistent", nullptr};
const TPersistentClass kComponentClass{u"TComponent", &kPersistentClass};

namespace {

struct TStreamRegistry {
  std::mutex Lock;
  std::vector<std::unique_ptr<TStreamClass>> Classes;
};

void Add(TStreamRegistry& r, TStreamClass info) {
  // The first registration of a type wins. A repeated one returns before RegisterClass is reached.
  for (const auto& c : r.Classes)
    if (c->Type == info.Type) return;
  RegisterClass(info.Class);
  // Each entry has its own heap block, so a growing vector moves only the owning pointers.
  r.Classes.push_back(std::make_unique<TStreamClass>(std::move(info)));
}

// Entries are never removed, so pointers handed out stay valid for the process.
TStreamRegistry& Registry() {
  static TStreamRegistry registry;
  // Runs once, on the first use of the registry, so TComponent precedes any class a caller adds.
  // It calls Add directly because RegisterStreamClass would enter Registry() again while this
  // static is still being initialized.
  static const bool framework = [] {
    TStreamRegistry* r = &registry;
    TPropTable<TComponent> component;
    component.Integer(
        u"Tag", [](const TComponent& c) { return Int64(c.Tag); }, [](TComponent& c, Int64 v) { c.Tag = NativeInt(v); },
        0);
    TStreamClass info;
    info.Class = &kComponentClass;
    info.Type = typeid(TComponent);
    info.Create = [](TComponent* owner) { return new TComponent(owner); };
    info.Props = std::move(component.Props);
    Add(*r, std::move(info));
    return true;
  }();
  (void)framework;
  return registry;
}

}  // namespace

void RegisterStreamClass(TStreamClass info) {
  TStreamRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  Add(r, std::move(info));
}

const TStreamClass* FindStreamClass(const TPersistent& object) {
  TStreamRegistry& r = Registry();
  // The dynamic type must match exactly: an object of an unregistered descendant yields null, not
  // its ancestor's table, and so an empty property list.
  const std::type_index type(typeid(object));
  std::lock_guard guard(r.Lock);
  for (const auto& c : r.Classes)
    if (c->Type == type) return c.get();
  return nullptr;
}

const TStreamClass* FindStreamClass(const TPersistentClass* cls) {
  if (!cls) return nullptr;
  TStreamRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  for (const auto& c : r.Classes)
    if (c->Class == cls) return c.get();
  return nullptr;
}

std::vector<const TPropInfo*> GetPropList(const TPersistent& object) {
  const TStreamClass* own = FindStreamClass(object);
  return GetPropList(own ? own->Class : nullptr);
}

std::vector<const TPropInfo*> GetPropList(const TPersistentClass* cls) {
  std::vector<const TStreamClass*> chain;
  // Collects the most derived class first and skips classes without a table. The loop below runs
  // in reverse to put the base first.
  for (; cls; cls = cls->Parent)
    if (const TStreamClass* sc = FindStreamClass(cls)) chain.push_back(sc);
  std::vector<const TPropInfo*> props;
  // A class that publishes a property of its parent's again (with another default, say)
  // takes the parent's place for it.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const TPropInfo& p : (*it)->Props) {
      // If the parent lists Tag and Caption and the child publishes Tag again, the child's entry
      // takes position 0 and Caption stays second.
      auto same = std::find_if(props.begin(), props.end(), [&p](const TPropInfo* q) { return SameText(q->Name, p.Name); });
      if (same != props.end()) *same = &p;
      else props.push_back(&p);
    }
  return props;
}

// Unlike the object's virtual DefineProperties, these hooks come from the registry. An object
// whose own type is not registered runs none, even if a parent class has one.
void DefineRegisteredProperties(TPersistent& object, TFiler& filer) {
  std::vector<const TStreamClass*> chain;
  const TStreamClass* own = FindStreamClass(object);
  for (const TPersistentClass* cls = own ? own->Class : nullptr; cls; cls = cls->Parent)
    if (const TStreamClass* sc = FindStreamClass(cls)) chain.push_back(sc);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if ((*it)->DefineProperties) (*it)->DefineProperties(object, filer);
}

const TPropInfo* FindPropInfo(const TPersistent& object, std::u16string_view name) {
  for (const TPropInfo* p : GetPropList(object))
    if (SameText(p->Name, name)) return p;
  return nullptr;
}

const TPropInfo* FindPropInfo(const TPersistentClass* cls, std::u16string_view name) {
  for (const TPropInfo* p : GetPropList(cls))
    if (SameText(p->Name, name)) return p;
  return nullptr;
}

}  // namespace fw
