/*
 * Round-trip and failure tests for the property streaming of item lists, their extensions and a
 * consumer's selection. The fixture builds a small tree in memory; tests write it to bytes through
 * a TWriter, read those into a fresh list with a TReader, and compare values or the bytes written
 * again. Later tests put such a list inside a component and send it through the whole form stream.
 * Hand-built and damaged streams check how reading fails. Class registration and the image list
 * hooks are global state, so registration must come before streaming and hooks must be reset
 * afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "framework/os/tests/RoundBudget.h"
#include "framework/rtl/Filer.h"
#include "framework/rtl/PropTables.h"
#include "utility/WexvisDataConsumer.h"
#include "utility/WexvisDataProvider.h"

using namespace wexvis;
using fw::UnicodeString;

namespace {

using ListRef = TIntf<IWexvisDataItems>;

// The cast gives the null a type, because this list class is also created with an IWexvisDataItem
// (see SetUp). Callers put the returned raw pointer into a ListRef at once and keep that for as
// long as they use the list.
TWexvisDataItemsList* NewRoot() {
  return TExtensibleInterfacedPersistent::Create<TWexvisDataItemsList>(static_cast<IWexvisDataProvider*>(nullptr));
}

TWexvisBaseDataItem* AddItem(TWexvisDataItemsList* list, const char16_t* id) {
  auto* item = TExtensibleInterfacedPersistent::Create<TWexvisBaseDataItem>(static_cast<IWexvisDataItems*>(list));
  item->SetID(id);
  list->StoreItem(item);
  return item;
}

// The downcast is unchecked: it holds for lists whose items are TWexvisBaseDataItem, the class
// AddItem creates.
TWexvisBaseDataItem* ItemOf(IWexvisDataItems* list, int i) {
  return static_cast<TWexvisBaseDataItem*>(list->ItemAt(i)->Implementer());
}

// Writes the list as the properties of one object (up to its end-of-list marker).
std::string Write(TWexvisDataItemsList* list, const UnicodeString& path = u"") {
  fw::TMemoryStream s;
  fw::TWriter w(s);
  w.PropPath = path;
  list->WriteProperties(w);
  // EXPECT rather than ASSERT, since a fatal assertion returns without a value and would not
  // compile in a function that returns a string.
  EXPECT_EQ(w.PropPath, path);
  w.WriteListEnd();
  return std::string(static_cast<const char*>(s.Memory()), std::size_t(s.GetSize()));
}

void Read(const std::string& bytes, TWexvisDataItemsList* into) {
  fw::TMemoryStream s;
  s.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
  // Writing leaves the position at the end, so without the rewind the reader would start past the
  // data.
  s.SetPosition(0);
  fw::TReader r(s);
  into->ReadProperties(r);
  // Consumes the marker that Write adds after the properties; reading must stop exactly there.
  r.ReadListEnd();
}

class Streaming : public ::testing::Test {
 protected:
  // Both inits run before anything is streamed: the provider's registers the classes without which
  // the items would be left out of the stream. The tree is rebuilt for each test, so a test may
  // add extensions to it freely.
  void SetUp() override {
    WexvisDataProviderInit();
    WexvisDataConsumerInit();
    // A (blockable text, image, sub-items X), B (text); the root list has list editing.
    source = NewRoot();
    sourceRef = ListRef(source);
    auto* a = AddItem(source, u"A");
    auto* text = TAggregatedPersistentEx::CreateExtension<TWexvisDataItemBlockableTextImpl>(a);
    // The accented letters make the round trip cover text beyond ASCII.
    text->SetText(u"alpha \u00e9t\u00e9");
    text->SetReadOnly(true);
    auto* image = TAggregatedPersistentEx::CreateExtension<TWexvisDataItemImageImpl>(a);
    image->SetAlignment(TAlignment::taCenter);
    image->SetImageIndex(3);
    // Passing A to the constructor is what ties this list to it as its sub-items; nothing here
    // stores the list. The round-trip test finds its copy again by asking the item for
    // IWexvisDataItems.
    auto* sub = TExtensibleInterfacedPersistent::Create<TWexvisDataItemsList>(static_cast<IWexvisDataItem*>(a));
    auto* x = AddItem(sub, u"X");
    TAggregatedPersistentEx::CreateExtension<TWexvisDataItemTextImpl>(x)->SetText(u"ex");
    auto* b = AddItem(source, u"B");
    TAggregatedPersistentEx::CreateExtension<TWexvisDataItemTextImpl>(b)->SetText(u"beta");
    TAggregatedPersistentEx::CreateExtension<TWexvisBaseDataItemsListManagement>(source);
  }
  void TearDown() override {
    // The tree is released while its classes are still registered, then the inits are undone in
    // reverse order.
    sourceRef.Reset();
    WexvisDataConsumerDone();
    WexvisDataProviderDone();
  }
  // Hand-writes an Items collection with one entry holding a single string property. Passing
  // another firstProp puts className under a name other than ClassName. The three list ends close
  // the entry, the collection and the enclosing object, in that order;
  // BadEntriesFailWithTheirMessages relies on these being the last three bytes.
  static std::string Entry(const std::string& className, const std::string& firstProp = "ClassName") {
    fw::TMemoryStream s;
    fw::TWriter w(s);
    w.WritePropName(u"Items");
    w.WriteCollectionBegin();
    w.WriteListBegin();
    w.WritePropName(fw::FromUtf8(firstProp));
    w.WriteString(fw::FromUtf8(className));
    w.WriteListEnd();
    w.WriteListEnd();
    w.WriteListEnd();
    return std::string(static_cast<const char*>(s.Memory()), std::size_t(s.GetSize()));
  }
  // Compares the whole message, so a reworded or differently translated text fails here too.
  static void ExpectReadError(const std::string& bytes, const char16_t* message) {
    TWexvisDataItemsList* list = NewRoot();
    ListRef ref(list);
    try {
      Read(bytes, list);
      ADD_FAILURE() << "no error";
    } catch (const fw::Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }

  TWexvisDataItemsList* source = nullptr;
  ListRef sourceRef;
};

}  // namespace

TEST_F(Streaming, ATreeWithExtensionsAndSubItemsReadsBackTheSame) {
  std::string bytes = Write(source);
  TWexvisDataItemsList* copy = NewRoot();
  ListRef ref(copy);
  Read(bytes, copy);

  ASSERT_EQ(copy->ItemTotal(), 2);
  TWexvisBaseDataItem* a = ItemOf(copy, 0);
  EXPECT_EQ(a->ID(), u"A");
  auto* text = a->FindExtension<TWexvisDataItemBlockableTextImpl>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetText(), u"alpha \u00e9t\u00e9");
  EXPECT_TRUE(text->ReadOnly());
  auto* image = a->FindExtension<TWexvisDataItemImageImpl>();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetAlignment(), TAlignment::taCenter);
  EXPECT_EQ(image->GetImageIndex(), 3);
  // SetUp leaves the selected index unset, so this checks the value an image has when nobody
  // assigned one.
  EXPECT_EQ(image->GetSelectedIndex(), 0);
  auto sub = Supports<IWexvisDataItems>(static_cast<IInterface*>(static_cast<IWexvisDataItem*>(a)));
  ASSERT_TRUE(sub);
  ASSERT_EQ(sub->ItemTotal(), 1);
  EXPECT_EQ(sub->ItemAt(0)->ReadID(), u"X");
  EXPECT_EQ(Supports<IWexvisDataItemText>(sub->ItemAt(0))->GetText(), u"ex");
  EXPECT_EQ(ItemOf(copy, 1)->ID(), u"B");
  EXPECT_NE(copy->FindExtension<TWexvisBaseDataItemsListManagement>(), nullptr);
  EXPECT_EQ(Write(copy), bytes);  // and writes the same bytes again

  // Nested objects are written without the outer path, which comes back afterwards.
  std::string nested = Write(source, u"Outer.");
  EXPECT_NE(nested.find("Outer.Items"), std::string::npos);
  EXPECT_EQ(nested.find("Outer.ID"), std::string::npos);
  EXPECT_EQ(nested.find("Outer.Text"), std::string::npos);
}

// Image lists are written by component name and found again among the reader's root's
// components; plain components stand in for them here (the lists are only compared).
TEST_F(Streaming, ImageListsAreReferencedByNameAndUnknownNamesAreKept) {
  fw::TComponent form(nullptr), otherForm(nullptr);
  auto* icons = new fw::TComponent(&form);
  icons->SetName(u"Icons");
  auto* hot = new fw::TComponent(&form);
  hot->SetName(u"HotIcons");
  auto* alsoIcons = new fw::TComponent(&otherForm);
  alsoIcons->SetName(u"Icons");
  auto asList = [](fw::TComponent* c) { return reinterpret_cast<fw::TCustomImageList*>(c); };
  TWexvisCustomDataItemsImages::ImageListName = [](fw::TWriter&, fw::TCustomImageList* l) {
    return reinterpret_cast<fw::TComponent*>(l)->Name();
  };
  TWexvisCustomDataItemsImages::FindImageList = [](fw::TReader& reader, const UnicodeString& name) {
    return reinterpret_cast<fw::TCustomImageList*>(reader.Root->FindComponent(name));
  };
  // Resets the static hooks in a destructor, so they are cleared even when a failed ASSERT leaves
  // the test early and cannot leak into the next test.
  struct Unhook {
    ~Unhook() {
      TWexvisCustomDataItemsImages::ImageListName = nullptr;
      TWexvisCustomDataItemsImages::FindImageList = nullptr;
    }
  } unhook;
  auto* images = TAggregatedPersistentEx::CreateExtension<TWexvisCustomDataItemsImages>(source);
  images->SetImages(asList(icons));
  images->SetHotImages(asList(hot));
  std::string bytes = Write(source);
  EXPECT_NE(bytes.find("HotIcons"), std::string::npos);

  auto readWith = [&](fw::TComponent* root, TWexvisDataItemsList* into) {
    fw::TMemoryStream s;
    s.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
    s.SetPosition(0);
    fw::TReader r(s);
    // The root must be set before reading, because the FindImageList hook looks names up through
    // it. The shared Read helper sets none, hence this separate lambda.
    r.Root = root;
    into->ReadProperties(r);
    r.ReadListEnd();
  };
  TWexvisDataItemsList* copy = NewRoot();
  ListRef ref(copy);
  readWith(&form, copy);
  auto* read = copy->FindExtension<TWexvisCustomDataItemsImages>();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetImages(), asList(icons));
  EXPECT_EQ(read->GetHotImages(), asList(hot));
  EXPECT_EQ(read->GetDisabledImages(), nullptr);

  // Another root: found by name there; a name it lacks is kept and written again.
  TWexvisDataItemsList* elsewhere = NewRoot();
  ListRef ref2(elsewhere);
  readWith(&otherForm, elsewhere);
  read = elsewhere->FindExtension<TWexvisCustomDataItemsImages>();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetImages(), asList(alsoIcons));
  EXPECT_EQ(read->GetHotImages(), nullptr);
  EXPECT_EQ(read->PendingName(1), u"HotIcons");
  // The bytes match although the root differs: alsoIcons has the same name, Icons, and the
  // unresolved HotIcons is written from its kept name.
  EXPECT_EQ(Write(elsewhere), bytes);
  read->SetHotImages(asList(alsoIcons));  // a list set replaces the kept name
  EXPECT_EQ(read->PendingName(1), u"");
}

TEST_F(Streaming, OnlyRegisteredClassesAreWritten) {
  WexvisDataProviderDone();
  std::string bytes = Write(source);
  // Registering again before the read shows that the items were dropped while writing, not while
  // reading. It also balances the Done call in TearDown.
  WexvisDataProviderInit();
  TWexvisDataItemsList* copy = NewRoot();
  ListRef ref(copy);
  Read(bytes, copy);
  EXPECT_EQ(copy->ItemTotal(), 0);
}

TEST_F(Streaming, BadEntriesFailWithTheirMessages) {
  ExpectReadError(Entry("TWexvisBaseDataItem", "Text"), u"Missing ClassName property");
  // This class exists, but it is an extension of an item and not an item itself, so it fails
  // differently from the unknown name below.
  ExpectReadError(Entry("TWexvisDataItemTextImpl"), u"Invalid class type");
  ExpectReadError(Entry("TWexvisDataContext"), u"Invalid class type");
  ExpectReadError(Entry("TNoSuchClass"), u"Klasse TNoSuchClass nicht gefunden");
  // "Items" holding a plain list instead of a collection.
  std::string bytes = Entry("TWexvisBaseDataItem");
  // Offset 6 is the collection marker: the property name takes a length byte and the five letters
  // of Items, offsets 0 to 5.
  bytes[6] = char(fw::TValueType::vaList);
  ExpectReadError(bytes, u"Expected collection");
  // A property nobody knows.
  std::string unknown = Entry("TWexvisBaseDataItem");
  // Inserting before the three closing list ends puts the property inside the entry. The seven
  // bytes are the name length 4, the letters of Size and two bytes of value.
  unknown.insert(unknown.size() - 3, std::string("\x04Size\x02\x05", 7));
  ExpectReadError(unknown, u"Eigenschaft Size existiert nicht");
}

TEST_F(Streaming, ItemSelectionIsWrittenByIdAndWaitsForAProviderWhileLoading) {
  fw::TComponent host(nullptr);
  TWexvisDataConsumer consumer(&host, {});
  auto* select = TAggregatedPersistentEx::CreateExtension<TWexvisDataConsumerItemSelect>(&consumer);
  // Loading must begin before the item is selected: no provider is attached, so the ID has to
  // wait, and it is this waiting ID that gets written and read back.
  host.BeginLoading();
  select->SetItem(u"A");
  fw::TMemoryStream s;
  fw::TWriter w(s);
  consumer.WriteProperties(w);
  w.WriteListEnd();

  TWexvisDataConsumer other(&host, {});
  s.SetPosition(0);
  fw::TReader r(s);
  other.ReadProperties(r);
  auto* read = other.Extension<TWexvisDataConsumerItemSelect>();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->PendingItemID(), u"A");
  EXPECT_TRUE(read->AwaitsProvider());
  host.Loaded();
}

TEST_F(Streaming, SeededMutationsFailCleanlyOrReadSomething) {
  std::string good = Write(source);
  // The fixed seed repeats the same sequence of damage on every run; the time budget decides how
  // far into it a run gets.
  std::mt19937 rng(16);
  int failures = 0;
  // As many damaged streams as fit in the time, at least the floor.
  for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(2), 300, 3000); rounds.Next();) {
    std::string bad = good;
    int edits = 1 + int(rng() % 3);
    // About a quarter of the edits draw from 0 to 20, the range that also holds short name lengths
    // such as the 5 before Items; the others may be any byte.
    for (int e = 0; e < edits; ++e) bad[rng() % bad.size()] = char(rng() % 4 == 0 ? rng() % 21 : rng());
    // About one round in five also cuts the stream, possibly to nothing. This comes after the
    // edits, which need a non-empty string for their modulo.
    if (rng() % 5 == 0) bad.resize(rng() % bad.size());
    TWexvisDataItemsList* list = NewRoot();
    ListRef ref(list);
    try {
      Read(bad, list);
    } catch (const fw::Exception&) {
      ++failures;
    }
  }
  EXPECT_GT(failures, 0);
}

namespace {

// A component that publishes an item list as a nested object, as a form holds one.
class TListHolder : public fw::TComponent {
 public:
  // The initialisers run in declaration order, so list must stay declared before ref, which is
  // built from it.
  explicit TListHolder(fw::TComponent* owner) : fw::TComponent(owner), list(NewRoot()), ref(list) {}
  TWexvisDataItemsList* list;
  ListRef ref;
};
const fw::TPersistentClass kListHolderClass{u"TTestListHolder", &fw::kComponentClass};

void RegisterHolder() {
  fw::TPropTable<TListHolder> t;
  // The getter reads the list pointer on each call, so a test can swap the holder's list before
  // writing. When reading, the properties go into the list the constructor made.
  t.Object(u"Data", [](TListHolder& h) -> fw::TPersistent* { return h.list; });
  fw::RegisterStreamClassOf<TListHolder>(&kListHolderClass, t);
}

std::string WriteForm(fw::TComponent* root) {
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, root);
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

}  // namespace

// The lists' values are defined properties: the form writer and reader carry them
// wherever a list sits, under the holder's path, with nested values written without it.
TEST_F(Streaming, AListInsideAComponentRoundTripsThroughTheFormStream) {
  RegisterHolder();
  TListHolder holder(nullptr);
  holder.SetName(u"Holder");
  // Drops the holder's own list before sharing the fixture's. Pointer and reference must be
  // replaced together, or list would point at something ref does not keep.
  holder.ref.Reset();
  holder.list = source;
  holder.ref = sourceRef;
  const std::string bytes = WriteForm(&holder);
  // The leading byte is the name's length: 10 for Data.Items and 15 for Data.Extensions. The
  // literals are split because D is a hex digit and would otherwise be taken into the escape.
  EXPECT_NE(bytes.find("\x0A" "Data.Items"), std::string::npos);
  EXPECT_NE(bytes.find("\x0F" "Data.Extensions"), std::string::npos);
  EXPECT_EQ(bytes.find("Data.ID"), std::string::npos);
  EXPECT_NE(bytes.find("SubItems"), std::string::npos);

  TListHolder copy(nullptr);
  fw::TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
  ms.SetPosition(0);
  fw::StreamReadComponent(ms, &copy);
  ASSERT_EQ(copy.list->ItemTotal(), 2);
  EXPECT_EQ(ItemOf(copy.list, 0)->ID(), u"A");
  EXPECT_NE(copy.list->FindExtension<TWexvisBaseDataItemsListManagement>(), nullptr);
  EXPECT_EQ(Write(copy.list), Write(source));
  EXPECT_EQ(WriteForm(&copy).substr(4 + 16), bytes.substr(4 + 16));  // past the class and the name

  // Damaged: a read error, never a crash.
  std::mt19937 random(2140);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  int rounds = 0, failures = 0;
  // Runs for at least 100 rounds and goes on until the half second is over, so a slow machine
  // still does the minimum.
  for (; rounds < 100 || std::chrono::steady_clock::now() < until; ++rounds) {
    std::string damaged = bytes;
    // Changes one byte but spares the first four. The new value may equal the old or do no harm,
    // so a successful read is allowed.
    damaged[4 + random() % (damaged.size() - 4)] = char(random());
    TListHolder into(nullptr);
    fw::TMemoryStream in;
    in.WriteBuffer(damaged.data(), fw::Int64(damaged.size()));
    in.SetPosition(0);
    try {
      fw::StreamReadComponent(in, &into);
    } catch (const fw::EReadError&) {
      ++failures;
    }
  }
  EXPECT_GT(failures, 0);
}

// The items' image lists are references like any other in a form: one that no reader could
// find as the same list is refused when written, not left out or written as a bare name.
TEST_F(Streaming, AnImageListOfTheItemsNoReaderFindsIsRefusedInAForm) {
  RegisterHolder();
  // As the program's start-up hooks them up.
  TWexvisCustomDataItemsImages::ImageListName = [](fw::TWriter& writer, fw::TCustomImageList* l) {
    return writer.ComponentReference(reinterpret_cast<fw::TComponent*>(l));
  };
  struct Unhook {
    ~Unhook() { TWexvisCustomDataItemsImages::ImageListName = nullptr; }
  } unhook;
  auto asList = [](fw::TComponent* c) { return reinterpret_cast<fw::TCustomImageList*>(c); };
  fw::TComponent elsewhere(nullptr);
  auto* notOwned = new fw::TComponent(&elsewhere);
  notOwned->SetName(u"Icons");
  // Leaves the component with its name but no owner, so the unique_ptr below can delete it without
  // the former owner doing so as well. Its name equals that of the holder's own list, which makes
  // a bare Icons ambiguous.
  elsewhere.RemoveComponent(notOwned);
  std::unique_ptr<fw::TComponent> loose(notOwned);
  TListHolder holder(nullptr);
  holder.SetName(u"Holder");
  auto* own = new fw::TComponent(&holder);
  own->SetName(u"Icons");
  auto* unnamed = new fw::TComponent(&holder);
  auto* images = TAggregatedPersistentEx::CreateExtension<TWexvisCustomDataItemsImages>(holder.list);
  images->SetImages(asList(own));
  // The control case: a named list owned by the form is written without complaint, so the refusals
  // below come from the lists and not from the setup.
  EXPECT_NE(WriteForm(&holder).find("Icons"), std::string::npos);
  // Before: the unnamed list was left out and the loose one written as "Icons", which the
  // reader took for the form's own.
  for (fw::TComponent* list : {unnamed, loose.get()}) {
    images->SetImages(asList(list));
    try {
      WriteForm(&holder);
      ADD_FAILURE() << fw::ToUtf8(list->Name());
    } catch (const fw::EWriteError& e) {
      // The error must name the property path, so that the refused reference can be traced to the
      // holder's list.
      EXPECT_NE(e.Message().find(u"Data.Extensions"), std::u16string::npos) << fw::ToUtf8(e.Message());
    }
  }
  images->SetImages(nullptr);
}
