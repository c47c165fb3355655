/*
 * Answers unit, procedure, line and source file for a code address, mainly from a linker map file.
 * The map text is kept as one string; the parser walks it once from front to back and hands
 * positions in it to the scanner, which fills tables of offsets. A query turns the address into an
 * offset, finds the nearest entry at or below it and turns the stored position back into text, so
 * the string must not change after parsing. Helpers beside this read whole files and copy a named
 * section out of a loaded module.
 */
#include "crashreport/intercept/ErrvaneDebugInfo.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "crashreport/intercept/ErrvaneBinDebug.h"
#include "crashreport/intercept/ErrvaneTD32.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/os/Os.h"

namespace errvane {

// Without a unit the result is false, InfoUnit is empty and the other fields keep what the caller
// had in them.
bool TErrvaneDebugInfoSource::GetLocationInfo(std::uintptr_t address, TErrvaneLocationInfo& info) {
  std::uint32_t a = VAFromAddr(address);
  info.InfoUnit = ModuleNameFromAddr(a);
  if (info.InfoUnit.empty()) return false;
  info.InfoAddress = address;
  std::uint32_t procOffset = 0, lineOffset = 0;
  info.InfoProc = ProcNameFromAddr(a, procOffset);
  info.InfoLine = LineNumberFromAddr(a, lineOffset);
  info.InfoSourceFile = SourceNameFromAddr(a);
  info.InfoSource = this;
  std::uint32_t unused = 0;
  info.InfoLineInProc = info.InfoLine - LineNumberFromAddr(a - procOffset, unused);
  return true;
}

AnsiString ChangeFileExtension(const AnsiString& fileName, const char* extension) {
  // A dot starts the extension only behind the last slash: "C:\app\tool.exe" becomes
  // "C:\app\tool.map", but in "C:\app.v2\tool" the dot belongs to the folder and the extension is
  // appended. `extension` brings its own dot.
  std::size_t slash = fileName.find_last_of("\\/");
  std::size_t dot = fileName.rfind('.');
  if (dot == AnsiString::npos || (slash != AnsiString::npos && dot < slash)) return fileName + extension;
  return fileName.substr(0, dot) + extension;
}

bool ReadWholeFile(const AnsiString& fileName, std::string& data, std::size_t limit) {
  data.clear();
  return AppendWholeFile(fileName, data, 0, limit);
}

bool AppendWholeFile(const AnsiString& fileName, std::string& data, std::size_t room, std::size_t limit) {
  using namespace fw::os;
  if (fileName.empty()) return false;
  // Write sharing allows for another process that has the file open for writing, so the size can
  // change during the read; AppendWholeOpenFile copes with that.
  FileHandle h = FileCreate(AnsiToWide(fileName), kGenericRead, kShareRead | kShareWrite, Disposition::OpenExisting);
  if (h == kInvalidFile) return false;
  const bool ok = AppendWholeOpenFile(h, data, room, limit);
  FileClose(h);
  return ok;
}

namespace {
// A read that keeps coming back short is given up after this many tries (a file that
// another process changes that often, or one that cannot be read to its end).
constexpr int kMaxShortReads = 64;
}  // namespace

bool AppendWholeOpenFile(fw::os::FileHandle h, std::string& data, std::size_t room, std::size_t limit) {
  using namespace fw::os;
  const std::size_t before = data.size();
  for (int attempt = 0; attempt < kMaxShortReads; ++attempt) {
    const std::int64_t size = FileGetSize(h);
    // `room` is capped at what is left after `before`, so the subtraction cannot wrap. A negative
    // size fails the first test before the casts would make it huge.
    const bool fits = size >= 0 && static_cast<std::uint64_t>(size) <= limit &&
                      static_cast<std::uint64_t>(size) <=
                          data.max_size() - before - std::min(room, data.max_size() - before);
    if (!fits) break;
    // Reserving first gets one block for everything: with 10 bytes present, a 100-byte file and 20
    // of room, the capacity is at least 130 and the size 110.
    data.reserve(before + static_cast<std::size_t>(size) + room);
    data.resize(before + static_cast<std::size_t>(size));
    const std::int64_t got = size ? FileReadAt(h, 0, data.data() + before, size) : 0;
    // An empty file also succeeds here, with 0 equal to 0. A short read starts another try with a
    // fresh size, which overwrites what this one stored.
    if (got == size) return true;
    if (got < 0) break;
    // The file ended before the size it had a moment ago: it was cut meanwhile.
  }
  data.resize(before);
  return false;
}

namespace {

// Built byte by byte, lowest first, so alignment and the host's byte order do not matter: 78 56 34
// 12 gives 0x12345678.
std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

const void* At(std::uintptr_t module, std::uint64_t offset) {
  return reinterpret_cast<const void*>(module + static_cast<std::uintptr_t>(offset));
}

}  // namespace

// Works on the module as loaded in memory, so the section is found by its virtual address, not its
// file offset. A failed SafeRead ends the search with false and `data` empty. `name` must offer 8
// readable bytes, zero-padded when shorter, because the whole name field is compared.
bool ReadModuleSection(std::uintptr_t module, const char* name, std::string& data) {
  data.clear();
  std::uint8_t dos[64];
  if (!module || !SafeRead(At(module, 0), dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  std::uint32_t lfanew = Load32(dos + 0x3C);
  if (lfanew == 0 || lfanew > 0x10000000u) return false;
  std::uint8_t nt[248];
  if (!SafeRead(At(module, lfanew), nt, sizeof nt) || std::memcmp(nt, "PE\0\0", 4) != 0) return false;
  unsigned sections = nt[6] | nt[7] << 8;
  unsigned optionalSize = nt[20] | nt[21] << 8;
  // The section table follows the optional header, whose size is read, not assumed: lfanew 0x100
  // and size 0xE0 give 0x100 + 24 + 0xE0 = 0x1F8.
  std::uint64_t table = static_cast<std::uint64_t>(lfanew) + 24 + optionalSize;
  for (unsigned i = 0; i < sections; ++i) {
    std::uint8_t sec[40];
    if (!SafeRead(At(module, table + 40ull * i), sec, sizeof sec)) return false;
    if (std::memcmp(sec, name, 8) != 0) continue;
    std::uint32_t virtualSize = Load32(sec + 8), rva = Load32(sec + 12), raw = Load32(sec + 16);
    // The raw size may include padding to the file alignment, and the virtual size memory the file
    // does not fill; the smaller one bounds the content. Raw 0x600 and virtual 0x4A0 give 0x4A0.
    std::uint32_t size = raw < virtualSize ? raw : virtualSize;
    if (size > (256u << 20)) return false;
    data.resize(size);
    if (!SafeRead(At(module, rva), data.data(), size)) {
      data.clear();
      return false;
    }
    return true;
  }
  return false;
}

// ---- Map file ----------------------------------------------------------------------------

namespace {

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }
bool IsSpace(char ch) { return IsBlank(ch) || ch == '\r' || ch == '\n'; }
int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// A cursor over the map text; every step checks the end.
struct TMapCursor {
  const std::string& T;
  std::size_t Pos = 0;

  bool End() const { return Pos >= T.size(); }
  char Ch() const { return End() ? '\0' : T[Pos]; }
  void Blanks() {
    while (!End() && IsBlank(T[Pos])) ++Pos;
  }
  void Spaces() {
    while (!End() && IsSpace(T[Pos])) ++Pos;
  }
  void NextLine() {
    while (!End() && T[Pos] != '\n') ++Pos;
    if (!End()) ++Pos;
  }
  std::size_t LineEnd() const {
    std::size_t e = T.find('\n', Pos);
    return e == std::string::npos ? T.size() : e;
  }
  bool Hex(std::uint32_t& v) {
    v = 0;
    std::size_t start = Pos;
    while (!End() && HexValue(T[Pos]) >= 0) {
      v = v << 4 | static_cast<std::uint32_t>(HexValue(T[Pos]));
      ++Pos;
    }
    if (Pos == start) return false;
    if (Ch() == 'H' || Ch() == 'h') ++Pos;
    return true;
  }
  bool Decimal(std::uint32_t& v) {
    // No digit is taken once v reaches 100000000, so the result stays below 1000000000 and cannot
    // overflow.
    v = 0;
    std::size_t start = Pos;
    while (!End() && IsDigit(T[Pos]) && v < 100000000u) v = v * 10 + static_cast<std::uint32_t>(T[Pos++] - '0');
    return Pos > start;
  }
  bool Address(std::uint16_t& segment, std::uint32_t& offset) {
    std::uint32_t seg = 0;
    if (!Hex(seg) || Ch() != ':') return false;
    ++Pos;
    segment = static_cast<std::uint16_t>(seg);
    return Hex(offset);
  }
  std::size_t Word() {
    std::size_t start = Pos;
    while (!End() && !IsSpace(T[Pos])) ++Pos;
    return start;
  }
  // Lines of the section body start with a digit (after leading blanks).
  bool ItemLine() {
    // Spaces also crosses line ends, so blank lines do not end a section; a line starting with
    // something other than a digit does.
    Spaces();
    return IsDigit(Ch());
  }
  // Moves past the next line whose first occurrences of the four words come in order;
  // the body starts at the first non-blank character after it. At the end when absent.
  bool Section(const char* const (&words)[4]) {
    while (!End()) {
      std::size_t lineEnd = LineEnd();
      std::string_view line(T.data() + Pos, lineEnd - Pos);
      std::size_t last = 0;
      bool ok = true;
      for (int i = 0; i < 4 && ok; ++i) {
        std::size_t at = line.find(words[i]);
        // The first word may stand at 0, the later ones must lie beyond their predecessor. In
        // "Address Publics by Value" they are at 0, 8, 16 and 19.
        ok = at != std::string_view::npos && (i == 0 || at > last);
        last = at;
      }
      Pos = lineEnd;
      NextLine();
      if (ok) {
        Spaces();
        return true;
      }
    }
    return false;
  }
};

}  // namespace

// The sections are sought in one fixed order. A missing heading leaves the cursor at the end of
// the text, so parsing stops there and what earlier sections delivered stays. A row that starts
// with a digit but does not parse is skipped by itself.
void TErrvaneAbstractMapParser::Parse() {
  TMapCursor c{text_};
  static const char* const kSegments[4] = {"Start", "Length", "Name", "Class"};
  static const char* const kDetailed[4] = {"Detailed", "map", "of", "segments"};
  static const char* const kByName[4] = {"Address", "Publics", "by", "Name"};
  static const char* const kByValue[4] = {"Address", "Publics", "by", "Value"};
  TErrvaneMapAddress address;
  std::uint32_t length = 0;
  // The name that follows on this line, kNoName when the line ends first.
  auto nameOnLine = [&](std::size_t lineEnd) {
    c.Blanks();
    return c.Pos < lineEnd && !IsSpace(c.Ch()) ? c.Pos : kNoName;
  };

  if (!c.Section(kSegments)) return;
  while (c.ItemLine()) {
    std::size_t lineEnd = c.LineEnd();
    if (c.Address(address.Segment, address.Offset)) {
      c.Blanks();
      if (c.Hex(length)) {
        std::size_t section = nameOnLine(lineEnd);
        if (section != kNoName) c.Word();
        std::size_t className = nameOnLine(lineEnd);
        ClassTableItem(address, length, className, section);
      }
    }
    c.Pos = lineEnd;
    c.NextLine();
  }
  if (!c.Section(kDetailed)) return;
  while (c.ItemLine()) {
    std::size_t lineEnd = c.LineEnd();
    if (c.Address(address.Segment, address.Offset)) {
      c.Blanks();
      if (c.Hex(length)) {
        // Both searches may run on past this line, so a hit counts only before lineEnd; otherwise
        // a later row's "M=" would name this segment. Adding 2 steps over the mark.
        std::size_t cls = text_.find("C=", c.Pos);
        std::size_t unit = text_.find("M=", c.Pos);
        SegmentItem(address, length, unit != std::string::npos && unit < lineEnd ? unit + 2 : kNoName,
                    cls != std::string::npos && cls < lineEnd ? cls + 2 : kNoName);
      }
    }
    c.Pos = lineEnd;
    c.NextLine();
  }
  if (!c.Section(kByName)) return;
  while (c.ItemLine()) {
    std::size_t lineEnd = c.LineEnd();
    if (c.Address(address.Segment, address.Offset)) PublicsByNameItem(address, nameOnLine(lineEnd));
    c.Pos = lineEnd;
    c.NextLine();
  }
  if (!c.Section(kByValue)) return;
  while (c.ItemLine()) {
    std::size_t lineEnd = c.LineEnd();
    if (c.Address(address.Segment, address.Offset)) PublicsByValueItem(address, nameOnLine(lineEnd));
    c.Pos = lineEnd;
    c.NextLine();
  }
  static const std::string kLineNumbers = "Line numbers for";
  for (;;) {
    c.Spaces();
    if (text_.compare(c.Pos, kLineNumbers.size(), kLineNumbers) != 0) break;
    std::size_t lineEnd = c.LineEnd();
    c.Pos += kLineNumbers.size();
    UnitName = nameOnLine(lineEnd);
    std::size_t paren = text_.find('(', c.Pos);
    UnitFileName = paren != std::string::npos && paren < lineEnd ? paren : kNoName;
    LineNumberUnitItem(UnitName, UnitFileName);
    c.Pos = lineEnd;
    c.NextLine();
    // Several pairs can share a line ("12 0001:00000040 13 0001:00000048"), so the cursor goes on
    // where the last address ended. A pair that does not parse gives up the rest of its line.
    while (c.ItemLine()) {
      std::uint32_t line = 0;
      c.Decimal(line);
      c.Blanks();
      if (!c.Address(address.Segment, address.Offset)) {
        c.NextLine();
        continue;
      }
      LineNumbersItem(line, address);
    }
  }
}

AnsiString TErrvaneAbstractMapParser::NameText(std::size_t at) const {
  if (at == kNoName || at >= text_.size()) return {};
  // In "Line numbers for Main(Main.pas)" the position of "M" gives "Main" and the position of "("
  // gives "Main.pas".
  if (text_[at] == '(') {
    std::size_t e = at + 1;
    while (e < text_.size() && text_[e] != ')' && text_[e] != '\r' && text_[e] != '\n') ++e;
    return text_.substr(at + 1, e - at - 1);
  }
  std::size_t e = at;
  while (e < text_.size() && !IsSpace(text_[e]) && text_[e] != '(') ++e;
  return text_.substr(at, e - at);
}

// Parse runs here and not in the base constructor, because the callbacks reach this class's
// overrides, and its tables exist, only after the base part is complete.
TErrvaneMapScanner::TErrvaneMapScanner(std::string text) : TErrvaneAbstractMapParser(std::move(text)) {
  Parse();
  lines_.shrink_to_fit();
  procs_.shrink_to_fit();
}

void TErrvaneMapScanner::SegmentItem(const TErrvaneMapAddress& address, std::uint32_t length, std::size_t unitName,
                                     std::size_t) {
  // Code only: the look-ups answer code addresses.
  if (address.Segment != 1 || unitName == kNoName) return;
  // Added in 64 bits and capped, so a segment reaching past 4 GB does not wrap to a small end.
  std::uint64_t end = static_cast<std::uint64_t>(address.Offset) + length;
  if (end > 0xFFFFFFFFu) end = 0xFFFFFFFFu;
  segments_.push_back({address.Offset, static_cast<std::uint32_t>(end), unitName});
  if (end > highest_) highest_ = static_cast<std::uint32_t>(end);
}

void TErrvaneMapScanner::PublicsByValueItem(const TErrvaneMapAddress& address, std::size_t name) {
  if (address.Segment == 1 && name != kNoName) procs_.push_back({address.Offset, name});
}

// The file gets its offset from the unit's first accepted row, in LineNumbersItem. Without such a
// row, the next heading replaces the position and no entry is made.
void TErrvaneMapScanner::LineNumberUnitItem(std::size_t, std::size_t unitFileName) { pendingFile_ = unitFileName; }

void TErrvaneMapScanner::LineNumbersItem(std::uint32_t line, const TErrvaneMapAddress& address) {
  const std::uint32_t offset = address.Offset;
  // Offsets must climb strictly, which keeps lines_ and sources_ sorted for Nearest: after 0x40
  // and 0x48, a row at 0x44 or 0x48 is counted and dropped. So are offset 0, offsets from
  // 0x80000000 up, those above highest_ and those in another segment than the last accepted row.
  // The first row is taken unchecked.
  if (haveLast_ && (offset == 0 || static_cast<std::int32_t>(offset) < 0 || offset > highest_ ||
                    address.Segment != lastSegment_ || offset <= lastOffset_)) {
    ++rejected_;
    return;
  }
  haveLast_ = true;
  lastSegment_ = address.Segment;
  lastOffset_ = offset;
  lines_.push_back({offset, line});
  if (pendingFile_ != kNoName) {
    sources_.push_back({offset, pendingFile_});
    pendingFile_ = kNoName;
  }
}

// Needs ascending offsets. With 0x10, 0x20, 0x40 and key 0x30, the first probe sets `below` to 1,
// the second is too high, and 1 is returned. An empty table gives -1, as hi starts there.
std::ptrdiff_t TErrvaneMapScanner::Nearest(const std::vector<TItem>& items, std::uint32_t key) {
  std::ptrdiff_t lo = 0, hi = static_cast<std::ptrdiff_t>(items.size()) - 1, below = -1;
  while (lo <= hi) {
    std::ptrdiff_t mid = lo + (hi - lo) / 2;
    if (items[static_cast<std::size_t>(mid)].Offset == key) return mid;
    if (items[static_cast<std::size_t>(mid)].Offset < key) {
      below = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return below;
}

std::int64_t TErrvaneMapScanner::ModuleStartFromAddr(std::uint32_t a) const {
  // End itself still matches, so an address where two segments touch fits both, and the scan from
  // the back picks the one listed later: with 0x0-0x100 and then 0x100-0x200, 0x100 belongs to the
  // second.
  for (std::size_t i = segments_.size(); i-- > 0;)
    if (segments_[i].Start <= a && a <= segments_[i].End) return segments_[i].Start;
  return -1;
}

AnsiString TErrvaneMapScanner::ModuleNameFromAddr(std::uint32_t a) const {
  for (std::size_t i = segments_.size(); i-- > 0;)
    if (segments_[i].Start <= a && a <= segments_[i].End) return NameText(segments_[i].Name);
  return {};
}

AnsiString TErrvaneMapScanner::ProcNameFromAddr(std::uint32_t a, std::uint32_t& offset) const {
  offset = 0;
  std::ptrdiff_t i = Nearest(procs_, a);
  std::int64_t start = ModuleStartFromAddr(a);
  // An entry below the start of the segment belongs to other code, so the address gets no name
  // instead of a foreign one, and `offset` stays 0.
  if (i < 0 || start < 0 || procs_[static_cast<std::size_t>(i)].Offset < start) return {};
  offset = a - procs_[static_cast<std::size_t>(i)].Offset;
  return NameText(procs_[static_cast<std::size_t>(i)].Value);
}

std::int32_t TErrvaneMapScanner::LineNumberFromAddr(std::uint32_t a, std::uint32_t& offset) const {
  offset = 0;
  std::ptrdiff_t i = Nearest(lines_, a);
  std::int64_t start = ModuleStartFromAddr(a);
  if (i < 0 || start < 0 || lines_[static_cast<std::size_t>(i)].Offset < start) return 0;
  offset = a - lines_[static_cast<std::size_t>(i)].Offset;
  return static_cast<std::int32_t>(lines_[static_cast<std::size_t>(i)].Value);
}

AnsiString TErrvaneMapScanner::SourceNameFromAddr(std::uint32_t a) const {
  std::ptrdiff_t i = Nearest(sources_, a);
  std::int64_t start = ModuleStartFromAddr(a);
  // An address ahead of its unit's first row finds an earlier entry; the start check refuses that
  // one when it lies outside the segment.
  if (i < 0 || start < 0 || sources_[static_cast<std::size_t>(i)].Offset < start) return {};
  return NameText(sources_[static_cast<std::size_t>(i)].Value);
}

TErrvaneDebugInfoMap::TErrvaneDebugInfoMap(std::uintptr_t module, const AnsiString& fileName)
    : TErrvaneDebugInfoSource(module) {
  std::string text;
  // scanner_ stays null when the file cannot be read. The look-ups dereference it unchecked, so
  // IsValid has to be asked first.
  if (!fileName.empty() && ReadWholeFile(ChangeFileExtension(fileName, ".map"), text))
    scanner_ = std::make_unique<TErrvaneMapScanner>(std::move(text));
}

TErrvaneDebugInfoMap::TErrvaneDebugInfoMap(std::uintptr_t module, std::string text, TFromData)
    : TErrvaneDebugInfoSource(module), scanner_(std::make_unique<TErrvaneMapScanner>(std::move(text))) {}

bool CreateDebugInfoSource(std::uintptr_t module, const AnsiString& fileName,
                           std::unique_ptr<TErrvaneDebugInfoSource>& source) {
  if (source) return false;
  // In this order; each rejected one is freed before the next is tried.
  for (int kind = 0; kind < 3; ++kind) {
    std::unique_ptr<TErrvaneDebugInfoSource> c;
    if (kind == 0) c = std::make_unique<TErrvaneDebugInfoMap>(module, fileName);
    if (kind == 1) c = std::make_unique<TErrvaneDebugInfoTD32>(module, fileName);
    if (kind == 2) c = std::make_unique<TErrvaneDebugInfoWexkit>(module, fileName);
    if (c->IsValid()) {
      source = std::move(c);
      return true;
    }
  }
  return false;
}

}  // namespace errvane
