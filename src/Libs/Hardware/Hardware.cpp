// The board link: private stack, board record, peripheral list, heartbeats,
// link hold, value frames and the "Device" exchange; see Hardware.h.
#include "Hardware/Hardware.h"

#include <cstdio>
#include <cstring>

#include "DeviceType.h"
#include "OLog/OLog.h"
#include "Quellix/Bootloader/QuellixBootloaderClient.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "portability.h"

static const char* const TAG = "Hardware";

Hardware* g_Hardware = NULL;

// Saves before 2000-01-01 carry no real choice of firmware target.
static const uint64_t kYear2000Ms = 946684799999ull;

// ---- the board record ----

void Hardware_WriteRecord(const Hardware_Record* r, uint8_t out[HARDWARE_RECORD_SIZE]) {
  memset(out, 0, HARDWARE_RECORD_SIZE);
  out[0] = HARDWARE_RECORD_VERSION;
  for (int i = 0; i < 8; i++) out[1 + i] = (uint8_t)(r->saveTime >> (56 - 8 * i));
  out[9] = (uint8_t)(r->peripheralCount >> 8);
  out[10] = (uint8_t)r->peripheralCount;
  uint32_t t = (uint32_t)r->fwTarget;
  for (int i = 0; i < 4; i++) out[11 + i] = (uint8_t)(t >> (24 - 8 * i));
  memcpy(out + 15, r->channel, strnlen(r->channel, HARDWARE_CHANNEL_MAX));
}

int Hardware_ReadRecord(Buffer* b, Hardware_Record* out) {
  uint8_t bytes[HARDWARE_RECORD_SIZE];
  if (Buffer_ReadBuffer(b, bytes, sizeof bytes) != sizeof bytes || bytes[0] != HARDWARE_RECORD_VERSION) return -1;
  Hardware_Record r;
  memset(&r, 0, sizeof r);
  for (int i = 0; i < 8; i++) r.saveTime = r.saveTime << 8 | bytes[1 + i];
  r.peripheralCount = (uint16_t)(bytes[9] << 8 | bytes[10]);
  r.fwTarget = (int32_t)((uint32_t)bytes[11] << 24 | (uint32_t)bytes[12] << 16 | (uint32_t)bytes[13] << 8 | bytes[14]);
  memcpy(r.channel, bytes + 15, HARDWARE_CHANNEL_MAX);  // byte 31 may hold a 17th character: cut
  r.channel[HARDWARE_CHANNEL_MAX] = 0;
  *out = r;
  return 0;
}

static void s_CopyToInfo(Hardware* hw) {
  hw->info.fwTarget = hw->record.fwTarget;
  snprintf(hw->info.channel, sizeof hw->info.channel, "%s", hw->record.channel);
}

// Takes over the other side's record.
static void s_AdoptRecord(Hardware* hw, const Hardware_Record* r) {
  hw->record = *r;
  if (hw->role == HARDWARE_ROLE_MASTER && r->fwTarget == 0 && r->saveTime <= kYear2000Ms) hw->record.fwTarget = -1;
  s_CopyToInfo(hw);
}

int Hardware_Save(Hardware* hw, const char*, int stamp) {
  if (stamp == 1) hw->record.saveTime = SystemTimeMS(NULL);
  uint8_t bytes[HARDWARE_RECORD_SIZE];
  Hardware_WriteRecord(&hw->record, bytes);
  int h = HWFS_Open(hw->fs, HARDWARE_DEVICE_FILE, "w");
  if (h < 0) return -2;
  int rc = HWFS_Write(hw->fs, h, bytes, sizeof bytes) == 0 ? 0 : -3;
  HWFS_Close(hw->fs, h);
  return rc;
}

void Hardware_SetFirmwareTarget(Hardware* hw, int32_t target, const char* reason) {
  hw->record.fwTarget = target;
  hw->info.fwTarget = target;
  Hardware_Save(hw, reason, 1);
  hw->deviceSynced = 0;
}

