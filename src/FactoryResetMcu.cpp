// The board phase of a factory reset.
#include "FactoryResetMcu.h"

#include <cstring>

#include "Hardware/Hardware.h"
#include "McuInstall.h"
#include "OLog/OLog.h"
#include "Quellix/Bootloader/QuellixBootloaderClient.h"

static const char* const TAG = "FactoryReset";

namespace {

enum : int { kIdle = 0, kEepromWait = 1, kEraseWait = 2, kHandOverDue = 3, kHandedOver = 4 };

constexpr uint64_t kCeilingMs = 5000;
constexpr uint64_t kEraseWaitMs = 30000;

struct FactoryResetMcu {
  int state;
  Hardware* hardware;
  void (*finish)(void);
  uint64_t ceiling;
  uint64_t eraseDeadline;
  uint8_t eraseRequested;
  uint8_t reinstallable;
  char romPath[512];
  uint32_t romVersion;
};

FactoryResetMcu s_Phase;
FactoryResetMcu_RomFinder s_Finder = nullptr;

const char* s_EraseErrorText(const Hardware* hw) {
  return Hardware_EraseError_Str[hw->eraseError <= 6 ? hw->eraseError : 0];
}

int s_FindRom(const char* model, unsigned modelId, uint8_t beta, char* path, size_t size, uint32_t* version) {
  FactoryResetMcu_RomFinder find = s_Finder ? s_Finder : McuInstall_FindRomFile;
  return find(model, modelId, beta, path, size, version);
}

}  // namespace

void FactoryResetMcu_SetRomFinder(FactoryResetMcu_RomFinder finder) { s_Finder = finder; }

int FactoryResetMcu_Active(void) { return s_Phase.state != kIdle && s_Phase.state != kHandedOver; }

int FactoryResetMcu_GetState(void) { return s_Phase.state; }

void FactoryResetMcu_Clear(void) { memset(&s_Phase, 0, sizeof s_Phase); }

void FactoryResetMcu_GoScript(const char* reason) {
  OLOG_WRN(TAG, "Factory reset: MCU phase over (%s), handing over to the storage/OS reset", reason);
  s_Phase.state = kHandOverDue;
}

void FactoryResetMcu_AfterEeprom(uint64_t now) {
  if (!s_Phase.reinstallable) {
    FactoryResetMcu_GoScript("application kept");
    return;
  }
  s_Phase.state = kEraseWait;
  s_Phase.eraseDeadline = now + kEraseWaitMs;
  s_Phase.eraseRequested = 0;
}

void FactoryResetMcu_Start(Hardware* hardware, uint64_t now, void (*finish)(void)) {
  if (FactoryResetMcu_Active()) {
    OLOG_WRN(TAG, "Factory reset: MCU phase already running (state %i), ignoring", s_Phase.state);
    return;
  }
  FactoryResetMcu_Clear();
  s_Phase.hardware = hardware;
  s_Phase.finish = finish;
  s_Phase.ceiling = now + kCeilingMs;
  if (!hardware) {
    FactoryResetMcu_GoScript("no hardware");
    return;
  }
  const HWInfo* info = &hardware->info;
  QuellixBootloaderClient* client = hardware->updater;
  if (client) {
    QuellixBootloaderClient_HoldUpdates(client, 1);
    // The lookup takes the board's model id: the ROM file names carry it.
    s_Phase.reinstallable = info->modelName[0] != 0 &&
                            s_FindRom(info->modelName, info->modelID, info->hwBeta, s_Phase.romPath,
                                      sizeof s_Phase.romPath, &s_Phase.romVersion) == 0;
    if (!s_Phase.reinstallable)
      OLOG_WRN(TAG,
               "Factory reset: no ROM firmware for %s v%u (%s) on this unit, the MCU application is kept (EEPROM "
               "reset only)",
               info->modelName[0] ? info->modelName : "?", (unsigned)info->modelID,
               info->hwBeta == 1 ? "beta" : "production");
  }
  if (!hardware->online) {
    FactoryResetMcu_GoScript("MCU offline, nothing to reset");
    return;
  }
  if (client && client->state >= QLX_Erase && client->state <= QLX_Restarting) {
    FactoryResetMcu_GoScript("firmware update in progress");
    return;
  }
  if (info->mode == 1) {
    FactoryResetMcu_GoScript("MCU already in its bootloader");
    return;
  }
  int rc = Hardware_ResetNoSync(hardware);
  if (rc != 0) {
    OLOG_WRN(TAG, "Factory reset: EEPROM reset refused (%i, %s)", rc, s_EraseErrorText(hardware));
    FactoryResetMcu_AfterEeprom(now);
    return;
  }
  OLOG_WRN(TAG, "Factory reset: EEPROM reset requested, waiting for the MCU to format and reboot");
  s_Phase.state = kEepromWait;
}

void FactoryResetMcu_Work(uint64_t now) {
  Hardware* hw = s_Phase.hardware;
  switch (s_Phase.state) {
    case kEepromWait:
      if (hw->eraseState == 4) {
        FactoryResetMcu_AfterEeprom(now);
      } else if (hw->eraseState == 5) {
        OLOG_WRN(TAG, "Factory reset: EEPROM reset failed (%s), continuing", s_EraseErrorText(hw));
        FactoryResetMcu_AfterEeprom(now);
      } else if (now >= s_Phase.ceiling) {
        FactoryResetMcu_GoScript("ceiling reached during the EEPROM reset");
      }
      break;
    case kEraseWait: {
      // The erase wait has its own deadline; the ceiling bounds only the EEPROM wait.
      QuellixBootloaderClient* client = hw->updater;
      if (s_Phase.eraseRequested && hw->info.mode == 1) {
        OLOG_WRN(TAG, "Factory reset: MCU application erased, the MCU is in its bootloader");
        FactoryResetMcu_GoScript("done");
        break;
      }
      if (!s_Phase.eraseRequested && client && (client->state == QLX_Idle || client->state == QLX_ERRORWAIT)) {
        int rc = QuellixBootloaderClient_EraseApp(client);
        if (rc == 0)
          s_Phase.eraseRequested = 1;
        else
          OLOG_WRN(TAG, "Factory reset: EraseApp refused (%i)", rc);
      }
      if (now >= s_Phase.eraseDeadline) FactoryResetMcu_GoScript("no bootloader-mode heartbeat after Erase");
      break;
    }
    case kHandOverDue:
      s_Phase.state = kHandedOver;
      if (s_Phase.finish) s_Phase.finish();
      break;
    default:
      break;
  }
}
