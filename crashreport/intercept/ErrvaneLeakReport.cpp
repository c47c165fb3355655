/*
 * Gathers the leaks the tracker finds into one list and passes them to the exception flow as a
 * single exception, while an overrun or a second release is reported at once as an exception of
 * its own. RegisterLeakCallbacks connects these functions to the tracker. LeakReportStart must
 * come first, because LeakItem drops its leak while there is no list; LeakReportEnd reports the
 * list and frees it. The report state is held in globals without a lock, and only the two
 * damaged-block messages have a mutex.
 */
#include "crashreport/intercept/ErrvaneLeakReport.h"

#include <cstdio>
#include <mutex>

#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "framework/os/Os.h"

namespace errvane {

void LeakMessageBox(const char* text);  // the leak tracker's platform unit

namespace {

// Differs from 0, which stands for leaks from several places.
constexpr std::uintptr_t kNoLeakYet = static_cast<std::uintptr_t>(-1);

TLeakReportServices gServices;
// Null outside a report; LeakReportStart creates the list and LeakReportEnd deletes it.
std::vector<TErrvaneLeakEntry>* gEntries = nullptr;
std::size_t gTotalSize = 0;
long long gTotalCount = 0;
// Leaks first called from A and again from A leave A here; A and then B leave 0, and a further A
// does not bring the address back.
std::uintptr_t gLeakAddress = kNoLeakYet;
bool gActive = false;
// Held by pointer and not deleted here, so the path is still there for OnFinish when static
// objects are destroyed.
std::string* gSavedOptions = nullptr;

void LeakReportMessageBox(const char* text) { LeakMessageBox(text); }

// An unset service counts as enabled.
bool Enabled() { return !gServices.ReporterEnabled || gServices.ReporterEnabled(); }

// The built-in text is used when the service is unset, throws or returns an empty string.
std::string Text(int index) {
  if (gServices.Text) {
    try {
      std::string t = gServices.Text(index);
      if (!t.empty()) return t;
    } catch (...) {
    }
  }
  switch (index) {
    case 105: return "Memory Leak";
    case 108: return "Total size";
    case 109: return "Count";
    case 154: return "Multi Free memory leak";
    case 155: return "Memory Overrun leak";
    default: return {};
  }
}

// The entries go out by reference to the live list, which LeakReportEnd deletes after the call.
void Report(const EMemoryLeak& error, std::uintptr_t address) {
  static const std::vector<TErrvaneLeakEntry> kNone;
  if (gServices.ReportException) gServices.ReportException(error, address, gEntries ? *gEntries : kNone);
}

std::mutex gMessagesLock;
std::string gMessages[2] = {"Multi Free memory leak", "Memory Overrun leak"};

void OnOverrun(void* block) {
  EMemoryOverrun e(fw::FromUtf8(LeakExceptionMessage(true)));
  Report(e, reinterpret_cast<std::uintptr_t>(block));
}

void OnSecondRelease(void* block) {
  EMultiFree e(fw::FromUtf8(LeakExceptionMessage(false)));
  Report(e, reinterpret_cast<std::uintptr_t>(block));
}

void OnFinish() {
  // An empty path means there is no file to delete.
  if (gSavedOptions && !gSavedOptions->empty()) fw::os::DeleteFile(fw::os::AnsiToWide(*gSavedOptions));
}

}  // namespace

void SetLeakReportServices(const TLeakReportServices& services) { gServices = services; }

void SetLeakExceptionMessages(const std::string& multiFree, const std::string& overrun) {
  std::lock_guard<std::mutex> g(gMessagesLock);
  gMessages[0] = multiFree;
  gMessages[1] = overrun;
}

std::string LeakExceptionMessage(bool overrun) {
  std::lock_guard<std::mutex> g(gMessagesLock);
  // The copy is made while the lock is still held, so a concurrent change cannot alter the
  // caller's text.
  return gMessages[overrun ? 1 : 0];
}

const std::vector<TErrvaneLeakEntry>& LeakEntries() {
  static const std::vector<TErrvaneLeakEntry> kNone;
  return gEntries ? *gEntries : kNone;
}

std::uintptr_t LeakAddress() { return gLeakAddress; }

void LeakReportStart() {
  if (!Enabled()) return;
  try {
    gTotalSize = 0;
    gTotalCount = 0;
    gLeakAddress = kNoLeakYet;
    gActive = true;
    delete gEntries;
    gEntries = new std::vector<TErrvaneLeakEntry>;
    if (gServices.BeginReport) gServices.BeginReport();
  } catch (...) {
    InternalError("Internal_ResetLeaks");
  }
}

void LeakItem(const std::string& typeName, std::size_t totalSize, int count,
              const std::uintptr_t stack[kLeakStackDepth]) {
  if (!Enabled() || !gEntries) return;
  try {
    // Entries are gathered here first, so a leak that is dropped halfway leaves the shared list
    // and totals untouched.
    std::vector<TErrvaneLeakEntry> accepted;
    for (int i = 0; i < kLeakStackDepth; ++i) {
      if (!stack[i]) continue;
      // Without a lookup service the first address gets kind 4 and the deeper ones kind 2, so all
      // of them are kept.
      int kind = gServices.LocateKind ? gServices.LocateKind(stack[i], i == 0) : (i == 0 ? 4 : 2);
      if (i == 0) kind = 4;  // the allocation caller stays even when it cannot be located
      if (kind < 2 || kind > 4) continue;
      if (accepted.empty() && kind != 4) return;  // the first accepted entry must be the caller
      TErrvaneLeakEntry e;
      e.Address = stack[i];
      e.Kind = kind;
      e.LeakTypeName = typeName.substr(0, 63);
      e.LeakTotalSize = totalSize;
      e.LeakCount = count;
      accepted.push_back(e);
    }
    if (accepted.empty()) return;
    gEntries->insert(gEntries->end(), accepted.begin(), accepted.end());
    // Size and count are added once per leak, though every entry carries them: 48 bytes with three
    // accepted entries add 48, not 144.
    gTotalSize += totalSize;
    gTotalCount += count;
    // One place for all leaks keeps its address; leaks from different places have none.
    if (gLeakAddress == kNoLeakYet) gLeakAddress = stack[0];
    else if (gLeakAddress != stack[0]) gLeakAddress = 0;
  } catch (...) {
    InternalError("Internal_AddLeak");
  }
}

void LeakReportEnd() {
  if (!Enabled()) return;
  try {
    if (gTotalSize != 0 && gEntries && !gEntries->empty()) {
      char buf[512];
      // With the default texts, 96 bytes in 3 blocks read "Memory Leak: Total size=96 - Count=3".
      // Longer texts are cut to fit the buffer.
      std::snprintf(buf, sizeof buf, "%s: %s=%zu - %s=%lld", Text(105).c_str(), Text(108).c_str(), gTotalSize,
                    Text(109).c_str(), gTotalCount);
      EMemoryLeak e(fw::FromUtf8(buf));
      Report(e, gLeakAddress == kNoLeakYet ? 0 : gLeakAddress);
    }
  } catch (...) {
    InternalError("Internal_ShowLeaks");
  }
  gActive = false;
  delete gEntries;
  gEntries = nullptr;
  // Stands outside the first try block, so the state is taken down even when reporting failed.
  if (gServices.EndReport) {
    try {
      gServices.EndReport();
    } catch (...) {
      LeakReportMessageBox("Error in Internal_ShowLeaks Finalization.");
    }
  }
}

void RegisterLeakCallbacks(const std::string& savedOptionsFile) {
  // A second call reuses the string and replaces the path.
  if (!gSavedOptions) gSavedOptions = new std::string;
  *gSavedOptions = savedOptionsFile;
  TLeakCallbacks cb;
  cb.Overrun = OnOverrun;
  cb.SecondRelease = OnSecondRelease;
  cb.ReportStart = LeakReportStart;
  cb.Item = LeakItem;
  cb.ReportEnd = LeakReportEnd;
  cb.Finish = OnFinish;
  SetLeakCallbacks(cb);
}

}  // namespace errvane
