// Builds the Unicode tables that the utility library carries as resources of type
// "UNICODEDATA": DECOMPOSITION, COMBINING and COMPOSITION, from the Unicode Character
// Database text files, keeping only the characters that a given Unicode version had.
//
//   UnicodeTableGen <ucd folder> <version, e.g. 6.0> <output folder>
//
// reads UnicodeData.txt, DerivedAge.txt and CompositionExclusions.txt and writes the
// three files DECOMPOSITION.bin, COMBINING.bin and COMPOSITION.bin. All integers are
// little-endian, code points take 3 bytes.
//
// Choices where the format leaves an order open:
// - DECOMPOSITION: one entry per character that has a mapping, by ascending code point;
//   no entry has length 0. A compatibility entry's full mapping applies compatibility and
//   canonical mappings of its parts recursively, a canonical entry's only canonical ones.
// - COMBINING: one record per class by ascending class, each run of consecutive code
//   points with that class by ascending first code point.
// - COMPOSITION: sorted by first code point, then by the following code points, a
//   sequence sorting after every longer sequence that begins with it. Entries with the
//   same sequence (compatibility characters sharing a mapping, or a canonical and a
//   compatibility one) keep canonical entries first, then ascend by composite code point,
//   so that a composition asked to use compatibility entries still prefers the canonical
//   composite and otherwise the lowest one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using CodePoints = std::vector<std::uint32_t>;

// The compatibility tags in the order of their tag numbers 1..16 (0 is canonical).
const char* const kTags[] = {"font",  "noBreak", "initial",  "medial", "final",  "isolated",
                             "circle", "super",  "sub",      "vertical", "wide", "narrow",
                             "small", "square",  "fraction", "compat"};

struct Mapping {
  int tag = 0;
  CodePoints codePoints;
};

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(s);
  while (std::getline(in, field, separator)) fields.push_back(field);
  if (!s.empty() && s.back() == separator) fields.emplace_back();
  return fields;
}

std::uint32_t ParseHex(const std::string& s) {
  std::size_t used = 0;
  const unsigned long v = std::stoul(s, &used, 16);
  if (used != s.size() || v > 0x10FFFF) throw std::runtime_error("bad code point: " + s);
  return static_cast<std::uint32_t>(v);
}

// A version "major.minor" as one comparable number.
int ParseVersion(const std::string& s) {
  const auto dot = s.find('.');
  if (dot == std::string::npos) throw std::runtime_error("bad version: " + s);
  return std::stoi(s.substr(0, dot)) * 1000 + std::stoi(s.substr(dot + 1));
}

std::ifstream Open(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  return in;
}

// Lines of a data file without comments and blank lines.
std::vector<std::string> DataLines(const std::string& path) {
  std::ifstream in = Open(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line.substr(0, line.find('#')));
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Code points assigned in the given version or earlier.
std::set<std::uint32_t> ReadAssigned(const std::string& path, int maxVersion) {
  std::set<std::uint32_t> assigned;
  for (const std::string& line : DataLines(path)) {
    const auto fields = Split(line, ';');
    if (fields.size() < 2) throw std::runtime_error("bad age line: " + line);
    if (ParseVersion(Trim(fields[1])) > maxVersion) continue;
    const std::string range = Trim(fields[0]);
    const auto dots = range.find("..");
    const std::uint32_t first = ParseHex(range.substr(0, dots));
    const std::uint32_t last = dots == std::string::npos ? first : ParseHex(range.substr(dots + 2));
    for (std::uint32_t c = first; c <= last; ++c) assigned.insert(c);
  }
  return assigned;
}

constexpr std::uint32_t kLastCodePoint = 0x10FFFD;

struct Database {
  std::map<std::uint32_t, Mapping> mappings;   // as given, one level
  std::map<std::uint32_t, int> combiningClass;  // non-zero classes only
  std::set<std::uint32_t> exclusions;           // script-specific and post-composition-version
};

Database ReadDatabase(const std::string& dir, int maxVersion) {
  // A file cut off or emptied would give tables short of characters without a word:
  // every version's files reach the last code point, U+10FFFD (the end of a private use
  // range assigned since 2.0), and exclude some compositions.
  const std::set<std::uint32_t> assigned = ReadAssigned(dir + "/DerivedAge.txt", maxVersion);
  if (!assigned.count(kLastCodePoint)) throw std::runtime_error(dir + "/DerivedAge.txt does not reach U+10FFFD");
  Database db;
  std::ifstream in = Open(dir + "/UnicodeData.txt");
  std::string line;
  bool reachedLast = false;
  while (std::getline(in, line)) {
    if (Trim(line).empty()) continue;
    const auto fields = Split(line, ';');
    if (fields.size() < 6) throw std::runtime_error("bad UnicodeData line: " + line);
    const std::uint32_t c = ParseHex(fields[0]);
    reachedLast = reachedLast || c == kLastCodePoint;
    if (!assigned.count(c)) continue;
    // Ranges given as "<..., First>" / "<..., Last>" have neither mappings nor classes.
    const int cls = std::stoi(fields[3]);
    if (cls != 0) db.combiningClass[c] = cls;
    std::istringstream parts(fields[5]);
    std::string part;
    Mapping m;
    bool any = false;
    while (parts >> part) {
      if (part.front() == '<') {
        const std::string name = part.substr(1, part.size() - 2);
        const auto it = std::find(std::begin(kTags), std::end(kTags), name);
        if (it == std::end(kTags)) throw std::runtime_error("unknown tag: " + part);
        m.tag = static_cast<int>(it - std::begin(kTags)) + 1;
      } else {
        m.codePoints.push_back(ParseHex(part));
        any = true;
      }
    }
    if (any) db.mappings[c] = m;
  }
  if (!reachedLast) throw std::runtime_error(dir + "/UnicodeData.txt does not reach U+10FFFD");
  for (const std::string& l : DataLines(dir + "/CompositionExclusions.txt")) db.exclusions.insert(ParseHex(l));
  if (db.exclusions.empty()) throw std::runtime_error(dir + "/CompositionExclusions.txt excludes nothing");
  return db;
}

void Expand(const Database& db, std::uint32_t c, bool compatibility, CodePoints& out) {
  const auto it = db.mappings.find(c);
  if (it == db.mappings.end() || (it->second.tag != 0 && !compatibility)) {
    out.push_back(c);
    return;
  }
  for (std::uint32_t part : it->second.codePoints) Expand(db, part, compatibility, out);
}

struct Entry {
  std::uint32_t codePoint;
  int tag;
  CodePoints full;  // the full decomposition
};

std::vector<Entry> FullDecompositions(const Database& db) {
  std::vector<Entry> entries;
  for (const auto& [c, m] : db.mappings) {
    Entry e{c, m.tag, {}};
    for (std::uint32_t part : m.codePoints) Expand(db, part, m.tag != 0, e.full);
    if (e.full.size() > 255) throw std::runtime_error("mapping too long");
    entries.push_back(std::move(e));
  }
  return entries;
}

int ClassOf(const Database& db, std::uint32_t c) {
  const auto it = db.combiningClass.find(c);
  return it == db.combiningClass.end() ? 0 : it->second;
}

// Canonical entries that never compose: the full composition exclusion.
bool Excluded(const Database& db, const Entry& e) {
  if (e.tag != 0) return false;
  const Mapping& m = db.mappings.at(e.codePoint);
  if (db.exclusions.count(e.codePoint)) return true;
  if (m.codePoints.size() == 1) return true;  // singleton
  return ClassOf(db, e.codePoint) != 0 || ClassOf(db, m.codePoints.front()) != 0;  // non-starter
}

// Sequence order of the composition table: element by element, the end of the shorter
// sequence counting as above every code point.
bool SequenceBefore(const Entry& a, const Entry& b) {
  const std::size_t n = std::min(a.full.size(), b.full.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a.full[i] != b.full[i]) return a.full[i] < b.full[i];
  }
  if (a.full.size() != b.full.size()) return a.full.size() > b.full.size();
  if ((a.tag == 0) != (b.tag == 0)) return a.tag == 0;
  return a.codePoint < b.codePoint;
}

