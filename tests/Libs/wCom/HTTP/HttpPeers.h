// Test helpers for the HTTP client: a peer process started by pid and waited
// for on its port, and a completion record that the callbacks fill.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "StateMachineWorker.h"
#include "wCom/HTTP/SimpleHTTPClient.h"

extern char** environ;

namespace httptest {

inline uint64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

inline bool PortOpen(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, (sockaddr*)&a, sizeof(a)) == 0;
  close(fd);
  return ok;
}

// A peer program, its standard output and error sent to logPath.
class Peer {
 public:
  bool Start(const std::vector<std::string>& args, uint16_t port, const std::string& logPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    for (uint64_t start = NowMs(); NowMs() - start < 10000; usleep(20000)) {
      if (PortOpen(port)) return true;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  ~Peer() { Stop(); }

 private:
  pid_t pid_ = -1;
};

struct Result {
  bool finished = false;
  int event = -1;
  int code = 0;
  int error = 0;
  std::string errorText;
  std::string reason;
  std::string body;
  std::string transferEncoding;
  uint64_t timeout = 0;
  int progress = 0;
  int dones = 0;
  std::vector<std::string> pieces;
  int failAfterPieces = -1;  // the data callback returns -1 at this piece
  bool abortInData = false;
  SimpleHTTPClient_Config* config = nullptr;
};

inline void Done(void* user, int event, SimpleHTTPClient* r) {
  Result* res = (Result*)user;
  if (event == SIMPLEHTTPCLIENT_EVENT_PROGRESS) {
    res->progress++;
    return;
  }
  res->dones++;
  res->finished = true;
  res->event = event;
  res->code = SimpleHTTPClient_GetCode(r);
  res->error = r->error;
  res->errorText = SimpleHTTPClient_GetErrorString(r);
  res->reason = r->reason;
  res->timeout = r->timeout;
  res->body.assign((const char*)Buffer_GetReadPtr(&r->response), r->response.unread);
  const char* te = SimpleHTTPClient_GetHeader(r, "Transfer-Encoding");
  if (te != nullptr) res->transferEncoding = te;
}

inline int Data(void* user, SimpleHTTPClient* r, const uint8_t* bytes, uint32_t n) {
  Result* res = (Result*)user;
  res->pieces.emplace_back((const char*)bytes, n);
  if (res->abortInData) {
    SimpleHTTPClient_Abort(r);
    return 0;
  }
  if (res->failAfterPieces >= 0 && (int)res->pieces.size() > res->failAfterPieces) return -1;
  return 0;
}

inline std::string Joined(const Result& r) {
  std::string s;
  for (const std::string& p : r.pieces) s += p;
  return s;
}

// Runs the worker until the request finished or ms passed.
inline bool RunUntil(const Result& res, uint64_t ms = 20000) {
  uint64_t start = NowMs();
  while (!res.finished && NowMs() - start < ms) {
    StateMachineWorker_Work(nullptr);
    usleep(200);
  }
  return res.finished;
}

inline void RunFor(uint64_t ms) {
  for (uint64_t start = NowMs(); NowMs() - start < ms; usleep(200)) StateMachineWorker_Work(nullptr);
}

inline SimpleHTTPClient_Config Config(const std::string& url, Result* res) {
  SimpleHTTPClient_Config c;
  memset(&c, 0, sizeof(c));
  snprintf(c.url, sizeof(c.url), "%s", url.c_str());
  c.user = res;
  c.done = Done;
  c.quiet = 1;
  return c;
}

}  // namespace httptest
