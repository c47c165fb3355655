/*
 * Packs real files into zip archives and reads them back with minizip's own unzip side, so the
 * writer is checked by a reader it shares no code with here. The fixture gives each test a fresh
 * folder: tests write their inputs there, pack them through ZipFiles or TZipWriter, then compare
 * names, contents and encryption flags in archive order. An archive has to be finished before it
 * is read back. The zlib test needs no folder and works on buffers in memory, covering whole,
 * truncated, capped and damaged streams as well as the mapping of result codes to messages and
 * exceptions.
 */
#include "crashreport/report/ErrvaneZip.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "framework/os/Os.h"

using namespace errvane;
namespace fs = std::filesystem;

namespace {

class ErrvaneZipTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder; a
    // leftover folder from an earlier process with the same id is cleared first.
    dir_ = fs::temp_directory_path() / ("errvane-zip-" + std::to_string(fw::os::GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code remove_all reports a failed removal there instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Write(const std::string& relative, const std::string& content) {
    fs::path p = dir_ / relative;
    fs::create_directories(p.parent_path());
    // The temporary stream is destroyed at the end of this statement, so the content is flushed
    // and the file closed before the path is handed out.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  struct Entry {
    std::string Content;
    bool Encrypted;
  };
  // The archive's entries in order, read back with the unzip side of minizip.
  std::vector<std::pair<std::string, Entry>> ReadArchive(const std::string& path, const char* password) {
    std::vector<std::pair<std::string, Entry>> result;
    unzFile uf = unzOpen(path.c_str());
    // An ASSERT would not compile in a function that returns a value, hence EXPECT and a separate
    // return.
    EXPECT_NE(uf, nullptr);
    if (!uf) return result;
    for (int r = unzGoToFirstFile(uf); r == UNZ_OK; r = unzGoToNextFile(uf)) {
      char name[256];
      unz_file_info info;
      unzGetCurrentFileInfo(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
      int opened = unzOpenCurrentFilePassword(uf, password);
      std::string content;
      // Debian's native unzip is built without decryption: only the flag can be checked there.
      if (opened == UNZ_PARAMERROR && password && (info.flag & 1)) {
        // The open failed, so there is no current entry to close before moving to the next one.
        result.push_back({name, {"(encrypted)", true}});
        continue;
      }
      EXPECT_EQ(opened, UNZ_OK);
      char buf[4096];
      int n;
      while ((n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0) content.append(buf, n);
      // The loop ends on 0 at the end of the data or on a negative error code; only the former is
      // accepted.
      EXPECT_EQ(n, 0);
      EXPECT_EQ(unzCloseCurrentFile(uf), UNZ_OK);  // checks the CRC
      result.push_back({name, {content, (info.flag & 1) != 0}});
    }
    unzClose(uf);
    return result;
  }
  fs::path dir_;
};

TEST_F(ErrvaneZipTest, PacksFilesUnderTheirBareNames) {
  std::string big(50000, 'x');
  // Four paths but three entries: the missing file is skipped, while the empty one is kept and the
  // two report.txt files share one name.
  std::vector<std::string> files = {Write("a/report.txt", "bug report\r\n"), Write("empty.log", ""),
                                    Write("b/report.txt", big), (dir_ / "missing.png").string()};
  std::string archive = (dir_ / "out.zip").string();
  // The archive path already holds text that is no zip, so reading back succeeds only if packing
  // replaces it.
  Write("out.zip", "old archive");
  ZipFiles(archive, "", files);
  auto entries = ReadArchive(archive, nullptr);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, "report.txt");
  EXPECT_EQ(entries[0].second.Content, "bug report\r\n");
  EXPECT_EQ(entries[1].first, "empty.log");
  EXPECT_EQ(entries[1].second.Content, "");
  EXPECT_EQ(entries[2].first, "report.txt");
  EXPECT_EQ(entries[2].second.Content, big);
  EXPECT_FALSE(entries[0].second.Encrypted);
  EXPECT_LT(fs::file_size(archive), 2000u);  // deflated
}

TEST_F(ErrvaneZipTest, PasswordEncryptsEveryEntry) {
  std::vector<std::string> files = {Write("one.txt", "first"), Write("two.txt", "second")};
  std::string archive = (dir_ / "secret.zip").string();
  ZipFiles(archive, "s3cret", files);
  auto entries = ReadArchive(archive, "s3cret");
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) EXPECT_TRUE(e.second.Encrypted);
  if (entries[1].second.Content != "(encrypted)") {
    EXPECT_EQ(entries[1].second.Content, "second");
  }
}

TEST_F(ErrvaneZipTest, LockedFileIsLeftOut) {
  std::string locked = Write("locked.txt", "busy");
  std::string other = Write("other.txt", "free");
  // Share mode 0 refuses every other open until the handle is closed, which makes AddFile fail for
  // this file.
  fw::os::FileHandle h = fw::os::FileCreate(fw::os::AnsiToWide(locked), fw::os::kGenericRead | fw::os::kGenericWrite,
                                            0, fw::os::Disposition::OpenExisting);
  ASSERT_NE(h, fw::os::kInvalidFile);
  std::string archive = (dir_ / "partial.zip").string();
  {
    TZipWriter w(archive, "");
    ASSERT_NE(w.ZipHandle(), nullptr);
    EXPECT_FALSE(w.AddFile(locked, "locked.txt"));
    EXPECT_TRUE(w.AddFile(other, "other.txt"));
  }
  fw::os::FileClose(h);
  auto entries = ReadArchive(archive, nullptr);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "other.txt");
  // An archive that cannot be created gives no handle and adds nothing.
  TZipWriter bad((dir_ / "no" / "such" / "x.zip").string(), "");
  EXPECT_EQ(bad.ZipHandle(), nullptr);
  EXPECT_FALSE(bad.AddFile(other, "other.txt"));
}

std::string Compress(const std::string& s) {
  // n goes in as the buffer's capacity, the worst case for this input, and comes back as the
  // compressed length used by the resize.
  uLongf n = compressBound(static_cast<uLong>(s.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
            static_cast<uLong>(s.size()), 9);
  out.resize(n);
  return out;
}

TEST(ErrvaneZlibTest, InflateGrowsAndStopsQuietly) {
  std::string plain(1000000, '\0');  // compresses far better than 256 to 1
  // The low bit makes every written byte nonzero: i = 0 gives 1, and eleven such bytes break up
  // the zeros.
  for (std::size_t i = 0; i < plain.size(); i += 99991) plain[i] = static_cast<char>(i | 1);
  std::string packed = Compress(plain);
  ASSERT_LT(packed.size() * 256, plain.size());
  auto out = InflateBuffer(packed.data(), packed.size());
  EXPECT_EQ(std::string(out.begin(), out.end()), plain);
  // Truncated input: what came before, no exception.
  auto part = InflateBuffer(packed.data(), packed.size() / 2);
  EXPECT_LE(part.size(), plain.size());
  EXPECT_EQ(std::string(part.begin(), part.end()), plain.substr(0, part.size()));
  // The limit bounds the output of a stream that would expand without end.
  auto bounded = InflateBuffer(packed.data(), packed.size(), 4096);
  EXPECT_EQ(bounded.size(), 4096u);
  // Damaged input in seeded mutations never overruns or throws from inflate itself.
  std::mt19937 rng(11);
  // Each round damages a fresh copy in up to three places, and the fixed seed repeats the same
  // damage on every run.
  for (int round = 0; round < 200; ++round) {
    std::string m = packed;
    for (int k = 0; k < 3; ++k) m[rng() % m.size()] = static_cast<char>(rng());
    // The cap of 1048576 bytes lies above the 1000000 of the intact data, so it bites only when
    // damage makes the output grow.
    auto r = InflateBuffer(m.data(), m.size(), 1 << 20);
    EXPECT_LE(r.size(), std::size_t{1} << 20);
  }
  EXPECT_THROW(CheckZLibResult(Z_DATA_ERROR), EZLibError);
  EXPECT_EQ(CheckZLibResult(Z_STREAM_END), Z_STREAM_END);
  EXPECT_EQ(ZLibMessage(-3), "data error");
  EXPECT_EQ(ZLibMessage(2), "need dictionary");
  try {
    CheckZLibResult(Z_MEM_ERROR);
  } catch (const EZLibError& e) {
    EXPECT_STREQ(e.what(), "insufficient memory");
  }
}

}  // namespace
