/*
 * Reads and edits a text of section headers and name=value lines, keeping no copy of it between
 * calls. Each read loads the whole file into a Document, parses its lines one by one and picks out
 * what was asked for. Each change loads the same way, alters single lines in the Document and
 * hands it to Save, so untouched lines keep their text and order. The typed methods convert to or
 * from text and go through ReadString and WriteString. Nothing locks the file between Load and
 * Save, so a write by another program in that gap is overwritten.
 */
#include "framework/rtl/IniFiles.h"

#include <vector>

#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"

namespace fw {

// The file as lines without their line ends, plus the encoding it was read in, which Save uses
// again. The Default encoding also stands for a file that does not exist yet.
struct TIniFile::Document {
  std::vector<UnicodeString> lines;
  TTextEncoding encoding = TTextEncoding::Default;
};

namespace {

enum class LineKind { Other, Section, Key };

// For a section only name is filled; for LineKind::Other both texts stay empty.
struct ParsedLine {
  LineKind kind = LineKind::Other;
  UnicodeString name;
  UnicodeString value;
};

// Sorts one line by its first character after trimming. "[ Main ] x" gives section "Main", as text
// after the bracket is ignored, and "[Main" without a bracket also gives "Main". Only the first
// "=" splits a key line, so "a = b=c" gives name "a" and value "b=c". A ";" later in the line is
// part of the value.
ParsedLine Parse(const UnicodeString& line) {
  ParsedLine p;
  const UnicodeString t = Trim(line);
  if (t.empty() || t[0] == u';') return p;
  if (t[0] == u'[') {
    const size_t close = t.find(u']');
    p.kind = LineKind::Section;
    p.name = Trim(std::u16string_view(t).substr(1, close == UnicodeString::npos ? UnicodeString::npos : close - 1));
    return p;
  }
  const size_t eq = t.find(u'=');
  if (eq == UnicodeString::npos) return p;
  p.kind = LineKind::Key;
  p.name = Trim(std::u16string_view(t).substr(0, eq));
  p.value = Trim(std::u16string_view(t).substr(eq + 1));
  return p;
}

// Calls f(lineIndex, parsedLine) for every key line of the sections with that name.
template <typename F>
void ForEachKey(const std::vector<UnicodeString>& lines, const UnicodeString& section, F f) {
  // Keys above the first header belong to no section, not even to one with an empty name. Later
  // sections of the same name are visited too, so they read as one. The callback returns false to
  // stop the walk.
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    ParsedLine p = Parse(lines[i]);
    if (p.kind == LineKind::Section) inSection = SameText(p.name, section);
    else if (inSection && p.kind == LineKind::Key && !f(i, p)) return;
  }
}

// Index of the key's line, or -1.
long FindKey(const std::vector<UnicodeString>& lines, const UnicodeString& section, const UnicodeString& ident,
             ParsedLine* found = nullptr) {
  long result = -1;
  ForEachKey(lines, section, [&](size_t i, const ParsedLine& p) {
    if (!SameText(p.name, ident)) return true;
    // Returning false here ends the walk, so the first of several equal keys wins. found is
    // written only on a match.
    result = static_cast<long>(i);
    if (found) *found = p;
    return false;
  });
  return result;
}

// A lone CR or LF counts, because Load ends a line at either; a value holding one would come back
// as two lines.
bool HasLineBreak(std::u16string_view s) { return s.find_first_of(u"\r\n") != std::u16string_view::npos; }

// Value 0 to 15 of a digit in either case, or -1, which ReadBinaryStream takes as the end of the
// data.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

TIniFile::TIniFile(const UnicodeString& fileName) : fileName_(fileName) {}

TIniFile::~TIniFile() = default;

// Reads the whole file in one go, decodes it and splits it into lines. A missing file or folder
// gives an empty Document, which lets WriteString create the file.
TIniFile::Document TIniFile::Load() const {
  Document doc;
  const os::FileHandle h =
      os::FileCreate(fileName_, os::kGenericRead, os::kShareRead | os::kShareWrite, os::Disposition::OpenExisting);
  if (h == os::kInvalidFile) {
    const Cardinal error = os::GetLastOsError();
    if (error == os::kErrorFileNotFound || error == os::kErrorPathNotFound) return doc;
    // There, but not to be read: its values are not the defaults, and a change written
    // over what could not be read would lose them.
    throw EIniFileException(u"Unable to read " + fileName_ + u": " + os::SysErrorMessage(error));
  }
  std::string bytes;
  const std::int64_t size = os::FileGetSize(h);
  // A failed size query leaves a negative number here and skips the read, so it ends in the same
  // exception as a failed read. A size of 0 passes on as an empty text.
  std::int64_t got = size;
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    got = os::FileReadAt(h, 0, bytes.data(), size);
  }
  // Taken before FileClose, which may replace the last error with its own.
  const Cardinal readError = os::GetLastOsError();
  os::FileClose(h);
  // (Fewer bytes than the size said are a file rewritten meanwhile, shorter: read as it is.)
  if (got < 0) throw EIniFileException(u"Unable to read " + fileName_ + u": " + os::SysErrorMessage(readError));
  bytes.resize(static_cast<size_t>(got));
  const UnicodeString text = TextFromBytes(bytes, doc.encoding, true);
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && text[i] != u'\r' && text[i] != u'\n') ++i;
    doc.lines.push_back(text.substr(start, i - start));
    // CR, LF and CR LF each end one line. "a\r\n\r\nb" gives "a", "" and "b", and a line end at
    // the very end of the file adds no empty line.
    if (i < text.size() && text[i] == u'\r') ++i;
    if (i < text.size() && text[i] == u'\n') ++i;
  }
  return doc;
}

