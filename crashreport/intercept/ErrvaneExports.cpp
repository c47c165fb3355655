/*
 * Passes exceptions, events, thread notices and options between the modules of one process that
 * carry this reporter. A Fire function calls the export of the module concerned, then runs this
 * module's handlers, so a flag or password set over there is what the local handlers start from.
 * On the receiving side most event exports install the caller's record as CurrentException, run
 * the local handlers and restore the old record; the options are published just before that
 * restore, and LoadSharedOptions picks them up in a module that asks. ExceptionManager forwards to
 * the main module when it can, and otherwise fills an entry call for this module while holding the
 * reporter lock. The handler list and the kept mapping each have a mutex, while CurrentException
 * and the request lists are used here without one.
 */
#include "crashreport/intercept/ErrvaneExports.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneHang.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneRaise.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/os/Os.h"

namespace errvane {

// Platform parts: a named page-file-backed mapping shared by the modules of the process.
void* MappingCreate(const std::string& name, std::size_t totalSize, bool& existed);
std::uint8_t* MappingView(void* handle, std::size_t& viewSize);
void MappingUnview(std::uint8_t* view);
void MappingClose(void* handle);

namespace {

// Lowest byte first, whatever the processor's own order, and with no alignment needed: the bytes
// 05 01 00 00 give 261.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Guards gOwn, whose open handle keeps the published bytes in existence between calls: a named
// mapping goes away with its last handle.
std::mutex gOwnLock;
TSharedMapping gOwn;

std::mutex gHandlersLock;
// Built on first use, so a static initializer in another source file can register handlers before
// this file's globals are set up.
std::vector<std::shared_ptr<TErrvaneEventHandlers>>& Handlers() {
  static std::vector<std::shared_ptr<TErrvaneEventHandlers>> handlers;
  return handlers;
}

// This module's handlers for one event, the last registered first, then the global one.
template <typename Member, typename... Args>
void FireLocal(Member member, Args&&... args) {
  // The handlers run on a copy with the lock released, so one of them may register or unregister
  // without a deadlock. The copied shared pointers also keep a handler object alive when it is
  // unregistered during the event.
  std::vector<std::shared_ptr<TErrvaneEventHandlers>> copy;
  {
    std::lock_guard<std::mutex> lock(gHandlersLock);
    copy = Handlers();
  }
  TErrvaneExceptionRecord& record = CurrentException();
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
    auto& handler = (**it).*member;
    // The arguments are passed on as plain references, not forwarded, so all handlers work on the
    // same flag, text or list. Each sees what the earlier ones set, and the global handler has the
    // last word.
    if (handler) handler(record, args...);
  }
  auto& global = GlobalEventHandlers().*member;
  if (global) global(record, args...);
}

// The pointers borrow the texts of the list, so they hold only while neither the list nor its
// strings change or go away.
std::vector<const char*> Pointers(const TErrvaneStrings& list) {
  std::vector<const char*> p;
  p.reserve(list.size());
  for (const std::string& s : list) p.push_back(s.c_str());
  return p;
}

// The cast is unchecked: F has to be the exact type of the named export, which the callers ensure
// by using decltype of the declaration of the same name. Null means there is nothing to call.
template <typename F>
F ExportOf(std::uintptr_t module, const char* name) {
  return reinterpret_cast<F>(FindModuleExport(module, name));
}

// Runs a handler of the receiving side; what it throws stays here.
template <typename F>
void Guarded(F f) {
  // The exports are called across module boundaries through C functions, and an exception of a
  // handler must not unwind into the caller's module.
  try {
    f();
  } catch (...) {
  }
}

// Makes the list an own copy of the caller's texts. A null array gives an empty list whatever the
// count says, and a null entry becomes an empty text, so the other entries keep their positions.
void CopyIntoList(TErrvaneStrings& list, const char* const* items, std::uint32_t count) {
  list.clear();
  if (!items) return;
  for (std::uint32_t i = 0; i < count; ++i) list.emplace_back(items[i] ? items[i] : "");
}

}  // namespace

// ---- Shared options ----------------------------------------------------------------------

std::string SharedMappingName(std::uint32_t processId, std::uintptr_t module) {
  // A name, not an address shown to anyone: every module of the process must build the
  // same one, so it keeps its form whatever the width of the report's addresses.
  char name[40];
  // Both widths are minimums: process 1234 and module 0x400000 give "000004D200400000". A 64-bit
  // handle may take 16 digits, so the longest name is 24 characters and its terminator, which fits
  // the buffer.
  std::snprintf(name, sizeof name, "%08X%08llX", static_cast<unsigned>(processId),
                static_cast<unsigned long long>(module));
  return name;
}

