// The service "Logics": owns the logic engine (created at registration, never
// again before the process restarts once stopped) and adds and removes the
// programs that extension bundles carry, each as a "LOGIC" device.
//
// Log tag "Logics".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "Logics/Logics.h"

struct Service;

#define LOGICSSERVICE_UUID "b999e320-d113-4907-9ba5-3da944334b15"

#define LOGICSSERVICE_ERRORS(X)                         \
  X(NOMEM, -1, "no memory")                             \
  X(REGISTER, -2, "registration failed")                \
  X(ENGINE, -3, "the engine failed")
#define LOGICSSERVICE_REGISTER_ERRORS(X)                \
  X(ARG, -1, "an argument is NULL")                     \
  X(NOMEM, -2, "no memory")                             \
  X(DESCRIPTION, -3, "the description could not be built") \
  X(CREATE, -4, "the device manager refused the device")
#define LOGICSSERVICE_UNREGISTER_ERRORS(X)              \
  X(ARG, -1, "id is NULL")                              \
  X(NODEVICE, -2, "no such device")                     \
  X(DESTROY, -3, "destruction failed")
enum : int32_t {
#define X(name, code, text) LOGICSSERVICE_ERR_##name = code,
  LOGICSSERVICE_ERRORS(X)
#undef X
#define X(name, code, text) LOGICSSERVICE_REGISTER_ERR_##name = code,
  LOGICSSERVICE_REGISTER_ERRORS(X)
#undef X
#define X(name, code, text) LOGICSSERVICE_UNREGISTER_ERR_##name = code,
  LOGICSSERVICE_UNREGISTER_ERRORS(X)
#undef X
};

struct LogicsService {
  Service* service;  // the registry's record; not used once the registry is gone
  Logics* engine;    // NULL once stopped
};
extern LogicsService* g_LogicsService;

// Registers the service (start and stop slots only), then creates the engine.
// 0; 1 exists already; -1, -2, -3 above (logged).
int LogicsService_Initialize(void);
int LogicsService_Start(void);  // 0 while the service record exists, else -1
int LogicsService_Stop(void);   // disposes the engine; 0, -1 no service record
// Stops, takes the service out of a registry that still holds it, frees the record.
void LogicsService_Dispose(void);

// A "LOGIC" device {"id", "name", "data": program} (a reference on program is
// taken): 0 or a REGISTER code above.
int LogicsService_RegisterLogic(const char* id, const char* name, json_t* program);
// The model's destroy slot with the device's uuid text, then the device is
// destroyed (deleteFlag 1 also removes its file): 0 or an UNREGISTER code above.
int LogicsService_UnregisterLogic(const char* id, int deleteFlag);
