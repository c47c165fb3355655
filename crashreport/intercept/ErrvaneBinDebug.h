// The utility library's compact debug data: delta-coded lists of units, source files,
// procedures and lines, with packed names, carried in a "WXKDEBUG" section of a module or
// in a ".wkdbg" file beside it. Every offset and length in the data is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneDebugInfo.h"

namespace errvane {

inline constexpr std::size_t kBinDebugHeaderSize = 34;
inline constexpr std::uint32_t kBinDebugListEnd = 2147483647u;
// Names of encoding 1 are XORed with this byte (bytes equal to it stay as they are).
inline constexpr std::uint8_t kBinDebugNameKey = 0xA7;

class TErrvaneBinDebugScanner {
 public:
  // The data is not copied: it must outlive the scanner.
  TErrvaneBinDebugScanner(const std::uint8_t* data, std::size_t size);

  bool ValidFormat() const { return valid_; }
  // Start of the unit holding the address; -1 when the first unit starts above it.
  std::int64_t ModuleStartFromAddr(std::uint32_t a) const;
  AnsiString ModuleNameFromAddr(std::uint32_t a) const;
  AnsiString ProcNameFromAddr(std::uint32_t a, std::uint32_t& offset);
  std::int32_t LineNumberFromAddr(std::uint32_t a, std::uint32_t& offset);
  AnsiString SourceNameFromAddr(std::uint32_t a) const;
  // The text of a name offset (0 = no name).
  AnsiString NameAt(std::uint32_t nameOffset) const;

 private:
  struct TProcItem {
    std::uint32_t Address, FirstName, SecondName;
  };
  struct TLineItem {
    std::uint32_t Address;
    std::int32_t Line;
  };
  std::uint32_t HeaderField(std::size_t at) const;
  // Calls `item` with the running sums of each tuple of the list at `listOffset` until the
  // end value, the end of the data or `item` returning false.
  template <int N, typename F>
  void WalkList(std::uint32_t listOffset, F item) const;
  void DecodeLists();

  const std::uint8_t* data_;
  std::size_t size_;
  bool valid_ = false;
  bool decoded_ = false;
  std::vector<TProcItem> procs_;
  std::vector<TLineItem> lines_;
};

// Checksum of data in the binary debug format: the sum of its 32-bit words with the
// checksum field zeroed (what a writer stores so that the check passes).
std::uint32_t BinDebugChecksum(const std::uint8_t* data, std::size_t size);

class TErrvaneDebugInfoWexkit : public TErrvaneDebugInfoSource {
 public:
  // Looks for the module's "WXKDEBUG" section (copied out through the safe reader), else
  // the ".wkdbg" file beside fileName.
  TErrvaneDebugInfoWexkit(std::uintptr_t module, const AnsiString& fileName);
  // Over data given directly.
  TErrvaneDebugInfoWexkit(std::uintptr_t module, std::string data, TFromData);
  bool IsValid() override { return scanner_ && scanner_->ValidFormat(); }

 protected:
  AnsiString ModuleNameFromAddr(std::uint32_t a) override { return scanner_->ModuleNameFromAddr(a); }
  AnsiString ProcNameFromAddr(std::uint32_t a, std::uint32_t& o) override { return scanner_->ProcNameFromAddr(a, o); }
  std::int32_t LineNumberFromAddr(std::uint32_t a, std::uint32_t& o) override {
    return scanner_->LineNumberFromAddr(a, o);
  }
  AnsiString SourceNameFromAddr(std::uint32_t a) override { return scanner_->SourceNameFromAddr(a); }

 private:
  std::string data_;
  std::unique_ptr<TErrvaneBinDebugScanner> scanner_;
};

// The bytes of a loaded module's section with this 8-byte name (smaller of raw and virtual
// size), read through the safe reader after checking the image headers.
bool ReadModuleSection(std::uintptr_t module, const char* name, std::string& data);

}  // namespace errvane