// Ends every line with CR LF, whatever line ends the file had before.
void TIniFile::Save(const Document& doc) {
  UnicodeString text;
  for (const UnicodeString& line : doc.lines) {
    text += line;
    text += u"\r\n";
  }
  TTextEncoding encoding = doc.encoding;
  // Converting to the code page and back shows whether a character would be lost. Only text in the
  // code page needs this test.
  if (encoding == TTextEncoding::Default && os::AnsiToWide(os::WideToAnsi(text)) != text) {
    encoding = TTextEncoding::Unicode;  // the code page would lose characters
  }
  const std::string bytes = TextToBytes(text, encoding, encoding != TTextEncoding::Default);
  const std::int64_t n = static_cast<std::int64_t>(bytes.size());
  // Written over the old content and cut to length afterwards, so that a failing write
  // leaves the old file rather than an empty one.
  const os::FileHandle h =
      os::FileCreate(fileName_, os::kGenericWrite, os::kShareRead | os::kShareWrite, os::Disposition::OpenAlways);
  bool ok = h != os::kInvalidFile;
  if (ok) {
    // A short write counts as a failure. The file is cut to n bytes only after all of them are
    // written; without the cut, the tail of a longer old file would remain.
    ok = (n == 0 || os::FileWriteAt(h, 0, bytes.data(), n) == n) && os::FileSetSize(h, n);
    // FileClose stands first so that the handle is closed even when ok is already false, and its
    // own failure counts too.
    ok = os::FileClose(h) && ok;
  }
  if (!ok) throw EIniFileException(u"Unable to write to " + fileName_);
}

UnicodeString TIniFile::ReadString(const UnicodeString& section, const UnicodeString& ident,
                                   const UnicodeString& defaultValue) const {
  const Document doc = Load();
  ParsedLine p;
  return FindKey(doc.lines, section, ident, &p) >= 0 ? p.value : defaultValue;
}

