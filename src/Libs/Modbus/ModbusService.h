// The service "Modbus": owns the master registry while it runs, registers the
// model "MBS" and steps its devices about once per second (at every turn while
// writes fail). Its one setting, "daemon_path" (a system path, default
// "/usr/bin/ModbusDaemon"), names the program that runs as root for every bus:
// only a verified owner changes it, and only to an existing executable file.
//
// Log tag "ModbusService".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "Modbus/ModbusDaemon.h"

struct Service;

#define MODBUSSERVICE_UUID "a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17"
#define MODBUSSERVICE_DEFAULT_DAEMON "/usr/bin/ModbusDaemon"

struct ModbusService {
  Service* service;
  char daemonPath[MODBUSDAEMON_PATH_MAX];
};
extern ModbusService* g_ModbusService;

int ModbusService_Initialize(void);  // 0; 1 exists; -1 no memory; -2 not registered
// Frees the record; the registry stops the service before (Services_DisposeGlobal).
void ModbusService_Dispose(void);
int ModbusService_Start(void* ctx);
json_t* ModbusService_Configure(void* ctx, json_t* app);
int ModbusService_Work(void* ctx, uint64_t now);
int ModbusService_Stop(void* ctx);
