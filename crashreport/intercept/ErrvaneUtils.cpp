/*
 * Supplies the platform-independent helpers of the reporter: variable expansion, splitting and
 * replacing text, version comparison, fault-free memory reads and the guard around start-up and
 * shut-down steps. Larger routines build on smaller ones: version comparison normalises both sides
 * through SplitString, and thunk resolution reads code bytes through SafeRead, which relies on the
 * platform's SafeReadPartial. RunGuarded turns a failing step into either a handler call plus a
 * silent abort or one descriptive exception. The only state kept here is the internal-error
 * handler pointer, which RunGuarded consults when a step fails.
 */
#include "crashreport/intercept/ErrvaneUtils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"

namespace errvane {

namespace {

bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Counts control characters as blank too. The unsigned cast keeps bytes from 0x80 up, negative
// where char is signed, from being trimmed as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Read at the moment of failure, so a handler installed by one guarded step already serves the
// steps that run after it.
TInternalErrorHandler gInternalErrorHandler = nullptr;

}  // namespace

AnsiString TrimText(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return AnsiString(text.substr(b, e - b));
}

AnsiString GetVariableValue(std::string_view name) {
  // getenv needs a null-terminated string, which a string_view does not promise.
  AnsiString n(name);
  if (!n.empty()) {
    const char* v = std::getenv(n.c_str());
    // A variable that is set but empty falls through to the built-in names, just like a missing
    // one.
    if (v && *v) return v;
  }
  try {
    if (SameAscii(name, "date")) return fw::os::WideToAnsi(fw::DateToStr(fw::Date(), fw::TFormatSettings::Create()));
    if (SameAscii(name, "time")) {
      fw::TFormatSettings fs = fw::TFormatSettings::Create();
      return fw::os::WideToAnsi(fw::FormatDateTime(fs.LongTimeFormat, fw::Now(), fs));
    }
    if (SameAscii(name, "cd")) {
      // With the error_code overload a folder that cannot be determined yields an empty text
      // instead of an exception.
      std::error_code ec;
      auto p = std::filesystem::current_path(ec);
      return ec ? AnsiString() : p.string();
    }
  } catch (...) {
  }
  return {};
}

AnsiString ExpandVariables(std::string_view text) {
  AnsiString out;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {  // "%%" is removed
      i += 2;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && IsNameChar(text[j])) ++j;
    // Needs at least one name character and a closing percent sign. Otherwise only the opening
    // sign is copied and scanning resumes right behind it, so in "5% of %cd%" the first sign stays
    // and the variable is still found.
    if (j > i + 1 && j < text.size() && text[j] == '%') {
      out += GetVariableValue(text.substr(i + 1, j - i - 1));
      i = j + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

void SplitString(std::string_view text, std::string_view separators, bool keepSeparators, bool keepEmpty,
                 std::vector<AnsiString>& list) {
  AnsiString src = keepSeparators ? AnsiString(text) : TrimText(text);
  AnsiString piece;
  auto add = [&](bool last) {
    AnsiString p = keepSeparators ? piece : TrimText(piece);
    // For "a;;b;" split at ";" with keepEmpty and without keepSeparators this adds "a", "" and
    // "b"; the empty rest after the final separator is dropped because it is the last piece.
    if (!p.empty() || (keepEmpty && !last)) list.push_back(p);
    piece.clear();
  };
  for (char c : src) {
    if (separators.find(c) != std::string_view::npos) {
      if (keepSeparators) piece += c;
      add(false);
    } else {
      piece += c;
    }
  }
  add(true);
}

void SplitStringTrim(std::string_view text, std::string_view separators, std::vector<AnsiString>& list) {
  // Only the leading run is skipped, so ";;a;;b" gives "a", "" and "b".
  std::size_t i = 0;
  while (i < text.size() && separators.find(text[i]) != std::string_view::npos) ++i;
  AnsiString piece;
  for (; i < text.size(); ++i) {
    if (separators.find(text[i]) != std::string_view::npos) {
      list.push_back(TrimText(piece));
      piece.clear();
    } else {
      piece += text[i];
    }
  }
  AnsiString last = TrimText(piece);
  if (!last.empty()) list.push_back(last);
}

std::size_t PosFrom(std::string_view sub, std::string_view text, std::size_t from) {
  // Positions count from 1, so a start of 0 or one past the text finds nothing. PosFrom("b",
  // "abcb", 3) searches from index 2, hits index 3 and returns 4.
  if (sub.empty() || from == 0 || from > text.size()) return 0;
  std::size_t p = text.find(sub, from - 1);
  return p == std::string_view::npos ? 0 : p + 1;
}

AnsiString ReplaceString(std::string_view text, std::string_view oldText, std::string_view newText) {
  // An empty search text would match at every position without advancing, and the loop below would
  // never end.
  if (oldText.empty()) return AnsiString(text);
  AnsiString out;
  std::size_t i = 0;
  for (;;) {
    std::size_t p = text.find(oldText, i);
    if (p == std::string_view::npos) break;
    out.append(text.substr(i, p - i));
    out.append(newText);
    i = p + oldText.size();
  }
  out.append(text.substr(i));
  return out;
}

AnsiString ConvertToUTF8(const AnsiString& text) {
  try {
    return fw::ToUtf8(fw::os::AnsiToWide(text));
  } catch (...) {
    return {};
  }
}

AnsiString FloatToTextDot(double value) {
  return fw::ToUtf8(fw::FloatToStr(value, fw::TFormatSettings::Invariant()));
}

double TextDotToFloat(std::string_view text) {
  return fw::StrToFloat(fw::FromUtf8(text), fw::TFormatSettings::Invariant());
}

AnsiString PadVersionPart(std::string_view text) {
  // Zero-padding makes plain text order agree with numeric order: "9" sorts after "10", but
  // "00009" sorts before "00010". Parts of five or more characters stay unchanged.
  AnsiString s(text);
  while (s.size() < 5) s.insert(s.begin(), '0');
  return s;
}

AnsiString NormalizeVersion(std::string_view text) {
  std::vector<AnsiString> parts;
  // Empty inner parts are kept so that later parts hold their place: "6..1" becomes
  // "00006.00000.00001.00000".
  SplitString(text, ".", false, true, parts);
  AnsiString out;
  std::size_t count = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    AnsiString part = parts[i];
    if (i + 1 == parts.size()) {
      // Only the digits before the first blank are padded, and the suffix is carried along: "1
      // beta" becomes "00001 beta".
      std::size_t blank = part.find(' ');
      if (blank != AnsiString::npos) part = PadVersionPart(part.substr(0, blank)) + part.substr(blank);
      else part = PadVersionPart(part);
    } else {
      part = PadVersionPart(part);
    }
    if (!out.empty() || i > 0) out += '.';
    out += part;
    ++count;
  }
  if (out.empty()) return out;
  while (count < 4) {
    out += ".00000";
    ++count;
  }
  return out;
}

bool VersionGreater(std::string_view a, std::string_view b) {
  AnsiString na = NormalizeVersion(a), nb = NormalizeVersion(b);
  // The result is true when b is the higher version: a "6.1" and b "10.0" compare as "00006..."
  // and "00010...". An empty version on either side gives false.
  return !na.empty() && !nb.empty() && nb > na;
}

AnsiString StripVsHost(std::string_view name) { return ReplaceString(name, ".vshost", ""); }

AnsiString IncludeTrailingBackslash(std::string_view path) {
  AnsiString s(path);
  // An empty path becomes a single backslash.
  if (s.empty() || s.back() != '\\') s += '\\';
  return s;
}

AnsiString ExcludeTrailingBackslash(std::string_view path) {
  AnsiString s(path);
  // At most one backslash is removed, so "C:\" becomes "C:".
  if (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

bool SafeRead(const void* address, void* buffer, std::size_t size) {
  if (size == 0) return true;
  return SafeReadPartial(address, buffer, size) == size;
}

const void* ResolveJumpThunk(const void* address) {
  unsigned char code[8];
  // A null or unreadable address is handed back unchanged, as is code that does not start with FF
  // 25.
  if (!address || !SafeRead(address, code, sizeof code)) return address;
  if (code[0] != 0xFF || code[1] != 0x25) return address;
  // The operand is little-endian and signed. On x86-64, a thunk at 0x1000 with bytes 02 00 00 00
  // has its slot at 0x1000 + 6 + 2 = 0x1008.
  std::int32_t disp = static_cast<std::int32_t>(code[2] | code[3] << 8 | code[4] << 16 |
                                                static_cast<std::uint32_t>(code[5]) << 24);
#if defined(__x86_64__)
  // jmp [rip+disp32]: relative to the end of the 6-byte instruction.
  const void* slot = static_cast<const unsigned char*>(address) + 6 + disp;
#else
  const void* slot = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(disp)));
#endif
  const void* target = nullptr;
  // The slot holds the target's address and may itself be unreadable, hence the second guarded
  // read.
  if (!SafeRead(slot, &target, sizeof target)) return address;
  return target;
}

AnsiString AddressToHex(const void* address) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", static_cast<int>(sizeof(void*) * 2),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  return buf;
}

const char* AccessKindWord(std::uintptr_t accessKind) {
  return accessKind == 0 ? "Read" : accessKind == 8 ? "Execution" : "Write";
}

void SetInternalErrorHandler(TInternalErrorHandler handler) { gInternalErrorHandler = handler; }
TInternalErrorHandler GetInternalErrorHandler() { return gInternalErrorHandler; }

namespace {
// Hands the exception being caught to the internal-error handler, while it is still the
// current exception (the handler's dump names its class and message), and ends the step
// with a silent abort. Returns without a handler.
void ReportGuardedFailure(TGuardedStep step, std::string_view name) {
  // The local copy ensures that the pointer tested for null is the one called.
  TInternalErrorHandler handler = gInternalErrorHandler;
  if (!handler) return;
  AnsiString text = AnsiString(name) + " (Address: " + AddressToHex(reinterpret_cast<const void*>(step)) + ")";
  // An exception from the handler is swallowed so that the step still ends with the silent abort.
  try {
    handler(text);
  } catch (...) {
  }
  // Thrown while RunGuarded is inside a catch clause, so its sibling clauses do not take it and it
  // reaches RunGuarded's caller.
  throw fw::EAbort(u"");
}
}  // namespace

void RunGuarded(TGuardedStep step, std::string_view name) {
  AnsiString message;
  // Exceptions that are not objects (anything not derived from std::exception) pass
  // through untouched: the catch clauses below do not take them.
  try {
    step();
    // Reached only when the step finished normally; the throw at the end belongs to failures
    // without a handler.
    return;
  } catch (const fw::EAbort&) {
    throw;
  } catch (const fw::Exception& e) {
    // Comes back only when no handler is installed, so the message is needed only in that case.
    ReportGuardedFailure(step, name);
    message = fw::ToUtf8(e.Message());
  } catch (const std::exception&) {
    ReportGuardedFailure(step, name);
    message = "General internal error.";
  }
  throw fw::Exception(fw::FromUtf8("Critical error at: \"" + AnsiString(name) + "\"\r\nError: \"" + message + "\"."));
}

}  // namespace errvane
