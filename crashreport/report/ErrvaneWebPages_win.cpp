/*
 * Writes a web answer through Win32 handles or the ISAPI control block. File and folder names are
 * widened from the ANSI code page before they reach the system, while page data goes out byte for
 * byte.
 */
#include "crashreport/report/ErrvaneWebPages.h"

#include <algorithm>
#include <vector>

#include "framework/vcl/Win.h"

#include <httpext.h>

namespace errvane::webos {

namespace webwin {
std::wstring Wide(const std::string& text) {
  // The first call only measures, the second fills a buffer of that size; a failed conversion
  // gives an empty string.
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}
bool WriteAll(HANDLE h, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    // WriteFile may take less than offered, so the loop goes on from what was written; a write of
    // 0 bytes counts as failure, or the loop might never end.
    if (!::WriteFile(h, data.data() + done, chunk, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}
}  // namespace webwin

bool WriteStandardOutput(const std::string& data) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return false;
  return webwin::WriteAll(out, data);
}

bool WriteISAPIAnswer(void* ecb, const std::string& header, const std::string& page) {
  auto* block = static_cast<EXTENSION_CONTROL_BLOCK*>(ecb);
  block->dwHttpStatusCode = 200;
  std::string status = "200 Error";
  DWORD headerSize = static_cast<DWORD>(header.size());
  // The server's functions take non-const pointers, hence the writable copies of status, header
  // and body.
  std::vector<char> headerCopy(header.begin(), header.end());
  headerCopy.push_back('\0');
  std::vector<char> statusCopy(status.begin(), status.end());
  statusCopy.push_back('\0');
  if (!block->ServerSupportFunction(block->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, statusCopy.data(), &headerSize,
                                    reinterpret_cast<LPDWORD>(headerCopy.data())))
    return false;
  DWORD size = static_cast<DWORD>(page.size());
  std::vector<char> body(page.begin(), page.end());
  return block->WriteClient(block->ConnID, body.data(), &size, HSE_IO_SYNC) != FALSE;
}

bool WriteFileShared(const std::string& fileName, const std::string& data) {
  std::wstring name = webwin::Wide(fileName);
  // Other processes may open the file while it is written; an existing file is emptied first.
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = webwin::WriteAll(h, data);
  ::CloseHandle(h);
  return ok;
}

bool CreateFolder(const std::string& folder) { return ::CreateDirectoryW(webwin::Wide(folder).c_str(), nullptr) != FALSE; }

bool FolderExists(const std::string& folder) {
  DWORD a = ::GetFileAttributesW(webwin::Wide(folder).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would accept a missing
  // path.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace errvane::webos
