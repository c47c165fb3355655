// The module registry: one record per module of the process that the reporter meets, with
// the module's file facts and what its embedded data block holds (build date, data
// version and the debug block that maps code addresses to unit, procedure and line).
// The block is written into the module file after linking by the ErrvaneDataGen tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/rtl/Types.h"

namespace errvane {

using fw::AnsiString;

class TErrvaneDebugInfoSource;
class TErrvaneModuleOptions;
struct TErrvaneStackEntry;

inline constexpr std::uint32_t kErrvaneDataMagic = 0x100FAB10u;
inline constexpr std::uint32_t kErrvaneDataMagicOld = 0x000FAB10u;
// The data layout this reporter reads and writes.
inline constexpr std::uint16_t kErrvaneDataVersion = 6104;
// Names of blocks older than version 500 are scrambled with this byte.
inline constexpr std::uint8_t kErrvaneOldNameKey = 0x5C;
// Appended to unit names that have no extension (password valid).
inline constexpr const char* kErrvaneUnitExtension = ".cpp";
// Code addresses of the debug data count from the start of the code section.
inline constexpr std::uintptr_t kCodeSectionOffset = 4096;

struct TErrvaneFunctionInfo {
  AnsiString Name;
  std::uintptr_t Address = 0;
  std::size_t Size = 0;
};

// The unit records of a debug block in their order, read once: a look-up then walks these
// instead of reading every unit header of a block of megabytes again (an address of a call
// stack, dozens in one report). Tied to the block it was read from, its bytes, size and
// version: asked about another block, it is read again.
struct TErrvaneBlockUnits {
  struct TUnit {
    std::size_t NamePos = 0;
    std::int32_t FirstLine = 0;
    std::uint32_t Start = 0;
    std::uint32_t Size = 0;
    std::size_t LinesPos = 0;  // first line record
    std::size_t NextPos = 0;   // next unit record
    bool Contains(std::uint32_t a) const { return a >= Start && a - Start < Size; }
  };
  const std::uint8_t* Block = nullptr;
  std::size_t BlockSize = 0;
  std::uint16_t Version = 0;
  bool Read = false;
  // The units up to the end of the block or to the first damaged record.
  std::vector<TUnit> Units;
  void Reset() { *this = TErrvaneBlockUnits(); }
};

struct TErrvaneModuleInfo {
  std::uintptr_t Handle = 0;
  // Bytes of the mapped image from Handle on (0 = unknown: the operating system tells
  // which module holds an address).
  std::size_t ImageSize = 0;
  AnsiString FileName;
  AnsiString Description;
  AnsiString Version;
  std::uint32_t FileSize = 0;
  std::vector<TErrvaneFunctionInfo> Functions;
  std::uint8_t ModuleKind = 0;
  std::uint16_t DataVersion = kErrvaneDataVersion;
  double BuildDate = 0;
  std::unique_ptr<TErrvaneModuleOptions> Options;
  bool HasDebugBlock = false;
  std::vector<std::uint8_t> DebugBlock;
  // The unit records of DebugBlock, read on the first look-up of an address in it.
  TErrvaneBlockUnits DebugUnits;
  std::unique_ptr<TErrvaneDebugInfoSource> DebugSource;
  // A look-up has tried to make DebugSource from the module's file and found none: the file
  // does not change while it is loaded, so it is not read again for every address.
  bool DebugSourceTried = false;
  double FileDate = 0;
  AnsiString Password;
  bool PasswordValid = true;
  // Registered in light mode (or without its data): completed on its next look-up outside
  // light mode. A full record whose kind is unknown stays as it is.
  bool Light = false;
  // The process' count of unloaded modules when the record was last found to describe the
  // module at its handle: while the count stays, no other module can have come there.
  std::uint64_t CheckedAtUnloads = 0;

  TErrvaneModuleInfo();
  ~TErrvaneModuleInfo();
};

// The registry's list: records owned, one re-entrant lock around every access.
class TErrvaneModulesList {
 public:
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  std::size_t Count();
  TErrvaneModuleInfo* GetItem(std::size_t index);
  void Add(std::unique_ptr<TErrvaneModuleInfo> info);
  // Takes the record out under the lock and frees it (its debug source and block with it)
  // outside the lock.
  void Delete(std::size_t index);
  void Clear();
  void SortByHandle();

