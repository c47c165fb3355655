// Component streaming: the binary form-stream grammar (typed values, lists, collections,
// property names) read and written value by value, the class registry that finds a
// streamed class by its name, and whole components written and read as a tree (their
// property tables, PropTables.h, their defined properties and their children). Portable.
// The reader checks every length against what the stream still holds and how deep lists
// nest, so damaged input raises EReadError.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/rtl/Components.h"
#include "framework/rtl/Streams.h"

namespace fw {

// The type byte in front of every value of a form stream.
enum class TValueType : Byte {
  vaNull = 0,  // end of a list or collection
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,  // byte length, 8-bit text
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,  // 32-bit length, 8-bit text
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,  // 32-bit length in UTF-16 units, UTF-16 LE
  vaInt64 = 19,
  vaUTF8String = 20,  // 32-bit length, UTF-8
};

// A byte whose upper four bits are all set, in front of a child's class name, carries
// flags in its lower four: kFilerInherited marks a child written against the ancestor's
// child of the same name.
constexpr Byte kFilerFlagPrefix = 0xF0;
constexpr Byte kFilerInherited = 0x01;

class EFilerError : public EStreamError { public: using EStreamError::EStreamError; };
// "Klasse <name> nicht gefunden".
class EClassNotFound : public EFilerError { public: using EFilerError::EFilerError; };

// A streamable class as the registry knows it: its name and its parent class.
struct TPersistentClass {
  const char16_t* Name = nullptr;
  const TPersistentClass* Parent = nullptr;
};
// cls is base or descends from it.
bool InheritsFrom(const TPersistentClass* cls, const TPersistentClass* base);
// Registers a class under its name (ASCII letters compared without regard to case);
// registering the same class again does nothing.
void RegisterClass(const TPersistentClass* cls);
void UnRegisterClass(const TPersistentClass* cls);
// The registered class of that name, or nullptr; FindClass raises EClassNotFound.
const TPersistentClass* GetClass(std::u16string_view name);
const TPersistentClass* FindClass(std::u16string_view name);
// A number that changes whenever a class is registered or withdrawn: what was looked up
// in the registry under one number still holds while it stays.
std::uint64_t ClassRegistryGeneration();

class TReader;
class TWriter;
struct TPropInfo;
struct TStreamClass;

// The roots a program keeps loaded (its forms and data modules), which a stream of
// another root may name a component of as "Root.Name". Each finder answers the loaded
// root of that name or nullptr; the application registers one over what it owns.
using TFindGlobalComponent = TComponent* (*)(std::u16string_view name);
void RegisterFindGlobalComponent(TFindGlobalComponent finder);
void UnRegisterFindGlobalComponent(TFindGlobalComponent finder);
// The first answer of the registered finders, or nullptr.
TComponent* FindGlobalComponent(std::u16string_view name);

// What TPersistent::DefineProperties sees: a writer or a reader.
class TFiler {
 public:
  using TReaderProc = std::function<void(TReader&)>;
  using TWriterProc = std::function<void(TWriter&)>;
  using TStreamProc = std::function<void(TStream&)>;
  virtual ~TFiler() = default;
  // A value of the object's own under name: the writer writes the name and calls writeData
  // when hasData; the reader calls readData when the stream holds a value of that name.
  virtual void DefineProperty(const UnicodeString& name, const TReaderProc& readData, const TWriterProc& writeData,
                              bool hasData) = 0;
  // The same with the value's bytes as a binary value.
  virtual void DefineBinaryProperty(const UnicodeString& name, const TStreamProc& readData,
                                    const TStreamProc& writeData, bool hasData) = 0;

