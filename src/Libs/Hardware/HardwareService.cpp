// The service "Hardware"; see HardwareService.h.
#include "Hardware/HardwareService.h"

#include <cstring>

#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "Services/Services.h"
#include "WAllocator.h"

static const char* const TAG = "HardwareService";

HardwareService* g_HardwareService = NULL;

// The file-store wrappers of the block store: exactly the length, or -1.
static int _FileEEPROM_Read(void* context, uint32_t offset, void* buffer, uint32_t length) {
  return FileEEPROM_Read((FileEEPROM*)context, offset, buffer, length) == (int)length ? 0 : -1;
}
static int _FileEEPROM_Write(void* context, uint32_t offset, const void* buffer, uint32_t length) {
  return FileEEPROM_Write((FileEEPROM*)context, offset, buffer, length) == (int)length ? 0 : -1;
}

static int s_Open(void* port) { return Serial_Open((Serial*)port) == 0 ? 0 : -1; }
static int s_Read(void* port, uint8_t* buffer, int n) { return Serial_Read((Serial*)port, buffer, n); }
static int s_Write(void* port, const uint8_t* bytes, int n) { return Serial_Write((Serial*)port, bytes, n); }
static int s_Close(void* port) { return Serial_Close((Serial*)port); }

int HardwareService_Start(void*) {
  HardwareService* s = g_HardwareService;
  if (!s) return -1;
  if (s->running) return 0;
  Serial_Initialize(&s->port, SystemRoot_Path(HARDWARESERVICE_BOARD_PORT), 115200, 8, 'n', 1);
  wComLink_Initialize(&s->link, &s->port, s_Open, s_Read, s_Write, s_Close);
  // The file store stays open across a stop: a restart reuses it.
  if (!s->storeOpen) {
    if (FileEEPROM_Initialize(&s->eeprom, HARDWARESERVICE_FILE) < 0) OLOG_ERR(TAG, "hardware.dat cannot be opened");
    HardwareMemory_Initialize(&s->memory, &s->eeprom, HARDWARESERVICE_STORE_SIZE, _FileEEPROM_Read, _FileEEPROM_Write);
    HWFS_Initialize(&s->fs, &s->memory);
    s->storeOpen = 1;
  }
  if (Hardware_InitializeGlobal(HARDWARE_ROLE_MASTER, &s->link, &s->fs) < 0 || !g_Hardware) {
    OLOG_ERR(TAG, "Hardware_InitializeGlobal failed: the controller runs without its board");
  } else if (HardwareMaster_Initialize(&s->master, g_Hardware) != 0) {
    OLOG_ERR(TAG, "HardwareMaster_Initialize failed: the board is not driven");
  }
  s->running = 1;
  return 0;
}

int HardwareService_Stop(void*) {
  HardwareService* s = g_HardwareService;
  if (!s) return -1;
  if (!s->running) return 0;
  HardwareMaster_Dispose(&s->master);
  Hardware_DisposeGlobal();
  wComLink_Dispose(&s->link);
  Serial_Close(&s->port);
  Serial_Dispose(&s->port);
  s->running = 0;
  return 0;
}

int HardwareService_Initialize(void) {
  if (g_HardwareService) return 0;
  g_HardwareService = (HardwareService*)WAllocator_Calloc(sizeof(HardwareService));
  if (!g_HardwareService) return -1;
  Service* service = NULL;
  int rc = Services_Register(HARDWARESERVICE_UUID, "Hardware", "5807222", 1, &service);
  if (rc != 0 || !service) {
    OLOG_ERR(TAG, "Services_Register: Failed to initialize Service for %s. Errorocode: %i", "Hardware", rc);
    WAllocator_Free(g_HardwareService);
    g_HardwareService = NULL;
    return -2;
  }
  g_HardwareService->service = service;
  service->slots.ctx = g_HardwareService;
  service->slots.start = HardwareService_Start;
  service->slots.stop = HardwareService_Stop;
  return 0;
}

void HardwareService_Dispose(void) {
  HardwareService* s = g_HardwareService;
  if (!s) return;
  HardwareService_Stop(s);
  HardwareMaster_DisposePanel(&s->master);
  if (s->storeOpen) {
    HWFS_Dispose(&s->fs);
    HardwareMemory_Dispose(&s->memory);
    FileEEPROM_Dispose(&s->eeprom);
  }
  WAllocator_Free(s);
  g_HardwareService = NULL;
}
