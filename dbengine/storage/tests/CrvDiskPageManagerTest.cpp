// The database file's prefix and pages: golden bytes of a new file, the password check,
// pages enciphered with a CRC, the commit protocol (also cut at every write), locks seen
// across handles and processes, a database inside a larger file, and a fuzzed header.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/core/CrvByteOrder.h"
#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvDiskPageManager.h"
#include "dbengine/storage/tests/CrvFaultFile.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/rtl/SysUtils.h"

// After the engine's headers: it brings the platform's process functions.
#include "framework/os/tests/RunTestChild.h"

namespace crv::testing {
namespace {

namespace os = fw::os;

const TCrvPassword kNoPassword{};
const TCrvPassword kSecret{"secret", 1};

std::unique_ptr<TCrvDiskPageManager> NewManager(std::unique_ptr<TCrvDatabaseFile> file = nullptr) {
  auto manager = std::make_unique<TCrvDiskPageManager>(std::move(file));
  manager->LockRetryCount = 3;  // a lock another handle holds is refused at once
  manager->LockRetryPause = 0;
  return manager;
}

struct OpenFlags {
  bool MultiUser = false;
  bool NeedsRepair = false;
  bool ReadOnly = false;
};

OpenFlags Open(TCrvDiskPageManager& m, const UnicodeString& path, const TCrvPassword& password = kNoPassword,
               bool multiUser = false, bool exclusive = false) {
  OpenFlags flags;
  flags.MultiUser = multiUser;
  m.OpenDatabase(path, password, flags.MultiUser, exclusive, flags.NeedsRepair, flags.ReadOnly);
  return flags;
}

// Fills the data area with a pattern of the marker.
void Fill(TCrvPage* page, Byte marker) {
  for (Int32 i = 0; i < page->DataSize(); ++i) page->Data()[i] = static_cast<Byte>(marker + i * 7);
}
bool Holds(const TCrvPage* page, Byte marker) {
  for (Int32 i = 0; i < page->DataSize(); ++i)
    if (page->Data()[i] != static_cast<Byte>(marker + i * 7)) return false;
  return true;
}

Int32 AddPage(TCrvDiskPageManager& m, Byte marker, Int32 session = 0) {
  TCrvPage* page = m.AddNewPage(session, kCrvPageTypeTableRecord);
  Fill(page, marker);
  const Int32 no = page->PageNo;
  m.ReleasePage(page);
  return no;
}

Int32 CommitNewPage(TCrvDiskPageManager& m, Byte marker, Int32 session = 0) {
  const Int32 no = AddPage(m, marker, session);
  m.CommitSessionPages(session);
  return no;
}

void ChangePage(TCrvDiskPageManager& m, Int32 pageNo, Byte marker, Int32 session = 0) {
  TCrvPage* page = m.GetPage(session, pageNo, false, kCrvPageTypeTableRecord);
  Fill(page, marker);
  page->Modified = true;
  m.ReleasePage(page);
}

bool PageHolds(TCrvDiskPageManager& m, Int32 pageNo, Byte marker, bool checkCurrent = false) {
  TCrvPage* page = m.GetPage(0, pageNo, checkCurrent, kCrvPageTypeTableRecord);
  const bool holds = Holds(page, marker);
  m.ReleasePage(page);
  return holds;
}

// The whole file, read through the manager's own handle (the file may be open exclusively).
std::vector<Byte> FileBytes(TCrvDiskPageManager& m) {
  TCrvDatabaseFile& file = m.GetDatabaseFile();
  std::vector<Byte> bytes(static_cast<std::size_t>(file.GetSize()));
  file.ReadBufferChecked(bytes.data(), 1, 0, static_cast<Int32>(bytes.size()));
  return bytes;
}

// The whole file but the commit stamp (header bytes 44-51), which every commit draws anew,
// one given up included: what a failed commit must leave as it found it.
std::vector<Byte> FileBytesBesideStamp(TCrvDiskPageManager& m) {
  std::vector<Byte> bytes = FileBytes(m);
  if (bytes.size() >= 52) std::fill(bytes.begin() + 44, bytes.begin() + 52, Byte{0});
  return bytes;
}

Int32 I32At(const std::vector<Byte>& b, std::size_t at) {
  if (at + 4 > b.size()) {
    ADD_FAILURE() << "no bytes at " << at;
    return 0;
  }
  return static_cast<Int32>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::vector<Byte> Hex(const std::string& hex) {
  std::vector<Byte> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<Byte>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<Byte> Slice(const std::vector<Byte>& b, std::size_t from, std::size_t count) {
  if (from + count > b.size()) {
    ADD_FAILURE() << "no bytes at " << from << " + " << count;
    return {};
  }
  return {b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// The table version the test sets in *Current; a negative one means no table is read
// under a lock.
struct Versions : TCrvTablePagesVersions {
  bool GetCurrentTableVersion(Int32, Int32& version) override {
    version = *Current;
    return *Current >= 0;
  }
  Int32* Current = nullptr;
};

class CrvDiskPages : public ::testing::Test {
 protected:
  UnicodeString Path(std::u16string_view name = u"db.crv") const { return dir_ / name; }
  TempDir dir_;
};

// ---- Golden bytes --------------------------------------------------------------------

// Main header of a new file (page size and extent of the arguments), little-endian:
// signature, header size 76, version 6.08 as a double, page size, pages per extent, page
// count 0, last used page -1, change counter 0, commit state 2, encryption flag, zeros.
std::vector<Byte> NewHeader(const std::string& pageSizeHex, const std::string& flagHex) {
  std::vector<Byte> h(kCrvMainHeaderSize, 0);
  std::memcpy(h.data(), "CORVASTADATABASE", 16);
  const auto rest = Hex("4c00" "52b81e85eb511840" + pageSizeHex + "0800" "00000000" "ffffffff" "00000000" "02" + flagHex);
  std::copy(rest.begin(), rest.end(), h.begin() + 16);
  return h;
}

TEST_F(CrvDiskPages, NewPlainFileIsExact) {
  auto m = NewManager();
  m->CreateDatabase(Path(), kNoPassword, 8, 4096);
  m->CloseDatabase();
  const auto bytes = ReadFileBytes(Path());
  ASSERT_EQ(bytes.size(), 380u);
  EXPECT_EQ(Slice(bytes, 0, 76), NewHeader("0010", "00"));
  std::vector<Byte> block(280, 0);
  block[0] = 0x18;
  block[1] = 0x01;
  EXPECT_EQ(Slice(bytes, 76, 280), block);
  std::vector<Byte> lock(20, 0);
  lock[0] = 20;
  EXPECT_EQ(Slice(bytes, 356, 20), lock);
  EXPECT_EQ(I32At(bytes, 376), 0);
}

// The application's result files: 8192-byte pages, cipher id 1 (AES-256, RIPEMD-256 key).
TEST_F(CrvDiskPages, NewEncryptedFileIsExact) {
  auto m = NewManager();
  m->CreateDatabase(Path(), kSecret, 8, 8192);
  m->CloseDatabase();
  const auto bytes = ReadFileBytes(Path());
  ASSERT_EQ(bytes.size(), 380u);
  EXPECT_EQ(Slice(bytes, 0, 76), NewHeader("0020", "ff"));
  EXPECT_EQ(Slice(bytes, 76, 4), Hex("18010100"));
  // The check block: random bytes below 255 stored enciphered, with the engine CRC of the
  // plain bytes after them.
  auto check = Slice(bytes, 80, 256);
  ASSERT_TRUE(DecryptDatabaseBuffer(1, check.data(), 256, "secret"));
  for (Byte b : check) EXPECT_LT(b, 255);
  EXPECT_EQ(static_cast<Cardinal>(I32At(bytes, 336)), CalcCRC32(0, check.data(), 256));
  EXPECT_EQ(Slice(bytes, 340, 16), std::vector<Byte>(16, 0));
  EXPECT_EQ(Slice(bytes, 356, 2), Hex("1400"));
  EXPECT_EQ(I32At(bytes, 376), 0);
}

// The first allocation grows a new file to 6 pages: PFS page 0 (pages 0-2 used), EAM page
// 1 (extent 0 has free pages), and hands out page 2. Free-space pages stay plain even in
// an encrypted file; ordinary pages carry the cipher id and the CRC of their plain data.
TEST_F(CrvDiskPages, FirstPagesAreExact) {
  auto m = NewManager();
  m->CreateDatabase(Path(), kSecret, 8, 4096);
  EXPECT_EQ(CommitNewPage(*m, 0x40), 2);
  m->CloseDatabase();
  const auto bytes = ReadFileBytes(Path());
  ASSERT_EQ(bytes.size(), 380u + 6 * 4096);
  EXPECT_EQ(I32At(bytes, 30), 6);   // page count
  EXPECT_EQ(I32At(bytes, 34), 2);   // last used page
  EXPECT_EQ(I32At(bytes, 38), 1);   // one commit
  EXPECT_EQ(bytes[42], 2);
  // "CRVP", counter, type, next -1, CRC 0, four zero bytes, table -1, reserved -1, zeros.
  const auto header = [](const std::string& counterAndType) {
    return Hex("43525650" + counterAndType + "ffffffff" "00000000" "00000000" "ffffffff" "ffffffff" "0000" "0000000000000000");
  };
  EXPECT_EQ(Slice(bytes, 380, 40), header("03000000" "0300"));  // written three times
  EXPECT_EQ(bytes[380 + 40], 0x07);
  EXPECT_EQ(Slice(bytes, 380 + 41, 4096 - 41), std::vector<Byte>(4096 - 41, 0));
  EXPECT_EQ(Slice(bytes, 380 + 4096, 40), header("01000000" "0200"));
  EXPECT_EQ(bytes[380 + 4096 + 40], 0x01);

  const std::size_t page2 = 380 + 2 * 4096;
  EXPECT_EQ(Slice(bytes, page2, 4), Hex("43525650"));
  EXPECT_EQ(bytes[page2 + 8], kCrvPageTypeTableRecord);
  EXPECT_EQ(bytes[page2 + 20], 1);  // cipher id
  auto data = Slice(bytes, page2 + 40, 4096 - 40);
  ASSERT_TRUE(DecryptDatabaseBuffer(1, data.data(), 4096 - 40, "secret"));
  EXPECT_EQ(static_cast<Cardinal>(I32At(bytes, page2 + 14)), CalcCRC32(0, data.data(), 4096 - 40));
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], static_cast<Byte>(0x40 + i * 7)) << i;
  EXPECT_EQ(Slice(bytes, 380 + 3 * 4096, 3 * 4096), std::vector<Byte>(3 * 4096, 0));
}

// ---- Open and password ---------------------------------------------------------------

TEST_F(CrvDiskPages, OpenChecksPasswordAndReportsRepair) {
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kSecret, 8, 8192);
    CommitNewPage(*m, 9);
  }
  for (const TCrvPassword& wrong : {TCrvPassword{"Secret", 1}, TCrvPassword{}, TCrvPassword{"secret2", 1}}) {
    auto m = NewManager();
    ExpectCrvError([&] { Open(*m, Path(), wrong); }, 30445,
                   u"Cannot open database - incorrect password - Native error: 30445");
    EXPECT_FALSE(m->IsOpen());
  }
  auto m = NewManager();
  EXPECT_FALSE(Open(*m, Path(), kSecret).NeedsRepair);
  EXPECT_TRUE(PageHolds(*m, 2, 9));
  ExpectCrvError([&] { Open(*m, Path(), kSecret); }, 10462,
                 (u"Error - database file " + Path() + u" is in use. - Native error: 10462").c_str());
  m->CloseDatabase();

  // Commit state 1, or a version of the old format: opens, and asks for repair.
  auto bytes = ReadFileBytes(Path());
  bytes[42] = 1;
  WriteFileBytes(Path(), bytes);
  EXPECT_TRUE(Open(*m, Path(), kSecret).NeedsRepair);
  m->CloseDatabase();
  bytes[42] = 2;
  const auto old = Hex("0000000000000040");  // 2.0
  std::copy(old.begin(), old.end(), bytes.begin() + 18);
  WriteFileBytes(Path(), bytes);
  EXPECT_TRUE(Open(*m, Path(), kSecret).NeedsRepair);
}

TEST_F(CrvDiskPages, PlainFileIgnoresPasswordAndForeignFileIsRefused) {
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kNoPassword, 8, 4096);
    CommitNewPage(*m, 3);
  }
  auto m = NewManager();
  Open(*m, Path(), kSecret);
  EXPECT_FALSE(m->IsEncrypted());
  EXPECT_TRUE(PageHolds(*m, 2, 3));
  m->CloseDatabase();

