// Daemon supervisor and worker loop. Signal handlers only store 1 into int
// flags; the loops read and clear them. No threads.
#include "Linux/Daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "portability.h"

#define DAEMON_DEFAULT_TIMEOUT_MS 20000ULL
#define DAEMON_DEFAULT_INIT_ALLOWANCE_MS 300000ULL

static DaemonConfig s_Config;
static uint8_t s_StopWorker;
static uint8_t s_WorkerRunning;
static uint8_t s_Supervising;
static uint8_t s_Stop;
static uint8_t s_Restart;
static uint64_t s_Deadline;
static pid_t s_Worker;  // 0: no worker (none forked yet, fork failed, or reaped)
static uint8_t s_Reaped;  // the last worker exited on its own and was reaped

static volatile sig_atomic_t s_SignalHeartbeat;
static volatile sig_atomic_t s_SignalRestart;
static volatile sig_atomic_t s_SignalStop;
static volatile sig_atomic_t s_SignalStopWorker;

const char* Daemon_Name(void) { return s_Config.name ? s_Config.name : "Daemon"; }

void Daemon_SetProcessName(const char* suffix) {
  char name[16];
  snprintf(name, sizeof name, "%s%s", Daemon_Name(), suffix ? suffix : "");
  prctl(PR_SET_NAME, name, 0, 0, 0);
}

void Daemon_Log(const char* format, ...) {
  if (!s_Config.logPath) return;
  char message[4000];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (n < 0) message[0] = 0;

  time_t seconds = (time_t)(SystemTimeMS(nullptr) / 1000);
  struct tm utc;
  char when[32] = "";
  if (gmtime_r(&seconds, &utc)) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc);

  FILE* file = fopen(s_Config.logPath, "a");
  if (!file) return;
  fprintf(file, "%s - %s\r\n", when, message);
  fclose(file);
}

void Daemon_Signal(int signal) {
  if (signal == SIGUSR1)
    s_SignalHeartbeat = 1;
  else if (signal == SIGRTMIN)
    s_SignalRestart = 1;
  else if (signal == SIGRTMIN + 1)
    s_SignalStop = 1;
  else if (signal == SIGRTMIN + 2)
    s_SignalStopWorker = 1;
}

