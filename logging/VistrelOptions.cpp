/*
 * Turns connection strings into configured protocols and writes options back as text.
 * ParseConnections cuts the text into protocol names and raw option texts with their quotes
 * intact, and ParseOptions later cuts such an option text into pairs. The typed readers convert a
 * stored value when asked and fall back to a default instead of throwing, whereas syntax errors
 * and unknown protocol names throw EVistrelError. Registration and creation share one registry
 * behind a lock and normalise names the same way.
 */
#include "logging/VistrelOptions.h"

#include <climits>
#include <vector>

#include "framework/rtl/StrUtils.h"
#include "logging/VistrelProtocol.h"

namespace vistrel {

namespace {
// In the order of TVistrelRotateMode: RotateModeName indexes it by mode, and ReadRotate casts the
// index found back to a mode.
constexpr std::u16string_view kRotateNames[] = {u"none", u"hourly", u"daily", u"weekly", u"monthly"};
// In the order of TVistrelLevel, since ReadLevel casts the index to a level. "unknown" is not
// listed, so that text gives the default.
constexpr std::u16string_view kLevelKeys[] = {u"debug", u"verbose", u"message", u"warning", u"error", u"fatal"};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Leading decimal digits of s as a 32-bit signed number; false when there are none or the
// number does not fit. *end receives the index after the digits.
bool ParseDigits(std::u16string_view s, std::int64_t& value, std::size_t& end) {
  std::size_t i = 0;
  std::int64_t v = 0;
  while (i < s.size() && IsDigit(s[i])) {
    v = v * 10 + (s[i] - u'0');
    // Tested after every digit, so v is at most 2147483647 before the next multiplication and
    // cannot overflow 64 bits. "2147483648" is refused at its last digit.
    if (v > INT32_MAX) return false;
    ++i;
  }
  // A sign is not a digit, so "-5" ends here as having no number.
  if (i == 0) return false;
  value = v;
  end = i;
  return true;
}

// Splits "<digits>[spaces]<unit>" into the number and the lower-cased unit.
bool ParseNumberWithUnit(std::u16string_view text, std::int64_t& number, UnicodeString& unit) {
  UnicodeString t = fw::Trim(text);
  std::size_t end = 0;
  if (!ParseDigits(t, number, end)) return false;
  // For "10 MB" the digits end at index 2 and the rest becomes "mb"; for "10" the unit is empty
  // and the caller picks its own default unit.
  unit = fw::LowerCase(fw::Trim(std::u16string_view(t).substr(end)));
  return true;
}
}  // namespace

std::u16string_view RotateModeName(TVistrelRotateMode mode) { return kRotateNames[static_cast<std::size_t>(mode)]; }

// ---- Option table --------------------------------------------------------------------

void TVistrelLookupTable::PutIfAbsent(std::u16string_view name, UnicodeString value) {
  if (!Find(name)) Put(name, std::move(value));
}

UnicodeString TVistrelLookupTable::ReadText(std::u16string_view name, std::u16string_view def) const {
  Item* it = Find(name);
  return it ? it->Value : UnicodeString(def);
}

bool TVistrelLookupTable::ReadBool(std::u16string_view name, bool def) const {
  Item* it = Find(name);
  if (!it) return def;
  UnicodeString v = fw::LowerCase(fw::Trim(it->Value));
  // Only blank text falls back to the default. Other words, such as "on", read as false even when
  // the default is true.
  if (v.empty()) return def;
  return v == u"true" || v == u"1" || v == u"yes";
}

std::int32_t TVistrelLookupTable::ReadInt(std::u16string_view name, std::int32_t def) const {
  Item* it = Find(name);
  if (!it) return def;
  UnicodeString v = fw::Trim(it->Value);
  std::int64_t n = 0;
  std::size_t end = 0;
  // The whole text has to be digits, so "12px" gives the default. The cast below loses nothing
  // because ParseDigits stops at INT32_MAX.
  if (!ParseDigits(v, n, end) || end != v.size()) return def;
  return static_cast<std::int32_t>(n);
}

TVistrelLevel TVistrelLookupTable::ReadLevel(std::u16string_view name, TVistrelLevel def) const {
  Item* it = Find(name);
  if (!it) return def;
  UnicodeString v = fw::LowerCase(fw::Trim(it->Value));
  for (std::size_t i = 0; i < std::size(kLevelKeys); ++i)
    if (v == kLevelKeys[i]) return static_cast<TVistrelLevel>(i);
  return def;
}

TVistrelRotateMode TVistrelLookupTable::ReadRotate(std::u16string_view name, TVistrelRotateMode def) const {
  Item* it = Find(name);
  if (!it) return def;
  UnicodeString v = fw::LowerCase(fw::Trim(it->Value));
  for (std::size_t i = 0; i < std::size(kRotateNames); ++i)
    if (v == kRotateNames[i]) return static_cast<TVistrelRotateMode>(i);
  return def;
}

std::int64_t TVistrelLookupTable::ReadSize(std::u16string_view name, std::int64_t defKb) const {
  const std::int64_t def = defKb * 1024;
  Item* it = Find(name);
  if (!it) return def;
  std::int64_t n = 0;
  UnicodeString unit;
  if (!ParseNumberWithUnit(it->Value, n, unit)) return def;
  // A bare number counts as kilobytes: "512" gives 524288. The products fit in 64 bits, as even
  // 2147483647 gb stays below 2^61 bytes.
  if (unit.empty() || unit == u"kb") return n * 1024;
  if (unit == u"mb") return n * 1048576;
  if (unit == u"gb") return n * 1073741824;
  return def;
}

std::int32_t TVistrelLookupTable::ReadSpan(std::u16string_view name, std::int32_t defSeconds) const {
  const std::int64_t def = static_cast<std::int64_t>(defSeconds) * 1000;
  // A default that is too long is clamped, while a configured value that is too long is replaced
  // by the default.
  const std::int32_t safeDef = def > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(def);
  Item* it = Find(name);
  if (!it) return safeDef;
  std::int64_t n = 0;
  UnicodeString unit;
  if (!ParseNumberWithUnit(it->Value, n, unit)) return safeDef;
  // The longest whole number of days that fits is 24 (2,073,600,000 ms); "25d" would be
  // 2,160,000,000 ms and gives the default.
  std::int64_t factor;
  if (unit.empty() || unit == u"s")
    factor = 1000;
  else if (unit == u"m")
    factor = 60000;
  else if (unit == u"h")
    factor = 3600000;
  else if (unit == u"d")
    factor = 86400000;
  else
    return safeDef;
  // Spans beyond 2,147,483,647 ms cannot be held: such a value counts as unusable.
  std::int64_t ms = n * factor;
  return ms > INT32_MAX ? safeDef : static_cast<std::int32_t>(ms);
}

fw::RawByteString TVistrelLookupTable::ReadKey(std::u16string_view name, std::size_t size,
                                               const fw::RawByteString& def) const {
  Item* it = Find(name);
  if (!it) return def;
  UnicodeString v = fw::Trim(it->Value);
  if (v.empty()) return def;
  fw::RawByteString key = fw::ToUtf8(v);
  // The size counts UTF-8 bytes, not characters, so a cut can fall inside a multibyte character.
  // The default is returned as it is, without being resized.
  key.resize(size, '\0');
  return key;
}

// ---- Parsers -------------------------------------------------------------------------

void TVistrelConnectionsParser::ParseConnections(std::u16string_view input, const Callback& callback) {
  // The callback runs as each item is completed, so earlier items have already been delivered when
  // a later one throws. For mem(astext="a)b"), file() it receives "mem" with astext="a)b" and then
  // "file" with an empty text.
  const UnicodeString text = fw::Trim(input);
  const std::size_t n = text.size();
  std::size_t i = 0;  // 0-based; positions in messages are 1-based
  while (i < n) {
    UnicodeString name;
    while (i < n && text[i] != u'(') name += text[i++];
    if (i >= n) throw EVistrelError(u"Missing \"(\" at position " + fw::U(std::to_string(i + 1)));
    name = fw::LowerCase(fw::Trim(name));
    ++i;  // "("
    UnicodeString options;
    bool quoted = false, closed = false;
    while (i < n) {
      char16_t c = text[i];
      if (c == u'"') {
        // Both quotes are copied and the quoted state stays as it is. Reducing the pair to one
        // quote here would make ParseOptions take it for the start or end of a quoted part.
        if (i + 1 < n && text[i + 1] == u'"') {
          options += u"\"\"";
          i += 2;
          continue;
        }
        quoted = !quoted;
        options += c;
      } else if (c == u')' && !quoted) {
        closed = true;
        break;
      } else {
        options += c;
      }
      ++i;
    }
    if (!closed) {
      // An open quote swallows the closing bracket, so it is reported as the cause before a
      // missing bracket is.
      if (quoted) throw EVistrelError(u"Quoted values not closed at protocol \"" + name + u"\"");
      throw EVistrelError(u"Missing \")\" at position " + fw::U(std::to_string(i + 1)));
    }
    callback(name, fw::Trim(options));
    ++i;  // ")"
    if (i < n && text[i] == u',') ++i;
  }
}

void TVistrelOptionsParser::ParseOptions(std::u16string_view protocolName, std::u16string_view input,
                                         const Callback& callback) {
  const UnicodeString protocol = fw::LowerCase(protocolName);
  const UnicodeString text = fw::Trim(input);
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    UnicodeString key;
    while (i < n && text[i] != u'=') key += text[i++];
    if (i >= n) throw EVistrelError(u"Missing \"=\" at \"" + protocol + u"\" protocol");
    ++i;  // "="
    UnicodeString value;
    bool quoted = false;
    while (i < n) {
      char16_t c = text[i];
      if (c == u'"') {
        if (i + 1 < n && text[i + 1] == u'"') {
          value += u'"';
          i += 2;
          continue;
        }
        // The quote only switches the state and is not copied, so a comma inside a quoted part
        // stays in the value.
        quoted = !quoted;
      } else if (c == u',' && !quoted) {
        break;
      } else {
        value += c;
      }
      ++i;
    }
    if (quoted) throw EVistrelError(u"Quoted value not closed at protocol \"" + protocol + u"\"");
    // Trimming comes after the quotes are gone, so blanks at the ends of a quoted value are
    // dropped too. Name = "a, b" arrives as key "name" and value "a, b".
    callback(protocol, fw::LowerCase(fw::Trim(key)), fw::Trim(value));
    if (i < n) ++i;  // ","
  }
}

