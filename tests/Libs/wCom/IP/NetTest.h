// Helpers of the network tests: a private network namespace with only the
// loopback interface up, so fixed ports cannot collide and nothing reaches a
// real network; peer programs started by pid; waiting for a port to be bound.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace ovextest {

// Moves the process (and the peers it starts later) into a network namespace of
// its own and brings lo up. Once per process; false with the reason when the
// machine does not allow it.
inline bool EnterPrivateNetwork(std::string* why) {
  static int state = 0;  // 0 not tried, 1 inside, -1 refused
  static std::string reason;
  if (state == 0) {
    state = -1;
    if (unshare(CLONE_NEWNET) != 0) {
      reason = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
    } else {
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      struct ifreq request;
      memset(&request, 0, sizeof request);
      strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
      if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        reason = std::string("SIOCGIFFLAGS lo: ") + strerror(errno);
      } else {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        if (ioctl(fd, SIOCSIFFLAGS, &request) != 0)
          reason = std::string("SIOCSIFFLAGS lo: ") + strerror(errno);
        else
          state = 1;
      }
      if (fd >= 0) close(fd);
    }
  }
  if (why) *why = reason;
  return state == 1;
}

#define OVEX_NEED_PRIVATE_NETWORK()                                                    \
  do {                                                                                 \
    std::string why_;                                                                  \
    if (!ovextest::EnterPrivateNetwork(&why_)) {                                       \
      GTEST_SKIP() << "no private network: " << why_;                                  \
    }                                                                                  \
  } while (0)

inline void SleepMs(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// True once something has bound the loopback port (a bind of our own fails).
inline bool PortIsBound(int type, uint16_t port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool bound = bind(fd, (struct sockaddr*)&address, sizeof address) != 0 && errno == EADDRINUSE;
  close(fd);
  return bound;
}

inline bool WaitForPort(int type, uint16_t port, int timeoutMs = 10000) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (PortIsBound(type, port)) return true;
    SleepMs(20);
  }
  return false;
}

// A peer program run in the background, its output in a file; stopped by pid.
class Peer {
 public:
  Peer() = default;
  ~Peer() { Stop(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Start(const std::vector<std::string>& given, const std::string& outputPath, const std::string& cwd = "") {
    Stop();
    const std::vector<std::string> args = ovextest::WithEmulator(given);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      int in = open("/dev/null", O_RDONLY);
      int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in >= 0) dup2(in, STDIN_FILENO);
      if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
      }
      execvp(argv[0], argv.data());
      _exit(127);
    }
    pid_ = pid;
    return true;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; i++) SleepMs(20);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace ovextest
