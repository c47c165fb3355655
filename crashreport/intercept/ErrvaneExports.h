// One reporter per process: every module built with the reporter exports the same entry
// points. A library whose host carries a compatible reporter forwards its exceptions and
// thread notices to the main module's exports; the main module, processing an exception
// raised in a library, fires that library's events through the library's exports and reads
// back the options the library's handlers changed through a named memory mapping that each
// module keeps for its options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneOptions.h"

namespace errvane {

struct TErrvaneThreadRecord;

// ---- Shared options ----------------------------------------------------------------------

// The mapping of a module: process id and module handle in upper-case hexadecimal.
std::string SharedMappingName(std::uint32_t processId, std::uintptr_t module);
// The largest payload a mapping may claim; a stored size beyond it (or beyond the mapped
// memory) makes the mapping unreadable.
inline constexpr std::size_t kMaxSharedPayload = 16u << 20;

// An open mapping: its handle and its payload (the 4 bytes of total size precede it).
struct TSharedMapping {
  void* Handle = nullptr;
  std::uint8_t* Payload = nullptr;
  std::size_t Capacity = 0;  // payload bytes that may be read and written
};
// Creates (or opens) the module's mapping with room for `payloadSize` bytes. With size 0
// only an existing mapping is opened (Handle null when there is none). An existing mapping
// keeps its size.
TSharedMapping OpenSharedMapping(std::uintptr_t module, std::size_t payloadSize);
void CloseSharedMapping(TSharedMapping& mapping);

// Start-up and shut-down of this module's own mapping (1-byte payload 0: nothing
// published yet).
void CreateOwnSharedMapping();
void DeleteOwnSharedMapping();

// Writes 1 and the options stream into the mapping of the options' owner module.
void PublishSharedOptions(const TErrvaneModuleOptions& options);
// Loads the options from their owner module's mapping when it holds published options;
// damaged contents leave the options as they were.
void LoadSharedOptions(TErrvaneModuleOptions& options);

// The options class of every registered module: publication through the shared mapping,
// and, for the running module's own options, hang detection following Enabled and
// HangDetection.
class TErrvaneModuleOptionsEx : public TErrvaneModuleOptions {
 public:
  explicit TErrvaneModuleOptionsEx(const std::string& moduleName);
  void SetEnabled(bool value) override;
  void SetHangDetection(bool value) override;
  void SaveShared() override { PublishSharedOptions(*this); }
  void LoadShared() override { LoadSharedOptions(*this); }
};

// This module's handle, and the options object of the running module (its registry
// entry's options; null when it has none).
std::uintptr_t ThisModule();
// The main module's export of that name while this module hands its exceptions, raises and
// thread notices to the main module's reporter; null otherwise.
void* MainModuleExport(const char* name);
TErrvaneModuleOptions* RunningModuleOptions();
bool IsRunningModuleOptions(const TErrvaneModuleOptions& options);

// ---- Events ------------------------------------------------------------------------------

using TErrvaneStrings = std::vector<std::string>;

// One registered handler object: each event optional. Every event also receives the
// exception record in force.
struct TErrvaneEventHandlers {
  std::function<void(TErrvaneExceptionRecord&, bool& handleReport)> OnExceptionNotify;
  std::function<void(TErrvaneExceptionRecord&, bool& handleReport)> OnHandledExceptionNotify;
  std::function<void(TErrvaneExceptionRecord&, int action, bool& executeAction)> OnExceptionActionNotify;
  std::function<void(TErrvaneExceptionRecord&, TErrvaneErrorCode code, bool& retry)> OnExceptionErrorNotify;
  std::function<void(TErrvaneExceptionRecord&, std::string& password)> OnPasswordRequest;
  std::function<void(TErrvaneExceptionRecord&, TErrvaneStrings& list)> OnCustomDataRequest;
  std::function<void(TErrvaneExceptionRecord&, TErrvaneStrings& list)> OnAttachedFilesRequest;
  std::function<void(TErrvaneExceptionRecord&, TErrvaneStrings& list)> OnCustomWebFieldsRequest;
  std::function<void(TErrvaneExceptionRecord&, bool& closeDialog)> OnCustomButtonClick;
};

// The handler objects of the running module, fired from the last registered to the first;
// then the event's global handler (the field of the same name in GlobalEventHandlers).
void RegisterEventHandlers(const std::shared_ptr<TErrvaneEventHandlers>& handlers);
void UnregisterEventHandlers(const std::shared_ptr<TErrvaneEventHandlers>& handlers);
TErrvaneEventHandlers& GlobalEventHandlers();

// The lists the request events fill.
TErrvaneStrings& CustomDataList();
TErrvaneStrings& AttachedFilesList();
TErrvaneStrings& WebFieldsList();

// The event exports of a module: null for this module, for a module whose data version is
// not compatible, for one that is not loaded or that does not export the name. Module 0
// means the module that holds the current exception's address.
void* FindModuleExport(std::uintptr_t module, const char* name);

// Fire an event: first through the export of the module where the exception occurred (the
// password request: of the module whose data block is read), then this module's handlers.
void FireExceptionNotify(bool& handleReport);
void FireHandledExceptionNotify(bool& handleReport);
void FireExceptionAction(int action, bool& executeAction);
void FireExceptionError(TErrvaneErrorCode code, bool& retry);
void FirePasswordRequest(std::uintptr_t module, std::string& password);
// The password of a module's data block: from the module's exported request (another
// module) or, with ownHandlers, from this module's handlers. Empty when nobody answers.
std::string RequestModulePassword(std::uintptr_t module, bool ownHandlers);
void FireCustomDataRequest();
void FireAttachedFilesRequest();
void FireCustomWebFieldsRequest();
void FireCustomButtonClick(bool& closeDialog);

// Installs a caller's exception record in place of CurrentException for the events of this
// module, and puts everything back when it goes (publishing the options the handlers may
// have changed). An operating-system exception whose object is of another module's class
// gets an object of this module's own, made from its exception record, as the thread's last
// raised object while the record is installed; it is released with the record.
class TInstalledException {
 public:
  explicit TInstalledException(const TErrvaneExceptionRecord& callers);
  ~TInstalledException();
  TInstalledException(const TInstalledException&) = delete;
  TInstalledException& operator=(const TInstalledException&) = delete;

