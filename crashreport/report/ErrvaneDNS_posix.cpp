/*
 * Reads /etc/resolv.conf line by line and keeps at most 16 IPv4 nameserver addresses in file
 * order; a file that cannot be opened gives an empty list, not an error.
 */
#include "crashreport/report/ErrvaneDNS.h"

#include <fstream>
#include <sstream>

namespace errvane {

// The "nameserver" lines of the resolver file.
std::vector<std::string> SystemDNSServers() {
  std::vector<std::string> list;
  std::ifstream in("/etc/resolv.conf");
  std::string line;
  while (list.size() < 16 && std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key >> value) || key != "nameserver") continue;
    if (value.find(':') != std::string::npos || value == "0.0.0.0") continue;  // IPv4 only
    list.push_back(value);
  }
  return list;
}

}  // namespace errvane