int Hardware_Load(Hardware* hw) {
  int h = HWFS_Open(hw->fs, HARDWARE_DEVICE_FILE, "r");
  if (h < 0) return -1;
  uint8_t bytes[HARDWARE_RECORD_SIZE];
  int32_t got = HWFS_Read(hw->fs, h, bytes, sizeof bytes);
  HWFS_Close(hw->fs, h);
  if (got != (int32_t)sizeof bytes) return -2;
  Buffer b;
  Buffer_Set(&b, bytes, sizeof bytes);
  Buffer_ForwardWrite(&b, sizeof bytes);
  Hardware_Record r;
  if (Hardware_ReadRecord(&b, &r) != 0) return -3;
  hw->record = r;
  if (hw->role == HARDWARE_ROLE_MASTER) Hardware_ConfigurePeripherals(hw);
  s_CopyToInfo(hw);
  return 0;
}

// ---- peripherals ----

Peripheral* Hardware_GetPeripheral(Hardware* hw, uint16_t index) {
  for (LinkedListNode* n = hw->peripherals.first; n; n = n->next)
    if (((Peripheral*)n->item)->index == index) return (Peripheral*)n->item;
  return NULL;
}

Peripheral* Hardware_SearchPeripheral(Hardware* hw, uint8_t type, uint8_t channel, uint8_t direction) {
  if (!hw) return NULL;
  for (LinkedListNode* n = hw->peripherals.first; n; n = n->next) {
    Peripheral* p = (Peripheral*)n->item;
    if (p->settings.type == type && p->settings.channel == channel && p->settings.direction == direction) return p;
  }
  return NULL;
}

Peripheral* Hardware_SearchPeripheralByName(Hardware* hw, const char* name) {
  if (!hw || !name) return NULL;
  for (LinkedListNode* n = hw->peripherals.first; n; n = n->next)
    if (!strcmp(((Peripheral*)n->item)->settings.name, name)) return (Peripheral*)n->item;
  return NULL;
}

int Hardware_RegisterPeripheral(Hardware* hw, Peripheral* p) {
  if (Hardware_GetPeripheral(hw, p->index)) return 1;
  // Every change of the list restarts the value-frame rotation (the cursor is a node).
  hw->cursor = NULL;
  hw->peripheralsChanged = 1;
  return LinkedList_AddLast(&hw->peripherals, p) == 0 ? 0 : -1;
}

int Hardware_UnregisterPeripheral(Hardware* hw, Peripheral* p) {
  if (hw->inFlight == p) hw->inFlight = NULL;
  hw->cursor = NULL;
  hw->peripheralsChanged = 1;
  return LinkedList_Remove(&hw->peripherals, p) ? 0 : 1;
}

int Hardware_ConfigurePeripherals(Hardware* hw) {
  if (hw->role != HARDWARE_ROLE_MASTER) return 0;
  uint16_t count = hw->record.peripheralCount;
  if (count > HARDWARE_PERIPHERALS_MAX) count = HARDWARE_PERIPHERALS_MAX;
  // Remove those at or above the count, wherever they stand in the list.
  for (LinkedListNode* n = hw->peripherals.first; n;) {
    LinkedListNode* next = n->next;
    Peripheral* p = (Peripheral*)n->item;
    if (p->index >= count) {
      Hardware_UnregisterPeripheral(hw, p);
      Peripheral_DisposePtr(&p);
    }
    n = next;
  }
  int rc = 0;
  for (uint16_t i = 0; i < count && rc == 0; i++) {
    if (Hardware_GetPeripheral(hw, i)) continue;
    Peripheral* p = NULL;
    int r = Peripheral_InitializePtr(hw, i, &p);
    if (r < 0) {
      OLOG_ERR(TAG, "Hardware: Hardware_ConfigurePeripherals: Failed to initialize peripheral: %i", r);
      rc = -1;
    } else if (!Hardware_GetPeripheral(hw, i)) {
      OLOG_ERR(TAG, "Hardware: Hardware_ConfigurePeripherals: Failed to register peripheral");
      Peripheral_DisposePtr(&p);
      rc = -2;
    }
  }
  hw->peripheralsChanged = 1;
  Hardware_RefreshVirtualData(hw);
  return rc;
}

