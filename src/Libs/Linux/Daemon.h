// Daemon mode: the starter forks and exits; its child becomes the health
// supervisor "<name>Health", which forks the worker "<name>" and watches its
// SIGUSR1 heartbeat. A silent worker is killed and replaced; SIGRTMIN asks the
// supervisor to restart the program, SIGRTMIN+1 to stop it (the worker gets
// SIGRTMIN+2 and five seconds to dispose and exit), SIGRTMIN+2 replaces the worker.
// A worker whose supervisor has died stops on its own (dispose, exit 0).
#pragma once

#include <cstdint>

struct DaemonConfig {
  const char* name;             // base of the process names and log lines; NULL reads as "Daemon"
  void* user;                   // handed to the three functions
  const char* logPath;          // the daemon's own log; NULL writes none
  uint64_t heartbeatTimeoutMs;  // 0 means 20000
  int (*init)(void* user);      // negative: failure
  int (*work)(void* user);      // 1 stop, 2 restart, else continue
  void (*dispose)(void* user);
  // Deadline of a new worker's first heartbeat, covering its init (first-boot
  // key generation can take minutes). 0 means 300000; never below the time-out.
  // It holds only while the worker lives: one that exits is replaced at most a
  // heartbeat time-out after the supervisor reaps it.
  uint64_t initAllowanceMs;
};

// Runs daemon mode. Returns only in the supervisor: -1 the first fork or setsid
// failed, 1 the program must restart, 2 it must stop. The starter and the worker
// never return (both end with status 0).
int Daemon_Init(const DaemonConfig* config);
void Daemon_Dispose(void);  // the dispose function, unless this process supervises a worker
const char* Daemon_Name(void);
void Daemon_SetProcessName(const char* suffix);
void Daemon_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Daemon_InstallHandler(int signal, void (*handler)(int));
void Daemon_Signal(int signal);
uint64_t Daemon_MonotonicMS(void);
