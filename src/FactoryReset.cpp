// The factory reset: the trigger files, the button hold, the ownership phase
// and the detached reset script.
#include "FactoryReset.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ControllerEnroll.h"
#include "FactoryResetMcu.h"
#include "Hardware/Hardware.h"
#include "Linux/StatusLed.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "OvexController.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "Quellix/Oled/OledService.h"
#include "portability.h"

static const char* const TAG = "FactoryReset";

namespace {

constexpr uint64_t kHoldArmMs = 1000;
constexpr uint64_t kHoldFireMs = 21000;
constexpr uint64_t kHoldCountdownMs = 20000;
constexpr uint64_t kHoldKeepMs = 2000;
constexpr uint64_t kResetKeepMs = 1800000;
constexpr long kMaxDescriptors = 65536;

// Runs detached as root, from /tmp: it must not depend on the program's state.
const char kScript[] = R"SCRIPT(#!/bin/sh
# Factory reset: formats the data volume, resets the OS overlay while keeping
# the device's identity files, and reboots. Started detached by OvexController,
# which it stops.

# The keep archive holds private keys: nothing made here is for anyone else.
umask 077

KEEP=/tmp/ovex-factory-keep.tgz
VOLUME=/mnt/Ovex
DISK=/dev/sda1
GPIO=/sys/class/gpio
LED=$GPIO/gpio22

log() {
  logger -t ovex-factory-reset "$1"
  echo "ovex-factory-reset: $1" > /dev/console
}

# The working directory is the data volume that is about to be formatted.
cd / || exit 1

# The red LED on.
[ -d "$LED" ] || echo 22 > "$GPIO/export"
echo out > "$LED/direction"
echo 1 > "$LED/value"

# The keep set: the identity and the update tools, restored after the overlay reset.
set --
for item in etc/ovex etc/wrap.key etc/sysupgrade.conf usr/bin/UpdateSoftware usr/bin/UpdateOS; do
  if [ -e "$item" ]; then
    set -- "$@" "$item"
  fi
done
rm -f "$KEEP"
if [ "$#" -gt 0 ] && (set -C; tar czf - "$@" > "$KEEP") && [ -s "$KEEP" ]; then
  log "keep set saved ($*)"
else
  log "keep set NOT saved, the OS overlay will not be reset"
  rm -f "$KEEP"
fi

log "stopping controller"
/etc/init.d/OvexController stop
waited=0
while [ "$waited" -lt 15 ] && pgrep OvexCore > /dev/null; do
  sleep 1
  waited=$((waited + 1))
done
killall -s SIGKILL OvexCoreHealth OvexController

sync
fuser -km "$VOLUME"
sleep 1
if ! umount "$VOLUME"; then
  sleep 2
  if ! umount "$VOLUME"; then
    umount -l "$VOLUME"
  fi
fi
sleep 1

log "formatting $DISK"
formatted=1
if ! output=$(mkfs.ext4 -F -L Ovex "$DISK" 2>&1); then
  log "mkfs: $output"
  sleep 3
  if ! output=$(mkfs.ext4 -F -F -L Ovex "$DISK" 2>&1); then
    formatted=0
  fi
fi
if [ "$formatted" -eq 1 ]; then
  mkdir -p "$VOLUME"
  if mount "$DISK" "$VOLUME" && cp /usr/bin/OvexController "$VOLUME/OvexController" &&
    chmod +x "$VOLUME/OvexController"; then
    rm -rf "$VOLUME/lost+found"
    sync
    umount "$VOLUME"
    log "card formatted, shipped binary restored"
  else
    umount "$VOLUME"
    log "card formatted, shipped binary NOT restored"
  fi
else
  log "mkfs failed: $output (the card is left as it is, firstRun.sh retries on the next boot)"
  echo 0 > "$LED/value"
fi

if [ -s "$KEEP" ]; then
  log "resetting the OS overlay"
  if jffs2reset -y; then
    cp "$KEEP" /overlay/sysupgrade.tgz
    sync
    if [ -s /overlay/sysupgrade.tgz ]; then
      log "overlay reset, keep set staged for the next boot"
    else
      log "keep set could NOT be staged, the identity will be lost"
    fi
  else
    log "jffs2reset failed, OS settings are left as they are"
  fi
fi

log "done, rebooting"
sync
sleep 1
reboot
)SCRIPT";

// Reset-hold state.
uint8_t s_Warned = 0;
uint8_t s_Fired = 0;

