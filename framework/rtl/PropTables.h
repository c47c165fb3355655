// Property tables: the published properties and events of each streamable class, registered
// once per class, which the form writer and reader walk. A class's table holds only the
// properties it adds; those of its parent class (TPersistentClass::Parent) come first.
// Portable.
#pragma once

#include <any>
#include <functional>
#include <optional>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "framework/rtl/Components.h"
#include "framework/rtl/Filer.h"

namespace fw {

enum class TPropKind {
  pkInteger,     // written as the smallest integer value that holds it
  pkBoolean,
  pkEnum,        // an identifier out of Names (the value is its index)
  pkSet,         // bit i is the element Names[i]
  pkFloat,
  pkString,
  pkObject,      // a nested object: its own properties are streamed as "Name.Prop"
  pkCollection,  // items, each with its own properties
  pkComponent,   // a reference to another component of the root, by name
  pkEvent,       // a handler of the root, by name (TComponent::MethodName)
};

struct TPropInfo {
  UnicodeString Name;
  TPropKind Kind = TPropKind::pkInteger;
  std::vector<UnicodeString> Names;

  // Integer, Boolean, enumeration and set values.
  std::function<Int64(const TPersistent&)> GetOrd;
  std::function<void(TPersistent&, Int64)> SetOrd;
  std::function<double(const TPersistent&)> GetFloat;
  std::function<void(TPersistent&, double)> SetFloat;
  std::function<UnicodeString(const TPersistent&)> GetStr;
  std::function<void(TPersistent&, const UnicodeString&)> SetStr;
  std::function<TPersistent*(TPersistent&)> GetObject;
  std::function<int(const TPersistent&)> Count;
  std::function<TPersistent*(TPersistent&, int)> Item;
  std::function<void(TPersistent&)> Clear;
  std::function<TPersistent*(TPersistent&)> Add;
  std::function<TComponent*(const TPersistent&)> GetComponent;
  std::function<void(TPersistent&, TComponent*)> SetComponent;
  // Events: whether one is assigned, and binding a handler found by name (false when the
  // handler is of another type than the event); Accepts answers that without binding it,
  // GetHandler gives the one bound (empty when none).
  std::function<bool(const TPersistent&)> Assigned;
  std::function<bool(TPersistent&, const std::any&)> SetHandler;
  std::function<bool(const std::any&)> Accepts;
  std::function<std::any(const TPersistent&)> GetHandler;
  // Collections: the class of their items, when known, so that the values a stream holds
  // for the items can be checked before any item is made.
  const TPersistentClass* ItemClass = nullptr;

  // The value the writer leaves out. Without one, an ordinal is always written, a string
  // when it is not empty and a float when it is not 0.
  bool HasDefault = false;
  Int64 DefaultOrd = 0;
  double DefaultFloat = 0;
  UnicodeString DefaultStr;
  // Whether the property is written at all (always when empty).
  std::function<bool(const TPersistent&)> Stored;
};

// One streamable class: its registered name and parent, how a component of it is made
// (empty for classes that only appear nested), and its own properties.
struct TStreamClass {
  const TPersistentClass* Class = nullptr;
  std::type_index Type = typeid(void);
  std::function<TComponent*(TComponent* owner)> Create;
  std::vector<TPropInfo> Props;
  // Values of the class's own beside its properties, declared as TPersistent::
  // DefineProperties declares them, for a class whose table is registered apart from it;
  // asked after the object's own DefineProperties.
  std::function<void(TPersistent&, TFiler&)> DefineProperties;
};

// The DefineProperties hooks of the object's class and its parent classes, base first.
void DefineRegisteredProperties(TPersistent& object, TFiler& filer);

// The framework's own classes.
extern const TPersistentClass kPersistentClass;  // "TPersistent"
extern const TPersistentClass kComponentClass;   // "TComponent": Tag (default 0)

// Registers a class's table (and its name with RegisterClass); registering a type again
// does nothing.
void RegisterStreamClass(TStreamClass info);
// The table of an object's own class (by its dynamic type), or of a class by name.
const TStreamClass* FindStreamClass(const TPersistent& object);
const TStreamClass* FindStreamClass(const TPersistentClass* cls);
// The properties of the object's class and of its parent classes, the base class's first.
std::vector<const TPropInfo*> GetPropList(const TPersistent& object);
const TPropInfo* FindPropInfo(const TPersistent& object, std::u16string_view name);
// The same for a class (its table and those of its parent classes).
std::vector<const TPropInfo*> GetPropList(const TPersistentClass* cls);
const TPropInfo* FindPropInfo(const TPersistentClass* cls, std::u16string_view name);

// Builds a class's table with accessors over the class T itself.
template <class T>
class TPropTable {
 public:
  std::vector<TPropInfo> Props;

