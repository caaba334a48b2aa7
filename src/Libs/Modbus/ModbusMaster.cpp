#include "Modbus/ModbusMaster.h"

#include <cstdio>
#include <cstring>

#include "Modbus/ModbusDevice.h"
#include "OLog/OLog.h"
#include "WAllocator.h"

static const char* const TAG = "ModbusMaster";

ModbusMasterRegistry* g_ModbusMasterRegistry = nullptr;

// ---- one master ----

int ModbusMaster_Initialize(ModbusMaster* master, const char* portPath, int baud, char parity, int dataBits,
                            int stopBits, const char* daemonPath) {
  if (!master || !portPath) return -2;
  memset(master, 0, sizeof *master);
  snprintf(master->name, sizeof master->name, "%s", portPath);
  master->baud = baud;
  master->parity = parity;
  master->dataBits = dataBits;
  master->stopBits = stopBits;
  return ModbusDaemon_Initialize(&master->daemon, portPath, baud, parity, dataBits, stopBits, daemonPath,
                                 ModbusMaster_OnMessage, ModbusMaster_OnReady, master);
}

int ModbusMaster_InitializeTCP(ModbusMaster* master, const char* host, int port, const char* daemonPath) {
  if (!master || !host) return -2;
  memset(master, 0, sizeof *master);
  snprintf(master->name, sizeof master->name, "%s:%d", host, port);
  snprintf(master->host, sizeof master->host, "%s", host);
  master->port = port;
  return ModbusDaemon_InitializeTCP(&master->daemon, host, port, daemonPath, ModbusMaster_OnMessage,
                                    ModbusMaster_OnReady, master);
}

void ModbusMaster_Dispose(ModbusMaster* master) {
  if (!master) return;
  ModbusDaemon_Dispose(&master->daemon);
  memset(master->slaves, 0, sizeof master->slaves);
  master->slaveCount = 0;
}

int ModbusMaster_AddSlave(ModbusMaster* master, ModbusMasterDevice* device) {
  if (!master || !device) return -1;
  for (ModbusMasterDevice*& slot : master->slaves)
    if (!slot) {
      slot = device;
      master->slaveCount++;
      return 0;
    }
  return -1;
}

void ModbusMaster_RemoveSlave(ModbusMaster* master, ModbusMasterDevice* device) {
  if (!master || !device) return;
  for (ModbusMasterDevice*& slot : master->slaves)
    if (slot == device) {
      slot = nullptr;
      master->slaveCount--;
      return;
    }
}

ModbusMasterDevice* ModbusMaster_FindSlave(ModbusMaster* master, uint8_t slaveId) {
  if (!master) return nullptr;
  for (ModbusMasterDevice* slot : master->slaves)
    if (slot && slot->slaveId == slaveId) return slot;
  return nullptr;
}

int ModbusMaster_Subscribe(ModbusMaster* master, const uint8_t record[10]) {
  return master ? ModbusDaemon_SendSubscribe(&master->daemon, record) : -1;
}

int ModbusMaster_Unsubscribe(ModbusMaster* master, const uint8_t record[6]) {
  return master ? ModbusDaemon_SendUnsubscribe(&master->daemon, record) : -1;
}

int ModbusMaster_Write(ModbusMaster* master, const uint8_t* record) {
  return master ? ModbusDaemon_SendWrite(&master->daemon, record) : -1;
}

int ModbusMaster_IsReady(const ModbusMaster* master) { return master ? ModbusDaemon_IsReady(&master->daemon) : 0; }