TSharedMapping OpenSharedMapping(std::uintptr_t module, std::size_t payloadSize) {
  TSharedMapping m;
  // Checked before the 4 header bytes are added, so the sum cannot overflow. Every refusal in this
  // function returns an empty mapping with a null Handle, which callers must test for.
  if (payloadSize > kMaxSharedPayload) return m;
  const std::string name = SharedMappingName(fw::os::GetCurrentProcessId(), module);
  bool existed = false;
  void* h = MappingCreate(name, payloadSize + 4, existed);
  if (!h) return m;
  // Size 0 is a mere question, but asking it has just created a 4-byte mapping. Closing it again
  // keeps the question from leaving an empty mapping behind.
  if (!existed && payloadSize == 0) {
    MappingClose(h);
    return m;
  }
  std::size_t total = payloadSize + 4;
  if (existed) {
    // Another module made it: its size is the one stored in it, when that is believable.
    std::size_t viewSize = 0;
    std::uint8_t* view = MappingView(h, viewSize);
    // A view that could not be mapped or is shorter than the header counts as a stored size of 0,
    // which is refused below. The first handle serves just for reading this number; the mapping is
    // opened again with the right size.
    std::uint32_t stored = view && viewSize >= 4 ? Get32(view) : 0;
    if (view) MappingUnview(view);
    MappingClose(h);
    // The test for less than 4 comes first because the subtraction is unsigned and would wrap to a
    // huge value. A stored 261 passes, as its payload is 257 bytes.
    if (stored < 4 || stored - 4 > kMaxSharedPayload) return m;
    total = stored;
    h = MappingCreate(name, total, existed);
    if (!h) return m;
  }
  std::size_t viewSize = 0;
  std::uint8_t* view = MappingView(h, viewSize);
  // Never beyond the memory really mapped, whatever was asked or stored.
  std::size_t usable = std::min(total, viewSize);
  if (!view || usable < 4) {
    if (view) MappingUnview(view);
    MappingClose(h);
    return m;
  }
  // The size is written back after the cut, so the next module to open the mapping finds a total
  // this view could hold. With a total of 261 and a view of 4096 bytes it stays 261, and Capacity
  // is 257.
  Put32(view, static_cast<std::uint32_t>(usable));
  m.Handle = h;
  m.Payload = view + 4;
  m.Capacity = usable - 4;
  return m;
}

void CloseSharedMapping(TSharedMapping& mapping) {
  if (!mapping.Handle) return;
  // Payload points 4 bytes into the view, and unmapping needs the start of the view. Resetting the
  // structure afterwards makes a second close do nothing.
  if (mapping.Payload) MappingUnview(mapping.Payload - 4);
  MappingClose(mapping.Handle);
  mapping = TSharedMapping();
}

void CreateOwnSharedMapping() {
  std::lock_guard<std::mutex> lock(gOwnLock);
  CloseSharedMapping(gOwn);
  gOwn = OpenSharedMapping(ThisModule(), 1);
  // Clearing the flag byte also matters when the mapping existed already, since its old contents
  // would otherwise still count as published.
  if (gOwn.Capacity >= 1) gOwn.Payload[0] = 0;
}

void DeleteOwnSharedMapping() {
  std::lock_guard<std::mutex> lock(gOwnLock);
  CloseSharedMapping(gOwn);
}

void PublishSharedOptions(const TErrvaneModuleOptions& options) {
  if (!IsValidObject(&options) || !options.OwnerModuleHandle) return;
  // The leading byte is the flag LoadSharedOptions tests: nonzero means that an options stream
  // follows.
  std::string data = "\x01" + options.SaveToStream();
  std::lock_guard<std::mutex> lock(gOwnLock);
  // An existing mapping keeps its size, so this module's handle is given up first. If no other
  // handle is open the mapping disappears and is made anew at the size needed now. The new handle
  // stays in gOwn, so the data outlives this call.
  CloseSharedMapping(gOwn);
  gOwn = OpenSharedMapping(options.OwnerModuleHandle, data.size());
  // A mapping kept smaller by another module's handle is left as it was.
  if (gOwn.Handle && gOwn.Capacity >= data.size()) std::memcpy(gOwn.Payload, data.data(), data.size());
}

