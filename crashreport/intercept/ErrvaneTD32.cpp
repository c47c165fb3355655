/*
 * Reads TD32 debug data, either from a module mapped in memory or from a .tds file beside it, and
 * turns code addresses into module, source, line and procedure names. An image object fetches the
 * bytes, and its Open builds a scanner over them. The parser walks the subsection directories
 * once, during construction, and fills lists of names, modules, source files and symbols. The
 * address queries then search only these lists and turn the stored name indices into text at the
 * end. Missing signatures simply leave the data unused, while broken structure behind good
 * signatures throws an assertion exception.
 */
#include "crashreport/intercept/ErrvaneTD32.h"

#include <cctype>
#include <cstring>

#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/rtl/SysUtils.h"

namespace errvane {

namespace {

// Both loaders assemble little-endian values byte by byte, so fields may sit at odd offsets in the
// data.
std::uint16_t L16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t L32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Compares exactly four bytes without a length check; the caller must know that they exist.
bool IsSignature(const std::uint8_t* p) { return std::memcmp(p, "FB09", 4) == 0 || std::memcmp(p, "FB0A", 4) == 0; }

// True when [at, at + n) lies inside [0, size).
bool Fits(std::uint64_t at, std::uint64_t n, std::uint64_t size) { return at <= size && n <= size - at; }

// The offsets in a directory chain must rise, so a chain ends by itself; this cap also bounds the
// work when many directories are packed closely together or overlap.
constexpr std::size_t kMaxDirectories = 4096;

}  // namespace

namespace {
// A broken consistency check of the reader: the run-time library's assertion exception,
// naming the unit and the check.
[[noreturn]] void DebugAssertion(const char* check) {
  // Thrown while the parser is being constructed, this leaves no half-filled parser behind.
  throw fw::EAssertionFailed(u"Assertion fehlgeschlagen (EDebug: " + fw::FromUtf8(check) + u")");
}
}  // namespace

// The data ends with a trailer of a signature and a distance, counted back from the end to the
// starting signature. With size 1000 and distance 600, the second signature must stand at offset
// 400. A distance below 8 would put the start inside the trailer, and one above size would put it
// before the buffer. The size test comes first, so a null pointer with a size of 8 or less gives
// false and does not throw.
bool CheckTD32Signature(const std::uint8_t* data, std::size_t size) {
  if (size <= 8) return false;
  if (!data) DebugAssertion("CheckTD32Signature: data cannot be read");
  const std::uint8_t* tail = data + size - 8;
  if (!IsSignature(tail)) return false;
  std::uint32_t distance = L32(tail + 4);
  if (distance > size || distance < 8) return false;
  return IsSignature(data + size - distance);
}

// Turns a mangled name into a dotted one without its unit: with unit Unit1,
// "@Unit1@TForm1@Click$qqrv" becomes "Unit1.TForm1.Click" and then "TForm1.Click". A name that
// does not begin with '@' is returned unchanged.
AnsiString UnmangleName(const AnsiString& unitName, const AnsiString& name) {
  if (name.empty() || name[0] != '@') return name;
  AnsiString s = name.substr(1);
  std::size_t dollar = s.find('$');
  if (dollar != AnsiString::npos) {
    // A separator directly before the '$' goes too, or the result would end in a dot:
    // "Unit1@TForm1@$bctr$qqrv" is cut to "Unit1@TForm1".
    if (dollar > 0 && s[dollar - 1] == '@') --dollar;
    s.erase(dollar);
  }
  for (char& ch : s)
    if (ch == '@') ch = '.';
  // Two '@' in a row mean a separator followed by a name that itself starts with '@', so
  // "Unit1@@Foo", by now "Unit1..Foo", becomes "Unit1.@Foo".
  for (std::size_t p = s.find(".."); p != AnsiString::npos; p = s.find("..", p + 2)) s[p + 1] = '@';
  auto lower = [](AnsiString t) {
    for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return t;
  };
  // The prefix is compared without regard to case, but s keeps its own spelling; one character
  // more than the unit name is removed to take the dot as well.
  if (!unitName.empty() && lower(s).rfind(lower(unitName), 0) == 0) s.erase(0, std::min(s.size(), unitName.size() + 1));
  return s;
}

TErrvaneTD32InfoParser::TErrvaneTD32InfoParser(const std::uint8_t* data, std::size_t size)
    : data_(data), size_(size) {
  if (!data) DebugAssertion("Create: no data");
  Parse();
}

// Sets valid_ only after the whole directory chain has been read. A failed signature check returns
// early with valid_ false and the lists unfilled, and the scanner's queries then give empty
// results.
void TErrvaneTD32InfoParser::Parse() {
  const std::uint8_t* data = data_;
  const std::size_t size = size_;
  if (!CheckTD32Signature(data, size)) return;
  // The data runs from its start signature to the trailing one.
  std::size_t start = size - L32(data + size - 4);
  // From here on, offsets count from the starting signature and not from the buffer, which may
  // hold other bytes in front of it.
  data_ = data + start;
  size_ = size - start;
  if (size_ < 8) DebugAssertion("data shorter than its header");
  // The first directory's offset follows the starting signature; 0 ends the chain, here as in each
  // directory's next field.
  std::uint64_t dir = L32(data_ + 4);
  std::size_t visited = 0;
  while (dir != 0) {
    if (++visited > kMaxDirectories) DebugAssertion("too many subsection directories");
    if (!Fits(dir, 16, size_)) DebugAssertion("subsection directory outside the data");
    const std::uint8_t* h = data_ + dir;
    std::uint16_t entrySize = L16(h + 2);
    std::uint32_t count = L32(h + 4);
    std::uint32_t next = L32(h + 8);
    if (entrySize != 12) DebugAssertion("directory entry size is not 12");
    // The product is formed in 64 bits, so a huge count cannot wrap round to a small size and pass
    // the check.
    if (!Fits(dir + 16, 12ull * count, size_)) DebugAssertion("directory entries outside the data");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = h + 16 + 12 * i;
      std::uint16_t type = L16(e);
      std::uint32_t offset = L32(e + 4), length = L32(e + 8);
      // Other subsection types are passed over before their bounds are checked, so a bad offset in
      // one of them does not reject the data.
      if (type != 0x120 && type != 0x125 && type != 0x127 && type != 0x130) continue;
      if (!Fits(offset, length, size_)) DebugAssertion("subsection outside the data");
      // The order of the subsections does not matter, because modules, source files and symbols
      // keep name indices that are looked up only when a query runs.
      if (type == 0x120) AnalyseModules(offset, length);
      else if (type == 0x125) AnalyseAlignSymbols(offset, length);
      else if (type == 0x127) AnalyseSourceModules(offset, length);
      else AnalyseNames(offset, length);
    }
    // A directory chain that points back would never end.
    if (next != 0 && next <= dir) DebugAssertion("directory chain points back");
    dir = next;
  }
  valid_ = true;
}