  WriteFileBytes(Path(u"other.txt"), std::vector<Byte>{'h', 'e', 'l', 'l', 'o'});
  ExpectCrvError([&] { Open(*m, Path(u"other.txt")); }, 10470,
                 u"Invalid file format. Found signature: 'hello', expected: 'CORVASTADATABASE' - Native error: 10470");
}

TEST_F(CrvDiskPages, ClosedFileAndInvalidArguments) {
  auto m = NewManager();
  ExpectCrvError([&] { m->ReadHeader(); }, 10459, u"Error - database file is not opened. - Native error: 10459");
  ExpectCrvError([&] { m->WriteHeader(true); }, 10460, u"Error - database file is not opened. - Native error: 10460");
  ExpectCrvError([&] { m->GetNextObjectID(); }, 30399, u"Error - database file is not opened. - Native error: 30399");
  ExpectCrvError([&] { m->CreateDatabase(Path(), kNoPassword, 8, 63); }, 10478, u"Invalid page size = 63 - Native error: 10478");
  ExpectCrvError([&] { m->CreateDatabase(Path(), kNoPassword, 0, 4096); }, 10479,
                 u"Invalid pages per extent = 0 - Native error: 10479");
  ExpectCrvError([&] { m->CreateDatabase(Path(), kNoPassword, 65535, 65535); }, 10479,
                 u"Invalid pages per extent = 65535 - Native error: 10479");
  ExpectCrvError([&] { m->CreateDatabase(Path(), TCrvPassword{"x", 8}, 8, 4096); }, 10480,
                 u"Unknown CipherID = 8 - Native error: 10480");
  m->CreateDatabase(Path(), kNoPassword, 8, 4096);
  ExpectCrvError([&] { m->CreateDatabase(Path(u"b.db"), kNoPassword, 8, 4096); }, 10461,
                 (u"Error - database file " + Path(u"b.db") + u" is in use. - Native error: 10461").c_str());
  ExpectCrvError([&] { m->GetPagePosition(-1); }, 10471, u"Invalid PageNo = -1 - Native error: 10471");
  Byte buffer[8] = {};
  ExpectCrvError([&] { m->ReadPagePart(buffer, 2, 8, 4090); }, 10476,
                 u"Error - invalid page offset = 4098, page size = 4096 - Native error: 10476");
  ExpectCrvError([&] { m->WritePagePart(buffer, 2, 8, 4090); }, 10477,
                 u"Error - invalid page offset = 4098, page size = 4096 - Native error: 10477");
  // A page that is not in the file yet cannot be read in part either.
  EXPECT_EQ(Raised([&] { m->ReadPagePart(buffer, 2, 8, 0); }).NativeError, 10474);
}

// ---- Pages ---------------------------------------------------------------------------

TEST_F(CrvDiskPages, DamagedOrShortPageIsAFailedRead) {
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kSecret, 8, 4096);
    CommitNewPage(*m, 1);
    CommitNewPage(*m, 2);
  }
  auto bytes = ReadFileBytes(Path());
  bytes[380 + 2 * 4096 + 100] ^= 0x10;
  WriteFileBytes(Path(), bytes);
  auto m = NewManager();
  Open(*m, Path(), kSecret);
  TCrvPage page(m.get());
  page.PageNo = 2;
  ExpectCrvError([&] { m->ReadPage(&page); }, 30446, u"Decrypt page error. Check CRC failed. PageNo: 2 - Native error: 30446");
  ExpectCrvError([&] { m->GetPage(0, 2, false, kCrvPageTypeTableRecord); }, 20299,
                 u"Error reading database file page. Page No: 2, type 10 - Native error: 20299");
  m->SuppressPageChecks = true;
  EXPECT_TRUE(m->ReadPage(&page));
  m->SuppressPageChecks = false;
  EXPECT_TRUE(PageHolds(*m, 3, 2));
  m->CloseDatabase();

  // A file cut inside page 3: its read comes short and fails, every time.
  bytes.resize(380 + 3 * 4096 + 4000);
  WriteFileBytes(Path(), bytes);
  Open(*m, Path(), kSecret);
  TCrvPage cut(m.get());
  cut.PageNo = 3;
  EXPECT_FALSE(m->ReadPage(&cut));
  EXPECT_EQ(cut.GetChangeCounter(), kCrvFreedPageCounter);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Raised([&] { m->GetPage(0, 3, false, kCrvPageTypeTableRecord); }).NativeError, 20299);
}

// Pages are deciphered one after another in any order, and one manager opening file after
// file reads each with its own cipher and password.
TEST_F(CrvDiskPages, EncryptedPagesReadInAnyOrderAndFileAfterFile) {
  struct Case {
    Byte CipherID;
    const char* Password;
  };
  const Case cases[] = {{1, "secret"}, {1, "secret2"}, {4, "other"}, {0, "secret"}, {7, "x"}};
  auto m = NewManager();
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const TCrvPassword password{cases[c].Password, cases[c].CipherID};
    const UnicodeString path = Path(u"cipher" + std::u16string(1, static_cast<char16_t>(u'0' + c)) + u".crv");
    std::vector<Int32> pages;
    {
      auto writer = NewManager();
      writer->CreateDatabase(path, password, 8, 1024);
      for (Byte marker = 1; marker <= 5; ++marker) pages.push_back(CommitNewPage(*writer, marker));
    }
    Open(*m, path, password);
    for (std::size_t k : {2u, 0u, 4u, 0u, 1u, 3u, 2u}) {
      TCrvPage page(m.get());
      page.PageNo = pages[k];
      ASSERT_TRUE(m->ReadPage(&page)) << c << " " << k;
      EXPECT_TRUE(Holds(&page, static_cast<Byte>(k + 1))) << c << " " << k;
    }
    m->CloseDatabase();
  }
}

