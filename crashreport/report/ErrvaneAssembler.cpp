/*
 * Turns the machine code around an address into report text. It first decodes forward from
 * candidate starts before the address until one run ends exactly on it, then trims that run to ten
 * instructions, prints line by line with name headers, and finally aligns the comments and sizes
 * the caption. Code bytes and names come only through the callbacks of the source, so the same
 * listing code works over any memory; the section builder plugs in this process's memory and
 * module registry. Name look-ups may load a module's debug information under the registry's lock.
 */
#include "crashreport/report/ErrvaneAssembler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "crashreport/intercept/ErrvaneDebugInfo.h"
#include "crashreport/intercept/ErrvaneDisAsm.h"
#include "crashreport/intercept/ErrvaneHook.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneSystemFacts.h"

namespace errvane {

namespace asmsection {

// In bytes, on each side of the address. The listing starts no earlier than address - 70, so long
// instructions can leave fewer than ten before it.
constexpr std::uintptr_t kReach = 70;

bool Readable(const TAssemblerSource& s, std::uintptr_t a) {
  std::uint8_t b;
  return s.Read(a, &b, 1) == 1;
}

// The length of the instruction at the address, 0 when it cannot be decoded.
unsigned LengthAt(const TAssemblerSource& s, std::uintptr_t a, std::uint8_t* opcode = nullptr) {
  std::uint8_t code[kMaxInstructionLength];
  // Near the end of readable memory n is below the buffer size, and the decoder is told so.
  std::size_t n = s.Read(a, code, sizeof code);
  TInstructionInfo info;
  bool ok = s.Code32 ? DecodeInstruction32(code, n, info) : DecodeInstruction64(code, n, info);
  if (!ok || info.Length == 0) return 0;
  // Two-byte opcodes are given as 0, so that one like 0F C8 (bswap) does not fall into the C2 to
  // CB range that ends the listing.
  if (opcode) *opcode = info.TwoByte ? 0 : info.Opcode;
  return info.Length;
}

// Joins unit, class and routine with dots and leaves out empty parts: "Main.cpp", "TForm" and
// "Click" give "Main.TForm.Click". The extension is cut only when its dot follows the last slash,
// so a dot in a folder name stays.
AnsiString Names(const TErrvaneStackEntry& e) {
  AnsiString unit = e.UnitText;
  std::size_t dot = unit.find_last_of('.');
  std::size_t slash = unit.find_last_of("\\/");
  if (dot != AnsiString::npos && (slash == AnsiString::npos || dot > slash)) unit.erase(dot);
  AnsiString out;
  for (const AnsiString* part : {static_cast<const AnsiString*>(&unit), &e.ClassText, &e.ProcText}) {
    if (part->empty()) continue;
    if (!out.empty()) out += ".";
    out += *part;
  }
  return out;
}

// A range test: it relies on the order of the entry kinds' values.
bool IsNamed(std::uint8_t kind) { return kind >= kEntryProc && kind <= kEntryLine; }

AnsiString HexAddress(std::uintptr_t a, bool code32) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llX", code32 ? 8 : static_cast<int>(sizeof(void*) * 2),
                static_cast<unsigned long long>(a));
  return buf;
}

}  // namespace asmsection

using namespace asmsection;

AnsiString AssemblerCaptionText(const AnsiString& captionText, std::size_t width) {
  return captionText + ":\r\n" + AnsiString(std::max(captionText.size() + 1, width), '-');
}