// ---- Variables -----------------------------------------------------------------------

void TVistrelProtocolVariables::Put(std::u16string_view name, UnicodeString value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  values_.Put(name, std::move(value));
}

UnicodeString TVistrelProtocolVariables::ExpandVariables(std::u16string_view text) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  UnicodeString result(text);
  // The iterator position is kept in the table itself, so the lock has to cover the whole walk.
  // Replacements run on the result so far: a value that contains another variable is expanded too
  // if that variable comes later in the walk.
  values_.ResetIterator();
  while (values_.Next()) result = fw::StringReplace(result, u"$" + values_.CurrentKey() + u"$", values_.CurrentValue(),
                               {fw::TReplaceFlag::rfReplaceAll});
  return result;
}

// ---- Builder -------------------------------------------------------------------------

void TVistrelConnectionsBuilder::AddOption(std::u16string_view name, std::u16string_view value) {
  if (hasPair_) builder_.Append(u", ");
  builder_.Append(name);
  builder_.Append(u"=\"");
  // Doubling keeps a quote inside the value from ending it: a"b is written as "a""b".
  builder_.Append(fw::StringReplace(value, u"\"", u"\"\"", {fw::TReplaceFlag::rfReplaceAll}));
  builder_.Append(u'"');
  hasPair_ = true;
}

