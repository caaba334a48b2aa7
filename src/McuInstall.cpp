// First-boot board install: a state machine stepped from the controller's work
// step. It only reads the board record and its bootloader client and asks the
// client for an erase, a programming job and the update hold; the client runs
// those jobs in its own tasks. The ROM folder and the marker are system paths
// (SystemRoot_Path); the path handed back by the lookup is the one to open.
#include "McuInstall.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Hardware/Hardware.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "Quellix/Bootloader/QuellixBootloaderClient.h"

static const char* const TAG = "McuInstall";

#define MCUINSTALL_TEXT_MAX 255
#define MCUINSTALL_CHECK_MS 60000u
#define MCUINSTALL_MODEL_WAIT_MS 300000u
#define MCUINSTALL_HEARTBEAT_FRESH_MS 10000u
#define MCUINSTALL_ERASE_WAIT_MS 30000u
#define MCUINSTALL_PROGRAM_WAIT_MS 900000u
#define MCUINSTALL_ERASE_ATTEMPTS 3
#define MCUINSTALL_PROGRAM_ATTEMPTS 3
#define MCUINSTALL_MODEL_MAX 63

enum : int {
  MCUINSTALL_WATCHING = 0,
  MCUINSTALL_WAIT_MODEL = 1,
  MCUINSTALL_ERASE = 2,
  MCUINSTALL_PROGRAM = 3,
  MCUINSTALL_DONE = 4,
};

struct McuInstallRecord {
  int state;
  Hardware* hardware;
  char folder[MCUINSTALL_TEXT_MAX + 1] = MCUINSTALL_ROM_FOLDER;
  char marker[MCUINSTALL_TEXT_MAX + 1] = MCUINSTALL_MARKER;
  uint64_t nextCheck;
  uint64_t deadline;
  uint8_t gaveUp;
  int programAttempts;
  int eraseAttempts;
  uint8_t progressSeen;
  uint8_t started;
  uint8_t bound;
  uint64_t startTime;
  char romPath[QUELLIX_ROM_PATH_SIZE];
  uint32_t romVersion;
  // Bound to g_Hardware: when the hardware service replaces or frees that
  // instance, the install lets go of it instead of reading freed memory.
  uint8_t boundToInstance;
};

static McuInstallRecord s;

// ---- ROM names ----

// Decimal digits at the front of text (at least one), consumed; 0 when none or
// the value exceeds max.
static int s_Number(std::string_view& text, uint32_t max, uint32_t* value) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (uint64_t)(text[i] - '0');
    if (v > max) return 0;
    i++;
  }
  if (i == 0) return 0;
  text.remove_prefix(i);
  *value = (uint32_t)v;
  return 1;
}

int McuInstall_ParseRomName(std::string_view name, McuInstallRomName* out) {
  size_t v = name.find("_v");
  if (v == std::string_view::npos || v == 0 || v > MCUINSTALL_MODEL_MAX) return 0;
  McuInstallRomName r{name.substr(0, v), 0, {}, 0};
  std::string_view rest = name.substr(v + 2);
  uint32_t id = 0;
  if (!s_Number(rest, 255, &id) || id == 0 || rest.empty() || rest[0] != '_') return 0;
  rest.remove_prefix(1);
  r.modelId = id;
  // A tag is the text up to the next '_'; the version and ".tfw" carry none.
  size_t cut = rest.find('_');
  if (cut != std::string_view::npos) {
    if (cut == 0) return 0;
    r.tag = rest.substr(0, cut);
    rest.remove_prefix(cut + 1);
  }
  if (!s_Number(rest, UINT32_MAX, &r.version) || r.version == 0 || rest != ".tfw") return 0;
  if (out) *out = r;
  return 1;
}

static const char* s_Kind(uint8_t beta) { return beta == 1 ? "beta" : "production"; }

int McuInstall_FindRomFile(const char* modelName, unsigned modelId, uint8_t beta, char* path, size_t size,
                           uint32_t* version) {
  if (!modelName || !*modelName) return -1;
  char folder[1024];
  if (!SystemRoot_PathTo(s.folder, folder, sizeof folder)) return -2;
  DIR* dir = opendir(folder);
  if (!dir) return -2;
  const std::string_view wanted = s_Kind(beta);
  char best[256] = "";
  int bestPreference = -1;
  uint32_t bestVersion = 0;
  int count = 0;
  errno = 0;
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    McuInstallRomName n;
    if (McuInstall_ParseRomName(e->d_name, &n) && n.model == modelName && n.modelId == modelId &&
        (n.tag.empty() || n.tag == wanted)) {
      int preference = n.tag.empty() ? 0 : 2;
      count++;
      if (preference > bestPreference || (preference == bestPreference && n.version > bestVersion)) {
        bestPreference = preference;
        bestVersion = n.version;
        snprintf(best, sizeof best, "%s", e->d_name);
      }
    }
    errno = 0;
  }
  // A listing cut short by a read error is not "no image".
  int readError = errno;
  closedir(dir);
  if (readError != 0) return -2;
  if (count == 0) return -3;
  if (count > 1)
    OLOG_WRN(TAG, "%i ROM firmware files for %s v%u (%s) in %s (image build error), using %s", count, modelName,
             modelId, s_Kind(beta), s.folder, best);
  if (path) {
    int n = snprintf(path, size, "%s/%s", folder, best);
    if (n < 0 || (size_t)n >= size) return -4;
  }
  if (version) *version = bestVersion;
  return 0;
}