void LoadSharedOptions(TErrvaneModuleOptions& options) {
  if (!IsValidObject(&options) || !options.OwnerModuleHandle) return;
  TSharedMapping m = OpenSharedMapping(options.OwnerModuleHandle, 0);
  if (!m.Handle) return;
  std::string data;
  bool published = m.Capacity >= 1 && m.Payload[0] != 0;
  // No stream length is stored, so everything after the flag byte is taken, which may be more than
  // the stream when the mapping is larger. The copy has to be made before the mapping is closed,
  // because Payload points into its view.
  if (published) data.assign(reinterpret_cast<const char*>(m.Payload) + 1, m.Capacity - 1);
  CloseSharedMapping(m);
  if (!published) return;
  // Tried on a scratch object first: a damaged publication changes nothing.
  try {
    TErrvaneModuleOptions scratch("");
    scratch.LoadFromStream(data, kCurrentOptionsLayout);
  } catch (...) {
    return;
  }
  try {
    options.LoadFromStream(data, kCurrentOptionsLayout);
  } catch (...) {
  }
}

TErrvaneModuleOptionsEx::TErrvaneModuleOptionsEx(const std::string& moduleName) : TErrvaneModuleOptions(moduleName) {
  // Gives the base class a way to ask whether an options object is the running module's.
  IsRunningModule = [](const TErrvaneModuleOptions& o) { return IsRunningModuleOptions(o); };
}

void TErrvaneModuleOptionsEx::SetEnabled(bool value) {
  // Compared before the base setter runs, since that call may change the field and hide the
  // difference.
  bool changed = value != Enabled;
  TErrvaneModuleOptions::SetEnabled(value);
  if (!changed || !IsRunningModuleOptions(*this)) return;
  // Detection runs only with both switches on: enabling the reporter while HangDetection is off
  // takes the stop branch, as disabling does. Options of other modules have left above, so they
  // never start or stop detection here.
  if (value && HangDetection)
    StartHangDetection();
  else
    StopHangDetection();
}

void TErrvaneModuleOptionsEx::SetHangDetection(bool value) {
  bool changed = value != HangDetection;
  TErrvaneModuleOptions::SetHangDetection(value);
  if (!changed || !IsRunningModuleOptions(*this)) return;
  if (value && Enabled)
    StartHangDetection();
  else
    StopHangDetection();
}

std::uintptr_t ThisModule() {
  // The address of a function compiled into this module identifies the module. It is looked up
  // once and kept.
  static const std::uintptr_t module = ModuleHandleOfAddress(reinterpret_cast<const void*>(&ThisModule));
  return module;
}

TErrvaneModuleOptions* RunningModuleOptions() {
  TErrvaneModuleInfo* info = FindModuleInfo(ThisModule());
  return info ? info->Options.get() : nullptr;
}

bool IsRunningModuleOptions(const TErrvaneModuleOptions& options) {
  // The test for 0 keeps options without an owner from matching if this module's own handle could
  // not be found.
  return options.OwnerModuleHandle != 0 && options.OwnerModuleHandle == ThisModule();
}

// ---- Events ------------------------------------------------------------------------------

void RegisterEventHandlers(const std::shared_ptr<TErrvaneEventHandlers>& handlers) {
  if (!handlers) return;
  std::lock_guard<std::mutex> lock(gHandlersLock);
  Handlers().push_back(handlers);
}

void UnregisterEventHandlers(const std::shared_ptr<TErrvaneEventHandlers>& handlers) {
  std::lock_guard<std::mutex> lock(gHandlersLock);
  auto& list = Handlers();
  // Removes every entry for the object, so one call undoes several registrations, each of which
  // would have fired it again. A null argument matches nothing, as registration refuses null.
  list.erase(std::remove(list.begin(), list.end(), handlers), list.end());
}

TErrvaneEventHandlers& GlobalEventHandlers() {
  static TErrvaneEventHandlers global;
  return global;
}

TErrvaneStrings& CustomDataList() {
  // The list lives as long as the module and is handed out by reference: a request event changes
  // it in place, and what the handlers added stays until something clears it.
  static TErrvaneStrings list;
  return list;
}
TErrvaneStrings& AttachedFilesList() {
  static TErrvaneStrings list;
  return list;
}
TErrvaneStrings& WebFieldsList() {
  static TErrvaneStrings list;
  return list;
}

