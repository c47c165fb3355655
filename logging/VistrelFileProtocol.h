// The protocol "file": appends binary packets to a log file ("VTLF", then packets back to
// back), with optional write buffering, a size limit and time-based rotation into dated
// parts, deletion of old parts, and encryption.
#pragma once

#include <memory>

#include "logging/VistrelEncryption.h"
#include "logging/VistrelFileParts.h"
#include "logging/VistrelFormatter.h"
#include "logging/VistrelProtocol.h"
#include "logging/VistrelStreams.h"

namespace vistrel {

class TVistrelFileProtocol : public TVistrelProtocol {
 public:
  static constexpr std::size_t kDefaultBuffer = 8192;
  static constexpr std::size_t kKeySize = 16;

  TVistrelFileProtocol();
  ~TVistrelFileProtocol() override;

  UnicodeString ProtocolName() const override { return u"file"; }
  void DescribeOptions(TVistrelConnectionsBuilder& builder) override;
  void ApplyOptions() override;
  bool AcceptsOption(std::u16string_view name) const override;
  void OpenTransport() override;
  void CloseTransport() override;
  void SendPacket(TVistrelPacket* packet) override;

  // The formatter (created on first use).
  virtual TVistrelFormatter& Formatter();
  virtual UnicodeString StandardFileName() const { return u"log.vtl"; }
  // The stream the content is written to (the file, or the encrypting stream).
  virtual fw::TStream* WrapStream(fw::TStream* stream) { return stream; }
  // Writes what a new file starts with; returns the new size.
  virtual std::int64_t StartFileContent(fw::TStream& stream, std::int64_t size);
  virtual void EndFileContent(fw::TStream& stream) {}

  // The file currently open (or last opened).
  const UnicodeString& CurrentFileName() const { return currentName_; }
  const UnicodeString& FileName() const { return fileName_; }
  bool InParts() const { return rotate_ != TVistrelRotateMode::None || maxSize_ > 0; }

 protected:
  std::unique_ptr<TVistrelFormatter> formatter_;

 private:
  void OpenFile(bool append);
  bool ContinueEncryptedFile();
  void StartEncryptedFile();
  void CloseFile();

  UnicodeString fileName_;
  bool append_ = false;
  std::int64_t buffer_ = 0;
  std::int64_t maxSize_ = 0;
  std::int32_t maxParts_ = 0;
  TVistrelRotateMode rotate_ = TVistrelRotateMode::None;
  bool encrypt_ = false;
  fw::RawByteString key_;

  UnicodeString currentName_;
  std::unique_ptr<TVistrelFileStream> file_;
  std::unique_ptr<TRijndael> cipher_;
  std::unique_ptr<TEncryptStream> encryptStream_;
  fw::TStream* wrapped_ = nullptr;
  std::unique_ptr<TVistrelBufferedStream> buffered_;
  TVistrelFileRotater rotater_;
  std::int64_t written_ = 0;
  std::int64_t pending_ = 0;
};

}  // namespace vistrel