// Appends to names_, so with several name subsections the indices run on from one to the next.
// Each name is a length byte, the text and one closing byte: a length of 5 at position 4 puts the
// text at 5 to 9 and the next name at 11.
void TErrvaneTD32InfoParser::AnalyseNames(std::size_t at, std::size_t size) {
  if (size < 4) DebugAssertion("AnalyseNames: subsection too short");
  const std::uint8_t* p = data_ + at;
  std::uint32_t count = L32(p);
  std::size_t pos = 4;
  // Each name takes at least two bytes.
  if (count > (size - 4) / 2) DebugAssertion("AnalyseNames: count beyond the subsection");
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pos + 1 > size) DebugAssertion("AnalyseNames: name outside the subsection");
    std::size_t len = p[pos];
    if (!Fits(pos + 1, len + 1, size)) DebugAssertion("AnalyseNames: name outside the subsection");
    names_.emplace_back(reinterpret_cast<const char*>(p + pos + 1), len);
    pos += len + 2;
  }
}

// The subsection has a 28-byte head, with the segment count at 4 and the name index at 8, followed
// by 12-byte segment records of which only offset and size are kept.
void TErrvaneTD32InfoParser::AnalyseModules(std::size_t at, std::size_t size) {
  if (size < 28) DebugAssertion("AnalyseModules: subsection too short");
  const std::uint8_t* p = data_ + at;
  std::uint16_t segments = L16(p + 4);
  if (!Fits(28, 12ull * segments, size)) DebugAssertion("AnalyseModules: segments outside the subsection");
  TModule m{L32(p + 8), {}};
  for (unsigned i = 0; i < segments; ++i) {
    const std::uint8_t* s = p + 28 + 12 * i;
    m.Segments.push_back({L32(s + 4), L32(s + 8)});
  }
  modules_.push_back(std::move(m));
}

