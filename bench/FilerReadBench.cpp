// A form of 1,000 components in a form stream, natively: read as a new form, and a
// descendant that changes a value of each read over a form made like its ancestor.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/Filer.h"
#include "framework/rtl/PropTables.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"

namespace {

using fw::UnicodeString;

class TBenchFont : public fw::TPersistent {
 public:
  fw::Int64 Color = 0;
  int Size = 8;
};

class TBenchItem : public fw::TPersistent {
 public:
  UnicodeString Caption;
  int Width = 10;
};

class TBenchForm : public fw::TComponent {
 public:
  using fw::TComponent::TComponent;
  std::any MethodAddress(const UnicodeString& name) const override {
    if (name == u"Click") return fw::TNotifyEvent([](fw::TObject*) {});
    return {};
  }
};

// A component with a value of most kinds, a nested object, a collection and a defined value.
class TBenchPart : public fw::TComponent {
 public:
  using fw::TComponent::TComponent;
  int Width = 80;
  bool Visible = true;
  int Side = 0;
  UnicodeString Caption;
  TBenchFont Font;
  std::vector<std::unique_ptr<TBenchItem>> Items;
  fw::TComponent* Buddy = nullptr;
  fw::TNotifyEvent OnClick;
  std::vector<UnicodeString> Lines;
  void DefineProperties(fw::TFiler& filer) override {
    bool differs = !Lines.empty();
    if (auto* a = dynamic_cast<TBenchPart*>(filer.Ancestor)) differs = a->Lines != Lines;
    filer.DefineProperty(
        u"Lines",
        [this](fw::TReader& r) {
          Lines.clear();
          r.ReadListBegin();
          while (!r.EndOfList()) Lines.push_back(r.ReadString());
          r.ReadListEnd();
        },
        [this](fw::TWriter& w) {
          w.WriteListBegin();
          for (const auto& l : Lines) w.WriteString(l);
          w.WriteListEnd();
        },
        differs);
  }
};

const fw::TPersistentClass kFormClass{u"TBenchForm", &fw::kComponentClass};
const fw::TPersistentClass kPartClass{u"TBenchPart", &fw::kComponentClass};
const fw::TPersistentClass kFontClass{u"TBenchFont", &fw::kPersistentClass};
const fw::TPersistentClass kItemClass{u"TBenchItem", &fw::kPersistentClass};

void Register() {
  static const bool done = [] {
    fw::RegisterStreamClassOf<TBenchForm>(&kFormClass, {});
    fw::TPropTable<TBenchFont> font;
    font.Field(u"Color", &TBenchFont::Color, fw::Int64(0)).Field(u"Size", &TBenchFont::Size, 8);
    fw::RegisterStreamClassOf<TBenchFont>(&kFontClass, font);
    fw::TPropTable<TBenchItem> item;
    item.Field(u"Caption", &TBenchItem::Caption).Field(u"Width", &TBenchItem::Width, 10);
    fw::RegisterStreamClassOf<TBenchItem>(&kItemClass, item);
    fw::TPropTable<TBenchPart> t;
    t.Field(u"Width", &TBenchPart::Width, 80)
        .Field(u"Visible", &TBenchPart::Visible, true)
        .Enum<int>(
            u"Side", {u"sdLeft", u"sdTop", u"sdRight"}, [](const TBenchPart& p) { return p.Side; },
            [](TBenchPart& p, int v) { p.Side = v; }, 0)
        .Field(u"Caption", &TBenchPart::Caption)
        .Object(u"Font", [](TBenchPart& p) { return &p.Font; })
        .Collection(
            u"Items", [](const TBenchPart& p) { return int(p.Items.size()); },
            [](TBenchPart& p, int i) -> fw::TPersistent* { return p.Items[std::size_t(i)].get(); },
            [](TBenchPart& p) { p.Items.clear(); },
            [](TBenchPart& p) -> fw::TPersistent* {
              return p.Items.emplace_back(std::make_unique<TBenchItem>()).get();
            })
        .Component(
            u"Buddy", [](const TBenchPart& p) { return p.Buddy; },
            [](TBenchPart& p, fw::TComponent* c) { p.Buddy = c; })
        .Event(u"OnClick", &TBenchPart::OnClick);
    fw::RegisterStreamClassOf<TBenchPart>(&kPartClass, t);
    return true;
  }();
  (void)done;
}

constexpr int kParts = 1000;
constexpr int kManyParts = 10000;

// A form of kParts parts, each off its defaults; changed gives each part another width,
// caption and font colour, one more item and one more line.
TBenchForm* Make(fw::TComponent* owner, bool changed, int parts = kParts) {
  auto* form = new TBenchForm(owner);
  form->SetName(u"Form1");
  TBenchPart* previous = nullptr;
  for (int i = 0; i < parts; ++i) {
    auto* p = new TBenchPart(form);
    p->SetName(u"Part" + fw::FromUtf8(std::to_string(i)));
    p->Width = 100 + i % 50 + (changed ? 1 : 0);
    p->Side = i % 3;
    p->Caption = u"Caption " + fw::FromUtf8(std::to_string(i)) + (changed ? u"!" : u"");
    p->Font.Color = changed ? 7 : 3;
    for (int k = 0; k < 2 + (changed ? 1 : 0); ++k) {
      p->Items.push_back(std::make_unique<TBenchItem>());
      p->Items.back()->Caption = u"Item";
      p->Items.back()->Width = k;
    }
    p->Lines = {u"one", u"two"};
    if (changed) p->Lines.push_back(u"three");
    p->Buddy = previous;
    p->OnClick = [](fw::TObject*) {};
    p->SetMethodName(u"OnClick", u"Click");
    previous = p;
  }
  return form;
}

std::string Bytes(fw::TMemoryStream& ms) {
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

void ReadInto(const std::string& bytes, fw::TComponent* instance, fw::TComponent* owner) {
  fw::TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
  ms.SetPosition(0);
  fw::StreamReadComponent(ms, instance, owner);
}

void BM_ReadNewForm(benchmark::State& state) {
  Register();
  fw::TComponent source(nullptr);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, Make(&source, false));
  const std::string bytes = Bytes(ms);
  for (auto _ : state) {
    fw::TComponent owner(nullptr);
    ReadInto(bytes, nullptr, &owner);
  }
  state.SetItemsProcessed(state.iterations() * kParts);
}
BENCHMARK(BM_ReadNewForm)->Unit(benchmark::kMillisecond);

void BM_ReadDescendantOverAncestor(benchmark::State& state) {
  Register();
  fw::TComponent base(nullptr), derived(nullptr), into(nullptr);
  TBenchForm* ancestor = Make(&base, false);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, Make(&derived, true), ancestor);
  const std::string bytes = Bytes(ms);
  TBenchForm* target = Make(&into, false);
  // Read over the same form each time: after the first read it holds the descendant's
  // values, which every read sets again.
  for (auto _ : state) ReadInto(bytes, target, nullptr);
  state.SetItemsProcessed(state.iterations() * kParts);
}
BENCHMARK(BM_ReadDescendantOverAncestor)->Unit(benchmark::kMillisecond);

