// The device "IO" (its model slots and data) and the EEPROM reset of the board.
#include <cstdio>
#include <cstring>

#include "CoreCalls.h"
#include "DeviceType.h"
#include "Hardware/Hardware.h"
#include "Hardware/SensorCurve.h"
#include "OLog/OLog.h"
#include "Quellix/Bootloader/QuellixBootloaderClient.h"
#include "VirtualDevice/VirtualManager.h"
#include "portability.h"

static const char* const TAG = "Hardware";

const char* const Hardware_EraseState_Str[6] = {"Idle", "Sent", "Rebooting", "Syncing", "Done", "Failed"};
const char* const Hardware_EraseError_Str[7] = {"",
                                                "MCU offline",
                                                "Firmware update in progress",
                                                "Could not queue the erase request",
                                                "MCU did not restart: erase request lost, or MCU firmware too old",
                                                "MCU went down but did not come back",
                                                "MCU restarted but the re-sync did not finish"};

enum : uint8_t { ERASE_IDLE = 0, ERASE_SENT = 1, ERASE_REBOOTING = 2, ERASE_SYNCING = 3, ERASE_DONE = 4, ERASE_FAILED = 5 };

static const char* s_ModeName(uint8_t mode) { return mode == 1 ? "bootloader" : mode == 2 ? "application" : "unknown"; }

// ---- the model ----

int Hardware_RegisterModel(Hardware* hw) {
  VirtualModel* model = VirtualManager_RegisterModel(hw, "device", "IO", "I/O Controller");
  if (!model) return -1;
  model->keepsData = 1;
  model->create = Hardware_CreateHandle;
  model->get = Hardware_GetHandle;
  model->destroy = Hardware_DestroyHandle;
  model->reset = Hardware_Reset;
  model->resetStatus = Hardware_ResetStatus;
  model->scan = NULL;
  model->sensorInstall = Hardware_SensorInstall;
  model->sensorDelete = Hardware_SensorDelete;
  model->firmwareStatus = Hardware_FirmwareStatus;
  model->firmwareStart = Hardware_FirmwareStart;
  hw->model = model;
  json_t* description = json_pack("{s:s, s:s}", "id", CoreCalls_DeviceIdText(), "name", "I/O Controller");
  VirtualDevice* device = NULL;
  int rc = VirtualManager_CreateDevice("IO", description, &device);
  json_decref(description);
  if (rc < 0 || !device) {
    OLOG_ERR(TAG, "VirtualManager_CreateDevice failed: %i", rc);
    return -1;
  }
  snprintf(hw->ioDeviceId, sizeof hw->ioDeviceId, "%s", device->id.text);
  Hardware_RefreshVirtualData(hw);
  return 0;
}

json_t* Hardware_GetHandle(void* self) {
  Hardware* hw = (Hardware*)self;
  const HWInfo* i = &hw->info;
  json_t* hardware = json_pack("{s:i, s:s, s:s, s:i, s:s, s:s, s:i, s:i, s:b, s:I, s:I}", "fwTarget", (int)hw->record.fwTarget,
                               "fwRelease", hw->record.channel, "deviceType", OVEXCORE_DEVICE_TYPE, "revision", 0, "mode",
                               s_ModeName(i->mode), "modelName", i->modelName, "modelID", (int)i->modelID, "hwVersion",
                               (int)i->hwVersion, "hwBeta", i->hwBeta != 0, "fwVersion", (json_int_t)i->fwVersion,
                               "fwLatest", (json_int_t)i->fwLatest);
  json_t* peripherals = json_array();
  for (LinkedListNode* n = hw->peripherals.first; n; n = n->next) {
    Peripheral* p = (Peripheral*)n->item;
    uint8_t type = p->settings.type;
    json_t* settings = NULL;
    if (type < PERIPHERAL_TYPE_COUNT && p->typeObject && Peripheral_Functions_ToJSON[type])
      settings = Peripheral_Functions_ToJSON[type](p->typeObject);
    json_array_append_new(
        peripherals,
        json_pack("{s:i, s:i, s:s, s:s, s:s, s:b, s:b, s:I, s:o}", "index", (int)p->index, "id", (int)p->settings.channel,
                  "type", type < PERIPHERAL_TYPE_COUNT ? Peripheral_Type_Names[type] : "None", "direction",
                  p->settings.direction <= 2 ? Peripheral_Direction_Names[p->settings.direction] : "MWSW", "name",
                  p->settings.name, "enabled", (p->settings.flags & PERIPHERAL_FLAG_ENABLED) != 0, "configured",
                  (p->settings.flags & PERIPHERAL_FLAG_CONFIGURED) != 0, "logInterval", (json_int_t)p->settings.logInterval,
                  "settings", settings ? settings : json_object()));
  }
  json_t* data = json_object();
  json_object_set_new(data, "version", json_integer(2));
  json_object_set_new(data, "hardware", hardware);
  json_object_set_new(data, "peripherals", peripherals);
  json_t* sensors = SensorCurve_ListJSON();
  json_object_set_new(data, "sensors", sensors ? sensors : json_array());
  return data;
}