 private:
  std::recursive_mutex lock_;
  std::vector<std::unique_ptr<TErrvaneModuleInfo>> items_;
};

TErrvaneModulesList& ModuleRegistry();

// ---- Embedded data block ------------------------------------------------------------

// What the appended form of a module file holds.
struct TErrvaneDataBlock {
  std::uint16_t Version = 0;
  double BuildDate = 0;
  // From version 6000 on, as in the resource form: the leak switch and whether the main
  // module's block decides instead.
  std::uint8_t OptionBytes[2] = {0, 0};
  std::string Options;  // the options stream, as long as the options took
  std::vector<std::uint8_t> DebugBlock;
};

// What the resource form ("ErrvaneDATA") holds once read.
struct TErrvaneResourceData {
  std::uint16_t Version = 0;
  double BuildDate = 0;
  std::uint8_t OptionBytes[2] = {0, 0};
  std::string Options;  // the options stream (inflated)
  bool PasswordValid = true;
  bool HasDebugBlock = false;
  std::vector<std::uint8_t> DebugBlock;
};

// Reads the resource form; every size is checked and inflation is bounded. The password
// check value is deciphered with `password`'s key. In light mode only the header and the
// options are read. Blocks before version 500 keep their options and debug data in one
// stream that cannot be split without reading the options: they give no debug block.
bool ParseResourceData(const std::uint8_t* data, std::size_t size, const AnsiString& password, bool light,
                       TErrvaneResourceData& out);
// The code offset recorded for a symbol id in a resource block's symbol table.
bool FindDataSymbolIn(const std::uint8_t* data, std::size_t size, std::uint8_t id, std::uint32_t& offset);
// The code address recorded for the id in the module's own resource block; 0 when none.
std::uintptr_t FindDataSymbol(std::uintptr_t module, std::uint8_t id);
// The module's "ErrvaneDATA" resource, copied through the safe reader; false when none.
bool ReadDataResource(std::uintptr_t handle, std::string& data);

// Reads the appended form from the whole tail of a module file: `tail` holds the last
// `tail.size()` bytes of a file of `fileSize` bytes (the whole file when they are equal).
// False for anything that is not a complete, consistent block.
bool ParseAppendedData(const std::uint8_t* tail, std::size_t tailSize, TErrvaneDataBlock& block);
// Same, reading the file; false when it has no block.
bool ReadAppendedData(const AnsiString& fileName, TErrvaneDataBlock& block);
// Old versions 600-602 are read as 6000-6002.
std::uint16_t NormalizeDataVersion(std::uint16_t version);
bool IsCompatibleDataVersion(std::uint16_t version);

// The result of one look-up in a debug block.
struct TErrvaneBlockLocation {
  AnsiString UnitName;
  AnsiString ClassName;
  AnsiString ProcName;
  std::int32_t Line = 0;
  std::uint32_t LineInProc = 0;
  bool HasProc = false;
  std::uint32_t ProcOffset = 0;  // code offset of the procedure in force
};

// Names of the block as the module's password makes them readable.
struct TErrvaneNameKey {
  std::uint16_t Version = kErrvaneDataVersion;
  bool PasswordValid = true;
  AnsiString Password;
};

// Tells whether the procedure starting at this code offset opens a frame the classic way
// (push ebp; mov ebp, esp or push ebx); null: it does not.
using TProcFrameProbe = std::function<bool(std::uint32_t codeOffset)>;

// Finds the code offset (address - module - 4096) in the debug block. Every size, count and
// offset of the block is checked; a damaged block gives false, never an overrun. Names are
// deciphered with `key` (the cipher is keyed from key.Password for this look-up). `units`,
// when given, keeps the block's unit records for the next look-up in the same block.
bool FindBlockLocation(const std::uint8_t* block, std::size_t size, std::uint32_t codeOffset,
                       const TErrvaneNameKey& key, const TProcFrameProbe& probe, TErrvaneBlockLocation& location,
                       TErrvaneBlockUnits* units = nullptr);

// ---- Registry --------------------------------------------------------------------------

// The handle of a loaded module by its file name, 0 when none.
std::uintptr_t ModuleHandleOfName(const AnsiString& name);
// The module that holds the address (its base), 0 when none.
std::uintptr_t ModuleHandleOfAddress(const void* address);
AnsiString GetLongModuleFileName(std::uintptr_t handle);
std::size_t GetModuleImageSize(std::uintptr_t handle);
// How many modules the process has unloaded so far: a count that only grows, read without
// asking the file system (look-ups run at the end of every handler).
std::uint64_t ModuleUnloadCount();

// The FileDescription and the file version ("1.2.3.4", empty for 0.0.0.0) of a module
// file's version resource; false when it has none. Every size the resource gives is checked.
bool ReadVersionFacts(const AnsiString& fileName, AnsiString& description, AnsiString& version);
// The low 32 bits of a file's size, 0 when it cannot be opened.
std::uint32_t FileSizeLow32(const AnsiString& fileName);

// Registers the module: file facts and, with Full, its embedded data block. Always true
// for a loaded module.
bool RegisterModule(std::uintptr_t handle, const AnsiString& fileName, bool full);
bool RegisterLoadedModule(std::uintptr_t handle);
// The record of the module, registering it when missing; null for 0 or on failure.
TErrvaneModuleInfo* FindModuleInfo(std::uintptr_t handle);
// The record of the module holding the address: registered records that know their image
// size first, then the operating system's answer.
TErrvaneModuleInfo* FindModuleInfoAt(const void* address);
// Loads the module's embedded data (resource form, else appended form). False when it has
// none or it cannot be read.
bool LoadModuleData(TErrvaneModuleInfo& info);
// Loads a resource-form block into the record, asking for the password that deciphers its
// names.
bool LoadResourceData(TErrvaneModuleInfo& info, const std::string& resource);

// While on, modules are registered without export list, kind, debug data or password
// requests; the next look-up outside light mode completes them.
void SetLightMode(bool on);
bool LightMode();
// Drops records of unloaded modules and registers every loaded module in light mode;
// the registry ends sorted by handle.
void EnumerateModules();
// The loaded modules of the process (their handles).
std::vector<std::uintptr_t> ListProcessModules();

bool IsLibraryModule(std::uintptr_t handle);
// 0 not a readable image, 1 executable, 2 run-time package, 3 other library.
std::uint8_t GetModuleKind(std::uintptr_t handle);
// The module file has the package resources "PACKAGEINFO" and "PACKAGEOPTIONS".
bool HasPackageResources(const AnsiString& fileName);
// The embedded data block of a loaded module, in either of its forms: the "ErrvaneDATA"
// resource or the block appended to the module file.
bool HasDataResource(std::uintptr_t handle);
bool HasAppendedData(std::uintptr_t handle);
bool HasDataBlock(std::uintptr_t handle);
// A block of either form at least as new as this reporter's.
bool HasCurrentDataBlock(std::uintptr_t handle);
// The version of the resource block, else of the appended block, else 0.
std::uint16_t GetDataVersion(std::uintptr_t handle);

// Fills the list from the module's export directory, sorted by address; true when any
// entry was added. Every field read from the image is checked.
bool BuildExportList(std::uintptr_t handle, std::vector<TErrvaneFunctionInfo>& functions);
// The function covering the address (sizes of 0 are computed on first use); `index`
// receives where the search ended.
bool FindFunctionAt(std::vector<TErrvaneFunctionInfo>& functions, std::uintptr_t address, std::size_t& index);
// The target of an export forwarded to another module; 0 when it cannot be resolved.
std::uintptr_t ResolveForwardedExport(std::uintptr_t handle, const AnsiString& name);
// Splits an export name into the entry's unit, class and procedure texts.
void SplitExportName(const AnsiString& name, TErrvaneStackEntry& entry);

// Fills one call-stack entry for a code address.
void GetAddressLocation(std::uintptr_t address, std::uint32_t threadId, TErrvaneStackEntry& entry,
                        std::uint8_t stackTag, bool isExplicit);

// Units whose entries are shown with the module only (the reporter's own).
extern std::vector<AnsiString> LibraryUnitNames;

}  // namespace errvane
