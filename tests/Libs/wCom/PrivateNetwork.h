// Network tests run in a network namespace of their own: fixed ports cannot
// collide with other tests or programs, and nothing reaches a real network.
// A test binary includes this header once and checks InPrivateNetwork() in its
// fixtures; the namespace is entered before main, while the process has one thread.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace ovextest {

// unshare(CLONE_NEWNET), then the new namespace's loopback interface up.
inline bool EnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request;
  memset(&request, 0, sizeof(request));
  strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

inline bool InPrivateNetwork() {
  static const bool entered = EnterPrivateNetwork();
  return entered;
}

// Entered at load time, before any test (or gtest) starts a thread.
[[maybe_unused]] static const bool s_PrivateNetworkEntered = InPrivateNetwork();

}  // namespace ovextest
