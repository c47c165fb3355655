/*
 * Keeps lists of strings with optional objects, and turns them into text, delimited text and
 * encoded bytes and back. The abstract list does its work through a few overridable primitives
 * such as Get, Insert and Delete, so a descendant gets searching, name=value access and streaming
 * from them. Loading runs from bytes through decoding to SetText, and the encoding found is
 * remembered for the next save. The concrete list stores text and object side by side, may own the
 * objects, and while sorted finds and places strings by binary search. Changes are bracketed by
 * Changing and Changed, which stay silent inside an open update.
 */
#include "framework/rtl/StringLists.h"

#include <algorithm>
#include <typeinfo>

#include "framework/os/Os.h"
#include "framework/rtl/FileStreams.h"
#include "framework/rtl/Filer.h"

namespace fw {

namespace {

const char16_t* const kIndexError = u"Listenindex überschreitet das Maximum (%d)";
const char16_t* const kSortedError = u"Operation für sortierte Listen nicht zulässig";
const char16_t* const kDuplicateError = u"In der Stringliste sind Duplikate nicht erlaubt";

constexpr std::string_view kBomUtf8 = "\xEF\xBB\xBF";
constexpr std::string_view kBomUtf16LE = "\xFF\xFE";
constexpr std::string_view kBomUtf16BE = "\xFE\xFF";

// The byte order mark of an encoding; empty for the default one, so callers can add or strip it
// without a special case.
std::string_view Bom(TTextEncoding e) {
  switch (e) {
    case TTextEncoding::UTF8: return kBomUtf8;
    case TTextEncoding::Unicode: return kBomUtf16LE;
    case TTextEncoding::BigEndianUnicode: return kBomUtf16BE;
    default: return {};
  }
}

UnicodeString FromUtf16(std::string_view b, bool bigEndian) {
  UnicodeString r;
  r.reserve(b.size() / 2);
  // Takes whole pairs only, so a last odd byte is dropped: 5 bytes give 2 code units. The bytes 41
  // 00 read little-endian and 00 41 read big-endian both give U+0041.
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(b[bigEndian ? i + 1 : i]);
    const auto hi = static_cast<unsigned char>(b[bigEndian ? i : i + 1]);
    r += static_cast<char16_t>(lo | (hi << 8));
  }
  return r;
}

}  // namespace

// With detect the byte order mark alone decides and encoding is purely a result; bytes without a
// mark count as Default. Without detect the caller's encoding holds, whatever mark the bytes start
// with.
UnicodeString TextFromBytes(std::string_view bytes, TTextEncoding& encoding, bool detect) {
  if (detect) {
    encoding = TTextEncoding::Default;
    for (TTextEncoding e : {TTextEncoding::UTF8, TTextEncoding::Unicode, TTextEncoding::BigEndianUnicode}) {
      if (bytes.substr(0, Bom(e).size()) == Bom(e)) {
        encoding = e;
        break;
      }
    }
  }
  const std::string_view bom = Bom(encoding);
  // A mark is also removed when the caller named the encoding, otherwise it would become the first
  // character of the first line.
  if (!bom.empty() && bytes.substr(0, bom.size()) == bom) bytes.remove_prefix(bom.size());
  switch (encoding) {
    case TTextEncoding::UTF8: return FromUtf8(bytes);
    case TTextEncoding::Unicode: return FromUtf16(bytes, false);
    case TTextEncoding::BigEndianUnicode: return FromUtf16(bytes, true);
    default: return os::AnsiToWide(AnsiString(bytes));
  }
}

std::string TextToBytes(std::u16string_view text, TTextEncoding encoding, bool withBOM) {
  std::string out;
  if (withBOM) out = Bom(encoding);
  switch (encoding) {
    case TTextEncoding::UTF8:
      out += ToUtf8(text);
      break;
    case TTextEncoding::Unicode:
    case TTextEncoding::BigEndianUnicode: {
      const bool be = encoding == TTextEncoding::BigEndianUnicode;
      out.reserve(out.size() + text.size() * 2);
      for (char16_t c : text) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += be ? hi : lo;
        out += be ? lo : hi;
      }
      break;
    }
    default:
      out += os::WideToAnsi(UnicodeString(text));
  }
  return out;
}

// ---- TStrings ------------------------------------------------------------------------

TStrings::TStrings() = default;
TStrings::~TStrings() = default;