// A small cache frees a page for every page it reads; the buffers of freed pages serve the
// next reads, which see only their own page's bytes, also when a read comes short.
// A table of a few thousand pages read once stays in the cache: reading it again takes
// nothing from the file, where a cache of a thousand pages read every page afresh.
TEST_F(CrvDiskPages, PagesOfALargeTableStayCachedAfterOneRead) {
  constexpr int kPages = 2500;
  std::vector<Int32> pages;
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kNoPassword, 8, 1024);
    for (int i = 0; i < kPages; ++i) pages.push_back(AddPage(*m, static_cast<Byte>(i)));
    m->CommitSessionPages(0);
  }
  auto m = NewManager();
  Open(*m, Path());
  for (int i = 0; i < kPages; ++i) ASSERT_TRUE(PageHolds(*m, pages[static_cast<std::size_t>(i)], static_cast<Byte>(i)));
  EXPECT_GE(m->CachedPageCount(), kPages);
}

// A manager made while a cache bound lives keeps no more pages than the bound, and every
// page still reads its own bytes; the bound is the innermost scope's, ends with its scope
// and stays with a manager made under it.
TEST_F(CrvDiskPages, ACacheBoundHoldsForTheManagersMadeUnderIt) {
  constexpr int kPages = 300;
  std::vector<Int32> pages;
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kSecret, 8, 1024);
    for (int i = 0; i < kPages; ++i) pages.push_back(AddPage(*m, static_cast<Byte>(i)));
    m->CommitSessionPages(0);
  }
  auto readAll = [&](TCrvDiskPageManager& m) {
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < kPages; ++i)
        ASSERT_TRUE(PageHolds(m, pages[static_cast<std::size_t>(i)], static_cast<Byte>(i))) << round << " " << i;
  };
  EXPECT_EQ(TCrvCacheBoundScope::Current(), -1);
  std::unique_ptr<TCrvDiskPageManager> boundOuter, boundInner, afterInner, unbound;
  {
    const TCrvCacheBoundScope outer(16);
    boundOuter = NewManager();
    {
      const TCrvCacheBoundScope inner(4);
      boundInner = NewManager();
    }
    afterInner = NewManager();
  }
  unbound = NewManager();
  EXPECT_EQ(TCrvCacheBoundScope::Current(), -1);
  const struct {
    TCrvDiskPageManager* Manager;
    int Most;  // -1: every page stays
  } cases[] = {{boundInner.get(), 4}, {boundOuter.get(), 16}, {afterInner.get(), 16}, {unbound.get(), -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Most);
    Open(*c.Manager, Path(), kSecret);
    readAll(*c.Manager);
    if (c.Most < 0)
      EXPECT_GE(c.Manager->CachedPageCount(), kPages);
    else
      EXPECT_LE(c.Manager->CachedPageCount(), c.Most + 1);
    c.Manager->CloseDatabase();
  }
}

TEST_F(CrvDiskPages, PagesReadThroughAFullCacheHoldOnlyTheirOwnBytes) {
  std::vector<Int32> pages;
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kSecret, 8, 1024);
    for (Byte marker = 1; marker <= 8; ++marker) pages.push_back(CommitNewPage(*m, marker));
  }
  auto m = NewManager();
  Open(*m, Path(), kSecret);
  m->MaxCachedPages = 2;
  for (int round = 0; round < 3; ++round)
    for (std::size_t k : {3u, 0u, 7u, 1u, 5u, 2u, 6u, 4u, 0u}) {
      EXPECT_TRUE(PageHolds(*m, pages[k], static_cast<Byte>(k + 1))) << round << " " << k;
      EXPECT_LE(m->CachedPageCount(), 3);
    }
  // A page cut short: what the file holds of it, then zeros, whatever the buffer held.
  const Int32 last = pages.back();
  const Int64 size = m->GetPagePosition(last) + 700;
  m->CloseDatabase();
  auto bytes = ReadFileBytes(Path());
  bytes.resize(static_cast<std::size_t>(size));
  WriteFileBytes(Path(), bytes);
  Open(*m, Path(), kSecret);
  m->MaxCachedPages = 2;
  for (std::size_t k = 0; k + 1 < pages.size(); ++k) EXPECT_TRUE(PageHolds(*m, pages[k], static_cast<Byte>(k + 1)));
  TCrvPage cut(m.get());
  cut.PageNo = last;
  EXPECT_FALSE(m->ReadPage(&cut));
  ASSERT_NE(cut.Buffer, nullptr);
  for (Int32 i = 700; i < 1024; ++i) ASSERT_EQ(cut.Buffer[i], 0) << i;
  EXPECT_EQ(std::memcmp(cut.Buffer + kCrvPageHeaderSize, bytes.data() + (size - 700) + kCrvPageHeaderSize,
                        700 - kCrvPageHeaderSize),
            0);
}

TEST_F(CrvDiskPages, PageCounterWrapsAndFreedPagesAreMarked) {
  auto m = NewManager();
  m->CreateDatabase(Path(), kNoPassword, 8, 4096);
  const Int32 no = AddPage(*m, 5);
  TCrvPage* page = m->GetPage(0, no, false, kCrvPageTypeTableRecord);
  page->SetChangeCounter(kCrvMaxPageCounter);
  m->ReleasePage(page);
  m->CommitSessionPages(0);
  EXPECT_EQ(I32At(FileBytes(*m), 380 + no * 4096 + 4), 0);
  m->ScheduleFreePage(0, no);
  m->CommitSessionPages(0);
  EXPECT_EQ(I32At(FileBytes(*m), 380 + no * 4096 + 4), kCrvFreedPageCounter);
}

// A cipher that fails (here after changing the copy it was given) stops the write: the
// page never reaches the file plain or half-enciphered, the cached page stays plain, the
// file is left as it was before the commit (its mark taken back: no repair) and the
// database lock is free again.
TEST_F(CrvDiskPages, CipherFailureRaisesAndWritesNothing) {
  class FailingCipher : public TCrvDiskPageManager {
   protected:
    bool EncipherPages(const Byte* const* plain, Byte* const* data, Int32 n, Int32 count) override {
      TCrvDiskPageManager::EncipherPages(plain, data, n, count / 2);
      return false;
    }
  };
  auto m = std::make_unique<FailingCipher>();
  m->LockRetryCount = 1;
  m->CreateDatabase(Path(), kSecret, 8, 4096);
  TCrvPage* page = m->AddNewPage(0, kCrvPageTypeTableRecord);
  Fill(page, 0x21);
  m->ReleasePage(page);
  const std::vector<Byte> before = FileBytesBesideStamp(*m);
  ExpectCrvError([&] { m->CommitSessionPages(0); }, 30447, u"Encrypt page error. PageNo: 2 - Native error: 30447");
  EXPECT_TRUE(FileBytesBesideStamp(*m) == before);
  EXPECT_TRUE(Holds(page, 0x21));
  EXPECT_EQ(m->DatabaseLockCount(), 0);
  EXPECT_TRUE(m->TryLockDatabase());  // the byte is free: a lock of this handle would refuse it
  EXPECT_TRUE(m->UnlockDatabase());
  m.reset();
  const auto bytes = ReadFileBytes(Path());
  EXPECT_EQ(Slice(bytes, 380 + 2 * 4096, 4096), std::vector<Byte>(4096, 0));
  auto reopened = NewManager();
  // The commit given up is taken back from its journal: no repair.
  EXPECT_FALSE(Open(*reopened, Path(), kSecret).NeedsRepair);
}

// The pages of an encrypted commit are enciphered several at a time: a commit of more
// pages than one such group, and not a whole number of groups, reads back page for page,
// the cached pages stay plain, and each page on disk is its plain bytes enciphered alone.
// Pages of consecutive numbers reach the file in one write: a write that fails leaves the
// pages of its run and those after it with the headers they had, the file as it was before
// the commit and every page the session's change still, and the next commit writes them
// all.
TEST_F(CrvDiskPages, EncryptedCommitOfManyPagesReadsBack) {
  constexpr int kPages = 75;
  std::vector<Int32> numbers;
  {
    auto file = std::make_unique<TFaultFile>();
    TFaultFile* f = file.get();
    auto m = NewManager(std::move(file));
    m->CreateDatabase(Path(), kSecret, 8, 4096);
    for (int i = 0; i < kPages; ++i) numbers.push_back(AddPage(*m, static_cast<Byte>(i)));
    std::vector<Int32> counters;
    for (Int32 no : numbers) {
      TCrvPage* page = m->GetPage(0, no, false, kCrvPageTypeTableRecord);
      counters.push_back(page->GetChangeCounter());
      m->ReleasePage(page);
    }
    // The first write is the commit state, then one write per run of pages; the third
    // run fails.
    f->CutMode = TFaultFile::Mode::Fail;
    f->AllowedWrites = f->Writes + 1 + 2;
    EXPECT_THROW(m->CommitSessionPages(0), ECrvException);
    EXPECT_EQ(m->DatabaseLockCount(), 0);
    int committed = 0;
    while (committed < kPages) {
      TCrvPage* page = m->GetPage(0, numbers[static_cast<std::size_t>(committed)], false, kCrvPageTypeTableRecord);
      const bool done = page->GetChangeCounter() != counters[static_cast<std::size_t>(committed)];
      EXPECT_TRUE(page->Modified) << committed;
      m->ReleasePage(page);
      if (!done) break;
      ++committed;
    }
    // Two whole runs went out (and were taken back), fewer than all pages.
    EXPECT_GE(committed, 2);
    EXPECT_LT(committed, kPages - 1);
    // The failing run's first page counts as the failing page; the rest kept their headers.
    for (int i = committed + 1; i < kPages; ++i) {
      TCrvPage* page = m->GetPage(0, numbers[static_cast<std::size_t>(i)], false, kCrvPageTypeTableRecord);
      EXPECT_EQ(page->GetChangeCounter(), counters[static_cast<std::size_t>(i)]) << i;
      EXPECT_EQ(byteorder::GetU32(page->Header() + kCrvPageHeaderCRCOffset), 0u) << i;
      EXPECT_TRUE(page->Modified) << i;
      m->ReleasePage(page);
    }
    f->CutMode = TFaultFile::Mode::None;
    m->CommitSessionPages(0);
    for (int i = 0; i < kPages; ++i) EXPECT_TRUE(PageHolds(*m, numbers[static_cast<std::size_t>(i)], static_cast<Byte>(i))) << i;
  }
  auto m = NewManager();
  EXPECT_FALSE(Open(*m, Path(), kSecret).NeedsRepair);
  const auto bytes = ReadFileBytes(Path());
  for (int i = 0; i < kPages; ++i) {
    const Int32 no = numbers[static_cast<std::size_t>(i)];
    EXPECT_TRUE(PageHolds(*m, no, static_cast<Byte>(i))) << i;
    // The data area on disk: the plain pattern enciphered alone with the file's cipher.
    TCrvPage plain(m.get());
    plain.AllocateBuffer();
    Fill(&plain, static_cast<Byte>(i));
    std::vector<Byte> expected(plain.Data(), plain.Data() + plain.DataSize());
    ASSERT_TRUE(EncryptByCipherID(1, expected.data(), static_cast<Int32>(expected.size()), kSecret));
    EXPECT_EQ(Slice(bytes, static_cast<std::size_t>(380 + no * 4096 + kCrvPageHeaderSize), expected.size()), expected)
        << i;
  }
}