void Hardware_RefreshVirtualData(Hardware* hw) {
  if (!hw) return;
  VirtualDevice* io = Hardware_GetIODevice(hw);
  if (!io || !io->description) return;
  json_object_set_new(io->description, "data", Hardware_GetHandle(hw));
}

int Hardware_DestroyHandle(void*, const char*) { return 0; }

int Hardware_CreateHandle(VirtualModel*, void* self, json_t* data, VirtualDevice* device) {
  Hardware* hw = (Hardware*)self;
  if (device && !hw->ioDeviceId[0]) snprintf(hw->ioDeviceId, sizeof hw->ioDeviceId, "%s", device->id.text);
  if (!json_is_object(data)) return 0;
  json_t* hardware = json_object_get(data, "hardware");
  if (json_is_object(hardware)) {
    bool changed = false;
    json_t* target = json_object_get(hardware, "fwTarget");
    if (json_is_integer(target) && json_integer_value(target) != hw->record.fwTarget) {
      hw->record.fwTarget = (int32_t)json_integer_value(target);
      hw->info.fwTarget = hw->record.fwTarget;
      changed = true;
    }
    const char* release = json_string_value(json_object_get(hardware, "fwRelease"));
    if (release && strncmp(release, hw->record.channel, HARDWARE_CHANNEL_MAX) != 0) {
      snprintf(hw->record.channel, sizeof hw->record.channel, "%s", release);
      snprintf(hw->info.channel, sizeof hw->info.channel, "%s", hw->record.channel);
      changed = true;
    }
    if (changed) {
      Hardware_Save(hw, "cloud", 1);
      hw->deviceSynced = 0;
    }
  }
  json_t* list = json_object_get(data, "peripherals");
  if (json_is_array(list)) {
    size_t i;
    json_t* item;
    json_array_foreach(list, i, item) {
      json_t* index = json_object_get(item, "index");
      if (!json_is_object(item) || !json_is_integer(index)) continue;
      if (json_integer_value(index) < 0 || json_integer_value(index) > 0xFFFF) continue;
      Peripheral* p = Hardware_GetPeripheral(hw, (uint16_t)json_integer_value(index));
      if (!p) continue;
      const char* name = json_string_value(json_object_get(item, "name"));
      if (name) snprintf(p->settings.name, sizeof p->settings.name, "%s", name);
      const char* direction = json_string_value(json_object_get(item, "direction"));
      if (direction) p->settings.direction = Peripheral_Direction_FromName(direction);
      json_t* enabled = json_object_get(item, "enabled");
      if (enabled) {
        bool on = json_is_true(enabled) || (json_is_integer(enabled) && json_integer_value(enabled) != 0);
        p->settings.flags = (uint8_t)(on ? p->settings.flags | PERIPHERAL_FLAG_ENABLED : p->settings.flags & ~PERIPHERAL_FLAG_ENABLED);
      }
      json_t* interval = json_object_get(item, "logInterval");
      if (json_is_integer(interval) && json_integer_value(interval) >= 0 &&
          (uint64_t)json_integer_value(interval) != p->settings.logInterval) {
        p->settings.logInterval = (uint32_t)json_integer_value(interval);
        VirtualDevice* io = Hardware_GetIODevice(hw);
        if (io && p->point) VirtualDevice_DestroyPoint(io, &p->point);
        p->point = NULL;
      }
      json_t* settings = json_object_get(item, "settings");
      uint8_t type = p->settings.type;
      if (json_is_object(settings) && type < PERIPHERAL_TYPE_COUNT && Peripheral_Functions_FromJSON[type]) {
        Buffer block;
        if (Buffer_Allocate(&block, 64, 1) == 0) {
          if (Peripheral_Functions_FromJSON[type](settings, &block) == 0) Peripheral_SetupType(p, type, &block);
          Buffer_Free(&block);
        }
      }
      p->isRTC = strcmp(p->settings.name, "INT/RTC") == 0;
      Peripheral_SyncVirtualPoint(p);
      p->settings.saveTime = SystemTimeMS(NULL);
      p->syncState = Peripheral_Sync_Pending;
      Peripheral_Save(p);
    }
    Hardware_Save(hw, "cloud", 1);
    Hardware_RefreshVirtualData(hw);
  }
  return 0;
}