// The source's Read must be set, as it is called without a check; the other callbacks are tested
// before use.
AnsiString BuildAssemblerListing(std::uintptr_t address, const TAssemblerSource& source,
                                 const AnsiString& captionText, AnsiString& caption) {
  std::uint8_t probe[4];
  if (source.Read(address, probe, 4) != 4) return {};

  // The first readable byte within reach before the address.
  std::uintptr_t s = address > kReach ? address - kReach : 0;
  while (s < address && !Readable(source, s)) ++s;
  // The first start from which decoding lands exactly on the address.
  std::uintptr_t start = address;
  int count = 0;
  // x86 instructions cannot be decoded backwards, so each candidate start is tried going forward.
  // The earliest one that fits wins, which gives the longest run. If none fits, start stays at the
  // address with a count of 0.
  for (std::uintptr_t c = s; c < address; ++c) {
    std::uintptr_t p = c;
    int n = 0;
    while (p < address) {
      unsigned len = LengthAt(source, p);
      if (len == 0) {
        ++p;  // an undecodable byte is skipped and not counted
        continue;
      }
      p += len;
      ++n;
    }
    // A p beyond the address means that an instruction straddled it, so this candidate is out of
    // step.
    if (p == address) {
      start = c;
      count = n;
      break;
    }
  }
  // Passed over the same way as counted: a byte that decodes to nothing is skipped
  // without counting as an instruction, so that ten instructions stay before the address.
  while (count > 10) {
    // With a count of 13, three decoded instructions are passed over. The same decoder is used as
    // in the count, so the steps fall on the same boundaries.
    unsigned len = LengthAt(source, start);
    if (len == 0) {
      ++start;
      continue;
    }
    start += len;
    --count;
  }
  std::uintptr_t last = address + kReach;
  while (last > address && !Readable(source, last)) --last;

  // The handlers below run for 32-bit code only; the 64-bit branch never calls the disassembler.
  TDisAsm disasm;
  auto name = [&](std::uint32_t target, std::string& text) {
    // The thunk is followed first, so that a call through it shows the name of the routine behind
    // it. A target with neither a name nor an object class keeps the disassembler's text.
    std::uintptr_t t = source.ResolveThunk ? source.ResolveThunk(target) : target;
    TErrvaneStackEntry e;
    if (source.Lookup) source.Lookup(t, e);
    if (IsNamed(e.Kind)) {
      text = Names(e);
      if (e.LineInProc > 1) text += " (Line=" + std::to_string(e.Line) + ")";
    } else if (source.ObjectClassName) {
      AnsiString cls = source.ObjectClassName(t);
      if (!cls.empty()) text = cls;
    }
  };
  disasm.OnJumpTarget = [&](std::uintptr_t, std::uint32_t, std::uint32_t target, std::string& text) { name(target, text); };
  disasm.OnCallTarget = disasm.OnJumpTarget;
  disasm.OnAddress = [&](std::uintptr_t, std::uint32_t, std::uint32_t value, std::string& text) { name(value, text); };
  disasm.OnMemoryOperand = [](std::uintptr_t, const TErrvaneMemoryOperand&, int, std::string&) {};
  // Treats a 4-byte number as a possible pointer to text: if $00401000 points to "Hello" and a
  // zero byte, "  ; 'Hello'" is appended. Bytes below 32 show as dots, and "..." means that no
  // zero byte was met within 32 bytes or before an unreadable one.
  disasm.OnImmediate = [&](std::uintptr_t, std::uint32_t, int size, std::string& text, bool flag) {
    if (size != 4 || flag) return;
    // Only an operand the disassembler wrote as a number ("$" and hexadecimal digits).
    if (text.size() < 2 || text[0] != '$') return;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(text.c_str() + 1, &end, 16);
    if (*end != '\0') return;
    auto value = static_cast<std::uintptr_t>(parsed);
    AnsiString chars;
    bool ended = false;
    for (int i = 0; i < 32; ++i) {
      std::uint8_t b;
      if (source.Read(value + static_cast<std::uintptr_t>(i), &b, 1) != 1) break;
      if (b == 0) {
        ended = true;
        break;
      }
      chars += b < 32 ? '.' : static_cast<char>(b);
    }
    text += "  ; '" + chars + "'";
    if (!ended) text += "...";
  };

  std::vector<AnsiString> listing;
  // after counts the instructions listed past the address, maxCode is the widest code text without
  // its comment, and cut is the index of the first listing line to keep.
  std::size_t after = 0, maxCode = 0, cut = 0;
  AnsiString lastNames, lastLine;
  for (std::uintptr_t p = start; p <= last;) {
    if (p > address) ++after;
    std::uint8_t code[kMaxInstructionLength] = {};
    std::size_t avail = source.Read(p, code, sizeof code);
    int size = 1;
    AnsiString text;
    std::uint8_t opcode = code[0];
    if (source.Code32) {
      text = disasm.DisassembleBytes(code, avail, static_cast<std::uint32_t>(p), size);
      // At least one byte, or the loop would not advance.
      if (size <= 0) size = 1;
    } else {
      // For an undecodable byte opcode keeps code[0], and the line becomes "db" with that single
      // byte.
      unsigned len = LengthAt(source, p, &opcode);
      size = len ? static_cast<int>(len) : 1;
      char buf[4];
      for (int i = 0; i < size && i < static_cast<int>(avail); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", code[i]);
        text += buf;
      }
      if (!len) text = "db " + text;
    }
    AnsiString line = HexAddress(p, source.Code32) + "  " + text;
    std::size_t semi = line.find(';');
    // Measured before the marker is added, and only up to the first semicolon, so comments do not
    // widen the code column.
    maxCode = std::max(maxCode, TrimText(semi == AnsiString::npos ? line : line.substr(0, semi)).size());
    if (p == address) line += "  ; <-- EXCEPTION";

    TErrvaneStackEntry e;
    if (source.Lookup) source.Lookup(p, e);
    if (IsNamed(e.Kind)) {
      // The trailing space separates the names from "(Line=...", and keeps the text different from
      // the empty lastNames at the first named instruction.
      AnsiString names = Names(e) + " ";
      AnsiString lineText = "Line=" + std::to_string(e.Line) + " - Offset=" + std::to_string(e.LineInProc);
      AnsiString header;
      if (names != lastNames) {
        lastNames = names;
        header = names;
        // Remembers where the last change of routine at or before the address begins. If four
        // lines of a preceding routine come first, cut is 4 and they are erased after the loop,
        // along with the ";" separator then left in front.
        if (p <= address) cut = listing.size();
      }
      if (lineText != lastLine) {
        lastLine = lineText;
        header = header.empty() ? lineText : header + "(" + lineText + ")";
      }
      if (!header.empty()) {
        if (!listing.empty()) listing.emplace_back(";");
        listing.push_back("; " + header);
        listing.push_back("; " + AnsiString(header.size(), '-'));
      }
    }
    listing.push_back(line);
    if (after >= 10) break;
    // Tested only past the address, so the instruction at the address cannot end the listing by
    // its own opcode.
    if (p > address && opcode >= 0xC2 && opcode <= 0xCB) break;
    p += static_cast<std::uintptr_t>(size);
  }
  listing.erase(listing.begin(), listing.begin() + static_cast<std::ptrdiff_t>(std::min(cut, listing.size())));
  if (!listing.empty() && listing.front() == ";") listing.erase(listing.begin());

  // Comments in one column.
  std::size_t column = maxCode + 2;
  std::size_t longest = 0;
  AnsiString out;
  for (AnsiString& l : listing) {
    std::size_t semi = l.find(';');
    // Header lines have their semicolon at index 0 and stay as they are. With maxCode 30 the
    // column is 32, so a marker at index 22 gets ten more spaces before it.
    if (semi != AnsiString::npos && semi + 1 >= 2 && semi + 1 < column) {
      AnsiString head = l.substr(0, semi);
      head.append(column - head.size(), ' ');
      l = head + l.substr(semi);
    }
    longest = std::max(longest, l.size());
    out += l + "\r\n";
  }
  caption = AssemblerCaptionText(captionText, longest);
  return out;
}

