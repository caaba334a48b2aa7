// The registry: the list of services, its task, its session "STRING(Services)",
// the gate and the requests of every service's session.
#include <cstring>

#include "Folder.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "Services/Services.h"
#include "Services/ServicesInternal.h"
#include "WAllocator.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "Services";

Services* g_Services = nullptr;

// ---- registry ----

int Services_InitializeGlobal(void) {
  if (g_Services) return 1;
  Services* registry = static_cast<Services*>(WAllocator_Calloc(sizeof(Services)));
  if (!registry) return -1;
  int made = Folder_Create(SERVICES_APPS_FOLDER);
  if (made < 0) OLOG_WRN(TAG, "Services_InitializeGlobal: no folder \"" SERVICES_APPS_FOLDER "\" (%i)", made);
  LinkedList_Initialize(&registry->services);
  registry->task = StateMachineWorker_CreateTask(registry, Services_Work, "Services", nullptr);
  if (!registry->task) {
    WAllocator_Free(registry);
    return -2;
  }
  g_Services = registry;
  ComValue channel;
  ComValue_Parse("STRING(Services)", &channel);
  int rc = Services_SpawnSession(&channel, SERVICES_SESSION_TYPE, &registry->session);
  if (rc != 0) {
    OLOG_ERR(TAG, "Services_InitializeGlobal: Failed to spawn session > Errorcode = %i", rc);
  } else {
    registry->session->handlers.user = registry;
    registry->session->handlers.JSONReceived = Services_JSONMessageReceived;
  }
  return 0;
}

int Services_Register(const char* uuidText, const char* name, const char* icon, uint8_t enabledByDefault,
                      Service** out) {
  *out = nullptr;
  Service* service = nullptr;
  int rc = g_Services ? Service_InitializePtr(uuidText, name, icon, enabledByDefault, &service) : -3;
  if (rc == 0 && LinkedList_AddLast(&g_Services->services, service) != 0) {
    Service_DisposePtr(&service);
    rc = -1;
  }
  if (rc != 0) {
    OLOG_ERR(TAG, "{Services} Services_Register: Failed to initialize Service. Errorocode: %i", rc);
    return -1;
  }
  *out = service;
  return 0;
}

int Services_Unregister(Service* service) {
  if (!g_Services || !service || g_Services->disposing) return 0;
  if (LinkedList_Remove(&g_Services->services, service)) Service_DisposePtr(&service);
  return 0;
}

int Services_Get(const char* uuidText, Service** out) {
  *out = nullptr;
  uuid id;
  if (!g_Services || !uuidText || uuid_Parse(&id, uuidText) != 0) return 1;
  for (LinkedListNode* n = g_Services->services.first; n; n = n->next) {
    Service* service = static_cast<Service*>(n->item);
    if (memcmp(service->id.bytes, id.bytes, 16) == 0) {
      *out = service;
      return 0;
    }
  }
  return 1;
}

LinkedList* Services_GetList(void) { return g_Services ? &g_Services->services : nullptr; }

void Services_Work(StateMachineTask* task, uint64_t now) {
  (void)now;
  // By index: a start slot may append services (reached in this walk) and a
  // stop slot may unregister others, which frees their nodes.
  for (int i = 0; g_Services && i < g_Services->services.count; i++)
    Service_Work(static_cast<Service*>(LinkedList_Get(&g_Services->services, i)));
  StateMachineWorker_SuspendTask(task, 1000);
}

void Services_DisposeGlobal(void) {
  if (!g_Services) return;
  g_Services->disposing = 1;
  while (g_Services->services.count > 0) {
    Service* service = static_cast<Service*>(LinkedList_RemoveLast(&g_Services->services));
    Service_DisposePtr(&service);
  }
  LinkedList_Dispose(&g_Services->services);
  StateMachineWorker_DeleteTask(g_Services->task);
  Services_UnspawnSession(&g_Services->session);
  WAllocator_Free(g_Services);
  g_Services = nullptr;
}

// ---- authorization ----