void* MainModuleExport(const char* name) {
  TReporterFlags& flags = ReporterFlags();
  if (!flags.DelegateToMain.load() || !name) return nullptr;
  std::uintptr_t main = flags.MainModule.load();
  // Without this test the main module would find its own export and forward to itself without end.
  if (!main || main == ThisModule()) return nullptr;
  return reinterpret_cast<void*>(ResolveForwardedExport(main, name));
}

void* FindModuleExport(std::uintptr_t module, const char* name) {
  if (!module) module = ModuleHandleOfAddress(reinterpret_cast<const void*>(CurrentException().Address));
  // Null for this module keeps its handlers from firing twice, once through the export and once
  // through FireLocal. The lookup for module 0 comes first so that this test sees the real module.
  if (!module || module == ThisModule() || !name) return nullptr;
  TErrvaneModuleInfo* info = FindModuleInfo(module);
  // The exports take pointers to structures, so a module unknown to the registry or with another
  // data layout must not be called even if it exports the name.
  if (!info || !IsCompatibleDataVersion(info->DataVersion)) return nullptr;
  return reinterpret_cast<void*>(ResolveForwardedExport(module, name));
}

void FireExceptionNotify(bool& handleReport) {
  // The module holding the exception's address answers first. It changes handleReport in place,
  // and the local handlers can still overrule it.
  if (auto f = ExportOf<decltype(&Errvane_ExceptionNotifyEvent)>(0, "Errvane_ExceptionNotifyEvent"))
    f(&CurrentException(), &handleReport);
  FireLocal(&TErrvaneEventHandlers::OnExceptionNotify, handleReport);
}

void FireHandledExceptionNotify(bool& handleReport) {
  if (auto f = ExportOf<decltype(&Errvane_HandledExceptionNotifyEvent)>(0, "Errvane_HandledExceptionNotifyEvent"))
    f(&CurrentException(), &handleReport);
  FireLocal(&TErrvaneEventHandlers::OnHandledExceptionNotify, handleReport);
}

void FireExceptionAction(int action, bool& executeAction) {
  if (auto f = ExportOf<decltype(&Errvane_ExceptionActionNotifyEvent)>(0, "Errvane_ExceptionActionNotifyEvent"))
    f(&CurrentException(), action, &executeAction);
  FireLocal(&TErrvaneEventHandlers::OnExceptionActionNotify, action, executeAction);
}

void FireExceptionError(TErrvaneErrorCode code, bool& retry) {
  if (auto f = ExportOf<decltype(&Errvane_ExceptionErrorNotifyEvent)>(0, "Errvane_ExceptionErrorNotifyEvent"))
    f(&CurrentException(), static_cast<std::uint8_t>(code), &retry);
  FireLocal(&TErrvaneEventHandlers::OnExceptionErrorNotify, code, retry);
}

void FirePasswordRequest(std::uintptr_t module, std::string& password) {
  // A short string: a length byte and at most 255 characters.
  std::uint8_t buffer[256] = {};
  std::size_t n = std::min<std::size_t>(password.size(), 255);
  buffer[0] = static_cast<std::uint8_t>(n);
  std::memcpy(buffer + 1, password.data(), n);
  // Stays false when no export was found. The password is then not read back from the buffer, so
  // one longer than 255 characters is not cut short for the local handlers.
  bool asked = false;
  if (module) {
    // The extended form is preferred because it also hands over the exception record; the plain
    // one lets handlers see whatever record is current in their own module.
    if (auto ex = ExportOf<decltype(&Errvane_PasswordRequestEventEx)>(module, "Errvane_PasswordRequestEventEx")) {
      ex(&CurrentException(), buffer, 255);
      asked = true;
    } else if (auto plain = ExportOf<decltype(&Errvane_PasswordRequestEvent)>(module, "Errvane_PasswordRequestEvent")) {
      plain(buffer, 255);
      asked = true;
    }
  }
  if (asked) password.assign(reinterpret_cast<const char*>(buffer + 1), buffer[0]);
  FireLocal(&TErrvaneEventHandlers::OnPasswordRequest, password);
}

