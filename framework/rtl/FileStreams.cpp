/*
 * Passes stream operations on to the os layer through one stored handle, whose position reads,
 * writes and seeks share. A failed read or write comes back as a count of 0, while failing to
 * resize, create or open raises an exception built from the last OS error. TFileStream fills in
 * the inherited handle while constructing and closes it when destroyed.
 */
#include "framework/rtl/FileStreams.h"

namespace fw {

void RaiseLastOSError() { RaiseLastOSError(os::GetLastOsError()); }

void RaiseLastOSError(Cardinal code) {
  UnicodeString message = code != 0 ? Format(u"System Error.  Code: %d.\r\n%s", {code, os::SysErrorMessage(code)})
                                    : UnicodeString(u"A call to an OS function failed");
  throw EOSError(std::move(message), code);
}

Int64 THandleStream::Read(void* buffer, Int64 count) {
  const Int64 n = os::FileRead(handle_, buffer, count);
  return n < 0 ? 0 : n;
}

Int64 THandleStream::Write(const void* buffer, Int64 count) {
  const Int64 n = os::FileWrite(handle_, buffer, count);
  return n < 0 ? 0 : n;
}

Int64 THandleStream::Seek(Int64 offset, TSeekOrigin origin) {
  // The cast passes the enum's numeric value straight through, so TSeekOrigin must keep the
  // numbering os::FileSeek expects.
  return os::FileSeek(handle_, offset, static_cast<int>(origin));
}

Int64 THandleStream::GetSize() {
  const Int64 size = os::FileGetSize(handle_);
  return size < 0 ? TStream::GetSize() : size;
}

void THandleStream::SetSize(Int64 newSize) {
  if (!os::FileSetSize(handle_, newSize)) RaiseLastOSError();
  Seek(newSize, TSeekOrigin::soBeginning);
}

namespace {

// Share modes 0 to 4 of the open mode (bits 4 to 7): compatible and exclusive share
// nothing, deny-write shares reading, deny-read shares writing, deny-none both.
Cardinal ShareModeOf(Word mode) {
  static const Cardinal share[] = {0, 0, os::kShareRead, os::kShareWrite, os::kShareRead | os::kShareWrite};
  // For example, fmShareDenyNone (0x0040) gives index 4, sharing both; an index of 5 or more
  // shares nothing.
  const unsigned index = (mode & 0xF0) >> 4;
  return index < 5 ? share[index] : 0;
}

}  // namespace

TFileStream::TFileStream(const UnicodeString& fileName, Word mode) : THandleStream(os::kInvalidFile), fileName_(fileName) {
  // All eight high bits must be set; the low access bits are then ignored, but the share bits
  // still count, so 0xFF20 creates the file and shares reading.
  if ((mode & fmCreate) == fmCreate) {
    handle_ = os::FileCreate(fileName, os::kGenericRead | os::kGenericWrite, ShareModeOf(mode),
                             os::Disposition::CreateAlways, os::kAttrNormal);
    if (handle_ == os::kInvalidFile)
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {fileName, os::SysErrorMessage(os::GetLastOsError())}));
  } else {
    static const Cardinal access[] = {os::kGenericRead, os::kGenericWrite, os::kGenericRead | os::kGenericWrite};
    const unsigned index = mode & 3;
    handle_ = index < 3 ? os::FileCreate(fileName, access[index], ShareModeOf(mode), os::Disposition::OpenExisting,
                                         os::kAttrNormal)
                        : os::kInvalidFile;
    // Access value 3 never reaches the OS, so the error is set here for the message below to
    // report instead of a stale one.
    if (index >= 3) os::SetLastOsError(os::kErrorInvalidParameter);
    if (handle_ == os::kInvalidFile)
      throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {fileName, os::SysErrorMessage(os::GetLastOsError())}));
  }
}

TFileStream::~TFileStream() {
  if (handle_ != os::kInvalidFile) os::FileClose(handle_);
}

}  // namespace fw
