// Levels, log-entry types, viewer ids and the reference-counted packets that sessions build
// and protocols deliver.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "framework/rtl/Streams.h"
#include "logging/VistrelUtils.h"

namespace vistrel {

enum class TVistrelLevel : std::uint8_t { Debug = 0, Verbose, Message, Warning, Error, Fatal, Unknown };
std::u16string_view LevelName(TVistrelLevel level);  // "Debug" .. "Unknown"

enum class TVistrelLogEntryType : std::uint8_t {
  Separator, EnterMethod, LeaveMethod, ResetCallstack,
  Message, Warning, Error, InternalError, Comment, VariableValue, Checkpoint, Debug, Verbose, Fatal,
  Conditional, Assert,
  Text, Binary, Graphic, Source, Object, WebContent, System, MemoryStatistic, DatabaseResult,
  DatabaseStructure
};
std::int32_t LogEntryTypeId(TVistrelLogEntryType type);
std::u16string_view LogEntryTypeName(TVistrelLogEntryType type);

enum class TVistrelViewerId : std::uint8_t {
  None, Title, Data, List, ValueList, Inspector, Table, Web, Binary, HtmlSource, JavaScriptSource,
  VbScriptSource, PerlSource, SqlSource, IniSource, PythonSource, XmlSource, Bitmap, Jpeg, Icon, Metafile
};
std::int32_t ViewerIdValue(TVistrelViewerId viewer);
std::u16string_view ViewerIdName(TVistrelViewerId viewer);

// The platform's system colour for window backgrounds: the default colour of an entry.
inline constexpr std::uint32_t kDefaultColor = 0xFF000005u;
// A colour as it is stored in an entry: the default unchanged, any other colour as RGB.
std::uint32_t StoredColor(std::uint32_t color);

enum class TVistrelPacketKind : std::uint16_t { LogEntry = 4, LogHeader = 7 };

// Root of the packets. Reference counted: created with a count of 1, freed by the Release
// that brings it to 0. A guarded packet has a lock that the delivering threads take one at
// a time while they write it.
class TVistrelPacket {
 public:
  TVistrelPacket() = default;
  virtual ~TVistrelPacket();
  TVistrelPacket(const TVistrelPacket&) = delete;
  TVistrelPacket& operator=(const TVistrelPacket&) = delete;

  virtual std::int32_t ByteSize() const = 0;
  virtual TVistrelPacketKind PacketKind() const = 0;

  static void AddRef(TVistrelPacket* packet);
  static void Release(TVistrelPacket* packet);
  static void SetGuarded(TVistrelPacket* packet, bool guarded);
  static void Enter(TVistrelPacket* packet);
  static void Leave(TVistrelPacket* packet);

  bool Guarded() const { return guarded_; }
  std::int32_t RefCount() const { return refCount_.load(); }

  TVistrelLevel Level = TVistrelLevel::Message;

 private:
  bool guarded_ = false;
  std::unique_ptr<std::recursive_mutex> lock_;
  std::atomic<std::int32_t> refCount_{1};
};

// A reference held by a scope: released when the scope ends.
class TVistrelPacketRef {
 public:
  explicit TVistrelPacketRef(TVistrelPacket* p) : p_(p) {}
  ~TVistrelPacketRef() { TVistrelPacket::Release(p_); }
  TVistrelPacketRef(const TVistrelPacketRef&) = delete;
  TVistrelPacketRef& operator=(const TVistrelPacketRef&) = delete;

 private:
  TVistrelPacket* p_;
};

// Holds a packet's lock for a scope.
class TVistrelPacketLock {
 public:
  explicit TVistrelPacketLock(TVistrelPacket* p) : p_(p) { TVistrelPacket::Enter(p_); }
  ~TVistrelPacketLock() { TVistrelPacket::Leave(p_); }
  TVistrelPacketLock(const TVistrelPacketLock&) = delete;
  TVistrelPacketLock& operator=(const TVistrelPacketLock&) = delete;

 private:
  TVistrelPacket* p_;
};

class TVistrelLogEntry : public TVistrelPacket {
 public:
  // Thread and process ids are those of the creating thread.
  TVistrelLogEntry(TVistrelLogEntryType type, TVistrelViewerId viewer);

  std::int32_t ByteSize() const override;
  TVistrelPacketKind PacketKind() const override { return TVistrelPacketKind::LogEntry; }

  // Makes an entry that nothing else holds any more like a new one of the calling thread;
  // its strings keep their memory (and their text, which the caller sets again).
  void Recycle(TVistrelLogEntryType type, TVistrelViewerId viewer);
  // Copies the whole content of the stream (none: empties the data).
  void SetData(fw::TStream* stream);
  bool HasData() const { return data_ && data_->GetSize() > 0; }
  fw::TMemoryStream* Data() const { return data_.get(); }

  fw::TDateTime Timestamp = 0;
  // The UTC instant of the timestamp, in milliseconds since 1970 (0: not known). Not part
  // of the packet: it spares a protocol that rotates its files a second reading of the
  // clock while the entry is written synchronously.
  std::int64_t UtcTime = 0;
  TVistrelViewerId ViewerId;
  TVistrelLogEntryType LogEntryType;
  UnicodeString AppName;
  UnicodeString HostName;
  UnicodeString SessionName;
  UnicodeString Title;
  std::uint32_t Color = kDefaultColor;
  std::uint32_t ThreadId;
  std::uint32_t ProcessId;

 private:
  std::unique_ptr<fw::TMemoryStream> data_;
};

// Sent once after connecting to a live viewer.
class TVistrelLogHeader : public TVistrelPacket {
 public:
  TVistrelLogHeader(UnicodeString hostName, UnicodeString appName)
      : HostName(std::move(hostName)), AppName(std::move(appName)) {}
  std::int32_t ByteSize() const override;
  TVistrelPacketKind PacketKind() const override { return TVistrelPacketKind::LogHeader; }
  // "hostname=<host>\r\nappname=<app>\r\n"
  UnicodeString Content() const;

  UnicodeString HostName;
  UnicodeString AppName;
};

}  // namespace vistrel
