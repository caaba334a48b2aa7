// A shared Modbus master connection (one serial port path, or one TCP host and
// port) with its daemon link and the master devices on it (32 at most), and the
// registry of such masters, g_ModbusMasterRegistry (8 at most), which lives from
// the Modbus service's start to its stop.
//
// Log tag "ModbusMaster".
#pragma once

#include <cstdint>

#include "Modbus/ModbusDaemon.h"

struct ModbusMasterDevice;

#define MODBUSMASTER_SLAVES 32
#define MODBUSMASTER_REGISTRY_SIZE 8

struct ModbusMaster {
  char name[MODBUSDAEMON_NAME_MAX];  // the port path or "host:port"
  int32_t baud;
  char parity;
  int32_t dataBits, stopBits;
  char host[MODBUSDAEMON_NAME_MAX];
  int32_t port;
  ModbusDaemon daemon;
  ModbusMasterDevice* slaves[MODBUSMASTER_SLAVES];
  int32_t slaveCount;
};

struct ModbusMasterRegistry {
  ModbusMaster* masters[MODBUSMASTER_REGISTRY_SIZE];  // owned
  int32_t count;
  char daemonPath[MODBUSDAEMON_PATH_MAX];
};
extern ModbusMasterRegistry* g_ModbusMasterRegistry;

int ModbusMaster_Initialize(ModbusMaster* master, const char* portPath, int baud, char parity, int dataBits,
                            int stopBits, const char* daemonPath);  // the daemon's result
int ModbusMaster_InitializeTCP(ModbusMaster* master, const char* host, int port, const char* daemonPath);
void ModbusMaster_Dispose(ModbusMaster* master);
int ModbusMaster_AddSlave(ModbusMaster* master, ModbusMasterDevice* device);  // 0; -1 full
void ModbusMaster_RemoveSlave(ModbusMaster* master, ModbusMasterDevice* device);
ModbusMasterDevice* ModbusMaster_FindSlave(ModbusMaster* master, uint8_t slaveId);
int ModbusMaster_Subscribe(ModbusMaster* master, const uint8_t record[10]);
int ModbusMaster_Unsubscribe(ModbusMaster* master, const uint8_t record[6]);
int ModbusMaster_Write(ModbusMaster* master, const uint8_t* record);
int ModbusMaster_IsReady(const ModbusMaster* master);
// The daemon's frames and readiness (the link's callbacks).
void ModbusMaster_OnMessage(const ModbusFrameHeader* header, const uint8_t* payload, void* user);
void ModbusMaster_OnReady(int ready, void* user);

int ModbusMasterRegistry_InitializeGlobal(const char* daemonPath);  // 0; 1 exists; -1 no memory
ModbusMaster* ModbusMasterRegistry_GetOrCreate(ModbusMasterRegistry* registry, const char* portPath, int baud,
                                               char parity, int dataBits, int stopBits);
ModbusMaster* ModbusMasterRegistry_GetOrCreateTCP(ModbusMasterRegistry* registry, const char* host, int port);
ModbusMaster* ModbusMasterRegistry_Find(ModbusMasterRegistry* registry, const char* name);
void ModbusMasterRegistry_DisposeGlobal(void);
