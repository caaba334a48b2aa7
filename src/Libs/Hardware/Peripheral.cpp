// Peripheral records, their file, sync with the board and the point on "IO";
// see Peripheral.h.
#include "Hardware/Peripheral.h"

#include <cstdio>
#include <cstring>

#include "Hardware/Hardware.h"
#include "OLog/OLog.h"
#include "VirtualDevice/VirtualDevice.h"
#include "VirtualDevice/VirtualPoint.h"
#include "WAllocator.h"
#include "portability.h"
#include "wCom/Communication/ComUnit.h"

static const char* const TAG = "Hardware.Peripheral";

const char* const Peripheral_Type_Names[PERIPHERAL_TYPE_COUNT] = {
    "None", "Data", "DigitalInput", "DigitalOutput", "DigitalInternal", "AnalogInput",
    "AnalogOutput", "AnalogInternal", "Serial", "RGB", "RTC"};
const uint8_t Peripheral_ComValueType[PERIPHERAL_TYPE_COUNT] = {
    ComValue_Type_NONE,  ComValue_Type_BUFFER, ComValue_Type_BOOL,  ComValue_Type_BOOL,
    ComValue_Type_BOOL,  ComValue_Type_FLOAT,  ComValue_Type_FLOAT, ComValue_Type_FLOAT,
    ComValue_Type_BUFFER, ComValue_Type_BUFFER, ComValue_Type_UI64};
const char* const Peripheral_Direction_Names[3] = {"MWSW", "MRSW", "MWSR"};

uint8_t Peripheral_Type_FromName(const char* name) {
  for (uint8_t i = 0; name && i < PERIPHERAL_TYPE_COUNT; i++)
    if (!strcmp(name, Peripheral_Type_Names[i])) return i;
  return 0;
}

uint8_t Peripheral_Direction_FromName(const char* name) {
  for (uint8_t i = 0; name && i < 3; i++)
    if (!strcmp(name, Peripheral_Direction_Names[i])) return i;
  return 0;
}

static bool s_IsMaster(const Peripheral* p) { return p->hardware && p->hardware->role == HARDWARE_ROLE_MASTER; }

static void s_Path(const Peripheral* p, char* out, size_t size) {
  snprintf(out, size, "%s/%u.pio", HARDWARE_PIO_FOLDER, (unsigned)p->index);
}

// ---- the record ----

int Peripheral_WriteRecord(const Peripheral_Settings* s, void* typeObject, Buffer* b) {
  uint8_t flags = (uint8_t)(((s->flags & PERIPHERAL_FLAG_ENABLED) ? 0x02 : 0) | ((s->flags & PERIPHERAL_FLAG_CONFIGURED) ? 0x01 : 0));
  int rc = Buffer_AddUInt8(b, PERIPHERAL_RECORD_VERSION) | Buffer_AddUInt64(b, s->saveTime) | Buffer_AddUInt8(b, s->type) |
           Buffer_AddUInt8(b, s->channel) | Buffer_AddUInt8(b, s->direction) | Buffer_AddUInt8(b, flags) |
           Buffer_AddString(b, s->name) | Buffer_AddUInt32(b, s->logInterval);
  if (rc != 0) return -1;
  if (typeObject && s->type < PERIPHERAL_TYPE_COUNT && Peripheral_Functions_Write[s->type])
    return Peripheral_Functions_Write[s->type](typeObject, b) == 0 ? 0 : -1;
  return 0;
}

int Peripheral_ReadRecord(Buffer* b, Peripheral_Settings* out) {
  Peripheral_Settings s;
  memset(&s, 0, sizeof s);
  uint8_t version = 0, flags = 0;
  char* name = NULL;
  if (Buffer_ReadUInt8(b, &version) != 0 || (version != 2 && version != 3)) return -1;
  if (Buffer_ReadUInt64(b, &s.saveTime) != 0 || Buffer_ReadUInt8(b, &s.type) != 0 || Buffer_ReadUInt8(b, &s.channel) != 0 ||
      Buffer_ReadUInt8(b, &s.direction) != 0 || Buffer_ReadUInt8(b, &flags) != 0 || Buffer_ReadString(b, &name) != 0 || !name)
    return -1;
  snprintf(s.name, sizeof s.name, "%s", name);  // at most 32 characters are kept
  if (version == 3 && Buffer_ReadUInt32(b, &s.logInterval) != 0) return -1;
  s.flags = (uint8_t)(((flags & 0x02) ? PERIPHERAL_FLAG_ENABLED : 0) | ((flags & 0x01) ? PERIPHERAL_FLAG_CONFIGURED : 0));
  *out = s;
  return 0;
}