VirtualDevice* Hardware_GetIODevice(Hardware* hw) {
  if (!hw || !hw->ioDeviceId[0]) return NULL;
  VirtualDevice* device = NULL;
  if (g_VirtualManager && VirtualManager_GetDeviceByID(hw->ioDeviceId, &device) == 0) return device;
  // The device is gone (deleted from the cloud): its points went with it.
  hw->ioDeviceId[0] = 0;
  for (LinkedListNode* n = hw->peripherals.first; n; n = n->next) ((Peripheral*)n->item)->point = NULL;
  return NULL;
}

// ---- life cycle ----

int Hardware_Initialize(Hardware* hw, int32_t role, wComLink* link, HWFS* fs) {
  memset(hw, 0, sizeof *hw);
  hw->role = role;
  hw->link = link;
  hw->fs = fs;
  LinkedList_Initialize(&hw->peripherals);
  wComNetwork_Initialize(&hw->network);
  wComTransport_Initialize(&hw->transport);
  ComValue none;
  ComValue_Clear(&none);
  if (wComTransport_CreateDevice(&hw->transport, NULL, &none, &hw->device) == 0)
    wComDevice_CreateSession(hw->device, NULL, NULL, NULL, NULL, &hw->session);
  if (hw->session) {
    hw->session->handlers.user = hw;
    hw->session->handlers.MessageReceived = Hardware_MessageReceived;
  }
  HWFS_MakeDir(fs, HARDWARE_PIO_FOLDER);
  if (role == HARDWARE_ROLE_MASTER) Hardware_RegisterModel(hw);
  if (Hardware_Load(hw) != 0) {
    hw->record.fwTarget = -1;
    strcpy(hw->record.channel, "stable");
    s_CopyToInfo(hw);
    if (Hardware_Save(hw, "default", 1) != 0) return -1;
  }
  // The firmware updater; without it the board runs on its present firmware.
  char base[512];
  snprintf(base, sizeof base, "https://%s/devices/%s/hw%i/firmware", QuellixBootloaderClient_DownloadHost(),
           OVEXCORE_DEVICE_TYPE, 0);
  int updater = QuellixBootloaderClient_Initialize("HW", base, hw->session, NULL, &hw->info, &hw->updater);
  if (updater != 0) {
    OLOG_ERR(TAG, "QuellixBootloaderClient_Initialize failed: %i - no firmware updates", updater);
    hw->updater = NULL;
  }
  if (link) {
    link->hooks.upper = &hw->network;
    link->hooks.NextMessage = wComNetwork_NextMessage;
    link->hooks.MessageReceived = wComNetwork_MessageReceived;
  }
  hw->network.hooks.lower = link;
  hw->network.hooks.GetMaxSize = wComLink_GetMaxSize;
  hw->network.hooks.upper = &hw->transport;
  hw->network.hooks.NextMessage = wComTransport_NextMessage;
  hw->network.hooks.MessageReceived = wComTransport_MessageReceived;
  hw->transport.hooks.lower = &hw->network;
  hw->transport.hooks.GetMaxSize = wComNetwork_GetMaxSize;
  hw->transport.hooks.upper = hw;
  hw->transport.hooks.NextMessage = Hardware_NextMessage;
  hw->transport.hooks.MessageReceived = Hardware_MessageReceived;
  return 0;
}

int Hardware_InitializePtr(int32_t role, wComLink* link, HWFS* fs, Hardware** out) {
  Hardware* hw = (Hardware*)WAllocator_Calloc(sizeof(Hardware));
  if (!hw) return -1;
  if (Hardware_Initialize(hw, role, link, fs) != 0) {
    Hardware_Dispose(hw);
    WAllocator_Free(hw);
    return -2;
  }
  *out = hw;
  return 0;
}

