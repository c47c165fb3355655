// TD32 debug information (signatures "FB09" and "FB0A"): subsection directories with
// module, source-module, aligned-symbol and name subsections, found through a module's
// debug directory or in a ".tds" file beside it. Every directory, count, offset and size
// is checked against the data before use. Data without the signatures is no TD32 data (the
// reader is invalid); data that has them but whose structure is damaged raises the run-time
// library's assertion exception naming the unit EDebug and the broken check, which the
// caller's guard catches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crashreport/intercept/ErrvaneDebugInfo.h"

namespace errvane {

// False for 8 bytes or fewer or for missing signatures; a null data pointer with a size
// raises the assertion.
bool CheckTD32Signature(const std::uint8_t* data, std::size_t size);

// The aligned-symbol records the reader decodes, one class per record type. Only the
// procedure records answer look-ups; the others are kept as read.
class TErrvaneSymbolInfo {
 public:
  explicit TErrvaneSymbolInfo(std::uint16_t symbolType) : SymbolType(symbolType) {}
  virtual ~TErrvaneSymbolInfo() = default;
  std::uint16_t SymbolType;
};
class TErrvaneProcSymbolInfo : public TErrvaneSymbolInfo {
 public:
  using TErrvaneSymbolInfo::TErrvaneSymbolInfo;
  std::uint32_t NameIndex = 0, Offset = 0, Size = 0;
};
class TErrvaneLocalProcSymbolInfo : public TErrvaneProcSymbolInfo {
 public:
  using TErrvaneProcSymbolInfo::TErrvaneProcSymbolInfo;
};
class TErrvaneGlobalProcSymbolInfo : public TErrvaneProcSymbolInfo {
 public:
  using TErrvaneProcSymbolInfo::TErrvaneProcSymbolInfo;
};
class TErrvaneObjNameSymbolInfo : public TErrvaneSymbolInfo {
 public:
  using TErrvaneSymbolInfo::TErrvaneSymbolInfo;
  std::uint32_t Signature = 0, NameIndex = 0;
};
class TErrvaneDataSymbolInfo : public TErrvaneSymbolInfo {
 public:
  using TErrvaneSymbolInfo::TErrvaneSymbolInfo;
  std::uint32_t Offset = 0, TypeIndex = 0, NameIndex = 0;
};
class TErrvaneLocalDataSymbolInfo : public TErrvaneDataSymbolInfo {
 public:
  using TErrvaneDataSymbolInfo::TErrvaneDataSymbolInfo;
};
class TErrvaneGDataSymbolInfo : public TErrvaneDataSymbolInfo {
 public:
  using TErrvaneDataSymbolInfo::TErrvaneDataSymbolInfo;
};
class TErrvanePublicSymbolInfo : public TErrvaneDataSymbolInfo {
 public:
  using TErrvaneDataSymbolInfo::TErrvaneDataSymbolInfo;
};
class TErrvaneWithSymbolInfo : public TErrvaneSymbolInfo {
 public:
  using TErrvaneSymbolInfo::TErrvaneSymbolInfo;
  std::uint32_t Size = 0, Offset = 0, NameIndex = 0;
};
class TErrvaneLabelSymbolInfo : public TErrvaneSymbolInfo {
 public:
  using TErrvaneSymbolInfo::TErrvaneSymbolInfo;
  std::uint32_t Offset = 0, NameIndex = 0;
};
class TErrvaneConstantSymbolInfo : public TErrvaneSymbolInfo {
 public:
  using TErrvaneSymbolInfo::TErrvaneSymbolInfo;
  std::uint32_t TypeIndex = 0, NameIndex = 0, Value = 0;
};
class TErrvaneUdtSymbolInfo : public TErrvaneSymbolInfo {
 public:
  using TErrvaneSymbolInfo::TErrvaneSymbolInfo;
  std::uint32_t TypeIndex = 0, NameIndex = 0;
  std::uint16_t Properties = 0;
};
class TErrvaneVftPathSymbolInfo : public TErrvaneSymbolInfo {
 public:
  using TErrvaneSymbolInfo::TErrvaneSymbolInfo;
  std::uint32_t Offset = 0, RootIndex = 0, PathIndex = 0;
};
// "@Unit1@TForm1@Button1Click$qqrp14System@TObject" with unit "Unit1" gives
// "TForm1.Button1Click"; names without a leading "@" stay as they are.
AnsiString UnmangleName(const AnsiString& unitName, const AnsiString& name);

// One line of a source module: its number and the offset of its code.
struct TErrvaneLineInfo {
  std::int32_t LineNumber;
  std::uint32_t Offset;
};
// A source file and the code ranges its lines cover.
struct TErrvaneSourceModuleInfo {
  struct TRange {
    std::uint32_t Start, End;
  };
  std::uint32_t NameIndex;
  std::vector<TErrvaneLineInfo> Lines;
  std::vector<TRange> Ranges;
};

// Walks the subsection directories of TD32 data and decodes the subsections it handles.
class TErrvaneTD32InfoParser {
 public:
  // The data is not copied: it must outlive the parser. A null pointer raises the
  // assertion.
  TErrvaneTD32InfoParser(const std::uint8_t* data, std::size_t size);
  virtual ~TErrvaneTD32InfoParser() = default;
  TErrvaneTD32InfoParser(const TErrvaneTD32InfoParser&) = delete;
  TErrvaneTD32InfoParser& operator=(const TErrvaneTD32InfoParser&) = delete;
  bool ValidData() const { return valid_; }
  // The decoded aligned-symbol records in the order read, and the names (index 0: none).
  std::size_t SymbolCount() const { return symbols_.size(); }
  const TErrvaneSymbolInfo& Symbol(std::size_t index) const;
  AnsiString Name(std::uint32_t index) const;
  // A module's segments (offset and size); an index out of range raises the assertion.
  std::size_t ModuleCount() const { return modules_.size(); }
  std::size_t SegmentCount(std::size_t module) const;
  std::pair<std::uint32_t, std::uint32_t> Segment(std::size_t module, std::size_t index) const;