// A growth of the file whose new free-space page, or a later write of the allocation, does
// not reach the file (a full disk for that write alone) is taken back: the header never
// counts pages that no map describes, the file reopens without repair and goes on growing.
TEST_F(CrvDiskPages, AGrowthWhoseMapPageFailsIsTakenBack) {
  // Pages of 64 bytes: a PFS page every 192 pages, an EAM page every 96.
  constexpr Int32 kMapSpan = 96;
  for (int cut = 0; cut < 6; ++cut) {
    SCOPED_TRACE("cut at write " + std::to_string(cut));
    auto file = std::make_unique<TFaultFile>();
    TFaultFile* f = file.get();
    auto m = NewManager(std::move(file));
    m->CreateDatabase(Path(), kNoPassword, 1, 64);
    // Up to the allocation whose growth makes a new map page.
    for (;;) {
      const TCrvDatabaseHeader& h = m->GetHeader();
      const Int32 step = std::max(h.PageCount / 10, 1);
      if (h.LastUsedPage + 1 >= h.PageCount && h.PageCount > 0 &&
          (h.PageCount + step) / kMapSpan != (h.PageCount - 1) / kMapSpan)
        break;
      TCrvPage page(m.get());
      m->AllocatePage(&page);
    }
    f->CutMode = TFaultFile::Mode::Fail;
    f->Once = true;
    f->AllowedWrites = f->Writes + cut;
    try {
      TCrvPage page(m.get());
      m->AllocatePage(&page);
    } catch (const ECrvException&) {
    }
    f->CutMode = TFaultFile::Mode::None;
    m->CloseDatabase();
    auto again = NewManager();
    EXPECT_FALSE(Open(*again, Path()).NeedsRepair);
    // Every page the header counts is in the file (a cut-back that could not shorten the
    // file leaves pages beyond the count, of no harm).
    EXPECT_GE(static_cast<Int64>(ReadFileBytes(Path()).size()),
              again->FirstPagePosition() + static_cast<Int64>(again->GetHeader().PageCount) * 64);
    for (int i = 0; i < 2 * kMapSpan; ++i) {
      TCrvPage page(again.get());
      ASSERT_NO_THROW(again->AllocatePage(&page)) << i;
    }
  }
}

// Each run of consecutive page numbers goes to the file in one write, plain or
// enciphered; the bytes on disk are those of the pages written one by one.
TEST_F(CrvDiskPages, CommitWritesEachRunOfConsecutivePagesOnce) {
  for (const TCrvPassword& password : {kNoPassword, kSecret}) {
    SCOPED_TRACE(password.Password.empty() ? "plain" : "encrypted");
    std::vector<Int32> numbers;
    auto file = std::make_unique<TFaultFile>();
    TFaultFile* f = file.get();
    auto m = NewManager(std::move(file));
    m->CreateDatabase(Path(), password, 8, 4096);
    for (int i = 0; i < 10; ++i) numbers.push_back(AddPage(*m, static_cast<Byte>(0x40 + i)));
    for (int i = 1; i < 10; ++i) ASSERT_EQ(numbers[static_cast<std::size_t>(i)], numbers[0] + i);
    int before = f->Writes;
    m->CommitSessionPages(0);
    // State 1, the ten pages, state 2.
    EXPECT_EQ(f->Writes - before, 3);
    // Two runs: pages 1-2 and 5 of the ten.
    ChangePage(*m, numbers[1], 0x51);
    ChangePage(*m, numbers[2], 0x52);
    ChangePage(*m, numbers[5], 0x55);
    before = f->Writes;
    m->CommitSessionPages(0);
    EXPECT_EQ(f->Writes - before, 4);
    m.reset();
    auto reopened = NewManager();
    EXPECT_FALSE(Open(*reopened, Path(), password).NeedsRepair);
    const auto bytes = ReadFileBytes(Path());
    for (int i = 0; i < 10; ++i) {
      const Byte marker = static_cast<Byte>(i == 1 || i == 2 || i == 5 ? 0x50 + i : 0x40 + i);
      EXPECT_TRUE(PageHolds(*reopened, numbers[static_cast<std::size_t>(i)], marker)) << i;
      if (!password.Password.empty()) continue;
      TCrvPage plain(reopened.get());
      plain.AllocateBuffer();
      Fill(&plain, marker);
      EXPECT_EQ(Slice(bytes, static_cast<std::size_t>(380 + numbers[static_cast<std::size_t>(i)] * 4096 + kCrvPageHeaderSize),
                      static_cast<std::size_t>(plain.DataSize())),
                std::vector<Byte>(plain.Data(), plain.Data() + plain.DataSize()))
          << i;
    }
  }
}

// A plain commit whose write fails inside a run, after the runs before it went in place: the
// file is set back as it was before the commit (those runs included), every page stays the
// session's change, and the next commit writes them all.
TEST_F(CrvDiskPages, PlainCommitFailingInARunKeepsTheRestForTheNextCommit) {
  std::vector<Int32> numbers;
  auto file = std::make_unique<TFaultFile>();
  TFaultFile* f = file.get();
  auto m = NewManager(std::move(file));
  m->CreateDatabase(Path(), kNoPassword, 8, 4096);
  for (int i = 0; i < 6; ++i) numbers.push_back(CommitNewPage(*m, static_cast<Byte>(i)));
  // Runs: pages 0-1, then 3-4.
  for (int i : {0, 1, 3, 4}) ChangePage(*m, numbers[static_cast<std::size_t>(i)], static_cast<Byte>(0x60 + i));
  f->CutMode = TFaultFile::Mode::Fail;
  const std::vector<Byte> before = FileBytesBesideStamp(*m);
  // The commit state and the first run go through, the second run fails (a disk full for
  // that write alone: the file is set back at once).
  f->AllowedWrites = f->Writes + 2;
  f->Once = true;
  EXPECT_THROW(m->CommitSessionPages(0), ECrvException);
  EXPECT_EQ(m->DatabaseLockCount(), 0);
  EXPECT_EQ(f->Refused, 2);
  EXPECT_TRUE(FileBytesBesideStamp(*m) == before);
  for (int i : {0, 1, 3, 4}) {
    TCrvPage* page = m->GetPage(0, numbers[static_cast<std::size_t>(i)], false, kCrvPageTypeTableRecord);
    // The commit is taken back whole: every page is still the session's change.
    EXPECT_TRUE(page->Modified) << i;
    m->ReleasePage(page);
  }
  f->CutMode = TFaultFile::Mode::None;
  m->CommitSessionPages(0);
  m.reset();
  auto reopened = NewManager();
  EXPECT_FALSE(Open(*reopened, Path(), kNoPassword).NeedsRepair);
  for (int i = 0; i < 6; ++i) {
    const Byte marker = static_cast<Byte>(i == 2 || i == 5 ? i : 0x60 + i);
    EXPECT_TRUE(PageHolds(*reopened, numbers[static_cast<std::size_t>(i)], marker)) << i;
  }
}

// ---- Commit protocol -----------------------------------------------------------------

