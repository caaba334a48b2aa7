#include "Modbus/ModbusDaemon.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "StateMachineWorker.h"
#include "portability.h"

static const char* const TAG = "ModbusDaemon";

// Links that hold a socket path, so that no two share one.
static ModbusDaemon* s_Live = nullptr;

static void s_Unlist(ModbusDaemon* daemon) {
  if (!daemon->listed) return;
  for (ModbusDaemon** p = &s_Live; *p; p = &(*p)->nextLive)
    if (*p == daemon) {
      *p = daemon->nextLive;
      break;
    }
  daemon->listed = 0;
  daemon->nextLive = nullptr;
}

int ModbusDaemon_NamePartValid(const char* text) {
  if (!text || !*text) return 0;
  for (const char* c = text; *c; c++) {
    bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.' ||
              *c == '-' || *c == '_' || *c == ':';
    if (!ok) return 0;
  }
  return strcmp(text, ".") != 0 && strcmp(text, "..") != 0;
}

static const char* s_LastComponent(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static int s_Copy(char* out, size_t size, const char* text) {
  int n = snprintf(out, size, "%s", text ? text : "");
  return n < 0 || (size_t)n >= size ? -1 : 0;
}

// Name, socket path and task, after the mode's fields are filled.
static int s_Finish(ModbusDaemon* daemon, const char* part, int withPort, const char* taskName) {
  static const char* const kFormats[4] = {"/tmp/modbus_master_%s.sock", "/tmp/modbus_master_%s_%d.sock",
                                          "/tmp/modbus_slave_%s.sock", "/tmp/modbus_slave_%s_%d.sock"};
  if (!ModbusDaemon_NamePartValid(part)) {
    if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
      OLOG_ERR(TAG, "ModbusDaemon(%s): refused name part for the socket path - only letters, digits, '.', '-', '_', ':'",
               daemon->name);
    return -2;
  }
  char path[MODBUSDAEMON_SOCKET_MAX];
  int n = withPort ? snprintf(path, sizeof path, kFormats[daemon->mode], part, daemon->port)
                   : snprintf(path, sizeof path, kFormats[daemon->mode], part);
  if (n < 0 || (size_t)n >= 64 || !SystemRoot_PathTo(path, daemon->socketPath, sizeof daemon->socketPath)) {
    if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG)) OLOG_ERR(TAG, "ModbusDaemon(%s): socket path too long", daemon->name);
    return -3;
  }
  for (ModbusDaemon* other = s_Live; other; other = other->nextLive)
    if (strcmp(other->socketPath, daemon->socketPath) == 0) {
      if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
        OLOG_ERR(TAG, "ModbusDaemon(%s): socket path %s is held by the link %s", daemon->name, daemon->socketPath,
                 other->name);
      return -3;
    }
  daemon->task = StateMachineWorker_CreateTask(daemon, ModbusDaemon_TaskWork, taskName, daemon->name);
  if (!daemon->task) {
    if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
      OLOG_ERR(TAG, "ModbusDaemon(%s): Failed to create StateMachineWorker task", daemon->name);
    return -1;
  }
  daemon->nextLive = s_Live;
  s_Live = daemon;
  daemon->listed = 1;
  return 0;
}

static int s_Common(ModbusDaemon* daemon, uint8_t mode, const char* daemonPath, ModbusDaemon_OnMessage onMessage,
                    ModbusDaemon_OnReady onReady, void* user) {
  memset(daemon, 0, sizeof *daemon);
  daemon->mode = mode;
  daemon->pid = -1;
  daemon->socket = -1;
  daemon->backoff = MODBUSDAEMON_BACKOFF_FIRST_MS;
  daemon->state = ModbusDaemon_State_Start;
  daemon->onMessage = onMessage;
  daemon->onReady = onReady;
  daemon->user = user;
  if (s_Copy(daemon->daemonPath, sizeof daemon->daemonPath, daemonPath) != 0) return -2;
  return 0;
}

