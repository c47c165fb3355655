/*
 * Keeps the process-wide list of loaded modules and turns a code address into the unit, class,
 * procedure and line text of a stack entry. A module is registered from its file facts, its export
 * table and the data found in its resource or at the end of its file; a debug source is opened
 * only when that data cannot be loaded. A look-up finds the module's record, makes it again if it
 * is outdated, then tries the debug block, the debug source and the exports in that order. The
 * list's recursive lock guards the records, a second lock the shared cipher key.
 */
#include "crashreport/intercept/ErrvaneModules.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstring>

#include "crashreport/intercept/ErrvaneDebugInfo.h"
#include "crashreport/intercept/ErrvaneHook.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#ifndef ERRVANE_NO_ZLIB
#include "crashreport/report/ErrvaneZip.h"
#endif
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneBase64.h"
#include "crashreport/report/ErrvaneEncrypt.h"
#include "framework/os/Os.h"

namespace errvane {

// GetAddressLocation reduces a hit in one of these units to a plain module entry. Names are
// compared without regard to case against what UnitName returns, including any extension it adds.
std::vector<AnsiString> LibraryUnitNames;

TErrvaneModuleInfo::TErrvaneModuleInfo() = default;
TErrvaneModuleInfo::~TErrvaneModuleInfo() = default;

// ---- List ------------------------------------------------------------------------------

std::size_t TErrvaneModulesList::Count() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return items_.size();
}

// The list owns the record. The pointer stays good while records are added or sorted, as only the
// owning pointers move, but it ends with Delete. An index past the end gives null.
TErrvaneModuleInfo* TErrvaneModulesList::GetItem(std::size_t index) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return index < items_.size() ? items_[index].get() : nullptr;
}

void TErrvaneModulesList::Add(std::unique_ptr<TErrvaneModuleInfo> info) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  items_.push_back(std::move(info));
}

// The record leaves the list under the lock and is taken apart after this scope has released it. A
// caller that already holds the recursive lock, such as Clear, still holds it then.
void TErrvaneModulesList::Delete(std::size_t index) {
  std::unique_ptr<TErrvaneModuleInfo> taken;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (index >= items_.size()) return;
    taken = std::move(items_[index]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  if (taken) {
    taken->Functions.clear();
    taken->DebugSource.reset();
    taken->DebugBlock.clear();
    taken->DebugUnits.Reset();
  }
}

void TErrvaneModulesList::Clear() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  while (!items_.empty()) Delete(0);
}

void TErrvaneModulesList::SortByHandle() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Indices change here, record addresses do not. Add appends without regard to this order, so the
  // list is sorted only until the next registration.
  std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) { return a->Handle < b->Handle; });
}

TErrvaneModulesList& ModuleRegistry() {
  static TErrvaneModulesList* registry = new TErrvaneModulesList;  // lives until the process ends
  return *registry;
}

// ---- Block reading ---------------------------------------------------------------------

namespace {

// Reads little-endian values from a byte range; every read is checked against the end.
struct TReader {
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Pos = 0;

