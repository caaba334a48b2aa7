// The controller's side of its I/O board (g_Hardware): a private messaging stack
// on the board's serial link, the board record (file "device" of the hardware
// file system) and the peripheral records kept in step with the board's copies
// by saveTime, the peripherals' value frames, the board's heartbeat and the
// link hold while it is silent, the EEPROM reset, and the device "IO" with one
// point per enabled peripheral. Role 1 is the master (the controller); the
// board's rules are only in the simulator under tools/board.
// Log tag "Hardware".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "Hardware/HWFS/HWFS.h"
#include "Hardware/HWInfo.h"
#include "Hardware/Peripheral.h"
#include "LinkedList.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComLink.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"

struct VirtualModel;
struct VirtualDevice;
struct QuellixBootloaderClient;

#define HARDWARE_ROLE_MASTER 1
#define HARDWARE_RECORD_VERSION 4
#define HARDWARE_RECORD_SIZE 32
#define HARDWARE_ONLINE_MS 3000
#define HARDWARE_HEARTBEAT_MS 1000
#define HARDWARE_VALUE_REPEAT_MS 10000
#define HARDWARE_PERIPHERALS_MAX 256  // a board announcing more peripherals is refused
#define HARDWARE_DEVICE_FILE "device"
#define HARDWARE_PIO_FOLDER "/PIO"

struct Hardware_Record {
  uint64_t saveTime;
  uint16_t peripheralCount;
  int32_t fwTarget;  // 0 newest, >1 that version, -1 not chosen yet
  char channel[HARDWARE_CHANNEL_MAX + 1];
};

struct Hardware {
  int32_t role;
  HWFS* fs;
  Hardware_Record record;
  uint8_t deviceSyncArmed;
  uint8_t deviceSynced;
  uint64_t nextDeviceSync;
  // EEPROM reset (Hardware_IO.cpp)
  uint8_t eraseState;
  uint8_t eraseError;
  uint64_t eraseDeadline;
  uint8_t eraseSendPending;
  uint64_t eraseSendAfter;
  uint8_t eraseResync;
  // link hold
  uint8_t linkHold;
  uint32_t linkHoldFrames;
  uint64_t nextHeartbeat;
  uint64_t lastHeartbeat;
  uint8_t online;
  wComLink* link;
  wComNetwork network;
  wComTransport transport;
  wComDevice* device;
  wComSession* session;
  Peripheral* inFlight;
  LinkedList peripherals;  // Peripheral*, owned
  uint8_t peripheralsChanged;
  LinkedListNode* cursor;
  HWInfo info;
  QuellixBootloaderClient* updater;
  VirtualModel* model;
  char ioDeviceId[40];  // the "IO" device is found by this id: a device deleted elsewhere is noticed
  uint64_t now;         // the time of the current step, for the message hooks
  uint8_t onlineBefore;
};

extern Hardware* g_Hardware;

int Hardware_InitializeGlobal(int32_t role, wComLink* link, HWFS* fs);  // 0; 1 exists; -1 failed
int Hardware_Initialize(Hardware* hardware, int32_t role, wComLink* link, HWFS* fs);  // 0; -1 no record written
int Hardware_InitializePtr(int32_t role, wComLink* link, HWFS* fs, Hardware** out);  // 0; -1 no memory; -2 failed
void Hardware_Work(Hardware* hardware, uint64_t now);
int Hardware_NextMessage(void* hardware, ComMessage* message, uint64_t now);      // 1 filled
int Hardware_MessageReceived(void* hardware, ComMessage* message, uint64_t now);  // 1 taken
Peripheral* Hardware_GetPeripheral(Hardware* hardware, uint16_t index);
Peripheral* Hardware_SearchPeripheral(Hardware* hardware, uint8_t type, uint8_t channel, uint8_t direction);
Peripheral* Hardware_SearchPeripheralByName(Hardware* hardware, const char* name);
int Hardware_RegisterPeripheral(Hardware* hardware, Peripheral* peripheral);    // 0; 1 index registered
int Hardware_UnregisterPeripheral(Hardware* hardware, Peripheral* peripheral);  // 0; 1 not listed
int Hardware_ConfigurePeripherals(Hardware* hardware);                          // 0, -1, -2
int Hardware_Save(Hardware* hardware, const char* reason, int stamp);           // 0, -2 open, -3 write
int Hardware_Load(Hardware* hardware);                                          // 0, -1 open, -2 short, -3 unreadable
// Sets the firmware target (0 newest, >1 that version) in the record and info
// and saves the record; the board gets it at the next sync.
void Hardware_SetFirmwareTarget(Hardware* hardware, int32_t target, const char* reason);
void Hardware_Dispose(Hardware* hardware);
void Hardware_DisposePtr(Hardware** hardware);
void Hardware_DisposeGlobal(void);

// The "IO" device, or NULL; when it went away, the peripherals drop their points.
VirtualDevice* Hardware_GetIODevice(Hardware* hardware);

// The 32-byte board record codec (shared with the tests).
void Hardware_WriteRecord(const Hardware_Record* record, uint8_t out[HARDWARE_RECORD_SIZE]);
int Hardware_ReadRecord(Buffer* b, Hardware_Record* out);  // 0; -1 unreadable

// Board reset and the "IO" model (Hardware_IO.cpp).
extern const char* const Hardware_EraseState_Str[6];
extern const char* const Hardware_EraseError_Str[7];
int Hardware_Reset(void* hardware, const char* deviceId);  // 0; -1 updater busy; -2 offline
int Hardware_ResetNoSync(Hardware* hardware);
json_t* Hardware_ResetStatus(void* hardware);
void Hardware_EraseConfig(Hardware* hardware);
void Hardware_RefreshVirtualData(Hardware* hardware);
int Hardware_CreateHandle(VirtualModel* model, void* hardware, json_t* data, VirtualDevice* device);
json_t* Hardware_GetHandle(void* hardware);
int Hardware_DestroyHandle(void* hardware, const char* deviceId);
int Hardware_SensorInstall(void* hardware, const char* name, json_t* curve);
int Hardware_SensorDelete(void* hardware, const char* name);
json_t* Hardware_FirmwareStatus(void* hardware);
int Hardware_FirmwareStart(void* hardware, const char* deviceId, json_t* body);
void Hardware_ResetWork(Hardware* hardware, uint64_t now);
int Hardware_RegisterModel(Hardware* hardware);  // the model "IO" and its device
