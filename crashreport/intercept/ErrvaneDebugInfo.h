// Debug-information sources other than the embedded data block: TD32 data (in the module
// or a ".tds" file beside it) and the utility library's binary debug data (a "WXKDEBUG"
// section or a ".wkdbg" file). Each answers unit, procedure, line and source file for a
// code address; the module registry keeps the first valid one per module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/Types.h"

namespace errvane {

using fw::AnsiString;

class TErrvaneDebugInfoSource;

// Picks the constructors of the sources that read data given directly.
struct TFromData {};

struct TErrvaneLocationInfo {
  std::uintptr_t InfoAddress = 0;
  AnsiString InfoUnit;
  AnsiString InfoProc;
  std::int32_t InfoLineInProc = 0;
  std::int32_t InfoLine = 0;
  AnsiString InfoSourceFile;
  TErrvaneDebugInfoSource* InfoSource = nullptr;  // not owned
};

class TErrvaneDebugInfoSource {
 public:
  explicit TErrvaneDebugInfoSource(std::uintptr_t module) : Module(module) {}
  virtual ~TErrvaneDebugInfoSource() = default;
  TErrvaneDebugInfoSource(const TErrvaneDebugInfoSource&) = delete;
  TErrvaneDebugInfoSource& operator=(const TErrvaneDebugInfoSource&) = delete;

  virtual bool IsValid() = 0;
  // Addresses relative to the start of the code section, which every source's data uses.
  virtual std::uint32_t VAFromAddr(std::uintptr_t address) {
    return static_cast<std::uint32_t>(address - Module - 4096);
  }
  // Unit name decides: without one nothing else is filled and the result is false.
  bool GetLocationInfo(std::uintptr_t address, TErrvaneLocationInfo& info);

  std::uintptr_t Module;

 protected:
  virtual AnsiString ModuleNameFromAddr(std::uint32_t a) = 0;
  virtual AnsiString ProcNameFromAddr(std::uint32_t a, std::uint32_t& offset) = 0;
  virtual std::int32_t LineNumberFromAddr(std::uint32_t a, std::uint32_t& offset) = 0;
  virtual AnsiString SourceNameFromAddr(std::uint32_t a) = 0;
};

// The module's file name with its extension replaced.
AnsiString ChangeFileExtension(const AnsiString& fileName, const char* extension);
// Reads a whole file; false when it cannot be read or is larger than `limit` bytes.
bool ReadWholeFile(const AnsiString& fileName, std::string& data, std::size_t limit = 256u << 20);
// Appends a whole file's bytes to `data`, read straight into their place, with room for
// `room` bytes more after them (a large file is then neither copied nor moved by what the
// caller appends next); false, with `data` as it was, when it cannot be read or is larger
// than `limit` bytes.
bool AppendWholeFile(const AnsiString& fileName, std::string& data, std::size_t room = 0,
                     std::size_t limit = 256u << 20);

// Creates the first valid source of the module (TD32, then binary debug data). False, and
// the source untouched, when `source` is already set; false and no source when none fits.
bool CreateDebugInfoSource(std::uintptr_t module, const AnsiString& fileName,
                           std::unique_ptr<TErrvaneDebugInfoSource>& source);

}  // namespace errvane

namespace errvane {

// The linker's text map file: segments with their units, public symbols by value and line
// numbers per unit. Names stay pointers into the loaded text until a look-up asks.
class TErrvaneMapScanner {
 public:
  explicit TErrvaneMapScanner(std::string text);

  std::int64_t ModuleStartFromAddr(std::uint32_t a) const;  // -1 when none
  AnsiString ModuleNameFromAddr(std::uint32_t a) const;
  AnsiString ProcNameFromAddr(std::uint32_t a, std::uint32_t& offset) const;
  std::int32_t LineNumberFromAddr(std::uint32_t a, std::uint32_t& offset) const;
  AnsiString SourceNameFromAddr(std::uint32_t a) const;
  std::size_t RejectedLines() const { return rejected_; }

 private:
  struct TItem {
    std::uint32_t Offset;
    std::size_t Value;  // line number, or the name's position in the text
  };
  struct TSegment {
    std::uint32_t Start, End;
    std::size_t Name;
  };
  static constexpr std::size_t kNoName = static_cast<std::size_t>(-1);

  void Parse();
  AnsiString NameText(std::size_t at) const;
  // Index of the item at the key or the greatest below it; -1 when none.
  static std::ptrdiff_t Nearest(const std::vector<TItem>& items, std::uint32_t key);
  void LineNumbersItem(std::uint32_t line, std::uint16_t segment, std::uint32_t offset);

  std::string text_;
  std::vector<TItem> lines_, procs_, sources_;
  std::vector<TSegment> segments_;
  bool haveLast_ = false;
  std::uint16_t lastSegment_ = 0;
  std::uint32_t lastOffset_ = 0;
  std::uint32_t highest_ = 0;
  std::size_t rejected_ = 0;
  std::size_t pendingFile_ = kNoName;
};

class TErrvaneDebugInfoMap : public TErrvaneDebugInfoSource {
 public:
  // The ".map" file beside the module.
  TErrvaneDebugInfoMap(std::uintptr_t module, const AnsiString& fileName);
  TErrvaneDebugInfoMap(std::uintptr_t module, std::string text, TFromData);
  bool IsValid() override { return scanner_ != nullptr; }

 protected:
  AnsiString ModuleNameFromAddr(std::uint32_t a) override { return scanner_->ModuleNameFromAddr(a); }
  AnsiString ProcNameFromAddr(std::uint32_t a, std::uint32_t& o) override { return scanner_->ProcNameFromAddr(a, o); }
  std::int32_t LineNumberFromAddr(std::uint32_t a, std::uint32_t& o) override {
    return scanner_->LineNumberFromAddr(a, o);
  }
  AnsiString SourceNameFromAddr(std::uint32_t a) override { return scanner_->SourceNameFromAddr(a); }

 private:
  std::unique_ptr<TErrvaneMapScanner> scanner_;
};

}  // namespace errvane