  // Callers set Pos themselves in places, so a position past the end counts as nothing left
  // instead of wrapping round to a huge size.
  std::size_t Left() const { return Pos <= Size ? Size - Pos : 0; }
  bool Bytes(void* out, std::size_t n) {
    // Comparing with what is left, instead of adding n to Pos, keeps a huge n from wrapping. A
    // failed read leaves both Pos and the output untouched.
    if (n > Left()) return false;
    if (n) std::memcpy(out, Data + Pos, n);
    Pos += n;
    return true;
  }
  bool Skip(std::size_t n) {
    if (n > Left()) return false;
    Pos += n;
    return true;
  }
  bool U8(std::uint8_t& v) { return Bytes(&v, 1); }
  bool U16(std::uint16_t& v) {
    std::uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    v = static_cast<std::uint16_t>(b[0] | b[1] << 8);
    return true;
  }
  bool U32(std::uint32_t& v) {
    std::uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    v = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return true;
  }
  bool F64(double& v) {
    std::uint8_t b[8];
    if (!Bytes(b, 8)) return false;
    std::uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = u << 8 | b[i];
    std::memcpy(&v, &u, 8);
    return true;
  }
};

// One name of the debug block, made readable with the module's key; the cipher is keyed
// by the caller (under gCipherLock) before the first name.
bool ReadName(TReader& r, const TErrvaneNameKey& key, AnsiString& name, bool* wasEnciphered = nullptr) {
  name.clear();
  bool enciphered = false;
  for (int part = 0; part < 256; ++part) {
    std::uint8_t len = 0;
    if (!r.U8(len)) return false;
    // From version 502 a name is a chain of parts: the top bit of the length byte says that
    // another part follows, the low seven bits give the length. In readable form, 0x83 Foo 0x02 Go
    // is the name Foo.Go. An empty first part gives a name that begins with a dot, which
    // FindInUnit takes to mean the same class as before.
    bool more = key.Version >= 502 && (len & 0x80);
    if (key.Version >= 502) len &= 0x7F;
    std::string bytes(len, '\0');
    if (!r.Bytes(bytes.data(), len)) return false;
    // Names before version 500 are only XORed with a fixed byte and need no password. Later ones
    // without a fitting password are kept part by part as a question mark and Base64 text.
    if (key.Version < 500) {
      for (char& ch : bytes) ch = static_cast<char>(static_cast<std::uint8_t>(ch) ^ kErrvaneOldNameKey);
    } else if (key.PasswordValid) {
      DecipherBuffer(bytes.data(), bytes.data(), bytes.size());
    } else if (!bytes.empty()) {
      bytes = "?" + Base64EncodeString(bytes);
      enciphered = true;
    }
    if (part) name += '.';
    name += bytes;
    if (!more) break;
  }
  if (wasEnciphered) *wasEnciphered = enciphered;
  return true;
}

// Skips one name of the debug block (all its parts).
bool SkipName(TReader& r, std::uint16_t version) {
  // Must step over exactly the bytes ReadName would read, because the unit numbers and line
  // records behind a name are found only from where this ends.
  for (int part = 0; part < 256; ++part) {
    std::uint8_t len = 0;
    if (!r.U8(len)) return false;
    bool more = version >= 502 && (len & 0x80);
    if (version >= 502) len &= 0x7F;
    if (!r.Skip(len)) return false;
    if (!more) return true;
  }
  return true;
}

using TUnitHeader = TErrvaneBlockUnits::TUnit;

// The unit's numbers; its name is deciphered only for the unit that answers.
bool ReadUnitHeader(TReader& r, const TErrvaneNameKey& key, TUnitHeader& u) {
  u.NamePos = r.Pos;
  if (!SkipName(r, key.Version)) return false;
  std::uint32_t first = 0, next = 0;
  // These four values and the name's length byte make up the 17 bytes that ReadBlockUnits counts
  // on. The last value is the size of the line records, counted from the end of this header.
  if (!r.U32(first) || !r.U32(u.Start) || !r.U32(u.Size) || !r.U32(next)) return false;
  u.FirstLine = static_cast<std::int32_t>(first);
  u.LinesPos = r.Pos;
  if (next > r.Left()) return false;
  u.NextPos = r.Pos + next;
  return true;
}

AnsiString UnitName(const std::uint8_t* block, std::size_t size, const TUnitHeader& u, const TErrvaneNameKey& key) {
  TReader r{block, size, u.NamePos};
  AnsiString name;
  bool enciphered = false;
  if (!ReadName(r, key, name, &enciphered)) return {};
  // Without the password the text gets a p after its question mark: ?QUJD becomes ?pQUJD. A
  // readable name gets the unit extension only when it has no dot yet. Names before version 500
  // stay as ReadName gives them.
  if (key.Version >= 500) {
    if (!key.PasswordValid) {
      name.insert(name.empty() ? 0 : 1, 1, 'p');
    } else if (!enciphered && name.find('.') == AnsiString::npos) {
      name += kErrvaneUnitExtension;
    }
  }
  return name;
}

// Decodes the line records of one unit; true when the code offset was found.
bool FindInUnit(const std::uint8_t* block, const TUnitHeader& u, std::uint32_t a, const TErrvaneNameKey& key,
                const TProcFrameProbe& probe, TErrvaneBlockLocation& loc) {
  // The reader ends at the unit's NextPos, so a damaged record cannot run on into the next unit.
  // Line and offset are kept in 64 bits, so adding up many steps does not wrap.
  TReader r{block, u.NextPos, u.LinesPos};
  std::int64_t line = u.FirstLine;
  std::uint64_t offset = u.Start;
  const std::uint64_t unitEnd = static_cast<std::uint64_t>(u.Start) + u.Size;
  bool haveProc = false;
  std::int64_t procLine = 0;
  std::uint32_t procOffset = 0;
  // Where the names of the procedures passed stand: only the one that holds the address is
  // deciphered (with those before it that its class is taken from), not each one on the way
  // (a unit of thousands of procedures made every look-up in it slow).
  std::vector<std::size_t> procNames;

  auto fill = [&] {
    loc.UnitName = UnitName(block, u.NextPos, u, key);
    loc.Line = static_cast<std::int32_t>(line);
    loc.HasProc = haveProc;
    loc.LineInProc = 0;
    if (haveProc) {
      // A name that begins with "." keeps the class of the name before it.
      AnsiString className, procName;
      bool named = false;
      // Walks back from the last procedure passed, the one that holds the address. After
      // TA.Create, .Run and .Stop, an address in Stop gives the procedure Stop, then goes back
      // over .Run to TA.Create for the class TA. A name without a dot ends the walk with no class.
      for (std::size_t i = procNames.size(); i-- > 0;) {
        AnsiString name;
        TReader at{block, u.NextPos, procNames[i]};
        // SkipName has already stepped over this name within the same bounds, so the read cannot
        // run out of bytes.
        ReadName(at, key, name);
        const bool sameClass = !name.empty() && name[0] == '.';
        std::size_t dot = sameClass ? 0 : name.find('.');
        if (!named) {
          procName = sameClass ? name.substr(1) : dot == AnsiString::npos ? name : name.substr(dot + 1);
          named = true;
        }
        if (sameClass) continue;
        if (dot != AnsiString::npos) className = name.substr(0, dot);
        break;
      }
      if (!procName.empty() && procName[0] == '@') procName[0] = '_';
      loc.ClassName = className;
      loc.ProcName = procName;
      loc.ProcOffset = procOffset;
      std::int64_t first = procLine;
      bool framed = probe && probe(procOffset);
      if (procName == "Finalization" || (procName != "Initialization" && !framed)) first -= 1;
      loc.LineInProc = line > first ? static_cast<std::uint32_t>(line - first) : 0;
    }
    return true;
  };

  while (r.Left() > 0) {
    std::uint8_t f = 0;
    if (!r.U8(f)) return false;
    std::uint32_t lineStep = 0, codeStep = 0;
    bool newProc = false;
    if (!(f & 1)) {
      lineStep = (f >> 6) + 1u;
      codeStep = ((f >> 1) & 31u) + 1u;
    } else if (!(f & 2)) {
      // Still one byte, but a new procedure starts after the step and both steps end at 8: 0x2D
      // gives line step 2 and code step 4.
      lineStep = (f >> 5) + 1u;
      codeStep = ((f >> 2) & 7u) + 1u;
      newProc = true;
    } else if (f & 8) {
      std::uint32_t v = 0;
      if (!r.U32(v)) return false;
      // The low four bits are dropped. Of the other 28, the low 16 hold the line step and the high
      // 12 the code step, each less one. One reserved value says, after version 422, that two
      // 16-bit steps follow instead. Code bits of 4095 mean that only the line moves.
      std::uint32_t w = v >> 4;
      if (w == 0x0FFEFFFEu && key.Version > 422) {
        std::uint16_t l = 0, c = 0;
        if (!r.U16(l) || !r.U16(c)) return false;
        lineStep = l + 1u;
        codeStep = c + 1u;
      } else {
        lineStep = (w & 0xFFFFu) + 1u;
        codeStep = (w >> 16) == 4095 ? 0u : (w >> 16) + 1u;
      }
      newProc = (f & 4) != 0;
    } else {
      std::uint16_t z = 0;
      if (!r.U16(z)) return false;
      // Five bits of line step and seven of code step; the low four are unused. 0x1230 gives line
      // step 3 and code step 36.
      lineStep = (z >> 11) + 1u;
      codeStep = ((z >> 4) & 127u) + 1u;
      newProc = (f & 4) != 0;
    }
    std::uint64_t next = offset + codeStep;
    // Tested before the step is applied, since the range from offset to next still belongs to the
    // current line and procedure. A code step of 0 makes an empty range that no address can hit.
    if (a >= offset && a < next) return fill();
    line += lineStep;
    offset = next;
    // The name follows its record. Line and offset have already moved on, so the procedure starts
    // at the new position, not at the range just tested.
    if (newProc) {
      procNames.push_back(r.Pos);
      if (!SkipName(r, key.Version)) return false;
      haveProc = true;
      procLine = line;
      procOffset = static_cast<std::uint32_t>(offset);
    }
  }
  // Code after the last record, up to the unit's end, belongs to the last line reached.
  if (a >= offset && a < unitEnd) return fill();
  return false;
}

// Setting the cipher key and deciphering with it must happen under one hold of this lock.
// FindBlockLocation also fills and reads the kept unit index under it and calls the probe while
// holding it. A probe must therefore not call back into FindBlockLocation, nor take the registry
// lock, which FindModuleInfo takes before this one.
std::mutex gCipherLock;

}  // namespace