void TStrings::IndexError(int index) { throw EStringListError(Format(kIndexError, {index})); }

TObject* TStrings::GetObject(int) const { return nullptr; }

// Replaces by deleting and inserting again, so the object has to be fetched first and handed back.
// TStringList overrides this with a change in place.
void TStrings::Put(int index, const UnicodeString& s) {
  TObject* object = GetObject(index);
  Delete(index);
  InsertObject(index, s, object);
}

// Does nothing here, and GetObject gives null, so a descendant that stores only strings still
// works with the object-taking methods.
void TStrings::PutObject(int, TObject*) {}

void TStrings::InsertObject(int index, const UnicodeString& s, TObject* object) {
  Insert(index, s);
  PutObject(index, object);
}

int TStrings::Add(const UnicodeString& s) {
  const int index = GetCount();
  Insert(index, s);
  return index;
}

// The object goes to the index Add reports, which need not be the end of the list.
int TStrings::AddObject(const UnicodeString& s, TObject* object) {
  const int index = Add(s);
  PutObject(index, object);
  return index;
}

namespace {

// BeginUpdate/EndUpdate as a scope.
class UpdateScope {
 public:
  explicit UpdateScope(TStrings& s) : s_(s) { s_.BeginUpdate(); }
  ~UpdateScope() { s_.EndUpdate(); }

 private:
  TStrings& s_;
};

}  // namespace

void TStrings::AddStrings(const TStrings& strings) {
  UpdateScope update(*this);
  // Count first: adding a list to itself adds each string once.
  const int n = strings.GetCount();
  for (int i = 0; i < n; ++i) AddObject(strings.Get(i), strings.GetObject(i));
}

void TStrings::Exchange(int index1, int index2) {
  UpdateScope update(*this);
  TObject* tempObject = GetObject(index1);
  UnicodeString tempString = Get(index1);
  Put(index1, Get(index2));
  PutObject(index1, GetObject(index2));
  Put(index2, tempString);
  PutObject(index2, tempObject);
}

// newIndex counts in the list after the removal: moving 0 to 2 in a, b, c gives b, c, a.
void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  UpdateScope update(*this);
  UnicodeString tempString = Get(curIndex);
  TObject* tempObject = GetObject(curIndex);
  PutObject(curIndex, nullptr);  // so that a list owning its objects keeps this one
  Delete(curIndex);
  InsertObject(newIndex, tempString, tempObject);
}

// Compares through the virtual CompareStrings, so a descendant's case rule applies here and in
// IndexOfName; Equals in contrast compares exactly.
int TStrings::IndexOf(const UnicodeString& s) const {
  for (int i = 0, n = GetCount(); i < n; ++i) {
    if (CompareStrings(Get(i), s) == 0) return i;
  }
  return -1;
}