int Services_Gate(const ComMessage* message, int op, Service* service) {
  RightsChain chain;
  if (service)
    OwnerTrust_RightsChain_Make(&chain, Service_GetRightsString(service), nullptr, 'S', service->id.text, nullptr);
  else
    OwnerTrust_RightsChain_Make(&chain, nullptr, nullptr, 'X', "Services", nullptr);
  OwnerTrust_RightsChain_Insert(&chain, OwnerTrust_Rights_GroupAcl(2));
  return OwnerTrust_AuthorizeMessageOp(message, op, &chain) == 1 ? 0 : -403;
}

// The operation per method of a service without permission slot.
static constexpr MethodPermission s_DefaultPermissions[] = {
    {"list", 0},     {"Discover", 0},    {"discover", 0},  {"scan", 0},
    {"get", 1},      {"read", 1},        {"status", 1},    {"meta", 1},
    {"calendars", 1}, {"files", 1},      {"providers", 1}, {"WizardOptions", 1},
    {"Read", 1},     {"read_config", 1}, {"config_meta", 1},
    {"write", 2},    {"set", 2},         {"pulse", 2},     {"Arm", 2},
    {"Disarm", 2},   {"Toggle", 2},
    {"create", 3},   {"update", 3},      {"commit", 3},    {"connect", 3},
    {"disconnect", 3}, {"sync", 3},      {"enable", 3},    {"disable", 3},
    {"write_config", 3},
    {"delete", 4},   {"remove", 4},
    {nullptr, 0},
};

int Service_DefaultPermission(const char* method) {
  if (!method) return 3;
  for (const MethodPermission* row = s_DefaultPermissions; row->name; row++)
    if (strcmp(row->name, method) == 0) return row->op;
  return 3;
}

int Service_ProtectRightsKey(Service* service, json_t* body, int isAdmin) {
  if (!json_is_object(body)) return 0;
  if (!isAdmin) {
    // Only a verified owner changes a service's rights.
    json_object_del(body, "rights");
    const char* stored = Service_GetRightsString(service);
    if (stored) json_object_set_new(body, "rights", json_string(stored));
    return 0;
  }
  json_t* rights = json_object_get(body, "rights");
  if (!rights) return 0;
  if (!json_is_string(rights)) return -1;
  char* canonical = nullptr;
  if (OwnerTrust_Rights_Canonicalize(json_string_value(rights), &canonical) != 0) return -1;
  if (canonical[0] == 0) json_object_del(body, "rights");
  else json_object_set_new(body, "rights", json_string(canonical));
  WAllocator_Free(canonical);
  return 0;
}

int Service_ProtectAdminKeys(Service* service, json_t* body, int isAdmin) {
  if (isAdmin || !service || !service->adminKeys || !json_is_object(body)) return 0;
  json_t* app = Service_GetConfig(service);
  for (const char* const* key = service->adminKeys; *key; key++) {
    json_object_del(body, *key);
    json_t* stored = json_object_get(app, *key);
    if (stored) json_object_set(body, *key, stored);
  }
  json_decref(app);
  return 0;
}

// ---- requests ----

static const char* s_Method(const ComMessage* message) {
  return message->method.type == ComValue_Type_STRING ? reinterpret_cast<const char*>(message->method.value)
                                                       : nullptr;
}

// "app" as a reader may see it: secrets masked unless the reader is an admin.
json_t* Service_GetConfigFor(Service* service, const ComMessage* message) {
  json_t* app = Service_GetConfig(service);
  if (!app) return nullptr;
  json_t* shown = Services_MaskSecrets(app, service->secretKeys, OwnerTrust_IsAdminMessage(message));
  json_decref(app);
  return shown;
}

static json_t* s_AppFor(Service* service, ComMessage* message) {
  json_t* app = Service_GetConfigFor(service, message);
  return app ? app : json_object();
}

