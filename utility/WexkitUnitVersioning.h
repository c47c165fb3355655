// The process-wide registry of the library's unit versions. Each unit registers a
// constant version record under its module when it starts and the module's records are
// withdrawn when its units shut down. The modules of one process share one registry:
// on Windows through a named mutex and a named shared block that carries the registry's
// address ("MutexZUD_UnitVersioning_" and "ShmZUD_UnitVersioning_" with the process id);
// elsewhere each module keeps a private one.
#pragma once

#include <memory>
#include <vector>

#include "framework/rtl/Types.h"

namespace wexkit {

// A module of the process (on Windows its instance handle).
using TModuleInstance = void*;

// Fields that hold addresses are pointer-sized in every build.
struct TUnitVersionRecord {
  const char16_t* SourceLocation;  // "$URL: <source file> $"
  const char16_t* Revision;        // "$Revision: <n> $"
  const char16_t* Date;            // "$Date: <date> $"
  const char16_t* LogPath;         // "Wexkit\source\common" or "Wexkit\source\windows"
  const char16_t* Extra;           // empty text or none
  const void* Data;
};

class TUnitVersion {
 public:
  explicit TUnitVersion(const TUnitVersionRecord* info) : info_(info) {}
  const TUnitVersionRecord* Info() const { return info_; }

 private:
  const TUnitVersionRecord* info_;  // not owned
};

class TUnitVersioningModule {
 public:
  explicit TUnitVersioningModule(TModuleInstance instance) : instance_(instance) {}
  TModuleInstance Instance() const { return instance_; }
  int Count() const { return static_cast<int>(items_.size()); }
  const TUnitVersion& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  int IndexOfInfo(const TUnitVersionRecord* info) const;
  // Adds the record unless that same record (by address) is listed already.
  void Add(const TUnitVersionRecord* info);

 private:
  TModuleInstance instance_;
  std::vector<std::unique_ptr<TUnitVersion>> items_;
};

// Told when the records of a module have been withdrawn.
class TUnitVersioningProvider {
 public:
  virtual ~TUnitVersioningProvider() = default;
  virtual void ModuleUnitVersionsWithdrawn(TModuleInstance instance) = 0;
};

class TUnitVersioning {
 public:
  int ModuleCount() const { return static_cast<int>(modules_.size()); }
  const TUnitVersioningModule& Modules(int index) const { return *modules_.at(static_cast<size_t>(index)); }
  // The entry of the module, or none.
  TUnitVersioningModule* FindModule(TModuleInstance instance) const;
  void Add(TModuleInstance instance, const TUnitVersionRecord* info);
  // Frees the last entry of the module, then tells every provider in turn.
  void UnregisterModule(TModuleInstance instance);
  void RegisterProvider(std::unique_ptr<TUnitVersioningProvider> provider);

 private:
  std::vector<std::unique_ptr<TUnitVersioningModule>> modules_;
  std::vector<std::unique_ptr<TUnitVersioningProvider>> providers_;
};

// Per OS: the meeting point of the process's modules. A named lock, and a shared block
// opened on first use that holds one address; off Windows there is none.
class TUnitVersioningShare {
 public:
  virtual ~TUnitVersioningShare() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Opens the block when it is not open yet; false when there is none.
  virtual bool OpenBlock() = 0;
  virtual void* ReadAddress() = 0;
  virtual void WriteAddress(void* address) = 0;
  virtual void CloseBlock() = 0;
};
std::unique_ptr<TUnitVersioningShare> NewUnitVersioningShare();
// The module this library is linked into.
TModuleInstance ThisModuleInstance();

// One module's way to the process's registry. Each module has one (ModuleUnitVersioning);
// tests make more of them to stand for further modules.
class TUnitVersioningClient {
 public:
  TUnitVersioningClient() = default;
  ~TUnitVersioningClient();
  TUnitVersioningClient(const TUnitVersioningClient&) = delete;
  TUnitVersioningClient& operator=(const TUnitVersioningClient&) = delete;

  // The process's registry, created here when no module made one yet; none after Finalize.
  TUnitVersioning* ProcessUnitVersioning();
  void AddUnitVersion(TModuleInstance instance, const TUnitVersionRecord* info);
  void RemoveModuleUnitVersions(TModuleInstance instance);
  // Frees the registry when this module created it; later calls do nothing.
  void Finalize();
  bool OwnsRegistry() const { return owned_; }

 private:
  TUnitVersioning* registry_ = nullptr;
  bool owned_ = false;
  bool finalized_ = false;
  bool blockOpen_ = false;
  std::unique_ptr<TUnitVersioningShare> share_;
};

TUnitVersioningClient& ModuleUnitVersioning();
inline TUnitVersioning* ProcessUnitVersioning() { return ModuleUnitVersioning().ProcessUnitVersioning(); }
inline void AddUnitVersion(TModuleInstance instance, const TUnitVersionRecord* info) {
  ModuleUnitVersioning().AddUnitVersion(instance, info);
}
inline void RemoveModuleUnitVersions(TModuleInstance instance) {
  ModuleUnitVersioning().RemoveModuleUnitVersions(instance);
}
inline void FinalizeUnitVersioning() { ModuleUnitVersioning().Finalize(); }

}  // namespace wexkit
