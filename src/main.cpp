// Program entry: the argument table, logging, then console or daemon mode.
// A restart of the program is a re-execution of its file with the unchanged
// argument vector.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ConsoleLoop.h"
#include "Linux/Args.h"
#include "Linux/Daemon.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "OLog/OLog_Sink_File.h"
#include "OLog/OLog_Sink_RamRing.h"
#include "OLog/OLog_Sink_WCom.h"
#include "OvexController.h"
#include "OvexCore_NetworkClients.h"

static const char* const TAG = "main";

// The sinks in this order: RAM ring from TRC, the log file from INF, the cloud ring from TRC.
static void s_InitLogging(void) {
  OLog_Initialize();
  OLog_Sink_RamRing_Initialize(OLOG_LEVEL_TRC);
  OLog_Sink_File_Initialize(OLOG_LEVEL_INF);
  OLog_Sink_WCom_Initialize(OLOG_LEVEL_TRC);
}

static int s_DaemonInit(void*) { return OvexController_Init(); }
static int s_DaemonWork(void*) { return OvexController_DaemonWork(); }
static void s_DaemonDispose(void*) { OvexController_Dispose(); }

// Re-executes the program. Returns only when execv failed; the caller then ends
// with a failure status.
static void s_Reexecute(char** argv) {
  OLog_FlushAll();
  execv(argv[0], argv);
  OLOG_ERR(TAG, "execv failed, falling back to exit");
}

int main(int argc, char** argv) {
  Args_Init(argc, argv);
  s_InitLogging();

  OvexCore_NetworkClients_Install();

  if (SystemRoot_Initialize() != 0) {
    fprintf(stderr, "No system root: set OVEX_SYSTEM_ROOT to an existing folder (it stands in for / in this build).\n");
    return 1;
  }

  if (Args_Exist("daemon")) {
    DaemonConfig config = {};
    config.name = "OvexCore";
    config.init = s_DaemonInit;
    config.work = s_DaemonWork;
    config.dispose = s_DaemonDispose;
    int result = Daemon_Init(&config);
    if (result < 0) {
      OLOG_ERR(TAG, "Daemon_Init: Failed to initialize daemon");
      OLog_FlushAll();
      exit(1);
    }
    Daemon_Dispose();
    if (result == 2) {
      OLog_FlushAll();
      exit(0);
    }
    s_Reexecute(argv);
    OLOG_ERR(TAG, "The supervisor could not restart the program - no controller runs any more");
    Args_Dispose();
    OLog_FlushAll();
    exit(1);
  }

  OvexController_Init();
  int restart = ConsoleLoop_Run(nullptr);
  OvexController_Dispose();
  if (!restart) {
    Args_Dispose();
    OLog_FlushAll();
    exit(0);
  }
  s_Reexecute(argv);
  Args_Dispose();
  OLog_FlushAll();
  exit(1);
}
