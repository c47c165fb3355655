/*
 * Rebuilds the process list from the sources the Windows version offers, and answers questions
 * about the parent process and file sizes. Depending on the version, each process is either opened
 * to read its facts or described from its snapshot entry alone. The records are then sorted by id,
 * and where the entries gave no thread counts, a thread snapshot supplies them through lookups in
 * the sorted list.
 */
#include "crashreport/report/ErrvaneProcesses.h"

#include "framework/vcl/Win.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstring>

#include "framework/os/Os.h"

#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneSystemFacts.h"

namespace errvane {

namespace processwin {

// Closes its handle once, on destruction, and cannot be copied. Both null and INVALID_HANDLE_VALUE
// count as failure, because OpenProcess returns the first and CreateToolhelp32Snapshot the second.
struct THandle {
  explicit THandle(HANDLE h) : H(h) {}
  ~THandle() {
    if (H && H != INVALID_HANDLE_VALUE) CloseHandle(H);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  bool Ok() const { return H && H != INVALID_HANDLE_VALUE; }
  HANDLE H;
};

AnsiString Ansi(const wchar_t* text) {
  // wchar_t has 16 bits on Windows, so its text can be read as char16_t.
  return fw::os::WideToAnsi(reinterpret_cast<const char16_t*>(text));
}

bool HasExtension(const AnsiString& name) {
  std::size_t dot = name.find_last_of('.');
  std::size_t slash = name.find_last_of("\\/");
  // The dot must come after the last separator: "C:\a.b\tool" has no extension.
  return dot != AnsiString::npos && (slash == AnsiString::npos || dot > slash);
}

void AddRecord(const AnsiString& path, bool versionFacts, std::uint32_t id, std::uint32_t priority,
               std::uint64_t memory, std::uint32_t threads) {
  auto info = std::make_unique<TErrvaneProcessInfo>();
  info->ProcessId = id;
  info->Path = path;
  if (versionFacts) GetFileVersionStrings(path, info->Description, info->Version);
  info->PriorityClass = priority;
  info->Memory = memory;
  info->Threads = threads;
  ProcessList().Add(std::move(info));
}

// An older system, where other processes can be opened: their facts from the process.
void AddOpenedProcess(std::uint32_t id, const AnsiString& name) {
  THandle h(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
  if (!h.Ok()) return;
  // One byte more than the size passed on, so the zero-filled buffer stays terminated.
  char file[261] = {};
  AnsiString path;
  if (GetModuleFileNameExA(h.H, nullptr, file, 260) > 0) path = file;
  // Without a path the snapshot's name is used. The EnumProcesses route passes no name, so there a
  // process with no readable path is left out.
  if (path.empty()) path = name;
  path = TrimText(path);
  if (path.empty()) return;
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  std::uint64_t memory = GetProcessMemoryInfo(h.H, &pmc, sizeof pmc) ? pmc.WorkingSetSize : 0;
  // The thread count starts at 0 and is added up later by CollectProcesses.
  AddRecord(path, true, id, GetPriorityClass(h.H), memory, 0);
}

// From the snapshot entry, where other processes usually cannot be opened.
void AddProcessEntry(const PROCESSENTRY32W& entry) {
  AnsiString name = Ansi(entry.szExeFile);
  if (name.empty()) return;
  AnsiString path = name;
  bool extension = HasExtension(name);
  // Names without an extension, such as "System", get neither a module search nor version facts.
  if (extension) {
    THandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, entry.th32ProcessID));
    if (snap.Ok()) {
      MODULEENTRY32W m{};
      m.dwSize = sizeof m;
      for (BOOL ok = Module32FirstW(snap.H, &m); ok; ok = Module32NextW(snap.H, &m)) {
        // The module bearing the process's own name, in any case, gives the full path. If none
        // matches or the snapshot fails, the bare name remains.
        if (lstrcmpiA(Ansi(m.szModule).c_str(), name.c_str()) == 0) {
          path = Ansi(m.szExePath);
          break;
        }
      }
    }
  }
  path = TrimText(path);
  // No memory size is known here; the 0 becomes an empty text in FormatKilobytes.
  AddRecord(path, extension, entry.th32ProcessID, PriorityClassOfBase(entry.pcPriClassBase), 0, entry.cntThreads);
}

}  // namespace processwin

using namespace processwin;

void CollectProcesses() {
  TErrvaneProcessesList& list = ProcessList();
  list.Lock();
  // An exception ends the collecting but not the function: the records gathered so far stay, and
  // the unlock at the end is still reached.
  try {
    list.Clear();
    bool countsGiven = false;
    if (RunsOnWindowsNT4()) {
      DWORD ids[1025];
      DWORD bytes = 0;
      if (EnumProcesses(ids, sizeof ids, &bytes))
        for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) AddOpenedProcess(ids[i], AnsiString());
    } else {
      THandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
      if (snap.Ok()) {
        bool vista = RunsOnVistaOrLater();
        countsGiven = vista;
        PROCESSENTRY32W e{};
        // The Toolhelp functions fail unless the size is set before the first call.
        e.dwSize = sizeof e;
        for (BOOL ok = Process32FirstW(snap.H, &e); ok; ok = Process32NextW(snap.H, &e)) {
          if (vista)
            AddProcessEntry(e);
          else
            AddOpenedProcess(e.th32ProcessID, Ansi(e.szExeFile));
        }
      }
    }
    // Must come before the thread count, which finds each owner by binary search.
    list.SortById();
    if (!countsGiven) {
      THandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
      if (snap.Ok()) {
        THREADENTRY32 t{};
        t.dwSize = sizeof t;
        TErrvaneProcessInfo* last = nullptr;
        for (BOOL ok = Thread32First(snap.H, &t); ok; ok = Thread32Next(snap.H, &t)) {
          // Neighbouring threads often share an owner, so the last record is kept to save
          // searches. The pointer stays valid because the lock is held and nothing is added or
          // removed meanwhile.
          if (!last || last->ProcessId != t.th32OwnerProcessID) {
            std::ptrdiff_t at = FindProcessIndex(t.th32OwnerProcessID);
            last = at < 0 ? nullptr : list.GetItem(static_cast<std::size_t>(at));
          }
          if (last) ++last->Threads;
        }
      }
    }
  } catch (...) {
  }
  list.Unlock();
}

std::uint32_t GetParentProcessId() {
  THandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  // A failed snapshot and a process not found in it both give 0, the value for unknown.
  if (!snap.Ok()) return 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  DWORD self = GetCurrentProcessId();
  for (BOOL ok = Process32FirstW(snap.H, &e); ok; ok = Process32NextW(snap.H, &e))
    if (e.th32ProcessID == self) return e.th32ParentProcessID;
  return 0;
}

std::uint64_t GetFileSizeOf(const AnsiString& path) {
  WIN32_FIND_DATAA d{};
  HANDLE h = FindFirstFileA(path.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  // The size comes in two halves: a high part of 1 and a low part of 0 make 4294967296 bytes.
  return (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

}  // namespace errvane
