#include "crashreport/report/ErrvaneUpload.h"

namespace errvane {

// No WinInet here: both uploads fail as on a Windows without the library (an empty list
// succeeds without a server, as there).
int HTTPUploadFiles(const std::string&, const std::string&, const std::string&, std::string&, const TUploadProgress&,
                    const std::vector<std::string>&, const std::vector<std::string>&, const std::vector<std::string>&,
                    bool, std::uint16_t, const std::string&) {
  return -1;
}

int FTPUploadFiles(const std::string&, const std::string&, const std::string&, std::string&, const TUploadProgress&,
                   const std::vector<std::string>&, const std::vector<std::string>& files, std::uint16_t,
                   const std::string&) {
  return files.empty() ? 0 : -1;
}

}  // namespace errvane
