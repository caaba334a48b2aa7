// Modbus equipment as devices of the model "MBS" ("Modbus Device"). A "master"
// device reads and writes the registers of one slave on a shared master
// connection; a "slave" device makes the controller a Modbus slave through a
// daemon of its own. Each point maps to up to 4 registers with a combine mode,
// a scale and an offset.
//
// Log tag "Modbus".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "Modbus/ModbusDaemon.h"
#include "wCom/Communication/ComValue.h"

struct ModbusMaster;
struct VirtualDevice;
struct VirtualModel;
struct VirtualPoint;

#define MODBUS_POINTS 64
#define MODBUS_POINT_REGISTERS 4

enum ModbusCombine : uint8_t {
  ModbusCombine_Raw16 = 0,
  ModbusCombine_Raw16s = 1,
  ModbusCombine_UInt32BE = 10,
  ModbusCombine_UInt32LE = 11,
  ModbusCombine_Int32BE = 12,
  ModbusCombine_Int32LE = 13,
  ModbusCombine_Float32BE = 20,
  ModbusCombine_Float32LE = 21,
  ModbusCombine_UInt64BE = 30,
  ModbusCombine_UInt64LE = 31,
  ModbusCombine_Int64BE = 32,
  ModbusCombine_Int64LE = 33,
  ModbusCombine_Float64BE = 40,
  ModbusCombine_Float64LE = 41,
};

struct ModbusRegister {
  uint8_t function;
  uint16_t address;
  uint16_t lastValue;
  uint8_t valid;
};

struct ModbusPoint {
  VirtualPoint* point;
  uint8_t combine;
  float scale;   // never 0
  float offset;
  int32_t pollInterval;
  ModbusRegister registers[MODBUS_POINT_REGISTERS];
  int32_t count;
};

struct ModbusMasterDevice {
  VirtualDevice* device;
  uint8_t slaveId;
  ModbusMaster* master;
  ModbusPoint points[MODBUS_POINTS];
  int32_t pointCount;
  uint8_t online;
};

struct ModbusSlaveDevice {
  VirtualDevice* device;
  ModbusDaemon daemon;
  uint8_t online;
  ModbusPoint points[MODBUS_POINTS];
  int32_t pointCount;
};

// The code of a mode name; an unknown name gives raw16 (logged).
uint8_t ModbusCombine_Parse(const char* name);
int ModbusCombine_RegisterCount(uint8_t combine);  // 1, 2 or 4
// The registers' value in the point's type (FLOAT when the point has none). 0; -1 NULL.
int ModbusPoint_CombineToComValue(const ModbusPoint* mapping, ComValue* out);
// The value as registers (as many as the mode takes). 0; -1 NULL; -2 NaN or no
// number for an integer mode (nothing to write).
int ModbusPoint_DecomposeFromComValue(const ModbusPoint* mapping, const ComValue* value, uint16_t out[4]);
// Fills the mapping from a point description (the point is set by the caller).
void ModbusPoint_Parse(ModbusPoint* mapping, const json_t* description, int master);

int MBS_Register(void);  // 0 registered now; 1 already there; -1 failed
int MBS_Create(VirtualModel* model, void* context, json_t* data, VirtualDevice* device);
int MBS_Destroy(void* context, const char* deviceId);

int ModbusMasterDevice_Create(VirtualModel* model, void* context, json_t* data, VirtualDevice* device);
int ModbusSlaveDevice_Create(VirtualModel* model, void* context, json_t* data, VirtualDevice* device);
int ModbusMasterDevice_Destroy(void* context, const char* deviceId);
int ModbusSlaveDevice_Destroy(void* context, const char* deviceId);
void ModbusMasterDevice_Subscribe(ModbusMasterDevice* record);
// Frames of the master routed by slave id; length is what the payload holds.
void ModbusMasterDevice_OnValue(ModbusMasterDevice* record, const uint8_t* payload, uint16_t length);
void ModbusMasterDevice_OnError(ModbusMasterDevice* record, const uint8_t* payload, uint16_t length);
void ModbusMasterDevice_OnStatus(ModbusMasterDevice* record, const uint8_t* payload, uint16_t length);
int ModbusMasterDevice_Work(ModbusMasterDevice* record);  // 1 nothing failed; 0 a write failed
int ModbusSlaveDevice_Work(ModbusSlaveDevice* record);    // 1; 0 a register update failed
// The slave daemon's frames and readiness.
void ModbusSlaveDevice_OnMessage(const ModbusFrameHeader* header, const uint8_t* payload, void* user);
void ModbusSlaveDevice_OnReady(int ready, void* user);