// File and line-block offsets inside this subsection count from its own start, not from the start
// of the data, which is why they are checked against the subsection's size.
void TErrvaneTD32InfoParser::AnalyseSourceModules(std::size_t at, std::size_t size) {
  if (size < 4) DebugAssertion("AnalyseSourceModules: subsection too short");
  const std::uint8_t* p = data_ + at;
  std::uint16_t files = L16(p);
  if (!Fits(4, 4ull * files, size)) DebugAssertion("AnalyseSourceModules: files outside the subsection");
  for (unsigned f = 0; f < files; ++f) {
    std::uint32_t fileAt = L32(p + 4 + 4 * f);
    if (!Fits(fileAt, 6, size)) DebugAssertion("AnalyseSourceModules: file entry outside the subsection");
    const std::uint8_t* fe = p + fileAt;
    std::uint16_t segs = L16(fe);
    std::uint32_t nameIndex = L32(fe + 2);
    // Twelve bytes per segment cover two arrays in a row: first a 4-byte line-block offset for
    // each segment, then an 8-byte start and end pair for each.
    if (!Fits(fileAt + 6, 12ull * segs, size)) DebugAssertion("AnalyseSourceModules: segments outside the subsection");
    if (nameIndex == 0) continue;
    TErrvaneSourceModuleInfo sm{nameIndex, {}, {}};
    for (unsigned s = 0; s < segs; ++s) {
      std::uint32_t blockAt = L32(fe + 6 + 4 * s);
      if (!Fits(blockAt, 4, size)) DebugAssertion("AnalyseSourceModules: line block outside the subsection");
      const std::uint8_t* b = p + blockAt;
      std::uint16_t lines = L16(b + 2);
      if (!Fits(blockAt + 4, 6ull * lines, size)) DebugAssertion("AnalyseSourceModules: lines outside the subsection");
      // A block stores all its code offsets first and all its line numbers after them. With 3
      // lines, the offsets fill bytes 4 to 15 and the numbers start at byte 16. The entries of all
      // the file's segments are joined in one list, in stored order.
      for (unsigned l = 0; l < lines; ++l)
        sm.Lines.push_back({L16(b + 4 + 4ull * lines + 2 * l), L32(b + 4 + 4 * l)});
    }
    const std::uint8_t* ranges = fe + 6 + 4ull * segs;
    for (unsigned s = 0; s < segs; ++s) sm.Ranges.push_back({L32(ranges + 8 * s), L32(ranges + 8 * s + 4)});
    sourceModules_.push_back(std::move(sm));
  }
}