// Looks up twice at most: the second time only if a debug information source was just created.
void LookupCodeLocation(std::uintptr_t address, TErrvaneStackEntry& entry) {
  GetAddressLocation(address, 0, entry, 1, false);
  if (entry.Kind > kEntryModule) return;
  TErrvaneModulesList& list = ModuleRegistry();
  list.Lock();
  bool created = false;
  try {
    // Once per module: a listing looks up every instruction's address, and a module
    // without line information (a Release image) gave none of them a name, so each one
    // read the module's files again (about 10 ms a time under Wine).
    if (TErrvaneModuleInfo* m = FindModuleInfoAt(reinterpret_cast<const void*>(address)))
      if (!m->DebugSource && !m->DebugSourceTried) {
        // Set before the attempt, so that one which throws is not repeated either.
        m->DebugSourceTried = true;
        created = CreateDebugInfoSource(m->Handle, m->FileName, m->DebugSource);
      }
  } catch (...) {
  }
  // Reached after an exception too, because the handler above swallows it; otherwise the registry
  // would stay locked.
  list.Unlock();
  if (created) {
    // Starts from a blank entry, so nothing of the first look-up remains.
    entry = TErrvaneStackEntry();
    GetAddressLocation(address, 0, entry, 1, false);
  }
}

// Code32 keeps its default, the pointer size of this build, which suits code of the own process.
AnsiString BuildAssemblerSection(std::uintptr_t address, const AnsiString& captionText, AnsiString& caption) {
  TAssemblerSource source;
  source.Read = [](std::uintptr_t a, std::uint8_t* buf, std::size_t n) {
    return SafeReadPartial(reinterpret_cast<const void*>(a), buf, n);
  };
  source.Lookup = [](std::uintptr_t a, TErrvaneStackEntry& e) { LookupCodeLocation(a, e); };
  source.ObjectClassName = [](std::uintptr_t a) { return AnsiString(ClassNameOf(reinterpret_cast<const void*>(a))); };
  source.ResolveThunk = [](std::uintptr_t a) {
    return reinterpret_cast<std::uintptr_t>(ResolveJumpThunk(reinterpret_cast<const void*>(a)));
  };
  return BuildAssemblerListing(address, source, captionText, caption);
}

}  // namespace errvane
