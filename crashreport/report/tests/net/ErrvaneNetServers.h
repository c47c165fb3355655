#pragma once

// The loopback servers that run-in-private-network.sh starts beside a delivery test: their
// ports, the folder they store what they receive in, and the secrets they expect. Outside
// that script none are there, and the tests that need them skip.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace errvane_net_test {

struct TServers {
  bool Present = false;
  std::uint16_t Http = 0, Https = 0, Ftp = 0;
  std::string Folder, ArchivePassword, FtpUser, FtpPassword;
};

inline const TServers& Servers() {
  static const TServers s = [] {
    TServers t;
    const char* ports = std::getenv("ERRVANE_NET_PORTS");
    const char* folder = std::getenv("ERRVANE_NET_FOLDER");
    const char* secrets = std::getenv("ERRVANE_NET_SECRETS");
    if (!ports || !folder || !secrets) return t;
    std::istringstream p(ports), k(secrets);
    p >> t.Http >> t.Https >> t.Ftp;
    k >> t.ArchivePassword >> t.FtpUser >> t.FtpPassword;
    t.Folder = folder;
    t.Present = t.Http && t.Https && t.Ftp;
    return t;
  }();
  return s;
}

}  // namespace errvane_net_test
