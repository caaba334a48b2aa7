// Helpers of the local-cloud tests: ovex-cloud and ovex-owner started by pid
// with their output in files, and client stacks of our own in the test process.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <jansson.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <functional>
#include <string>
#include <vector>

#include "CloudPeer.h"
#include "Linux/Args.h"
#include "TestSupport.h"
#include "portability.h"
#include "uuid.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComTransport.h"

namespace cloudtest {

inline void SleepMs(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

inline std::string Tool(const char* name) { return ovextest::BinaryDir() + "/tools/" + name; }

// The "data" of the last answer ({"code": ...}) in ovex-owner's output: a new
// reference, NULL when there is none.
inline json_t* AnswerData(const std::string& out) {
  size_t at = out.rfind("{\"code\"");
  json_t* answer = at == std::string::npos ? nullptr : json_loads(out.c_str() + at, JSON_DISABLE_EOF_CHECK, nullptr);
  json_t* data = json_incref(json_object_get(answer, "data"));
  json_decref(answer);
  return data;
}

// A free loopback port below the kernel's range of ephemeral ports, for a cloud
// that is killed and started again on its port: while it is down, no outgoing
// connection on this busy machine (nor a redial of the client, which may connect
// to itself) can take it. No options (the kernel's choice) when none is found.
inline std::vector<std::string> PortOptionOutsideEphemeralRange() {
  unsigned low = 32768;  // the range's first port
  if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(f, "%u", &low) != 1) low = 32768;
    fclose(f);
  }
  if (low <= 12000) return {};
  std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 64; attempt++) {
    uint16_t port = (uint16_t)(10000 + random() % (low - 10000));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (free) return {"--port", std::to_string(port)};
  }
  return {};
}

// The program's arguments for a core whose router is the local cloud on port.
inline void ArgsForLocalRouter(uint16_t port) {
  std::vector<std::string> args = {"OvexController", "rp-router=127.0.0.1", "rp-router-port=" + std::to_string(port)};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Args_Init((int)args.size(), argv.data());
}

// One program in the background, standard output and error into a file.
class Process {
 public:
  ~Process() { Stop(); }
  bool Start(const std::vector<std::string>& given, const std::string& outputPath) {
    Stop();
    output_ = outputPath;
    std::vector<std::string> args = ovextest::WithEmulator(given);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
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
  std::string Output() const { return ovextest::FileExists(output_) ? ovextest::ReadFile(output_) : ""; }
  // Polls the output until it holds the text (after the given offset).
  bool WaitFor(const std::string& text, int timeoutMs, size_t from = 0) const {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
      std::string out = Output();
      if (out.size() > from && out.find(text, from) != std::string::npos) return true;
      SleepMs(20);
    }
    return false;
  }
  // Waits for the exit: the status, or -1 when it did not end in time.
  int Wait(int timeoutMs) {
    for (int waited = 0; pid_ > 0 && waited <= timeoutMs; waited += 20) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      SleepMs(20);
    }
    return -1;
  }
  void Kill(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (Wait(5000) < 0) Kill(SIGKILL);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string output_;
};

// ovex-cloud with its port read from its first line.
class Cloud : public Process {
 public:
  bool Launch(const std::string& outputPath, std::vector<std::string> options = {}) {
    options.insert(options.begin(), Tool("ovex-cloud"));
    if (!Start(options, outputPath)) return false;
    if (!WaitFor("\nmode ", 60000)) return false;  // key generation under the sanitizers takes a while
    std::string out = Output();
    size_t at = out.find("port ");
    if (at == std::string::npos) return false;
    port = (uint16_t)std::stoi(out.substr(at + 5));
    return port != 0;
  }
  uint16_t port = 0;
};

inline ComValue RandomId() {
  uuid u;
  uuid_Generate(&u);
  ComValue v;
  ComValue_SetUUID(&v, u.bytes);
  return v;
}
inline ComValue IdOf(const char* text) {
  uuid u;
  uuid_Parse(&u, text);
  ComValue v;
  ComValue_SetUUID(&v, u.bytes);
  return v;
}
inline std::string Text(const ComValue& v) { return ComValue_ToString_ex(&v); }

struct Received {
  uint32_t type;
  std::string method;
  std::string body;  // the unread body
  ComValue src;
};

// A client stack in the test process: one device on one network; what no
// session takes lands in got.
struct Stack {
  CloudPeer peer;
  wComDevice* device = nullptr;
  ComValue id;
  ComValue network;
  std::vector<Received> got;

  Stack(uint16_t port, const ComValue& id_, const ComValue& network_) : id(id_), network(network_) {
    CloudPeer_Initialize(&peer, "127.0.0.1", port);
    wComTransport_CreateDevice(&peer.transport, &id, &network, &device);
    device->serviceAnswers = 0;
    device->hooks.upper = this;
    device->hooks.MessageReceived = Got;
  }
  ~Stack() { CloudPeer_Dispose(&peer); }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  static int Got(void* user, ComMessage* m, uint64_t) {
    Stack* s = static_cast<Stack*>(user);
    Received r;
    r.type = m->type;
    r.method = m->method.type == ComValue_Type_STRING ? reinterpret_cast<const char*>(m->method.value) : "";
    const uint8_t* p = Buffer_GetReadPtr(&m->body);
    r.body.assign(p ? reinterpret_cast<const char*>(p) : "", p ? m->body.unread : 0);
    r.src = m->src;
    s->got.push_back(r);
    return 1;
  }
  // A message of the type to dst (NONE: every device of the network): the send result.
  int Send(uint32_t type, const ComValue* dst, const char* method, const std::string& body, uint64_t timeout = 5000,
           uint32_t retries = 0, ComMessageCallback callback = nullptr, void* user = nullptr) {
    ComMessage* m = nullptr;
    if (wComDevice_CreateMessage(device, type, -1, &m) != 0) return -100;
    ComMessage_SetMethodString(m, method);
    if (dst) m->dst = *dst;
    Buffer_AddBuffer(&m->body, body.data(), (uint32_t)body.size());
    if (callback) ComMessage_SetCallback(m, callback, user);
    int rc = wComDevice_SendMessage(device, m, timeout, retries);
    if (rc != 0) wComDevice_DestroyMessage(device, m);
    return rc;
  }
  // Makes the router learn this stack's address: a message to nobody.
  void Announce() {
    ComValue nobody = RandomId();
    Send(ComMessage_Type_UnAck, &nobody, "hello", "");
  }
};

// Runs the stacks on the real clock until the condition holds: true, or false after timeoutMs.
inline bool Pump(const std::vector<Stack*>& stacks, const std::function<bool()>& done, int timeoutMs) {
  uint64_t end = SystemMonotonicMS(nullptr) + (uint64_t)timeoutMs;
  for (;;) {
    uint64_t now = SystemMonotonicMS(nullptr);
    for (Stack* s : stacks) CloudPeer_Work(&s->peer, now);
    if (done()) return true;
    if (now >= end) return false;
    SleepMs(1);
  }
}

}  // namespace cloudtest