// A file opened exclusively has no writer but this process: a commit works from the header
// in memory without reading the file's; a shared file's commit reads it first (here the
// read fails and the commit with it). Either way the file ends consistent with the pages.
TEST_F(CrvDiskPages, CommitReadsTheHeaderOnlyOfASharedFile) {
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kNoPassword, 8, 4096);
    CommitNewPage(*m, 1);
  }
  for (const bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    auto file = std::make_unique<TFaultFile>();
    TFaultFile* f = file.get();
    auto m = NewManager(std::move(file));
    Open(*m, Path(), kNoPassword, !exclusive, exclusive);
    const Int32 no = AddPage(*m, exclusive ? 0x71 : 0x72);
    const Int32 counter = m->GetHeader().ChangeCounter;
    f->FailReads = true;
    if (exclusive) {
      m->CommitSessionPages(0);
      EXPECT_EQ(m->GetHeader().ChangeCounter, counter + 1);
    } else {
      EXPECT_THROW(m->CommitSessionPages(0), ECrvException);
      EXPECT_EQ(m->DatabaseLockCount(), 0);
      f->FailReads = false;
      m->CommitSessionPages(0);
    }
    f->FailReads = false;
    m.reset();
    auto reopened = NewManager();
    EXPECT_FALSE(Open(*reopened, Path()).NeedsRepair);
    EXPECT_TRUE(PageHolds(*reopened, no, exclusive ? 0x71 : 0x72));
    EXPECT_EQ(reopened->GetHeader().CommitState, kCrvCommitConsistent);
  }
}

// Every post commits: a file made here, or opened exclusively for writing, can be reached
// through no other handle, so its commits take the database lock by count alone, without a
// lock call on the file, and its object ids (a table made takes one for each of its fields,
// indexes and constraints) take none either; a file others may open takes the byte at every
// commit and every id. Either way the lock nests, is free after the commit, the ids follow
// each other and the file ends consistent.
TEST_F(CrvDiskPages, CommitLocksTheFileOnlyWhereAnotherHandleCanReachIt) {
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kNoPassword, 8, 4096);
    CommitNewPage(*m, 1);
  }
  struct Case {
    const char* Name;
    bool Made, MultiUser, Exclusive;
    int LockCalls;  // per commit and per object id
  };
  for (const Case& c : {Case{"made here", true, false, false, 0}, Case{"exclusive", false, false, true, 0},
                        Case{"single-user shared", false, false, false, 1},
                        Case{"multi-user", false, true, false, 1}}) {
    SCOPED_TRACE(c.Name);
    auto file = std::make_unique<TFaultFile>();
    TFaultFile* f = file.get();
    auto m = NewManager(std::move(file));
    const UnicodeString path = c.Made ? Path(u"made.crv") : Path();
    if (c.Made)
      m->CreateDatabase(path, kNoPassword, 8, 4096);
    else
      Open(*m, path, kNoPassword, c.MultiUser, c.Exclusive);
    Int32 last = 0;
    for (int i = 0; i < 3; ++i) {
      last = AddPage(*m, static_cast<Byte>(0x30 + i));
      const int locks = f->Locks, unlocks = f->Unlocks;
      m->CommitSessionPages(0);
      EXPECT_EQ(f->Locks - locks, c.LockCalls);
      EXPECT_EQ(f->Unlocks - unlocks, c.LockCalls);
      EXPECT_EQ(m->DatabaseLockCount(), 0);
    }
    const Int32 firstID = m->GetNextObjectID();
    for (Int32 i = 1; i <= 3; ++i) {
      const int locks = f->Locks, unlocks = f->Unlocks;
      EXPECT_EQ(m->GetNextObjectID(), firstID + i);
      EXPECT_EQ(f->Locks - locks, c.LockCalls);
      EXPECT_EQ(f->Unlocks - unlocks, c.LockCalls);
    }
    // The count still nests and comes back to nothing.
    ASSERT_TRUE(m->TryLockDatabase());
    ASSERT_TRUE(m->TryLockDatabase());
    EXPECT_EQ(m->DatabaseLockCount(), 2);
    EXPECT_TRUE(m->UnlockDatabase());
    EXPECT_TRUE(m->UnlockDatabase());
    EXPECT_FALSE(m->UnlockDatabase());
    m.reset();
    auto reopened = NewManager();
    EXPECT_FALSE(Open(*reopened, path).NeedsRepair);
    EXPECT_TRUE(PageHolds(*reopened, last, 0x32));
    EXPECT_EQ(reopened->GetHeader().CommitState, kCrvCommitConsistent);
    EXPECT_EQ(reopened->GetNextObjectID(), firstID + 4);
  }
}

TEST_F(CrvDiskPages, CommitWithAPageInUseLeavesTheFileUntouched) {
  auto m = NewManager();
  m->CreateDatabase(Path(), kNoPassword, 8, 4096);
  CommitNewPage(*m, 1);
  const auto before = FileBytes(*m);
  TCrvPage* held = m->AddNewPage(0, kCrvPageTypeTableRecord);
  ExpectCrvError([&] { m->CommitSessionPages(0); }, 20152, u"Some session pages not released - Native error: 20152");
  const auto after = FileBytes(*m);
  EXPECT_EQ(Slice(after, 38, 5), Slice(before, 38, 5));  // change counter and commit state 2
  EXPECT_EQ(m->DatabaseLockCount(), 0);
  m->ReleasePage(held);
  m->CommitSessionPages(0);
  const auto done = FileBytes(*m);
  EXPECT_EQ(I32At(done, 38), I32At(before, 38) + 1);
  EXPECT_EQ(done[42], 2);
}

// The commit writes state 1, the pages, then state 2. Cut after every single write
// (failing or silently dropped, as at a power cut): the file opens again, reports repair
// exactly when state 1 is on disk, and whatever the first commit stored is still there.
TEST_F(CrvDiskPages, CommitCutAtEveryWriteLeavesAnOpenableFile) {
  Int32 a = 0, b = 0, c = 0;
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kSecret, 8, 4096);
    a = AddPage(*m, 0xA0);
    b = AddPage(*m, 0xB0);
    c = AddPage(*m, 0xC0);
    m->CommitSessionPages(0);
  }
  const auto base = ReadFileBytes(Path());

  // The second commit: changes a, frees b, adds two pages (the second grows the file).
  std::vector<Int32> added;
  auto secondCommit = [&](TCrvDiskPageManager& m) {
    added.clear();
    ChangePage(m, a, 0xA1);
    m.ScheduleFreePage(0, b);
    added.push_back(AddPage(m, 0xD0));
    added.push_back(AddPage(m, 0xE0));
    m.CommitSessionPages(0);
  };
  int total = 0;
  {
    auto file = std::make_unique<TFaultFile>();
    TFaultFile* f = file.get();
    auto m = NewManager(std::move(file));
    Open(*m, Path(), kSecret);
    f->Writes = 0;
    secondCommit(*m);
    total = f->Writes;
  }
  ASSERT_GT(total, 5);

  for (TFaultFile::Mode mode : {TFaultFile::Mode::Fail, TFaultFile::Mode::Stop}) {
    for (int n = 0; n <= total; ++n) {
      SCOPED_TRACE(::testing::Message() << (mode == TFaultFile::Mode::Fail ? "fail" : "stop") << " after " << n);
      WriteFileBytes(Path(), base);
      {
        auto file = std::make_unique<TFaultFile>();
        TFaultFile* f = file.get();
        auto m = NewManager(std::move(file));
        Open(*m, Path(), kSecret);
        f->CutMode = mode;
        f->AllowedWrites = n;
        f->Writes = 0;
        try {
          secondCommit(*m);
        } catch (const ECrvException&) {
        }
        EXPECT_EQ(m->DatabaseLockCount(), 0);
      }
      auto m = NewManager();
      const OpenFlags flags = Open(*m, Path(), kSecret);
      const auto bytes = ReadFileBytes(Path());
      EXPECT_EQ(flags.NeedsRepair, bytes[42] != 2);
      const bool committed = I32At(bytes, 38) == I32At(base, 38) + 1;
      EXPECT_EQ(n == total, committed && !flags.NeedsRepair);
      EXPECT_TRUE(PageHolds(*m, c, 0xC0));
      if (!flags.NeedsRepair && !committed) {
        EXPECT_TRUE(PageHolds(*m, a, 0xA0));
        EXPECT_TRUE(PageHolds(*m, b, 0xB0));
      }
      if (!flags.NeedsRepair && committed) {
        EXPECT_TRUE(PageHolds(*m, a, 0xA1));
        EXPECT_TRUE(PageHolds(*m, added[0], 0xD0));
        EXPECT_TRUE(PageHolds(*m, added[1], 0xE0));
      }
      if (flags.NeedsRepair) {
        EXPECT_TRUE(PageHolds(*m, a, 0xA0) || PageHolds(*m, a, 0xA1));
      }
    }
  }
}

// ---- Free space ----------------------------------------------------------------------

// Page size 4096 and 8 pages per extent: 6 pages at first, growth by whole extents, and
// the file shrinks again by whole grow steps.
TEST_F(CrvDiskPages, FileGrowsAndShrinksInSteps) {
  auto m = NewManager();
  m->CreateDatabase(Path(), kNoPassword, 8, 4096);
  std::vector<Int32> pages;
  for (int i = 0; i < 4; ++i) pages.push_back(CommitNewPage(*m, static_cast<Byte>(i)));
  EXPECT_EQ(pages, (std::vector<Int32>{2, 3, 4, 5}));
  EXPECT_EQ(FileBytes(*m).size(), 380u + 6 * 4096);
  pages.push_back(CommitNewPage(*m, 9));
  EXPECT_EQ(pages.back(), 6);
  EXPECT_EQ(m->GetPageCount(), 14);
  EXPECT_EQ(FileBytes(*m).size(), 380u + 14 * 4096);
  m->ScheduleFreePage(0, 6);
  m->CommitSessionPages(0);
  EXPECT_EQ(m->GetHeader().LastUsedPage, 5);
  EXPECT_EQ(m->GetPageCount(), 6);
  EXPECT_EQ(FileBytes(*m).size(), 380u + 6 * 4096);
  m->ScheduleFreePage(0, 4);
  m->CommitSessionPages(0);
  EXPECT_EQ(m->GetHeader().LastUsedPage, 5);
  EXPECT_EQ(CommitNewPage(*m, 7), 4);  // the hole is filled before the file grows

  // Growing again, then cutting the free pages at the end off at once.
  EXPECT_EQ(CommitNewPage(*m, 8), 6);
  EXPECT_EQ(m->GetPageCount(), 14);
  m->TruncateUnusedPages();
  EXPECT_EQ(m->GetPageCount(), 7);
  EXPECT_EQ(FileBytes(*m).size(), 380u + 7 * 4096);
  EXPECT_EQ(CommitNewPage(*m, 9), 7);
}