// The name ends at the first separator, so with "=" the line "a=b=c" has the name "a" and the
// value "b=c". Lines without a separator have no name and are passed over.
int TStrings::IndexOfName(const UnicodeString& name) const {
  for (int i = 0, n = GetCount(); i < n; ++i) {
    const UnicodeString s = Get(i);
    const size_t p = s.find(NameValueSeparator);
    if (p != UnicodeString::npos && CompareStrings(s.substr(0, p), name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(TObject* object) const {
  for (int i = 0, n = GetCount(); i < n; ++i) {
    if (GetObject(i) == object) return i;
  }
  return -1;
}

bool TStrings::Equals(const TStrings& other) const {
  const int n = GetCount();
  if (n != other.GetCount()) return false;
  for (int i = 0; i < n; ++i) {
    if (Get(i) != other.Get(i)) return false;
  }
  return true;
}

UnicodeString TStrings::Names(int index) const {
  const UnicodeString s = Get(index);
  const size_t p = s.find(NameValueSeparator);
  return p == UnicodeString::npos ? UnicodeString() : s.substr(0, p);
}

// Gives empty text both for an unknown name and for a name with nothing after its separator;
// IndexOfName tells the two apart.
UnicodeString TStrings::Values(const UnicodeString& name) const {
  const int i = IndexOfName(name);
  return i < 0 ? UnicodeString() : ValueFromIndex(i);
}

// An empty value removes the line, so a "name=" line cannot be made this way. For a new name an
// empty line is added first and then filled by Put, so that both cases share one path.
void TStrings::SetValue(const UnicodeString& name, const UnicodeString& value) {
  int i = IndexOfName(name);
  if (!value.empty()) {
    if (i < 0) i = Add(UnicodeString());
    Put(i, name + NameValueSeparator + value);
  } else if (i >= 0) {
    Delete(i);
  }
}

UnicodeString TStrings::ValueFromIndex(int index) const {
  if (index < 0) return UnicodeString();
  const UnicodeString s = Get(index);
  const size_t p = s.find(NameValueSeparator);
  return p == UnicodeString::npos ? UnicodeString() : s.substr(p + 1);
}

// A negative index adds a line. That line has no name yet, so with "=" as separator the value "x"
// is stored as "=x".
void TStrings::SetValueFromIndex(int index, const UnicodeString& value) {
  if (!value.empty()) {
    if (index < 0) index = Add(UnicodeString());
    Put(index, Names(index) + NameValueSeparator + value);
  } else if (index >= 0) {
    Delete(index);
  }
}

// The last line gets its break too. SetText adds no empty line after a final break, so the line
// count survives a round trip when LineBreak is CR, LF or CR LF.
UnicodeString TStrings::GetText() const {
  UnicodeString r;
  for (int i = 0, n = GetCount(); i < n; ++i) {
    r += Get(i);
    r += LineBreak;
  }
  return r;
}

void TStrings::SetText(std::u16string_view text) {
  UpdateScope update(*this);
  Clear();
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && text[i] != u'\r' && text[i] != u'\n') ++i;
    Add(UnicodeString(text.substr(start, i - start)));
    // CR, LF and the pair CR LF each end one line: "a\r\nb" gives two lines, "a\n\nb" three with
    // an empty one in the middle.
    if (i < text.size() && text[i] == u'\r') ++i;
    if (i < text.size() && text[i] == u'\n') ++i;
  }
}

// Texts that would be split or misread are quoted, with inner quotes doubled: the items a b and c
// become "a b",c in comma text. In strict mode blanks are ordinary characters and need no quotes.
UnicodeString TStrings::JoinDelimited(char16_t delimiter, char16_t quote, bool strict) const {
  const int n = GetCount();
  // A single empty string is written as two quotes; as plain empty text it would read back as a
  // list without items.
  if (n == 1 && Get(0).empty()) return UnicodeString(2, quote);
  UnicodeString r;
  for (int i = 0; i < n; ++i) {
    UnicodeString s = Get(i);
    const bool needsQuotes = std::any_of(s.begin(), s.end(), [&](char16_t c) {
      return c == quote || c == delimiter || (strict ? c == 0 : c <= u' ');
    });
    if (needsQuotes) {
      UnicodeString q(1, quote);
      for (char16_t c : s) {
        q += c;
        if (c == quote) q += c;
      }
      q += quote;
      s = std::move(q);
    }
    if (i > 0) r += delimiter;
    r += s;
  }
  return r;
}

// Reverses JoinDelimited. A non-strict list also splits at blanks, so a b,c gives three items
// there and two in strict mode. Blanks around a delimiter are skipped unless strict.
void TStrings::SplitDelimited(std::u16string_view text, char16_t delimiter, char16_t quote, bool strict) {
  UpdateScope update(*this);
  Clear();
  size_t p = 0;
  const size_t n = text.size();
  auto skipBlanks = [&] {
    if (!strict) {
      while (p < n && text[p] >= 1 && text[p] <= u' ') ++p;
    }
  };
  skipBlanks();
  while (p < n) {
    UnicodeString s;
    if (text[p] == quote) {
      ++p;
      while (p < n) {
        if (text[p] == quote) {
          // A doubled quote inside quotes stands for one quote character; a single one closes the
          // item.
          if (p + 1 < n && text[p + 1] == quote) {
            s += quote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        s += text[p++];
      }
    } else {
      const size_t start = p;
      while (p < n && (strict || text[p] > u' ') && text[p] != delimiter) ++p;
      s = UnicodeString(text.substr(start, p - start));
    }
    Add(s);
    skipBlanks();
    if (p < n && text[p] == delimiter) {
      // A delimiter that is the very last character has an empty item behind it, which the loop
      // would not reach: "a," gives "a" and an empty string.
      if (p + 1 == n) Add(UnicodeString());
      ++p;
      skipBlanks();
    }
  }
}

UnicodeString TStrings::DelimitedText() const { return JoinDelimited(Delimiter, QuoteChar, StrictDelimiter); }

void TStrings::SetDelimitedText(std::u16string_view text) { SplitDelimited(text, Delimiter, QuoteChar, StrictDelimiter); }

UnicodeString TStrings::CommaText() const { return JoinDelimited(u',', u'"', false); }

void TStrings::SetCommaText(std::u16string_view text) { SplitDelimited(text, u',', u'"', false); }

// The state is announced before the count rises, because Changing sends its notice only at count
// zero. EndUpdate lowers the count first for the same reason. Nested updates thus send one notice
// at the outermost start and one at the outermost end.
void TStrings::BeginUpdate() {
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TStrings::EndUpdate() {
  // A surplus call is ignored, so the count cannot become negative and silence later notices.
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

namespace {

// Reads from the current position to the end, not from the start, so a list can follow other data
// in a stream.
std::string ReadRest(TStream& stream) {
  const Int64 size = stream.GetSize() - stream.GetPosition();
  std::string bytes;
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    // Cuts the buffer to what was really read, as Read may return fewer bytes than asked for.
    bytes.resize(static_cast<size_t>(stream.Read(bytes.data(), size)));
  }
  return bytes;
}

}  // namespace

void TStrings::LoadFromStream(TStream& stream) {
  UpdateScope update(*this);
  const std::string bytes = ReadRest(stream);
  TTextEncoding e;
  SetText(TextFromBytes(bytes, e, true));
  // Remembered only after the text is in; SaveToStream without an encoding then writes the list in
  // the encoding it was loaded from.
  encoding_ = e;
}

void TStrings::LoadFromStream(TStream& stream, TTextEncoding encoding) {
  UpdateScope update(*this);
  const std::string bytes = ReadRest(stream);
  SetText(TextFromBytes(bytes, encoding, false));
  encoding_ = encoding;
}

void TStrings::SaveToStream(TStream& stream) const { SaveToStream(stream, encoding_); }

void TStrings::SaveToStream(TStream& stream, TTextEncoding encoding) const {
  const std::string bytes = TextToBytes(GetText(), encoding, WriteBOM);
  stream.WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
}

void TStrings::LoadFromFile(const UnicodeString& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TStrings::LoadFromFile(const UnicodeString& fileName, TTextEncoding encoding) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream, encoding);
}

void TStrings::SaveToFile(const UnicodeString& fileName) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

void TStrings::SaveToFile(const UnicodeString& fileName, TTextEncoding encoding) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream, encoding);
}

void TStrings::DefineProperties(TFiler& filer) {
  TPersistent::DefineProperties(filer);
  // With an ancestor the strings are written only where they differ from it, by Equals, which
  // looks at texts and not at objects. An ancestor of another kind cannot be compared, so the
  // strings are written.
  bool hasData;
  if (!filer.Ancestor) hasData = GetCount() > 0;
  else if (const auto* ancestor = dynamic_cast<const TStrings*>(filer.Ancestor)) hasData = !Equals(*ancestor);
  else hasData = true;
  filer.DefineProperty(
      u"Strings",
      [this](TReader& reader) {
        // All lines are read before the list is touched, so a read error leaves the old content in
        // place.
        std::vector<UnicodeString> lines;
        reader.ReadListBegin();
        while (!reader.EndOfList()) lines.push_back(reader.ReadString());
        reader.ReadListEnd();
        BeginUpdate();
        try {
          Clear();
          for (const UnicodeString& line : lines) Add(line);
        } catch (...) {
          EndUpdate();
          throw;
        }
        EndUpdate();
      },
      [this](TWriter& writer) {
        writer.WriteListBegin();
        const int count = GetCount();
        for (int i = 0; i < count; ++i) writer.WriteString(Get(i));
        writer.WriteListEnd();
      },
      hasData);
}

// The separators and quote settings are taken over along with the strings and objects. The objects
// are copied as pointers, so both lists then refer to the same ones.
void TStrings::Assign(const TPersistent* source) {
  if (source == this) return;
  if (const auto* src = dynamic_cast<const TStrings*>(source)) {
    UpdateScope update(*this);
    Clear();
    NameValueSeparator = src->NameValueSeparator;
    QuoteChar = src->QuoteChar;
    Delimiter = src->Delimiter;
    LineBreak = src->LineBreak;
    StrictDelimiter = src->StrictDelimiter;
    AddStrings(*src);
    return;
  }
  TPersistent::Assign(source);
}

int TStrings::CompareStrings(const UnicodeString& s1, const UnicodeString& s2) const {
  return os::CompareText(s1, s2, true);
}

// ---- TStringList ---------------------------------------------------------------------

TStringList::TStringList() = default;

TStringList::TStringList(bool ownsObjects) : OwnsObjects(ownsObjects) {}

// The handlers are cleared first, so an object that touches the list while it is being freed no
// longer reaches them.
TStringList::~TStringList() {
  OnChange = nullptr;
  OnChanging = nullptr;
  if (OwnsObjects) {
    for (Item& item : items_) delete item.object;
  }
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount()) IndexError(index);
}

void TStringList::SortedError() { throw EStringListError(kSortedError); }

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating) Changing();
  else Changed();
}