std::string RequestModulePassword(std::uintptr_t module, bool ownHandlers) {
  std::string password;
  try {
    if (ownHandlers) {
      FireLocal(&TErrvaneEventHandlers::OnPasswordRequest, password);
      return password;
    }
    // Starts as all zeros, so a length byte nobody touched reads back as an empty password.
    std::uint8_t buffer[256] = {};
    if (auto ex = ExportOf<decltype(&Errvane_PasswordRequestEventEx)>(module, "Errvane_PasswordRequestEventEx"))
      ex(&CurrentException(), buffer, 255);
    else if (auto plain = ExportOf<decltype(&Errvane_PasswordRequestEvent)>(module, "Errvane_PasswordRequestEvent"))
      plain(buffer, 255);
    password.assign(reinterpret_cast<const char*>(buffer + 1), buffer[0]);
  } catch (...) {
    // A failed request must not leave a partly filled password behind; it counts as no answer.
    password.clear();
  }
  return password;
}

void FireCustomDataRequest() {
  if (auto f = ExportOf<decltype(&Errvane_CustomDataRequestEventEx)>(0, "Errvane_CustomDataRequestEventEx")) {
    // The pointers stay valid during the call since the list is not touched here meanwhile. They
    // are read-only, so additions made by the other module do not come back through them.
    auto items = Pointers(CustomDataList());
    f(&CurrentException(), items.data(), static_cast<std::uint32_t>(items.size()));
  }
  FireLocal(&TErrvaneEventHandlers::OnCustomDataRequest, CustomDataList());
}

void FireAttachedFilesRequest() {
  if (auto f = ExportOf<decltype(&Errvane_AttachedFilesRequestEvent)>(0, "Errvane_AttachedFilesRequestEvent")) {
    auto items = Pointers(AttachedFilesList());
    f(&CurrentException(), items.data(), static_cast<std::uint32_t>(items.size()));
  }
  FireLocal(&TErrvaneEventHandlers::OnAttachedFilesRequest, AttachedFilesList());
}

void FireCustomWebFieldsRequest() {
  if (auto f = ExportOf<decltype(&Errvane_CustomWebFieldsRequestEvent)>(0, "Errvane_CustomWebFieldsRequestEvent")) {
    auto items = Pointers(WebFieldsList());
    f(&CurrentException(), items.data(), static_cast<std::uint32_t>(items.size()));
  }
  FireLocal(&TErrvaneEventHandlers::OnCustomWebFieldsRequest, WebFieldsList());
}

void FireCustomButtonClick(bool& closeDialog) {
  if (auto f = ExportOf<decltype(&Errvane_CustomButtonClickEvent)>(0, "Errvane_CustomButtonClickEvent"))
    f(&CurrentException(), &closeDialog);
  FireLocal(&TErrvaneEventHandlers::OnCustomButtonClick, closeDialog);
}

TInstalledException::TInstalledException(const TErrvaneExceptionRecord& callers) {
  // There is one place for the saved record, so it must be filled before CurrentException is
  // replaced. A second installation inside this one would overwrite it, and the outer restore
  // would lose the original.
  SavedException() = CurrentException();
  TErrvaneExceptionRecord record = callers;  // the report text gets a copy of its own
  record.ModuleRegistry = &errvane::ModuleRegistry();
  // The caller's options object belongs to its module: this module's record of the same
  // owner module stands in (none when it is not a valid object or not registered here).
  TErrvaneModuleOptions* mine = nullptr;
  if (callers.Options && IsValidObject(callers.Options) && callers.Options->OwnerModuleHandle) {
    TErrvaneModuleInfo* info = FindModuleInfo(callers.Options->OwnerModuleHandle);
    if (info) mine = info->Options.get();
  }
  record.Options = mine;
  CurrentException() = std::move(record);
  // The caller's object of an operating-system exception is of the caller's classes: this
  // module makes its own from the exception record, as its raise capture would have.
  const void* thrown = ExceptionObjectOf(callers.Object);
  // The first word of an object with virtual functions points into the module that defines its
  // class. Comparing that module with this one shows whether the object is of foreign classes. The
  // reads go through SafeRead because both pointers come from another module.
  const void* classPointer = nullptr;
  TErrvaneSavedRecord os;
  if (thrown && IsValidObject(thrown) && SafeRead(thrown, &classPointer, sizeof classPointer) &&
      ModuleHandleOfAddress(classPointer) != ThisModule() && callers.ExceptionRecord &&
      SafeRead(callers.ExceptionRecord, &os, sizeof os) && os.Code) {
    // The count came from the other module and governs how many parameters are read, so it is
    // limited before an exception is built from it.
    if (os.NumberParameters > kMaxExceptionParameters) os.NumberParameters = kMaxExceptionParameters;
    local_ = MakeExternalException(os);
    if (TErrvaneThreadState* s = ThreadState()) {
      // Makes the new object the thread's last raise, so that code matching an exception against
      // that raise finds this one, with its type and its address from the operating-system record.
      NoteRaise(*s, ExceptionIdentity(local_));
      s->LastRaiseType = local_.__cxa_exception_type();
      s->LastRaiseAddress = os.Address;
      s->LastLanguageException = false;
    }
  }
}