  // While writing: the object of the ancestor that the one written is compared with
  // (nullptr when there is none); always nullptr while reading.
  TPersistent* Ancestor = nullptr;
};

class TWriter : public TFiler {
 public:
  explicit TWriter(TStream& stream) : stream_(stream) {}
  void WriteValue(TValueType value);
  void WriteListBegin() { WriteValue(TValueType::vaList); }
  void WriteListEnd() { WriteValue(TValueType::vaNull); }
  void WriteCollectionBegin() { WriteValue(TValueType::vaCollection); }
  // PropPath followed by the name, as a short 8-bit string.
  void WritePropName(const UnicodeString& name);
  // vaString or vaLString for 7-bit text, vaWString otherwise.
  void WriteString(const UnicodeString& value);
  // Always vaWString.
  void WriteWideString(const UnicodeString& value);
  void WriteInteger(Int64 value);
  void WriteBoolean(bool value) { WriteValue(value ? TValueType::vaTrue : TValueType::vaFalse); }
  void WriteIdent(const UnicodeString& ident);
  // vaBinary: a 32-bit length and the bytes.
  void WriteBinary(const void* data, Int64 count);
  // vaExtended: the 80-bit form (every double is exact in it).
  void WriteFloat(double value);
  // vaDate: the date-time's 8 bytes.
  void WriteDate(TDateTime value);
  // vaSet: the name of each element whose bit is set, then an empty name.
  void WriteSet(Int64 bits, const std::vector<UnicodeString>& names);

  // The form signature "TPF0", then root as a component: its class name, its name, the
  // properties that differ from their defaults (with an ancestor, a component of root's
  // class: from the ancestor's values), its defined properties, and its children
  // (GetChildren) each written the same way. A child's ancestor is the ancestor's
  // component of the same name and class: among the children of its parent's ancestor,
  // else (a child the descendant moved elsewhere) the one the ancestor owns; a child
  // without a name has the one at its place among the unnamed children of its class of
  // its parent's ancestor. Every component of the ancestor's tree must have its
  // counterpart in root's: one the descendant removed or renamed raises EWriteError
  // naming it before anything is written, since the reader would keep it; so does a
  // tree in which a component written as new is named like another one the reader's root
  // would own (two columns of that name in two grids), since no reader could make both.
  void WriteDescendent(TComponent* root, TComponent* ancestor);
  void WriteRootComponent(TComponent* root) { WriteDescendent(root, nullptr); }
  // The properties of one object (compared with Ancestor), without the end of the list.
  // Compared with an ancestor, one the object does not store (its Stored answers false) is
  // written all the same, ahead of the others, when the ancestor stores its own and the two
  // differ: the reader would keep the ancestor's. A property the value follows from is
  // written after it then and settles it (ParentShowHint after ShowHint). One the object
  // stores while the ancestor does not is written also when the two are equal: the
  // reader's may take another from a parent read before it.
  void WriteProperties(TPersistent& instance);
  // The name a reference to component is written as: its own name when it is the root,
  // the root owns it or the stream holds it as a new child (the reader makes the root its
  // owner); "Root.Name" for one whose name is the root's own; else "Owner.Name" of a
  // loaded root (FindGlobalComponent) other than one named like the root, which the
  // reader would take for its own. A reference no reader could resolve (to a component
  // without a name, owned by nobody, by a component without a name or by one that is no
  // loaded root) raises EWriteError naming the property being written and the component.
  UnicodeString ComponentReference(const TComponent* component);
  // The name a reference to component (a component of RootAncestor's tree) has in the
  // ancestor, which a value written against it is compared with.
  UnicodeString AncestorReference(const TComponent* component) const { return ReferenceName(component, RootAncestor); }
  // Whether a reference to component written here reads back as the ancestor's
  // reference to theirs, so that a value holding it is left out against the ancestor
  // (the rule every reference property follows); one no reader could resolve raises
  // EWriteError as ComponentReference does.
  bool SameReference(const TComponent* component, const TComponent* theirs) {
    return ComponentReference(component) == AncestorReference(theirs);
  }