void TVistrelConnectionsBuilder::AddOption(std::u16string_view name, std::int64_t value) {
  // The temporary string lives until the call ends, so the view passed on stays valid.
  AddOption(name, std::u16string_view(fw::U(std::to_string(value))));
}

void TVistrelConnectionsBuilder::AddOption(std::u16string_view name, bool value) {
  AddOption(name, value ? std::u16string_view(u"true") : std::u16string_view(u"false"));
}

void TVistrelConnectionsBuilder::AddOption(std::u16string_view name, TVistrelLevel value) {
  AddOption(name, std::u16string_view(fw::LowerCase(LevelName(value))));
}

void TVistrelConnectionsBuilder::AddOption(std::u16string_view name, TVistrelRotateMode value) {
  AddOption(name, RotateModeName(value));
}

// ---- Registry and factory ------------------------------------------------------------

namespace {
struct RegistryEntry {
  UnicodeString Name;
  TVistrelProtocolFactory::Creator Create;
};
// Guards registry; hold it for every access to the vector.
std::recursive_mutex registryLock;
std::vector<RegistryEntry> registry;
}  // namespace

void TVistrelProtocolFactory::RegisterProtocol(std::u16string_view name, Creator creator) {
  UnicodeString key = fw::LowerCase(fw::Trim(name));
  if (key.empty() || !creator) return;
  std::lock_guard<std::recursive_mutex> guard(registryLock);
  for (RegistryEntry& e : registry) {
    if (e.Name == key) {
      // Registering a name again replaces its creator, so the vector holds one entry per name.
      e.Create = creator;
      return;
    }
  }
  registry.push_back({key, creator});
}

std::unique_ptr<TVistrelProtocol> TVistrelProtocolFactory::CreateProtocol(std::u16string_view name,
                                                                         std::u16string_view options) {
  UnicodeString key = fw::LowerCase(fw::Trim(name));
  Creator creator = nullptr;
  {
    // Held only for the search. The creator and the option parsing below run without the registry
    // lock.
    std::lock_guard<std::recursive_mutex> guard(registryLock);
    for (const RegistryEntry& e : registry) {
      if (e.Name == key) {
        creator = e.Create;
        break;
      }
    }
  }
  if (!creator) throw EVistrelError(u"Protocol \"" + UnicodeString(name) + u"\" not found");
  std::unique_ptr<TVistrelProtocol> protocol = creator();
  // If the options throw, the unique_ptr destroys the half-configured protocol before the
  // exception leaves.
  protocol->InitializeOptions(options);
  return protocol;
}

void TVistrelProtocolFactory::ClearRegistry() {
  std::lock_guard<std::recursive_mutex> guard(registryLock);
  registry.clear();
  // clear alone keeps the vector's capacity; this asks for that memory to be given back as well.
  registry.shrink_to_fit();
}

}  // namespace vistrel
