#include "crashreport/intercept/ErrvaneDataWriter.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "crashreport/report/ErrvaneEncrypt.h"

namespace errvane {

namespace {

constexpr std::uint16_t kVersion = 6104;
constexpr std::uint32_t kMagic = 0x100FAB10u;

void Put8(std::vector<std::uint8_t>& o, std::uint32_t v) { o.push_back(static_cast<std::uint8_t>(v)); }
void Put16(std::vector<std::uint8_t>& o, std::uint32_t v) {
  Put8(o, v);
  Put8(o, v >> 8);
}
void Put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  Put16(o, v);
  Put16(o, v >> 16);
}
void Set32(std::vector<std::uint8_t>& o, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutNamePart(std::vector<std::uint8_t>& o, std::string part, bool more) {
  if (part.size() > 127) part.resize(127);  // bit 7 of the length marks a continuation
  Put8(o, static_cast<std::uint32_t>(part.size()) | (more ? 0x80u : 0u));
  std::vector<std::uint8_t> bytes(part.begin(), part.end());
  EncipherBuffer(bytes.data(), bytes.data(), bytes.size());
  o.insert(o.end(), bytes.begin(), bytes.end());
}

// A name of up to 127 bytes per part: the scope (before the first ".") and the rest are
// parts of their own, so that a long scope never cuts off the procedure's own name.
void PutName(std::vector<std::uint8_t>& o, const std::string& name) {
  std::size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0 || name.size() <= 127) {
    PutNamePart(o, name, false);
    return;
  }
  PutNamePart(o, name.substr(0, dot), true);
  PutNamePart(o, name.substr(dot + 1), false);
}

// ---- Names of demangled symbols -------------------------------------------------------

bool NameIsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool NameEndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void NameTrimRight(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// The length of the operator's own name at `at` (right after the word "operator"):
// the symbol characters of "operator<<=", "operator()", "operator[]", "operator->*", or
// the words of "operator new[]", "operator delete", "operator\"\" _x" and of a conversion
// (which runs to the end of the text).
std::size_t OperatorSymbolLength(const std::string& s, std::size_t at);

// The operator's name and, for an operator template, its template arguments
// ("operator< <int>").
std::size_t OperatorNameLength(const std::string& s, std::size_t at) {
  std::size_t n = OperatorSymbolLength(s, at);
  if (at + n >= s.size()) return n;
  std::size_t j = at + n;
  while (j < s.size() && s[j] == ' ') ++j;
  if (j >= s.size() || s[j] != '<') return n;
  int depth = 0;
  for (std::size_t k = j; k < s.size(); ++k) {
    if (s[k] == '<') ++depth;
    else if (s[k] == '>' && --depth == 0) return k + 1 - at;
  }
  return n;
}

std::size_t OperatorSymbolLength(const std::string& s, std::size_t at) {
  std::size_t i = at;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i >= s.size()) return i - at;
  if (s.compare(i, 2, "()") == 0 || s.compare(i, 2, "[]") == 0) return i + 2 - at;
  if (NameIsIdentChar(s[i]) || s[i] == '"') {
    if (s.compare(i, 3, "new") == 0 || s.compare(i, 6, "delete") == 0) {
      std::size_t j = i + (s[i] == 'n' ? 3 : 6);
      if (s.compare(j, 2, "[]") == 0) j += 2;
      return j - at;
    }
    return s.size() - at;  // a conversion or a literal operator: its type is its name
  }
  const char* const symbols[] = {"->*", "<<=", ">>=", "<=>", "->", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||",
                                 "++", "--", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", ",",  "+",  "-",
                                 "*",  "/",  "%",  "^",  "&",  "|",  "~",  "!",  "=",  "<",  ">"};
  for (const char* sym : symbols) {
    std::size_t n = std::strlen(sym);
    if (s.compare(i, n, sym) == 0) return i + n - at;
  }
  return i - at;
}

// Positions in `s` at bracket depth 0 (outside <>, (), [], {} and outside an operator's
// own name) of the blanks and of the "::" separators.
void TopLevelMarks(const std::string& s, std::vector<std::size_t>& blanks, std::vector<std::size_t>& scopes) {
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (depth == 0 && c == 'o' && s.compare(i, 8, "operator") == 0 && (i == 0 || !NameIsIdentChar(s[i - 1])) &&
        (i + 8 >= s.size() || !NameIsIdentChar(s[i + 8]))) {
      i += 8 + OperatorNameLength(s, i + 8) - 1;
      continue;
    }
    if (c == '<' || c == '(' || c == '[' || c == '{') ++depth;
    else if (c == '>' || c == ')' || c == ']' || c == '}') depth = depth > 0 ? depth - 1 : 0;
    else if (depth == 0 && c == ' ') blanks.push_back(i);
    else if (depth == 0 && c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
      scopes.push_back(i);
      ++i;
    }
  }
}