TEST_F(CrvDiskPages, FreeSpaceErrors) {
  auto m = NewManager();
  m->CreateDatabase(Path(), kNoPassword, 8, 4096);
  const Int32 no = CommitNewPage(*m, 1);
  ExpectCrvError([&] { m->FreePage(1); }, 30434, u"Cannot delete PFS or EAM page. PageNo=1 - Native error: 30434");
  ExpectCrvError([&] { m->ScheduleFreePage(0, 0); }, 30434, u"Cannot delete PFS or EAM page. PageNo=0 - Native error: 30434");
  ExpectCrvError([&] { m->GetPage(0, 1, false, kCrvPageTypeAny); }, 30434,
                 u"Cannot delete PFS or EAM page. PageNo=1 - Native error: 30434");
  ExpectCrvError([&] { m->FreePage(40); }, 30430, u"Page: 40 cannot be addressed. TotalPageCount=6 - Native error: 30430");
  m->FreePage(no);
  ExpectCrvError([&] { m->FreePage(3); }, 30427, u"Page: 3 already free - Native error: 30427");
  EXPECT_EQ(m->DatabaseLockCount(), 0);
}

// The PFS bit of page p, read straight from the file.
bool StoredBit(TCrvDiskPageManager& m, Int32 p) {
  const TCrvDatabaseFreeSpaceManager& fs = *m.GetFreeSpaceManager();
  const Int32 bit = p % fs.PFSSpan();
  Byte b = 0;
  m.ReadPagePart(&b, p / fs.PFSSpan() * fs.PFSSpan(), 1, kCrvPageHeaderSize + bit / 8);
  return (b >> (bit % 8)) & 1;
}
Word StoredType(TCrvDiskPageManager& m, Int32 p) {
  Byte b[2] = {};
  m.ReadPagePart(b, p, 2, kCrvPageHeaderTypeOffset);
  return static_cast<Word>(b[0] | b[1] << 8);
}

// A tiny page (24 data bytes: a PFS page every 192 pages, an EAM page every 96 with one
// page per extent) crosses many spans: pages handed out are never free-space pages or
// in use, the stored bits always match, an extent marked full is full, and freed pages
// are used again before the file grows. The same holds with the free-space pages kept in
// memory (a process that writes the file alone): every change still reaches the file.
// Free-space pages by their rule, worked out by division for every number over several
// spans, with the PFS span the longer one and the EAM span the longer one.
TEST_F(CrvDiskPages, SystemPagesFollowTheSpans) {
  struct Shape {
    Byte perExtent;
    Word pageSize;
  };
  for (const Shape shape : {Shape{1, 64}, Shape{8, 64}, Shape{2, 128}, Shape{8, 4096}}) {
    SCOPED_TRACE(::testing::Message() << "extent " << int{shape.perExtent} << " page " << shape.pageSize);
    auto m = NewManager();
    m->CreateDatabase(Path(), kNoPassword, shape.perExtent, shape.pageSize);
    const TCrvDatabaseFreeSpaceManager& fs = *m->GetFreeSpaceManager();
    const Int32 s = fs.PFSSpan(), t = fs.EAMSpan();
    const Int32 last = 3 * std::max(s, t) + 5;
    for (Int32 p = -2; p <= last; ++p) {
      const bool expected = p >= 0 && (p % s == 0 || p % t == 0 || (p >= 1 && (p - 1) % s == 0 && (p - 1) % t == 0));
      ASSERT_EQ(fs.IsSystemPage(p), expected) << p;
    }
  }
}

TEST_F(CrvDiskPages, AllocationAcrossPFSAndEAMSpans) {
  for (const bool soleWriter : {false, true}) {
    SCOPED_TRACE(soleWriter ? "sole writer" : "shared file");
    auto m = NewManager();
    m->CreateDatabase(Path(soleWriter ? u"sole.crv" : u"shared.crv"), kSecret, 1, 64);
    TCrvDatabaseFreeSpaceManager& fs = *m->GetFreeSpaceManager();
    fs.SetSoleWriter(soleWriter);
    ASSERT_EQ(fs.PFSSpan(), 192);
    ASSERT_EQ(fs.EAMSpan(), 96);
    std::set<Int32> used;
    auto allocate = [&] {
      TCrvPage page(m.get());
      m->AllocatePage(&page);
      EXPECT_FALSE(fs.IsSystemPage(page.PageNo)) << page.PageNo;
      EXPECT_TRUE(used.insert(page.PageNo).second) << page.PageNo;
      EXPECT_LT(page.PageNo, m->GetHeader().PageCount);
      return page.PageNo;
    };
    auto verify = [&] {
      const Int32 count = m->GetPageCount();
      EXPECT_EQ(m->GetHeader().LastUsedPage, used.empty() ? -1 : *used.rbegin());
      EXPECT_EQ(static_cast<Int64>(FileBytes(*m).size()), 380 + static_cast<Int64>(count) * 64);
      for (Int32 p = 0; p < count; ++p) {
        const bool system = fs.IsSystemPage(p);
        ASSERT_EQ(StoredBit(*m, p), system || used.count(p) > 0) << p;
        if (p % 192 == 0) {
          EXPECT_EQ(StoredType(*m, p), kCrvPageTypePFS) << p;
        } else if (system) {
          EXPECT_EQ(StoredType(*m, p), kCrvPageTypeEAM) << p;
        }
      }
      for (Int32 e = 0; e < count; ++e) {  // one page per extent
        Byte b = 0;
        const Int32 i = e % 96;
        m->ReadPagePart(&b, fs.EAMPageNo(e / 96), 1, kCrvPageHeaderSize + i / 4);
        if ((b >> (2 * (i % 4))) & 2) {
          EXPECT_TRUE(fs.IsSystemPage(e) || used.count(e)) << e;
        }
      }
    };
    for (int i = 0; i < 600; ++i) allocate();
    ASSERT_GT(m->GetPageCount(), 3 * 192);
    verify();

    std::vector<Int32> freed;
    for (Int32 p : std::vector<Int32>(used.begin(), used.end()))
      if (p % 3 == 0) freed.push_back(p);
    for (Int32 p : freed) {
      m->FreePage(p);
      used.erase(p);
    }
    verify();
    // Freed pages and those beyond the last used page are taken before the file grows.
    const Int32 count = m->GetPageCount();
    const Int32 lastUsed = m->GetHeader().LastUsedPage;
    for (std::size_t i = 0; i < freed.size(); ++i) {
      const Int32 p = allocate();
      EXPECT_TRUE(p > lastUsed || std::find(freed.begin(), freed.end(), p) != freed.end()) << p;
    }
    EXPECT_EQ(m->GetPageCount(), count);
    verify();

    // Freed from the top, the file shrinks by whole grow steps and keeps less than a step.
    while (!used.empty()) {
      const Int32 top = *used.rbegin();
      const Int32 step = fs.GrowStep();
      m->FreePage(top);
      used.erase(top);
      EXPECT_LT(m->GetHeader().PageCount - m->GetHeader().LastUsedPage - 1, step);
    }
    verify();
    EXPECT_EQ(m->GetHeader().LastUsedPage, -1);
  }
}

// ---- Locks between handles and processes ---------------------------------------------

TEST_F(CrvDiskPages, LocksAreSeenAcrossHandles) {
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kNoPassword, 8, 4096);
    CommitNewPage(*m, 1);
  }
  auto a = NewManager();
  auto b = NewManager();
  EXPECT_TRUE(Open(*a, Path(), kNoPassword, true).MultiUser);
  Open(*b, Path(), kNoPassword, true);

  AddPage(*b, 2);
  ASSERT_TRUE(a->TryLockDatabase());
  EXPECT_FALSE(b->TryLockDatabase());
  EXPECT_TRUE(a->TryLockDatabase());  // nests
  EXPECT_TRUE(a->UnlockDatabase());
  EXPECT_FALSE(b->TryLockDatabase());
  ExpectCrvError([&] { b->CommitSessionPages(0); }, 20213, u"Database is locked - Native error: 20213");
  EXPECT_EQ(b->DatabaseLockCount(), 0);
  EXPECT_TRUE(a->UnlockDatabase());
  EXPECT_TRUE(b->TryLockDatabase());
  EXPECT_TRUE(b->UnlockDatabase());
  b->CommitSessionPages(0);

  EXPECT_TRUE(a->LockTables());
  EXPECT_FALSE(b->LockTables());
  EXPECT_TRUE(a->UnlockTables());
  EXPECT_TRUE(a->LockPageByte(2, 100));
  EXPECT_TRUE(b->IsPageByteLocked(2, 100));
  EXPECT_TRUE(b->IsPageRegionLocked(2, 90, 20));
  EXPECT_FALSE(b->IsPageRegionLocked(2, 101, 20));
  EXPECT_TRUE(a->IsPageByteLocked(2, 100));  // the same handle is refused too
  EXPECT_TRUE(a->UnlockPageByte(2, 100));
  EXPECT_FALSE(b->IsPageByteLocked(2, 100));

  EXPECT_EQ(a->GetNextObjectID(), 1);
  EXPECT_EQ(b->GetNextObjectID(), 2);
  EXPECT_EQ(a->GetNextObjectID(), 3);
  EXPECT_TRUE(a->LockNextObjectID());
  ExpectCrvError([&] { b->GetNextObjectID(); }, 30401, u"Cannot get NextObjectID. File area is Locked. - Native error: 30401");
  EXPECT_TRUE(a->UnlockNextObjectID());
}