int Hardware_InitializeGlobal(int32_t role, wComLink* link, HWFS* fs) {
  if (g_Hardware) return 1;
  return Hardware_InitializePtr(role, link, fs, &g_Hardware) == 0 ? 0 : -1;
}

void Hardware_Dispose(Hardware* hw) {
  if (!hw) return;
  QuellixBootloaderClient_Dispose(hw->updater);
  hw->updater = NULL;
  while (hw->peripherals.first) {
    Peripheral* p = (Peripheral*)LinkedList_RemoveFirst(&hw->peripherals);
    Peripheral_DisposePtr(&p);
  }
  LinkedList_Clear(&hw->peripherals);
  hw->inFlight = NULL;
  hw->cursor = NULL;
  if (hw->model) {
    VirtualDevice* io = Hardware_GetIODevice(hw);
    if (io) VirtualManager_DestroyDevice(&io, 0);
    VirtualManager_UnregisterModel(hw->model);
    hw->model = NULL;
  }
  if (hw->link) {
    memset(&hw->link->hooks, 0, sizeof hw->link->hooks);
    hw->link->passive = 0;
  }
  if (hw->device && hw->session) wComDevice_DestroySession(hw->device, hw->session);
  wComTransport_Dispose(&hw->transport);
  hw->device = NULL;
  hw->session = NULL;
  wComNetwork_Dispose(&hw->network);
}

void Hardware_DisposePtr(Hardware** hw) {
  if (!hw || !*hw) return;
  Hardware_Dispose(*hw);
  WAllocator_Free(*hw);
  *hw = NULL;
}

void Hardware_DisposeGlobal(void) { Hardware_DisposePtr(&g_Hardware); }

// ---- the "Device" exchange ----

static int s_DeviceSyncCallback(void* user, uint32_t event, ComMessage*, ComMessage* reply, uint64_t) {
  Hardware* hw = (Hardware*)user;
  if (event != ComMessage_Event_RESPONSE || !reply) return 0;
  int8_t code = 0;
  // 1 ends the request at this answer (it has no destination: sent to every device).
  if (Buffer_ReadInt8(&reply->body, &code) != 0) return 1;
  if (code == 0 || code == 1) {
    hw->deviceSynced = 1;
    hw->nextDeviceSync = 0;
    Hardware_ConfigurePeripherals(hw);
  } else if (code < 0) {
    OLOG_ERR(TAG, "Hardware: Sync device response error: %i", (int)code);
  } else if (code == 2 || code == 3) {
    Hardware_Record r;
    if (Hardware_ReadRecord(&reply->body, &r) != 0) return 1;
    s_AdoptRecord(hw, &r);
    if (Hardware_Save(hw, "sync", 0) == 0) {
      hw->deviceSynced = 1;
      hw->nextDeviceSync = 0;
      Hardware_ConfigurePeripherals(hw);
    } else {
      OLOG_ERR(TAG, "Hardware: Hardware_Sync_Callback: Failed to save");
    }
  } else {
    OLOG_ERR(TAG, "Hardware: Sync device response unknown code: %i", (int)code);
  }
  return 1;
}

static int s_SendDevice(Hardware* hw) {
  ComMessage* m = NULL;
  if (!hw->session || wComSession_CreateMessage(hw->session, NULL, ComMessage_Type_Request, "Device", 64, &m) != 0) return -1;
  uint8_t bytes[HARDWARE_RECORD_SIZE];
  Hardware_WriteRecord(&hw->record, bytes);
  if (Buffer_AddBuffer(&m->body, bytes, sizeof bytes) != 0 ||
      wComSession_SendMessage(hw->session, m, 5000, 1, s_DeviceSyncCallback, hw) != 0) {
    wComSession_DestroyMessage(hw->session, m);
    return -1;
  }
  return 0;
}

