// Log files after a write that failed part-way (a full disk): the file is cut back to its
// last whole packet before anything is written again, so that every entry written before
// the failure and after it can be read back.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <limits>

#include "VistrelTestSupport.h"
#include "logging/VistrelFileProtocol.h"
#include "logging/VistrelTextProtocol.h"

namespace vistrel {
namespace {

using test::ParsedPacket;
using test::ReadFileBytes;
using test::ScratchFolder;
using test::WriteError;
using Strings = std::vector<std::string>;

const std::string kKey = std::string("k") + std::string(15, '\0');

// The entries a log file holds, or "<damaged>" when its bytes do not read back exactly:
// binary (magic, packets), encrypted (prologue, AES-CBC, PKCS#7) or text (BOM, lines).
Strings ReadBack(const std::string& file, bool encrypted, bool text) {
  std::string plain = file;
  if (encrypted) {
    if (file.size() < 36 || file.compare(0, 4, "VTLE") != 0 || (file.size() - 20) % 16 != 0) return {"<damaged>"};
    TRijndael aes(kKey.data(), 16);
    aes.SetIV(file.substr(4, 16));
    plain = file.substr(20);
    aes.Decode(plain.data(), plain.size());
    const std::size_t pad = static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > 16 || plain.substr(plain.size() - pad) != std::string(pad, static_cast<char>(pad)))
      return {"<damaged>"};
    plain.resize(plain.size() - pad);
  }
  Strings titles;
  if (text) {
    if (plain.compare(0, 3, "\xEF\xBB\xBF") != 0) return {"<damaged>"};
    std::size_t at = 3;
    while (at < plain.size()) {
      const std::size_t end = plain.find("\r\n", at);
      if (end == std::string::npos) return {"<damaged>"};
      titles.push_back(plain.substr(at, end - at));
      at = end + 2;
    }
    return titles;
  }
  std::vector<ParsedPacket> packets;
  if (plain.compare(0, 4, "VTLF") != 0 || !test::ParsePackets(plain.substr(4), packets)) return {"<damaged>"};
  for (const ParsedPacket& p : packets) titles.push_back(p.title);
  return titles;
}

struct FailureCase {
  const char16_t* protocol;
  const char16_t* options;
  bool encrypted;
  TVistrelLevel level;  // Error with a backlog: every entry is a flush of its own
  // False with a write buffer: the entries waiting in it when the write failed are lost
  // with that write, though their own calls reported nothing.
  bool exact = true;
};

const FailureCase kFailureCases[] = {
    {u"file", u"reconnect=true", false, TVistrelLevel::Message},
    {u"file", u"reconnect=true, encrypt=true, key=k", true, TVistrelLevel::Message},
    {u"file", u"backlog.enabled=true", false, TVistrelLevel::Error},
    {u"file", u"backlog.enabled=true, encrypt=true, key=k", true, TVistrelLevel::Error},
    {u"text", u"reconnect=true, pattern=%title%", false, TVistrelLevel::Message},
    {u"file", u"reconnect=true, buffer=1", false, TVistrelLevel::Message, false},
    {u"file", u"reconnect=true, buffer=1, encrypt=true, key=k", true, TVistrelLevel::Message, false},
};

std::string CaseName(const FailureCase& c) { return fw::ToUtf8(UnicodeString(c.protocol) + u"(" + c.options + u")"); }

std::string Title(int i) { return "entry " + std::to_string(i) + std::string(i % 7 * 5, '.'); }

// True when every entry of part appears in whole, in the same order.
bool IsSubsequence(const Strings& part, const Strings& whole) {
  auto at = whole.begin();
  for (const std::string& s : part) {
    at = std::find(at, whole.end(), s);
    if (at == whole.end()) return false;
    ++at;
  }
  return true;
}

// What a log file holds after a run that filled its disk up: every entry whose call
// reported no error, in order, and from the moment space was back every entry at all.
void ExpectRecovered(const FailureCase& c, const UnicodeString& path, const Strings& written, int spaceAgainAt) {
  const Strings back = ReadBack(ReadFileBytes(path), c.encrypted, c.protocol == std::u16string_view(u"text"));
  if (c.exact) {
    EXPECT_EQ(back, written);
  } else {
    EXPECT_TRUE(IsSubsequence(back, written)) << ::testing::PrintToString(back);
    const auto since = std::find(written.begin(), written.end(), Title(spaceAgainAt));
    ASSERT_NE(since, written.end());
    EXPECT_TRUE(IsSubsequence(Strings(since, written.end()), back));
  }
  EXPECT_EQ(written.back(), Title(119));
}

// ---- A small disk of the test's own --------------------------------------------------

struct SmallDisk {
  std::int64_t capacity = 0;  // bytes the file may take
};

// Writes as far as the disk has room, then fails as a full disk does: the write that
// crosses the end stops part-way, the next one fails with the system's "disk full".
class TSmallDiskFileStream : public TVistrelFileStream {
 public:
  TSmallDiskFileStream(const UnicodeString& path, fw::Cardinal access, fw::os::Disposition disposition,
                       SmallDisk& disk)
      : TVistrelFileStream(path, access, disposition), disk_(disk) {}