// In multi-user mode a cached page is checked against the file when asked to: another
// process's committed change is seen.
TEST_F(CrvDiskPages, MultiUserRefreshSeesOtherCommits) {
  Int32 no = 0;
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kSecret, 8, 4096);
    no = CommitNewPage(*m, 1);
  }
  auto a = NewManager();
  auto b = NewManager();
  Open(*a, Path(), kSecret, true);
  Open(*b, Path(), kSecret, true);
  EXPECT_TRUE(PageHolds(*b, no, 1));
  ChangePage(*a, no, 2);
  a->CommitSessionPages(0);
  EXPECT_TRUE(PageHolds(*b, no, 1));        // the cached copy, unchecked
  EXPECT_TRUE(PageHolds(*b, no, 2, true));  // checked against the file
  TCrvPage* page = b->GetPage(0, no, false, kCrvPageTypeTableRecord);
  EXPECT_EQ(page->GetChangeCounter(), b->ReadPageCounter(no));
  b->ReleasePage(page);
}

// A full cache of a shared file drops and reads pages all the time. Another process's
// commit must be seen by a checked read of each page, whichever way it was kept when the
// change came: still cached, evicted a while ago, or the page evicted last (whose entry the
// cache's list has not closed yet), and also when the change reaches a page the reader then
// reads back into the place just freed.
TEST_F(CrvDiskPages, MultiUserFullCacheSeesOtherCommitsOfEveryPage) {
  constexpr Int32 kPages = 12;
  std::vector<Int32> pages;
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kNoPassword, 8, 1024);
    for (Int32 i = 0; i < kPages; ++i) pages.push_back(CommitNewPage(*m, static_cast<Byte>(i + 1)));
  }
  auto a = NewManager();
  auto b = NewManager();
  Open(*a, Path(), kNoPassword, true);
  Open(*b, Path(), kNoPassword, true);
  b->MaxCachedPages = 4;
  // Reads of b before a's change, and the pages a then changes.
  struct TCase {
    const char* Name;
    std::vector<Int32> Reads;
    std::vector<Int32> Changed;
  };
  const std::vector<TCase> cases = {
      {"cached when changed", {0, 1, 2, 3}, {2}},
      {"evicted when changed", {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}},
      {"the page evicted last", {5, 6, 7, 8, 9}, {5}},
      {"cached and evicted ones at once", {10, 11, 0, 1, 2}, {10, 11, 2, 3}},
      {"every page", {3, 9, 4, 8, 5, 7, 6}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  std::vector<Byte> marker(kPages);
  for (Int32 i = 0; i < kPages; ++i) marker[static_cast<std::size_t>(i)] = static_cast<Byte>(i + 1);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const Int32 k : c.Reads)
      ASSERT_TRUE(PageHolds(*b, pages[static_cast<std::size_t>(k)], marker[static_cast<std::size_t>(k)], true)) << k;
    EXPECT_LE(b->CachedPageCount(), 5);
    for (const Int32 k : c.Changed) {
      Byte& m = marker[static_cast<std::size_t>(k)];
      m = static_cast<Byte>(m + 100);
      ChangePage(*a, pages[static_cast<std::size_t>(k)], m);
    }
    a->CommitSessionPages(0);
    // Every page, in an order that evicts and reads back: each checked read gives the
    // committed bytes.
    for (Int32 k = kPages - 1; k >= 0; --k)
      EXPECT_TRUE(PageHolds(*b, pages[static_cast<std::size_t>(k)], marker[static_cast<std::size_t>(k)], true)) << k;
    for (Int32 k = 0; k < kPages; ++k)
      EXPECT_TRUE(PageHolds(*b, pages[static_cast<std::size_t>(k)], marker[static_cast<std::size_t>(k)], true)) << k;
    EXPECT_LE(b->CachedPageCount(), 5);
  }
}

// While the session reads a table under a lock with a recorded version, pages it
// validated under that version are taken from the cache; a new version checks them again.
TEST_F(CrvDiskPages, TableVersionVouchesForCachedPages) {
  Int32 no = 0;
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kNoPassword, 8, 4096);
    no = CommitNewPage(*m, 1);
  }
  Int32 version = 7;
  auto a = NewManager();
  auto b = NewManager();
  Open(*a, Path(), kNoPassword, true);
  Open(*b, Path(), kNoPassword, true);
  auto versions = std::make_unique<Versions>();
  versions->Current = &version;
  b->SetTablePagesVersions(std::move(versions));
  EXPECT_TRUE(PageHolds(*b, no, 1, true));
  ChangePage(*a, no, 2);
  a->CommitSessionPages(0);
  EXPECT_TRUE(PageHolds(*b, no, 1, true));  // vouched for by version 7
  version = 8;
  EXPECT_TRUE(PageHolds(*b, no, 2, true));
  version = -1;  // no table read under a lock: every page is checked
  ChangePage(*a, no, 3);
  a->CommitSessionPages(0);
  EXPECT_TRUE(PageHolds(*b, no, 3, true));
}

// A full cache hands the object of a page it frees to the next page it reads or makes.
// Nothing the object held for its previous page holds for the new one: a table version
// that vouched for the previous page's bytes must not vouch for a page read without one.
TEST_F(CrvDiskPages, ReusedPageObjectCarriesNoVersionOver) {
  std::vector<Int32> pages;
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kNoPassword, 8, 4096);
    for (Byte marker = 1; marker <= 3; ++marker) pages.push_back(CommitNewPage(*m, marker));
  }
  Int32 version = 7;
  auto a = NewManager();
  auto b = NewManager();
  Open(*a, Path(), kNoPassword, true);
  Open(*b, Path(), kNoPassword, true);
  auto versions = std::make_unique<Versions>();
  versions->Current = &version;
  b->SetTablePagesVersions(std::move(versions));
  b->MaxCachedPages = 1;
  EXPECT_TRUE(PageHolds(*b, pages[0], 1, true));  // validated under version 7
  version = -1;
  EXPECT_TRUE(PageHolds(*b, pages[1], 2, true));  // the first page leaves the cache
  EXPECT_TRUE(PageHolds(*b, pages[2], 3, true));  // read into the first page's object
  EXPECT_EQ(b->CachedPageCount(), 1);
  ChangePage(*a, pages[2], 9);
  a->CommitSessionPages(0);
  version = 7;  // never validated under it: read again
  EXPECT_TRUE(PageHolds(*b, pages[2], 9, true));
}

// ... and a page the store was told to write plain (a page of an internal file) does not
// make a new page in its object go to an encrypted file plain.
TEST_F(CrvDiskPages, ReusedPageObjectIsWrittenEnciphered) {
  auto m = NewManager();
  m->CreateDatabase(Path(), kSecret, 8, 1024);
  const Int32 first = CommitNewPage(*m, 1);
  const Int32 second = CommitNewPage(*m, 2);
  m->CloseDatabase();
  Open(*m, Path(), kSecret);
  m->MaxCachedPages = 1;
  TCrvPage* page = m->GetPage(0, first, false, kCrvPageTypeTableRecord);
  page->Encrypt = false;
  m->ReleasePage(page);
  EXPECT_TRUE(PageHolds(*m, second, 2));  // the first page leaves the cache
  const Int32 added = CommitNewPage(*m, 5);
  const std::vector<Byte> bytes = FileBytes(*m);
  const auto at = static_cast<std::size_t>(m->GetPagePosition(added)) + kCrvPageHeaderSize;
  ASSERT_LE(at + 64, bytes.size());
  Int32 plain = 0;
  for (std::size_t i = 0; i < 64; ++i) plain += bytes[at + i] == static_cast<Byte>(5 + i * 7) ? 1 : 0;
  EXPECT_LT(plain, 8);  // enciphered, not the plain pattern
  m->CloseDatabase();
  Open(*m, Path(), kSecret);
  EXPECT_TRUE(PageHolds(*m, added, 5));
}

// A page committed by one session replaces the copy another session had read before.
TEST_F(CrvDiskPages, CommittedPageReplacesOtherCachedCopies) {
  auto m = NewManager();
  m->CreateDatabase(Path(), kNoPassword, 8, 4096);
  const Int32 no = CommitNewPage(*m, 1);
  ChangePage(*m, no, 2, 0);
  TCrvPage* other = m->GetPage(1, no, false, kCrvPageTypeTableRecord);  // read from the file
  EXPECT_TRUE(Holds(other, 1));
  m->ReleasePage(other);
  m->CommitSessionPages(0);
  other = m->GetPage(1, no, false, kCrvPageTypeTableRecord);
  EXPECT_TRUE(Holds(other, 2));
  m->ReleasePage(other);
}

