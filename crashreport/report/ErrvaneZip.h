// The reporter's zip archive writer (minizip over zlib: deflate level 9, optional
// traditional zip encryption) and its zlib helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/rtl/SysUtils.h"

namespace errvane {

class EZLibError : public fw::Exception { public: using fw::Exception::Exception; };

class TZipWriter {
 public:
  // Deletes any file of that name and creates a new archive; ZipHandle() is null when
  // that failed.
  TZipWriter(const std::string& archiveName, const std::string& password);
  ~TZipWriter();
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  // Adds the whole file under storedName. False (and no entry) when the file cannot be
  // opened or read whole.
  bool AddFile(const std::string& sourcePath, const std::string& storedName);
  void* ZipHandle() const { return zip_; }

 private:
  void* zip_ = nullptr;
  std::string password_;
};

// Every file under its bare file name, in list order; unreadable files are left out.
void ZipFiles(const std::string& archiveName, const std::string& password, const std::vector<std::string>& files);

// Raises EZLibError with zlib's message for a negative code; returns the code.
int CheckZLibResult(int code);
// zlib's message for a result code ("" for 0, "data error" for -3 ...).
std::string ZLibMessage(int code);

// Inflates a zlib stream into a buffer that grows in steps of the input size rounded up
// to 256. Stops quietly at the stream's end or at a data error (keeping what came before);
// `limit` bounds the output (0: no bound) so hostile input cannot exhaust memory.
std::vector<std::uint8_t> InflateBuffer(const void* input, std::size_t inputSize, std::size_t limit = 0);

}  // namespace errvane
