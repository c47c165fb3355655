// Namespaces of a test process's own (a private network, private mounts) for root and for
// a user who is not root alike.
#pragma once
#ifndef _WIN32

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace errvane_test {

// Enters new namespaces of the kinds in flags (CLONE_NEWNET, CLONE_NEWNS ...). Root enters
// them as they are; a user who is not root enters them inside a new user namespace of the
// process's own, where the user keeps its own ids and has the rights over the new
// namespaces (where the system allows one, and only while the process has one thread).
// Those rights end at a program that the process starts: so that a server program of the
// test's own can still listen on a port below 1024 (DNS on 53), a private network lets
// every process bind any port. False, with errno set, when neither works.
inline bool EnterPrivateNamespaces(int flags) {
  if (::unshare(flags) == 0) return true;
  const int refused = errno;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0 || ::unshare(flags | CLONE_NEWUSER) != 0) {
    if (uid == 0) errno = refused;
    return false;
  }
  auto put = [](const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  };
  const std::string u = std::to_string(uid), g = std::to_string(gid);
  return put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", u + " " + u + " 1") &&
         put("/proc/self/gid_map", g + " " + g + " 1") &&
         ((flags & CLONE_NEWNET) == 0 || put("/proc/sys/net/ipv4/ip_unprivileged_port_start", "0"));
}

}  // namespace errvane_test

#endif