// Takes a record of the board (or the file) whose settings block is at b's read
// position; a type above 10 is refused before anything changes.
static int s_Adopt(Peripheral* p, const Peripheral_Settings* s, Buffer* b) {
  if (s->type >= PERIPHERAL_TYPE_COUNT) return -4;
  (void)Peripheral_SetupType(p, s->type, b);
  p->settings = *s;
  p->isRTC = strcmp(p->settings.name, "INT/RTC") == 0;
  return 0;
}

// ---- life cycle ----

int Peripheral_InitializePtr(Hardware* hardware, uint16_t index, Peripheral** out) {
  Peripheral* p = (Peripheral*)WAllocator_Calloc(sizeof(Peripheral));
  if (!p) return -1;
  int rc = Peripheral_Initialize(p, hardware, index);
  if (rc < 0) {
    Peripheral_Dispose(p);
    WAllocator_Free(p);
    return -2;
  }
  *out = p;
  return rc;
}

int Peripheral_Initialize(Peripheral* p, Hardware* hardware, uint16_t index) {
  memset(p, 0, sizeof *p);
  p->hardware = hardware;
  p->index = index;
  p->syncState = s_IsMaster(p) ? Peripheral_Sync_Pending : Peripheral_Sync_Done;
  ComValue_Clear(&p->valueToSend);
  ComValue_Clear(&p->valueReceived);
  int result = 0;
  if (Peripheral_Load(p) != 0) {
    if (Peripheral_Save(p) != 0) return -3;
    result = 1;
  }
  p->isRTC = strcmp(p->settings.name, "INT/RTC") == 0;
  p->received = 0;
  Peripheral_SyncVirtualPoint(p);
  if (hardware) Hardware_RegisterPeripheral(hardware, p);
  return result;
}

int Peripheral_Load(Peripheral* p) {
  if (!p->hardware || !p->hardware->fs) return -1;
  HWFS* fs = p->hardware->fs;
  char path[32];
  s_Path(p, path, sizeof path);
  int h = HWFS_Open(fs, path, "r");
  if (h < 0) return -1;
  uint8_t bytes[PERIPHERAL_FILE_READ_MAX];
  uint32_t want = HWFS_GetSize(fs, h);
  if (want > sizeof bytes) want = sizeof bytes;
  int32_t got = want > 0 ? HWFS_Read(fs, h, bytes, want) : 0;
  HWFS_Close(fs, h);
  if (want == 0 || got != (int32_t)want) return -2;
  Buffer b;
  Buffer_Set(&b, bytes, sizeof bytes);
  Buffer_ForwardWrite(&b, want);
  Peripheral_Settings s;
  if (Peripheral_ReadRecord(&b, &s) != 0) return -3;
  if (s.type >= PERIPHERAL_TYPE_COUNT) {
    OLOG_ERR(TAG, "Hardware.Peripheral: PIO: %s > Invalid type: %u", path, (unsigned)s.type);
    return -4;
  }
  s_Adopt(p, &s, &b);
  return 0;
}

int Peripheral_Save(Peripheral* p) {
  if (!p->hardware || !p->hardware->fs) return -1;
  uint8_t type = p->settings.type < PERIPHERAL_TYPE_COUNT ? p->settings.type : 0;
  Buffer b;
  if (Buffer_Allocate(&b, Peripheral_Function_FileSize[type] + 50, 1) != 0) return -2;
  if (Peripheral_WriteRecord(&p->settings, p->typeObject, &b) != 0) {
    Buffer_Free(&b);
    return -2;
  }
  char path[32];
  s_Path(p, path, sizeof path);
  int h = HWFS_Open(p->hardware->fs, path, "w");
  int rc = h < 0 ? -1 : HWFS_Write(p->hardware->fs, h, b.data, b.length) == 0 ? 0 : -1;
  if (h >= 0) HWFS_Close(p->hardware->fs, h);
  Buffer_Free(&b);
  return rc;
}