TInstalledException::~TInstalledException() {
  if (local_) {
    // Cleared only if the last raise is still this object, since a handler may have raised
    // something newer. It is done before the object is released, as a later exception could get
    // the same address and be taken for it.
    if (TErrvaneThreadState* s = ThreadState(); s && s->LastRaiseObject == ExceptionIdentity(local_)) {
      s->LastRaiseObject = 0;
      s->LastRaiseClaim = 0;
      s->LastRaiseType = nullptr;
      s->LastRaiseAddress = 0;
    }
    local_ = nullptr;
  }
  try {
    // Has to come before the restore: until then CurrentException still points at the options the
    // handlers worked on. Nothing may escape, because a destructor that throws ends the program.
    if (CurrentException().Options && IsValidObject(CurrentException().Options)) CurrentException().Options->SaveShared();
  } catch (...) {
  }
  CurrentException() = SavedException();
  SavedException() = TErrvaneExceptionRecord();
}

}  // namespace errvane

// ---- The exports -------------------------------------------------------------------------

using namespace errvane;

namespace {

// The exception record handed over, installed for the time of one event.
template <typename F>
void WithRecord(const TErrvaneExceptionRecord* record, F f) {
  // Without a record the function is not run at all. When it throws, the installed record is taken
  // back during unwinding, before Guarded swallows the exception.
  if (!record) return;
  Guarded([&] {
    TInstalledException installed(*record);
    f();
  });
}

}  // namespace

bool ExceptionManager(const std::exception_ptr* object, std::uintptr_t address, std::uint8_t callerKind,
                      std::uintptr_t module) {
  TReporterFlags& flags = ReporterFlags();
  // An inactive reporter answers true, which leaves the exception to the caller's own handling.
  if (!flags.Active.load()) return true;
  TReporterScope scope;
  // Held for the whole call, also while the main module processes a forwarded exception.
  ReporterLock().Enter();
  // Gives up the lock on every way out, exceptions included. Locals go in reverse order, so the
  // raise set aside below goes while the lock is still held, and the reporter scope ends after it
  // is released.
  struct Leave {
    ~Leave() { ReporterLock().Leave(); }
  } leave;
  // The main module is told this module's handle in place of the one passed in. Enabled is tested
  // after this step, so here it does not stop an exception that is being forwarded.
  if (auto forward = reinterpret_cast<decltype(&ExceptionManager)>(MainModuleExport("ExceptionManager")))
    return forward(object, address, callerKind, ThisModule());
  if (!flags.Enabled.load()) return true;
  std::exception_ptr error = object ? *object : std::exception_ptr();
  const void* thrown = ExceptionObjectOf(error);
  // An abort is the program's own way out. Whatever else an exception pointer holds is
  // reported as what it is (an exception of the standard library, or a thrown value of no
  // class of the program's, is described by its type): only a missing exception leaves the
  // choice to the entry, which falls back on the thread's last raise.
  if (thrown && IsValidObject(thrown) && !IsReportableObject(thrown)) return true;
  // The thread's last raise is another exception's: its place, context and stack are not
  // this one's, which is reported where it was handed over (when the caller names no place),
  // and that raise stays the thread's for when its own exception is shown.
  std::optional<TRaiseSetAside> aside;
  // A missing exception leaves s null, so the last raise stays in place for the entry to fall back
  // on. The same holds when the last raise is the one handed over.
  if (TErrvaneThreadState* s = error ? ThreadState() : nullptr; s && s->LastRaiseObject && !IsLastRaiseOf(*s, error)) {
    aside.emplace(*s);
    // The caller's return address stands in for the place. It has to be filled in before the
    // module lookup below, which goes by this address.
    if (!address) address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    if (!s->SavedStackPointer) s->SavedStackPointer = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  }
  TErrvaneEntryCall call;
  call.Object = error;
  call.Address = address;
  call.LanguageException = true;
  // An address in no module gives 0 and must not reach FindModuleExport, where 0 would mean the
  // module of the current exception.
  std::uintptr_t holder = ModuleHandleOfAddress(reinterpret_cast<const void*>(address));
  auto flag = holder ? reinterpret_cast<decltype(&Errvane_LastQuilletException)>(
                          FindModuleExport(holder, "Errvane_LastQuilletException"))
                    : nullptr;
  // The module that holds the address knows best how its exception was raised, so it is asked
  // first. For an address in this module the lookup gives null and the own flag decides; with
  // neither, the true set above stands.
  if (flag)
    call.LanguageException = flag() != 0;
  else if (RaiseLink().LastLanguageFlag)
    call.LanguageException = RaiseLink().LastLanguageFlag() != 0;
  call.CallerKind = callerKind;
  call.Module = module;
  return CallExceptionEntry(call);
}