  void DefineProperty(const UnicodeString& name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(const UnicodeString& name, const TStreamProc& readData, const TStreamProc& writeData,
                            bool hasData) override;

  // The path written in front of property names of nested objects ("Font.").
  UnicodeString PropPath;
  // The component being written as the root, and its ancestor.
  TComponent* Root = nullptr;
  TComponent* RootAncestor = nullptr;

 private:
  void WriteShortText(const UnicodeString& text);
  void WriteComponent(TComponent* component, TComponent* ancestor);
  void WriteProperty(TPersistent& instance, const TPropInfo& prop, bool unstored = false);
  void MatchAncestors(TComponent* component, TComponent* ancestor);
  void CheckAncestorKept(TComponent* ancestor);
  static UnicodeString ReferenceName(const TComponent* component, const TComponent* root);
  TStream& stream_;
  // While WriteDescendent runs: each component of the tree written and its ancestor
  // (nullptr: written as new), and the ancestor's components that have a counterpart.
  std::unordered_map<const TComponent*, TComponent*> ancestors_;
  std::unordered_set<const TComponent*> matched_;
  // The names of those written as new (upper case): the reader makes the root own them all.
  std::unordered_set<UnicodeString> newNames_;
  // The property whose value is being written, for the messages of refused references.
  UnicodeString property_;
  // A writer that only gives bytes to compare with an ancestor's: references are named as
  // they stand, not checked.
  bool comparing_ = false;
  // A comparing writer that names and checks references as this one does (the
  // descendant's side of a collection compared with its ancestor's).
  const TWriter* checker_ = nullptr;
  UnicodeString CheckedReference(const TComponent* component, const UnicodeString& where) const;
  static std::string CollectionBytes(TPersistent& owner, const TPropInfo& prop, TComponent* root,
                                     const TWriter* checker);
};

class TReader : public TFiler {
 public:
  // Lists and collections, and components within components, nest at most this deep.
  static constexpr int kMaxNesting = 256;

  explicit TReader(TStream& stream) : stream_(stream) {}
  ~TReader() override;
  TValueType ReadValue();
  // The next value's type, not consumed.
  TValueType NextValue();
  // Whether the next byte ends a list (also where a property name or a class name, whose
  // length byte may be any value, would stand).
  bool EndOfList() { return PeekByte() == 0; }
  // Each raises EReadError "Ungültiges Stream-Format" when the next value is not the one
  // asked for.
  void ReadListBegin();
  void ReadListEnd();
  void ReadCollectionBegin();
  UnicodeString ReadPropName();
  UnicodeString ReadString();
  Int64 ReadInteger();
  bool ReadBoolean();
  UnicodeString ReadIdent();
  // The bytes of a vaBinary value; the length is checked against what the stream still
  // holds before anything is allocated.
  std::vector<Byte> ReadBinary();
  // vaExtended, vaSingle, vaCurrency or an integer; values beyond a double's range become
  // infinities.
  double ReadFloat();
  TDateTime ReadDate();
  // The elements of a vaSet value as bits of names; an unknown name raises EReadError.
  Int64 ReadSet(const std::vector<UnicodeString>& names);
  // Skips one whole value (lists and collections with everything in them).
  void SkipValue();
  int Nesting() const { return nesting_; }

  // Reads a form stream as WriteDescendent writes it. The whole stream is checked and
  // every class found in the registry before anything is made; then root is made (an
  // instance of the stream's class in owner, or instance itself when given, which must be
  // of that class), every child of its class with the root as owner, handed to its
  // parent (SetParentComponent) and put in its place (SetChildOrder); a child marked as
  // inherited is not made but is the parent's child (else the root's component) of that
  // name and class, an unnamed one the parent's unnamed child of its class at the same
  // place among those, which takes the values the stream holds and is handed to the
  // parent the stream names; every one of them is found before anything is read into the
  // form (EReadError when one is not there, or a child made would take a name already
  // there); every component read is in the loading state (csLoading, csReading) until the
  // whole tree is read and references between them are set, then Loaded is called on
  // each, the root first.
  // Any failure raises EReadError and destroys every component the read made; instance
  // itself and the components there before stay, out of their loading state and as they
  // were: the values the stream holds are checked first where their property's table tells
  // what it takes (a new child's and a collection item's too, an event handler's kind), and
  // what a read that fails later still changed (a defined value, a setter's refusal) is put
  // back: names, parents, children's order, every value of the table of each component the
  // stream holds values for, and the defined values it names.
  TComponent* ReadRootComponent(TComponent* instance, TComponent* owner = nullptr);
  // The component a reference read names: the root, one the root owns, or "Root.Name"
  // of a loaded root (FindGlobalComponent); nullptr when there is none.
  TComponent* FindComponentReference(const UnicodeString& name) const;
  // Runs step once the read has made every component and set the references between them
  // (before Loaded), while component, the one being read, is still there: a defined value
  // resolves there a name it read that stands for a component the stream makes further on.
  // step gets the form's reader (the one reading a value is gone by then); what it raises
  // fails the read. False when no form is being read (ReadRootComponent): nothing is made
  // later then.
  bool ResolveLater(TComponent* component, std::function<void(TReader&)> step);
  // Reads the value of one property (a path "Font.Color" through nested objects, or a
  // defined property) of instance.
  void ReadProperty(TPersistent& instance, const UnicodeString& path);

