/*
 * Prepares multipart upload bodies, holds the proxy settings for uploads and turns upload results
 * into error reports. The boundary from NewMultipartBoundary has to be the one given to
 * BuildUploadBody. The proxy settings are process-wide and last until UploadDone clears them.
 */
#include "crashreport/report/ErrvaneUpload.h"
#include "crashreport/intercept/ErrvaneDebugInfo.h"

#include <cstdio>
#include <random>

#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "framework/os/Os.h"

namespace errvane {

namespace upload_detail {
std::string ProxyServer, ProxyUser, ProxyPassword;
std::uint16_t ProxyPort = 0;

}  // namespace upload_detail

std::string NewMultipartBoundary() {
  // Seeded once, on the first call; later boundaries continue the same sequence.
  static std::mt19937 rng(std::random_device{}());
  char text[64];
  std::snprintf(text, sizeof text, "---------------------------%04X%04X%04X", static_cast<unsigned>(rng() % 65535),
                static_cast<unsigned>(rng() % 65535), static_cast<unsigned>(rng() % 65535));
  return text;
}

std::string BuildUploadBody(const std::string& boundary, const std::vector<std::string>& fields,
                            const std::vector<std::string>& names, const std::vector<std::string>& files) {
  std::string body;
  for (const std::string& line : fields) {
    std::size_t eq = line.find('=');
    std::string name = line.substr(0, eq);
    std::string value;
    // A repeated name gets its first value each time: a=1 and a=2 produce two parts, both holding
    // 1. A line without '=' becomes a name with an empty value.
    for (const std::string& other : fields)  // the first value of that name
      if (other.substr(0, other.find('=')) == name) {
        std::size_t e = other.find('=');
        value = e == std::string::npos ? std::string() : other.substr(e + 1);
        break;
      }
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\";\r\n\r\n" + value + "\r\n";
  }
  // Each file is read straight into its place in the body: an archive of many megabytes is
  // not copied again on its way.
  const std::string closing = "--" + boundary + "--\r\n";
  // The index comes from the list position, so a skipped file leaves a gap: if file 1 cannot be
  // read, the parts are numbered 0 and 2.
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t mark = body.size();
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"errvane_upload_file_" + std::to_string(i) +
            "\"; filename=\"" + (i < names.size() ? names[i] : std::string()) +
            "\";\r\nContent-Type: application/octet-stream\r\n\r\n";
    // The extra size covers the line break and closing boundary still to come. On failure the body
    // is cut back to the mark, so no half-written part remains.
    if (!AppendWholeFile(files[i], body, 2 + closing.size())) {
      body.resize(mark);
      continue;
    }
    body += "\r\n";
  }
  body += closing;
  return body;
}

void SetUploadProxy(const std::string& server, std::uint16_t port) {
  upload_detail::ProxyServer = server;
  upload_detail::ProxyPort = port;
}

void SetUploadProxyCredentials(const std::string& user, const std::string& password) {
  upload_detail::ProxyUser = user;
  upload_detail::ProxyPassword = password;
}

void UploadDone() {
  SetUploadProxy({}, 0);
  SetUploadProxyCredentials({}, {});
}

// Returns true only for result 0. Protocol "HTTP" with result 5 and text "denied" reports "HTTP
// error code: 5 (denied)"; for -1 the library message replaces the given text.
bool ReportUploadError(int errorCode, const std::string& protocolName, int result, const std::string& errorText) {
  if (result == 0) return true;
  std::string tail = result == -1 ? " - Cannot find the \"wininet.dll\" library."
                     : errorText.empty() ? std::string()
                                         : " (" + errorText + ")";
  ReportError(static_cast<TErrvaneErrorCode>(errorCode), protocolName + " error code: " + std::to_string(result) + tail);
  return false;
}

}  // namespace errvane