int Hardware_SensorInstall(void* self, const char* name, json_t* curve) {
  int rc = SensorCurve_Install(name, curve);
  if (rc == 0) Hardware_RefreshVirtualData((Hardware*)self);
  return rc;
}

int Hardware_SensorDelete(void* self, const char* name) {
  int rc = SensorCurve_Delete(name);
  if (rc == 0) Hardware_RefreshVirtualData((Hardware*)self);
  return rc;
}

json_t* Hardware_FirmwareStatus(void* self) {
  Hardware* hw = (Hardware*)self;
  const HWInfo* i = &hw->info;
  // Without a firmware updater: Idle, nothing in progress.
  const QuellixBootloaderClient* u = hw->updater;
  uint8_t state = u && u->state < QLX_STATE_COUNT ? u->state : 0;
  return json_pack("{s:s, s:i, s:s, s:s, s:i, s:i, s:b, s:i, s:s, s:f, s:I, s:I, s:I, s:i}", "deviceType",
                   OVEXCORE_DEVICE_TYPE, "revision", 0, "mode", s_ModeName(i->mode), "modelName", i->modelName, "modelID",
                   (int)i->modelID, "hwVersion", (int)i->hwVersion, "hwBeta", i->hwBeta != 0, "state", (int)state,
                   "stateStr", QuellixBootloaderClient_State_Str[state], "progress", u ? (double)u->progress : 0.0,
                   "current", (json_int_t)i->fwVersion, "target", (json_int_t)(u ? u->targetVersion : 0), "latest",
                   (json_int_t)i->fwLatest, "error", u ? (int)u->error : 0);
}

int Hardware_FirmwareStart(void* self, const char*, json_t* body) {
  Hardware* hw = (Hardware*)self;
  json_t* v = json_object_get(body, "version");
  uint32_t version = json_is_integer(v) && json_integer_value(v) >= 0 ? (uint32_t)json_integer_value(v) : 0;
  OLOG_WRN(TAG, "Hardware_FirmwareStart: immediate firmware update requested (version=%u)", version);
  Hardware_SetFirmwareTarget(hw, (int32_t)version, "firmware");
  if (hw->updater) QuellixBootloaderClient_StartUpdate(hw->updater, version);
  return 0;
}

// ---- EEPROM reset ----

static void s_Fail(Hardware* hw, uint8_t error) {
  hw->eraseState = ERASE_FAILED;
  hw->eraseError = error;
  hw->eraseDeadline = 0;
  OLOG_ERR(TAG, "Hardware_Reset: EEPROM reset FAILED: %s", Hardware_EraseError_Str[error]);
}

static int s_StartReset(Hardware* hw, uint8_t resync) {
  if (hw->eraseState >= ERASE_SENT && hw->eraseState <= ERASE_SYNCING) {
    OLOG_WRN(TAG, "Hardware_Reset: EEPROM reset already in progress (%s)", Hardware_EraseState_Str[hw->eraseState]);
    return 0;
  }
  OLOG_WRN(TAG, "Hardware_Reset: EEPROM reset requested");
  if (QuellixBootloaderClient_IsProgramming(hw->updater)) {
    s_Fail(hw, 2);
    return -1;
  }
  if (!hw->online) {
    s_Fail(hw, 1);
    return -2;
  }
  hw->eraseState = ERASE_SENT;
  hw->eraseError = 0;
  hw->eraseDeadline = 0;
  hw->eraseSendPending = 1;
  hw->eraseSendAfter = 0;
  hw->eraseResync = resync;
  return 0;
}

