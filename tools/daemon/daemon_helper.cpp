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
//   init-keygen=ROOT   the worker's init makes the device key pair under the
//                      system root ROOT, as a first boot does, and goes on
//                      making new pairs for init-keygen-ms milliseconds
// Each start logs its argument vector, so a test can see what a restart re-executed.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Linux/Args.h"
#include "Linux/Daemon.h"
#include "Folder.h"
#include "File.h"
#include "Linux/SystemRoot.h"
#include "OvexCore.h"
#include "wCom/Encryption/ComPrivateKey.h"

static bool s_IgnoreStop;
static bool s_InitFail;
static const char* s_RestartMarker;
static int s_InitExit = -1;
static int s_InitSignal;
static unsigned s_DisposeMs;
static const char* s_KeygenRoot;
static uint64_t s_KeygenMs;

// First-boot key generation inside the init, before the first heartbeat.
static void s_InitKeygen(void) {
  SystemRoot_Set(s_KeygenRoot);
  Folder_CreateRecursive(SystemRoot_Path("/etc/ovex/certs"));
  OvexCore_FormDeviceId(&g_OvexCore.deviceId, nullptr, 0);
  uint64_t start = Daemon_MonotonicMS();
  int pairs = 0, result = 0;
  do {
    char path[256];
    snprintf(path, sizeof path, "%s", ComPrivateKey_GetPath(ComID_ToString(&g_OvexCore.deviceId)));
    File_Remove(path);
    result = OvexCore_InitializeKey();
    pairs++;
  } while (result == 0 && Daemon_MonotonicMS() - start < s_KeygenMs);
  Daemon_Log("keygen(%d): %d pairs, result %d, in %llu ms", (int)getpid(), pairs, result,
             (unsigned long long)(Daemon_MonotonicMS() - start));
}

static int s_Init(void*) {
  if (s_InitExit >= 0) exit(s_InitExit);
  if (s_InitSignal > 0) raise(s_InitSignal);
  if (s_InitFail) return -1;
  if (s_KeygenRoot) s_InitKeygen();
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
  s_KeygenRoot = Args_Exist("init-keygen") ? Args_Read("init-keygen") : nullptr;
  s_KeygenMs = strtoull(Args_Read("init-keygen-ms"), nullptr, 10);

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