// The index of the "(" that opens the group closed by the ")" at `close`; npos when none.
std::size_t NameMatchingOpen(const std::string& s, std::size_t close) {
  int depth = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    if (s[i] == ')') ++depth;
    else if (s[i] == '(' && --depth == 0) return i;
  }
  return std::string::npos;
}

// The qualified name of the function a demangled declaration declares.
std::string DeclaredName(std::string s, int nesting) {
  if (nesting > 8) return {};
  for (bool again = true; again;) {
    again = false;
    NameTrimRight(s);
    for (const char* q : {" const", " volatile", " &&", " &", " noexcept", " transaction_safe"}) {
      if (NameEndsWith(s, q)) {
        s.resize(s.size() - std::strlen(q));
        again = true;
      }
    }
  }
  if (s.empty()) return {};
  // A function whose return type is the decltype of a new-expression of a function pointer
  // type (std::construct_at of one): the lister writes the function's declarator inside
  // the decltype, "decltype (::new (place) R (*name(params))(fparams)(initializer))".
  constexpr std::string_view kDecltype = "decltype (";
  if (s.compare(0, kDecltype.size(), kDecltype) == 0 && s.back() == ')' &&
      NameMatchingOpen(s, s.size() - 1) == kDecltype.size() - 1) {
    std::string inner = s.substr(kDecltype.size(), s.size() - kDecltype.size() - 1);
    constexpr std::string_view kNew = "::new (";
    if (inner.compare(0, kNew.size(), kNew) != 0 || inner.back() != ')') return {};
    inner.resize(NameMatchingOpen(inner, inner.size() - 1));  // the initializer
    int depth = 0;
    std::size_t after = kNew.size() - 1;  // past the placement's parentheses
    for (; after < inner.size(); ++after) {
      if (inner[after] == '(') ++depth;
      else if (inner[after] == ')' && --depth == 0) break;
    }
    if (after >= inner.size()) return {};
    return DeclaredName(inner.substr(after + 1), nesting + 1);
  }
  // A function returning a reference or pointer to an array: "R (&name(params))[N]".
  bool array = false;
  while (!s.empty() && s.back() == ']') {
    std::size_t open = s.rfind('[');
    if (open == std::string::npos) return {};
    s.resize(open);
    NameTrimRight(s);
    array = true;
  }
  if (array) {
    if (s.empty() || s.back() != ')') return {};
    std::size_t open = NameMatchingOpen(s, s.size() - 1);
    if (open == std::string::npos) return {};
    std::string d = s.substr(open + 1, s.size() - open - 2);
    std::size_t k = 0;
    while (k < d.size() && (d[k] == '*' || d[k] == '&' || d[k] == ' ')) ++k;
    return DeclaredName(d.substr(k), nesting + 1);
  }
  if (s.back() != ')') {
    // No parameter list: a plain (C) name, or a name the lister could not demangle.
    std::vector<std::size_t> blanks, scopes;
    TopLevelMarks(s, blanks, scopes);
    return blanks.empty() ? s : s.substr(blanks.back() + 1);
  }
  std::size_t open = NameMatchingOpen(s, s.size() - 1);
  if (open == std::string::npos) return {};
  std::string prefix = s.substr(0, open);
  NameTrimRight(prefix);
  // A conversion operator names its type, which may end in parentheses of its own
  // ("operator bool (*)(int)").
  for (std::size_t p = prefix.find("operator"); p != std::string::npos; p = prefix.find("operator", p + 1)) {
    if ((p > 0 && NameIsIdentChar(prefix[p - 1])) || (p + 8 < prefix.size() && NameIsIdentChar(prefix[p + 8]) &&
                                                      prefix.compare(p + 8, 1, " ") != 0))
      continue;
    std::vector<std::size_t> blanks, scopes;
    TopLevelMarks(prefix.substr(0, p), blanks, scopes);
    int depth = 0;
    for (std::size_t i = blanks.empty() ? 0 : blanks.back() + 1; i < p; ++i) {
      char c = prefix[i];
      if (c == '<' || c == '(' || c == '[' || c == '{') ++depth;
      if (c == '>' || c == ')' || c == ']' || c == '}') --depth;
    }
    if (depth != 0) continue;  // inside a template argument or a parameter list
    if (p + 8 + OperatorNameLength(prefix, p + 8) >= prefix.size())
      return prefix.substr(blanks.empty() ? 0 : blanks.back() + 1);
  }
  if (!prefix.empty() && prefix.back() == ')' && !NameEndsWith(prefix, "operator()")) {
    // A declarator in parentheses: a function returning a pointer to a function or to an
    // array, "R (*name(params))(params)". The name is inside.
    std::size_t inner = NameMatchingOpen(prefix, prefix.size() - 1);
    if (inner == std::string::npos) return {};
    std::string d = prefix.substr(inner + 1, prefix.size() - inner - 2);
    std::size_t k = 0;
    for (;;) {
      while (k < d.size() && (d[k] == '*' || d[k] == '&' || d[k] == ' ')) ++k;
      if (d.compare(k, 5, "const") == 0 && (k + 5 >= d.size() || !NameIsIdentChar(d[k + 5]))) k += 5;
      else if (d.compare(k, 8, "volatile") == 0 && (k + 8 >= d.size() || !NameIsIdentChar(d[k + 8]))) k += 8;
      else break;
    }
    return DeclaredName(d.substr(k), nesting + 1);
  }
  // The name is the last blank-separated part of what comes before the parameters (the
  // return type of a template function comes first).
  std::vector<std::size_t> blanks, scopes;
  TopLevelMarks(prefix, blanks, scopes);
  return blanks.empty() ? prefix : prefix.substr(blanks.back() + 1);
}

}  // namespace

