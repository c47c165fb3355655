/*
 * Gives the logging tests control over what would otherwise vary between runs: the clock, the time
 * zone, the timing of other threads and the files on disk. A test builds an entry with a fixed
 * time, sends it through a protocol, and can then take the resulting bytes apart into packets to
 * compare field by field. The clock and zone helpers change state of the whole process and put it
 * back in their destructors, so nested ones have to end in reverse order. The waiting helpers give
 * up after a limit and return false, so a hung thread becomes a failed expectation.
 */
#include "VistrelTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "framework/os/tests/OwnFolder.h"
#include "framework/rtl/DateUtils.h"

namespace vistrel::test {

namespace {
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new VistrelEnvironment);

// Reads four bytes, lowest first, so 01 02 00 00 gives 513. The caller must have checked that at +
// 4 lies within b. The casts to uint8_t keep bytes from 0x80 up from being sign-extended over the
// others.
std::uint32_t U32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8) |
         (static_cast<std::uint8_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24);
}
}  // namespace

// ---- Clock and zone ------------------------------------------------------------------

namespace {
std::int64_t UnixMilliseconds(fw::Word year, fw::Word month, fw::Word day, fw::Word hour, fw::Word minute,
                              fw::Word second, fw::Word ms) {
  // 25569 is the number of days from 1899-12-30, day zero of the date type, to 1970-01-01, so the
  // result counts from the Unix epoch.
  return fw::DateTimeToMilliseconds(fw::EncodeDateTime(year, month, day, hour, minute, second, ms)) -
         25569LL * 86400000LL;
}
}  // namespace

// previous_ is declared last, so the time and the tick count are already set when the clock is
// installed and another thread may begin to read it.
TestClock::TestClock(fw::Word year, fw::Word month, fw::Word day, fw::Word hour, fw::Word minute, fw::Word second,
                     fw::Word ms)
    : utc_(UnixMilliseconds(year, month, day, hour, minute, second, ms)), previous_(SetVistrelClock(this)) {}

TestClock::~TestClock() { SetVistrelClock(previous_); }

// The tick count wraps modulo 2^32: from its start at 0xFFFFF000 there are 4096 ms to the wrap, so
// Advance(5000) leaves it at 904.
void TestClock::Advance(std::int64_t ms) {
  utc_ += ms;
  ticks_ += static_cast<std::uint32_t>(ms);
}

// Leaves the tick count alone, as when somebody sets the system clock: the time of day jumps but
// no time has elapsed.
void TestClock::SetUtc(fw::Word year, fw::Word month, fw::Word day, fw::Word hour, fw::Word minute, fw::Word second,
                       fw::Word ms) {
  utc_ = UnixMilliseconds(year, month, day, hour, minute, second, ms);
}

namespace {
// POSIX counts offsets west of Greenwich as positive, hence -1 for UTC+1. The /3 makes summer time
// end at 3:00 instead of the default 2:00.
constexpr char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// The local offsets the zone must give in winter and in summer, asked of the system.
void CheckZone() {
  // FILETIME counts units of 100 ns: 3600 s times 10,000,000.
  const std::uint64_t hour = 36000000000ULL;
  const std::uint64_t winter = 130342176000000000ULL;  // 2014-01-15 00:00 UTC as FILETIME
  const std::uint64_t summer = 130498560000000000ULL;  // 2014-07-15 00:00 UTC
  // Both dates are needed: a zone fixed at UTC+1 would pass the winter half alone.
  const bool pinned = fw::os::FileTimeToLocalFileTime(winter) == winter + hour &&
                      fw::os::FileTimeToLocalFileTime(summer) == summer + 2 * hour;
  EXPECT_TRUE(pinned) << "local-time tests need the zone TZ=" << kZone;
}

// The inner call takes the installed clock out and returns it, the outer one puts it back, so a
// TestClock in use stays installed across a change of zone.
void ForgetRememberedOffsets() { SetVistrelClock(SetVistrelClock(nullptr)); }
}  // namespace

PinnedZone::PinnedZone() {
#ifndef _WIN32
  // The value is copied because the setenv below may invalidate the pointer that getenv returned.
  if (const char* old = std::getenv("TZ")) {
    hadZone_ = true;
    oldZone_ = old;
  }
  ::setenv("TZ", kZone, 1);
  ::tzset();
#endif
  // Comes after the zone is set, so that no offset worked out under the old zone is used in the
  // check or the test.
  ForgetRememberedOffsets();
  CheckZone();
}