// A trigger that could not be removed (a folder with entries) is reported once.
struct StuckTrigger {
  dev_t dev;
  ino_t ino;
};
StuckTrigger s_StuckPress = {0, 0};
StuckTrigger s_StuckReset = {0, 0};

// 1 when the trigger file was a root-owned regular file; it is removed whatever
// it was. One that cannot be removed is never taken: it would fire at every poll.
int s_ConsumeTrigger(const char* trigger, const char* refusal, StuckTrigger* stuck) {
  const char* path = SystemRoot_Path(trigger);
  struct stat st;
  if (lstat(path, &st) != 0) return 0;
  int removed = S_ISDIR(st.st_mode) ? rmdir(path) : unlink(path);
  if (removed == 0 && S_ISREG(st.st_mode) && st.st_uid == 0) return 1;
  if (removed != 0 && st.st_dev == stuck->dev && st.st_ino == stuck->ino) return 0;
  stuck->dev = removed != 0 ? st.st_dev : 0;
  stuck->ino = removed != 0 ? st.st_ino : 0;
  OLOG_WRN(TAG, refusal, trigger);
  return 0;
}

// Writes the whole text to fd; 0, or the errno of the failure.
int s_WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    text += n;
    length -= (size_t)n;
  }
  return 0;
}

// -1 not created, -2 not written. What is at the path goes first and the file
// is created exclusively without following links: /tmp is writable by anyone.
int s_WriteScript(const char* path) {
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) {
    OLOG_ERR(TAG, "cannot create " FACTORYRESET_SCRIPT ": errno=%d", errno);
    return -1;
  }
  int error = s_WriteAll(fd, kScript, sizeof kScript - 1);
  if (error != 0) {
    OLOG_ERR(TAG, "write " FACTORYRESET_SCRIPT " failed: errno=%d", error);
    close(fd);
    unlink(path);
    return -2;
  }
  if (fchmod(fd, 0700) != 0) OLOG_WRN(TAG, "fchmod " FACTORYRESET_SCRIPT " failed: errno=%d", errno);
  if (fsync(fd) != 0) OLOG_WRN(TAG, "fsync " FACTORYRESET_SCRIPT " failed: errno=%d", errno);
  close(fd);
  return 0;
}

// The detached grandchild: a clean process that becomes the shell.
[[noreturn]] void s_ExecScript(const char* shell, const char* script, int report, long maxFd) {
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  for (long fd = 3; fd < maxFd; fd++)
    if (fd != report) close((int)fd);
  const int defaults[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD};
  for (int sig : defaults) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execl(shell, "sh", script, (char*)nullptr);
  unsigned char code = errno != 0 ? (unsigned char)errno : 1;
  while (write(report, &code, 1) < 0 && errno == EINTR) {
  }
  _exit(127);
}

}  // namespace

const char* FactoryReset_ScriptText(void) { return kScript; }

void OvexController_RemotePress_Poll(void) {
  if (!s_ConsumeTrigger(FACTORYRESET_BUTTON_TRIGGER, "Remote press: %s is not a root-owned regular file — ignored",
                        &s_StuckPress))
    return;
  OLOG_WRN(TAG, "Remote press: trigger file consumed (TEMPORARY, OVEXCORE_OWNERTRUST_REMOTE_PRESS)");
  OvexController_SimulateButtonPress();
}

void OvexController_ResetTrigger_Poll(void) {
  if (!s_ConsumeTrigger(FACTORYRESET_RESET_TRIGGER, "Factory reset: %s is not a root-owned regular file, ignored",
                        &s_StuckReset))
    return;
  OLOG_WRN(TAG, "Factory reset: requested by factory_reset");
  OvexController_StartFactoryReset();
}

void OvexController_ResetHold_Work(uint64_t now) {
  const Button* button = &g_OvexController.button;
  if (!button->pressed || button->clicks != 1) {
    if (s_Warned && !s_Fired) OledService_ClearSystemCountdown();
    s_Warned = 0;
    s_Fired = 0;
    return;
  }
  if (now < button->firstPress || s_Fired) return;
  uint64_t held = now - button->firstPress;
  if (held < kHoldArmMs) return;
  if (!s_Warned) {
    OLOG_WRN(TAG, "Factory reset: button held %u s, the reset starts in %u s unless it is released",
             (unsigned)(held / 1000), (unsigned)(kHoldCountdownMs / 1000));
    s_Warned = 1;
  }
  if (held >= kHoldFireMs) {
    s_Fired = 1;
    OLOG_WRN(TAG, "Factory reset: button held %u s", (unsigned)(kHoldFireMs / 1000));
    OvexController_StartFactoryReset();
    return;
  }
  OledService_ShowSystemCountdown("FACTORY RESET", "Release to cancel", kHoldFireMs - held, kHoldCountdownMs,
                                  kHoldKeepMs);
}