void ModbusMaster_OnMessage(const ModbusFrameHeader* header, const uint8_t* payload, void* user) {
  ModbusMaster* master = (ModbusMaster*)user;
  if (!master || !header) return;
  // Routing needs the slave id: a frame without one is ignored.
  ModbusMasterDevice* device = header->length >= 1 ? ModbusMaster_FindSlave(master, payload[0]) : nullptr;
  switch (header->type) {
    case ModbusFrame_Value:
      if (device)
        ModbusMasterDevice_OnValue(device, payload, header->length);
      else if (header->length >= 1 && OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
        OLOG_ERR(TAG, "ModbusMaster(%s): Value for unknown slave_id=%d", master->name, (int)payload[0]);
      break;
    case ModbusFrame_Error:
      if (device) ModbusMasterDevice_OnError(device, payload, header->length);
      break;
    case ModbusFrame_Status:
      if (device) ModbusMasterDevice_OnStatus(device, payload, header->length);
      break;
    default:
      if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
        OLOG_ERR(TAG, "ModbusMaster(%s): Unknown message type %d", master->name, (int)header->type);
      break;
  }
}

void ModbusMaster_OnReady(int ready, void* user) {
  ModbusMaster* master = (ModbusMaster*)user;
  if (!master) return;
  if (ready) {
    for (ModbusMasterDevice* slot : master->slaves)
      if (slot) ModbusMasterDevice_Subscribe(slot);
    return;
  }
  if (OLog_ShouldLog(OLOG_LEVEL_WRN, TAG))
    OLOG_WRN(TAG, "ModbusMaster(%s): Daemon lost — notifying %d slave(s)", master->name, (int)master->slaveCount);
  for (ModbusMasterDevice* slot : master->slaves)
    if (slot) {
      uint8_t status[2] = {slot->slaveId, 0};
      ModbusMasterDevice_OnStatus(slot, status, sizeof status);
    }
}

// ---- the registry ----

int ModbusMasterRegistry_InitializeGlobal(const char* daemonPath) {
  if (g_ModbusMasterRegistry) return 1;
  ModbusMasterRegistry* registry = (ModbusMasterRegistry*)WAllocator_Calloc(sizeof(ModbusMasterRegistry));
  if (!registry) return -1;
  snprintf(registry->daemonPath, sizeof registry->daemonPath, "%s", daemonPath ? daemonPath : "");
  g_ModbusMasterRegistry = registry;
  return 0;
}

ModbusMaster* ModbusMasterRegistry_Find(ModbusMasterRegistry* registry, const char* name) {
  if (!registry || !name) return nullptr;
  for (ModbusMaster* master : registry->masters)
    if (master && strcmp(master->name, name) == 0) return master;
  return nullptr;
}

// A new master in the first free slot, set up by init; NULL when full or refused.
template <typename Init>
static ModbusMaster* s_Create(ModbusMasterRegistry* registry, const char* name, const char* failure, Init init) {
  for (ModbusMaster*& slot : registry->masters) {
    if (slot) continue;
    ModbusMaster* master = (ModbusMaster*)WAllocator_Calloc(sizeof(ModbusMaster));
    if (!master) return nullptr;
    if (init(master) != 0) {
      ModbusMaster_Dispose(master);
      WAllocator_Free(master);
      if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG)) OLOG_ERR(TAG, failure, name);
      return nullptr;
    }
    slot = master;
    registry->count++;
    return master;
  }
  return nullptr;
}

ModbusMaster* ModbusMasterRegistry_GetOrCreate(ModbusMasterRegistry* registry, const char* portPath, int baud,
                                               char parity, int dataBits, int stopBits) {
  if (!registry || !portPath) return nullptr;
  if (ModbusMaster* found = ModbusMasterRegistry_Find(registry, portPath)) return found;
  return s_Create(registry, portPath, "ModbusMasterRegistry: Failed to initialize master for %s", [&](ModbusMaster* m) {
    return ModbusMaster_Initialize(m, portPath, baud, parity, dataBits, stopBits, registry->daemonPath);
  });
}

ModbusMaster* ModbusMasterRegistry_GetOrCreateTCP(ModbusMasterRegistry* registry, const char* host, int port) {
  if (!registry || !host) return nullptr;
  char name[MODBUSDAEMON_NAME_MAX];
  int n = snprintf(name, sizeof name, "%s:%d", host, port);
  if (n < 0 || (size_t)n >= sizeof name) return nullptr;
  if (ModbusMaster* found = ModbusMasterRegistry_Find(registry, name)) return found;
  return s_Create(registry, name, "ModbusMasterRegistry: Failed to initialize TCP master for %s",
                  [&](ModbusMaster* m) { return ModbusMaster_InitializeTCP(m, host, port, registry->daemonPath); });
}

void ModbusMasterRegistry_DisposeGlobal(void) {
  ModbusMasterRegistry* registry = g_ModbusMasterRegistry;
  if (!registry) return;
  for (ModbusMaster*& master : registry->masters)
    if (master) {
      ModbusMaster_Dispose(master);
      WAllocator_Free(master);
      master = nullptr;
    }
  WAllocator_Free(registry);
  g_ModbusMasterRegistry = nullptr;
}