void TIniFile::WriteString(const UnicodeString& section, const UnicodeString& ident, const UnicodeString& value) {
  if (HasLineBreak(section) || HasLineBreak(ident) || HasLineBreak(value)) {
    throw EIniFileException(u"Unable to write to " + fileName_ + u": line breaks cannot be stored in an INI file");
  }
  // An unreadable file throws here, before anything is written.
  Document doc = Load();
  ParsedLine p;
  const long keyLine = FindKey(doc.lines, section, ident, &p);
  if (keyLine >= 0) {
    // Keeps the spelling of the name already in the file, but drops blanks around the "=". The key
    // may lie in a later section of the same name and is replaced there.
    doc.lines[static_cast<size_t>(keyLine)] = p.name + u"=" + value;
  } else {
    // After the last non-blank line of the first section of that name.
    long insertAt = -1;
    bool inSection = false;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
      // For "[A]", "x=1", "", "[B]" and section A, insertAt goes to 1 at the header and to 2 at
      // the key; the blank line leaves it and "[B]" ends the search. The new line goes in at index
      // 2, so the blank line still separates the sections. Comment lines count as content and stay
      // above the new key.
      const ParsedLine q = Parse(doc.lines[i]);
      if (q.kind == LineKind::Section) {
        if (inSection) break;
        inSection = SameText(q.name, section);
        if (inSection) insertAt = static_cast<long>(i) + 1;
      } else if (inSection && !Trim(doc.lines[i]).empty()) {
        insertAt = static_cast<long>(i) + 1;
      }
    }
    const UnicodeString line = ident + u"=" + value;
    if (insertAt >= 0) {
      doc.lines.insert(doc.lines.begin() + insertAt, line);
    } else {
      // Sets the new section off with a blank line, unless the file is empty or already ends with
      // one.
      if (!doc.lines.empty() && !Trim(doc.lines.back()).empty()) doc.lines.emplace_back();
      doc.lines.push_back(u"[" + section + u"]");
      doc.lines.push_back(line);
    }
  }
  Save(doc);
}

int TIniFile::ReadInteger(const UnicodeString& section, const UnicodeString& ident, int defaultValue) const {
  // A missing key arrives as an empty text, which is no number and so yields the default, just as
  // unreadable text does.
  return StrToIntDef(ReadString(section, ident, UnicodeString()), defaultValue);
}

void TIniFile::WriteInteger(const UnicodeString& section, const UnicodeString& ident, int value) {
  WriteString(section, ident, IntToStr(value));
}

bool TIniFile::ReadBool(const UnicodeString& section, const UnicodeString& ident, bool defaultValue) const {
  // The default travels as 1 or 0 through ReadInteger, so it comes back unchanged when no integer
  // is stored.
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const UnicodeString& section, const UnicodeString& ident, bool value) {
  WriteString(section, ident, value ? u"1" : u"0");
}

double TIniFile::ReadFloat(const UnicodeString& section, const UnicodeString& ident, double defaultValue) const {
  return StrToFloatDef(ReadString(section, ident, UnicodeString()), defaultValue, TFormatSettings::Invariant());
}

void TIniFile::WriteFloat(const UnicodeString& section, const UnicodeString& ident, double value) {
  WriteString(section, ident, FloatToStr(value, TFormatSettings::Invariant()));
}

namespace {

// Shared by the three date and time readers, which differ only in the parser passed as tryRead. v
// is used only when the parser reports success.
template <typename F>
TDateTime ReadDateValue(const UnicodeString& text, TDateTime defaultValue, F tryRead) {
  TDateTime v;
  return !text.empty() && tryRead(text, v, TFormatSettings::Invariant()) ? v : defaultValue;
}

}  // namespace

TDateTime TIniFile::ReadDate(const UnicodeString& section, const UnicodeString& ident, TDateTime defaultValue) const {
  return ReadDateValue(ReadString(section, ident, UnicodeString()), defaultValue, TryStrToDate);
}

TDateTime TIniFile::ReadDateTime(const UnicodeString& section, const UnicodeString& ident,
                                 TDateTime defaultValue) const {
  return ReadDateValue(ReadString(section, ident, UnicodeString()), defaultValue, TryStrToDateTime);
}

TDateTime TIniFile::ReadTime(const UnicodeString& section, const UnicodeString& ident, TDateTime defaultValue) const {
  return ReadDateValue(ReadString(section, ident, UnicodeString()), defaultValue, TryStrToTime);
}

void TIniFile::WriteDate(const UnicodeString& section, const UnicodeString& ident, TDateTime value) {
  WriteString(section, ident, DateToStr(value, TFormatSettings::Invariant()));
}

void TIniFile::WriteDateTime(const UnicodeString& section, const UnicodeString& ident, TDateTime value) {
  WriteString(section, ident, DateTimeToStr(value, TFormatSettings::Invariant()));
}

void TIniFile::WriteTime(const UnicodeString& section, const UnicodeString& ident, TDateTime value) {
  WriteString(section, ident, TimeToStr(value, TFormatSettings::Invariant()));
}