PinnedZone::~PinnedZone() {
#ifndef _WIN32
  // An unset TZ and an empty one are different settings, which is why hadZone_ is kept besides the
  // text.
  if (hadZone_)
    ::setenv("TZ", oldZone_.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
#endif
  ForgetRememberedOffsets();
}

// ---- Waiting -------------------------------------------------------------------------

void ReleaseCounter::Released() {
  // Notifies with the lock still held: a waiter cannot return from WaitFor, and so cannot destroy
  // the counter, before notify_all is done.
  std::lock_guard<std::mutex> g(lock_);
  ++released_;
  changed_.notify_all();
}

// Count is the total since the counter was made, so releases that came before the call are
// included and may end the wait at once.
bool ReleaseCounter::WaitFor(int count) {
  std::unique_lock<std::mutex> l(lock_);
  return changed_.wait_for(l, std::chrono::seconds(10), [&] { return released_ >= count; });
}

namespace {
// Reports from its destructor, on whichever thread frees the entry. The counter is held by
// reference and must outlive the entry.
class CountedEntry : public TVistrelLogEntry {
 public:
  explicit CountedEntry(ReleaseCounter& counter)
      : TVistrelLogEntry(TVistrelLogEntryType::Message, TVistrelViewerId::Title), counter_(counter) {}
  ~CountedEntry() override { counter_.Released(); }

 private:
  ReleaseCounter& counter_;
};
}  // namespace

TVistrelLogEntry* MakeCountedEntry(std::u16string_view title, ReleaseCounter& counter) {
  auto* e = new CountedEntry(counter);
  e->Title = UnicodeString(title);
  e->Timestamp = 41787.5;
  return e;
}

// Polls on the calling thread, so the condition runs many times and must be able to read its data
// while other threads change it. A condition that already holds returns true without a look at the
// limit.
bool WaitUntil(const std::function<bool()>& condition) {
  // The limit only ends a wait on something that hung: a loaded machine may hold the
  // thread waited for back for many seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// ---- Files ---------------------------------------------------------------------------

ScratchFolder::ScratchFolder() {
  const std::filesystem::path folder = fw::os::testing::MakeOwnFolder(std::filesystem::temp_directory_path(), "vistrel-test-");
  // An ASSERT cannot be used in a constructor, as it returns from the function. On failure path_
  // stays empty, which the destructor relies on.
  EXPECT_FALSE(folder.empty()) << "no folder of the test's own could be made";
  if (!folder.empty()) path_ = fw::os::IncludeTrailingPathDelimiter(folder.u16string());
}

// Expects a flat folder: the entries are deleted as files and not descended into. The trailing
// delimiter is cut off before the folder itself is removed.
ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;  // none was made: nothing of ours to remove
  std::vector<fw::os::DirEntry> entries;
  fw::os::ListDirectory(path_, entries);
  for (const auto& e : entries) fw::os::DeleteFile(path_ + e.Name);
  fw::os::RemoveDirectory(path_.substr(0, path_.size() - 1));
}

std::vector<std::string> ScratchFolder::Names() const {
  std::vector<fw::os::DirEntry> entries;
  fw::os::ListDirectory(path_, entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(fw::ToUtf8(e.Name));
  // The order of a directory listing depends on the system; sorting lets tests compare with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Shares writing as well, so a log can be read while its writer still has it open. A file that
// cannot be opened gives "<missing>", which keeps it apart from an empty one.
std::string ReadFileBytes(const UnicodeString& path) {
  fw::os::FileHandle h = fw::os::FileCreate(path, fw::os::kGenericRead, fw::os::kShareRead | fw::os::kShareWrite,
                                            fw::os::Disposition::OpenExisting);
  if (h == fw::os::kInvalidFile) return "<missing>";
  std::string bytes(static_cast<std::size_t>(fw::os::FileGetSize(h)), '\0');
  if (!bytes.empty()) fw::os::FileReadAt(h, 0, bytes.data(), static_cast<std::int64_t>(bytes.size()));
  fw::os::FileClose(h);
  return bytes;
}

void WriteFileBytes(const UnicodeString& path, const std::string& bytes) {
  fw::os::FileHandle h =
      fw::os::FileCreate(path, fw::os::kGenericWrite, fw::os::kShareRead, fw::os::Disposition::CreateAlways);
  // Ends this function only; the calling test goes on after the recorded failure.
  ASSERT_NE(h, fw::os::kInvalidFile);
  if (!bytes.empty()) fw::os::FileWriteAt(h, 0, bytes.data(), static_cast<std::int64_t>(bytes.size()));
  fw::os::FileClose(h);
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string r;
  // Unsigned, so that a byte such as 0xFF gives the digit indexes 15 and 15 and not a negative
  // one.
  for (unsigned char c : bytes) {
    if (!r.empty()) r += ' ';
    r += digits[c >> 4];
    r += digits[c & 15];
  }
  return r;
}

// Reverses Hex. Other characters are skipped even between the two digits of a byte, and a last
// digit without a partner is dropped: "0a f" gives the single byte 0x0A.
std::string FromHex(const std::string& hex) {
  std::string r;
  int nibble = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      r += static_cast<char>(nibble * 16 + v);
      nibble = -1;
    }
  }
  return r;
}

TVistrelLogEntry* MakeEntry(std::u16string_view title, TVistrelLevel level) {
  auto* e = new TVistrelLogEntry(TVistrelLogEntryType::Message, TVistrelViewerId::Title);
  e->Title = UnicodeString(title);
  e->Level = level;
  e->Timestamp = 41787.5;
  return e;
}

void Write(TVistrelProtocol& p, std::u16string_view title, TVistrelLevel level) {
  TVistrelLogEntry* e = MakeEntry(title, level);
  // Declared before the write so that its destructor also runs when WritePacket throws.
  TVistrelPacketRef ref(e);
  p.WritePacket(e);
}

// Other kinds of exception pass through to the test.
std::string WriteError(TVistrelProtocol& p, std::u16string_view title, TVistrelLevel level) {
  try {
    Write(p, title, level);
  } catch (const EVistrelProtocolError& error) {
    return fw::ToUtf8(error.Message());
  }
  return "";
}

// A packet is a 2-byte kind, a 4-byte body size and the body. Packets are appended to out, and
// those read before a bad one stay there; empty input is valid.
bool ParsePackets(const std::string& b, std::vector<ParsedPacket>& out) {
  std::size_t at = 0;
  while (at < b.size()) {
    if (b.size() - at < 6) return false;
    ParsedPacket p;
    p.kind = static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8);
    const std::uint32_t size = U32(b, at + 2);
    at += 6;
    if (b.size() - at < size) return false;
    const std::string body = b.substr(at, size);
    at += size;
    if (p.kind == 4) {
      if (body.size() < 48) return false;
      p.type = static_cast<std::int32_t>(U32(body, 0));
      p.viewer = static_cast<std::int32_t>(U32(body, 4));
      // The lengths of the five strings, which follow the 48 fixed bytes in this same order.
      const std::uint32_t lens[5] = {U32(body, 8), U32(body, 12), U32(body, 16), U32(body, 20), U32(body, 24)};
      p.processId = U32(body, 28);
      p.threadId = U32(body, 32);
      // Offset 36 need not be aligned for a double, so the bytes are copied.
      std::memcpy(&p.timestamp, body.data() + 36, 8);
      p.color = U32(body, 44);
      std::size_t pos = 48;
      std::string* fields[5] = {&p.appName, &p.sessionName, &p.title, &p.hostName, &p.data};
      for (int i = 0; i < 5; ++i) {
        if (body.size() < pos + lens[i]) return false;
        *fields[i] = body.substr(pos, lens[i]);
        pos += lens[i];
      }
      // The strings must fill the body exactly: lengths 3, 0, 3, 2 and 0 need a body of 56 bytes.
      if (pos != body.size()) return false;
    } else if (p.kind == 7) {
      // The header text carries its own length: 26 characters make a body of 30. Testing for 4
      // bytes first keeps the read and the subtraction in range.
      if (body.size() < 4 || U32(body, 0) != body.size() - 4) return false;
      p.headerText = body.substr(4);
    } else {
      return false;
    }
    out.push_back(std::move(p));
  }
  return true;
}

}  // namespace vistrel::test