namespace {

// One aligned-symbol record (r, n bytes) as its class; null for a type the reader skips.
// A record of a known type too short for its fields is damaged.
std::unique_ptr<TErrvaneSymbolInfo> DecodeSymbol(std::uint16_t type, const std::uint8_t* r, std::size_t n) {
  // Field offsets and n both count from the record's length field, so the first field after length
  // and type is at 4, and each need() value is the end of the last field read.
  auto need = [n](std::size_t bytes) {
    if (n < bytes) DebugAssertion("AnalyseAlignSymbols: record shorter than its fields");
  };
  switch (type) {
    case 0x0003: {
      need(20);
      auto s = std::make_unique<TErrvaneConstantSymbolInfo>(type);
      s->TypeIndex = L32(r + 4), s->NameIndex = L32(r + 8), s->Value = L32(r + 16);
      return s;
    }
    case 0x0004: {
      need(14);
      auto s = std::make_unique<TErrvaneUdtSymbolInfo>(type);
      s->TypeIndex = L32(r + 4), s->Properties = L16(r + 8), s->NameIndex = L32(r + 10);
      return s;
    }
    case 0x0009: {
      need(12);
      auto s = std::make_unique<TErrvaneObjNameSymbolInfo>(type);
      s->Signature = L32(r + 4), s->NameIndex = L32(r + 8);
      return s;
    }
    case 0x0201:
    case 0x0202:
    case 0x0203: {
      need(20);
      std::unique_ptr<TErrvaneDataSymbolInfo> s;
      if (type == 0x0201) s = std::make_unique<TErrvaneLocalDataSymbolInfo>(type);
      else if (type == 0x0202) s = std::make_unique<TErrvaneGDataSymbolInfo>(type);
      else s = std::make_unique<TErrvanePublicSymbolInfo>(type);
      s->Offset = L32(r + 4), s->TypeIndex = L32(r + 12), s->NameIndex = L32(r + 16);
      return s;
    }
    case 0x0204:
    case 0x0205: {
      need(44);
      std::unique_ptr<TErrvaneProcSymbolInfo> s;
      if (type == 0x0204) s = std::make_unique<TErrvaneLocalProcSymbolInfo>(type);
      else s = std::make_unique<TErrvaneGlobalProcSymbolInfo>(type);
      s->Size = L32(r + 16), s->Offset = L32(r + 28), s->NameIndex = L32(r + 40);
      return s;
    }
    case 0x0208: {
      need(28);
      auto s = std::make_unique<TErrvaneWithSymbolInfo>(type);
      s->Size = L32(r + 12), s->Offset = L32(r + 16), s->NameIndex = L32(r + 24);
      return s;
    }
    case 0x0209: {
      need(16);
      auto s = std::make_unique<TErrvaneLabelSymbolInfo>(type);
      s->Offset = L32(r + 4), s->NameIndex = L32(r + 12);
      return s;
    }
    case 0x020B: {
      need(20);
      auto s = std::make_unique<TErrvaneVftPathSymbolInfo>(type);
      s->Offset = L32(r + 4), s->RootIndex = L32(r + 12), s->PathIndex = L32(r + 16);
      return s;
    }
    default:
      return nullptr;
  }
}

}  // namespace

// The first four bytes of the subsection are skipped. A record's length does not count its own two
// bytes but does count the type, so it is at least 2; this also makes each step move forward by 4
// bytes or more.
void TErrvaneTD32InfoParser::AnalyseAlignSymbols(std::size_t at, std::size_t size) {
  const std::uint8_t* p = data_ + at;
  std::size_t pos = 4;
  while (pos + 4 <= size) {
    std::uint16_t length = L16(p + pos);
    std::uint16_t type = L16(p + pos + 2);
    std::size_t recordSize = static_cast<std::size_t>(length) + 2;
    if (length < 2 || !Fits(pos, recordSize, size)) DebugAssertion("AnalyseAlignSymbols: record outside the subsection");
    if (auto symbol = DecodeSymbol(type, p + pos, recordSize)) symbols_.push_back(std::move(symbol));
    pos += recordSize;
  }
}

const TErrvaneSymbolInfo& TErrvaneTD32InfoParser::Symbol(std::size_t index) const {
  if (index >= symbols_.size()) DebugAssertion("Symbol: index out of range");
  return *symbols_[index];
}

std::size_t TErrvaneTD32InfoParser::SegmentCount(std::size_t module) const {
  if (module >= modules_.size()) DebugAssertion("SegmentCount: module index out of range");
  return modules_[module].Segments.size();
}