std::uint16_t NormalizeDataVersion(std::uint16_t version) {
  // Maps 600, 601 and 602 to 6000, 6001 and 6002, so that the checks for 6000 and later hold for
  // them too.
  if (version >= 600 && version <= 602) return static_cast<std::uint16_t>(version - 600 + 6000);
  return version;
}

bool IsCompatibleDataVersion(std::uint16_t version) { return version >= 6100 && version <= 6200; }

namespace {

// Reads the unit records of the block in their order, up to its end or the first damaged
// record (a look-up reaching that record found nothing before it either).
void ReadBlockUnits(const std::uint8_t* block, std::size_t size, const TErrvaneNameKey& key,
                    std::vector<TUnitHeader>& units) {
  units.clear();
  TReader r{block, size};
  // Data of these versions has a sized section before the unit count, which is stepped over.
  if (key.Version >= 405 && key.Version <= 499) {
    std::uint32_t skip = 0;
    if (!r.U32(skip) || !r.Skip(skip)) return;
  }
  std::uint32_t count = 0;
  if (!r.U32(count)) return;
  // A unit record takes at least 17 bytes: a larger count is damage.
  if (count > r.Left() / 17) return;
  units.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    TUnitHeader unit;
    if (!ReadUnitHeader(r, key, unit)) return;
    units.push_back(unit);
    // Jumps over the unit's line records, which are decoded only when a look-up falls into the
    // unit.
    r.Pos = unit.NextPos;
  }
}

}  // namespace

bool FindBlockLocation(const std::uint8_t* block, std::size_t size, std::uint32_t codeOffset,
                       const TErrvaneNameKey& key, const TProcFrameProbe& probe, TErrvaneBlockLocation& location,
                       TErrvaneBlockUnits* units) {
  if (!block) return false;
  std::lock_guard<std::mutex> g(gCipherLock);
  // Another module's look-up may have keyed the cipher: key it for this module every time.
  if (key.Version >= 500 && key.PasswordValid) SetCipherKey(key.Password);
  TErrvaneBlockUnits scratch;
  TErrvaneBlockUnits& kept = units ? *units : scratch;
  // The kept index is recognised only by the block's address, size and version. New data can land
  // at the same address with the same size, so whoever replaces a module's DebugBlock must also
  // reset its DebugUnits, as the loaders here do.
  if (!kept.Read || kept.Block != block || kept.BlockSize != size || kept.Version != key.Version) {
    kept.Reset();
    ReadBlockUnits(block, size, key, kept.Units);
    kept.Block = block;
    kept.BlockSize = size;
    kept.Version = key.Version;
    kept.Read = true;
  }
  const std::vector<TUnitHeader>& all = kept.Units;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const TUnitHeader& unit = all[i];
    if (!unit.Contains(codeOffset)) continue;
    // Included source files nest inside the unit's range: the last of the following units
    // that starts inside the range and also holds the address wins; the unit itself when
    // none does.
    const TUnitHeader* best = &unit;
    const std::uint64_t end = static_cast<std::uint64_t>(unit.Start) + unit.Size;
    // With a unit at 0x100 of size 0x100 and an included one at 0x140 of size 0x20, offset 0x150
    // goes to the included one and 0x180 to the outer one.
    for (std::size_t j = i + 1; j < all.size() && all[j].Start < end; ++j)
      if (all[j].Contains(codeOffset)) best = &all[j];
    if (FindInUnit(block, *best, codeOffset, key, probe, location)) return true;
  }
  return false;
}

bool ParseAppendedData(const std::uint8_t* tail, std::size_t tailSize, TErrvaneDataBlock& block) {
  if (!tail || tailSize < 8) return false;
  // The data is found from its end: the last eight bytes hold the payload size and the magic. In a
  // tail of 108 bytes with a size of 60, the payload is bytes 40 to 99. These two reads cannot
  // fail, since eight bytes are known to be there.
  TReader end{tail, tailSize, tailSize - 8};
  std::uint32_t s = 0, magic = 0;
  end.U32(s);
  end.U32(magic);
  if (magic != kErrvaneDataMagic && magic != kErrvaneDataMagicOld) return false;
  if (s > tailSize - 8) return false;
  TReader r{tail, tailSize - 8, tailSize - 8 - s};
  std::uint16_t version = 0;
  if (!r.U16(version) || !r.F64(block.BuildDate)) return false;
  block.Version = NormalizeDataVersion(version);
  // Data newer than this code knows is refused as a whole. A false result can leave the block
  // partly filled, so callers must not use it then.
  if (block.Version > kErrvaneDataVersion) return false;
  if (block.Version >= 6000 && (!r.U8(block.OptionBytes[0]) || !r.U8(block.OptionBytes[1]))) return false;
  // The options stream carries no size: it ends where the options end.
  try {
    std::string rest(reinterpret_cast<const char*>(tail + r.Pos), r.Left());
    TErrvaneModuleOptions scratch("");
    // Loaded into a throwaway object to learn how many bytes the options take, since the debug
    // block's size stands right behind them. Options that throw make the whole data count as
    // unusable.
    std::size_t used = scratch.LoadFromStream(rest, block.Version);
    if (used > r.Left()) return false;
    block.Options = rest.substr(0, used);
    r.Pos += used;
  } catch (...) {
    return false;
  }
  std::uint32_t d = 0;
  if (!r.U32(d) || d > r.Left()) return false;
  block.DebugBlock.assign(tail + r.Pos, tail + r.Pos + d);
  return true;
}