void Errvane_CallGeneralRaise(std::uint32_t code, std::uint32_t flags, std::uint32_t argumentCount,
                              std::uintptr_t savedFrame, const std::uintptr_t* arguments) {
  if (!ReporterFlags().Active.load() || !RaiseLink().GeneralRaise) return;
  // Arguments of a raise are at most 15 words (the platform's own limit).
  if (argumentCount > 15 || (argumentCount && !arguments)) return;
  Guarded([&] { RaiseLink().GeneralRaise(code, flags, argumentCount, savedFrame, arguments); });
}

void Errvane_CallExceptObject(const void* exceptionRecord, const void* context, bool notify) {
  if (!ReporterFlags().Active.load() || !RaiseLink().ExceptObject) return;
  Guarded([&] { RaiseLink().ExceptObject(exceptionRecord, context, notify); });
}

std::uint8_t Errvane_LastQuilletException() {
  // Without a flag source the answer is 1, the same default ExceptionManager starts from.
  return RaiseLink().LastLanguageFlag ? RaiseLink().LastLanguageFlag() : 1;
}

void Errvane_CallCreateThread(const TErrvaneThreadRecord* record) {
  TErrvaneThreadsList* list = ThreadRegistry();
  if (!ReporterFlags().Active.load() || !list || !record) return;
  Guarded([&] {
    list->PurgeEndedThreads();
    // The record is copied member by member and overwrites IsCopy as well, so the mark is set
    // after the assignment. It tells later code that StarterStack points to memory of the sending
    // module, which must not be freed here.
    TErrvaneThreadRecord* copy = list->NewRecord(false);
    *copy = *record;
    // The starter's stack stays the sending module's.
    copy->IsCopy = true;
    list->Add(copy);
  });
}

void Errvane_CallResumeThread(void* handle, const TErrvaneThreadRecord* record) {
  TErrvaneThreadsList* list = ThreadRegistry();
  if (!ReporterFlags().Active.load() || !list || !record || IsThreadProcessing()) return;
  Guarded([&] {
    std::uint8_t* old = nullptr;
    list->UpdateHandle(handle, [&](TErrvaneThreadRecord* r) {
      if (!r) return;
      // The old stack pointer is noted before the assignment overwrites it. A stack belonging to
      // another module is noted as null, for which the delete below does nothing.
      old = r->IsCopy ? nullptr : r->StarterStack;
      *r = *record;
      r->IsCopy = true;
    });
    delete[] old;
  });
}

void Errvane_CallExitThread() {
  TErrvaneThreadsList* list = ThreadRegistry();
  if (!ReporterFlags().Active.load() || !list) return;
  // The thread is not named by the caller, so this has to be called on the thread that is ending.
  Guarded([&] { list->RemoveCurrentThread(); });
}