int McuInstall_RomLookup(void* user, const char* modelName, uint8_t modelId, uint8_t beta, char* path, uint32_t size,
                         uint32_t* version) {
  (void)user;
  return McuInstall_FindRomFile(modelName, modelId, beta, path, size, version);
}

// ---- binding ----

int McuInstall_Bind(Hardware* hardware) {
  if (!hardware || !hardware->updater) return 0;
  s.hardware = hardware;
  s.boundToInstance = hardware == g_Hardware;
  QuellixBootloaderClient_SetRomLookup(hardware->updater, McuInstall_RomLookup, NULL);
  s.bound = 1;
  return 1;
}

void McuInstall_Initialize(Hardware* hardware) {
  s.state = MCUINSTALL_WATCHING;
  s.nextCheck = 0;
  s.deadline = 0;
  s.hardware = NULL;
  s.bound = 0;
  s.boundToInstance = 0;
  s.gaveUp = 0;
  s.programAttempts = 0;
  s.eraseAttempts = 0;
  s.progressSeen = 0;
  s.started = 0;
  s.startTime = 0;
  s.romPath[0] = 0;
  s.romVersion = 0;
  McuInstall_Bind(hardware);
}

void McuInstall_SetPaths(const char* folder, const char* marker) {
  if (folder) snprintf(s.folder, sizeof s.folder, "%s", folder);
  if (marker) snprintf(s.marker, sizeof s.marker, "%s", marker);
}

int McuInstall_GetState(void) { return s.state; }

// ---- the state machine ----

static QuellixBootloaderClient* s_Client(void) { return s.hardware->updater; }
static bool s_InBootloader(void) { return s.hardware->info.mode == 1; }

static void s_GiveUp(const char* reason) {
  OLOG_ERR(TAG, "first-boot MCU install: %s; the marker %s stays, retried on the next boot", reason, s.marker);
  QuellixBootloaderClient_HoldUpdates(s_Client(), 0);
  s.gaveUp = 1;
  s.state = MCUINSTALL_WATCHING;
}

static void s_Dispatch(uint64_t now) {
  if (!s_InBootloader()) {
    if (s.eraseAttempts >= MCUINSTALL_ERASE_ATTEMPTS) {
      s_GiveUp("the MCU application never reported the bootloader after Erase");
      return;
    }
    s.eraseAttempts++;
    s.state = MCUINSTALL_ERASE;
    s.deadline = now + MCUINSTALL_ERASE_WAIT_MS;
    QuellixBootloaderClient_EraseApp(s_Client());  // a refusal shows as a missing heartbeat
    return;
  }
  if (s.programAttempts >= MCUINSTALL_PROGRAM_ATTEMPTS) {
    s_GiveUp("programming failed repeatedly");
    return;
  }
  s.state = MCUINSTALL_PROGRAM;
  s.deadline = now + MCUINSTALL_PROGRAM_WAIT_MS;
  s.progressSeen = 0;
  s.started = 0;
}

static void s_CheckMarker(uint64_t now) {
  if (s.gaveUp || now < s.nextCheck) return;
  s.nextCheck = now + MCUINSTALL_CHECK_MS;
  struct stat st;
  if (lstat(SystemRoot_Path(s.marker), &st) != 0) return;
  OLOG_WRN(TAG, "first-boot MCU install requested (%s), waiting for the MCU", s.marker);
  QuellixBootloaderClient_HoldUpdates(s_Client(), 1);
  s.state = MCUINSTALL_WAIT_MODEL;
  s.deadline = now + MCUINSTALL_MODEL_WAIT_MS;
  s.startTime = now;
  s.programAttempts = 0;
  s.eraseAttempts = 0;
}

static bool s_Ready(uint64_t now) {
  const Hardware* hw = s.hardware;
  if (!hw->info.modelName[0]) return false;
  if (hw->info.mode == 2) return hw->online != 0;
  if (hw->info.mode != 1) return false;
  uint64_t last = s_Client()->lastHeartbeat;
  return last != 0 && (now <= last || now - last <= MCUINSTALL_HEARTBEAT_FRESH_MS);
}

