/*
 * Tests contents stored as chains of fixed-size pages, through two kinds of file handle. The
 * transacted tests write under a session number, commit or roll back through the page store, and
 * then compare what handles read with the raw committed page bytes. The direct-access tests open
 * one disk file through two page managers, so that writes and byte locks made by one are observed
 * by the other. Both halves also damage page links and content headers on purpose and expect an
 * engine error or bounded results, not an endless walk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/core/tests/TestData.h"
#include "dbengine/storage/CrvInternalFiles.h"
#include "dbengine/storage/tests/CrvTestDiskFile.h"
#include "dbengine/storage/tests/CrvTestPageStore.h"

namespace crv::testing::internal_files {
namespace {

constexpr Word kType = 8;
constexpr Int32 kD = 512 - 40;  // page data size of the test store

// Reads the whole content as the given session sees it. The buffer is sized from
// GetUncompressedSize for that same session, so a session with uncommitted changes gets its own
// length as well as its own bytes.
Bytes Content(TCrvInternalDBTransactedAccessFile& f, Int32 session) {
  Bytes out(static_cast<std::size_t>(f.GetUncompressedSize(session)));
  f.ReadFile(session, out.data(), true, static_cast<Int32>(out.size()));
  return out;
}

// The page numbers of the chain, read straight from the committed store.
std::vector<Int32> StoredChain(const TTestPageStore& store, Int32 start) {
  std::vector<Int32> chain;
  // The loop has no step expression because the memcpy in the body overwrites p with the next
  // link. A link of -1 ends the chain, and the limit of 100 pages keeps a looping chain from
  // running for ever.
  for (Int32 p = start; p != -1 && chain.size() < 100;) {
    chain.push_back(p);
    const auto& bytes = store.Stored.at(p);
    // The link to the next page is the 4-byte value at offset 10 of the 40-byte page header.
    std::memcpy(&p, bytes.data() + 10, 4);
  }
  return chain;
}

struct CrvTransactedFile : ::testing::Test {
  TTestPageStore store;
  TCrvInternalDBTransactedAccessFile file{&store, kType};

  // Creates, writes and commits under session 0. The commit has to come before the return because
  // StoredChain and the raw page checks look only at store.Stored. The returned start page number
  // is what another handle needs to open the same file.
  Int32 CreateCommitted(const Bytes& content, Byte algorithm = kCompressionNone) {
    file.CreateFile(0);
    file.WriteFile(0, content.data(), 6, algorithm, static_cast<Int32>(content.size()));
    store.CommitSessionPages(0);
    return file.GetStartPageNo();
  }
};

TEST_F(CrvTransactedFile, NewFileIsOnePageWithEmptyContentHeader) {
  const Int32 start = CreateCommitted({});
  ASSERT_EQ(StoredChain(store, start).size(), 1u);
  const auto& page = store.Stored.at(start);
  EXPECT_EQ(page[8], kType);  // page type
  // The content header directly follows the 40-byte page header: its own length of 10, then stored
  // size 0, uncompressed size 0 and algorithm 0.
  const Byte header[10] = {10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(page.data() + 40, header, 10), 0);
  EXPECT_TRUE(Content(file, 0).empty());
}

TEST_F(CrvTransactedFile, ChangesAreSeenByOthersAtCommitAndGoneAtRollback) {
  const Bytes first = TextLike(300, 1);
  CreateCommitted(first);

  const Bytes second = TextLike(1500, 2);  // grows to four pages
  // With the 10-byte content header this is 1510 bytes, and 1510 / 472 rounds up to 4 pages. The
  // first content took 310 bytes and so one page.
  file.WriteFile(0, second.data(), 0, kCompressionNone, static_cast<Int32>(second.size()));
  EXPECT_EQ(Content(file, 0), second);
  EXPECT_EQ(Content(file, 1), first);  // another session still sees the committed one
  store.CommitSessionPages(0);
  EXPECT_EQ(Content(file, 1), second);

  const Bytes third = TextLike(10, 3);  // cuts the chain back to one page
  file.WriteFile(1, third.data(), 0, kCompressionNone, static_cast<Int32>(third.size()));
  EXPECT_EQ(Content(file, 1), third);
  // The rollback must undo the shortened chain as well as the bytes: the three pages that session
  // 1 cut off stay linked, and none of them reaches store.Freed.
  store.RollbackSessionPages(1);
  EXPECT_EQ(Content(file, 0), second);
  EXPECT_EQ(StoredChain(store, file.GetStartPageNo()).size(), 4u);
  EXPECT_TRUE(store.Freed.empty());
}

TEST_F(CrvTransactedFile, ChainGrowsAndShrinksByWholePages) {
  const Int32 start = CreateCommitted(Bytes(static_cast<std::size_t>(kD - 10), 0xAA));  // exactly one page
  EXPECT_EQ(StoredChain(store, start).size(), 1u);

  Bytes grown(static_cast<std::size_t>(2 * kD), 0);
  // Neighbouring bytes differ by 7 modulo 256, so an error of one position at a page boundary
  // shows up. For example, grown[461] is 155 and grown[462] is 162.
  for (std::size_t i = 0; i < grown.size(); ++i) grown[i] = static_cast<Byte>(i * 7);
  file.WriteFile(0, grown.data(), 0, kCompressionNone, static_cast<Int32>(grown.size()));
  store.CommitSessionPages(0);
  const std::vector<Int32> chain = StoredChain(store, start);
  ASSERT_EQ(chain.size(), 3u);  // ceil((2D + 10) / D)
  // Content byte D - 10 opens the second page; the first page holds D - 10 bytes after the
  // header.
  EXPECT_EQ(store.Stored.at(chain[1])[40], grown[kD - 10]);
  EXPECT_EQ(store.Stored.at(chain[0])[40 + kD - 1], grown[kD - 11]);
  // Page indexes count from zero, so index 2 is the third and last page of this chain.
  EXPECT_EQ(file.GetNthPage(0, 2), chain[2]);

  // Five bytes plus the header fit in one page again. The start page must stay the same, since it
  // is the number by which the file is opened, and the two pages behind it are freed in chain
  // order.
  file.WriteFile(0, grown.data(), 0, kCompressionNone, 5);
  store.CommitSessionPages(0);
  EXPECT_EQ(StoredChain(store, start), std::vector<Int32>{start});
  EXPECT_EQ(store.Freed, (std::vector<Int32>{chain[1], chain[2]}));
  EXPECT_EQ(Content(file, 0), Bytes(grown.begin(), grown.begin() + 5));
}

// A content that stays within one page (a table header rewritten at every post) is
// rewritten in that page: sizes and bytes exact, longer, shorter and empty, compressed or
// not, seen by another session only at commit, the chain never longer or shorter.
TEST_F(CrvTransactedFile, OnePageContentIsRewrittenInItsPage) {
  Bytes committed = TextLike(100, 4);
  const Int32 start = CreateCommitted(committed);
  // Stored plain, 3000 bytes plus the header would need 7 pages. The repeating pattern of three
  // letters compresses well enough to stay in one.
  Bytes repeated(3000, 0);
  for (std::size_t i = 0; i < repeated.size(); ++i) repeated[i] = static_cast<Byte>('a' + i % 3);
  struct Case {
    Bytes content;
    Byte algorithm;
  };
  // The first case fills the page exactly: 462 content bytes and 10 header bytes make 472. The
  // order also matters, since each case rewrites the result of the one before, so the page goes
  // from full to short to empty to compressed and back to plain.
  const std::vector<Case> cases = {{TextLike(kD - 10, 5), kCompressionNone},
                                   {TextLike(3, 6), kCompressionNone},
                                   {Bytes{}, kCompressionNone},
                                   {repeated, kCompressionZlib},
                                   {TextLike(50, 7), kCompressionNone}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.size());
    // Session 1 writes while session 0 reads, so the two checks that follow tell the private copy
    // from the committed one.
    file.WriteFile(1, c.content.data(), 6, c.algorithm, static_cast<Int32>(c.content.size()));
    EXPECT_EQ(Content(file, 1), c.content);
    EXPECT_EQ(Content(file, 0), committed);
    store.CommitSessionPages(1);
    // Becomes the content that session 0 must still see while the next case is uncommitted.
    committed = c.content;
    EXPECT_EQ(Content(file, 0), committed);
    EXPECT_EQ(StoredChain(store, start), std::vector<Int32>{start});
    const auto& page = store.Stored.at(start);
    // Offsets are from the start of the page: header length at 40, stored size at 41, uncompressed
    // size at 45, algorithm at 49, content from 50.
    Int32 stored = 0, uncompressed = 0;
    std::memcpy(&stored, page.data() + 41, 4);
    std::memcpy(&uncompressed, page.data() + 45, 4);
    EXPECT_EQ(page[40], 10);
    EXPECT_EQ(uncompressed, static_cast<Int32>(c.content.size()));
    EXPECT_EQ(page[49], c.algorithm);
    if (c.algorithm == kCompressionNone) {
      EXPECT_EQ(stored, static_cast<Int32>(c.content.size()));
      EXPECT_TRUE(std::equal(c.content.begin(), c.content.end(), page.begin() + 50));
    } else {
      // A compressed size has no fixed value to compare with, so the test only requires it to be
      // below the 462 content bytes of the first page.
      EXPECT_LT(stored, kD - 10);
    }
  }
  EXPECT_TRUE(store.Freed.empty());
}

TEST_F(CrvTransactedFile, DeletedFileFreesItsWholeChainAtCommit) {
  const Int32 start = CreateCommitted(TextLike(1000, 8));
  const std::vector<Int32> chain = StoredChain(store, start);
  ASSERT_EQ(chain.size(), 3u);
  // The handle closes at once, but the pages belong to the committed state until session 1
  // commits. The 1000 bytes and their header take 1010 / 472, rounded up to 3 pages.
  file.DeleteFile(1);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(store.Freed.empty());  // only at commit
  store.CommitSessionPages(1);
  EXPECT_EQ(store.Freed, chain);
}

TEST_F(CrvTransactedFile, CompressedContentRecordsBothSizesAndReadsBackExactly) {
  const Bytes text = TextLike(6000, 4);
  for (const Byte algorithm : {kCompressionZlib, kCompressionBZip, kCompressionPPM}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    TCrvInternalDBTransactedAccessFile f(&store, kType);
    f.CreateFile(0);
    f.WriteFile(0, text.data(), 5, algorithm, static_cast<Int32>(text.size()));
    store.CommitSessionPages(0);
    const auto& page = store.Stored.at(f.GetStartPageNo());
    Int32 stored = 0, uncompressed = 0;
    std::memcpy(&stored, page.data() + 41, 4);
    std::memcpy(&uncompressed, page.data() + 45, 4);
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 6000);
    EXPECT_EQ(uncompressed, 6000);
    EXPECT_EQ(page[49], algorithm);
    // The chain length follows from the stored, compressed size and not from the 6000 bytes of
    // text.
    EXPECT_EQ(StoredChain(store, f.GetStartPageNo()).size(),
              static_cast<std::size_t>(InternalFilePageCount(stored, kD)));

    Bytes prefix(100);
    // A second handle knows only the start page number, so sizes and algorithm have to come from
    // the stored header. Asking for 100 of the 6000 bytes must give the start of the decompressed
    // text.
    TCrvInternalDBTransactedAccessFile reader(&store, kType);
    reader.Open(f.GetStartPageNo());
    reader.ReadFile(1, prefix.data(), true, 100);
    EXPECT_EQ(prefix, Bytes(text.begin(), text.begin() + 100));
    EXPECT_EQ(reader.ReadContent(1, true), text);
  }
}

TEST_F(CrvTransactedFile, ErrorsOfUseName) {
  TCrvInternalDBTransactedAccessFile closed(&store, kType);
  Bytes b(4);
  ExpectCrvError([&] { closed.ReadFile(0, b.data(), true, 1); }, 30389,
                 u"Cannot perform this operation (ReadFile) on closed internal file - Native error: 30389");
  ExpectCrvError([&] { closed.ResetFirstPage(0); }, 20301, u"Invalid page number - Native error: 20301");

  CreateCommitted(TextLike(20));
  ExpectCrvError([&] { file.CreateFile(0); }, 30383,
                 u"Cannot create Internal file. File already exists. StartPageNo=0 - Native error: 30383");
  // The content is 20 bytes long, so a request for 21 is refused and not cut short.
  EXPECT_EQ(Raised([&] { file.ReadFile(0, b.data(), true, 21); }).NativeError, 30387);
  ExpectCrvError([&] { file.GetNthPage(0, 3); }, 20300,
                 u"Error getting 0-th table file page. Probably database is corrupted and needs repair. - Native "
                 u"error: 20300");
}

// A committed file whose stored first page (or chain) is then changed by hand, read by a
// fresh store so that nothing cached hides the change.
struct CrvDamagedInternalFile : CrvTransactedFile {
  Int32 start = -1;
  std::vector<Int32> chain;
  // 1200 bytes plus the header make 1210, which takes 3 pages. This gives the damage tests a
  // middle and a last page to work with.
  void SetUp() override {
    start = CreateCommitted(TextLike(1200, 9));
    chain = StoredChain(store, start);
  }
  // Returns the error raised while reading the damaged file. Open runs outside Raised, so an
  // exception from it would fail the test; the damage is expected to surface in ReadContent.
  Raise Read() {
    TTestPageStore fresh;
    fresh.Allocated = store.Allocated;
    fresh.Stored = store.Stored;
    TCrvInternalDBTransactedAccessFile f(&fresh, kType);
    f.Open(start);
    return Raised([&] { f.ReadContent(0, true); });
  }
  // Overwrites four bytes of a committed page directly, past any session or commit. The offset
  // counts from the start of the page, header included.
  void Put(Int32 page, std::size_t at, Int32 value) { std::memcpy(store.Stored.at(page).data() + at, &value, 4); }
};

TEST_F(CrvDamagedInternalFile, SizesThatNoWriterRecordsAreRefused) {
  struct Case {
    const char* what;
    std::size_t at;
    Int32 value;
    Int32 code;
  };
  const Case cases[] = {
      {"negative stored size", 41, -5, 30384},
      {"negative uncompressed size", 45, -1, 30384},
      {"uncompressed beyond stored", 45, 1201, 30384},
      {"stored beyond the chain", 41, 1 << 30, 30388},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a healthy page; without restoring this copy, one case could raise the
    // error expected of another.
    const auto saved = store.Stored.at(start);
    Put(start, c.at, c.value);
    // Raises the uncompressed size along with the stored one, so that the two agree and the only
    // thing wrong is a chain too short for them.
    if (c.at == 41 && c.value > 0) Put(start, 45, c.value);
    EXPECT_EQ(Read().NativeError, c.code);
    store.Stored.at(start) = saved;
  }
  store.Stored.at(start)[49] = 9;  // unknown algorithm
  EXPECT_EQ(Read().NativeError, 30384);
  store.Stored.at(start)[49] = kCompressionZlib;  // plain bytes called compressed
  EXPECT_EQ(Read().NativeError, 20189);
}

TEST_F(CrvDamagedInternalFile, LoopingChainEndsTheWalk) {
  // The last page now points back to the first, and the two huge sizes make the read want far more
  // pages than the three that exist. Only a limit on the walk can end it.
  Put(chain.back(), 10, start);
  Put(start, 41, 1 << 30);
  Put(start, 45, 1 << 30);
  EXPECT_EQ(Read().NativeError, 30388);
  TCrvInternalDBTransactedAccessFile f(&store, kType);
  f.Open(start);
  // Going round the loop would reach a page for index 10, but the chain has only three distinct
  // pages, so the call must fail.
  EXPECT_EQ(Raised([&] { f.GetNthPage(0, 10); }).NativeError, 20300);
}

TEST_F(CrvDamagedInternalFile, ResetFirstPageMakesTheFileWritableAgain) {
  std::memset(store.Stored.at(start).data(), 0x5A, 40);  // the page header is gone
  TTestPageStore fresh;
  fresh.Allocated = store.Allocated;
  fresh.Stored = store.Stored;
  TCrvInternalDBTransactedAccessFile f(&fresh, kType);
  f.Open(start);
  EXPECT_EQ(Raised([&] { f.ReadContent(0, true); }).NativeError, 20153);
  // Has to come before the write, because the first page's header is unreadable, as the error
  // 20153 just showed. The following write of 700 bytes also needs a second page, so linking must
  // work again too.
  f.ResetFirstPage(0);
  const Bytes text = TextLike(700, 5);
  f.WriteFile(0, text.data(), 0, kCompressionNone, static_cast<Int32>(text.size()));
  fresh.CommitSessionPages(0);
  EXPECT_EQ(f.ReadContent(1, true), text);
}

TEST(CrvInternalFiles, MutatedChainsGiveTheEngineErrorOrTheirBytes) {
  for (const Byte algorithm : {kCompressionNone, kCompressionZlib, kCompressionBZip}) {
    TTestPageStore store;
    TCrvInternalDBTransactedAccessFile file(&store, kType);
    file.CreateFile(0);
    const Bytes text = TextLike(3000, 6);
    file.WriteFile(0, text.data(), 6, algorithm, static_cast<Int32>(text.size()));
    store.CommitSessionPages(0);
    const Int32 start = file.GetStartPageNo();

    // A fixed seed for each algorithm makes a failing round repeatable.
    std::mt19937 rng(1000 + algorithm);
    for (int round = 0; round < 300; ++round) {
      TTestPageStore fresh;
      fresh.Allocated = store.Allocated;
      fresh.Stored = store.Stored;
      // One to four bytes are changed in each round. Half the positions, on average, fall in 8 to
      // 49, from the page type to the algorithm byte. Each round starts from a new copy, so damage
      // does not add up.
      const int changes = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < changes; ++i) {
        auto it = fresh.Stored.begin();
        std::advance(it, static_cast<long>(rng() % fresh.Stored.size()));
        // Mostly the header fields and links, sometimes anywhere.
        const std::size_t at = rng() % 2 ? 8 + rng() % 42 : rng() % it->second.size();
        it->second[at] = static_cast<Byte>(rng());
      }
      TCrvInternalDBTransactedAccessFile f(&fresh, kType);
      f.Open(start);
      // Either outcome is accepted: some bytes within a limit of 12288, or an ECrvException.
      // Another exception type would escape and fail the test.
      try {
        const Bytes got = f.ReadContent(0, true);
        EXPECT_LE(got.size(), 3u * 512u * 8u);
      } catch (const ECrvException&) {
      }
    }
  }
}

TEST(CrvInternalFiles, PageCountAndHeaderLayout) {
  EXPECT_EQ(InternalFilePageCount(0, kD), 1);
  EXPECT_EQ(InternalFilePageCount(kD - 10, kD), 1);
  EXPECT_EQ(InternalFilePageCount(kD - 9, kD), 2);
  // Adding the 10 header bytes to the largest Int32 would overflow in 32 bits, so the count must
  // be worked out without that. 2147483657 / 8152 rounds up to 263431.
  EXPECT_EQ(InternalFilePageCount(0x7FFFFFFF, 8152), 263431);
  Byte bytes[10];
  WriteInternalFileHeader({10, 0x01020304, 0x0A0B0C0D, 2}, bytes);
  // Both sizes are stored with the lowest byte first, so 0x01020304 becomes 4, 3, 2, 1. The four
  // bytes of each size all differ, which exposes a wrong byte order.
  const Byte expected[10] = {10, 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 2};
  EXPECT_EQ(std::memcmp(bytes, expected, 10), 0);
  const TCrvInternalFileHeader back = ReadInternalFileHeader(expected);
  EXPECT_EQ(back.StoredSize, 0x01020304);
  EXPECT_EQ(back.UncompressedSize, 0x0A0B0C0D);
  EXPECT_EQ(back.Compression, 2);
}

}  // namespace
}  // namespace crv::testing::internal_files

// ---- Direct access ------------------------------------------------------------------------

namespace crv::testing::internal_files {
namespace {

constexpr Word kLocksType = 7;

struct CrvDirectFile : ::testing::Test {
  // An encrypted file: direct-access pages must still be stored plain.
  TTestDiskFile disk{4, "secret"};
  // Two managers on the same disk file stand for two independent users. They are declared after
  // disk because they are opened from it, and so they are also destroyed before it.
  std::unique_ptr<TCrvDiskPageManager> a = disk.Open();
  std::unique_ptr<TCrvDiskPageManager> b = disk.Open();

  // Commits through the first manager, then lets the creating handle go out of scope. The tests
  // reopen the file by its start page number.
  Int32 Create(Int32 size) {
    TCrvInternalDBDirectAccessFile file(a.get(), kLocksType);
    file.CreateFile(size);
    a->CommitSessionPages(-2);
    return file.GetStartPageNo();
  }
  // Reads the database file itself instead of going through page reads, so the bytes are those
  // actually stored.
  Bytes RawFile() {
    Bytes raw(static_cast<std::size_t>(a->GetDatabaseFile().GetSize()));
    a->GetDatabaseFile().ReadBuffer(raw.data(), 0, static_cast<Int32>(raw.size()));
    return raw;
  }
};

TEST_F(CrvDirectFile, WritesAreSeenAtOnceThroughAnotherHandleAndStoredPlain) {
  const Int32 size = 3 * TTestDiskFile::kDataSize;  // four pages
  const Int32 start = Create(size);
  TCrvInternalDBDirectAccessFile writer(a.get(), kLocksType), reader(b.get(), kLocksType);
  writer.Open(start);
  reader.Open(start);
  EXPECT_EQ(reader.GetSize(), size);
  EXPECT_EQ(reader.GetLoadedSize(), size);
  EXPECT_EQ(reader.GetPageList().Count(), 4);

  const Bytes text = TextLike(1000, 7);
  // This is offset 162. The first page takes 300 bytes of the text, the second 472 and the third
  // the remaining 228, so text[300] is the first byte on the second page.
  const Int32 at = TTestDiskFile::kDataSize - 10 - 300;  // spans the first three pages
  writer.DirectWriteBuffer(text.data(), 1000, at);
  Bytes seen(1000);
  // No commit comes between the write and this read through the other manager.
  EXPECT_EQ(reader.DirectReadBuffer(seen.data(), 1000, at), 1000);
  EXPECT_EQ(seen, text);

  // Content byte D - 10 is the first data byte of the second page, in the file as written.
  const Int32 secondPage = reader.GetPageList()[1];
  const Bytes raw = RawFile();
  EXPECT_EQ(raw[static_cast<std::size_t>(a->GetPagePosition(secondPage) + 40)], text[300]);

  // Reads stop at the end of the chain, not of the stored size.
  Bytes tail(1000);
  // Four pages hold 4 * 472 - 10 = 1878 content bytes, so a read starting at 1416 returns the 462
  // that are left. Writes are bounded by the recorded size instead: 1406 + 11 is one byte too
  // many.
  EXPECT_EQ(reader.DirectReadBuffer(tail.data(), 1000, size), 4 * TTestDiskFile::kDataSize - 10 - size);
  ExpectCrvError([&] { writer.DirectWriteBuffer(text.data(), 11, size - 10); }, 20158,
                 u"Cannot write after end of file. FileSize=1416. Position=1406, Count=11 - Native error: 20158");
  EXPECT_EQ(Raised([&] { reader.LockByte(size + 1); }).NativeError, 20159);
}

TEST_F(CrvDirectFile, OnePageFileOffersItsWholePage) {
  const Int32 start = Create(12);
  TCrvInternalDBDirectAccessFile file(a.get(), kLocksType);
  file.Open(start);
  EXPECT_EQ(file.GetSize(), 12);
  // Although only 12 bytes were asked for, the loaded size covers the rest of the page, 462 bytes.
  // The last offset that can be locked is therefore 461, and 462 is refused.
  EXPECT_EQ(file.GetLoadedSize(), TTestDiskFile::kDataSize - 10);
  EXPECT_TRUE(file.LockByte(TTestDiskFile::kDataSize - 11));
  EXPECT_TRUE(file.UnlockByte(TTestDiskFile::kDataSize - 11));
  EXPECT_EQ(Raised([&] { file.LockByte(TTestDiskFile::kDataSize - 10); }).NativeError, 20159);
}

TEST_F(CrvDirectFile, ByteLocksAcrossHandlesAndPageBoundaries) {
  const Int32 start = Create(2 * TTestDiskFile::kDataSize);
  TCrvInternalDBDirectAccessFile mine(a.get(), kLocksType), theirs(b.get(), kLocksType);
  mine.Open(start);
  theirs.Open(start);
  const Int32 boundary = TTestDiskFile::kDataSize - 10;  // first byte of the second page
  ASSERT_TRUE(mine.LockByte(boundary + 5));
  EXPECT_FALSE(theirs.LockByte(boundary + 5));
  EXPECT_TRUE(theirs.IsByteLocked(boundary + 5));
  // The locked byte is 467. A region of 26 bytes from 442 ends on it, and one of 25 ends at 466.
  // Both start on the first page and end on the second, so the check has to cross the boundary.
  EXPECT_TRUE(theirs.IsRegionLocked(boundary - 20, 26));   // ends on the locked byte
  EXPECT_FALSE(theirs.IsRegionLocked(boundary - 20, 25));  // ends just before it
  EXPECT_FALSE(theirs.IsRegionLocked(boundary + 6, 30));
  EXPECT_FALSE(theirs.IsRegionLocked(0, 0));
  // The file lock and the byte locks are independent: the other handle can take the file lock
  // below while this one still holds its byte.
  ASSERT_TRUE(mine.LockFile());
  EXPECT_FALSE(theirs.LockFile());
  EXPECT_TRUE(mine.UnlockFile());
  EXPECT_TRUE(theirs.LockFile());
  EXPECT_TRUE(theirs.UnlockFile());
  EXPECT_TRUE(mine.UnlockByte(boundary + 5));
  EXPECT_FALSE(theirs.IsRegionLocked(0, 2 * TTestDiskFile::kDataSize));
}

TEST_F(CrvDirectFile, DamagedChainsAreRefused) {
  const Int32 start = Create(3 * TTestDiskFile::kDataSize);
  TCrvInternalDBDirectAccessFile file(a.get(), kLocksType);
  file.Open(start);
  const Int32 second = file.GetPageList()[1];
  // Writes through the first manager, so the handles opened through the second one meet the damage
  // in the stored pages.
  auto put = [&](Int32 page, Int32 offset, Int32 value) { a->WritePagePart(&value, page, 4, offset); };

  TCrvInternalDBDirectAccessFile other(b.get(), 5);
  ExpectCrvError([&] { other.Open(start); }, 20155, u"Invalid PageType found: 7 but expecting: 5 - Native error: 20155");
  EXPECT_FALSE(other.IsOpen());

  // 47200 bytes and the header would need 101 pages, while the chain has 4.
  put(start, 41, 100 * TTestDiskFile::kDataSize);  // a size the chain does not hold
  TCrvInternalDBDirectAccessFile longer(b.get(), kLocksType);
  EXPECT_EQ(Raised([&] { longer.Open(start); }).NativeError, 20300);
  put(start, 41, -7);
  EXPECT_EQ(Raised([&] { longer.Open(start); }).NativeError, 30390);
  // Puts the true size back, so that the loop made next is the only damage when Open fails.
  put(start, 41, 3 * TTestDiskFile::kDataSize);
  put(second, 10, start);  // a loop
  EXPECT_EQ(Raised([&] { longer.Open(start); }).NativeError, 20300);

  // Seeded mutations of the chain's headers and sizes: an error or a sound file.
  const std::vector<Int32> pages{start, second};
  std::mt19937 rng(77);
  // Damage adds up here: pages are not restored between rounds, and the loop made above is still
  // there at the start. A new handle in each round keeps state of an earlier Open out of the
  // result.
  for (int round = 0; round < 200; ++round) {
    const Int32 page = pages[rng() % 2];
    const Int32 offset = static_cast<Int32>(8 + rng() % 42);
    const Byte value = static_cast<Byte>(rng());
    a->WritePagePart(&value, page, 1, offset);
    TCrvInternalDBDirectAccessFile f(b.get(), kLocksType);
    try {
      f.Open(start);
      // Bounds the page list by the size of the database plus a small margin, so a looping chain
      // cannot produce an endless list.
      EXPECT_LE(f.GetPageList().Count(), a->GetHeader().PageCount + 8);
      // The answer does not matter; the call makes the handle work over its whole loaded range,
      // where only an ECrvException is tolerated.
      if (f.GetLoadedSize() > 0) f.IsRegionLocked(0, f.GetLoadedSize());
    } catch (const ECrvException&) {
    }
  }
}

}  // namespace
}  // namespace crv::testing::internal_files