void Daemon_InstallHandler(int signal, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

uint64_t Daemon_MonotonicMS(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000ULL + (uint64_t)ts.tv_nsec / 1000000ULL;
}

void Daemon_Dispose(void) {
  if (s_Supervising) return;
  if (s_Config.dispose) s_Config.dispose(s_Config.user);
}

static void s_RedirectStandardStreams(void) {
  // Input for reading, output and error for appending, all on /dev/null.
  int in = open("/dev/null", O_RDONLY);
  int out = open("/dev/null", O_WRONLY | O_APPEND);
  if (in >= 0) dup2(in, STDIN_FILENO);
  if (out >= 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
  }
  if (in > STDERR_FILENO) close(in);
  if (out > STDERR_FILENO) close(out);
}

static void s_IgnoreSignals(bool worker) {
  const int ignored[] = {SIGALRM, SIGTSTP, SIGTTOU, SIGTTIN, SIGHUP, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2};
  for (int sig : ignored) Daemon_InstallHandler(sig, SIG_IGN);
  if (worker) {
    Daemon_InstallHandler(SIGRTMIN, SIG_IGN);
    Daemon_InstallHandler(SIGRTMIN + 1, SIG_IGN);
    Daemon_InstallHandler(SIGRTMIN + 2, Daemon_Signal);
  } else {
    Daemon_InstallHandler(SIGUSR1, Daemon_Signal);
    Daemon_InstallHandler(SIGRTMIN, Daemon_Signal);
    Daemon_InstallHandler(SIGRTMIN + 1, Daemon_Signal);
    Daemon_InstallHandler(SIGRTMIN + 2, Daemon_Signal);
  }
}

// In the worker: 1 when its parent is no longer the supervisor that forked it
// (the supervisor died and the worker was re-parented); logged once.
static int s_SupervisorGone(pid_t supervisor) {
  if (getppid() == supervisor) return 0;
  Daemon_Log("%s(%d): supervisor %d is gone, stopping", Daemon_Name(), (int)getpid(), (int)supervisor);
  s_StopWorker = 1;
  return 1;
}

[[noreturn]] static void s_WorkerMain(void) {
  s_Supervising = 0;
  Daemon_SetProcessName("");
  Daemon_Log("%s(%d): Started. ppid %d", Daemon_Name(), (int)getpid(), (int)getppid());
  s_RedirectStandardStreams();
  s_IgnoreSignals(true);
  s_SignalStopWorker = 0;

  int result = s_Config.init ? s_Config.init(s_Config.user) : 0;
  if (result < 0) {
    Daemon_Log("%s(%d): onInit failed (%d) — aborting daemon startup", Daemon_Name(), (int)getpid(), result);
    s_StopWorker = 1;
  }
  s_WorkerRunning = 1;
  pid_t supervisor = getppid();
  uint64_t heartbeatDue = 0;
  for (;;) {
    if (s_StopWorker) break;
    if (s_SignalStopWorker) {
      s_SignalStopWorker = 0;
      s_StopWorker = 1;
      Daemon_Log("%s(%d): Stop signal received", Daemon_Name(), (int)getpid());
      break;
    }
    uint64_t now = Daemon_MonotonicMS();
    if (now >= heartbeatDue) {
      // An orphan stops: once the supervisor is gone its pid may name an
      // unrelated process, which must never receive the worker's signals.
      if (s_SupervisorGone(supervisor)) break;
      kill(supervisor, SIGUSR1);
      heartbeatDue = now + 1000;
    }
    int work = s_Config.work ? s_Config.work(s_Config.user) : 0;
    if (work == 1) {
      Daemon_Log("%s(%d): Work requested stop", Daemon_Name(), (int)getpid());
      s_StopWorker = 1;
    } else if (work == 2) {
      Daemon_Log("%s(%d): Work requested restart", Daemon_Name(), (int)getpid());
      if (!s_SupervisorGone(supervisor)) {
        kill(supervisor, SIGRTMIN);
        sleep(1);
      }
      s_StopWorker = 1;
    }
  }
  s_WorkerRunning = 0;
  if (s_Config.dispose) s_Config.dispose(s_Config.user);
  Daemon_Log("%s(%d): Exiting", Daemon_Name(), (int)getpid());
  exit(0);
}

static void s_LogExit(pid_t pid, int status) {
  if (WIFSIGNALED(status))
    Daemon_Log("%sHealth(%d): child %d was killed by signal %d", Daemon_Name(), (int)getpid(), (int)pid,
               WTERMSIG(status));
  else
    Daemon_Log("%sHealth(%d): child %d exited with status %d", Daemon_Name(), (int)getpid(), (int)pid,
               WIFEXITED(status) ? WEXITSTATUS(status) : status);
}

// Reaps an exited worker without blocking, so it leaves no zombie. The pid is
// forgotten at once: signalling a reaped pid could hit an unrelated process.
// The init allowance is for a slow init that is still alive: a worker that
// has exited is replaced at most one heartbeat time-out after its reaping.
static void s_ReapExited(uint64_t now) {
  if (s_Worker <= 0) return;
  int status;
  if (waitpid(s_Worker, &status, WNOHANG) != s_Worker) return;
  s_LogExit(s_Worker, status);
  s_Worker = 0;
  s_Reaped = 1;
  if (s_Deadline > now + s_Config.heartbeatTimeoutMs) s_Deadline = now + s_Config.heartbeatTimeoutMs;
}

static void s_KillHard(void) {
  if (s_Worker <= 0) return;
  Daemon_Log("%sHealth(%d): killing pid %i", Daemon_Name(), (int)getpid(), (int)s_Worker);
  kill(s_Worker, SIGKILL);
  while (waitpid(s_Worker, nullptr, 0) < 0 && errno == EINTR) {
  }
  s_Worker = 0;
}

// One whole second: the worker's heartbeats must not cut its grace period short.
static void s_SleepOneSecond(void) {
  struct timespec left = {1, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

static void s_ShutdownGracefully(void) {
  if (s_Worker <= 0) return;
  Daemon_Log("%sHealth(%d): shutting down pid %i", Daemon_Name(), (int)getpid(), (int)s_Worker);
  kill(s_Worker, SIGRTMIN + 2);
  for (int i = 0; i < 5; i++) {
    s_SleepOneSecond();
    if (waitpid(s_Worker, nullptr, WNOHANG) == s_Worker) {
      s_Worker = 0;
      return;
    }
  }
  Daemon_Log("%sHealth(%d): child %d did not exit gracefully, sending SIGKILL", Daemon_Name(), (int)getpid(),
             (int)s_Worker);
  kill(s_Worker, SIGKILL);
  while (waitpid(s_Worker, nullptr, 0) < 0 && errno == EINTR) {
  }
  s_Worker = 0;
}

// Starts a worker. Returns only in the supervisor.
static void s_StartWorker(void) {
  uint64_t allowance = s_Config.initAllowanceMs;
  if (allowance < s_Config.heartbeatTimeoutMs) allowance = s_Config.heartbeatTimeoutMs;
  // A failed fork waits for the time-out; a forked worker gets its init allowance.
  s_Deadline = Daemon_MonotonicMS() + s_Config.heartbeatTimeoutMs;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    Daemon_Log("%sHealth(%d): Failed to fork a new daemon!", Daemon_Name(), (int)getpid());
    return;
  }
  if (pid == 0) s_WorkerMain();
  s_Deadline = Daemon_MonotonicMS() + allowance;
  s_Worker = pid;
  s_Reaped = 0;
  s_WorkerRunning = 1;
  s_Supervising = 1;
  Daemon_Log("%sHealth(%d): Started a new child process %d", Daemon_Name(), (int)getpid(), (int)pid);
}

int Daemon_Init(const DaemonConfig* config) {
  memset(&s_Config, 0, sizeof s_Config);
  if (config) s_Config = *config;
  if (s_Config.heartbeatTimeoutMs == 0) s_Config.heartbeatTimeoutMs = DAEMON_DEFAULT_TIMEOUT_MS;
  if (s_Config.initAllowanceMs == 0) s_Config.initAllowanceMs = DAEMON_DEFAULT_INIT_ALLOWANCE_MS;

  s_IgnoreSignals(false);
  s_Deadline = 0;
  s_StopWorker = s_WorkerRunning = s_Supervising = s_Stop = s_Restart = 0;
  s_SignalHeartbeat = 0;
  s_SignalRestart = 0;
  s_SignalStop = 0;
  s_SignalStopWorker = 0;
  s_Worker = 0;
  s_Reaped = 0;
  Daemon_Log("Starting %s in daemon mode...", Daemon_Name());

  fflush(nullptr);
  pid_t starter = fork();
  if (starter < 0) {
    Daemon_Log("%s starter process: Failed to fork!", Daemon_Name());
    return -1;
  }
  if (starter > 0) {
    Daemon_Log("%s starter process: A child pid is forked, shutting down", Daemon_Name());
    exit(0);
  }

  if (setsid() < 0) {
    Daemon_Log("%sHealth(%d): setsid() failed!", Daemon_Name(), (int)getpid());
    return -1;
  }
  s_RedirectStandardStreams();
  Daemon_SetProcessName("Health");
  Daemon_Log("%sHealth(%d): Started", Daemon_Name(), (int)getpid());

  for (;;) {
    uint64_t now = Daemon_MonotonicMS();
    s_ReapExited(now);
    if (s_SignalHeartbeat) {
      s_SignalHeartbeat = 0;
      s_Deadline = now + s_Config.heartbeatTimeoutMs;
    }
    if (s_SignalStop) {
      s_SignalStop = 0;
      s_Stop = 1;
      Daemon_Log("Stop health requested");
    }
    if (s_SignalStopWorker) {
      s_SignalStopWorker = 0;
      s_WorkerRunning = 0;
      Daemon_Log("Stop thread requested");
    }
    if (s_SignalRestart) {
      s_SignalRestart = 0;
      s_Restart = 1;
      Daemon_Log("Restart health requested");
    }

    if (s_Restart || s_Stop) {
      if (s_Worker > 0) {
        if (now > s_Deadline) Daemon_Log("%sHealth(%d): Child signal timeout!", Daemon_Name(), (int)getpid());
        s_ShutdownGracefully();
      }
      // A stop that came during the restart's shutdown still stops everything.
      if (s_SignalStop) {
        s_SignalStop = 0;
        s_Stop = 1;
        s_Restart = 0;
        Daemon_Log("Stop health requested");
      }
      if (s_Restart) {
        s_Restart = 0;
        Daemon_Log("%sHealth(%d): Restarting health process", Daemon_Name(), (int)getpid());
        return 1;
      }
      Daemon_Log("%sHealth(%d): Kill/shutdown detected! Exiting application", Daemon_Name(), (int)getpid());
      return 2;
    }

    bool deadlinePassed = now > s_Deadline;
    if (deadlinePassed) {
      if (s_Worker > 0) {
        Daemon_Log("%sHealth(%d): Child signal timeout!", Daemon_Name(), (int)getpid());
        s_KillHard();
      } else if (s_Reaped) {
        Daemon_Log("%sHealth(%d): Child signal timeout!", Daemon_Name(), (int)getpid());
      }
      s_StartWorker();
    } else if (!s_WorkerRunning) {
      s_KillHard();
      s_StartWorker();
    }

    struct timespec second = {1, 0};
    nanosleep(&second, nullptr);
  }
}