  TPropTable& Integer(const UnicodeString& name, std::function<Int64(const T&)> get,
                      std::function<void(T&, Int64)> set, std::optional<Int64> def = {}) {
    return Ord(name, TPropKind::pkInteger, std::move(get), std::move(set), def, {});
  }
  TPropTable& Boolean(const UnicodeString& name, std::function<bool(const T&)> get, std::function<void(T&, bool)> set,
                      std::optional<bool> def = {}) {
    return Ord(
        name, TPropKind::pkBoolean, [get](const T& o) { return Int64(get(o)); },
        [set](T& o, Int64 v) { set(o, v != 0); }, def ? std::optional<Int64>(*def ? 1 : 0) : std::nullopt, {});
  }
  // An enumeration whose values are 0, 1, ... in the order of names.
  template <class E>
  TPropTable& Enum(const UnicodeString& name, std::vector<UnicodeString> names, std::function<E(const T&)> get,
                   std::function<void(T&, E)> set, std::optional<E> def = {}) {
    return Ord(
        name, TPropKind::pkEnum, [get](const T& o) { return Int64(get(o)); },
        [set](T& o, Int64 v) { set(o, E(v)); }, def ? std::optional<Int64>(Int64(*def)) : std::nullopt,
        std::move(names));
  }
  // A set as bits: bit i is the element names[i].
  TPropTable& Set(const UnicodeString& name, std::vector<UnicodeString> names, std::function<Int64(const T&)> get,
                  std::function<void(T&, Int64)> set, std::optional<Int64> def = {}) {
    return Ord(name, TPropKind::pkSet, std::move(get), std::move(set), def, std::move(names));
  }
  TPropTable& Float(const UnicodeString& name, std::function<double(const T&)> get,
                    std::function<void(T&, double)> set, std::optional<double> def = {}) {
    TPropInfo& p = New(name, TPropKind::pkFloat);
    p.GetFloat = [get](const TPersistent& o) { return get(static_cast<const T&>(o)); };
    p.SetFloat = [set](TPersistent& o, double v) { set(static_cast<T&>(o), v); };
    if (def) p.HasDefault = true, p.DefaultFloat = *def;
    return *this;
  }
  TPropTable& String(const UnicodeString& name, std::function<UnicodeString(const T&)> get,
                     std::function<void(T&, const UnicodeString&)> set, std::optional<UnicodeString> def = {}) {
    TPropInfo& p = New(name, TPropKind::pkString);
    p.GetStr = [get](const TPersistent& o) { return get(static_cast<const T&>(o)); };
    p.SetStr = [set](TPersistent& o, const UnicodeString& v) { set(static_cast<T&>(o), v); };
    if (def) p.HasDefault = true, p.DefaultStr = *def;
    return *this;
  }
  TPropTable& Object(const UnicodeString& name, std::function<TPersistent*(T&)> get) {
    TPropInfo& p = New(name, TPropKind::pkObject);
    p.GetObject = [get](TPersistent& o) { return get(static_cast<T&>(o)); };
    return *this;
  }
  TPropTable& Collection(const UnicodeString& name, std::function<int(const T&)> count,
                         std::function<TPersistent*(T&, int)> item, std::function<void(T&)> clear,
                         std::function<TPersistent*(T&)> add, const TPersistentClass* itemClass = nullptr) {
    TPropInfo& p = New(name, TPropKind::pkCollection);
    p.ItemClass = itemClass;
    p.Count = [count](const TPersistent& o) { return count(static_cast<const T&>(o)); };
    p.Item = [item](TPersistent& o, int i) { return item(static_cast<T&>(o), i); };
    p.Clear = [clear](TPersistent& o) { clear(static_cast<T&>(o)); };
    p.Add = [add](TPersistent& o) { return add(static_cast<T&>(o)); };
    return *this;
  }
  TPropTable& Component(const UnicodeString& name, std::function<TComponent*(const T&)> get,
                        std::function<void(T&, TComponent*)> set) {
    TPropInfo& p = New(name, TPropKind::pkComponent);
    p.GetComponent = [get](const TPersistent& o) { return get(static_cast<const T&>(o)); };
    p.SetComponent = [set](TPersistent& o, TComponent* c) { set(static_cast<T&>(o), c); };
    return *this;
  }
  // An event held in a std::function member; a handler binds when it is a value of
  // exactly that std::function type.
  template <class F, class B>
  TPropTable& Event(const UnicodeString& name, F B::*member) {
    static_assert(std::is_base_of_v<B, T>);
    TPropInfo& p = New(name, TPropKind::pkEvent);
    p.Assigned = [member](const TPersistent& o) { return bool(static_cast<const T&>(o).*member); };
    p.Accepts = [](const std::any& handler) { return !handler.has_value() || std::any_cast<F>(&handler); };
    p.GetHandler = [member](const TPersistent& o) -> std::any {
      const F& f = static_cast<const T&>(o).*member;
      return f ? std::any(f) : std::any();
    };
    p.SetHandler = [member](TPersistent& o, const std::any& handler) {
      if (!handler.has_value()) {
        static_cast<T&>(o).*member = nullptr;
        return true;
      }
      const F* f = std::any_cast<F>(&handler);
      if (!f) return false;
      static_cast<T&>(o).*member = *f;
      return true;
    };
    return *this;
  }
  // An event behind a getter and a setter.
  template <class F>
  TPropTable& EventOf(const UnicodeString& name, std::function<const F&(const T&)> get,
                      std::function<void(T&, const F&)> set) {
    TPropInfo& p = New(name, TPropKind::pkEvent);
    p.Assigned = [get](const TPersistent& o) { return bool(get(static_cast<const T&>(o))); };
    p.Accepts = [](const std::any& handler) { return !handler.has_value() || std::any_cast<F>(&handler); };
    p.GetHandler = [get](const TPersistent& o) -> std::any {
      const F& f = get(static_cast<const T&>(o));
      return f ? std::any(f) : std::any();
    };
    p.SetHandler = [set](TPersistent& o, const std::any& handler) {
      if (!handler.has_value()) {
        set(static_cast<T&>(o), F());
        return true;
      }
      const F* f = std::any_cast<F>(&handler);
      if (!f) return false;
      set(static_cast<T&>(o), *f);
      return true;
    };
    return *this;
  }
  // A plain public data member of bool, integer or string type.
  template <class M, class B>
  TPropTable& Field(const UnicodeString& name, M B::*member, std::optional<std::type_identity_t<M>> def = {}) {
    static_assert(std::is_base_of_v<B, T>);
    if constexpr (std::is_same_v<M, bool>)
      return Boolean(
          name, [member](const T& o) { return o.*member; }, [member](T& o, bool v) { o.*member = v; }, def);
    else if constexpr (std::is_integral_v<M>)
      return Integer(
          name, [member](const T& o) { return Int64(o.*member); }, [member](T& o, Int64 v) { o.*member = M(v); },
          def ? std::optional<Int64>(Int64(*def)) : std::nullopt);
    else
      return String(
          name, [member](const T& o) { return UnicodeString(o.*member); },
          [member](T& o, const UnicodeString& v) { o.*member = v; }, def);
  }
  // The last property added is written only when pred says so.
  TPropTable& StoredIf(std::function<bool(const T&)> pred) {
    Props.back().Stored = [pred](const TPersistent& o) { return pred(static_cast<const T&>(o)); };
    return *this;
  }