static void s_WaitModel(uint64_t now) {
  if (!s_Ready(now)) {
    if (now >= s.deadline) s_GiveUp("the MCU never reported its model");
    return;
  }
  const HWInfo& info = s.hardware->info;
  if (McuInstall_FindRomFile(info.modelName, info.modelID, info.hwBeta, s.romPath, sizeof s.romPath, &s.romVersion) !=
      0) {
    OLOG_ERR(TAG, "first-boot MCU install: no ROM firmware for %s v%u (%s) in %s", info.modelName,
             (unsigned)info.modelID, s_Kind(info.hwBeta), s.folder);
    s_GiveUp("no ROM firmware for this model");
    return;
  }
  QuellixBootloaderClient_HoldUpdates(s_Client(), 1);
  s_Dispatch(now);
}

static void s_WaitErase(uint64_t now) {
  if (s_InBootloader()) {
    s_Dispatch(now);
  } else if (now >= s.deadline) {
    OLOG_WRN(TAG, "first-boot MCU install: no bootloader-mode heartbeat within %u s of Erase",
             MCUINSTALL_ERASE_WAIT_MS / 1000);
    s_Dispatch(now);
  }
}

static void s_Finish(uint64_t now) {
  if (remove(SystemRoot_Path(s.marker)) != 0 && errno != ENOENT)
    OLOG_WRN(TAG, "first-boot MCU install: cannot remove %s", s.marker);
  // The running version was pinned as the target before the install; left so,
  // the client would take the board back to it once the hold is released.
  if (s.hardware->record.fwTarget != 0 && s.hardware->record.fwTarget != (int32_t)s.romVersion)
    Hardware_SetFirmwareTarget(s.hardware, (int32_t)s.romVersion, "rom");
  QuellixBootloaderClient_HoldUpdates(s_Client(), 0);
  OLOG_WRN(TAG, "first-boot MCU install DONE: %s running (%u), %u s", s.hardware->info.modelName,
           (unsigned)s.romVersion, (unsigned)((now - s.startTime) / 1000));
  s.state = MCUINSTALL_DONE;
}

static void s_Program(uint64_t now) {
  QuellixBootloaderClient* c = s_Client();
  if (!s.started) {
    if (c->state == QLX_Idle || c->state == QLX_ERRORWAIT) {
      s.programAttempts++;
      QuellixBootloaderClient_StartUpdateFromFile(c, s.romPath, s.romVersion);  // a refusal shows as Idle, no progress
      s.started = 1;
    } else if (now >= s.deadline) {
      OLOG_WRN(TAG, "first-boot MCU install: the bootloader client never became idle");
      s_GiveUp("bootloader client busy");
    }
    return;
  }
  if (c->state >= QLX_Erase && c->state <= QLX_Restarting) s.progressSeen = 1;
  const HWInfo& info = s.hardware->info;
  bool application = info.mode == 2;
  if (s.progressSeen && application && info.fwVersion == s.romVersion) {
    s_Finish(now);
    return;
  }
  bool failed = c->state == QLX_ERROR || c->state == QLX_ERRORWAIT || c->state == QLX_SPRCHALT ||
                (c->state == QLX_Idle && (!s.progressSeen || application));
  if (failed) {
    OLOG_WRN(TAG, "first-boot MCU install: programming did not complete (client %s, error %i)",
             c->state < QLX_STATE_COUNT ? QuellixBootloaderClient_State_Str[c->state] : "?", (int)c->error);
    s_Dispatch(now);
  } else if (now >= s.deadline) {
    OLOG_WRN(TAG, "first-boot MCU install: programming timed out");
    s_Dispatch(now);
  }
}

// The board this step works on, or NULL: a bound g_Hardware that went away is
// let go; a new instance is bound again and, mid-install, held again.
static Hardware* s_Board(void) {
  if (s.bound && s.boundToInstance && s.hardware != g_Hardware) {
    s.bound = 0;
    s.hardware = NULL;
  }
  if (!s.bound) {
    if (McuInstall_Bind(g_Hardware) != 1) return NULL;
    if (s.state >= MCUINSTALL_WAIT_MODEL && s.state <= MCUINSTALL_PROGRAM)
      QuellixBootloaderClient_HoldUpdates(s_Client(), 1);
  }
  return s.hardware;
}

void McuInstall_Work(uint64_t now) {
  if (!s_Board()) return;
  switch (s.state) {
    case MCUINSTALL_WATCHING:
      s_CheckMarker(now);
      return;
    case MCUINSTALL_WAIT_MODEL:
      s_WaitModel(now);
      return;
    case MCUINSTALL_ERASE:
      s_WaitErase(now);
      return;
    case MCUINSTALL_PROGRAM:
      s_Program(now);
      return;
    default:
      return;
  }
}