UnicodeString TStringList::Get(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].text;
}

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].object;
}

// A sorted list refuses a new text at a fixed index, since it could break the order that Find
// relies on. New strings get in through Add, which picks the place itself.
void TStringList::Put(int index, const UnicodeString& s) {
  if (sorted_) SortedError();
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].text = s;
  Changed();
}

void TStringList::PutObject(int index, TObject* object) {
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].object = object;
  Changed();
}

// Room is only ever added: a capacity between the item count and the present capacity changes
// nothing, one below the count raises.
void TStringList::SetCapacity(int capacity) {
  if (capacity < GetCount()) throw EStringListError(Format(u"Listenkapazität überschreitet das Maximum (%d)", {capacity}));
  if (capacity > GetCapacity()) items_.reserve(static_cast<size_t>(capacity));
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  // Take the items out first: freeing an object may look at the list.
  std::vector<Item> old;
  old.swap(items_);
  if (OwnsObjects) {
    for (Item& item : old) delete item.object;
  }
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  TObject* object = OwnsObjects ? items_[static_cast<size_t>(index)].object : nullptr;
  // The item leaves the list before its object is freed, so the object's destructor does not find
  // a pointer to itself there.
  items_.erase(items_.begin() + index);
  delete object;
  Changed();
}

void TStringList::Insert(int index, const UnicodeString& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const UnicodeString& s, TObject* object) {
  if (sorted_) SortedError();
  // An index equal to the count is allowed and appends.
  if (index < 0 || index > GetCount()) IndexError(index);
  InsertItem(index, s, object);
}