int Hardware_Reset(void* self, const char*) { return s_StartReset((Hardware*)self, 1); }
int Hardware_ResetNoSync(Hardware* hw) { return hw ? s_StartReset(hw, 0) : -2; }

json_t* Hardware_ResetStatus(void* self) {
  Hardware* hw = (Hardware*)self;
  uint8_t state = hw->eraseState <= 5 ? hw->eraseState : 0;
  uint8_t error = hw->eraseError <= 6 ? hw->eraseError : 0;
  return json_pack("{s:i, s:s, s:i, s:s, s:b}", "state", (int)state, "stateStr", Hardware_EraseState_Str[state], "error",
                   (int)error, "errorStr", Hardware_EraseError_Str[error], "peerOnline", hw->online != 0);
}

void Hardware_EraseConfig(Hardware* hw) {
  OLOG_WRN(TAG, "Hardware_EraseConfig: deferring to the MCU's post-reset config (zeroing saveTimes, forcing re-sync)");
  hw->record.saveTime = 0;
  hw->deviceSynced = 0;
  Hardware_Save(hw, "erase", 0);
  for (LinkedListNode* n = hw->peripherals.first; n; n = n->next) {
    Peripheral* p = (Peripheral*)n->item;
    p->settings.saveTime = 0;
    p->syncState = Peripheral_Sync_Pending;
    Peripheral_Save(p);
  }
}

static int s_EraseAnswer(void*, uint32_t, ComMessage*, ComMessage*, uint64_t) { return 0; }

void Hardware_ResetWork(Hardware* hw, uint64_t now) {
  switch (hw->eraseState) {
    case ERASE_SENT:
      if (hw->eraseSendPending) {
        if (hw->eraseSendAfter == 0) hw->eraseSendAfter = now + 300;
        if (now < hw->eraseSendAfter) return;
        if (!hw->online) {
          s_Fail(hw, 1);
          return;
        }
        hw->eraseSendPending = 0;
        ComMessage* m = NULL;
        if (!hw->session || wComSession_CreateMessage(hw->session, NULL, ComMessage_Type_Request, "EraseEEPROM", 0, &m) != 0) {
          OLOG_ERR(TAG, "Hardware_SendEraseEEPROM: CreateMessage failed");
          s_Fail(hw, 3);
          return;
        }
        if (wComSession_SendMessage(hw->session, m, 2000, 2, s_EraseAnswer, hw) != 0) {
          wComSession_DestroyMessage(hw->session, m);
          s_Fail(hw, 3);
          return;
        }
        hw->eraseDeadline = now + 15000;
      }
      if (hw->online) {
        if (now >= hw->eraseDeadline) s_Fail(hw, 4);
      } else {
        OLOG_WRN(TAG, "Hardware_Reset: MCU went offline after EraseEEPROM -> erasing, deferring to its post-reset config");
        hw->eraseState = ERASE_REBOOTING;
        hw->eraseDeadline = now + 600000;
        Hardware_EraseConfig(hw);
      }
      return;
    case ERASE_REBOOTING:
      if (!hw->online) {
        if (now >= hw->eraseDeadline) s_Fail(hw, 5);
      } else if (hw->eraseResync) {
        hw->eraseState = ERASE_SYNCING;
        hw->eraseDeadline = now + 120000;
      } else {
        OLOG_WRN(TAG, "Hardware_Reset: EEPROM reset DONE, MCU is back online (no re-sync requested)");
        hw->eraseState = ERASE_DONE;
        hw->eraseDeadline = 0;
      }
      return;
    case ERASE_SYNCING: {
      bool synced = hw->deviceSynced;
      for (LinkedListNode* n = hw->peripherals.first; n && synced; n = n->next)
        synced = ((Peripheral*)n->item)->syncState == Peripheral_Sync_Done;
      if (synced) {
        OLOG_WRN(TAG, "Hardware_Reset: EEPROM reset DONE, config re-synced from the MCU's defaults");
        hw->eraseState = ERASE_DONE;
        hw->eraseDeadline = 0;
        Hardware_RefreshVirtualData(hw);
      } else if (now >= hw->eraseDeadline) {
        s_Fail(hw, 6);
      }
      return;
    }
    default:
      return;
  }
}