static void s_DeviceReceived(Hardware* hw, ComMessage* message) {
  Hardware_Record r;
  int8_t code;
  if (Hardware_ReadRecord(&message->body, &r) != 0) {
    code = -2;
  } else {
    if (r.peripheralCount != hw->record.peripheralCount) hw->record.peripheralCount = r.peripheralCount;
    if (hw->record.saveTime < r.saveTime) {
      s_AdoptRecord(hw, &r);
      if (Hardware_Save(hw, "sync", 0) == 0) {
        Hardware_ConfigurePeripherals(hw);
        hw->deviceSynced = 1;
        code = 0;
      } else {
        code = -1;
      }
    } else if (hw->record.saveTime == r.saveTime) {
      hw->deviceSynced = 1;
      code = 1;
      Hardware_ConfigurePeripherals(hw);
    } else {
      code = 2;
    }
  }
  if (message->type != ComMessage_Type_Request) return;
  ComMessage* answer = NULL;
  if (!hw->session || wComSession_CreateResponseMessage(hw->session, 64, message, &answer) != 0) {
    OLOG_ERR(TAG, "Hardware: Sync: Failed to create response message");
    return;
  }
  Buffer_AddInt8(&answer->body, code);
  if (code == 2 || code == 3) {
    uint8_t bytes[HARDWARE_RECORD_SIZE];
    Hardware_WriteRecord(&hw->record, bytes);
    Buffer_AddBuffer(&answer->body, bytes, sizeof bytes);
  }
  if (wComSession_SendMessage(hw->session, answer, 0, 0, NULL, NULL) != 0) wComSession_DestroyMessage(hw->session, answer);
}

// ---- messages ----

int Hardware_NextMessage(void* self, ComMessage* message, uint64_t now) {
  Hardware* hw = (Hardware*)self;
  if (hw->updater) {
    if (QuellixBootloaderClient_NextMessage(hw->updater, message, now) == 1) return 1;
    if (QuellixBootloaderClient_IsProgramming(hw->updater)) return 0;
  }
  if (hw->peripheralsChanged) {
    hw->peripheralsChanged = 0;
    hw->cursor = NULL;
    return 0;
  }
  hw->cursor = hw->cursor ? hw->cursor->next : hw->peripherals.first;
  if (!hw->cursor) return 0;
  Peripheral* p = (Peripheral*)hw->cursor->item;
  if (now < p->nextSendTime) return 0;
  p->nextSendTime = now + HARDWARE_VALUE_REPEAT_MS;
  LinkedList_MoveToEnd(&hw->peripherals, p);
  hw->peripheralsChanged = 1;
  hw->cursor = NULL;
  message->type = ComMessage_Type_UnAck;
  message->proto = ComMessage_ProtoType_WCOM;
  if (hw->device) message->src = hw->device->id;
  if (Buffer_AddUInt16(&message->body, p->index) != 0 || Buffer_AddComValue(&message->body, &p->valueToSend) != 0) return 0;
  return 1;
}

int Hardware_MessageReceived(void* self, ComMessage* message, uint64_t now) {
  Hardware* hw = (Hardware*)self;
  if (message->function.type == ComValue_Type_STRING && !strcmp((const char*)message->function.value, "QLX-BTL")) {
    if (hw->updater) QuellixBootloaderClient_MessageReceived(hw->updater, message, now);
    return 1;
  }
  if (message->method.type != ComValue_Type_STRING) {
    uint16_t index = 0;
    ComValue v;
    if (Buffer_ReadUInt16(&message->body, &index) != 0 || Buffer_ReadComValue(&message->body, &v) != 0) return 1;
    Peripheral* p = Hardware_GetPeripheral(hw, index);
    if (p && ComValue_Compare(&v, &p->valueReceived) != 0) Peripheral_SetRemote(p, &v);
    return 1;
  }
  const char* method = (const char*)message->method.value;
  if (!strcmp(method, "Heartbeat")) {
    hw->lastHeartbeat = now;
  } else if (!strcmp(method, "Peripheral")) {
    uint16_t index = 0;
    if (Buffer_ReadUInt16(&message->body, &index) != 0) return 1;
    Peripheral* p = Hardware_GetPeripheral(hw, index);
    if (p) Peripheral_MessageReceived(p, message, now);
  } else if (!strcmp(method, "Firmware")) {
    uint8_t version = 0;
    if (Buffer_ReadUInt8(&message->body, &version) != 0) {
      OLOG_ERR(TAG, "Failed to read version from message!");
    } else if (version != 1) {
      OLOG_ERR(TAG, "Unknown message version! > %u", (unsigned)version);
    }
  } else if (!strcmp(method, "Device")) {
    s_DeviceReceived(hw, message);
  } else {
    return 0;
  }
  return 1;
}