static int s_Serial(ModbusDaemon* daemon, const char* portPath, int baud, char parity, int dataBits, int stopBits) {
  if (!portPath || s_Copy(daemon->name, sizeof daemon->name, portPath) != 0) return -2;
  daemon->baud = baud;
  daemon->parity = parity;
  daemon->dataBits = dataBits;
  daemon->stopBits = stopBits;
  return 0;
}

static int s_Tcp(ModbusDaemon* daemon, const char* host, int port, const char* format) {
  if (!host || s_Copy(daemon->host, sizeof daemon->host, host) != 0) return -2;
  daemon->port = port;
  int n = snprintf(daemon->name, sizeof daemon->name, format, host, port);
  return n < 0 || (size_t)n >= sizeof daemon->name ? -2 : 0;
}

int ModbusDaemon_Initialize(ModbusDaemon* daemon, const char* portPath, int baud, char parity, int dataBits,
                            int stopBits, const char* daemonPath, ModbusDaemon_OnMessage onMessage,
                            ModbusDaemon_OnReady onReady, void* user) {
  if (!daemon) return -2;
  if (s_Common(daemon, ModbusDaemon_Mode_MasterRTU, daemonPath, onMessage, onReady, user) != 0 ||
      s_Serial(daemon, portPath, baud, parity, dataBits, stopBits) != 0)
    return -2;
  return s_Finish(daemon, s_LastComponent(portPath), 0, "ModbusDaemon");
}

int ModbusDaemon_InitializeTCP(ModbusDaemon* daemon, const char* host, int port, const char* daemonPath,
                               ModbusDaemon_OnMessage onMessage, ModbusDaemon_OnReady onReady, void* user) {
  if (!daemon) return -2;
  if (s_Common(daemon, ModbusDaemon_Mode_MasterTCP, daemonPath, onMessage, onReady, user) != 0 ||
      s_Tcp(daemon, host, port, "%s:%d") != 0)
    return -2;
  return s_Finish(daemon, host, 1, "ModbusDaemon");
}

int ModbusDaemon_InitializeSlaveRTU(ModbusDaemon* daemon, const char* portPath, int baud, char parity, int dataBits,
                                    int stopBits, int nbBits, int nbInputBits, int nbRegisters, int nbInputRegisters,
                                    const char* daemonPath, ModbusDaemon_OnMessage onMessage,
                                    ModbusDaemon_OnReady onReady, void* user) {
  if (!daemon) return -2;
  if (s_Common(daemon, ModbusDaemon_Mode_SlaveRTU, daemonPath, onMessage, onReady, user) != 0 ||
      s_Serial(daemon, portPath, baud, parity, dataBits, stopBits) != 0)
    return -2;
  daemon->nbBits = nbBits;
  daemon->nbInputBits = nbInputBits;
  daemon->nbRegisters = nbRegisters;
  daemon->nbInputRegisters = nbInputRegisters;
  return s_Finish(daemon, s_LastComponent(portPath), 0, "ModbusDaemon[slave]");
}

int ModbusDaemon_InitializeSlaveTCP(ModbusDaemon* daemon, const char* bind, int port, int nbBits, int nbInputBits,
                                    int nbRegisters, int nbInputRegisters, const char* daemonPath,
                                    ModbusDaemon_OnMessage onMessage, ModbusDaemon_OnReady onReady, void* user) {
  if (!daemon) return -2;
  if (s_Common(daemon, ModbusDaemon_Mode_SlaveTCP, daemonPath, onMessage, onReady, user) != 0 ||
      s_Tcp(daemon, bind, port, "slave:%s:%d") != 0)
    return -2;
  daemon->nbBits = nbBits;
  daemon->nbInputBits = nbInputBits;
  daemon->nbRegisters = nbRegisters;
  daemon->nbInputRegisters = nbInputRegisters;
  return s_Finish(daemon, bind, 1, "ModbusDaemon[slave]");
}

// ---- the process ----