class Writer {
 public:
  void Byte(unsigned v) { bytes_.push_back(static_cast<char>(v & 0xFF)); }
  void CodePoint(std::uint32_t c) {
    Byte(c);
    Byte(c >> 8);
    Byte(c >> 16);
  }
  void Int32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    Byte(u);
    Byte(u >> 8);
    Byte(u >> 16);
    Byte(u >> 24);
  }
  void Save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  std::size_t Size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

Writer Decomposition(const std::vector<Entry>& entries) {
  Writer w;
  w.Int32(static_cast<std::int32_t>(entries.size()));
  for (const Entry& e : entries) {
    w.CodePoint(e.codePoint);
    w.Byte(static_cast<unsigned>(e.full.size()));
    w.Byte(static_cast<unsigned>(e.tag));
    for (std::uint32_t c : e.full) w.CodePoint(c);
  }
  return w;
}

Writer Combining(const Database& db) {
  std::map<int, std::vector<std::pair<std::uint32_t, std::uint32_t>>> runs;
  for (const auto& [c, cls] : db.combiningClass) {
    auto& r = runs[cls];
    if (!r.empty() && r.back().second + 1 == c) {
      r.back().second = c;
    } else {
      r.emplace_back(c, c);
    }
  }
  Writer w;
  for (const auto& [cls, r] : runs) {
    if (r.size() > 255) throw std::runtime_error("too many runs in one class");
    w.Byte(static_cast<unsigned>(cls));
    w.Byte(static_cast<unsigned>(r.size()));
    for (const auto& [first, last] : r) {
      w.CodePoint(first);
      w.CodePoint(last);
    }
  }
  return w;
}

Writer Composition(const Database& db, const std::vector<Entry>& entries) {
  std::vector<Entry> kept;
  for (const Entry& e : entries) {
    if (!Excluded(db, e)) kept.push_back(e);
  }
  std::sort(kept.begin(), kept.end(), SequenceBefore);
  Writer w;
  w.Int32(static_cast<std::int32_t>(kept.size()));
  for (const Entry& e : kept) {
    w.CodePoint(e.codePoint);
    w.Byte(static_cast<unsigned>(e.full.size()));
    w.Byte(static_cast<unsigned>(e.tag));
    for (std::uint32_t c : e.full) w.CodePoint(c);
  }
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: UnicodeTableGen <ucd folder> <version> <output folder>\n";
    return 2;
  }
  try {
    const std::string dir = argv[1];
    const std::string out = argv[3];
    const Database db = ReadDatabase(dir, ParseVersion(argv[2]));
    const std::vector<Entry> entries = FullDecompositions(db);
    Decomposition(entries).Save(out + "/DECOMPOSITION.bin");
    Combining(db).Save(out + "/COMBINING.bin");
    Composition(db, entries).Save(out + "/COMPOSITION.bin");
  } catch (const std::exception& e) {
    std::cerr << "UnicodeTableGen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
