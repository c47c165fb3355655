#pragma once

// The loopback servers that run-in-private-network.sh starts beside a delivery test: their
// ports, the folder they store what they receive in, and the secrets they expect. Outside
// that script none are there, and the tests that need them skip (fail in CI).

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "framework/os/tests/Prerequisite.h"

namespace errvane_net_test {

struct TServers {
  bool Present = false;
  std::uint16_t Http = 0, Https = 0, Ftp = 0;
  std::string Folder, ArchivePassword, FtpUser, FtpPassword;
  // The misbehaving servers by name ("silent", "trickle", "ftpdrop", ...).
  std::map<std::string, std::uint16_t> Hostile;
  std::uint16_t HostilePort(const std::string& name) const {
    auto it = Hostile.find(name);
    return it == Hostile.end() ? 0 : it->second;
  }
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
    if (const char* hostile = std::getenv("ERRVANE_NET_HOSTILE")) {
      std::istringstream h(hostile);
      std::string pair;
      while (h >> pair) {
        std::size_t eq = pair.find('=');
        if (eq != std::string::npos) t.Hostile[pair.substr(0, eq)] = static_cast<std::uint16_t>(std::atoi(pair.c_str() + eq + 1));
      }
    }
    t.Present = t.Http && t.Https && t.Ftp;
    return t;
  }();
  return s;
}

}  // namespace errvane_net_test