void OvexController_StartFactoryReset(void) {
  if (FactoryResetMcu_Active()) {
    OLOG_WRN(TAG, "Factory reset: already in progress");
    return;
  }
  if (OvexController_FactoryReset() == 0)
    OledService_ShowSystemCountdown("FACTORY RESET", "Resetting...", 0, 0, kResetKeepMs);
  else
    OledService_ClearSystemCountdown();
}

int OvexController_FactoryReset(void) {
  const OwnerTrustModule* module = OwnerTrust_GetModule();
  if (!module || !module->resetAllowed || module->resetAllowed(module->user) != 1) {
    OLOG_WRN(TAG, "Factory reset refused by the module");
    StatusLed_Set(0, 3);
    return -1;
  }
  ControllerEnroll_SetResetInProgress();
  if (OwnerTrust_UM_IsOpen()) OwnerTrust_UM_Close(2);
  int rc = OwnerTrust_Reset();
  if (rc != 0) OLOG_WRN(TAG, "OwnerTrust_Reset: %i — enrollment may need one power cycle", rc);
  unlink(SystemRoot_Path("/etc/ovex/owner.trust.bak"));
  unlink(SystemRoot_Path("/etc/ovex/owner.trust.tmp"));
  rc = OwnerTrust_PurgeForeignCerts();
  if (rc < 0) OLOG_WRN(TAG, "Factory reset: cert purge failed (%i) — a previous owner's share certs may remain", rc);
  FactoryResetMcu_Start(g_Hardware, SystemMonotonicMS(nullptr), OvexController_FactoryReset_Finish);
  return 0;
}

void OvexController_FactoryReset_Finish(void) {
  OLog_FlushAll();
  OLOG_WRN(TAG, "Factory reset: handing over to the embedded reset script (/tmp)");
  int rc = OvexController_FactoryReset_RunScript();
  if (rc != 0) OLOG_ERR(TAG, "Factory reset: the reset script could not be started (%i)", rc);
}

int OvexController_FactoryReset_RunScript(void) {
  // Everything the children need is formed before the fork.
  char script[1024], shell[1024];
  if (!SystemRoot_PathTo(FACTORYRESET_SCRIPT, script, sizeof script)) {
    OLOG_ERR(TAG, "cannot create " FACTORYRESET_SCRIPT ": errno=%d", ENAMETOOLONG);
    return -1;
  }
  if (!SystemRoot_PathTo("/bin/sh", shell, sizeof shell)) shell[0] = 0;
  int rc = s_WriteScript(script);
  if (rc != 0) return rc;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    OLOG_ERR(TAG, "pipe failed: errno=%d", errno);
    return -3;
  }
  long limit = sysconf(_SC_OPEN_MAX);
  long maxFd = limit > 0 && limit < kMaxDescriptors ? limit : kMaxDescriptors;
  pid_t launcher = fork();
  if (launcher < 0) {
    OLOG_ERR(TAG, "fork failed: errno=%d", errno);
    close(report[0]);
    close(report[1]);
    return -3;
  }
  if (launcher == 0) {
    close(report[0]);
    if (setsid() < 0) _exit(126);
    pid_t child = fork();
    if (child < 0) _exit(126);
    if (child == 0) s_ExecScript(shell, script, report[1], maxFd);
    _exit(0);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(launcher, &status, 0) < 0) {
    if (errno == EINTR) continue;
    OLOG_ERR(TAG, "waitpid failed: errno=%d", errno);
    close(report[0]);
    return -3;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    OLOG_ERR(TAG, "launcher child failed: status=0x%x", (unsigned)status);
    close(report[0]);
    return -3;
  }
  unsigned char code = 0;
  ssize_t n;
  while ((n = read(report[0], &code, 1)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == 0) return 0;
  OLOG_ERR(TAG, "exec /bin/sh " FACTORYRESET_SCRIPT " failed: errno=%d", n == 1 ? (int)code : errno);
  return -3;
}