bool ParseResourceData(const std::uint8_t* data, std::size_t size, const AnsiString& password, bool light,
                       TErrvaneResourceData& out) {
#ifdef ERRVANE_NO_ZLIB
  // Without zlib this replaces the inflate routine. Its empty result makes data of version 500 and
  // later fail at the options, while older data, which is not inflated here, still parses.
  auto InflateBuffer = [](const void*, std::size_t, std::size_t) { return std::vector<std::uint8_t>(); };
#endif
  constexpr std::size_t kInflateLimit = 64u << 20;
  TReader r{data, size};
  std::uint32_t magic = 0;
  std::uint16_t version = 0;
  if (!data || !r.U32(magic) || (magic != kErrvaneDataMagic && magic != kErrvaneDataMagicOld)) return false;
  if (!r.U16(version) || !r.F64(out.BuildDate)) return false;
  out.Version = NormalizeDataVersion(version);
  if (out.Version > kErrvaneDataVersion) return false;
  if (out.Version >= 6000 && (!r.U8(out.OptionBytes[0]) || !r.U8(out.OptionBytes[1]))) return false;
  if (out.Version >= 500) {
    std::uint32_t a = 0, b = 0;
    // Two sized sections follow: the symbol table, which is skipped here and read by
    // FindDataSymbolIn, then the compressed options. Light mode stops after the options and so
    // needs no password.
    if (!r.U32(a) || !r.Skip(a) || !r.U32(b) || b > r.Left()) return false;
    std::vector<std::uint8_t> options = InflateBuffer(data + r.Pos, b, kInflateLimit);
    if (options.empty()) return false;
    out.Options.assign(options.begin(), options.end());
    r.Pos += b;
    if (light) return true;
    std::uint8_t check[4];
    if (!r.Bytes(check, 4)) return false;
    {
      std::lock_guard<std::mutex> g(gCipherLock);
      // The password fits when the four check bytes decipher to one of the two magics. A wrong one
      // is no failure: parsing goes on with PasswordValid false, and the names later appear in
      // their enciphered form.
      SetCipherKey(password);
      DecipherBuffer(check, check, 4);
    }
    std::uint32_t value = static_cast<std::uint32_t>(check[0]) | static_cast<std::uint32_t>(check[1]) << 8 |
                          static_cast<std::uint32_t>(check[2]) << 16 | static_cast<std::uint32_t>(check[3]) << 24;
    out.PasswordValid = value == kErrvaneDataMagic || value == kErrvaneDataMagicOld;
  } else if (out.Version < 450 || light) {
    return true;
  }
  // Data before version 500 yields its version and build date here, but no options and no debug
  // block.
  if (out.Version < 500) return true;
  std::vector<std::uint8_t> rest = InflateBuffer(data + r.Pos, r.Left(), kInflateLimit);
  if (rest.empty()) return false;
  TReader d{rest.data(), rest.size()};
  std::uint32_t debugSize = 0;
  if (!d.U32(debugSize) || debugSize > d.Left()) return false;
  // The inflated data begins with the block's 32-bit size, so the block itself starts four bytes
  // in. Its names stay enciphered until a look-up needs them.
  out.DebugBlock.assign(rest.begin() + 4, rest.begin() + 4 + debugSize);
  out.HasDebugBlock = debugSize > 0;
  return true;
}

bool FindDataSymbolIn(const std::uint8_t* data, std::size_t size, std::uint8_t id, std::uint32_t& offset) {
  TReader r{data, size};
  std::uint32_t magic = 0, tableSize = 0;
  std::uint16_t version = 0;
  if (!data || !r.U32(magic) || (magic != kErrvaneDataMagic && magic != kErrvaneDataMagicOld)) return false;
  if (!r.U16(version) || !r.Skip(8)) return false;
  version = NormalizeDataVersion(version);
  if (version < 500) return false;
  if (version >= 6000 && !r.Skip(2)) return false;
  if (!r.U32(tableSize) || tableSize > r.Left()) return false;
  TReader t{data, r.Pos + tableSize, r.Pos};
  std::uint8_t entry[9];
  // Each entry is nine bytes: the id, a little-endian offset and four bytes not used here. An
  // entry starting 07 34 12 00 00 gives id 7 the offset 0x1234. The first match wins, and a
  // leftover shorter than nine bytes ends the search.
  while (t.Bytes(entry, 9)) {
    if (entry[0] == id) {
      offset = static_cast<std::uint32_t>(entry[1]) | static_cast<std::uint32_t>(entry[2]) << 8 |
               static_cast<std::uint32_t>(entry[3]) << 16 | static_cast<std::uint32_t>(entry[4]) << 24;
      return true;
    }
  }
  return false;
}

std::uintptr_t FindDataSymbol(std::uintptr_t module, std::uint8_t id) {
  std::string resource;
  std::uint32_t offset = 0;
  if (!ReadDataResource(module, resource) ||
      !FindDataSymbolIn(reinterpret_cast<const std::uint8_t*>(resource.data()), resource.size(), id, offset))
    return 0;
  // Table offsets count from the start of the code section, as those in the debug block do.
  return module + kCodeSectionOffset + offset;
}

bool ReadAppendedData(const AnsiString& fileName, TErrvaneDataBlock& block) {
  using namespace fw::os;
  FileHandle h = FileCreate(AnsiToWide(fileName), kGenericRead, kShareRead | kShareWrite, Disposition::OpenExisting);
  if (h == kInvalidFile) return false;
  std::int64_t size = FileGetSize(h);
  bool ok = false;
  std::uint8_t trailer[8];
  // The trailer is read first and the payload only when magic and size fit, so a file without
  // appended data costs one small read and a false size cannot ask for a buffer larger than the
  // file.
  if (size >= 8 && FileReadAt(h, size - 8, trailer, 8) == 8) {
    std::uint32_t s = static_cast<std::uint32_t>(trailer[0]) | static_cast<std::uint32_t>(trailer[1]) << 8 |
                      static_cast<std::uint32_t>(trailer[2]) << 16 | static_cast<std::uint32_t>(trailer[3]) << 24;
    std::uint32_t magic = static_cast<std::uint32_t>(trailer[4]) | static_cast<std::uint32_t>(trailer[5]) << 8 |
                          static_cast<std::uint32_t>(trailer[6]) << 16 | static_cast<std::uint32_t>(trailer[7]) << 24;
    if ((magic == kErrvaneDataMagic || magic == kErrvaneDataMagicOld) && s <= size - 8) {
      std::vector<std::uint8_t> tail(static_cast<std::size_t>(s) + 8);
      if (FileReadAt(h, size - 8 - s, tail.data(), static_cast<std::int64_t>(tail.size())) ==
          static_cast<std::int64_t>(tail.size()))
        ok = ParseAppendedData(tail.data(), tail.size(), block);
    }
  }
  FileClose(h);
  return ok;
}

// ---- Registry --------------------------------------------------------------------------