int Peripheral_SetupType(Peripheral* p, uint8_t type, Buffer* block) {
  if (type >= PERIPHERAL_TYPE_COUNT) return -1;
  uint8_t current = p->settings.type < PERIPHERAL_TYPE_COUNT ? p->settings.type : 0;
  if (type != current && p->typeObject && Peripheral_Functions_Dispose[current]) {
    Peripheral_Functions_Dispose[current](&p->typeObject);
  }
  p->typeObject = type != current ? NULL : p->typeObject;
  if (type != 0 && !p->typeObject && Peripheral_Functions_Init[type]) {
    if (Peripheral_Functions_Init[type](p, &p->typeObject) != 0) return -1;
  }
  if (block && p->typeObject && Peripheral_Functions_Read[type]) {
    if (Peripheral_Functions_Read[type](p->typeObject, block) != 0) return -2;
  }
  return 0;
}

int Peripheral_Setup(Peripheral* p, uint8_t channel, uint8_t type, uint8_t direction, const char* name) {
  if (type >= PERIPHERAL_TYPE_COUNT) return -1;
  uint8_t current = p->settings.type < PERIPHERAL_TYPE_COUNT ? p->settings.type : 0;
  if (p->typeObject && Peripheral_Functions_Dispose[current]) Peripheral_Functions_Dispose[current](&p->typeObject);
  p->typeObject = NULL;
  p->settings.channel = channel;
  p->settings.type = type;
  p->settings.direction = direction;
  snprintf(p->settings.name, sizeof p->settings.name, "%s", name ? name : "");
  if (type != 0 && Peripheral_Functions_Init[type] && Peripheral_Functions_Init[type](p, &p->typeObject) != 0) return -1;
  p->settings.saveTime = SystemTimeMS(NULL);
  return Peripheral_Save(p) == 0 ? 0 : -2;
}

void Peripheral_Dispose(Peripheral* p) {
  if (!p) return;
  if (p->point) {
    VirtualDevice* io = p->hardware ? Hardware_GetIODevice(p->hardware) : NULL;
    if (io && p->point) VirtualDevice_DestroyPoint(io, &p->point);
    p->point = NULL;
  }
  uint8_t type = p->settings.type < PERIPHERAL_TYPE_COUNT ? p->settings.type : 0;
  if (p->typeObject && Peripheral_Functions_Dispose[type]) Peripheral_Functions_Dispose[type](&p->typeObject);
  p->typeObject = NULL;
}

void Peripheral_DisposePtr(Peripheral** p) {
  if (!p || !*p) return;
  if ((*p)->hardware) wComTransport_RemoveCallbacks(&(*p)->hardware->transport, *p);
  Peripheral_Dispose(*p);
  WAllocator_Free(*p);
  *p = NULL;
}

// ---- values and reservation ----

int Peripheral_SetValue(Peripheral* p, const ComValue* value) {
  if (ComValue_Compare(&p->valueToSend, value) == 0) return 1;
  p->valueToSend = *value;
  p->nextSendTime = 0;
  return 0;
}

int Peripheral_SetRemote(Peripheral* p, const ComValue* value) {
  p->valueReceived = *value;
  uint8_t produced = s_IsMaster(p) ? Peripheral_Direction_MRSW : Peripheral_Direction_MWSR;
  if (p->settings.direction == produced) Peripheral_SetValue(p, value);
  p->received = 1;
  return 0;
}

int Peripheral_GetValue(Peripheral* p, uint8_t type, ComValue* out, int clear) {
  if (p->valueReceived.type != type) return -1;
  if (out) *out = p->valueReceived;
  if (clear == 1) ComValue_Clear(&p->valueReceived);
  return 0;
}

int Peripheral_TakeOwnership(Peripheral* p, void** typeObject, void* owner) {
  if (!p->owner) {
    p->owner = owner;
    if (typeObject) *typeObject = p->typeObject;
    return 0;
  }
  return p->owner == owner ? 1 : -1;
}

int Peripheral_ReleaseOwnership(Peripheral* p, void** typeObject, void* owner) {
  if (!p->owner || p->owner != owner) return -1;
  p->owner = NULL;
  if (typeObject) *typeObject = NULL;
  return 0;
}

// ---- the point on "IO" ----

