// The device manager: the single registry of device models and devices, the
// translation of point addresses ("<device uuid>.<point name>", the first '.'
// separating) into points here or elsewhere, the ring of value events for
// watching cloud clients, the one-time load of stored devices 1000 ms after a
// model registers, and the hashes by which clients notice changes. Its task
// "VirtualManager" drives every device and point. The cloud session
// "STRING(VirtualDevice)" is VirtualManager_JSON_Received (VirtualManager_Session.cpp).
//
// Log tag "VirtualManager".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "LinkedList.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "StateMachineWorker.h"
#include "VirtualDevice/VirtualDevice.h"
#include "VirtualDevice/VirtualPoint.h"
#include "uuid.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"

struct wComDevice;
struct wComSession;

#define VIRTUALMANAGER_FOLDER "virtual"
#define VIRTUALMANAGER_SESSION_TYPE "7374f867-4d7e-4414-8ac9-11c5ff4b213c"
#define VIRTUALMANAGER_RPOINT_SESSION_TYPE "0f7b1fae-fb55-4c0b-b3b4-515a8a312e9b"
#define VIRTUALMANAGER_RING 256
#define VIRTUALMANAGER_TEXT_MAX 128  // address and value texts of the ring, with their NUL
#define VIRTUALMANAGER_IN_FLIGHT_MAX 4
#define VIRTUALMANAGER_SEND_GAP_MS 10
#define VIRTUALMANAGER_LISTEN_MS 15000
#define VIRTUALMANAGER_HEARTBEAT_MS 30000
#define VIRTUALMANAGER_LOAD_DELAY_MS 1000

struct VirtualModel {
  void* context;
  char* kind;  // "device" or "process"
  char* modelId;
  char* title;
  uint8_t keepsData;
  int (*create)(VirtualModel* model, void* context, json_t* data, VirtualDevice* device);
  json_t* (*get)(void* context);
  int (*destroy)(void* context, const char* deviceId);
  int (*reset)(void* context, const char* deviceId);
  json_t* (*resetStatus)(void* context);
  void (*scan)(void* context, json_t* body, json_t* devices, uint8_t* done);
  int (*sensorInstall)(void* context, const char* name, json_t* curve);
  int (*sensorDelete)(void* context, const char* name);
  json_t* (*firmwareStatus)(void* context);
  int (*firmwareStart)(void* context, const char* deviceId, json_t* body);
  // Secret members of the devices' "data" ('/'-separated paths, NULL-terminated;
  // a static table of the model): the session's "get" masks them for readers
  // who are not verified owners, and a "set" carrying the mask keeps the stored value.
  const char* const* secretKeys;
};

struct PointUpdateEntry {
  char address[VIRTUALMANAGER_TEXT_MAX];
  char value[VIRTUALMANAGER_TEXT_MAX];
  int32_t kind;  // 0 a value event; other: a "point" set command
};

struct VirtualManager {
  char* folder;
  wComSession* remoteSession;  // "rpoint", on the cloud network's device
  wComSession* jsonSession;    // spawned "STRING(VirtualDevice)"
  StateMachineTask* task;
  LinkedList models;   // VirtualModel*, owned
  LinkedList devices;  // VirtualDevice*, owned
  uint64_t heartbeatTime;    // 0: no client watches
  uint64_t lastRequestTime;  // 0 before the first request
  uint32_t devicesHash;
  uint8_t devicesHashStale;
  PointUpdateEntry ring[VIRTUALMANAGER_RING];
  int32_t ringHead, ringTail, ringCount;
  int32_t inFlight;
  uint64_t lastSendTime;
  wComDevice* remoteDevice;  // the device the remote-point session lives on
};
extern VirtualManager* g_VirtualManager;

// 0 ready; 1 exists; -1 no memory or the remote-point session failed; -2 no
// JSON session; -3 no memory for the folder name; -4 folder not created. A step
// that fails is logged and the remaining steps still run.
int VirtualManager_Initialize(void);
void VirtualManager_Dispose(void);  // writes no file, calls no model slot
void VirtualManager_TaskWork(StateMachineTask* task, uint64_t now);
int VirtualManager_Work(uint64_t now);  // 0