bool LoadResourceData(TErrvaneModuleInfo& info, const std::string& resource) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(resource.data());
  const bool light = LightMode();
  // The password that deciphers the names: first the module's own answer (its exported
  // request), then, when that does not fit and the module is another one, this module's.
  AnsiString password;
  if (!light) password = RequestModulePassword(info.Handle, info.Handle == ThisModule());
  TErrvaneResourceData data;
  if (!ParseResourceData(bytes, resource.size(), password, light, data)) return false;
  // The second password is tried on a separate object, so the first result stands if that parse
  // fails.
  if (!light && !data.PasswordValid && info.Handle != ThisModule()) {
    password = RequestModulePassword(info.Handle, true);
    TErrvaneResourceData again;
    if (ParseResourceData(bytes, resource.size(), password, light, again)) data = std::move(again);
  }
  try {
    // Filled apart and moved in only after loading has succeeded: if it throws, the record keeps
    // the options RegisterModule gave it.
    auto options = std::make_unique<TErrvaneModuleOptionsEx>(info.FileName);
    // Set quietly: the module's options are published once they are loaded, not before.
    options->BeginUpdate();
    options->SetOwnerModuleHandle(info.Handle);
    options->EndUpdate();
    if (!data.Options.empty()) options->LoadFromStream(data.Options, data.Version);
    info.Options = std::move(options);
  } catch (const std::exception&) {
    return false;
  }
  info.Password = password;
  info.DataVersion = data.Version;
  info.BuildDate = data.BuildDate;
  info.PasswordValid = data.PasswordValid;
  info.HasDebugBlock = data.HasDebugBlock;
  info.DebugBlock = std::move(data.DebugBlock);
  info.DebugUnits.Reset();
  if (info.Handle != ThisModule()) info.Options->LoadShared();
  return true;
}

bool LoadModuleData(TErrvaneModuleInfo& info) {
  std::string resource;
  // Once a resource exists it decides the outcome: if it cannot be parsed, the appended data is
  // not tried.
  if (ReadDataResource(info.Handle, resource)) return LoadResourceData(info, resource);
  TErrvaneDataBlock block;
  if (!ReadAppendedData(info.FileName, block)) return false;
  try {
    auto options = std::make_unique<TErrvaneModuleOptionsEx>(info.FileName);
    // Set quietly: the module's options are published once they are loaded, not before.
    options->BeginUpdate();
    options->SetOwnerModuleHandle(info.Handle);
    options->EndUpdate();
    options->LoadFromStream(block.Options, block.Version);
    info.Options = std::move(options);
  } catch (const std::exception&) {
    return false;
  }
  // Appended data carries no password check, so Password and PasswordValid stay as RegisterModule
  // set them.
  info.DataVersion = block.Version;
  info.BuildDate = block.BuildDate;
  if (!LightMode()) {
    info.HasDebugBlock = !block.DebugBlock.empty();
    info.DebugBlock = std::move(block.DebugBlock);
    info.DebugUnits.Reset();
  }
  // Options another module has published for this one count over the compiled-in ones.
  if (info.Handle != ThisModule()) info.Options->LoadShared();
  return true;
}

namespace {
// While this is on, modules are recorded without export list and debug data. The flag holds for
// the whole process, not just for the thread that set it.
std::atomic<bool> gLightMode{false};

std::uint32_t L32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
const void* At(std::uintptr_t base, std::uint64_t off) { return reinterpret_cast<const void*>(base + off); }

// The image headers of a loaded module, read through the safe reader.
struct TImageHeaders {
  std::uint32_t NtOffset = 0;
  std::uint16_t Characteristics = 0;
  std::uint32_t BaseOfCode = 0, SizeOfCode = 0;
  std::uint32_t ExportRva = 0, ExportSize = 0;
};

bool ReadImageHeaders(std::uintptr_t handle, TImageHeaders& h) {
  std::uint8_t dos[64];
  if (!handle || !SafeRead(At(handle, 0), dos, 64) || dos[0] != 'M' || dos[1] != 'Z') return false;
  h.NtOffset = L32(dos + 0x3C);
  std::uint8_t nt[248];
  if (h.NtOffset == 0 || h.NtOffset > 0x10000000u || !SafeRead(At(handle, h.NtOffset), nt, sizeof nt) ||
      std::memcmp(nt, "PE\0\0", 4) != 0)
    return false;
  // The buffer starts at the PE signature, with the file header at 4 and the optional header at
  // 24, so offset 22 is the characteristics field.
  h.Characteristics = static_cast<std::uint16_t>(nt[22] | nt[23] << 8);
  std::uint16_t magic = static_cast<std::uint16_t>(nt[24] | nt[25] << 8);
  h.SizeOfCode = L32(nt + 24 + 4);
  h.BaseOfCode = L32(nt + 24 + 20);
  // In 64-bit images (magic 0x20B) the data directories begin 16 bytes later than in 32-bit ones.
  // The first of them describes the exports.
  std::size_t dir = magic == 0x20B ? 24 + 112 : 24 + 96;
  h.ExportRva = L32(nt + dir);
  h.ExportSize = L32(nt + dir + 4);
  return true;
}
}  // namespace

void SetLightMode(bool on) { gLightMode = on; }
bool LightMode() { return gLightMode; }

bool IsLibraryModule(std::uintptr_t handle) {
  TImageHeaders h;
  return ReadImageHeaders(handle, h) && (h.Characteristics & 0x2000) != 0;
}

// Gives 0 when the headers cannot be read, 1 for an image not flagged as a DLL (0x2000), 2 for a
// DLL with package resources and 3 for other DLLs.
std::uint8_t GetModuleKind(std::uintptr_t handle) {
  TImageHeaders h;
  if (!ReadImageHeaders(handle, h)) return 0;
  if (!(h.Characteristics & 0x2000)) return 1;
  return HasPackageResources(GetLongModuleFileName(handle)) ? 2 : 3;
}

namespace {
// The resource block's magic and version; false when the module has no such resource or
// it does not start with a magic.
bool DataResourceVersion(std::uintptr_t handle, std::uint16_t& version) {
  std::string resource;
  if (!ReadDataResource(handle, resource) || resource.size() < 6) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(resource.data());
  std::uint32_t magic = L32(p);
  if (magic != kErrvaneDataMagic && magic != kErrvaneDataMagicOld) return false;
  version = static_cast<std::uint16_t>(p[4] | p[5] << 8);
  return true;
}
}  // namespace

bool HasDataResource(std::uintptr_t handle) {
  std::uint16_t version = 0;
  return DataResourceVersion(handle, version);
}
// Reads and parses the whole appended payload, so true means data that parses, not just a magic at
// the end of the file. HasDataBlock comes here only when there is no resource.
bool HasAppendedData(std::uintptr_t handle) {
  TErrvaneDataBlock block;
  return handle && ReadAppendedData(GetLongModuleFileName(handle), block);
}
bool HasDataBlock(std::uintptr_t handle) { return HasDataResource(handle) || HasAppendedData(handle); }
std::uint16_t GetDataVersion(std::uintptr_t handle) {
  std::uint16_t version = 0;
  if (DataResourceVersion(handle, version)) return version;
  TErrvaneDataBlock block;
  return handle && ReadAppendedData(GetLongModuleFileName(handle), block) ? block.Version : 0;
}
bool HasCurrentDataBlock(std::uintptr_t handle) { return GetDataVersion(handle) >= kErrvaneDataVersion; }

