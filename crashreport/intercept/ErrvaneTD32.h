// TD32 debug information (signatures "FB09" and "FB0A"): subsection directories with
// module, source-module, aligned-symbol and name subsections, found through a module's
// debug directory or in a ".tds" file beside it. Every directory, count, offset and size
// is checked against the data before use; damaged data makes the reader invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneDebugInfo.h"

namespace errvane {

bool CheckTD32Signature(const std::uint8_t* data, std::size_t size);
// "@Unit1@TForm1@Button1Click$qqrp14System@TObject" with unit "Unit1" gives
// "TForm1.Button1Click"; names without a leading "@" stay as they are.
AnsiString UnmangleName(const AnsiString& unitName, const AnsiString& name);

class TErrvaneTD32InfoScanner {
 public:
  // The data is not copied: it must outlive the scanner.
  TErrvaneTD32InfoScanner(const std::uint8_t* data, std::size_t size);
  bool ValidData() const { return valid_; }

  AnsiString ModuleNameFromAddr(std::uint32_t a) const;
  AnsiString ProcNameFromAddr(std::uint32_t a, std::uint32_t& offset) const;
  std::int32_t LineNumberFromAddr(std::uint32_t a, std::uint32_t& offset) const;
  AnsiString SourceNameFromAddr(std::uint32_t a) const;

 private:
  struct TSegment {
    std::uint32_t Offset, Size;
  };
  struct TModule {
    std::uint32_t NameIndex;
    std::vector<TSegment> Segments;
  };
  struct TLine {
    std::int32_t Line;
    std::uint32_t Offset;
  };
  struct TRange {
    std::uint32_t Start, End;
  };
  struct TSourceModule {
    std::uint32_t NameIndex;
    std::vector<TLine> Lines;
    std::vector<TRange> Ranges;
  };
  struct TProc {
    std::uint16_t Type;
    std::uint32_t Size, Offset, NameIndex;
  };

  bool AnalyseNames(std::size_t at, std::size_t size);
  bool AnalyseAlignSymbols(std::size_t at, std::size_t size);
  bool AnalyseModules(std::size_t at, std::size_t size);
  bool AnalyseSourceModules(std::size_t at, std::size_t size);
  AnsiString Name(std::uint32_t index) const;
  const TModule* ModuleFromAddr(std::uint32_t a) const;
  const TSourceModule* SourceModuleFromAddr(std::uint32_t a) const;

  const std::uint8_t* data_;
  std::size_t size_;
  bool valid_ = false;
  std::vector<AnsiString> names_{AnsiString()};
  std::vector<TModule> modules_;
  std::vector<TSourceModule> sourceModules_;
  std::vector<TProc> procs_;
};

class TErrvaneDebugInfoTD32 : public TErrvaneDebugInfoSource {
 public:
  // The module's own TD32 data (through its debug directory), else the ".tds" file.
  TErrvaneDebugInfoTD32(std::uintptr_t module, const AnsiString& fileName);
  // Over data given directly.
  TErrvaneDebugInfoTD32(std::uintptr_t module, std::string data, TFromData);
  bool IsValid() override { return scanner_ && scanner_->ValidData(); }

 protected:
  AnsiString ModuleNameFromAddr(std::uint32_t a) override { return scanner_->ModuleNameFromAddr(a); }
  AnsiString ProcNameFromAddr(std::uint32_t a, std::uint32_t& o) override { return scanner_->ProcNameFromAddr(a, o); }
  std::int32_t LineNumberFromAddr(std::uint32_t a, std::uint32_t& o) override {
    return scanner_->LineNumberFromAddr(a, o);
  }
  AnsiString SourceNameFromAddr(std::uint32_t a) override { return scanner_->SourceNameFromAddr(a); }

 private:
  void Open();
  std::string data_;
  std::unique_ptr<TErrvaneTD32InfoScanner> scanner_;
};

// The TD32 data a loaded module carries through its debug directory, copied out through
// the safe reader; false when it has none.
bool ReadModuleTD32(std::uintptr_t module, std::string& data);

}  // namespace errvane