int TIniFile::ReadBinaryStream(const UnicodeString& section, const UnicodeString& name, TStream& value) const {
  const UnicodeString text = ReadString(section, name, UnicodeString());
  std::string bytes;
  bytes.reserve(text.size() / 2);
  // Takes two digits at a time: "4A6F" gives 4*16+10 = 74 and 6*16+15 = 111. The bound i + 1
  // leaves out a single digit at the end.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  // With nothing decoded the stream is left as it was, neither written nor moved.
  if (bytes.empty()) return 0;
  const Int64 start = value.GetPosition();
  value.WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
  // Other kinds of stream stay behind the bytes just written.
  if (dynamic_cast<TCustomMemoryStream*>(&value)) value.SetPosition(start);
  return static_cast<int>(bytes.size());
}

void TIniFile::WriteBinaryStream(const UnicodeString& section, const UnicodeString& name, TStream& value) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  // A position at or past the end gives no bytes, and the key is then stored with an empty value.
  const Int64 size = value.GetSize() - value.GetPosition();
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (!bytes.empty()) value.ReadBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
  UnicodeString text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xAF would be negative and index outside kDigits; as
    // unsigned it gives digits 10 and 15, "AF".
    const auto b = static_cast<unsigned char>(c);
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  WriteString(section, name, text);
}

void TIniFile::ReadSection(const UnicodeString& section, TStrings& strings) const {
  // Loaded before strings is touched, so a file that cannot be read leaves the caller's list as it
  // was.
  const Document doc = Load();
  strings.BeginUpdate();
  try {
    strings.Clear();
    ForEachKey(doc.lines, section, [&](size_t, const ParsedLine& p) {
      strings.Add(p.name);
      return true;
    });
  } catch (...) {
    // Balances BeginUpdate when Add or Clear throws; otherwise the list would stay in its updating
    // state.
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

void TIniFile::ReadSections(TStrings& strings) const {
  const Document doc = Load();
  std::vector<UnicodeString> names;
  for (const UnicodeString& line : doc.lines) {
    ParsedLine p = Parse(line);
    if (p.kind != LineKind::Section) continue;
    bool seen = false;
    // Names are compared without case, and the first spelling found is the one listed. Sections
    // without keys are listed too, although SectionExists denies them.
    for (const UnicodeString& n : names) seen = seen || SameText(n, p.name);
    if (!seen) names.push_back(p.name);
  }
  strings.BeginUpdate();
  try {
    strings.Clear();
    for (const UnicodeString& n : names) strings.Add(n);
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

void TIniFile::ReadSectionValues(const UnicodeString& section, TStrings& strings) const {
  const Document doc = Load();
  strings.BeginUpdate();
  try {
    strings.Clear();
    ForEachKey(doc.lines, section, [&](size_t, const ParsedLine& p) {
      strings.Add(p.name + u"=" + p.value);
      return true;
    });
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

bool TIniFile::SectionExists(const UnicodeString& section) const {
  bool any = false;
  // The temporary Document lives until the end of this full expression, so the lines stay valid
  // during the walk.
  ForEachKey(Load().lines, section, [&](size_t, const ParsedLine&) {
    any = true;
    return false;
  });
  return any;
}

bool TIniFile::ValueExists(const UnicodeString& section, const UnicodeString& ident) const {
  return FindKey(Load().lines, section, ident) >= 0;
}

void TIniFile::EraseSection(const UnicodeString& section) {
  Document doc = Load();
  std::vector<UnicodeString> kept;
  bool inSection = false, changed = false;
  // Drops the header and everything up to the next header, comments and blank lines included, for
  // every section of that name.
  for (UnicodeString& line : doc.lines) {
    const ParsedLine p = Parse(line);
    if (p.kind == LineKind::Section) inSection = SameText(p.name, section);
    if (inSection) changed = true;
    else kept.push_back(std::move(line));
  }
  // The lines have been moved into kept by now, so doc must not be used on this path. Returning
  // here also avoids rewriting the file, or creating it, for nothing.
  if (!changed) return;
  doc.lines.swap(kept);
  Save(doc);
}

void TIniFile::DeleteKey(const UnicodeString& section, const UnicodeString& ident) {
  Document doc = Load();
  const long line = FindKey(doc.lines, section, ident);
  if (line < 0) return;
  // Removes only the first match; a second key of the same name then becomes the one that is read.
  doc.lines.erase(doc.lines.begin() + line);
  Save(doc);
}

}  // namespace fw