// Does no checks: callers pass an index from 0 to the count and, for a sorted list, the place that
// keeps the order.
void TStringList::InsertItem(int index, const UnicodeString& s, TObject* object) {
  Changing();
  items_.insert(items_.begin() + index, Item{s, object});
  Changed();
}

int TStringList::Add(const UnicodeString& s) { return AddObject(s, nullptr); }

void TStringList::SetText(std::u16string_view text) {
  // A sorted list, or one of a class that may take its lines otherwise, adds line by line.
  if (sorted_ || typeid(*this) != typeid(TStringList)) {
    TStrings::SetText(text);
    return;
  }
  // The lines go in at the end as adds would put them (no notice is sent while the update
  // is open), each made once and in room taken once.
  UpdateScope update(*this);
  Clear();
  auto forEachLine = [text](auto&& take) {
    size_t i = 0;
    while (i < text.size()) {
      const size_t start = i;
      while (i < text.size() && text[i] != u'\r' && text[i] != u'\n') ++i;
      take(text.substr(start, i - start));
      if (i < text.size() && text[i] == u'\r') ++i;
      if (i < text.size() && text[i] == u'\n') ++i;
    }
  };
  size_t lines = 0;
  // Two passes over the same text: the first only counts the lines so that the second can append
  // without the storage growing again. The splitting has to stay the same as in TStrings::SetText,
  // or a plain list would load differently from a sorted one.
  forEachLine([&lines](std::u16string_view) { ++lines; });
  items_.reserve(items_.size() + lines);
  forEachLine([this](std::u16string_view line) { items_.push_back(Item{UnicodeString(line), nullptr}); });
}

