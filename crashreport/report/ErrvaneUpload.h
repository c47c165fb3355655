// Uploading the report archive to a server of the user's own: a multipart form posted to
// an HTTP or HTTPS address, or a file stored on an FTP server, straight on WinInet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace errvane {

// Progress (kind 0 connecting, 1 connected, 2 sending; total; sent so far).
using TUploadProgress = std::function<void(int kind, std::int64_t total, std::int64_t sent)>;

// "---------------------------" and three random four-digit hexadecimal numbers.
std::string NewMultipartBoundary();
// The upload form: each field line name=value (the first value of a name), then each
// existing file i as "errvane_upload_file_<i>" named names[i]; missing files are skipped
// and their numbers not reused.
std::string BuildUploadBody(const std::string& boundary, const std::vector<std::string>& fields,
                            const std::vector<std::string>& names, const std::vector<std::string>& files);

// The proxy every plain upload goes through (process-wide; an empty server: none).
void SetUploadProxy(const std::string& server, std::uint16_t port);
void SetUploadProxyCredentials(const std::string& user, const std::string& password);
// The unit's shut-down: the proxy and its credentials are forgotten, so that nothing of
// them outlives the reporter (a library that carries it may be loaded again).
void UploadDone();

namespace upload_detail {
extern std::string ProxyServer, ProxyUser, ProxyPassword;
extern std::uint16_t ProxyPort;
}  // namespace upload_detail

// 0 success; -1 WinInet could not be loaded; else the failing call's system error or, for
// HTTP, the status code when it is not 200 (0x7FFFFFFF when it is not a number). Success
// needs a real reply: no reply at all, or bytes without a status line, give
// ERROR_HTTP_INVALID_SERVER_RESPONSE, and an FTP server that is gone after a file's
// transfer gives ERROR_FTP_DROPPED; a file is stored only when the server's final reply
// on its transfer is a success (2xx), and a refusal there ("451 ...", "552 ...") gives
// ERROR_INTERNET_EXTENDED_ERROR with that reply as the error text. No upload waits longer
// than WebSettings().TimeoutMs without progress, whatever the server does; then it fails
// with ERROR_INTERNET_TIMEOUT and sends nothing more. The error text is the server's own
// only for the server's own refusal.
int HTTPUploadFiles(const std::string& host, const std::string& path, const std::string& user, std::string& errorText,
                    const TUploadProgress& progress, const std::vector<std::string>& fields,
                    const std::vector<std::string>& names, const std::vector<std::string>& files, bool secure,
                    std::uint16_t port, const std::string& password);
int FTPUploadFiles(const std::string& host, const std::string& path, const std::string& user, std::string& errorText,
                   const TUploadProgress& progress, const std::vector<std::string>& names,
                   const std::vector<std::string>& files, std::uint16_t port, const std::string& password);

// Result 0: nothing is reported (true); else the error is reported with `errorCode`
// (a TErrvaneErrorCode) as "<protocol> error code: <n>[ (<text>)]" (false).
bool ReportUploadError(int errorCode, const std::string& protocolName, int result, const std::string& errorText);

}  // namespace errvane