 private:
  std::exception_ptr local_;
};

}  // namespace errvane

// ---- The exports -----------------------------------------------------------------------------
// C names and the C calling convention on every target, so that every module finds them by
// the same name. Strings cross as zero-terminated texts and lists as arrays of them; the
// password as a short string (length byte, then the characters).

#ifdef _WIN32
#define ERRVANE_EXPORT __declspec(dllexport)
#else
#define ERRVANE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// True when the caller should run its own handling.
ERRVANE_EXPORT bool ExceptionManager(const std::exception_ptr* object, std::uintptr_t address, std::uint8_t callerKind,
                      std::uintptr_t module);
ERRVANE_EXPORT void Errvane_CallGeneralRaise(std::uint32_t code, std::uint32_t flags, std::uint32_t argumentCount,
                              std::uintptr_t savedFrame, const std::uintptr_t* arguments);
ERRVANE_EXPORT void Errvane_CallExceptObject(const void* exceptionRecord, const void* context, bool notify);
ERRVANE_EXPORT std::uint8_t Errvane_LastQuilletException();
ERRVANE_EXPORT void Errvane_CallCreateThread(const errvane::TErrvaneThreadRecord* record);
ERRVANE_EXPORT void Errvane_CallResumeThread(void* handle, const errvane::TErrvaneThreadRecord* record);
ERRVANE_EXPORT void Errvane_CallExitThread();
ERRVANE_EXPORT void Errvane_PasswordRequestEvent(std::uint8_t* buffer, std::uint32_t maxLength);
ERRVANE_EXPORT void Errvane_PasswordRequestEventEx(const errvane::TErrvaneExceptionRecord* record, std::uint8_t* buffer,
                                    std::uint32_t maxLength);
ERRVANE_EXPORT void Errvane_ExceptionNotifyEvent(const errvane::TErrvaneExceptionRecord* record, bool* handleReport);
ERRVANE_EXPORT void Errvane_HandledExceptionNotifyEvent(const errvane::TErrvaneExceptionRecord* record, bool* handleReport);
ERRVANE_EXPORT void Errvane_ExceptionActionNotifyEvent(const errvane::TErrvaneExceptionRecord* record, std::int32_t action,
                                        bool* executeAction);
ERRVANE_EXPORT void Errvane_ExceptionErrorNotifyEvent(const errvane::TErrvaneExceptionRecord* record, std::uint8_t code,
                                       bool* retry);
ERRVANE_EXPORT void Errvane_CustomDataRequestEventEx(const errvane::TErrvaneExceptionRecord* record, const char* const* items,
                                      std::uint32_t count);
ERRVANE_EXPORT void Errvane_AttachedFilesRequestEvent(const errvane::TErrvaneExceptionRecord* record, const char* const* items,
                                       std::uint32_t count);
ERRVANE_EXPORT void Errvane_CustomWebFieldsRequestEvent(const errvane::TErrvaneExceptionRecord* record, const char* const* items,
                                         std::uint32_t count);
ERRVANE_EXPORT void Errvane_CustomButtonClickEvent(const errvane::TErrvaneExceptionRecord* record, bool* closeDialog);
}