bool BuildExportList(std::uintptr_t handle, std::vector<TErrvaneFunctionInfo>& functions) {
  TImageHeaders h;
  if (!ReadImageHeaders(handle, h) || h.ExportRva == 0) return false;
  std::uint8_t dir[40];
  if (!SafeRead(At(handle, h.ExportRva), dir, sizeof dir) || L32(dir) != 0) return false;
  std::uint32_t functionCount = L32(dir + 20), nameCount = L32(dir + 24);
  std::uint32_t addressesRva = L32(dir + 28), namesRva = L32(dir + 32), ordinalsRva = L32(dir + 36);
  std::uint32_t count = std::min(functionCount, nameCount);
  if (count > (1u << 20)) return false;
  std::size_t before = functions.size();
  // The export data (tables and names) is read at once: each separate read of another
  // module's memory costs a round trip to the system. What lies outside it is read on its
  // own.
  std::vector<std::uint8_t> data;
  if (h.ExportSize <= (32u << 20)) {
    data.resize(h.ExportSize);
    data.resize(SafeReadPartial(At(handle, h.ExportRva), data.data(), data.size()));
  }
  auto read = [&](std::uint64_t rva, void* out, std::size_t n) {
    if (rva >= h.ExportRva && rva - h.ExportRva + n <= data.size()) {
      std::memcpy(out, data.data() + (rva - h.ExportRva), n);
      return true;
    }
    return SafeRead(At(handle, rva), out, n);
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t b[4];
    // A hole in the name or ordinal table ends the list but keeps what was found so far. A bad
    // ordinal or address drops only its own entry.
    if (!read(namesRva + 4ull * i, b, 4)) break;
    // The buffer has one byte more than is ever copied, so it stays zero-terminated; longer names
    // are cut at 256 characters.
    char nameBuf[257] = {};
    std::uint32_t nameRva = L32(b);
    std::size_t got;
    if (nameRva >= h.ExportRva && nameRva - h.ExportRva < data.size()) {
      got = std::min<std::size_t>(256, data.size() - (nameRva - h.ExportRva));
      std::memcpy(nameBuf, data.data() + (nameRva - h.ExportRva), got);
    } else {
      got = SafeReadPartial(At(handle, nameRva), nameBuf, 256);
    }
    AnsiString name(nameBuf, strnlen(nameBuf, got));
    // Names and ordinals run in parallel, and the ordinal, not the name's position, indexes the
    // address table. If name 5 has ordinal 12, its address stands 48 bytes into that table.
    if (!read(ordinalsRva + 2ull * i, b, 2)) break;
    std::uint32_t ordinal = static_cast<std::uint32_t>(b[0] | b[1] << 8);
    if (ordinal >= functionCount || !read(addressesRva + 4ull * ordinal, b, 4)) continue;
    std::uint32_t rva = L32(b);
    std::uintptr_t address = handle + rva;
    // An address inside the export data is not code but the text of a forward to another module.
    // It is replaced by the function it leads to, or the entry is left out.
    if (rva >= h.ExportRva && rva - h.ExportRva < h.ExportSize) {
      address = ResolveForwardedExport(handle, name);
      if (!address) continue;
    }
    TErrvaneFunctionInfo f;
    f.Name = name;
    f.Address = address;
    // Size 0 means not measured yet: FindFunctionAt does that on the first look-up. An address
    // below this module's code gets 1 at once, so it is never walked as code.
    f.Size = address < handle + h.BaseOfCode ? 1 : 0;
    functions.push_back(std::move(f));
  }
  // FindFunctionAt does a binary search and needs this order.
  std::sort(functions.begin(), functions.end(),
            [](const TErrvaneFunctionInfo& a, const TErrvaneFunctionInfo& b) { return a.Address < b.Address; });
  return functions.size() > before;
}

bool FindFunctionAt(std::vector<TErrvaneFunctionInfo>& functions, std::uintptr_t address, std::size_t& index) {
  index = 0;
  // Finds the last function that starts at or before the address. With starts 0x1000 and 0x1400,
  // 0x13F0 leads to the first, and counts as found only if that function is longer than 0x3F0
  // bytes.
  auto it = std::upper_bound(functions.begin(), functions.end(), address,
                             [](std::uintptr_t a, const TErrvaneFunctionInfo& f) { return a < f.Address; });
  if (it == functions.begin()) return false;
  --it;
  index = static_cast<std::size_t>(it - functions.begin());
  if (it->Size == 0) {
    // Up to and including the first return; bounded so that a function without one
    // cannot make the walk run through the whole image.
    std::size_t size = CodeSizeToReturn(reinterpret_cast<const void*>(it->Address), 1u << 16);
    // The size is stored in the list, so callers must hold the registry lock. A result of 0
    // becomes 1, which covers only the first byte and keeps the walk from being repeated.
    it->Size = size ? size : 1;
  }
  return address < it->Address + it->Size;
}

void SplitExportName(const AnsiString& name, TErrvaneStackEntry& entry) {
  AnsiString s = name;
  auto splitInto = [&](const AnsiString& text) {
    std::vector<AnsiString> parts;
    std::size_t from = 0;
    for (;;) {
      std::size_t dot = text.find('.', from);
      parts.push_back(text.substr(from, dot == AnsiString::npos ? AnsiString::npos : dot - from));
      if (dot == AnsiString::npos) break;
      from = dot + 1;
    }
    // Two parts are unit and procedure, three are unit, class and procedure. Any other number
    // leaves the entry unchanged.
    if (parts.size() == 2) {
      entry.UnitText = parts[0] + kErrvaneUnitExtension;
      entry.ClassText.clear();
      entry.ProcText = parts[1];
      entry.Kind = kEntryUnit;
    } else if (parts.size() == 3) {
      entry.UnitText = parts[0] + kErrvaneUnitExtension;
      entry.ClassText = parts[1];
      entry.ProcText = parts[2];
      entry.Kind = kEntryUnit;
    }
  };
  // For @Unit@TClass@Run$qqrv, everything from the dollar sign on goes and the at signs become
  // dots, giving Unit.TClass.Run. In a doubled at sign the second belongs to the name: @Unit@@Init
  // becomes Unit._Init. An at sign left at the end by the cut, as in @Unit@TClass@$bctr, is
  // dropped, so TClass then stands as the procedure.
  if (!s.empty() && s[0] == '@' && s.rfind("@$", 0) != 0) {
    std::size_t dollar = s.find('$');
    if (dollar != AnsiString::npos) s.erase(dollar);
    if (!s.empty() && s.back() == '@') s.pop_back();
    s.erase(0, 1);
    std::size_t dd = s.find("@@");
    if (dd != AnsiString::npos) s[dd + 1] = '_';
    for (char& ch : s)
      if (ch == '@') ch = '.';
    splitInto(s);
  } else if (s.find('.') != AnsiString::npos) {
    std::size_t at = s.find('@');
    if (at != AnsiString::npos) s.erase(at);
    splitInto(s);
  } else if (s.empty() || s[0] != '?') {
    entry.ProcText = s;
    entry.Kind = kEntryProc;
  }
  if (!entry.ProcText.empty() && entry.ProcText[0] == '@') entry.ProcText[0] = '_';
}

