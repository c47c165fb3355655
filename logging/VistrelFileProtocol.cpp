#include "logging/VistrelFileProtocol.h"

#include "framework/rtl/StrUtils.h"

#include <cstring>
#include <exception>

namespace vistrel {

TVistrelFileProtocol::TVistrelFileProtocol() = default;

TVistrelFileProtocol::~TVistrelFileProtocol() {
  ShutdownProtocol();
  WipeMemory(resume_.Carry, sizeof resume_.Carry);
}

void TVistrelFileProtocol::DescribeOptions(TVistrelConnectionsBuilder& b) {
  TVistrelProtocol::DescribeOptions(b);
  b.AddOption(u"append", append_);
  b.AddOption(u"buffer", buffer_ / 1024);
  b.AddOption(u"filename", std::u16string_view(fileName_));
  b.AddOption(u"maxsize", maxSize_ / 1024);
  b.AddOption(u"maxparts", maxParts_);
  b.AddOption(u"rotate", rotate_);
}

void TVistrelFileProtocol::ApplyOptions() {
  TVistrelProtocol::ApplyOptions();
  const TVistrelLookupTable& o = Options();
  fileName_ = o.ReadText(u"filename", StandardFileName());
  append_ = o.ReadBool(u"append", false);
  buffer_ = o.ReadSize(u"buffer", 0);
  maxSize_ = o.ReadSize(u"maxsize", 0);
  rotate_ = o.ReadRotate(u"rotate", TVistrelRotateMode::None);
  maxParts_ = o.ReadInt(u"maxparts", maxSize_ > 0 && rotate_ == TVistrelRotateMode::None ? 2 : 0);
  encrypt_ = o.ReadBool(u"encrypt", false);
  key_ = o.ReadKey(u"key", kKeySize, fw::RawByteString());
  // An encrypted file cannot be continued across runs: every run starts a new one.
  if (encrypt_) append_ = false;
  rotater_.SetMode(rotate_);
}

bool TVistrelFileProtocol::AcceptsOption(std::u16string_view name) const {
  static constexpr std::u16string_view kOwn[] = {u"filename", u"append", u"buffer", u"maxsize",
                                                 u"maxparts", u"rotate", u"encrypt", u"key"};
  for (std::u16string_view n : kOwn)
    if (fw::SameText(n, name)) return true;
  return TVistrelProtocol::AcceptsOption(name);
}

TVistrelFormatter& TVistrelFileProtocol::Formatter() {
  if (!formatter_) formatter_ = std::make_unique<TVistrelBinaryFormatter>();
  return *formatter_;
}

std::int64_t TVistrelFileProtocol::StartFileContent(fw::TStream& stream, std::int64_t size) {
  if (size != 0) return size;
  stream.WriteBuffer("VTLF", 4);
  return 4;
}

void TVistrelFileProtocol::OpenTransport() {
  // Opening again within one connection (a backlog flush that closed the file in between,
  // or a reconnect) continues the same file: starting it anew would throw away what the
  // earlier openings wrote.
  OpenFile(append_ || Reopening());
}

std::unique_ptr<TVistrelFileStream> TVistrelFileProtocol::CreateFileStream(const UnicodeString& path,
                                                                           fw::Cardinal access,
                                                                           fw::os::Disposition disposition) {
  return std::make_unique<TVistrelFileStream>(path, access, disposition);
}

void TVistrelFileProtocol::StartEncryptedFile() {
  file_ = CreateFileStream(currentName_, fw::os::kGenericWrite, fw::os::Disposition::CreateAlways);
  const fw::RawByteString iv = InitialVectorFor(NowLocal());
  file_->WriteBuffer("VTLE", 4);
  file_->WriteBuffer(iv.data(), 16);
  cipher_ = std::make_unique<TRijndael>(key_.data(), static_cast<int>(kKeySize));
  cipher_->SetMode(TChainingMode::CBC);
  cipher_->SetIV(iv);
  encryptStream_ = std::make_unique<TEncryptStream>(*file_, *cipher_);
  written_ = 0;
}

void TVistrelFileProtocol::ForgetResumePoint(const UnicodeString& name) {
  WipeMemory(resume_.Carry, sizeof resume_.Carry);
  resume_.Name = name;
  resume_.FileSize = 0;
  resume_.CarryFill = 0;
}

void TVistrelFileProtocol::MarkResumePoint() {
  if (!file_ || file_->WriteFailed()) return;
  resume_.FileSize = file_->KnownPosition();
  if (encryptStream_) {
    std::memcpy(resume_.Feedback, cipher_->Feedback(), TBlockCipher::kMaxBlock);
    resume_.CarryFill = encryptStream_->CarryFill();
    std::memcpy(resume_.Carry, encryptStream_->Carry(), resume_.CarryFill);
  }
}

// Opens the current file again at its resume point: whatever follows it (part of a packet
// whose write failed, the padding block of an encrypted file) is cut off, and an encrypting
// stream continues the cipher text from there. False when the file is not as it was left
// (gone, or shorter).
bool TVistrelFileProtocol::ResumeFile() {
  std::unique_ptr<TVistrelFileStream> f;
  try {
    f = CreateFileStream(currentName_, fw::os::kGenericWrite, fw::os::Disposition::OpenExisting);
  } catch (const EVistrelError&) {
    return false;
  }
  if (f->GetSize() < resume_.FileSize) return false;
  f->SetSize(resume_.FileSize);
  file_ = std::move(f);
  written_ = resume_.FileSize;
  if (encrypt_) {
    cipher_ = std::make_unique<TRijndael>(key_.data(), static_cast<int>(kKeySize));
    cipher_->SetMode(TChainingMode::CBC);
    cipher_->SetIV(resume_.Feedback, TBlockCipher::kMaxBlock);
    encryptStream_ = std::make_unique<TEncryptStream>(*file_, *cipher_);
    encryptStream_->SetCarry(resume_.Carry, resume_.CarryFill);
    written_ = resume_.FileSize - 20 + static_cast<std::int64_t>(resume_.CarryFill);
  }
  return true;
}

void TVistrelFileProtocol::OpenFile(bool append) {
  if (encrypt_ && key_.empty()) throw EVistrelProtocolError(u"No encryption key", ProtocolName(), DescribeOptionsText());
  const bool continuing = append && Reopening() && !currentName_.empty();
  const bool resumable = continuing && resume_.Name == currentName_;
  // A file of this connection whose start never got written whole begins anew.
  const bool startLost = resumable && resume_.FileSize == 0;
  if (!(resumable && resume_.FileSize > 0 && ResumeFile())) {
    UnicodeString name;
    if (continuing)
      name = currentName_;
    else if (InParts())
      name = TVistrelFileHelper::PartNameFor(fileName_, append);
    else
      name = fileName_;
    currentName_ = name;
    ForgetResumePoint(name);
    if (encrypt_) {
      StartEncryptedFile();
    } else {
      const bool keep = append && !startLost;
      file_ = CreateFileStream(name, fw::os::kGenericWrite,
                               keep ? fw::os::Disposition::OpenAlways : fw::os::Disposition::CreateAlways);
      written_ = file_->Seek(0, fw::TSeekOrigin::soEnd);
    }
  }
  wrapped_ = WrapStream(encrypt_ ? static_cast<fw::TStream*>(encryptStream_.get()) : file_.get());
  written_ = StartFileContent(*wrapped_, written_);
  buffered_ = std::make_unique<TVistrelBufferedStream>(
      *wrapped_, buffer_ > 0 ? static_cast<std::size_t>(buffer_) : kDefaultBuffer);
  if (buffer_ > 0) pending_ = 0;
  MarkResumePoint();
  if (InParts()) {
    if (rotate_ != TVistrelRotateMode::None) rotater_.SetPeriodFrom(TVistrelFileHelper::PartTime(fileName_, currentName_));
    if (maxParts_ != 0) TVistrelFileHelper::DeleteOldParts(fileName_, maxParts_);
  }
}

// After a failed write: cuts the open file back to its resume point and puts the cipher
// back into the state it had there, so that the closing padding block ends the last whole
// packet.
void TVistrelFileProtocol::RollBack() {
  if (resume_.Name != currentName_) return;
  file_->SetSize(resume_.FileSize);
  if (encryptStream_) {
    cipher_->SetIV(resume_.Feedback, TBlockCipher::kMaxBlock);
    encryptStream_->SetCarry(resume_.Carry, resume_.CarryFill);
  }
  file_->ClearWriteFailed();
}

void TVistrelFileProtocol::CloseFile() {
  std::exception_ptr error;
  try {
    if (wrapped_) EndFileContent(*wrapped_);
    if (buffered_) buffered_->Flush();
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) MarkResumePoint();
  buffered_.reset();
  wrapped_ = nullptr;
  bool damaged = file_ && file_->WriteFailed();
  if (damaged) {
    try {
      RollBack();
      damaged = file_->WriteFailed() || resume_.FileSize == 0;
    } catch (...) {
      // The next opening of the file cuts it back instead.
    }
  }
  try {
    if (encryptStream_ && !damaged) encryptStream_->Finish();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  encryptStream_.reset();
  cipher_.reset();
  file_.reset();
  if (error) std::rethrow_exception(error);
}

void TVistrelFileProtocol::CloseTransport() { CloseFile(); }

// True when the current UTC time lies in another period than the open part. An entry
// written on the thread that logged it carries that time already: it was stamped a moment
// ago. The time never goes back: entries of two threads stamped a moment apart around
// midnight may arrive in the other order, and must not open a part for each change.
bool TVistrelFileProtocol::PeriodChanged(TVistrelPacket* packet) {
  std::int64_t utc = 0;
  if (!AsyncEnabled() && packet->PacketKind() == TVistrelPacketKind::LogEntry)
    utc = static_cast<TVistrelLogEntry*>(packet)->UtcTime;
  if (utc == 0) utc = UtcMillisecondsNow();
  if (utc < latestRotationCheck_)
    utc = latestRotationCheck_;
  else
    latestRotationCheck_ = utc;
  return rotater_.PeriodChangedAt(utc);
}

void TVistrelFileProtocol::SendPacket(TVistrelPacket* packet) {
  TVistrelFormatter& formatter = Formatter();
  const std::int64_t n = formatter.Prepare(packet);
  if (rotate_ != TVistrelRotateMode::None && PeriodChanged(packet)) {
    CloseFile();
    OpenFile(false);
  }
  if (maxSize_ > 0) {
    written_ += n;
    if (written_ > maxSize_) {
      CloseFile();
      OpenFile(false);
      if (n > maxSize_) return;
      written_ += n;
    }
  }
  if (buffer_ <= 0 && buffered_->Pending() == 0) {
    // Flushed after every packet: it goes to the file as one write, without a detour
    // through the buffer. The file ends after a whole packet now.
    MarkResumePoint();
    formatter.Emit(*wrapped_);
    return;
  }
  formatter.Emit(*buffered_);
  // The buffer holding this packet alone (or nothing, when it went straight through) means
  // the file ends after a whole packet.
  const std::size_t held = buffered_->Pending();
  if (held == 0 || held == static_cast<std::size_t>(n)) MarkResumePoint();
  if (buffer_ > 0) {
    pending_ += n;
    if (pending_ <= buffer_) return;
    pending_ = 0;
  }
  buffered_->Flush();
}

}  // namespace vistrel
