// Runs Daemon_Init the way main does, with behaviour chosen by arguments:
//   log=PATH           the daemon's log (required)
//   timeout=MS         heartbeat time-out
//   allowance=MS       first-heartbeat allowance of a new worker
//   ignore-stop        the worker ignores SIGRTMIN+2 after its init
//   restart-once=PATH  the work function asks for a restart once (PATH marks it done)
//   init-fail          the worker's init fails
//   init-exit=N        the worker's init ends the process with status N
//   init-signal=N      the worker's init kills the process with signal N
//   slow-dispose=MS    the worker's dispose takes MS milliseconds
// Each start logs its argument vector, so a test can see what a restart re-executed.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Linux/Args.h"
#include "Linux/Daemon.h"

static bool s_IgnoreStop;
static bool s_InitFail;
static const char* s_RestartMarker;
static int s_InitExit = -1;
static int s_InitSignal;
static unsigned s_DisposeMs;

static int s_Init(void*) {
  if (s_InitExit >= 0) exit(s_InitExit);
  if (s_InitSignal > 0) raise(s_InitSignal);
  if (s_InitFail) return -1;
  if (s_IgnoreStop) Daemon_InstallHandler(SIGRTMIN + 2, SIG_IGN);
  return 0;
}

static int s_Work(void*) {
  usleep(10000);
  if (s_RestartMarker && access(s_RestartMarker, F_OK) != 0) {
    if (FILE* f = fopen(s_RestartMarker, "w")) fclose(f);
    return 2;
  }
  return 0;
}

static void s_Dispose(void*) {
  if (s_DisposeMs) usleep(s_DisposeMs * 1000u);
  Daemon_Log("helper(%d): disposed", (int)getpid());
}

int main(int argc, char** argv) {
  Args_Init(argc, argv);
  DaemonConfig config = {};
  config.name = "OvexTest";
  config.logPath = Args_Exist("log") ? Args_Read("log") : nullptr;
  config.heartbeatTimeoutMs = strtoull(Args_Read("timeout"), nullptr, 10);
  config.initAllowanceMs = strtoull(Args_Read("allowance"), nullptr, 10);
  config.init = s_Init;
  config.work = s_Work;
  config.dispose = s_Dispose;
  s_IgnoreStop = Args_Exist("ignore-stop");
  s_InitFail = Args_Exist("init-fail");
  s_RestartMarker = Args_Exist("restart-once") ? Args_Read("restart-once") : nullptr;
  if (Args_Exist("init-exit")) s_InitExit = atoi(Args_Read("init-exit"));
  s_InitSignal = atoi(Args_Read("init-signal"));
  s_DisposeMs = (unsigned)strtoul(Args_Read("slow-dispose"), nullptr, 10);

  std::string line;
  for (int i = 0; i < argc; i++) line += std::string(i ? " " : "") + argv[i];
  if (config.logPath) {
    if (FILE* f = fopen(config.logPath, "a")) {
      fprintf(f, "args(%d): %s\r\n", (int)getpid(), line.c_str());
      fclose(f);
    }
  }

  int result = Daemon_Init(&config);
  if (result < 0) return 1;
  Daemon_Dispose();
  if (result == 2) return 0;
  execv(argv[0], argv);
  return 1;
}