// In the child: only async-signal-safe calls up to execl.
static void s_ChildExec(ModbusDaemon* daemon) {
  char n[10][16];
  auto num = [&](int i, int v) -> const char* {
    snprintf(n[i], sizeof n[i], "%d", v);
    return n[i];
  };
  char parity[2] = {daemon->parity ? daemon->parity : 'N', '\0'};
  // The daemon inherits nothing but the standard streams.
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
  {
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; fd++) close(fd);
  }
  const char* p = daemon->daemonPath;
  const char* s = daemon->socketPath;
  switch (daemon->mode) {
    case ModbusDaemon_Mode_MasterRTU:
      execl(p, p, "--master", daemon->name, num(0, daemon->baud), parity, num(1, daemon->dataBits),
            num(2, daemon->stopBits), s, (char*)nullptr);
      break;
    case ModbusDaemon_Mode_MasterTCP:
      execl(p, p, "--master", "--tcp", daemon->host, num(0, daemon->port), s, (char*)nullptr);
      break;
    case ModbusDaemon_Mode_SlaveRTU:
      execl(p, p, "--slave", daemon->name, num(0, daemon->baud), parity, num(1, daemon->dataBits),
            num(2, daemon->stopBits), num(3, daemon->nbBits), num(4, daemon->nbInputBits), num(5, daemon->nbRegisters),
            num(6, daemon->nbInputRegisters), s, (char*)nullptr);
      break;
    default:
      execl(p, p, "--slave", "--tcp", daemon->host, num(0, daemon->port), num(3, daemon->nbBits),
            num(4, daemon->nbInputBits), num(5, daemon->nbRegisters), num(6, daemon->nbInputRegisters), s,
            (char*)nullptr);
      break;
  }
  // The parent's log buffers must not be written twice: a line on stderr only.
  char line[512];
  int len = snprintf(line, sizeof line, "ModbusDaemon: execl(%s) failed: %s\n", p, strerror(errno));
  if (len > 0) {
    ssize_t ignored = write(2, line, (size_t)(len < (int)sizeof line ? len : (int)sizeof line - 1));
    (void)ignored;
  }
  _exit(1);
}

// 1 when the child is gone (reaped: its pid is forgotten at once) or there is none.
static int s_ChildGone(ModbusDaemon* daemon) {
  if (daemon->pid <= 0) return 1;
  int status = 0;
  pid_t rc = waitpid(daemon->pid, &status, WNOHANG);
  if (rc == 0) return 0;
  if (rc == daemon->pid || (rc < 0 && errno == ECHILD)) daemon->pid = -1;
  return rc < 0 && errno != ECHILD ? 0 : 1;
}

