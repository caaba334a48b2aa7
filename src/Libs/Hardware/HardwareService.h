// The service "Hardware": the board's serial port, the board link on it, the
// file store "hardware.dat" with its block store and file system, g_Hardware
// and the hardware master. Serial paths outside the data folder go through the
// system root. Log tag "HardwareService".
#pragma once

#include "FileEEPROM.h"
#include "Hardware/HWFS/HWFS.h"
#include "Hardware/HardwareMaster.h"
#include "Serial.h"
#include "wCom/Communication/wComLink.h"

struct Service;

#define HARDWARESERVICE_UUID "0efaeefa-135f-487b-aea1-4067078e4d5f"
#define HARDWARESERVICE_BOARD_PORT "/dev/ttyUSB4"
#define HARDWARESERVICE_FILE "hardware.dat"
#define HARDWARESERVICE_STORE_SIZE 32768

struct HardwareService {
  Service* service;
  Serial port;
  wComLink link;
  FileEEPROM eeprom;
  HardwareMaster master;
  HardwareMemory memory;
  HWFS fs;
  uint8_t storeOpen;  // the file store is set up once and reused by a later start
  uint8_t running;
};

extern HardwareService* g_HardwareService;

int HardwareService_Initialize(void);  // 0; -1 no memory; -2 not registered
int HardwareService_Start(void* ctx);  // 0; -1 without the service record
int HardwareService_Stop(void* ctx);   // 0; -1 without the service record
// Stops when running, closes the file store and frees the record.
void HardwareService_Dispose(void);
