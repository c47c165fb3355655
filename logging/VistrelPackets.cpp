/*
 * Implements the packets and the tables that give their enum values names and numeric ids. Packets
 * are shared between threads through an atomic reference count, with an optional lock for guarded
 * ones. A log entry takes its thread and process ids from a per-thread cache, keeps its own copy
 * of the data stream, and can be reset for reuse without giving up its buffers.
 */
#include "logging/VistrelPackets.h"

#include "framework/os/Os.h"

namespace vistrel {

namespace {
// In the order of TVistrelLevel. The last name also serves LevelName for values outside the enum.
constexpr std::u16string_view kLevelNames[] = {u"Debug", u"Verbose", u"Message", u"Warning",
                                               u"Error", u"Fatal",   u"Unknown"};

struct NamedId {
  std::u16string_view Name;
  std::int32_t Id;
};

// One row per TVistrelLogEntryType in declaration order, because the lookups use the enum value as
// an index without a range check. The ids have gaps and cannot serve as indexes.
constexpr NamedId kEntryTypes[] = {
    {u"Separator", 0},       {u"EnterMethod", 1},    {u"LeaveMethod", 2},     {u"ResetCallstack", 3},
    {u"Message", 100},       {u"Warning", 101},      {u"Error", 102},         {u"InternalError", 103},
    {u"Comment", 104},       {u"VariableValue", 105}, {u"Checkpoint", 106},   {u"Debug", 107},
    {u"Verbose", 108},       {u"Fatal", 109},        {u"Conditional", 110},   {u"Assert", 111},
    {u"Text", 200},          {u"Binary", 201},       {u"Graphic", 202},       {u"Source", 203},
    {u"Object", 204},        {u"WebContent", 205},   {u"System", 206},        {u"MemoryStatistic", 207},
    {u"DatabaseResult", 208}, {u"DatabaseStructure", 209}};

constexpr NamedId kViewers[] = {
    {u"None", -1},           {u"Title", 0},             {u"Data", 1},           {u"List", 2},
    {u"ValueList", 3},       {u"Inspector", 4},         {u"Table", 5},          {u"Web", 100},
    {u"Binary", 200},        {u"HtmlSource", 300},      {u"JavaScriptSource", 301}, {u"VbScriptSource", 302},
    {u"PerlSource", 303},    {u"SqlSource", 304},       {u"IniSource", 305},    {u"PythonSource", 306},
    {u"XmlSource", 307},     {u"Bitmap", 400},          {u"Jpeg", 401},         {u"Icon", 402},
    {u"Metafile", 403}};

// These catch a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(kEntryTypes) == 26);
static_assert(std::size(kViewers) == 21);
}  // namespace

std::u16string_view LevelName(TVistrelLevel level) {
  auto i = static_cast<std::size_t>(level);
  return i < std::size(kLevelNames) ? kLevelNames[i] : kLevelNames[6];
}

std::int32_t LogEntryTypeId(TVistrelLogEntryType type) { return kEntryTypes[static_cast<std::size_t>(type)].Id; }
std::u16string_view LogEntryTypeName(TVistrelLogEntryType type) {
  return kEntryTypes[static_cast<std::size_t>(type)].Name;
}
std::int32_t ViewerIdValue(TVistrelViewerId viewer) { return kViewers[static_cast<std::size_t>(viewer)].Id; }
std::u16string_view ViewerIdName(TVistrelViewerId viewer) { return kViewers[static_cast<std::size_t>(viewer)].Name; }

std::uint32_t StoredColor(std::uint32_t color) {
  // Has to come first: the default colour has its high bit set too and would otherwise be resolved
  // to a fixed RGB value.
  if (color == kDefaultColor) return color;
  // A system colour (high bit set, its index in the low byte) is stored as the colour the
  // system shows for it now; every other value already holds red, green and blue.
  if (color & 0x80000000u) return fw::os::SystemColorRGB(static_cast<int>(color & 0xFFu)) & 0x00FFFFFFu;
  return color & 0x00FFFFFFu;
}

// ---- Packets -------------------------------------------------------------------------

TVistrelPacket::~TVistrelPacket() = default;

void TVistrelPacket::AddRef(TVistrelPacket* packet) {
  // Relaxed order is enough, since the caller already holds a reference that keeps the packet
  // alive.
  if (packet) packet->refCount_.fetch_add(1, std::memory_order_relaxed);
}

void TVistrelPacket::Release(TVistrelPacket* packet) {
  // Acquire-release order makes the other threads' writes to the packet visible to the thread that
  // deletes it.
  if (packet && packet->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete packet;
}

void TVistrelPacket::SetGuarded(TVistrelPacket* packet, bool guarded) {
  // The flag is not atomic and the mutex is created or destroyed here, so call this only while no
  // other thread uses the packet and nobody is between Enter and Leave.
  if (!packet || packet->guarded_ == guarded) return;
  packet->guarded_ = guarded;
  if (guarded)
    packet->lock_ = std::make_unique<std::recursive_mutex>();
  else
    packet->lock_.reset();
}

void TVistrelPacket::Enter(TVistrelPacket* packet) {
  if (packet && packet->guarded_) packet->lock_->lock();
}

void TVistrelPacket::Leave(TVistrelPacket* packet) {
  if (packet && packet->guarded_) packet->lock_->unlock();
}

namespace {
// The ids are asked for once per thread: on some systems each question is a system call.
struct CallerIds {
  std::uint32_t Thread = fw::os::GetCurrentThreadId();
  std::uint32_t Process = fw::os::GetCurrentProcessId();
};
thread_local const CallerIds callerIds;
}  // namespace

TVistrelLogEntry::TVistrelLogEntry(TVistrelLogEntryType type, TVistrelViewerId viewer)
    : ViewerId(viewer), LogEntryType(type), ThreadId(callerIds.Thread), ProcessId(callerIds.Process) {}

void TVistrelLogEntry::Recycle(TVistrelLogEntryType type, TVistrelViewerId viewer) {
  SetGuarded(this, false);
  Level = TVistrelLevel::Message;
  Timestamp = 0;
  UtcTime = 0;
  ViewerId = viewer;
  LogEntryType = type;
  Color = kDefaultColor;
  ThreadId = callerIds.Thread;
  ProcessId = callerIds.Process;
  SetData(nullptr);
}

std::int32_t TVistrelLogEntry::ByteSize() const {
  // 48 is the fixed part of a log entry. The strings count in UTF-16 units, so a four-letter title
  // alone gives 52; text outside ASCII takes a different number of bytes once written as UTF-8.
  std::int64_t size = 48 + static_cast<std::int64_t>(Title.size() + SessionName.size() + AppName.size() + HostName.size());
  if (data_) size += data_->GetSize();
  return size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(size);
}

void TVistrelLogEntry::SetData(fw::TStream* stream) {
  if (!stream) {
    if (data_) data_->Clear();
    return;
  }
  if (!data_) data_ = std::make_unique<fw::TMemoryStream>();
  // Clearing comes before copying, so the source must not be this entry's own Data(). The source
  // is read from its start whatever its position was.
  data_->Clear();
  stream->SetPosition(0);
  fw::Int64 size = stream->GetSize();
  if (size > 0) data_->CopyFrom(*stream, size);
  data_->SetPosition(0);
}

UnicodeString TVistrelLogHeader::Content() const {
  return u"hostname=" + HostName + u"\r\nappname=" + AppName + u"\r\n";
}

std::int32_t TVistrelLogHeader::ByteSize() const {
  // The terms follow Content: "hostname=" is 9, "appname=" is 8, each line break is 2, and the
  // last 4 are the length field. Host "pc" and application "demo" give 31.
  return static_cast<std::int32_t>(9 + HostName.size() + 2 + 8 + AppName.size() + 2 + 4);
}

}  // namespace vistrel