// A form of 10,000 parts read into an empty one of its class, as a form reads its own
// stream: every part new, read into a root that is there.
void BM_ReadManyIntoInstance(benchmark::State& state) {
  Register();
  fw::TComponent source(nullptr);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, Make(&source, false, kManyParts));
  const std::string bytes = Bytes(ms);
  for (auto _ : state) {
    fw::TComponent owner(nullptr);
    auto* form = new TBenchForm(&owner);
    ReadInto(bytes, form, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kManyParts);
}
BENCHMARK(BM_ReadManyIntoInstance)->Unit(benchmark::kMillisecond);

// A descendant of 10,000 parts, each changed, read over a form made like its ancestor.
void BM_ReadManyDescendantOverAncestor(benchmark::State& state) {
  Register();
  fw::TComponent base(nullptr), derived(nullptr), into(nullptr);
  TBenchForm* ancestor = Make(&base, false, kManyParts);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, Make(&derived, true, kManyParts), ancestor);
  const std::string bytes = Bytes(ms);
  TBenchForm* target = Make(&into, false, kManyParts);
  for (auto _ : state) ReadInto(bytes, target, nullptr);
  state.SetItemsProcessed(state.iterations() * kManyParts);
}
BENCHMARK(BM_ReadManyDescendantOverAncestor)->Unit(benchmark::kMillisecond);

// A part whose Loaded refuses: the last of a form, it makes every read of it fail once all
// values are set, and the read puts back what it changed.
class TRefusingPart : public fw::TComponent {
 public:
  using fw::TComponent::TComponent;
  void Loaded() override {
    fw::TComponent::Loaded();
    throw fw::EReadError(u"refused");
  }
};
const fw::TPersistentClass kRefusingPartClass{u"TRefusingPart", &fw::kComponentClass};

// The descendant of 10,000 changed parts read over a form made like its ancestor, failing
// in its last Loaded: every value set, then every one put back.
void BM_FailedReadManyOverAncestor(benchmark::State& state) {
  Register();
  fw::RegisterStreamClassOf<TRefusingPart>(&kRefusingPartClass, {});
  fw::TComponent base(nullptr), derived(nullptr), into(nullptr);
  TBenchForm* ancestor = Make(&base, false, kManyParts);
  (new TRefusingPart(ancestor))->SetName(u"Last");
  TBenchForm* descendant = Make(&derived, true, kManyParts);
  (new TRefusingPart(descendant))->SetName(u"Last");
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, descendant, ancestor);
  const std::string bytes = Bytes(ms);
  TBenchForm* target = Make(&into, false, kManyParts);
  (new TRefusingPart(target))->SetName(u"Last");
  for (auto _ : state) {
    try {
      ReadInto(bytes, target, nullptr);
      state.SkipWithError("the read stood");
    } catch (const fw::EReadError&) {
    }
  }
  state.SetItemsProcessed(state.iterations() * kManyParts);
}
BENCHMARK(BM_FailedReadManyOverAncestor)->Unit(benchmark::kMillisecond);

}  // namespace