int TStringList::AddObject(const UnicodeString& s, TObject* object) {
  int index;
  if (!sorted_) {
    index = GetCount();
  } else if (Find(s, index)) {
    // Neither the string nor the object is stored; the caller gets the index of the item already
    // there.
    if (Duplicates == TDuplicates::dupIgnore) return index;
    if (Duplicates == TDuplicates::dupError) throw EStringListError(kDuplicateError);
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  ExchangeItems(index1, index2);
  Changed();
}

void TStringList::ExchangeItems(int index1, int index2) {
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
}

// The indexes are checked before anything changes, since the inherited method deletes the item
// first and a bad newIndex would otherwise show only afterwards.
void TStringList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  if (sorted_) SortedError();
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  TStrings::Move(curIndex, newIndex);
}

// A sorted list is searched by halving, the unsorted one from its start. With dupAccept the result
// is the first of several equal strings.
int TStringList::IndexOf(const UnicodeString& s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

void TStringList::Assign(const TPersistent* source) {
  const auto* src = dynamic_cast<const TStringList*>(source);
  if (!src || src == this) {
    TStrings::Assign(source);
    return;
  }
  // Take the source's rules before its strings, so that none of them is dropped or
  // refused on the way in; the strings arrive in the source's (sorted) order.
  UpdateScope update(*this);
  // While this is off, AddObject appends without a search or a duplicate check.
  sorted_ = false;
  caseSensitive_ = src->caseSensitive_;
  Duplicates = src->Duplicates;
  TStrings::Assign(source);
  sorted_ = src->sorted_;
}

// Needs the items in CompareStrings order. Looking for d in a, c, e tests c, then e, and ends with
// index 2, the place to insert it.
bool TStringList::Find(const UnicodeString& s, int& index) const {
  bool found = false;
  int l = 0, h = GetCount() - 1;
  while (l <= h) {
    const int i = (l + h) / 2;
    const int c = CompareStrings(items_[static_cast<size_t>(i)].text, s);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        found = true;
        // Without accepted duplicates one match is enough, and l above h ends the loop. With
        // dupAccept the search goes on to the left until index is the first equal item.
        if (Duplicates != TDuplicates::dupAccept) l = i;
      }
    }
  }
  index = l;
  return found;
}

void TStringList::Sort() {
  CustomSort([](TStringList& list, int i, int j) {
    return list.CompareStrings(list.items_[static_cast<size_t>(i)].text, list.items_[static_cast<size_t>(j)].text);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  // A sorted list is left alone, because another order would break Find. Sorting here does not set
  // sorted_, so later adds go to the end again.
  if (sorted_ || GetCount() < 2) return;
  Changing();
  QuickSort(0, GetCount() - 1, compare);
  Changed();
}

void TStringList::QuickSort(int l, int r, const TStringListSortCompare& compare) {
  // The indexes stay within l..r even for a compare that is no consistent order.
  while (l < r) {
    int i = l, j = r, p = (l + r) / 2;
    while (i <= j) {
      while (i < r && compare(*this, i, p) < 0) ++i;
      while (j > l && compare(*this, j, p) > 0) --j;
      if (i <= j) {
        if (i != j) ExchangeItems(i, j);
        // The compare takes indexes, so p must follow the pivot item when a swap moves it. For c,
        // a, b the pivot a is at 1; swapping 0 and 1 moves it to 0, and p goes there too.
        if (p == i) p = j;
        else if (p == j) p = i;
        ++i;
        --j;
      }
    }
    // Recurse into the smaller part, loop over the larger one.
    if (j - l < r - i) {
      // The smaller part has at most half the items, which keeps the depth near log2 of the count:
      // about 10 calls for 1000 items.
      if (l < j) QuickSort(l, j, compare);
      l = i;
    } else {
      if (i < r) QuickSort(i, r, compare);
      r = j;
    }
  }
}

void TStringList::SetSorted(bool value) {
  if (sorted_ == value) return;
  // Has to run before the flag is set, because CustomSort returns at once on a sorted list.
  if (value) Sort();
  sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (caseSensitive_ == value) return;
  caseSensitive_ = value;
  if (sorted_) {
    // The old order may be wrong under the new case rule. Switching the flag off lets SetSorted
    // pass its equality test and sort again.
    sorted_ = false;
    SetSorted(true);
  }
}

int TStringList::CompareStrings(const UnicodeString& s1, const UnicodeString& s2) const {
  return os::CompareText(s1, s2, !caseSensitive_);
}

}  // namespace fw