  void DefineProperty(const UnicodeString& name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(const UnicodeString& name, const TStreamProc& readData, const TStreamProc& writeData,
                            bool hasData) override;

  // The component whose owned components named references are looked up among.
  TComponent* Root = nullptr;
  // Finds the handler an event names; when empty, the root's MethodAddress is asked.
  std::function<std::any(const UnicodeString& name)> OnFindMethod;

  [[noreturn]] static void InvalidFormat();
  [[noreturn]] static void InvalidPropertyValue();

  struct TContext;
  struct TNode;

 private:
  struct TValueReader;
  struct TValues;
  struct TSaved;
  class TPropLists;
  TPropLists* props_ = nullptr;  // shared by the readers of one ReadRootComponent
  void Read(void* buffer, Int64 count);
  void Need(Int64 count);
  std::string ReadBytes(Int64 count);
  UnicodeString ReadShortText();
  Byte PeekByte();
  void Enter();
  void ReadPropValue(TPersistent& instance, const TPropInfo& prop);
  std::unique_ptr<TNode> ReadNode(int depth);
  struct TTargets {
    std::unordered_set<const TComponent*> Taken;  // inherited children's components
    std::unordered_set<UnicodeString> NewNames;   // of the children the read makes
  };
  void ResolveClasses(TNode& node, bool isRoot);
  void ResolveTargets(TNode& node, TComponent* component, TTargets& targets);
  void Build(TNode& node, TComponent* component, TComponent* parent);
  TStream& stream_;
  int nesting_ = 0;
  TContext* context_ = nullptr;
  // A defined property being looked for by ReadProperty, and whether it was found.
  const UnicodeString* definedName_ = nullptr;
  bool definedFound_ = false;
  // ReadProperty only finds the property (and an event's handler), setting nothing.
  bool probing_ = false;
  bool probed_ = false;  // ProbeValue read a value of the table's
  // The value probed differs from the one the object holds (a defined one: from what its
  // writer gives now, or its writer is unknown).
  bool probeChanged_ = false;
  // A defined value probed: what its writer gives now (probedHeldKept_: it gave one).
  std::string probedHeld_;
  bool probedHeldKept_ = false;
  // The references ProbeValue met, checked once every inherited child is found.
  std::vector<UnicodeString>* probedReferences_ = nullptr;
  void CheckProperty(TPersistent& instance, const UnicodeString& path, const std::string& bytes,
                     std::vector<std::pair<UnicodeString, std::string>>* held = nullptr);
  void CheckNewProperty(const TStreamClass& cls, const UnicodeString& path, const std::string& bytes);
  void ProbeValue(const TPropInfo& prop, const TPersistent* current = nullptr);
  void ProbeDefined(const TWriterProc& writeData, const TStreamProc& writeBinary);
  void Save(TNode& node, TComponent* component);
  void KeepDefined(const TWriterProc& writeData, const TStreamProc& writeBinary);
  void PutBackParents(TContext& context, const std::function<bool(const TComponent*)>& which);
  // While Build reads a value of a component there before the read: its entry in
  // TContext::Saved and the value's path.
  int saved_ = -1;
  const UnicodeString* savedPath_ = nullptr;
  void PutBack(TContext& context);
};

// A form stream of root (and what it owns as children) into stream / read back from it.
void StreamWriteComponent(TStream& stream, TComponent* root, TComponent* ancestor = nullptr);
TComponent* StreamReadComponent(TStream& stream, TComponent* instance, TComponent* owner = nullptr);

}  // namespace fw
