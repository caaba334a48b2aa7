// The service registry: every feature that can be switched on and off,
// configured and addressed from the cloud is a Service. A component registers
// it once and fills the slots of the record it gets back; the registry starts
// and stops it by its enabled flag, keeps its file "apps/<uuid>/config.json",
// answers "read_config", "config_meta" and "write_config" itself and
// authorizes every request before the message slot sees it. The registry's own
// session "STRING(Services)" lists the services and switches them on and off.
//
// Operations are 0..4, "LRWCD" (list, read, write, create, delete).
// Log tags "Services" (registry) and "Service" (one service).
#pragma once

#include <jansson.h>

#include <cstdint>

#include "LinkedList.h"
#include "StateMachineWorker.h"
#include "uuid.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"

struct wComSession;

#define SERVICES_SESSION_TYPE "ad12608c-d1be-4e02-bdfc-3ba71151f3c6"
#define SERVICE_SESSION_TYPE "2e52ee94-b3e4-409e-9985-c25f4537de63"
#define SERVICE_NAME_MAX 64
#define SERVICE_ICON_MAX 16
#define SERVICES_APPS_FOLDER "apps"
// What a reader without admin rights gets in place of a secret value; a write
// that carries it keeps the stored value.
#define SERVICES_SECRET_PLACEHOLDER "********"