std::pair<std::uint32_t, std::uint32_t> TErrvaneTD32InfoParser::Segment(std::size_t module, std::size_t index) const {
  if (index >= SegmentCount(module)) DebugAssertion("Segment: index out of range");
  const TSegment& s = modules_[module].Segments[index];
  return {s.Offset, s.Size};
}

// An index beyond the table gives an empty name and does not throw, unlike Symbol and Segment, so
// a query with a bad name index still returns.
AnsiString TErrvaneTD32InfoParser::Name(std::uint32_t index) const {
  return index < names_.size() ? names_[index] : AnsiString();
}

const TErrvaneTD32InfoScanner::TModule* TErrvaneTD32InfoScanner::ModuleFromAddr(std::uint32_t a) const {
  for (const TModule& m : modules_)
    for (const TSegment& s : m.Segments)
      if (s.Offset <= a && a - s.Offset <= s.Size) return &m;
  return nullptr;
}

// The end of a range is exclusive, and the first file in stored order that covers the address
// wins.
const TErrvaneSourceModuleInfo* TErrvaneTD32InfoScanner::SourceModuleFromAddr(std::uint32_t a) const {
  for (const TErrvaneSourceModuleInfo& sm : sourceModules_)
    for (const TErrvaneSourceModuleInfo::TRange& r : sm.Ranges)
      if (r.Start <= a && a < r.End) return &sm;
  return nullptr;
}

AnsiString TErrvaneTD32InfoScanner::ModuleNameFromAddr(std::uint32_t a) const {
  const TModule* m = valid_ ? ModuleFromAddr(a) : nullptr;
  return m ? Name(m->NameIndex) : AnsiString();
}

AnsiString TErrvaneTD32InfoScanner::SourceNameFromAddr(std::uint32_t a) const {
  const TErrvaneSourceModuleInfo* sm = valid_ ? SourceModuleFromAddr(a) : nullptr;
  return sm ? Name(sm->NameIndex) : AnsiString();
}

std::int32_t TErrvaneTD32InfoScanner::LineNumberFromAddr(std::uint32_t a, std::uint32_t& offset) const {
  offset = 0;
  const TErrvaneSourceModuleInfo* sm = valid_ ? SourceModuleFromAddr(a) : nullptr;
  if (!sm) return 0;
  for (std::size_t i = 0; i < sm->Lines.size(); ++i) {
    const TErrvaneLineInfo& l = sm->Lines[i];
    if (l.Offset == a) return l.LineNumber;
    if (i > 0 && sm->Lines[i - 1].Offset < a && l.Offset > a) {
      offset = a - sm->Lines[i - 1].Offset;
      return sm->Lines[i - 1].LineNumber;
    }
  }
  return 0;
}

AnsiString TErrvaneTD32InfoScanner::ProcNameFromAddr(std::uint32_t a, std::uint32_t& offset) const {
  offset = 0;
  if (!valid_) return {};
  for (const auto& symbol : symbols_) {
    const auto* p = dynamic_cast<const TErrvaneProcSymbolInfo*>(symbol.get());
    // Subtracting first avoids computing Offset + Size, which could overflow 32 bits.
    if (p && p->Offset <= a && a - p->Offset < p->Size) {
      offset = a - p->Offset;
      return UnmangleName(ModuleNameFromAddr(a), Name(p->NameIndex));
    }
  }
  return {};
}

