/*
 * Packs files into a zip archive through minizip and inflates zlib streams held in memory.
 * ZipFiles builds a TZipWriter, whose constructor creates the archive, hands each path to AddFile
 * and lets the destructor finish the archive. AddFile reads a source whole before it opens the
 * entry, so an unreadable file leaves nothing behind. Failures to set up or end an inflate become
 * EZLibError, while errors from inflate itself merely end its loop.
 */
#include "crashreport/report/ErrvaneZip.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <cstring>

#include "framework/os/Os.h"

namespace errvane {

namespace {

// Indexed by 2 minus the zlib code, from Z_NEED_DICT (2) down to Z_VERSION_ERROR (-6): -3 gives
// index 5, "data error".
const char* const kZLibMessages[] = {"need dictionary", "stream end",          "",
                                     "file error",      "stream error",        "data error",
                                     "insufficient memory", "buffer error", "incompatible version"};

fw::UnicodeString Wide(const std::string& s) { return fw::os::AnsiToWide(s); }

// Index just after the last slash of either kind, or 0 for a bare name.
std::size_t LastSeparator(const std::string& path) {
  std::size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? 0 : p + 1;
}

// Local date and time of a file's last write, for the entry's MS-DOS time; all zero when
// the file cannot be found.
tm_zip EntryTime(const std::string& path) {
  tm_zip t{};
  std::size_t cut = LastSeparator(path);
  std::string folder = cut ? path.substr(0, cut) : std::string(".");
  std::vector<fw::os::DirEntry> entries;
  if (!fw::os::ListDirectory(Wide(folder), entries, Wide(path.substr(cut))) || entries.empty()) return t;
  std::uint64_t local = fw::os::FileTimeToLocalFileTime(entries[0].LastWriteTime);
  std::uint64_t seconds = local / 10000000ull;
  std::int64_t days = static_cast<std::int64_t>(seconds / 86400) - 134774;  // 1601-01-01 -> 1970-01-01
  std::uint64_t sod = seconds % 86400;
  // Civil date from days since 1970-01-01.
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // Years run from 1 March here, which puts the leap day last; January and February come out as mp
  // 10 and 11 and belong to the next calendar year. For 1970-01-01, doe is 135080, yoe 369, doy
  // 306 and mp 10: day 1, month 1, and y goes from 1969 to 1970.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  t.tm_year = static_cast<int>(y);
  t.tm_mon = static_cast<int>(m - 1);
  t.tm_mday = static_cast<int>(d);
  t.tm_hour = static_cast<int>(sod / 3600);
  t.tm_min = static_cast<int>(sod / 60 % 60);
  t.tm_sec = static_cast<int>(sod % 60);
  return t;
}

}  // namespace

std::string ZLibMessage(int code) {
  int i = 2 - code;
  if (i < 0 || i >= static_cast<int>(sizeof kZLibMessages / sizeof kZLibMessages[0])) return {};
  return kZLibMessages[i];
}

int CheckZLibResult(int code) {
  if (code < 0) throw EZLibError(fw::FromUtf8(ZLibMessage(code)));
  return code;
}

TZipWriter::TZipWriter(const std::string& archiveName, const std::string& password) : password_(password) {
  fw::os::DeleteFile(Wide(archiveName));
  zip_ = zipOpen(archiveName.c_str(), APPEND_STATUS_CREATE);
}

TZipWriter::~TZipWriter() {
  if (!zip_) return;
  // AddFile leaves its last entry open, so it is closed here before zipClose writes the central
  // directory.
  zipCloseFileInZip(zip_);
  zipClose(zip_, nullptr);
}

bool TZipWriter::AddFile(const std::string& sourcePath, const std::string& storedName) {
  if (!zip_) return false;
  fw::os::FileHandle h = fw::os::FileCreate(Wide(sourcePath), fw::os::kGenericRead, fw::os::kShareRead,
                                            fw::os::Disposition::OpenExisting);
  if (h == fw::os::kInvalidFile) return false;
  std::vector<std::uint8_t> buffer;
  bool ok = false;
  std::int64_t size = fw::os::FileGetSize(h);
  // The cap keeps the length within the 32-bit counts that crc32 and zipWriteInFileInZip take.
  if (size >= 0 && static_cast<std::uint64_t>(size) <= 0x7FFFFFFFull) {
    buffer.resize(static_cast<std::size_t>(size));
    std::int64_t got = size ? fw::os::FileReadAt(h, 0, buffer.data(), size) : 0;
    ok = got == size;
  }
  fw::os::FileClose(h);
  if (!ok) return false;
  zip_fileinfo info{};
  info.tmz_date = EntryTime(sourcePath);
  const char* password = password_.empty() ? nullptr : password_.c_str();
  // Traditional encryption puts a check value from the CRC ahead of the data, so the sum must be
  // known before the entry opens.
  uLong crc = password ? crc32(0, buffer.data(), static_cast<uInt>(buffer.size())) : 0;
  int r = zipOpenNewFileInZip3(zip_, storedName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0,
                               -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, password, crc);
  if (r != ZIP_OK) return false;
  int w = zipWriteInFileInZip(zip_, buffer.empty() ? nullptr : buffer.data(), static_cast<unsigned>(buffer.size()));
  return w >= 0;
}

void ZipFiles(const std::string& archiveName, const std::string& password, const std::vector<std::string>& files) {
  // Returns before the writer exists, whose constructor would delete an archive already there.
  if (files.empty()) return;
  TZipWriter writer(archiveName, password);
  for (const std::string& f : files) writer.AddFile(f, f.substr(LastSeparator(f)));
}

std::vector<std::uint8_t> InflateBuffer(const void* input, std::size_t inputSize, std::size_t limit) {
  std::size_t step = (inputSize + 255) / 256 * 256;
  if (step == 0) step = 256;
  std::vector<std::uint8_t> out(step);
  z_stream zs{};
  zs.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(input));
  zs.avail_in = static_cast<uInt>(inputSize);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(step);
  CheckZLibResult(inflateInit(&zs));
  try {
    while (inflate(&zs, Z_NO_FLUSH) == Z_OK) {
      if (zs.avail_out != 0) continue;  // input used up without an end: the loop ends on Z_BUF_ERROR
      // Tested only when the buffer is full, so the output can pass the limit by less than one
      // step: 300 bytes of input give steps of 512, and with a limit of 600 the buffer grows to
      // 1024 and is cut to 600 at the end.
      if (limit && out.size() >= limit) break;
      std::size_t produced = out.size();
      out.resize(produced + step);
      // Growing may move the buffer, so the output pointer is set anew.
      zs.next_out = out.data() + produced;
      zs.avail_out = static_cast<uInt>(step);
    }
  } catch (...) {
    inflateEnd(&zs);
    throw;
  }
  std::size_t produced = zs.total_out;
  CheckZLibResult(inflateEnd(&zs));
  out.resize(produced);
  if (limit && out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace errvane