// Slots a service's owner fills after registration; NULL when not supported.
struct ServiceSlots {
  void* ctx;                 // passed to every slot
  int (*start)(void* ctx);  // 0 on success
  // Takes the "app" object over and hands back the accepted one (it may be the
  // same object, possibly changed) or NULL to refuse.
  json_t* (*configure)(void* ctx, json_t* app);
  // The reply code; *reply may receive a new reference.
  int (*message)(void* ctx, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
  int (*work)(void* ctx, uint64_t now);  // 1: left idle for 1000 ms
  int (*stop)(void* ctx);               // 0 on success
  int (*permission)(void* ctx, const char* method, json_t* body);  // the operation 0..4 a request needs
};

struct Service {
  uuid id;                            // the bytes and their lower-case text
  char name[SERVICE_NAME_MAX + 1];
  char icon[SERVICE_ICON_MAX + 1];
  json_t* config;                     // the file's object, owned
  wComSession* session;               // child of the core session, or NULL
  uint8_t enabled;                    // desired state, persisted as "enabled"
  uint8_t running;                    // start slot succeeded, stop slot not yet run
  const char* openMethod;             // borrowed; a request with exactly this method skips authorization
  json_t* units;                      // owned; the "config_meta" answer, or NULL
  ServiceSlots slots;
  StateMachineTask* task;             // while running
  // Secret paths inside "app" ('/'-separated), NULL-terminated; borrowed (a
  // static table of the owner). NULL: none.
  const char* const* secretKeys;
  // The stored file exists but could not be read this boot: the service runs on
  // defaults and the file is never overwritten.
  uint8_t configUnreadable;
  // Top-level keys of "app" that only a verified owner changes, by "write_config"
  // or the core's "Write" (for anyone else the stored value stays),
  // NULL-terminated; borrowed. NULL: none.
  const char* const* adminKeys;
};

struct Services {
  StateMachineTask* task;  // "Services"
  wComSession* session;    // "STRING(Services)", or NULL
  LinkedList services;     // Service*, registration order, owned
  uint8_t disposing;
};
extern Services* g_Services;

// Registry.
int Services_InitializeGlobal(void);  // 0; 1 exists already; -1 no memory; -2 no task
// 0 and the new service; -1 (logged) when it cannot be made or there is no registry.
int Services_Register(const char* uuidText, const char* name, const char* icon, uint8_t enabledByDefault,
                      Service** out);
int Services_Unregister(Service* service);  // stops and frees it; ignored while disposing; 0
int Services_Get(const char* uuidText, Service** out);  // 0 found; 1 none
LinkedList* Services_GetList(void);                     // NULL without registry
void Services_Work(StateMachineTask* task, uint64_t now);
// 0 when the message may perform op on the service (NULL: the registry), else -403.
int Services_Gate(const ComMessage* message, int op, Service* service);
int Services_JSONMessageReceived(void* user, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
void Services_DisposeGlobal(void);  // every service stopped and freed, the last registered first

// Secrets, for every reader and writer of configurations (the core's too).
// paths: NULL-terminated '/'-separated member paths; "<array>[]/<member>" names
// that member of every object in the array, restored from the stored element
// with the same "id". A new reference: json
// itself for an admin or without paths, else a deep copy whose present,
// non-null secret values read SERVICES_SECRET_PLACEHOLDER. NULL for NULL json.
json_t* Services_MaskSecrets(const json_t* json, const char* const* paths, int isAdmin);
// Puts the stored value back into newJson wherever it holds the placeholder or
// nothing at a secret path (an explicit null or other value is taken as
// given). 0; -1 NULL newJson or not an object; -3 no memory.
int Services_RestoreSecrets(json_t* newJson, const json_t* storedJson, const char* const* paths);

// Service.
int Service_Initialize(Service* service, const char* uuidText, const char* name, const char* icon,
                       uint8_t enabledByDefault);  // 0; -1 uuid text does not parse
int Service_InitializePtr(const char* uuidText, const char* name, const char* icon, uint8_t enabledByDefault,
                          Service** out);  // 0; -1 no memory; -2 initialisation failed (logged)
// 0 loaded with "enabled"; 1 loaded without a boolean "enabled"; -1 missing or
// does not parse; -2 a "version" other than 1; -3 exists but cannot be read.
int Service_LoadConfig(Service* service);
int Service_SaveConfig(Service* service, int reset);  // 0; -2 not written (logged)
json_t* Service_GetConfig(Service* service);  // a new reference to "app", or NULL
// "app" as the message's sender may see it (Services_MaskSecrets), or NULL.
json_t* Service_GetConfigFor(Service* service, const ComMessage* message);
// Takes app over, passes it through the configure slot and stores what it
// accepts: 0 stored; 1 unchanged; -1 no configure slot; -2, -4 dump failed;
// -3 refused; -5 not saved.
int Service_SetConfig(Service* service, json_t* app);
// Merges json (lent) into a copy of "app": Service_SetConfig's result; -1 NULL
// json; -2, -3 copies failed.
int Service_UpdateConfig(Service* service, const json_t* json);
const char* Service_GetRightsString(Service* service);  // borrowed; NULL when unset or empty
// 0; -1 NULL service; -2 not set; -3 no memory; else the save's result.
int Service_SetRightsString(Service* service, const char* rights);
// A non-admin's "rights" is replaced by the stored one; an admin's is
// canonicalised (empty: removed). 0; -1 an admin's "rights" is malformed.
int Service_ProtectRightsKey(Service* service, json_t* body, int isAdmin);
// A non-admin's values of the admin keys are replaced by the stored ones
// (removed when none is stored). 0.
int Service_ProtectAdminKeys(Service* service, json_t* body, int isAdmin);
int Service_SetConfigUnits(Service* service, json_t* units);  // takes it over; 0; -1 not an object
// Declares the secret paths of "app" (see Service::secretKeys): 0; -1 NULL service.
int Service_SetSecretKeys(Service* service, const char* const* paths);
int Service_DefaultPermission(const char* method);  // 0..4; 3 for NULL or an unlisted method
int Service_Start(Service* service);  // 0; 1 running already; -1 start slot failed; -2 no task
int Service_Stop(Service* service);   // 0; 1 not running; -1 stop slot failed (still running)
void Service_Work(Service* service);
int Service_Enable(Service* service);   // 0; -1 NULL; -2 not saved
int Service_Disable(Service* service);  // 0; -1 NULL; -2 not saved
int Service_Dispose(Service* service);  // 0; -1 the stop failed and nothing was released
void Service_DisposePtr(Service** service);  // disposes, releases what is left, frees, clears
void Service_TaskFunc(StateMachineTask* task, uint64_t now);
int Service_MessageReceived(void* user, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