VirtualModel* VirtualManager_RegisterModel(void* context, const char* kind, const char* modelId, const char* title);
void VirtualManager_UnregisterModel(VirtualModel* model);
VirtualModel* VirtualManager_GetModel(const char* modelId);

// A model of this program's own and its one device, whose id hashes deviceName
// (titled as the model). A model already registered is taken over with this context;
// the device is made when it is not there. 0 with both set, or -1 after an ERR line
// "<who>: ..." under tag.
struct VirtualOwnDevice {
  const char* modelId;
  const char* title;
  const char* deviceName;
  int (*create)(VirtualModel* model, void* context, json_t* data, VirtualDevice* device);
  json_t* (*get)(void* context);
  int (*destroy)(void* context, const char* deviceId);
};
int VirtualManager_SetUpOwnDevice(const VirtualOwnDevice* own, void* context, const char* tag, const char* who,
                                  VirtualModel** model, VirtualDevice** device);

// The description is lent (the device takes its own reference). -1 unknown
// model; -2 neither a valid "id" nor a non-empty "name"; -3 device not made;
// 0 new; 1 exists already (returned).
int VirtualManager_CreateDevice(const char* modelId, json_t* description, VirtualDevice** out);
int VirtualManager_DestroyDevice(VirtualDevice** device, int deleteFile);  // 0; -1 NULL; -2 file not removed
int VirtualManager_GetDeviceByID(const char* id, VirtualDevice** out);     // 0 found; 1 not
int VirtualManager_GetDeviceByName(const char* name, VirtualDevice** out);  // 0 found; 1 not
// 0; -1 malformed; -3 no such device here; -2 no such point.
int VirtualManager_GetPoint(const char* address, VirtualPoint** out);
// 0 with the uuid and the text after the first '.'; -1 NULL; -4 no '.'; -5 no uuid.
int VirtualManager_ParseDestination(const char* caller, const char* address, uuid* id, const char** pointName);
int VirtualManager_SplitAddress(const char* address, uuid* id, const char** pointName);  // the same without log lines

// 0 delivered; -2 malformed; -3 refused; -4 no such local point; -5 not accepted remotely.
int VirtualManager_TransmitPoint(VirtualPoint* source, const char* address, const ComValue* value);
// 0 copied; -1 NULL out; -2 malformed or no such local point; else the remote cache's result.
int VirtualManager_ReceivePoint(const char* address, ComValue* out, void* unused1, void* unused2);
int VirtualManager_PointUpdate(VirtualPoint* point, void* unused1, const ComValue* value, void* unused2);
int VirtualManager_EnqueueUpdate(const char* address, const char* valueText, int kind);  // 0; -1 NULL; -2 full
int VirtualManager_PumpUpdates(void);  // 0
int VirtualManager_PointUpdateCallback(void* user, uint32_t event, ComMessage* message, ComMessage* reply,
                                       uint64_t now);

void VirtualManager_LoadDevices(VirtualModel* model);
void VirtualManager_LoadDevicesSchduler(void* user, uint64_t monotonicNow, uint64_t wallNow, uint64_t next);
// 0; -1 unreadable; -2 not created; -4 no create slot; -5 no "data".
int VirtualManager_LoadDevice(VirtualModel* model, const char* uuidText);

uint32_t VirtualManager_GetHash(void);  // 0 without a manager
uint32_t VirtualManager_GetCombinedPointsHash(void);
void VirtualManager_InvalidateHash(void);
int VirtualManager_RightsGroupOfModel(const VirtualModel* model);  // 1 "processes" for kind "process", else 0
int VirtualManager_RightsGroupOf(const VirtualDevice* device);
json_t* VirtualManager_Scan(json_t* body);  // {"done", "devices"}

// The cloud session (VirtualManager_Session.cpp).
int VirtualManager_JSON_Received(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
int VirtualManager_GateRoot(const ComMessage* message, int op);
int VirtualManager_GateGroup(const ComMessage* message, int op, int group);
int VirtualManager_GateDevice(const ComMessage* message, int op, const char* deviceId);
int VirtualManager_GateEndpoint(const ComMessage* message, int op, const char* address);
void VirtualManager_Chain(RightsChain* chain, const char* pointRights, const char* deviceRights, int group, char kind,
                          const char* name, const char* subName);
int VirtualManager_MayList(const ComMessage* message, VirtualDevice* device);  // 1 allowed
