// Connection strings: the grammar and its two parsers, the option table with its typed
// readers, protocol variables, the protocol registry and factory, and the writer that turns
// a protocol's options back into text.
//
//   connections = item { [","] item }      item = name "(" options ")"
//   options = [ option { "," option } ]    option = key "=" value
//
// Values may hold double-quoted parts, inside which "," and ")" lose their meaning; two
// double quotes stand for one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "logging/VistrelPackets.h"
#include "logging/VistrelUtils.h"

namespace vistrel {

class TVistrelProtocol;

enum class TVistrelRotateMode : std::uint8_t { None = 0, Hourly, Daily, Weekly, Monthly };
std::u16string_view RotateModeName(TVistrelRotateMode mode);  // lower case: "none" .. "monthly"

// The option table of one protocol: option name (case-insensitive) to value text.
class TVistrelLookupTable : public TVistrelStringHash {
 public:
  void PutIfAbsent(std::u16string_view name, UnicodeString value);

  // Typed readers: a missing name gives the default; unusable values give the default too.
  UnicodeString ReadText(std::u16string_view name, std::u16string_view def) const;
  bool ReadBool(std::u16string_view name, bool def) const;
  std::int32_t ReadInt(std::u16string_view name, std::int32_t def) const;
  TVistrelLevel ReadLevel(std::u16string_view name, TVistrelLevel def) const;
  TVistrelRotateMode ReadRotate(std::u16string_view name, TVistrelRotateMode def) const;
  // Bytes; the default is given in kilobytes.
  std::int64_t ReadSize(std::u16string_view name, std::int64_t defKb) const;
  // Milliseconds; the default is given in seconds.
  std::int32_t ReadSpan(std::u16string_view name, std::int32_t defSeconds) const;
  // The trimmed text as UTF-8, cut or zero-filled to size bytes.
  fw::RawByteString ReadKey(std::u16string_view name, std::size_t size, const fw::RawByteString& def) const;
};

class TVistrelConnectionsParser {
 public:
  using Callback = std::function<void(const UnicodeString& protocol, const UnicodeString& options)>;
  static void ParseConnections(std::u16string_view text, const Callback& callback);
};

class TVistrelOptionsParser {
 public:
  using Callback = std::function<void(const UnicodeString& protocol, const UnicodeString& key, const UnicodeString& value)>;
  static void ParseOptions(std::u16string_view protocol, std::u16string_view options, const Callback& callback);
};

// Variables written "$name$" in a connection string. Nothing defines any, so expansion
// returns the text unchanged; the table is kept for protocols that would.
class TVistrelProtocolVariables {
 public:
  void Put(std::u16string_view name, UnicodeString value);
  UnicodeString ExpandVariables(std::u16string_view text);

 private:
  std::recursive_mutex lock_;
  TVistrelStringHash values_;
};

// Writes name="value" pairs separated by ", ", double quotes doubled.
class TVistrelConnectionsBuilder {
 public:
  void AddOption(std::u16string_view name, std::u16string_view value);
  void AddOption(std::u16string_view name, const char16_t* value) { AddOption(name, std::u16string_view(value)); }
  void AddOption(std::u16string_view name, std::int64_t value);
  void AddOption(std::u16string_view name, std::int32_t value) { AddOption(name, static_cast<std::int64_t>(value)); }
  void AddOption(std::u16string_view name, bool value);
  void AddOption(std::u16string_view name, TVistrelLevel value);
  void AddOption(std::u16string_view name, TVistrelRotateMode value);
  UnicodeString Result() const { return builder_.Text(); }

 private:
  TVistrelStringBuilder builder_{256};
  bool hasPair_ = false;
};

// The process-wide registry of protocol names and the factory that creates configured
// protocols from it.
class TVistrelProtocolFactory {
 public:
  using Creator = std::unique_ptr<TVistrelProtocol> (*)();
  static void RegisterProtocol(std::u16string_view name, Creator creator);
  // Creates the protocol and applies its options text; EVistrelError on any failure.
  static std::unique_ptr<TVistrelProtocol> CreateProtocol(std::u16string_view name, std::u16string_view options);
  // Empties the registry (unit shut-down).
  static void ClearRegistry();
};

}  // namespace vistrel