std::string DebugProcName(const std::string& symbol) {
  std::string s = symbol;
  // Clone suffixes ("foo(int) [clone .constprop.0]") and ABI tags ("f[abi:cxx11]()").
  for (std::size_t at; (at = s.find(" [clone ")) != std::string::npos;) {
    std::size_t end = s.find(']', at);
    s.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  for (std::size_t at; (at = s.find("[abi:")) != std::string::npos;) {
    std::size_t end = s.find(']', at);
    s.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  std::string name = DeclaredName(s, 0);
  if (name.empty()) return {};
  std::vector<std::size_t> blanks, scopes;
  TopLevelMarks(name, blanks, scopes);
  std::string scope, own = name;
  if (!scopes.empty()) {
    scope = name.substr(0, scopes.back());
    own = name.substr(scopes.back() + 2);
  }
  // The compiler's local copies of a plain function ("f.part.0", "f.cold") are that function.
  for (const char* suffix : {".part.", ".cold", ".isra.", ".constprop.", ".lto_priv.", ".localalias"}) {
    std::size_t dot = own.find(suffix);
    if (dot != std::string::npos && dot > 0) own.resize(dot);
  }
  if (own.empty()) return {};
  // The reader takes everything before the first "." as the scope: a "." inside the scope
  // (the lister's "ns::._anon_1" for an unnamed type) would cut it short.
  std::replace(scope.begin(), scope.end(), '.', '_');
  return scope.empty() ? own : scope + "." + own;
}

namespace {

constexpr std::uint32_t kMaxStep = 65536;

// One line record: code advances by c (0..65536), the line by l (1..65536).
void PutRecord(std::vector<std::uint8_t>& o, std::uint32_t c, std::uint32_t l, bool newProc, const std::string& name) {
  std::uint32_t np = newProc ? 4 : 0;
  if (!newProc && c >= 1 && c <= 32 && l >= 1 && l <= 4) {
    Put8(o, (l - 1) << 6 | (c - 1) << 1);
  } else if (newProc && c >= 1 && c <= 8 && l >= 1 && l <= 8) {
    Put8(o, (l - 1) << 5 | (c - 1) << 2 | 1);
  } else if (c >= 1 && c <= 128 && l <= 32) {
    Put8(o, 3 | np);
    Put16(o, (l - 1) << 11 | (c - 1) << 4);
  } else {
    Put8(o, 0x0B | np);
    constexpr std::uint32_t kEscape = 0x0FFEFFFEu;  // announces two 16-bit steps
    std::uint32_t w = c == 0 ? 4095u << 16 | (l - 1) : (c - 1) << 16 | (l - 1);
    bool escaped = (c > 4095) || w == kEscape;
    Put32(o, (escaped ? kEscape : w) << 4);
    if (escaped) {
      Put16(o, l - 1);
      Put16(o, c - 1);
    }
  }
  if (newProc) PutName(o, name);
}

struct TUnitWriter {
  std::vector<std::uint8_t>& Out;
  const std::string& Name;
  std::uint32_t Count = 0;
  bool Open = false;
  std::size_t HeaderAt = 0;  // position of the code-size field
  std::uint32_t Start = 0;
  std::uint32_t Offset = 0;
  std::int64_t Line = 0;

  // Starts a record at a row; the procedure in force (if any) is announced again.
  void Begin(std::uint32_t offset, std::int32_t line, const TDebugProc* proc, std::int32_t procLine) {
    PutName(Out, Name);
    bool announce = proc != nullptr;
    std::int64_t first = line;
    // Mid-procedure the procedure is announced on its own first line when the line
    // step back up to the row fits one record, else on the row's line.
    bool fromProcLine = announce && proc->Offset != offset && procLine < line &&
                        static_cast<std::int64_t>(line) - procLine <= kMaxStep;
    if (announce) first = static_cast<std::int64_t>(fromProcLine ? procLine : line) - 1;
    Put32(Out, static_cast<std::uint32_t>(static_cast<std::int32_t>(first)));
    Put32(Out, offset);
    HeaderAt = Out.size();
    Put32(Out, 0);  // code size
    Put32(Out, 0);  // distance to the next record
    Start = Offset = offset;
    Line = first;
    if (announce) {
      PutRecord(Out, 0, 1, true, proc->Name);
      Line += 1;
      if (line > Line) {
        PutRecord(Out, 0, static_cast<std::uint32_t>(line - Line), false, {});
        Line = line;
      }
    }
    Open = true;
    ++Count;
  }
  void End(std::uint32_t end) {
    if (!Open) return;
    Set32(Out, HeaderAt, end - Start);
    Set32(Out, HeaderAt + 4, static_cast<std::uint32_t>(Out.size() - (HeaderAt + 8)));
    Open = false;
  }
};

}  // namespace

void EncipherBuffer(const void* source, void* dest, std::size_t size) {
  std::uint8_t chain[8];
  std::memset(chain, 0xFF, sizeof chain);
  const auto* s = static_cast<const std::uint8_t*>(source);
  auto* d = static_cast<std::uint8_t*>(dest);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint8_t x[8];
    for (int k = 0; k < 8; ++k) x[k] = s[i + k] ^ chain[k];
    EncipherBlock(x, d + i);
    std::memcpy(chain, d + i, 8);
  }
  if (std::size_t t = size - i) {
    EncipherBlock(chain, chain);
    for (std::size_t k = 0; k < t; ++k) d[i + k] = s[i + k] ^ chain[k];
  }
}

std::vector<std::uint8_t> WriteDebugBlock(const std::vector<TDebugUnitInput>& units, const std::string& password) {
  SetCipherKey(password);
  std::vector<std::uint8_t> out;
  Put32(out, 0);  // unit record count
  std::uint32_t records = 0;
  for (const TDebugUnitInput& unit : units) {
    // Rows by address, one per address (the last given wins); every procedure start is
    // a row boundary.
    std::map<std::uint32_t, std::int32_t> rows;
    for (const TDebugRow& r : unit.Rows) rows[r.Offset] = r.Line;
    std::map<std::uint32_t, const TDebugProc*> procs;
    for (const TDebugProc& p : unit.Procs) procs[p.Offset] = &p;
    for (const auto& [offset, proc] : procs) {
      if (rows.count(offset)) continue;
      auto before = rows.lower_bound(offset);
      if (before == rows.begin()) continue;
      rows[offset] = std::prev(before)->second;
    }
    if (rows.empty()) continue;
    std::uint32_t end = std::max(unit.End, rows.rbegin()->first + 1);

    TUnitWriter w{out, unit.Name};
    const TDebugProc* proc = nullptr;
    std::int32_t procLine = 0;
    for (auto it = rows.begin(); it != rows.end(); ++it) {
      auto [offset, line] = *it;
      // The procedure in force: the last one starting at or before the row.
      auto ps = procs.upper_bound(offset);
      bool startsProc = false;
      if (ps != procs.begin()) {
        const TDebugProc* p = std::prev(ps)->second;
        if (p != proc) {
          proc = p;
          procLine = p->Line ? p->Line : line;
        }
        startsProc = p->Offset == offset;
        if (startsProc) procLine = line;
      }
      if (!w.Open) {
        w.Begin(offset, line, proc, procLine);
        continue;
      }
      std::uint32_t c = offset - w.Offset;
      std::int64_t l = static_cast<std::int64_t>(line) - w.Line;
      if (l == 0 && !startsProc) continue;  // the same line goes on
      if (l < 1 || l > kMaxStep || c > kMaxStep) {
        w.End(offset);
        w.Begin(offset, line, proc, procLine);
        continue;
      }
      PutRecord(out, c, static_cast<std::uint32_t>(l), startsProc, startsProc ? proc->Name : std::string());
      w.Offset = offset;
      w.Line = line;
    }
    w.End(end);
    records += w.Count;
  }
  Set32(out, 0, records);
  return out;
}

std::vector<std::uint8_t> WriteAppendedData(double buildDate, const std::string& options,
                                            const std::vector<std::uint8_t>& debugBlock, std::uint8_t leakSwitch,
                                            std::uint8_t useMainModule) {
  std::vector<std::uint8_t> out;
  Put16(out, kVersion);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &buildDate, 8);
  Put32(out, static_cast<std::uint32_t>(bits));
  Put32(out, static_cast<std::uint32_t>(bits >> 32));
  Put8(out, leakSwitch);
  Put8(out, useMainModule);
  out.insert(out.end(), options.begin(), options.end());
  Put32(out, static_cast<std::uint32_t>(debugBlock.size()));
  out.insert(out.end(), debugBlock.begin(), debugBlock.end());
  std::uint32_t size = static_cast<std::uint32_t>(out.size());
  Put32(out, size);
  Put32(out, kMagic);
  return out;
}

}  // namespace errvane
