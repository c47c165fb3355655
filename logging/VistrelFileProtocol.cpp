#include "logging/VistrelFileProtocol.h"

#include "framework/rtl/StrUtils.h"

#include <cstring>
#include <exception>

namespace vistrel {

TVistrelFileProtocol::TVistrelFileProtocol() = default;

TVistrelFileProtocol::~TVistrelFileProtocol() { ShutdownProtocol(); }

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

void TVistrelFileProtocol::StartEncryptedFile() {
  file_ = std::make_unique<TVistrelFileStream>(currentName_, fw::os::kGenericWrite, fw::os::Disposition::CreateAlways);
  const fw::RawByteString iv = InitialVectorFor(NowLocal());
  file_->WriteBuffer("VTLE", 4);
  file_->WriteBuffer(iv.data(), 16);
  cipher_ = std::make_unique<TRijndael>(key_.data(), static_cast<int>(kKeySize));
  cipher_->SetMode(TChainingMode::CBC);
  cipher_->SetIV(iv);
  encryptStream_ = std::make_unique<TEncryptStream>(*file_, *cipher_);
  written_ = 0;
}

// Reopens an encrypted file written earlier in this connection: the padded last block is
// decrypted and cut off, and its data bytes are carried into the next write, so that the
// file stays one valid ciphertext. False when the file is not in that shape.
bool TVistrelFileProtocol::ContinueEncryptedFile() {
  std::unique_ptr<TVistrelFileStream> f;
  try {
    f = std::make_unique<TVistrelFileStream>(currentName_, fw::os::kGenericRead | fw::os::kGenericWrite,
                                             fw::os::Disposition::OpenExisting);
  } catch (const EVistrelError&) {
    return false;
  }
  const fw::Int64 size = f->GetSize();
  if (size < 20 + 16 || (size - 20) % 16 != 0) return false;
  std::uint8_t head[20], prev[16], last[16];
  f->SetPosition(0);
  if (f->Read(head, 20) != 20 || std::memcmp(head, "VTLE", 4) != 0) return false;
  if (size == 36) {
    std::memcpy(prev, head + 4, 16);
  } else {
    f->SetPosition(size - 32);
    if (f->Read(prev, 16) != 16) return false;
  }
  f->SetPosition(size - 16);
  if (f->Read(last, 16) != 16) return false;
  auto cipher = std::make_unique<TRijndael>(key_.data(), static_cast<int>(kKeySize));
  cipher->SetMode(TChainingMode::CBC);
  cipher->SetIV(prev, 16);
  cipher->Decode(last, 16);
  const std::uint8_t pad = last[15];
  bool valid = pad >= 1 && pad <= 16;
  for (int i = 16 - (valid ? pad : 0); i < 16; ++i) valid = valid && last[i] == pad;
  if (!valid) {
    WipeMemory(last, sizeof last);
    return false;
  }
  f->SetSize(size - 16);
  f->Seek(0, fw::TSeekOrigin::soEnd);
  cipher->SetIV(prev, 16);
  file_ = std::move(f);
  cipher_ = std::move(cipher);
  encryptStream_ = std::make_unique<TEncryptStream>(*file_, *cipher_);
  encryptStream_->SetCarry(last, 16u - pad);
  WipeMemory(last, sizeof last);
  written_ = size - 20 - 16 + (16 - pad);
  return true;
}

void TVistrelFileProtocol::OpenFile(bool append) {
  if (encrypt_ && key_.empty()) throw EVistrelProtocolError(u"No encryption key", ProtocolName(), DescribeOptionsText());
  const bool continuing = append && Reopening() && !currentName_.empty();
  UnicodeString name;
  if (continuing)
    name = currentName_;
  else if (InParts())
    name = TVistrelFileHelper::PartNameFor(fileName_, append);
  else
    name = fileName_;
  currentName_ = name;
  if (encrypt_) {
    if (!(continuing && ContinueEncryptedFile())) StartEncryptedFile();
  } else {
    file_ = std::make_unique<TVistrelFileStream>(
        name, fw::os::kGenericWrite, append ? fw::os::Disposition::OpenAlways : fw::os::Disposition::CreateAlways);
    written_ = file_->Seek(0, fw::TSeekOrigin::soEnd);
  }
  wrapped_ = WrapStream(encrypt_ ? static_cast<fw::TStream*>(encryptStream_.get()) : file_.get());
  written_ = StartFileContent(*wrapped_, written_);
  buffered_ = std::make_unique<TVistrelBufferedStream>(
      *wrapped_, buffer_ > 0 ? static_cast<std::size_t>(buffer_) : kDefaultBuffer);
  if (buffer_ > 0) pending_ = 0;
  if (InParts()) {
    if (rotate_ != TVistrelRotateMode::None) rotater_.SetPeriodFrom(TVistrelFileHelper::PartTime(fileName_, name));
    if (maxParts_ != 0) TVistrelFileHelper::DeleteOldParts(fileName_, maxParts_);
  }
}

void TVistrelFileProtocol::CloseFile() {
  std::exception_ptr error;
  try {
    if (wrapped_) EndFileContent(*wrapped_);
    if (buffered_) buffered_->Flush();
  } catch (...) {
    error = std::current_exception();
  }
  buffered_.reset();
  wrapped_ = nullptr;
  try {
    if (encryptStream_) encryptStream_->Finish();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  encryptStream_.reset();
  cipher_.reset();
  file_.reset();
  if (error) std::rethrow_exception(error);
}

void TVistrelFileProtocol::CloseTransport() { CloseFile(); }

void TVistrelFileProtocol::SendPacket(TVistrelPacket* packet) {
  TVistrelFormatter& formatter = Formatter();
  const std::int64_t n = formatter.Prepare(packet);
  if (rotate_ != TVistrelRotateMode::None && rotater_.PeriodChanged(NowUtc())) {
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
  formatter.Emit(*buffered_);
  if (buffer_ > 0) {
    pending_ += n;
    if (pending_ <= buffer_) return;
    pending_ = 0;
  }
  buffered_->Flush();
}

}  // namespace vistrel
