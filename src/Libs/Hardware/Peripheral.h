// One I/O channel of the board as the controller sees it: its settings record
// (the file "/PIO/%u.pio" of the hardware file system and the body of the
// "Peripheral" sync messages), the value to send and the value received, the
// point on the "IO" device, and the reservation by one owner (a logic block, or
// for a moment the hardware master). Settings on both sides are kept in step by
// saveTime: the later one wins, 0 loses against any other.
// Log tag "Hardware.Peripheral".
#pragma once

#include <cstdint>

#include "Buffer.h"
#include "Hardware/PeripheralTypes.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"

struct Hardware;
struct VirtualPoint;

#define PERIPHERAL_NAME_MAX 32
#define PERIPHERAL_RECORD_VERSION 3
#define PERIPHERAL_FILE_READ_MAX 114
#define PERIPHERAL_FLAG_ENABLED 0x40
#define PERIPHERAL_FLAG_CONFIGURED 0x80

enum Peripheral_Direction : uint8_t {
  Peripheral_Direction_MWSW = 0,  // master writes and slave writes
  Peripheral_Direction_MRSW = 1,  // the board produces the value
  Peripheral_Direction_MWSR = 2,  // the controller produces the value
};

enum Peripheral_SyncState : uint8_t {
  Peripheral_Sync_Pending = 0,   // settings to be sent to the board
  Peripheral_Sync_InFlight = 1,  // a sync request is outstanding
  Peripheral_Sync_Done = 2,      // in step
};

extern const char* const Peripheral_Type_Names[PERIPHERAL_TYPE_COUNT];
extern const uint8_t Peripheral_ComValueType[PERIPHERAL_TYPE_COUNT];
extern const char* const Peripheral_Direction_Names[3];

struct Peripheral_Settings {
  uint64_t saveTime;  // wall-clock ms of the last change, 0 never
  uint8_t type;
  uint8_t channel;
  uint8_t direction;
  uint8_t flags;  // PERIPHERAL_FLAG_*
  char name[PERIPHERAL_NAME_MAX + 1];
  uint32_t logInterval;  // ms, 0 none
};

struct Peripheral {
  Hardware* hardware;
  uint16_t index;
  uint8_t syncState;
  ComValue valueToSend;
  ComValue valueReceived;
  uint64_t nextSendTime;  // monotonic ms; 0 at the next chance
  Peripheral_Settings settings;
  void* typeObject;
  void* owner;
  VirtualPoint* point;
  uint8_t isRTC;
  uint8_t received;
  uint8_t noPointLogged;  // "has no virtual point" is logged once until the point exists
};

uint8_t Peripheral_Type_FromName(const char* name);       // 0 unknown or NULL
uint8_t Peripheral_Direction_FromName(const char* name);  // 0 unknown or NULL

// -1 no memory, -2 initialisation failed, else Peripheral_Initialize's result.
int Peripheral_InitializePtr(Hardware* hardware, uint16_t index, Peripheral** out);
// 0 loaded from its file, 1 created with defaults and saved, -3 could not save.
int Peripheral_Initialize(Peripheral* peripheral, Hardware* hardware, uint16_t index);
// 0; -1 open failed; -2 short read; -3 unreadable record; -4 type above 10.
int Peripheral_Load(Peripheral* peripheral);
int Peripheral_Save(Peripheral* peripheral);  // 0; -1 open or write failed; -2 record not built
// 0; -1 Init failed; -2 the type's Read refused the block. Does not store the type.
int Peripheral_SetupType(Peripheral* peripheral, uint8_t type, Buffer* block);
// Re-defines the peripheral locally: 0; -1 Init failed; -2 save failed.
int Peripheral_Setup(Peripheral* peripheral, uint8_t channel, uint8_t type, uint8_t direction, const char* name);
int Peripheral_SetValue(Peripheral* peripheral, const ComValue* value);   // 0 changed, 1 equal
int Peripheral_SetRemote(Peripheral* peripheral, const ComValue* value);  // 0
// 0 and the received value when it has that type (cleared with clear 1); -1 otherwise.
int Peripheral_GetValue(Peripheral* peripheral, uint8_t type, ComValue* out, int clear);
int Peripheral_TakeOwnership(Peripheral* peripheral, void** typeObject, void* owner);     // 0, 1 held, -1 other
int Peripheral_ReleaseOwnership(Peripheral* peripheral, void** typeObject, void* owner);  // 0, -1
int Peripheral_SyncVirtualPoint(Peripheral* peripheral);
// 1 a sync request is in flight or was just sent, 2 the type's Work failed, else 0.
int Peripheral_Work(Peripheral* peripheral, uint64_t now, int syncAllowed);
// Answers the board's "Peripheral" request; the body's read position is after the index.
int Peripheral_MessageReceived(Peripheral* peripheral, ComMessage* message, uint64_t now);
int Peripheral_Sync_Callback(void* user, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now);
void Peripheral_Dispose(Peripheral* peripheral);
void Peripheral_DisposePtr(Peripheral** peripheral);

// The record codec shared with the board simulator's tests: appends [record] to b.
int Peripheral_WriteRecord(const Peripheral_Settings* settings, void* typeObject, Buffer* b);
// Parses a record at the read position (version 2 or 3): 0 and the settings, the
// read position at the settings block; -1 unreadable.
int Peripheral_ReadRecord(Buffer* b, Peripheral_Settings* out);