namespace {

void PasswordEvent(const TErrvaneExceptionRecord* record, std::uint8_t* buffer, std::uint32_t maxLength) {
  if (!buffer) return;
  // The buffer holds a length byte and up to 255 characters, never more than maxLength.
  std::uint32_t limit = std::min<std::uint32_t>(maxLength, 255);
  // Both ends are held to the limit: with maxLength 10, a length byte of 12 reads 10 characters,
  // and an answer of 300 characters is stored as 10. The buffer needs maxLength + 1 bytes, 256 at
  // most, and gets no terminating zero.
  std::string password(reinterpret_cast<const char*>(buffer + 1), std::min<std::uint32_t>(buffer[0], limit));
  auto fire = [&] { FireLocal(&TErrvaneEventHandlers::OnPasswordRequest, password); };
  // The plain export passes no record, so its handlers run with the record already in force in
  // this module, and no options are published afterwards.
  if (record)
    WithRecord(record, fire);
  else
    Guarded(fire);
  std::size_t n = std::min<std::size_t>(password.size(), limit);
  buffer[0] = static_cast<std::uint8_t>(n);
  std::memcpy(buffer + 1, password.data(), n);
}

void BoolEvent(const TErrvaneExceptionRecord* record, bool* value,
               std::function<void(TErrvaneExceptionRecord&, bool&)> TErrvaneEventHandlers::*member) {
  if (!value) return;
  // Handlers work on a local copy, which is written back even after one of them threw, so what was
  // set before the throw still counts. With a null record the value returns unchanged.
  bool v = *value;
  WithRecord(record, [&] { FireLocal(member, v); });
  *value = v;
}

void ListEvent(const TErrvaneExceptionRecord* record, const char* const* items, std::uint32_t count,
               TErrvaneStrings& list,
               std::function<void(TErrvaneExceptionRecord&, TErrvaneStrings&)> TErrvaneEventHandlers::*member) {
  WithRecord(record, [&] {
    // Filled inside the installed record, so a call without a record leaves the list alone. The
    // texts are copied, and the caller may release its own after the call.
    CopyIntoList(list, items, count);
    FireLocal(member, list);
  });
}

}  // namespace

void Errvane_PasswordRequestEvent(std::uint8_t* buffer, std::uint32_t maxLength) {
  PasswordEvent(nullptr, buffer, maxLength);
}

void Errvane_PasswordRequestEventEx(const TErrvaneExceptionRecord* record, std::uint8_t* buffer,
                                    std::uint32_t maxLength) {
  PasswordEvent(record, buffer, maxLength);
}

void Errvane_ExceptionNotifyEvent(const TErrvaneExceptionRecord* record, bool* handleReport) {
  BoolEvent(record, handleReport, &TErrvaneEventHandlers::OnExceptionNotify);
}

void Errvane_HandledExceptionNotifyEvent(const TErrvaneExceptionRecord* record, bool* handleReport) {
  BoolEvent(record, handleReport, &TErrvaneEventHandlers::OnHandledExceptionNotify);
}

void Errvane_ExceptionActionNotifyEvent(const TErrvaneExceptionRecord* record, std::int32_t action,
                                        bool* executeAction) {
  if (!executeAction) return;
  bool v = *executeAction;
  // Written out here because the handler takes the action as an extra argument, which BoolEvent
  // has no place for.
  WithRecord(record, [&] { FireLocal(&TErrvaneEventHandlers::OnExceptionActionNotify, static_cast<int>(action), v); });
  *executeAction = v;
}

void Errvane_ExceptionErrorNotifyEvent(const TErrvaneExceptionRecord* record, std::uint8_t code, bool* retry) {
  if (!retry) return;
  bool v = *retry;
  // The code crosses the boundary as one byte and becomes the enumeration again before the
  // handlers see it.
  WithRecord(record, [&] { FireLocal(&TErrvaneEventHandlers::OnExceptionErrorNotify, static_cast<TErrvaneErrorCode>(code), v); });
  *retry = v;
}

void Errvane_CustomDataRequestEventEx(const TErrvaneExceptionRecord* record, const char* const* items,
                                      std::uint32_t count) {
  // The list changed is this module's own, and it keeps the handlers' entries after the event
  // until the next one replaces them.
  ListEvent(record, items, count, CustomDataList(), &TErrvaneEventHandlers::OnCustomDataRequest);
}

void Errvane_AttachedFilesRequestEvent(const TErrvaneExceptionRecord* record, const char* const* items,
                                       std::uint32_t count) {
  ListEvent(record, items, count, AttachedFilesList(), &TErrvaneEventHandlers::OnAttachedFilesRequest);
}

void Errvane_CustomWebFieldsRequestEvent(const TErrvaneExceptionRecord* record, const char* const* items,
                                         std::uint32_t count) {
  ListEvent(record, items, count, WebFieldsList(), &TErrvaneEventHandlers::OnCustomWebFieldsRequest);
}

void Errvane_CustomButtonClickEvent(const TErrvaneExceptionRecord* record, bool* closeDialog) {
  BoolEvent(record, closeDialog, &TErrvaneEventHandlers::OnCustomButtonClick);
}