 protected:
  struct TSegment {
    std::uint32_t Offset, Size;
  };
  // A unit: its name and code segments.
  struct TModule {
    std::uint32_t NameIndex;
    std::vector<TSegment> Segments;
  };

  // Run from the constructor over each subsection of their type (address and size).
  virtual void AnalyseNames(std::size_t at, std::size_t size);
  virtual void AnalyseAlignSymbols(std::size_t at, std::size_t size);
  virtual void AnalyseModules(std::size_t at, std::size_t size);
  virtual void AnalyseSourceModules(std::size_t at, std::size_t size);

  const std::uint8_t* data_;
  std::size_t size_;
  bool valid_ = false;
  std::vector<AnsiString> names_{AnsiString()};
  std::vector<TModule> modules_;
  std::vector<TErrvaneSourceModuleInfo> sourceModules_;
  std::vector<std::unique_ptr<TErrvaneSymbolInfo>> symbols_;

 private:
  void Parse();
};

// The address look-ups over parsed TD32 data.
class TErrvaneTD32InfoScanner : public TErrvaneTD32InfoParser {
 public:
  using TErrvaneTD32InfoParser::TErrvaneTD32InfoParser;

  AnsiString ModuleNameFromAddr(std::uint32_t a) const;
  AnsiString ProcNameFromAddr(std::uint32_t a, std::uint32_t& offset) const;
  std::int32_t LineNumberFromAddr(std::uint32_t a, std::uint32_t& offset) const;
  AnsiString SourceNameFromAddr(std::uint32_t a) const;

 private:
  const TModule* ModuleFromAddr(std::uint32_t a) const;
  const TErrvaneSourceModuleInfo* SourceModuleFromAddr(std::uint32_t a) const;
};

// The TD32 information of a loaded module: found through its debug directory, else in the
// ".tds" file beside it; kept only when the scanner finds the data valid.
class TErrvanePeTD32Image {
 public:
  TErrvanePeTD32Image(std::uintptr_t module, const AnsiString& fileName);
  // Over data given directly.
  TErrvanePeTD32Image(std::uintptr_t module, std::string data, TFromData);
  bool IsValid() const { return scanner_ != nullptr; }
  std::uintptr_t Module() const { return module_; }
  TErrvaneTD32InfoScanner* Scanner() const { return scanner_.get(); }

 private:
  void Open();
  std::uintptr_t module_;
  std::string data_;
  std::unique_ptr<TErrvaneTD32InfoScanner> scanner_;
};

class TErrvaneDebugInfoTD32 : public TErrvaneDebugInfoSource {
 public:
  // The module's own TD32 data (through its debug directory), else the ".tds" file.
  TErrvaneDebugInfoTD32(std::uintptr_t module, const AnsiString& fileName);
  // Over data given directly.
  TErrvaneDebugInfoTD32(std::uintptr_t module, std::string data, TFromData);
  bool IsValid() override { return image_->IsValid(); }

 protected:
  AnsiString ModuleNameFromAddr(std::uint32_t a) override { return image_->Scanner()->ModuleNameFromAddr(a); }
  AnsiString ProcNameFromAddr(std::uint32_t a, std::uint32_t& o) override {
    return image_->Scanner()->ProcNameFromAddr(a, o);
  }
  std::int32_t LineNumberFromAddr(std::uint32_t a, std::uint32_t& o) override {
    return image_->Scanner()->LineNumberFromAddr(a, o);
  }
  AnsiString SourceNameFromAddr(std::uint32_t a) override { return image_->Scanner()->SourceNameFromAddr(a); }

 private:
  std::unique_ptr<TErrvanePeTD32Image> image_;
};

// The TD32 data a loaded module carries through its debug directory, copied out through
// the safe reader; false when it has none.
bool ReadModuleTD32(std::uintptr_t module, std::string& data);

}  // namespace errvane
