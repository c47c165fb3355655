// Debug-information sources other than the embedded data block: the linker's map file
// beside the module, TD32 data (in the module or a ".tds" file beside it) and the utility
// library's binary debug data (a "WXKDEBUG" section or a ".wkdbg" file). Each answers unit, procedure, line and source file for a
// code address; the module registry keeps the first valid one per module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/os/Os.h"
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
// As AppendWholeFile, from a file already open. A file that another process cuts or empties
// between the look at its size and the read (the read comes back short) is read again from
// its new size: the bytes are those of one moment, never a failure of their own.
bool AppendWholeOpenFile(fw::os::FileHandle h, std::string& data, std::size_t room = 0,
                         std::size_t limit = 256u << 20);

// Creates the first valid source of the module (map file, TD32, then binary debug data). False, and
// the source untouched, when `source` is already set; false and no source when none fits.
bool CreateDebugInfoSource(std::uintptr_t module, const AnsiString& fileName,
                           std::unique_ptr<TErrvaneDebugInfoSource>& source);

}  // namespace errvane

namespace errvane {

// A map address: segment and offset as the linker writes them ("0001:00401000").
struct TErrvaneMapAddress {
  std::uint16_t Segment = 0;
  std::uint32_t Offset = 0;
};

// Reads the linker's text map file section by section and hands each item to one of its
// callbacks: the segment table, the detailed map of segments, the publics by name and by
// value, and the line numbers per unit. Names are handed over as positions in the text
// (`NameText` turns one into text), so parsing copies none. A derived reader keeps what it
// needs; a malformed line ends its section, never the reader.
class TErrvaneAbstractMapParser {
 public:
  explicit TErrvaneAbstractMapParser(std::string text) : text_(std::move(text)) {}
  virtual ~TErrvaneAbstractMapParser() = default;
  TErrvaneAbstractMapParser(const TErrvaneAbstractMapParser&) = delete;
  TErrvaneAbstractMapParser& operator=(const TErrvaneAbstractMapParser&) = delete;

  static constexpr std::size_t kNoName = static_cast<std::size_t>(-1);

  // The text of a name position: kNoName gives empty; a name in brackets gives the text up
  // to the closing bracket (or the end of the line); else the text up to a blank, line
  // end or "(".
  AnsiString NameText(std::size_t at) const;
  const std::string& Text() const { return text_; }

 protected:
  // Runs once over the whole text; a derived class calls it when it is ready for items.
  void Parse();

  virtual void ClassTableItem(const TErrvaneMapAddress& address, std::uint32_t length, std::size_t className,
                              std::size_t sectionName) = 0;
  virtual void SegmentItem(const TErrvaneMapAddress& address, std::uint32_t length, std::size_t unitName,
                           std::size_t className) = 0;
  virtual void PublicsByNameItem(const TErrvaneMapAddress& address, std::size_t name) = 0;
  virtual void PublicsByValueItem(const TErrvaneMapAddress& address, std::size_t name) = 0;
  virtual void LineNumberUnitItem(std::size_t unitName, std::size_t unitFileName) = 0;
  virtual void LineNumbersItem(std::uint32_t lineNumber, const TErrvaneMapAddress& address) = 0;

  // The unit whose line numbers are being read (kNoName before the first).
  std::size_t UnitName = kNoName;
  std::size_t UnitFileName = kNoName;

 private:
  std::string text_;
};

// The look-ups of the map source: code segments with their units, code publics by value,
// and the line numbers per unit.
class TErrvaneMapScanner : public TErrvaneAbstractMapParser {
 public:
  explicit TErrvaneMapScanner(std::string text);

  std::int64_t ModuleStartFromAddr(std::uint32_t a) const;  // -1 when none
  AnsiString ModuleNameFromAddr(std::uint32_t a) const;
  AnsiString ProcNameFromAddr(std::uint32_t a, std::uint32_t& offset) const;
  std::int32_t LineNumberFromAddr(std::uint32_t a, std::uint32_t& offset) const;
  AnsiString SourceNameFromAddr(std::uint32_t a) const;
  std::size_t RejectedLines() const { return rejected_; }

 protected:
  void ClassTableItem(const TErrvaneMapAddress&, std::uint32_t, std::size_t, std::size_t) override {}
  void SegmentItem(const TErrvaneMapAddress& address, std::uint32_t length, std::size_t unitName,
                   std::size_t className) override;
  void PublicsByNameItem(const TErrvaneMapAddress&, std::size_t) override {}
  void PublicsByValueItem(const TErrvaneMapAddress& address, std::size_t name) override;
  void LineNumberUnitItem(std::size_t unitName, std::size_t unitFileName) override;
  void LineNumbersItem(std::uint32_t lineNumber, const TErrvaneMapAddress& address) override;

 private:
  struct TItem {
    std::uint32_t Offset;
    std::size_t Value;  // line number, or the name's position in the text
  };
  struct TSegment {
    std::uint32_t Start, End;
    std::size_t Name;
  };

  // Index of the item at the key or the greatest below it; -1 when none.
  static std::ptrdiff_t Nearest(const std::vector<TItem>& items, std::uint32_t key);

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