int Peripheral_SyncVirtualPoint(Peripheral* p) {
  if (!s_IsMaster(p)) return 0;
  VirtualDevice* io = Hardware_GetIODevice(p->hardware);
  if (!io) return 0;
  if (!(p->settings.flags & PERIPHERAL_FLAG_ENABLED)) {
    if (p->point) {
      int rc = VirtualDevice_DestroyPoint(io, &p->point);
      if (rc != 0) OLOG_ERR(TAG, "VirtualDevice_DestroyPoint failed: %i", rc);
      p->point = NULL;
      return rc;
    }
    return 0;
  }
  unsigned unit = 0;
  if (p->typeObject && p->settings.type == Peripheral_Type_AnalogInput) unit = ((Peripheral_AnalogInput*)p->typeObject)->unit;
  if (p->typeObject && p->settings.type == Peripheral_Type_AnalogOutput) unit = ((Peripheral_AnalogOutput*)p->typeObject)->unit;
  const char* unitText = ComUnit_Text(unit);
  if (p->point) {
    const char* name = p->point->name;
    const char* pointUnit = p->point->unit;
    if (!name || strcmp(name, p->settings.name) != 0 || strcmp(pointUnit ? pointUnit : "", unitText) != 0) {
      VirtualDevice_DestroyPoint(io, &p->point);
      p->point = NULL;
    }
  }
  if (p->point) return 0;
  uint8_t type = p->settings.type < PERIPHERAL_TYPE_COUNT ? p->settings.type : 0;
  json_t* d = json_object();
  json_object_set_new(d, "name", json_string(p->settings.name));
  json_object_set_new(d, "direction", json_integer(p->settings.direction == Peripheral_Direction_MRSW ? 1 : 0));
  json_object_set_new(d, "type", json_integer(Peripheral_ComValueType[type]));
  json_object_set_new(d, "pulse", json_string("NONE()"));
  json_object_set_new(d, "default", json_string("NONE()"));
  json_object_set_new(d, "value", json_string(ComValue_ToString(&p->valueToSend)));
  json_object_set_new(d, "description", json_string(""));
  json_object_set_new(d, "mcp", json_false());
  json_object_set_new(d, "unit", json_string(unitText));
  json_object_set_new(d, "logInterval", json_integer((json_int_t)p->settings.logInterval));
  int rc = VirtualDevice_CreatePoint(io, d, &p->point);  // takes the reference
  if (rc != 0) {
    OLOG_ERR(TAG, "VirtualDevice_CreatePoint failed: %i", rc);
    p->point = NULL;
  }
  return rc;
}

// ---- sync ----

static int s_SendSync(Peripheral* p) {
  Hardware* hw = p->hardware;
  ComMessage* m = NULL;
  if (!hw || !hw->session || wComSession_CreateMessage(hw->session, NULL, ComMessage_Type_Request, "Peripheral", 128, &m) != 0)
    return -1;
  if (Buffer_AddUInt16(&m->body, p->index) != 0 || Peripheral_WriteRecord(&p->settings, p->typeObject, &m->body) != 0 ||
      wComSession_SendMessage(hw->session, m, 1000, 1, Peripheral_Sync_Callback, p) != 0) {
    wComSession_DestroyMessage(hw->session, m);
    return -1;
  }
  return 0;
}

// The "has no virtual point" line goes out once until the point exists.
static void s_NoPoint(Peripheral* p) {
  if (p->noPointLogged) return;
  OLOG_ERR(TAG, "Hardware: Peripheral %s has no virtual point", p->settings.name);
  p->noPointLogged = 1;
}

int Peripheral_Work(Peripheral* p, uint64_t now, int syncAllowed) {
  if (p->syncState == Peripheral_Sync_InFlight) return 1;
  if (p->syncState == Peripheral_Sync_Pending && syncAllowed && s_SendSync(p) == 0) {
    p->syncState = Peripheral_Sync_InFlight;
    return 1;
  }
  if (!(p->settings.flags & PERIPHERAL_FLAG_ENABLED)) return 0;
  uint8_t type = p->settings.type < PERIPHERAL_TYPE_COUNT ? p->settings.type : 0;
  if (p->typeObject && Peripheral_Functions_Work[type] && Peripheral_Functions_Work[type](p->typeObject, now) != 0) return 2;
  if (!p->point) {
    s_NoPoint(p);
    return 0;
  }
  p->noPointLogged = 0;
  if (p->settings.direction == Peripheral_Direction_MRSW) {
    if (!p->received) return 0;
    ComValue v;
    if (type == Peripheral_Type_AnalogInput && p->typeObject && ComValue_IsNumber(&p->valueReceived)) {
      ComValue_SetFloat(&v, Peripheral_AnalogInput_Convert((Peripheral_AnalogInput*)p->typeObject,
                                                           ComValue_ToDouble(&p->valueReceived)),
                        true);
    } else if (type == Peripheral_Type_DigitalInput && p->typeObject) {
      ComValue_SetBool(&v, Peripheral_DigitalInput_Apply((Peripheral_Digital*)p->typeObject,
                                                         ComValue_ToBool(&p->valueToSend) ? 1 : 0, now) != 0);
    } else {
      v = p->valueToSend;
    }
    VirtualPoint_SetValue(p->point, &v);
  } else if (!p->owner) {
    ComValue requested;
    if (VirtualPoint_GetValue(p->point, &requested) == 0) Peripheral_SetValue(p, &requested);
  }
  return 0;
}