int Service_MessageReceived(void* user, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  Service* service = static_cast<Service*>(user);
  if (!service || !message) return -1;
  if (!message->cryptography.RSA_Decrypted && !message->cryptography.AES_Decrypted) return -1;
  const char* method = s_Method(message);
  bool open = method && service->openMethod && strcmp(method, service->openMethod) == 0;
  if (!open) {
    int op = 3;
    if (method && (strcmp(method, "read_config") == 0 || strcmp(method, "config_meta") == 0)) op = 1;
    else if (method && strcmp(method, "write_config") == 0) op = 3;
    else if (method && service->slots.permission) op = service->slots.permission(service->slots.ctx, method, body);
    else if (method) op = Service_DefaultPermission(method);
    if (Services_Gate(message, op, service) != 0) return -403;
  }
  if (method && strcmp(method, "read_config") == 0) {
    *reply = s_AppFor(service, message);
    return *reply ? 0 : -1;
  }
  if (method && strcmp(method, "config_meta") == 0) {
    json_t* units = service->units ? json_deep_copy(service->units) : json_object();
    json_t* answer = units ? json_object() : nullptr;
    if (!answer || json_object_set_new(answer, "units", units) != 0) {
      json_decref(answer);
      return -1;
    }
    *reply = answer;
    return 0;
  }
  if (method && strcmp(method, "write_config") == 0) {
    int admin = OwnerTrust_IsAdminMessage(message);
    bool hadRights = json_object_get(body, "rights") != nullptr;
    if (Service_ProtectRightsKey(service, body, admin) != 0) {
      *reply = json_string("Malformed rights!");
      return -1;
    }
    Service_ProtectAdminKeys(service, body, admin);
    json_t* merged = nullptr;
    if (Services_MergeConfig(service, body, &merged) != 0) return -1;
    // An admin's empty rights text clears them: the merge alone would keep the stored ones.
    if (admin && hadRights && !json_object_get(body, "rights")) json_object_del(merged, "rights");
    if (Service_SetConfig(service, merged) < 0) return -1;
    *reply = s_AppFor(service, message);
    return 0;
  }
  if (!service->slots.message) return 0;
  return service->slots.message(service->slots.ctx, message, body, reply, now);
}

int Services_JSONMessageReceived(void* user, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  (void)user;
  (void)now;
  const char* method = message ? s_Method(message) : nullptr;
  if (!method || !g_Services) return 0;
  if (strcmp(method, "Discover") == 0 || strcmp(method, "list") == 0) {
    if (Services_Gate(message, 0, nullptr) != 0) return -403;
    if (method[0] == 'D') {
      *reply = json_object();
      return 0;
    }
    json_t* list = json_array();
    for (LinkedListNode* n = g_Services->services.first; list && n; n = n->next) {
      Service* service = static_cast<Service*>(n->item);
      if (json_array_append_new(list, json_pack("{s:s, s:s, s:s, s:b}", "id", service->id.text, "name",
                                                service->name, "icon", service->icon, "enabled",
                                                (int)service->enabled)) != 0) {
        json_decref(list);
        list = nullptr;
      }
    }
    if (!list) return -1;
    *reply = list;
    return 0;
  }
  bool enable = strcmp(method, "enable") == 0;
  if (!enable && strcmp(method, "disable") != 0) return 0;
  const char* id = json_string_value(json_object_get(body, "id"));
  if (!id) return -1;
  Service* service = nullptr;
  if (Services_Get(id, &service) != 0) return Services_Gate(message, 3, nullptr) == 0 ? -2 : -403;
  if (Services_Gate(message, 3, service) != 0) return -403;
  int rc = enable ? Service_Enable(service) : Service_Disable(service);
  if (rc != 0) {
    if (enable) OLOG_ERR(TAG, "{Services} Failed to enable service %s! Errorcode: %i", service->id.text, rc);
    else OLOG_ERR(TAG, "{Services} Failed to disable service %s! Errorcode: %i", service->id.text, rc);
    return -3;
  }
  *reply = json_pack("{s:s, s:b}", "id", service->id.text, "enabled", (int)service->enabled);
  return 0;
}
