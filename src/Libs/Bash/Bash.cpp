// The shell session. Commands run as "/bin/sh -c <command>" (through the
// system root outside the device build), with standard input from /dev/null,
// only descriptors 0 to 2 and a process group of their own.
#include "Bash/Bash.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "OvexCore_Session.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "Utf8Repair.h"
#include "WAllocator.h"
#include "uuid.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "Bash";

static Bash* s_Bash = nullptr;

static constexpr MethodPermission s_Methods[] = {{"status", 1}, {"run", 3}, {nullptr, 0}};

namespace {

// Closes the descriptors from first to last (inclusive).
void s_CloseRange(unsigned first, unsigned last) {
  if (first > last) return;
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, last, 0u) == 0) return;
#endif
  long maximum = sysconf(_SC_OPEN_MAX);
  if (maximum < 0 || maximum > 65536) maximum = 65536;
  for (long fd = first; fd < maximum && fd <= (long)last; fd++) close((int)fd);
}

// The child: never returns. The status pipe (close-on-exec) reports a failed exec.
[[noreturn]] void s_Child(const char* shell, const char* command, int output, int status) {
  setpgid(0, 0);
  int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0) {
    int error = errno;
    (void)!write(status, &error, sizeof error);
    _exit(127);
  }
  s_CloseRange(3, (unsigned)status - 1);
  s_CloseRange((unsigned)status + 1, ~0u);
  signal(SIGPIPE, SIG_DFL);
  execl(shell, "sh", "-c", command, (char*)nullptr);
  int error = errno;
  (void)!write(status, &error, sizeof error);
  _exit(127);
}

// The real monotonic clock: the limit is on the child's time, not the loop's.
uint64_t s_RealMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

void s_EndGroup(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

char* Bash_Run(const char* command) {
  if (!command) return nullptr;
  const char* shell = SystemRoot_Path("/bin/sh");
  int out[2], status[2];
  if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(status, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return nullptr;
  }
  size_t size = 1024, used = 0;
  char* text = static_cast<char*>(WAllocator_Alloc(size));
  pid_t pid = text ? fork() : -1;
  if (pid == 0) s_Child(shell, command, out[1], status[1]);
  close(out[1]);
  close(status[1]);
  if (pid < 0) {
    close(out[0]);
    close(status[0]);
    WAllocator_Free(text);
    return nullptr;
  }
  setpgid(pid, pid);  // also here, so that the group exists before any kill
  int error = 0;
  ssize_t got;
  while ((got = read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(status[0]);
  if (got > 0) {  // the shell could not be started
    close(out[0]);
    s_EndGroup(pid);
    WAllocator_Free(text);
    OLOG_WRN(TAG, "Bash_Run: %s not started: %s", shell, strerror(error));
    return nullptr;
  }
  uint64_t deadline = s_RealMs() + BASH_TIME_LIMIT_MS;
  const char* failure = nullptr;
  for (;;) {
    uint64_t now = s_RealMs();
    if (now >= deadline) {
      failure = "time limit";
      break;
    }
    struct pollfd wait = {out[0], POLLIN, 0};
    int ready = poll(&wait, 1, (int)(deadline - now < 100 ? deadline - now : 100));
    if (ready < 0 && errno != EINTR) {
      failure = "poll failed";
      break;
    }
    if (ready <= 0) continue;
    if (used + 256 + 1 > size) {  // room for the next piece and the NUL
      void* block = text;
      if (WAllocator_Realloc(&block, used, size * 2) != 0) {
        failure = "no memory";
        break;
      }
      text = static_cast<char*>(block);
      size *= 2;
    }
    got = read(out[0], text + used, size - 1 - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = "read failed";
      break;
    }
    if (got == 0) break;  // every writer closed the pipe
    used += (size_t)got;
    if (used > BASH_OUTPUT_LIMIT) {
      failure = "output limit";
      break;
    }
  }
  if (!failure) {
    // The output ended; the shell gets the rest of the time to exit.
    for (;;) {
      pid_t done = waitpid(pid, nullptr, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if (s_RealMs() >= deadline) {
        failure = "time limit";
        break;
      }
      usleep(5000);
    }
  }
  if (failure) s_EndGroup(pid);  // before the pipe closes, so that no writer sees it broken
  close(out[0]);
  if (failure) {
    WAllocator_Free(text);
    OLOG_WRN(TAG, "Bash_Run: command ended (%s, %u ms, %u KiB limit)", failure, (unsigned)BASH_TIME_LIMIT_MS,
             BASH_OUTPUT_LIMIT / 1024u);
    return nullptr;
  }
  text[used] = 0;
  Utf8_Repair(text, used);
  return text;
}

int Bash_Init(void) {
  if (s_Bash) return 1;
  s_Bash = static_cast<Bash*>(WAllocator_Calloc(sizeof(Bash)));
  if (!s_Bash) return -1;
  ComValue channel;
  ComValue_Parse("STRING(BASH)", &channel);
  wComSession* session = nullptr;
  int rc = OvexCore_SpawnSession(&channel, BASH_SESSION_TYPE, &session);
  if (rc != 0 || !session) {
    OLOG_ERR(TAG, "Bash_Init: OvexCore_SpawnSession failed: %i", rc);
    return 0;
  }
  s_Bash->session = session;
  session->handlers.user = s_Bash;
  session->handlers.JSONReceived = Bash_JSONMessageReceived;
  return 0;
}

void Bash_Dispose(void) {
  if (!s_Bash) return;
  if (s_Bash->session) OvexCore_UnSpawnSession(s_Bash->session);
  WAllocator_Free(s_Bash);
  s_Bash = nullptr;
}

static json_t* s_Error(const char* text) { return json_pack("{s:s}", "error", text); }

int Bash_JSONMessageReceived(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  (void)context;
  (void)now;
  if (!message) return -1;
  if (!message->cryptography.RSA_Decrypted && !message->cryptography.AES_Decrypted) {
    ComMessage_Print("Bash: Received message not decrypted!", message);
    return -1;
  }
  if (message->method.type != ComValue_Type_STRING) return -1;
  const char* method = reinterpret_cast<const char*>(message->method.value);
  if (OwnerTrust_GateChannelMethod(message, method, s_Methods, "Bash") != 0) return -403;
  if (strcmp(method, "status") == 0) {
    *reply = json_pack("{s:s}", "status", "ok");
    return 1;
  }
  if (strcmp(method, "run") != 0) return 0;
  // A root shell: never on an unowned device, where every gate allows, and only
  // for a signer the session layer has verified.
  if (OwnerTrust_GetState() != OwnershipState_Owned || !message->cryptography.RSA_Validated) return -403;
  const char* command = json_string_value(json_object_get(body, "cmd"));
  if (!command) {
    *reply = s_Error("Missing 'cmd' parameter");
    return 1;
  }
  char signer[37];
  uuid id;
  OwnerTrust_SignerFromMessage(message, &id);
  uuid_ToString(id.bytes, signer);
  // The command text may carry secrets: only who ran it and its size are logged.
  OLOG_WRN(TAG, "Bash: command of %u bytes for %s", (unsigned)strlen(command), signer);
  char* output = Bash_Run(command);
  if (!output) {
    *reply = s_Error("Failed to run command");
    return 1;
  }
  *reply = json_pack("{s:s, s:s}", "status", "ok", "output", output);
  WAllocator_Free(output);
  return *reply ? 0 : -1;
}