// Ends the process: SIGTERM, 50 ms, SIGKILL, reaped. Only a real child pid is signalled.
static void s_EndProcess(ModbusDaemon* daemon) {
  if (daemon->pid > 0 && !s_ChildGone(daemon)) {
    kill(daemon->pid, SIGTERM);
    Portability_SleepUs(50000);
    if (!s_ChildGone(daemon)) {
      kill(daemon->pid, SIGKILL);
      while (waitpid(daemon->pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  daemon->pid = -1;
  if (daemon->listed) unlink(daemon->socketPath);
}

static void s_CloseSocket(ModbusDaemon* daemon) {
  if (daemon->socket >= 0) close(daemon->socket);
  daemon->socket = -1;
  daemon->rxCount = 0;
}

static void s_EnterDead(ModbusDaemon* daemon) {
  bool wasConnected = daemon->state == ModbusDaemon_State_Connected;
  s_CloseSocket(daemon);
  s_EndProcess(daemon);
  daemon->state = ModbusDaemon_State_Dead;
  if (wasConnected && daemon->onReady) daemon->onReady(0, daemon->user);
  if (daemon->task) StateMachineWorker_SuspendTask(daemon->task, daemon->backoff);
  if (OLog_ShouldLog(OLOG_LEVEL_WRN, TAG))
    OLOG_WRN(TAG, "ModbusDaemon(%s): Dead. Restarting in %llums (attempt %d)", daemon->name,
             (unsigned long long)daemon->backoff, daemon->restarts + 1);
  daemon->backoff *= 2;
  if (daemon->backoff > MODBUSDAEMON_BACKOFF_MAX_MS) daemon->backoff = MODBUSDAEMON_BACKOFF_MAX_MS;
  daemon->restarts++;
}

static void s_Suspend(ModbusDaemon* daemon, uint64_t ms) {
  if (daemon->task) StateMachineWorker_SuspendTask(daemon->task, ms);
}

int ModbusDaemon_DrainFrames(ModbusDaemon* daemon) {
  uint32_t at = 0;
  while (daemon->rxCount - at >= 3) {
    ModbusFrameHeader header;
    header.type = daemon->rx[at];
    header.length = (uint16_t)((daemon->rx[at + 1] << 8) | daemon->rx[at + 2]);
    if (daemon->rxCount - at < 3u + header.length) break;
    if (daemon->onMessage) daemon->onMessage(&header, daemon->rx + at + 3, daemon->user);
    at += 3u + header.length;
  }
  if (at > 0) {
    memmove(daemon->rx, daemon->rx + at, daemon->rxCount - at);
    daemon->rxCount -= at;
  }
  // A frame that cannot fit: the stream can no longer be followed.
  return daemon->rxCount == sizeof daemon->rx ? -1 : 0;
}

static void s_Start(ModbusDaemon* daemon) {
  if (daemon->listed) unlink(daemon->socketPath);
  pid_t pid = fork();
  if (pid < 0) {
    if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
      OLOG_ERR(TAG, "ModbusDaemon(%s): fork() failed: %s", daemon->name, strerror(errno));
    s_EnterDead(daemon);
    return;
  }
  if (pid == 0) s_ChildExec(daemon);
  daemon->pid = pid;
  daemon->state = ModbusDaemon_State_Started;
  s_Suspend(daemon, MODBUSDAEMON_RETRY_MS);
}

static void s_Connect(ModbusDaemon* daemon) {
  if (s_ChildGone(daemon)) {
    s_EnterDead(daemon);
    return;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    s_Suspend(daemon, MODBUSDAEMON_RETRY_MS);
    return;
  }
  sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, daemon->socketPath, strlen(daemon->socketPath) + 1);
  if (connect(fd, (const sockaddr*)&address, sizeof address) != 0) {
    close(fd);
    s_Suspend(daemon, MODBUSDAEMON_RETRY_MS);
    return;
  }
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  daemon->socket = fd;
  daemon->state = ModbusDaemon_State_Connected;
  daemon->rxCount = 0;
  daemon->backoff = MODBUSDAEMON_BACKOFF_FIRST_MS;
  daemon->restarts = 0;
  if (daemon->onReady) daemon->onReady(1, daemon->user);
}

static void s_Receive(ModbusDaemon* daemon) {
  if (daemon->socket < 0 || s_ChildGone(daemon)) {
    s_EnterDead(daemon);
    return;
  }
  // A daemon that keeps sending must not hold the loop: the rest is read on the next step.
  for (int reads = 0; reads < MODBUSDAEMON_READS_PER_STEP; reads++) {
    ssize_t n = recv(daemon->socket, daemon->rx + daemon->rxCount, sizeof daemon->rx - daemon->rxCount, 0);
    if (n == 0) {
      s_EnterDead(daemon);
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
        OLOG_ERR(TAG, "ModbusDaemon(%s): recv() error: %s", daemon->name, strerror(errno));
      s_EnterDead(daemon);
      return;
    }
    daemon->rxCount += (uint32_t)n;
    // A handler may have ended the link (a failed send in a reply).
    int rc = ModbusDaemon_DrainFrames(daemon);
    if (daemon->state != ModbusDaemon_State_Connected) return;
    if (rc != 0) {
      if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
        OLOG_ERR(TAG, "ModbusDaemon(%s): receive buffer full without a whole frame - link dropped", daemon->name);
      s_EnterDead(daemon);
      return;
    }
  }
}

void ModbusDaemon_Work(ModbusDaemon* daemon) {
  if (!daemon) return;
  switch (daemon->state) {
    case ModbusDaemon_State_Start:
      s_Start(daemon);
      break;
    case ModbusDaemon_State_Started:
      if (s_ChildGone(daemon))
        s_EnterDead(daemon);
      else
        daemon->state = ModbusDaemon_State_Connecting;
      break;
    case ModbusDaemon_State_Connecting:
      s_Connect(daemon);
      break;
    case ModbusDaemon_State_Connected:
      s_Receive(daemon);
      break;
    default:
      daemon->state = ModbusDaemon_State_Start;
      break;
  }
}

void ModbusDaemon_TaskWork(StateMachineTask* task, uint64_t) {
  if (task) ModbusDaemon_Work((ModbusDaemon*)task->owner);
}

int ModbusDaemon_IsReady(const ModbusDaemon* daemon) {
  return daemon && daemon->state == ModbusDaemon_State_Connected && daemon->socket >= 0 ? 1 : 0;
}

static int s_SendAll(int fd, const uint8_t* bytes, size_t n) {
  while (n > 0) {
    ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return -1;
    bytes += sent;
    n -= (size_t)sent;
  }
  return 0;
}

int ModbusDaemon_Send(ModbusDaemon* daemon, const ModbusFrameHeader* header, const uint8_t* payload) {
  if (!ModbusDaemon_IsReady(daemon) || !header) return -1;
  uint8_t head[3] = {header->type, (uint8_t)(header->length >> 8), (uint8_t)header->length};
  ssize_t sent = send(daemon->socket, head, sizeof head, MSG_NOSIGNAL);
  if (sent != (ssize_t)sizeof head) {
    if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
      OLOG_ERR(TAG, "ModbusDaemon(%s): send header failed: %s", daemon->name, sent < 0 ? strerror(errno) : "short send");
    s_EnterDead(daemon);
    return -2;
  }
  if (header->length > 0 && payload && s_SendAll(daemon->socket, payload, header->length) != 0) {
    if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
      OLOG_ERR(TAG, "ModbusDaemon(%s): send payload failed: %s", daemon->name, strerror(errno));
    s_EnterDead(daemon);
    return -3;
  }
  return 0;
}

static int s_SendType(ModbusDaemon* daemon, uint8_t type, const uint8_t* record, uint16_t length) {
  if (!record) return -1;
  ModbusFrameHeader header{type, length};
  return ModbusDaemon_Send(daemon, &header, record);
}

int ModbusDaemon_SendSubscribe(ModbusDaemon* daemon, const uint8_t record[10]) {
  return s_SendType(daemon, ModbusFrame_Subscribe, record, 10);
}

int ModbusDaemon_SendUnsubscribe(ModbusDaemon* daemon, const uint8_t record[6]) {
  return s_SendType(daemon, ModbusFrame_Unsubscribe, record, 6);
}

int ModbusDaemon_SendWrite(ModbusDaemon* daemon, const uint8_t* record) {
  if (!record) return -1;
  uint32_t count = (uint32_t)((record[4] << 8) | record[5]);
  if (count > 123) return -1;
  return s_SendType(daemon, ModbusFrame_Write, record, (uint16_t)(6 + 2 * count));
}

int ModbusDaemon_SendSetRegister(ModbusDaemon* daemon, const uint8_t* record) {
  if (!record) return -1;
  uint32_t count = (uint32_t)((record[3] << 8) | record[4]);
  if (count > 123) return -1;
  return s_SendType(daemon, ModbusFrame_SetRegisters, record, (uint16_t)(5 + 2 * count));
}

void ModbusDaemon_Dispose(ModbusDaemon* daemon) {
  if (!daemon) return;
  s_CloseSocket(daemon);
  s_EndProcess(daemon);
  if (daemon->task) StateMachineWorker_DeleteTask(daemon->task);
  daemon->task = nullptr;
  daemon->state = ModbusDaemon_State_Start;
  s_Unlist(daemon);
}