std::uint32_t FileSizeLow32(const AnsiString& fileName) {
  using namespace fw::os;
  FileHandle h = FileCreate(AnsiToWide(fileName), kGenericRead, kShareRead | kShareWrite | kShareDelete,
                            Disposition::OpenExisting);
  if (h == kInvalidFile) return 0;
  std::int64_t size = FileGetSize(h);
  FileClose(h);
  return size > 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) & 0xFFFFFFFFu) : 0;
}

bool RegisterModule(std::uintptr_t handle, const AnsiString& fileName, bool full) {
  auto info = std::make_unique<TErrvaneModuleInfo>();
  info->Handle = handle;
  info->FileName = fileName;
  // Taken before the module's facts are read, so an unload during the registration makes
  // StillCurrent check this record again.
  info->CheckedAtUnloads = ModuleUnloadCount();
  info->ImageSize = GetModuleImageSize(handle);
  info->Password.clear();
  info->PasswordValid = true;
  info->FileDate = GetFileModifiedDate(fileName);
  ReadVersionFacts(fileName, info->Description, info->Version);
  info->FileSize = FileSizeLow32(fileName);
  info->Options = std::make_unique<TErrvaneModuleOptionsEx>(fileName);
  info->Options->BeginUpdate();
  info->Options->SetOwnerModuleHandle(handle);
  info->Options->EndUpdate();
  bool light = LightMode();
  info->Light = !full || light;
  if (!full || light) {
    info->ModuleKind = 0;
  } else {
    BuildExportList(handle, info->Functions);
    info->ModuleKind = GetModuleKind(handle);
  }
  // Without loadable data the record gets the current version number and no debug block. Light
  // mode still tries to load the options, but opens no debug source.
  if (!full || !LoadModuleData(*info)) {
    info->DataVersion = kErrvaneDataVersion;
    info->BuildDate = 0;
    info->HasDebugBlock = false;
    info->DebugBlock.clear();
    info->DebugUnits.Reset();
    if (full && !light) {
      // Damaged debug data of one module raises the reader's assertion: it goes to the
      // internal error routine and the module is listed without a source, so that neither
      // the registry's lock nor the other modules suffer from it.
      try {
        CreateDebugInfoSource(handle, fileName, info->DebugSource);
      } catch (...) {
        info->DebugSource.reset();
        InternalError("EDebug");
      }
    }
  }
  // Added last, so other threads see only a finished record. FindModuleInfo relies on it standing
  // at the end of the list.
  ModuleRegistry().Add(std::move(info));
  return true;
}