 private:
  TPropInfo& New(const UnicodeString& name, TPropKind kind) {
    Props.emplace_back();
    Props.back().Name = name;
    Props.back().Kind = kind;
    return Props.back();
  }
  TPropTable& Ord(const UnicodeString& name, TPropKind kind, std::function<Int64(const T&)> get,
                  std::function<void(T&, Int64)> set, std::optional<Int64> def, std::vector<UnicodeString> names) {
    TPropInfo& p = New(name, kind);
    p.Names = std::move(names);
    p.GetOrd = [get](const TPersistent& o) { return get(static_cast<const T&>(o)); };
    p.SetOrd = [set](TPersistent& o, Int64 v) { set(static_cast<T&>(o), v); };
    if (def) p.HasDefault = true, p.DefaultOrd = *def;
    return *this;
  }
};

// Registers T with its table; components get a factory that makes one in an owner.
template <class T>
void RegisterStreamClassOf(const TPersistentClass* cls, TPropTable<T> table,
                           std::function<void(T&, TFiler&)> defineProperties = {}) {
  TStreamClass info;
  if (defineProperties)
    info.DefineProperties = [defineProperties](TPersistent& o, TFiler& filer) {
      defineProperties(static_cast<T&>(o), filer);
    };
  info.Class = cls;
  info.Type = typeid(T);
  if constexpr (std::is_base_of_v<TComponent, T> && std::is_constructible_v<T, TComponent*>)
    info.Create = [](TComponent* owner) -> TComponent* { return new T(owner); };
  info.Props = std::move(table.Props);
  RegisterStreamClass(std::move(info));
}

}  // namespace fw
