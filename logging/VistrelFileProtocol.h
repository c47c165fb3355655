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
  // Opens the file the protocol writes to (a test puts a small disk of its own behind it).
  virtual std::unique_ptr<TVistrelFileStream> CreateFileStream(const UnicodeString& path, fw::Cardinal access,
                                                               fw::os::Disposition disposition);

  std::unique_ptr<TVistrelFormatter> formatter_;

 private:
  // Where the current file last ended after a whole packet, with what the encrypting stream
  // held there. A write that fails part-way (a full disk) leaves part of a packet behind it;
  // the file is cut back to this point before anything is written to it again, and a file
  // opened again within one connection (a reconnect, a backlog flush) continues from here.
  struct TResumePoint {
    UnicodeString Name;
    fw::Int64 FileSize = 0;  // 0: the file's start is not written yet
    std::uint8_t Feedback[TBlockCipher::kMaxBlock] = {};
    std::uint8_t Carry[TBlockCipher::kMaxBlock] = {};
    std::size_t CarryFill = 0;
  };

  bool PeriodChanged(TVistrelPacket* packet);
  void OpenFile(bool append);
  bool ResumeFile();
  void StartEncryptedFile();
  void MarkResumePoint();
  void ForgetResumePoint(const UnicodeString& name);
  void RollBack();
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
  std::int64_t latestRotationCheck_ = 0;  // UTC milliseconds since 1970
  TResumePoint resume_;
};

}  // namespace vistrel