 protected:
  fw::Int64 WriteSome(const void* buffer, fw::Int64 count) override {
    const fw::Int64 room = std::max<fw::Int64>(0, disk_.capacity - GetSize());
    if (room == 0) {
      fw::os::SetLastOsError(fw::os::kErrorDiskFull);
      return -1;
    }
    return TVistrelFileStream::WriteSome(buffer, std::min(count, room));
  }

 private:
  SmallDisk& disk_;
};

template <class Base>
class TSmallDiskProtocol : public Base {
 public:
  ~TSmallDiskProtocol() override { this->ShutdownProtocol(); }
  static SmallDisk*& Disk() {
    static SmallDisk* disk = nullptr;
    return disk;
  }

 protected:
  std::unique_ptr<TVistrelFileStream> CreateFileStream(const UnicodeString& path, fw::Cardinal access,
                                                       fw::os::Disposition disposition) override {
    return std::make_unique<TSmallDiskFileStream>(path, access, disposition, *Disk());
  }
};

std::unique_ptr<TVistrelProtocol> SmallDiskProtocol(const FailureCase& c, const UnicodeString& path) {
  std::unique_ptr<TVistrelProtocol> p = c.protocol == std::u16string_view(u"text")
                                            ? TVistrelProtocol::New<TSmallDiskProtocol<TVistrelTextProtocol>>()
                                            : TVistrelProtocol::New<TSmallDiskProtocol<TVistrelFileProtocol>>();
  p->InitializeOptions(u"filename=\"" + path + u"\", " + c.options);
  return p;
}

TEST(VistrelFailedWrite, FullDisk) {
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(CaseName(c));
    ScratchFolder dir;
    SmallDisk disk{1500};
    TSmallDiskProtocol<TVistrelFileProtocol>::Disk() = &disk;
    TSmallDiskProtocol<TVistrelTextProtocol>::Disk() = &disk;
    const UnicodeString path = dir / u"small.log";
    auto p = SmallDiskProtocol(c, path);
    Strings written;
    Strings errors;
    p->Connect();
    for (int i = 0; i < 120; ++i) {
      if (i == 80) disk.capacity = std::numeric_limits<std::int64_t>::max();  // space again
      const std::string error = WriteError(*p, fw::FromUtf8(Title(i)), c.level);
      if (error.empty())
        written.push_back(Title(i));
      else
        errors.push_back(error);
    }
    p->Disconnect();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], fw::ToUtf8(fw::os::SysErrorMessage(fw::os::kErrorDiskFull)));
    ExpectRecovered(c, path, written, 80);
  }
}

// A disk too full even for the file's start: the torn start is cut off, and once there is
// space again the file begins anew.
TEST(VistrelFailedWrite, FileWhoseStartFailedBeginsAnew) {
  const FailureCase cases[] = {{u"file", u"reconnect=true", false, TVistrelLevel::Message},
                               {u"file", u"reconnect=true, encrypt=true, key=k", true, TVistrelLevel::Message},
                               {u"text", u"reconnect=true, pattern=%title%", false, TVistrelLevel::Message}};
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(CaseName(c));
    ScratchFolder dir;
    SmallDisk disk{2};
    TSmallDiskProtocol<TVistrelFileProtocol>::Disk() = &disk;
    TSmallDiskProtocol<TVistrelTextProtocol>::Disk() = &disk;
    const UnicodeString path = dir / u"small.log";
    auto p = SmallDiskProtocol(c, path);
    EXPECT_THROW(p->Connect(), EVistrelProtocolError);
    EXPECT_EQ(ReadFileBytes(path), "");  // cut back: not even the start is whole
    disk.capacity = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(WriteError(*p, u"after"), "");
    p->Disconnect();
    EXPECT_EQ(ReadBack(ReadFileBytes(path), c.encrypted, c.protocol == std::u16string_view(u"text")),
              (Strings{"after"}));
  }
}

#ifndef _WIN32
// The system's own limit on file sizes: a write that crosses it stops part-way, as on a
// full disk, and the next one fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    Set(bytes);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  void Set(rlim_t bytes) {
    rlimit r = old_;
    r.rlim_cur = std::min(bytes, old_.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  void Lift() { ::setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

TEST(VistrelFailedWrite, FileSizeLimitOfTheSystem) {
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(CaseName(c));
    ScratchFolder dir;
    const UnicodeString path = dir / u"limited.log";
    auto p = TVistrelProtocolFactory::CreateProtocol(c.protocol, u"filename=\"" + path + u"\", " + c.options);
    Strings written;
    Strings errors;
    {
      FileSizeLimit limit(1500);
      p->Connect();
      for (int i = 0; i < 120; ++i) {
        if (i == 80) limit.Lift();  // space again
        const std::string error = WriteError(*p, fw::FromUtf8(Title(i)), c.level);
        if (error.empty())
          written.push_back(Title(i));
        else
          errors.push_back(error);
      }
    }
    p->Disconnect();
    ASSERT_FALSE(errors.empty());
    // The system's reason, not the stream's generic complaint.
    EXPECT_EQ(errors[0], fw::ToUtf8(fw::os::SysErrorMessage(fw::os::kErrorFileTooLarge)));
    ExpectRecovered(c, path, written, 80);
  }
}
#endif

}  // namespace
}  // namespace vistrel