namespace {

bool SameTextAscii(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A module unloaded since it was recorded leaves its record behind; another one loaded at
// the same address would be reported under the old file's name, version and debug data.
bool StillLoaded(const TErrvaneModuleInfo& info) {
  AnsiString now = GetLongModuleFileName(info.Handle);
  return !now.empty() && SameTextAscii(now, info.FileName);
}

// The same, asking the loader (and the file system, for the long name) only when a module
// was unloaded since the record was last found current: look-ups are many, unloads rare.
bool StillCurrent(TErrvaneModuleInfo& info, std::uint64_t unloads) {
  if (info.CheckedAtUnloads == unloads) return true;
  if (!StillLoaded(info)) return false;
  info.CheckedAtUnloads = unloads;
  return true;
}

}  // namespace

void EnumerateModules() {
  TErrvaneModulesList& list = ModuleRegistry();
  list.Lock();
  // Runs backwards so that a deletion does not shift the records still to be checked.
  for (std::size_t i = list.Count(); i-- > 0;)
    if (!StillLoaded(*list.GetItem(i))) list.Delete(i);
  // Turned on and off while the list is locked. FindModuleInfo reads the flag under the same lock,
  // so a look-up on another thread waits and does not take this light mode for its own.
  SetLightMode(true);
  for (std::uintptr_t handle : ListProcessModules()) {
    bool known = false;
    for (std::size_t i = 0, n = list.Count(); i < n && !known; ++i) known = list.GetItem(i)->Handle == handle;
    if (!known) RegisterLoadedModule(handle);
  }
  SetLightMode(false);
  list.SortByHandle();
  list.Unlock();
}

bool RegisterLoadedModule(std::uintptr_t handle) {
  AnsiString name = GetLongModuleFileName(handle);
  if (name.empty()) return false;
  return RegisterModule(handle, name, true);
}

TErrvaneModuleInfo* FindModuleInfo(std::uintptr_t handle) {
  if (!handle) return nullptr;
  const std::uint64_t unloads = ModuleUnloadCount();
  TErrvaneModulesList& list = ModuleRegistry();
  list.Lock();
  TErrvaneModuleInfo* found = nullptr;
  for (std::size_t i = 0, n = list.Count(); i < n; ++i)
    if (list.GetItem(i)->Handle == handle) {
      found = list.GetItem(i);
      // A record made in light mode is completed on its first look-up outside it; one of a
      // module no longer there is made again for the module there now.
      if ((found->Light && !LightMode()) || !StillCurrent(*found, unloads)) {
        // Delete frees the record that found points to, so found is set anew at once. Registration
        // appends, and the lock held since the search keeps the new record last.
        list.Delete(i);
        found = RegisterLoadedModule(handle) ? list.GetItem(list.Count() - 1) : nullptr;
      }
      list.Unlock();
      return found;
    }
  if (RegisterLoadedModule(handle)) found = list.GetItem(list.Count() - 1);
  list.Unlock();
  return found;
}

TErrvaneModuleInfo* FindModuleInfoAt(const void* address) {
  auto a = reinterpret_cast<std::uintptr_t>(address);
  const std::uint64_t unloads = ModuleUnloadCount();
  TErrvaneModulesList& list = ModuleRegistry();
  list.Lock();
  TErrvaneModuleInfo* found = nullptr;
  // A record of a module no longer there is passed over: the look-up by handle below makes
  // it again for the module there now.
  for (std::size_t i = 0, n = list.Count(); i < n && !found; ++i) {
    TErrvaneModuleInfo* m = list.GetItem(i);
    // The comparison with Handle keeps the subtraction from wrapping. Records with an image size
    // of 0 are passed over and can be reached only by handle.
    if (m->ImageSize && a >= m->Handle && a - m->Handle < m->ImageSize && StillCurrent(*m, unloads)) found = m;
  }
  list.Unlock();
  return found ? found : FindModuleInfo(ModuleHandleOfAddress(address));
}

namespace {

AnsiString Short(const AnsiString& s, std::size_t limit = 255) { return s.size() > limit ? s.substr(0, limit) : s; }

AnsiString FileNameOnly(const AnsiString& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == AnsiString::npos ? path : path.substr(slash + 1);
}

}  // namespace

void GetAddressLocation(std::uintptr_t address, std::uint32_t threadId, TErrvaneStackEntry& entry,
                        std::uint8_t stackTag, bool isExplicit) {
  entry = TErrvaneStackEntry{};
  entry.Module = FindModuleInfoAt(reinterpret_cast<const void*>(address));
  entry.StackTag = stackTag;
  entry.IsExplicit = isExplicit ? 1 : 0;
  entry.ThreadId = threadId;
  entry.CodeAddress = address;
  TErrvaneModuleInfo* m = entry.Module;
  bool filled = false;

  // Offsets in the debug block are 32-bit and count from the code section's start, so an address
  // before it or 4 GiB or more past it skips this source.
  if (m && m->HasDebugBlock && address >= m->Handle + kCodeSectionOffset &&
      address - m->Handle - kCodeSectionOffset <= 0xFFFFFFFFu) {
    auto offset = static_cast<std::uint32_t>(address - m->Handle - kCodeSectionOffset);
    TErrvaneNameKey key{m->DataVersion, m->PasswordValid, m->Password};
    std::uintptr_t code = m->Handle + kCodeSectionOffset;
    auto probe = [code](std::uint32_t procOffset) {
      std::uint8_t b[3] = {};
      std::size_t got = SafeReadPartial(reinterpret_cast<const void*>(code + procOffset), b, 3);
      // True for a procedure that begins with push ebp; mov ebp, esp or with push ebx. The partial
      // read lets the one-byte test work even when fewer than three bytes are readable.
      return (got >= 3 && b[0] == 0x55 && b[1] == 0x8B && b[2] == 0xEC) || (got >= 1 && b[0] == 0x53);
    };
    TErrvaneBlockLocation loc;
    if (FindBlockLocation(m->DebugBlock.data(), m->DebugBlock.size(), offset, key, probe, loc, &m->DebugUnits)) {
      filled = true;
      entry.Kind = kEntryLine;
      entry.UnitText = Short(loc.UnitName);
      entry.ClassText = Short(loc.ClassName);
      entry.ProcText = Short(loc.ProcName);
      entry.Line = loc.Line;
      entry.LineInProc = loc.LineInProc;
      // The names are cleared but filled stays true, so the later sources do not put them back.
      // While an internal error is being handled, these units are shown in full.
      if (!InternalErrorRunning() &&
          std::any_of(LibraryUnitNames.begin(), LibraryUnitNames.end(),
                      [&](const AnsiString& u) { return SameTextAscii(u, loc.UnitName); })) {
        entry.Kind = kEntryModule;
        entry.UnitText.clear();
        entry.ClassText.clear();
        entry.ProcText.clear();
        entry.Line = 0;
        entry.LineInProc = 0;
      }
    }
  }

  if (!filled && m && m->DebugSource) {
    TErrvaneLocationInfo info;
    if (m->DebugSource->GetLocationInfo(address, info) && !info.InfoProc.empty()) {
      filled = true;
      entry.CodeAddress = info.InfoAddress;
      entry.UnitText = Short(FileNameOnly(info.InfoSourceFile.empty() ? info.InfoUnit : info.InfoSourceFile));
      std::vector<AnsiString> parts;
      std::size_t from = 0;
      for (;;) {
        std::size_t dot = info.InfoProc.find('.', from);
        parts.push_back(info.InfoProc.substr(from, dot == AnsiString::npos ? AnsiString::npos : dot - from));
        if (dot == AnsiString::npos) break;
        from = dot + 1;
      }
      // Unit.TClass.Run gives class TClass and procedure Run; parts after the third are dropped.
      if (parts.size() >= 3) {
        entry.ClassText = Short(parts[1]);
        entry.ProcText = Short(parts[2]);
      } else if (parts.size() == 2) {
        entry.ProcText = Short(parts[1]);
        // Two parts can be unit and procedure or class and procedure. With the unit text Main.pas,
        // Main.Run gives no class, while TForm.Run gives the class TForm.
        AnsiString unitBase = entry.UnitText.substr(0, entry.UnitText.rfind('.'));
        if (!SameTextAscii(parts[0], unitBase)) entry.ClassText = Short(parts[0]);
      } else {
        entry.ProcText = Short(parts[0]);
      }
      if (!entry.ProcText.empty() && entry.ProcText[0] == '@') entry.ProcText[0] = '_';
      entry.Line = info.InfoLine;
      entry.LineInProc = static_cast<std::uint32_t>(info.InfoLineInProc > 0 ? info.InfoLineInProc : 0);
      // The kind follows the best detail at hand: line, then unit, then procedure, then the module
      // alone.
      entry.Kind = entry.Line ? kEntryLine
                   : !entry.UnitText.empty() ? kEntryUnit
                   : !entry.ProcText.empty() ? kEntryProc
                                             : kEntryModule;
    }
  }

  if (!filled) {
    // Without a module the entry is hidden. With one it stays a module entry unless
    // SplitExportName raises it to unit or procedure.
    entry.Kind = m ? kEntryModule : kEntryHidden;
    entry.CodeAddress = address;
    entry.Line = 0;
    std::size_t index = 0;
    if (m && !m->Functions.empty()) {
      ModuleRegistry().Lock();  // function sizes are filled in on first use
      if (FindFunctionAt(m->Functions, address, index)) SplitExportName(m->Functions[index].Name, entry);
      ModuleRegistry().Unlock();
    }
  }
  // Comes last because the sources above set their own kind; an explicit entry counts as a line
  // entry even without a line number.
  if (isExplicit) entry.Kind = kEntryLine;
}

}  // namespace errvane