// ---- the step ----

void Hardware_Work(Hardware* hw, uint64_t now) {
  hw->now = now;
  wComTransport_Work(&hw->transport, now);
  bool wasOnline = hw->online;
  hw->online = hw->lastHeartbeat != 0 && now < hw->lastHeartbeat + HARDWARE_ONLINE_MS;
  bool dropped = wasOnline && !hw->online;
  bool updaterActive = hw->updater && hw->updater->state != QLX_Idle && hw->updater->state != QLX_ERROR &&
                       hw->updater->state != QLX_ERRORWAIT;
  if (hw->role == HARDWARE_ROLE_MASTER && hw->link) {
    if (hw->linkHold) {
      if (hw->online || hw->link->framesReceived != hw->linkHoldFrames || updaterActive) hw->linkHold = 0;
    } else if (dropped && !updaterActive) {
      hw->linkHold = 1;
      hw->linkHoldFrames = hw->link->framesReceived;
    }
    hw->link->passive = hw->linkHold;
  }
  if (!hw->linkHold && now >= hw->nextHeartbeat) {
    hw->nextHeartbeat = now + HARDWARE_HEARTBEAT_MS;
    ComMessage* m = NULL;
    if (hw->link && hw->link->open && hw->session &&
        wComSession_CreateMessage(hw->session, NULL, ComMessage_Type_UnAck, "Heartbeat", 0, &m) == 0 &&
        wComSession_SendMessage(hw->session, m, 0, 0, NULL, NULL) != 0)
      wComSession_DestroyMessage(hw->session, m);
  }
  if (hw->role == HARDWARE_ROLE_MASTER) Hardware_ResetWork(hw, now);
  if (hw->updater) {
    QuellixBootloaderClient_Work(hw->updater, now);
    // A target not chosen yet becomes the version the board runs.
    if (hw->record.fwTarget == -1 && hw->info.mode == 2 && hw->info.fwVersion != 0) {
      Hardware_SetFirmwareTarget(hw, (int32_t)hw->info.fwVersion, "pin");
    }
    if (QuellixBootloaderClient_IsProgramming(hw->updater)) return;
  }
  if (hw->linkHold) return;
  if (!hw->deviceSyncArmed) {
    hw->nextDeviceSync = now + 1000;
    hw->deviceSyncArmed = 1;
  }
  if (now < hw->nextDeviceSync) return;
  if (!hw->deviceSynced) {
    hw->nextDeviceSync = now + 1000;
    if (s_SendDevice(hw) == 0) {
      hw->nextDeviceSync = now + 6000;
      return;
    }
  }
  if (hw->role == HARDWARE_ROLE_MASTER) (void)Hardware_GetIODevice(hw);  // a deleted "IO" drops the points first
  Peripheral* finished = NULL;
  for (LinkedListNode* n = hw->peripherals.first; n; n = n->next) {
    Peripheral* p = (Peripheral*)n->item;
    int r = Peripheral_Work(p, now, hw->inFlight == NULL);
    if (r == 1) {
      if (!hw->inFlight) hw->inFlight = p;
    } else if (hw->inFlight == p) {
      hw->inFlight = NULL;
      finished = p;
    }
  }
  if (finished) {
    LinkedList_MoveToEnd(&hw->peripherals, finished);
    hw->cursor = NULL;
    hw->peripheralsChanged = 1;
  }
}
