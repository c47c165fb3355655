#include "crashreport/intercept/ErrvaneObjects.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/rtl/SysUtils.h"

namespace errvane {

namespace {

constexpr std::size_t kWord = sizeof(void*);

// What kind of type information a class record is: it tells where the bases are.
enum class TInfoKind { None, NoBases, SingleBase, ManyBases };

bool ReadWord(std::uintptr_t at, std::uintptr_t& value) { return at && SafeRead(reinterpret_cast<const void*>(at), &value, kWord); }

// The text at `at`, at most `limit` characters, all of code 32 or above, ending with a
// zero; false for anything else.
bool ReadName(std::uintptr_t at, std::size_t limit, std::string& out) {
  out.clear();
  if (!at) return false;
  char chunk[64];
  for (;;) {
    // Up to the end of the page only, so that a name near unreadable memory is still read.
    std::size_t toPageEnd = 4096 - (at + out.size()) % 4096;
    std::size_t want = sizeof chunk < toPageEnd ? sizeof chunk : toPageEnd;
    if (!SafeRead(reinterpret_cast<const void*>(at + out.size()), chunk, want)) return false;
    for (std::size_t i = 0; i < want; ++i) {
      if (chunk[i] == '\0') return !out.empty();
      if (static_cast<unsigned char>(chunk[i]) < 32 || out.size() >= limit) return false;
      out += chunk[i];
    }
  }
}

// The mangled name of a type-information record.
bool InfoName(std::uintptr_t info, std::string& name) {
  std::uintptr_t namePtr;
  if (!ReadWord(info + kWord, namePtr)) return false;
  // Some targets mark names that compare by address with a leading "*".
  if (!ReadName(namePtr, kMaxClassNameLength + 1, name)) return false;
  if (!name.empty() && name[0] == '*') name.erase(0, 1);
  return !name.empty();
}

// The last plain name of a mangled class name: "N2fw6EAbortE" -> "EAbort",
// "9Exception" -> "Exception", "St13runtime_error" -> "runtime_error" (the standard
// library's namespace is spelt "St"), "NSt8ios_base7failureB5cxx11E" -> "failure" (an ABI
// tag after a name is no name). Every length is checked against the text.
std::string ShortName(const std::string& mangled) {
  std::size_t i = 0;
  if (i < mangled.size() && mangled[i] == 'N') ++i;
  if (mangled.compare(i, 2, "St") == 0) i += 2;
  std::string last;
  auto readName = [&](std::string* into) {
    std::size_t len = 0;
    while (i < mangled.size() && std::isdigit(static_cast<unsigned char>(mangled[i]))) {
      len = len * 10 + static_cast<std::size_t>(mangled[i] - '0');
      if (len > mangled.size()) return false;
      ++i;
    }
    if (len == 0 || len > mangled.size() - i) return false;
    if (into) *into = mangled.substr(i, len);
    i += len;
    return true;
  };
  while (i < mangled.size()) {
    if (mangled[i] == 'B' && !last.empty()) {
      ++i;
      if (!readName(nullptr)) return {};
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(mangled[i]))) break;
    if (!readName(&last)) return {};
  }
  return last;
}

// The kind of a type-information record, from the name of its own class (which every
// module spells alike).
TInfoKind KindOfInfo(std::uintptr_t info) {
  std::uintptr_t infoVtable, metaInfo;
  if (!ReadWord(info, infoVtable) || !ReadWord(infoVtable - kWord, metaInfo)) return TInfoKind::None;
  std::string metaName;
  if (!InfoName(metaInfo, metaName)) return TInfoKind::None;
  if (metaName == "N10__cxxabiv117__class_type_infoE") return TInfoKind::NoBases;
  if (metaName == "N10__cxxabiv120__si_class_type_infoE") return TInfoKind::SingleBase;
  if (metaName == "N10__cxxabiv121__vmi_class_type_infoE") return TInfoKind::ManyBases;
  return TInfoKind::None;
}

// The type information of a class pointer (a virtual table's address point) when the
// table looks sound: the offset to the complete object is a small, aligned, non-positive
// number and the type information is that of a class with a readable, printable name.
std::uintptr_t InfoOfClass(const void* classPointer) {
  auto cls = reinterpret_cast<std::uintptr_t>(classPointer);
  if (!cls || cls % kWord != 0) return 0;
  std::uintptr_t head[2];
  if (!SafeRead(reinterpret_cast<const void*>(cls - 2 * kWord), head, sizeof head)) return 0;
  auto offsetToTop = static_cast<std::intptr_t>(head[0]);
  if (offsetToTop > 0 || offsetToTop < -(1 << 20) || offsetToTop % static_cast<std::intptr_t>(kWord) != 0) return 0;
  std::uintptr_t info = head[1];
  if (!info || info % kWord != 0 || KindOfInfo(info) == TInfoKind::None) return 0;
  std::string name;
  if (!InfoName(info, name) || ShortName(name).empty()) return 0;
  return info;
}

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// Walks the class and its ancestors (all bases, depth first) until `visit` answers true for
// a mangled class name; the walk is bounded so that a damaged record cannot make it loop.
template <class Visit>
bool WalkInfos(std::uintptr_t info, const Visit& visit, int& budget) {
  if (!info || --budget < 0) return false;
  std::string mangled;
  if (!InfoName(info, mangled)) return false;
  if (visit(mangled)) return true;
  switch (KindOfInfo(info)) {
    case TInfoKind::SingleBase: {
      std::uintptr_t base;
      return ReadWord(info + 2 * kWord, base) && WalkInfos(base, visit, budget);
    }
    case TInfoKind::ManyBases: {
      std::uint32_t counts[2];  // flags, base count
      if (!SafeRead(reinterpret_cast<const void*>(info + 2 * kWord), counts, sizeof counts)) return false;
      if (counts[1] > 64) return false;
      // Each base: its type information and a word of offset and flags.
      std::uintptr_t array = (info + 2 * kWord + 8 + kWord - 1) / kWord * kWord;
      for (std::uint32_t i = 0; i < counts[1]; ++i) {
        std::uintptr_t base;
        if (!ReadWord(array + i * 2 * kWord, base)) return false;
        if (WalkInfos(base, visit, budget)) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

bool InfoIsNamed(std::uintptr_t info, const std::string& upperName, int& budget) {
  return WalkInfos(info, [&](const std::string& mangled) { return Upper(ShortName(mangled)) == upperName; }, budget);
}

std::string PlainMangledName(const std::type_info& cls) {
  std::string mangled = cls.name();
  if (!mangled.empty() && mangled[0] == '*') mangled.erase(0, 1);
  return mangled;
}

// The recorded instance sizes by mangled class name (each module has its own copy of a
// class's type information, but the same name).
struct TSizeRegistry {
  std::mutex Lock;
  std::unordered_map<std::string, std::size_t> Sizes;
  TSizeRegistry() {
    auto add = [this](const std::type_info& cls, std::size_t size) { Sizes[PlainMangledName(cls)] = size; };
#define ERRVANE_SIZE(T) add(typeid(T), sizeof(T))
    ERRVANE_SIZE(fw::Exception);
    ERRVANE_SIZE(fw::EOSError);
#undef ERRVANE_SIZE
  }
};

// Made once and never destroyed: the leak report at the process's end still asks it.
TSizeRegistry& SizeRegistry() {
  alignas(TSizeRegistry) static unsigned char storage[sizeof(TSizeRegistry)];
  static TSizeRegistry* registry = new (storage) TSizeRegistry;
  return *registry;
}

std::uintptr_t ClassOf(const void* object) {
  std::uintptr_t cls;
  return ReadWord(reinterpret_cast<std::uintptr_t>(object), cls) ? cls : 0;
}

bool Named(const void* object, std::string_view name, bool validate) {
  if (validate && !IsValidObject(object)) return false;
  std::uintptr_t cls = ClassOf(object);
  std::uintptr_t info = 0;
  if (validate) {
    info = InfoOfClass(reinterpret_cast<const void*>(cls));
  } else if (cls) {
    ReadWord(cls - kWord, info);
  }
  int budget = 256;
  return InfoIsNamed(info, Upper(TrimText(name)), budget);
}

}  // namespace

bool IsValidClass(const void* classPointer) { return InfoOfClass(classPointer) != 0; }

namespace {

std::size_t RecordedSize(std::uintptr_t info) {
  TSizeRegistry& registry = SizeRegistry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  std::size_t size = 0;
  int budget = 256;
  WalkInfos(
      info,
      [&](const std::string& mangled) {
        auto it = registry.Sizes.find(mangled);
        if (it == registry.Sizes.end()) return false;
        size = it->second;
        return true;
      },
      budget);
  return size < kWord ? kWord : size;
}

}  // namespace

bool IsValidObject(const void* object) {
  if (!object || reinterpret_cast<std::uintptr_t>(object) % kWord != 0) return false;
  std::uintptr_t cls = ClassOf(object);
  std::uintptr_t info = cls ? InfoOfClass(reinterpret_cast<const void*>(cls)) : 0;
  if (!info) return false;
  // A large instance must be readable whole.
  std::size_t size = RecordedSize(info);
  return size <= 1024 || IsMemoryReadable(object, size);
}

std::size_t InstanceSizeOf(const void* object) {
  if (!IsValidObject(object)) return 0;
  return RecordedSize(InfoOfClass(reinterpret_cast<const void*>(ClassOf(object))));
}

void InstanceSizesInit() { SizeRegistry(); }

void RegisterInstanceSize(const std::type_info& cls, std::size_t size) {
  TSizeRegistry& registry = SizeRegistry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  registry.Sizes[PlainMangledName(cls)] = size;
}

void* CopyObjectInstance(const void* object) {
  std::size_t size = object ? InstanceSizeOf(object) : 0;
  if (!size) return nullptr;
  void* copy = ::operator new(size, std::nothrow);
  if (copy && !SafeRead(object, copy, size)) {
    ::operator delete(copy);
    copy = nullptr;
  }
  return copy;
}

void FreeObjectInstance(void* copy) { ::operator delete(copy); }

std::string ClassNameOfClass(const void* classPointer) {
  std::uintptr_t info = InfoOfClass(classPointer);
  std::string mangled;
  return info && InfoName(info, mangled) ? ShortName(mangled) : std::string();
}

std::string ClassNameOf(const void* object) {
  if (!IsValidObject(object)) return {};
  return ClassNameOfClass(reinterpret_cast<const void*>(ClassOf(object)));
}

bool ObjectIsNamed(const void* object, std::string_view name) { return Named(object, name, true); }

bool ObjectInheritsFrom(const void* object, const std::type_info& cls) {
  std::string name = ShortName(PlainMangledName(cls));
  return !name.empty() && ObjectIsNamed(object, name);
}

bool ObjectInheritsFromAny(const void* object, std::initializer_list<const std::type_info*> classes) {
  for (const std::type_info* c : classes)
    if (c && ObjectInheritsFrom(object, *c)) return true;
  return false;
}

bool IsReportableObject(const void* object) { return IsValidObject(object) && !Named(object, "EAbort", false); }

const void* ExceptionObjectOf(const std::exception_ptr& error) {
  if (!error) return nullptr;
  // The run-time library's exception pointer holds the address of the thrown object.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object;
  std::memcpy(&object, &error, sizeof object);
  return object;
}

std::uintptr_t CurrentStackPosition() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

}  // namespace errvane