// Walks the PE headers of a mapped module to its debug directory and copies the block that the
// first entry points to. Memory is read through SafeRead, so an unreadable page ends in false;
// data is left empty on failure.
bool ReadModuleTD32(std::uintptr_t module, std::string& data) {
  data.clear();
  auto at = [module](std::uint64_t off) { return reinterpret_cast<const void*>(module + static_cast<std::uintptr_t>(off)); };
  std::uint8_t dos[64];
  if (!module || !SafeRead(at(0), dos, 64) || dos[0] != 'M' || dos[1] != 'Z') return false;
  std::uint32_t lfanew = L32(dos + 0x3C);
  // The 24 bytes are the PE signature and file header, and 240 is the size of a full 64-bit
  // optional header.
  std::uint8_t nt[24 + 240];
  if (lfanew == 0 || lfanew > 0x10000000u || !SafeRead(at(lfanew), nt, sizeof nt) || std::memcmp(nt, "PE\0\0", 4))
    return false;
  unsigned sections = L16(nt + 6), optionalSize = L16(nt + 20);
  std::uint16_t magic = L16(nt + 24);
  // The data directories start at 112 in a PE32+ optional header (magic 0x20B) and at 96 in a PE32
  // one; index 6 is the debug directory.
  std::size_t dirAt = magic == 0x20B ? 24 + 112 + 6 * 8 : 24 + 96 + 6 * 8;
  if (dirAt + 8 > sizeof nt || dirAt + 8 > 24u + optionalSize) return false;
  std::uint32_t debugRva = L32(nt + dirAt), debugSize = L32(nt + dirAt + 4);
  if (debugSize == 0) return false;
  // The section table follows the optional header, whatever its length.
  std::uint64_t table = static_cast<std::uint64_t>(lfanew) + 24 + optionalSize;
  for (unsigned i = 0; i < sections; ++i) {
    std::uint8_t sec[40];
    if (!SafeRead(at(table + 40ull * i), sec, 40)) return false;
    // Only a debug directory that lies at the very start of a section is accepted; if no section
    // starts at its address, the result is false.
    if (L32(sec + 12) != debugRva) continue;
    std::uint8_t entry[28];
    if (!SafeRead(at(debugRva), entry, 28)) return false;
    std::uint32_t size = L32(entry + 16), rva = L32(entry + 20);
    // The size comes from the image itself, so it is limited to 256 MB before memory is allocated
    // for it.
    if (size == 0 || size > (256u << 20)) return false;
    data.resize(size);
    if (!SafeRead(at(rva), data.data(), size) ||
        !CheckTD32Signature(reinterpret_cast<const std::uint8_t*>(data.data()), size)) {
      data.clear();
      return false;
    }
    return true;
  }
  return false;
}

// Data inside the module takes precedence, and the .tds file is tried only when there is none. A
// file without the right signatures is dropped, which leaves the image without a scanner.
TErrvanePeTD32Image::TErrvanePeTD32Image(std::uintptr_t module, const AnsiString& fileName) : module_(module) {
  if (!ReadModuleTD32(module, data_)) {
    if (!ReadWholeFile(ChangeFileExtension(fileName, ".tds"), data_) ||
        !CheckTD32Signature(reinterpret_cast<const std::uint8_t*>(data_.data()), data_.size()))
      data_.clear();
  }
  Open();
}

TErrvanePeTD32Image::TErrvanePeTD32Image(std::uintptr_t module, std::string data, TFromData)
    : module_(module), data_(std::move(data)) {
  Open();
}

// The scanner is given a pointer into data_, so data_ must not change while the scanner exists;
// that is why the scanner is reset before the data is cleared. Exceptions from parsing are not
// caught here and reach whoever constructs the image.
void TErrvanePeTD32Image::Open() {
  if (data_.empty()) return;
  scanner_ = std::make_unique<TErrvaneTD32InfoScanner>(reinterpret_cast<const std::uint8_t*>(data_.data()),
                                                       data_.size());
  if (!scanner_->ValidData()) {
    scanner_.reset();
    data_.clear();
  }
}

TErrvaneDebugInfoTD32::TErrvaneDebugInfoTD32(std::uintptr_t module, const AnsiString& fileName)
    : TErrvaneDebugInfoSource(module), image_(std::make_unique<TErrvanePeTD32Image>(module, fileName)) {}

// Takes debug data the caller already holds and skips both the module and the .tds file; the
// signatures are then checked only by the parser.
TErrvaneDebugInfoTD32::TErrvaneDebugInfoTD32(std::uintptr_t module, std::string data, TFromData)
    : TErrvaneDebugInfoSource(module), image_(std::make_unique<TErrvanePeTD32Image>(module, std::move(data), TFromData{})) {}

}  // namespace errvane