struct DesignModeOn {
  DesignModeOn() { SetCrvDesignMode(true); }
  ~DesignModeOn() { SetCrvDesignMode(false); }
};

// In design mode the file stays closed between operations, and a header changed by
// another program in the middle of its commit is not overwritten.
TEST_F(CrvDiskPages, DesignModeKeepsTheFileClosed) {
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kNoPassword, 8, 4096);
  }
  const DesignModeOn designMode;
  auto m = NewManager();
  Open(*m, Path());
  EXPECT_TRUE(m->IsOpen());
  EXPECT_FALSE(m->GetDatabaseFile().IsOpen);
  const Int32 no = CommitNewPage(*m, 4);
  EXPECT_FALSE(m->GetDatabaseFile().IsOpen);
  EXPECT_TRUE(PageHolds(*m, no, 4));
  auto bytes = ReadFileBytes(Path());
  bytes[38] += 5;  // change counter
  bytes[42] = 1;   // commit state: being written
  WriteFileBytes(Path(), bytes);
  ExpectCrvError([&] { m->WriteHeader(true); }, 20196,
                 u"Cannot write changes. Database file was modified by external application - Native error: 20196");
  m->WriteHeader(false);
  EXPECT_FALSE(m->GetDatabaseFile().IsOpen);
}

TEST(CrvDiskPageTypes, NamesAndChecks) {
  const char16_t* names[] = {u"Unknown Page",          u"Empty Page",          u"EAM Page",
                             u"PFS Page",              u"FileSystemDirectory Page", u"ActiveSessionList Page",
                             u"TableList Page",        u"TableLocks Page",     u"TableMetaData Page",
                             u"TableMostUpdated Page", u"TableRecord Page",    u"TableBlob Page",
                             u"TableIndex Page"};
  for (Word type = 0; type <= 12; ++type) EXPECT_EQ(GetPageTypeName(type), names[type]);
  ExpectCrvError([] { GetPageTypeName(13); }, 30382, u"Unknown Page Type: (13) - Native error: 30382");
  CheckPageType(3, 3, 1);
  ExpectCrvError([] { CheckPageType(10, 12, 30423); }, 30423,
                 u"Wrong page type. Found 'TableRecord Page', but expecting: 'TableIndex Page' - Native error: 30423");
  EXPECT_EQ(TCrvDiskPageManager::NextPageCounter(5), 6);
  EXPECT_EQ(TCrvDiskPageManager::NextPageCounter(kCrvMaxPageCounter), 0);
}

TEST_F(CrvDiskPages, ReadOnlyFileOpensReadOnlyAndLeavesTheCounter) {
  {
    auto m = NewManager();
    m->CreateDatabase(Path(), kNoPassword, 8, 4096);
    EXPECT_EQ(m->GetNextObjectID(), 1);
  }
  ASSERT_TRUE(os::SetFileAttributes(Path(), os::kAttrReadOnly));
  const auto before = ReadFileBytes(Path());
  auto m = NewManager();
  const OpenFlags flags = Open(*m, Path(), kNoPassword, true);
  EXPECT_TRUE(flags.ReadOnly);
  EXPECT_FALSE(flags.MultiUser);
  const Int32 id = m->GetNextObjectID();
  EXPECT_GE(id, 2);
  EXPECT_LE(id, 2 + 9999);
  EXPECT_EQ(ReadFileBytes(Path()), before);
  m->CloseDatabase();
  os::SetFileAttributes(Path(), os::kAttrNormal);
}

// A database appended to another file is found behind it; every position shifts.
TEST_F(CrvDiskPages, DatabaseInsideALargerFile) {
  {
    auto m = NewManager();
    m->CreateDatabase(Path(u"inner.db"), kSecret, 8, 4096);
    CommitNewPage(*m, 0x33);
  }
  std::vector<Byte> outer(12345, 0xEE);
  const auto inner = ReadFileBytes(Path(u"inner.db"));
  outer.insert(outer.end(), inner.begin(), inner.end());
  WriteFileBytes(Path(), outer);

  auto m = NewManager();
  Open(*m, Path(), kSecret);
  EXPECT_EQ(m->BaseOffset(), 12345);
  EXPECT_EQ(m->LockBlockPosition(), 12345 + 356);
  EXPECT_EQ(m->FirstPagePosition(), 12345 + 380);
  EXPECT_TRUE(PageHolds(*m, 2, 0x33));
  const Int32 next = CommitNewPage(*m, 0x44);
  EXPECT_EQ(m->GetNextObjectID(), 1);
  m->CloseDatabase();
  const auto after = ReadFileBytes(Path());
  EXPECT_EQ(Slice(after, 0, 12345), std::vector<Byte>(12345, 0xEE));
  EXPECT_EQ(I32At(after, 12345 + 376), 1);
  Open(*m, Path(), kSecret);
  EXPECT_TRUE(PageHolds(*m, next, 0x44));
}

constexpr char kChildVariable[] = "ALTROVO_DISK_LOCK_CHILD";

// Runs this test program again with only the probe below; its exit code tells whether the
// database lock byte of the file was locked (10) or free (20). -1 when it did not end in
// time.
int ProbeFromAnotherProcess(const UnicodeString& path) {
  return fw::testing::RunTestChild("CrvDiskLockChild.Probe", kChildVariable, fw::ToUtf8(path));
}

TEST_F(CrvDiskPages, DatabaseLockIsSeenByAnotherProcess) {
  auto m = NewManager();
  m->CreateDatabase(Path(), kNoPassword, 8, 4096);
  m->CloseDatabase();
  Open(*m, Path(), kNoPassword, true);
  ASSERT_TRUE(m->TryLockDatabase());
  EXPECT_EQ(ProbeFromAnotherProcess(Path()), 10);
  ASSERT_TRUE(m->UnlockDatabase());
  EXPECT_EQ(ProbeFromAnotherProcess(Path()), 20);
}

// The other side of DatabaseLockIsSeenByAnotherProcess: acts only in the process it starts.
TEST(CrvDiskLockChild, Probe) {
#ifdef _WIN32
  const wchar_t* value = _wgetenv(L"ALTROVO_DISK_LOCK_CHILD");
  if (!value) GTEST_SKIP() << "runs as the child of DatabaseLockIsSeenByAnotherProcess";
  const UnicodeString path(reinterpret_cast<const char16_t*>(value));
#else
  const char* value = std::getenv(kChildVariable);
  if (!value) GTEST_SKIP() << "runs as the child of DatabaseLockIsSeenByAnotherProcess";
  const UnicodeString path = fw::FromUtf8(value);
#endif
  int code = 30;
  try {
    TCrvDatabaseFile file;
    file.OpenFile(path, kCrvAccessReadWrite, kCrvShareReadWrite);
    code = file.IsByteLocked(360) ? 10 : 20;
    file.CloseFile();
  } catch (...) {
  }
  std::_Exit(code);
}

// ---- Fuzzed prefix -------------------------------------------------------------------

// Damaged, foreign and truncated files (and damaged free-space pages) give the engine's
// error, never an overrun, a hang or an unbounded allocation (the sanitizers watch);
// whatever opens without asking for repair can be read and written. Each file as many
// rounds as fit in its time, at least four of each kind of damage, at most 300.
TEST_F(CrvDiskPages, MutatedPrefixGivesTheEngineError) {
  for (const TCrvPassword& password : {kNoPassword, kSecret}) {
    fw::os::testing::TRoundBudget rounds(std::chrono::milliseconds(1500), 24, 300);
    {
      auto m = NewManager();
      m->CreateDatabase(Path(u"seed.db"), password, 8, 512);
      for (int i = 0; i < 3; ++i) CommitNewPage(*m, static_cast<Byte>(i));
    }
    const auto seed = ReadFileBytes(Path(u"seed.db"));
    std::mt19937 random(password.Password.empty() ? 1u : 2u);
    int opened = 0;
    while (rounds.Next()) {
      const int round = rounds.Round();
      auto bytes = seed;
      const int kind = round % 6;
      if (kind == 0) {
        bytes.resize(random() % 420);
      } else if (kind == 5) {  // the free-space pages (plain in every file)
        for (int i = 0; i < 3; ++i) bytes[380 + random() % 1024] = static_cast<Byte>(random());
      } else {
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
          const std::size_t at = kind == 1 ? 16 + random() % 28 : random() % 384;
          bytes[at] = static_cast<Byte>(kind == 2 ? bytes[at] ^ (1u << (random() % 8)) : random());
        }
      }
      WriteFileBytes(Path(), bytes);
      auto m = NewManager();
      try {
        if (Open(*m, Path(), password).NeedsRepair) continue;
        ++opened;
        for (Int32 p = 2; p < 5; ++p) {
          try {
            TCrvPage* page = m->GetPage(0, p, false, kCrvPageTypeAny);
            m->ReleasePage(page);
          } catch (const ECrvException&) {
          }
        }
        m->GetNextObjectID();
        const Int32 no = CommitNewPage(*m, 7);
        m->ScheduleFreePage(0, no);
        m->CommitSessionPages(0);
      } catch (const ECrvException& e) {
        EXPECT_GT(e.NativeError, 0);
      }
    }
    EXPECT_GT(opened, 0);
  }
}

}  // namespace
}  // namespace crv::testing