// The board's answer to a sync request: its code, and its record for code 2.
static void s_SyncAnswer(Peripheral* p, ComMessage* reply) {
  int8_t code = 0;
  if (Buffer_ReadInt8(&reply->body, &code) != 0) return;
  if (code == 0 || code == 1) {
    p->syncState = Peripheral_Sync_Done;
  } else if (code < 0) {
    OLOG_ERR(TAG, "Hardware.Peripheral: Sync peripheral response error: %i", (int)code);
    p->syncState = Peripheral_Sync_Pending;
  } else if (code == 2) {
    Peripheral_Settings s;
    if (Peripheral_ReadRecord(&reply->body, &s) == 0) {
      if (s.type >= PERIPHERAL_TYPE_COUNT) {
        OLOG_ERR(TAG, "Hardware.Peripheral: Sync: record with invalid type %u refused", (unsigned)s.type);
        p->syncState = Peripheral_Sync_Pending;
        return;
      }
      s_Adopt(p, &s, &reply->body);
      if (Peripheral_Save(p) == 0) {
        p->syncState = Peripheral_Sync_Done;
        Peripheral_SyncVirtualPoint(p);
        Hardware_RefreshVirtualData(p->hardware);
      } else {
        OLOG_ERR(TAG, "Hardware.Peripheral: Peripheral_Sync_Callback: Failed to save");
      }
    }
  } else {
    OLOG_ERR(TAG, "Hardware.Peripheral: Sync peripheral response unknown code: %i", (int)code);
  }
}

// The request goes to every device of the link (no destination): 1 ends it at
// the first answer, which would otherwise wait on and end in a TIMEOUT.
int Peripheral_Sync_Callback(void* user, uint32_t event, ComMessage*, ComMessage* reply, uint64_t) {
  Peripheral* p = (Peripheral*)user;
  if (event == ComMessage_Event_RESPONSE && reply) {
    s_SyncAnswer(p, reply);
    return 1;
  }
  if (event == ComMessage_Event_TIMEOUT) {
    p->syncState = Peripheral_Sync_Pending;
  } else if (event == ComMessage_Event_REMOVED && p->syncState == Peripheral_Sync_InFlight) {
    p->syncState = Peripheral_Sync_Pending;
  }
  return 0;
}


int Peripheral_MessageReceived(Peripheral* p, ComMessage* message, uint64_t) {
  Peripheral_Settings s;
  if (Peripheral_ReadRecord(&message->body, &s) != 0) return 0;
  int8_t code;
  if (s.type >= PERIPHERAL_TYPE_COUNT) {
    code = -2;  // refused like the file loader refuses it
  } else if (p->settings.saveTime < s.saveTime) {
    s_Adopt(p, &s, &message->body);
    if (Peripheral_Save(p) == 0) {
      p->syncState = Peripheral_Sync_Done;
      Hardware_RefreshVirtualData(p->hardware);
      code = 0;
    } else {
      code = -1;
    }
  } else if (p->settings.saveTime == s.saveTime) {
    p->syncState = Peripheral_Sync_Done;
    code = 1;
  } else {
    code = 2;
  }
  ComMessage* answer = NULL;
  if (!p->hardware->session || wComSession_CreateResponseMessage(p->hardware->session, 128, message, &answer) != 0) {
    OLOG_ERR(TAG, "Hardware.Peripheral: Sync: Failed to create response message");
    return 0;
  }
  Buffer_AddInt8(&answer->body, code);
  if (code == 2) Peripheral_WriteRecord(&p->settings, p->typeObject, &answer->body);
  if (wComSession_SendMessage(p->hardware->session, answer, 0, 0, NULL, NULL) != 0)
    wComSession_DestroyMessage(p->hardware->session, answer);
  return 1;
}
