// The core cloud session, its six methods, the home network and the central
// data record.
#include "OvexCore_Session.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "ota/OTA.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Key.h"
#include "OwnerTrust/OwnerTrust_CloudSync.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "OwnerTrust/OwnerTrust_ShareBind.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "Services/Services.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "strlib.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "OvexCore";

namespace {

constexpr const char* kHardwareName = "Ovex Device";
constexpr const char* kDiscoverName = "No name";

ComValue s_CoreFunction() {
  ComValue v;
  ComValue_SetString(&v, "Core", false);
  return v;
}

bool s_Encrypted(const ComMessage* message) {
  return message->cryptography.AES_Decrypted || message->cryptography.RSA_Decrypted;
}

const char* s_ConfigText(const char* path, const char* fallback) {
  return JSON_getString(g_OvexCore.config, path, fallback, nullptr);
}

// EventHooks adapters: the hook's context is the handler's context, the hooks'
// owner the session that raised the event.
int s_CoreEventHook(EventHooks* hooks, int event, EventHook* record, void* parameter) {
  return OvexCore_SessionEvent(record->context, event, static_cast<wComSession*>(hooks->owner), parameter);
}
int s_HomeEventHook(EventHooks* hooks, int event, EventHook* record, void* parameter) {
  return OvexCore_HomeSessionEvent(record->context, event, static_cast<wComSession*>(hooks->owner), parameter);
}

// ---- "Discover" and "Hardware" ----

json_t* s_Discover(const ComMessage* message) {
  json_t* data = json_object();
  if (!data) return nullptr;
  json_object_set_new(data, "name", json_string(s_ConfigText("name", kDiscoverName)));
  json_t* location = json_object_get(g_OvexCore.config, "location");
  json_object_set_new(data, "location", json_string(json_is_string(location) ? json_string_value(location) : ""));
  json_t* ownership = json_object();
  static const char* const kStates[] = {"unowned", "pending", "verified"};
  int state = OwnerTrust_GetState();
  json_object_set_new(ownership, "state", json_string(state >= 0 && state <= 2 ? kStates[state] : "unowned"));
  uuid owner;
  json_object_set_new(ownership, "owner", json_string(OwnerTrust_GetOwnerId(&owner) == 0 ? owner.text : ""));
  int denied = (int)OwnerTrust_CloudSync_GetDeniedCerts();
  json_object_set_new(ownership, "deniedCerts", json_integer(denied));
  // Owner mail addresses are personal data: only an owner over an encrypted session sees them.
  // The quiet gate: a stranger's "Discover" is no denial worth a log line.
  bool showMail = s_Encrypted(message) && OwnerTrust_IsAdminMessage(message) == 1;
  json_t* owners = json_array();
  for (int i = 0; i < OwnerTrust_OwnerCount(); i++) {
    OwnerInfo info;
    if (OwnerTrust_GetOwner(i, &info) != 0) continue;
    json_t* entry = json_object();
    json_object_set_new(entry, "uuid", json_string(info.id.text));
    json_object_set_new(entry, "mail", json_string(showMail ? info.mail : ""));
    json_object_set_new(entry, "keyType", json_integer(info.keyType));
    json_object_set_new(entry, "state", json_string(info.status == OwnerStatus_Verified ? "verified" : "pending"));
    json_array_append_new(owners, entry);
  }
  json_object_set_new(ownership, "owners", owners);
  uint32_t bits = OwnerTrust_Module_Capabilities();
  json_t* capabilities = json_object();
  json_object_set_new(capabilities, "v", json_integer(1));
  json_object_set_new(capabilities, "multiOwner", json_boolean(bits & 1u));
  json_object_set_new(capabilities, "ownerAddOverSession", json_boolean(bits & 2u));
  json_object_set_new(capabilities, "resetRequiredForNewOwner", json_boolean(bits & 4u));
  json_object_set_new(capabilities, "transfer", json_boolean(bits & 8u));
  json_object_set_new(capabilities, "rights", json_integer(2));
  json_object_set_new(ownership, "capabilities", capabilities);
  json_object_set_new(data, "ownership", ownership);
  return data;
}

json_t* s_Hardware(void) {
  int ota = g_OTA ? 1 : 0;
  int cloud = g_AuthClient ? Auth_Client_HasEncryptedSession(g_AuthClient) : 0;
  return json_pack("{s:s, s:{s:s, s:i, s:b}, s:{s:i, s:b, s:s, s:s}, s:{s:b, s:b}}",
                   "name", s_ConfigText("name", kHardwareName),
                   "hardware", "type", OVEXCORE_DEVICE_TYPE, "revision", 0, "pro", 0,
                   "software", "version", OVEXCORE_DEFAULT_SOFTWARE_VERSION, "ota", ota ? 1 : 0,
                   "channel", s_ConfigText("software/channel", "stable"), "tree", "software",
                   "connection", "cloud", cloud ? 1 : 0, "wifi", 0);
}

// ---- "Read" and "Write" ----

int s_Read(const ComMessage* message, json_t** reply) {
  json_t* stored = nullptr;
  OvexCore_ReadConfig(&stored);
  json_t* copy = stored ? json_deep_copy(stored) : nullptr;
  json_decref(stored);
  if (!copy) return -1;
  json_t* services = json_array();
  LinkedList* list = Services_GetList();
  for (LinkedListNode* n = list ? list->first : nullptr; n; n = n->next) {
    Service* service = static_cast<Service*>(n->item);
    if (Services_Gate(message, 1, service) != 0) continue;  // as the service's own "read_config"
    json_t* shown = Service_GetConfigFor(service, message);
    if (!shown) continue;
    json_t* entry = json_object();
    json_object_set_new(entry, "type", json_string(service->id.text));
    json_object_set_new(entry, "config", shown);
    json_array_append_new(services, entry);
  }
  json_object_set_new(copy, "services_data", services);
  *reply = copy;
  return 0;
}

void s_WriteService(const ComMessage* message, json_t* element) {
  const char* type = json_string_value(json_object_get(element, "type"));
  json_t* given = json_object_get(element, "config");
  Service* service = nullptr;
  if (!type || !given || Services_Get(type, &service) != 0 || !service) return;
  if (Services_Gate(message, 3, service) != 0) {
    OLOG_WRN(TAG, "Write: refused config for service %s (rights)", type);
    return;
  }
  json_t* config = json_deep_copy(given);
  if (!config) return;
  bool hadRights = json_object_get(config, "rights") != nullptr;
  int admin = OwnerTrust_IsAdminMessage(message);
  if (Service_ProtectRightsKey(service, config, admin) < 0) {
    OLOG_WRN(TAG, "Write: refused malformed rights for service %s", type);
    json_decref(config);
    return;
  }
  Service_ProtectAdminKeys(service, config, admin);  // as the service's own "write_config"
  // A configuration without "rights" keeps the stored ones; only an explicit "" clears them.
  const char* stored = hadRights ? nullptr : Service_GetRightsString(service);
  if (stored && json_object_set_new(config, "rights", json_string(stored)) != 0) {
    json_decref(config);
    return;
  }
  int rc = Service_SetConfig(service, config);
  if (rc < 0) OLOG_ERR(TAG, "Failed to set config for service %s: %i", type, rc);
}

int s_Write(const ComMessage* message, const json_t* body, json_t** reply) {
  const char* zone = json_string_value(json_object_get(json_object_get(body, "timezone"), "TZ"));
  if (zone && !OvexCore_TimeZoneAcceptable(zone)) {
    OLOG_WRN(TAG, "Write: refused a time zone that names a file outside the zone database");
    *reply = json_string("Invalid time zone");
    return -2;
  }
  json_t* services = json_object_get(body, "services_data");
  if (json_is_array(services)) {
    size_t i;
    json_t* element;
    json_array_foreach(services, i, element) s_WriteService(message, element);
  }
  json_t* update = json_is_object(body) ? json_deep_copy(body) : json_object();
  if (!update) return -1;
  // Identity and ownership keys never come from a peer: "index" would form a new
  // device id and "network" goes only through OvexCore_SetNetworkId.
  static const char* const kStripped[] = {"services_data", "users", "owner", "rights", "index", "network", "id"};
  for (const char* key : kStripped) json_object_del(update, key);
  int rc = OvexCore_UpdateConfig(update);
  const char* tz = json_string_value(json_object_get(json_object_get(update, "timezone"), "TZ"));
  if (rc == 0 && tz) OvexCore_ApplyTimeZone(tz);
  json_decref(update);
  if (rc != 0) {
    *reply = json_string("OvexCore_WriteConfig failed");
    return rc < 0 ? rc : -1;
  }
  json_t* stored = nullptr;
  OvexCore_ReadConfig(&stored);
  if (!stored) return -1;
  *reply = stored;
  return 0;
}

// ---- "GetRights" and "SetRights" ----

json_t* s_RightsError(int code) {
  const char* error = code == -4   ? "not_found"
                      : code == -5 ? "bad_selector"
                      : code == -1 ? "malformed"
                      : code == -2 ? "too_large"
                                   : "persist_failed";
  return json_pack("{s:i, s:s}", "result", code, "error", error);
}

const char* s_DeviceRights(VirtualDevice* device) {
  return VirtualDevice_GetRightsString(device);
}
const char* s_PointRights(VirtualPoint* point) {
  return VirtualPoint_GetRightsString(point);
}
int s_DeviceGroup(VirtualDevice* device) {
  return VirtualManager_RightsGroupOf(device);
}

int s_StoreRights(const OvexCoreRightsTarget* target, const char* text) {
  if (target->kind == OvexCoreRightsKind::Root) return OwnerTrust_Rights_SetString(text);
  char* canonical = nullptr;
  int rc = OwnerTrust_Rights_Canonicalize(text, &canonical);
  if (rc != 0) return rc;
  int stored = -3;
  switch (target->kind) {
    case OvexCoreRightsKind::Device:
      stored = VirtualDevice_SetRightsString(target->device, canonical);
      break;
    case OvexCoreRightsKind::Point:
      stored = VirtualPoint_SetRightsString(target->point, canonical);
      break;
    case OvexCoreRightsKind::Group:
      stored = OwnerTrust_Rights_SetGroupAcl(target->group, canonical);
      break;
    case OvexCoreRightsKind::Service:
      stored = Service_SetRightsString(target->service, canonical);
      break;
    case OvexCoreRightsKind::Root:
      break;
  }
  wFree(canonical);
  return stored == 0 ? 0 : -3;
}

json_t* s_SetRights(const json_t* body) {
  OvexCoreRightsTarget target;
  int rc = OvexCore_ResolveRightsTarget(body, &target);
  if (rc != 0) return s_RightsError(rc);
  const char* text = json_string_value(json_object_get(body, "rights"));
  rc = s_StoreRights(&target, text ? text : "");
  if (rc != 0) {
    OLOG_WRN(TAG, "SetRights: %i", rc);
    return s_RightsError(rc);
  }
  return OvexCore_RightsReply(&target);
}

// ---- the home network ----

wComSession* s_LiveChild(wComSession* session, const ComMessage* request) {
  for (LinkedListNode* n = session->encryptedChildren.first; n; n = n->next) {
    wComSession* child = static_cast<wComSession*>(n->item);
    if (child->removal || child->encryption != wComSession_Encryption_Child || !child->keyMade) continue;
    if (ComValue_Compare(&child->function, &request->function) != 0) continue;
    if (ComValue_Compare(&child->remote, &request->src) != 0) continue;
    return child;
  }
  return nullptr;
}

// ---- local addresses ----

void s_LocalAddresses(char* out, size_t size) {
  out[0] = '\0';
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  size_t used = 0;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name || strcmp(a->ifa_name, "lo") == 0) continue;
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text)) continue;
    size_t need = strlen(text) + (used ? 1 : 0);
    if (used + need >= size) break;  // addresses beyond the buffer are left out
    used += (size_t)snprintf(out + used, size - used, "%s%s", used ? "," : "", text);
  }
  freeifaddrs(list);
}

}  // namespace

// ---- the core session ----

int OvexCore_SpawnSession(const ComValue* channel, const char* sessionType, wComSession** session) {
  if (session) *session = nullptr;
  if (!g_OvexCore.coreSession) return -4;
  return wComSession_Spawn(g_OvexCore.coreSession, sessionType, nullptr, channel, nullptr, session);
}

void OvexCore_UnSpawnSession(wComSession* session) {
  if (!session || !g_OvexCore.coreSession) return;
  wComSession_Unspawn(g_OvexCore.coreSession, session);
}

int OvexCore_OpenCoreSession(void) {
  int rc = CloudClientNetwork_InitializeGlobal(&g_OvexCore.networkId);
  if (rc < 0 || !g_CloudNetwork) {
    OLOG_ERR(TAG, "CloudClientNetwork_InitializeGlobal failed: %i - no core session", rc);
    return -1;
  }
  ComValue function = s_CoreFunction();
  CloudClientSession* session = nullptr;
  rc = CloudClientNetwork_OpenSession(g_CloudNetwork, &function, nullptr, nullptr, &session);
  if (rc != 0 || !session || !session->session) {
    OLOG_ERR(TAG, "CloudClientNetwork_OpenSession(Core) failed: %i - no core session", rc);
    return -2;
  }
  CloudClientSession_SetJSONHandler(session, OvexCore_JSONMessageReceived, &g_OvexCore);
  EventHooks_Hook(&session->session->hooks, &g_OvexCore, s_CoreEventHook);
  g_OvexCore.coreCloudSession = session;
  g_OvexCore.coreSession = session->session;
  return 0;
}

int OvexCore_SessionEvent(void* context, int event, wComSession* session, void* data) {
  (void)context;
  (void)session;
  if (event != wComSessionEvent_ChildRequested) return 0;
  return EventHooks_NewEvent(&g_OvexCore.hooks, 1, data) == 3 ? -1 : 0;
}

int OvexCore_JSONMessageReceived(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  (void)context;
  (void)now;
  if (!message || message->method.type != ComValue_Type_STRING) return -1;
  const char* method = reinterpret_cast<const char*>(message->method.value);
  if (strcmp(method, "Discover") == 0) {
    *reply = s_Discover(message);
    return 0;
  }
  if (strcmp(method, "Hardware") == 0) {
    *reply = s_Hardware();
    return 0;
  }
  if (strcmp(method, "Read") == 0) {
    if (OwnerTrust_AuthorizeMessageRoot(message, 1, "Core") != 1) return -403;
    return s_Read(message, reply);
  }
  if (strcmp(method, "Write") == 0) {
    if (OwnerTrust_AuthorizeMessageRoot(message, 3, "Core") != 1) return -403;
    return s_Write(message, body, reply);
  }
  if (strcmp(method, "GetRights") == 0) {
    if (OwnerTrust_AuthorizeMessage(message, 1) != 1) return -403;
    OvexCoreRightsTarget target;
    int rc = OvexCore_ResolveRightsTarget(body, &target);
    *reply = rc == 0 ? OvexCore_RightsReply(&target) : s_RightsError(rc);
    return 0;
  }
  if (strcmp(method, "SetRights") == 0) {
    if (OwnerTrust_AuthorizeMessage(message, 1) != 1) return -403;
    *reply = s_SetRights(body);
    return 0;
  }
  *reply = json_string("Unknown method");
  return -1;
}

// ---- rights targets ----

int OvexCore_ResolveRightsTarget(const json_t* body, OvexCoreRightsTarget* target) {
  memset(target, 0, sizeof *target);
  target->kind = OvexCoreRightsKind::Root;
  const char* device = json_string_value(json_object_get(body, "device"));
  const char* point = json_string_value(json_object_get(body, "point"));
  const char* service = json_string_value(json_object_get(body, "service"));
  const char* group = json_string_value(json_object_get(body, "group"));
  if (device) {
    if (service || group) return -5;
    VirtualDevice* found = nullptr;
    if (VirtualManager_GetDeviceByID(device, &found) != 0 || !found) return -4;
    target->device = found;
    if (!point) {
      target->kind = OvexCoreRightsKind::Device;
      return 0;
    }
    VirtualPoint* p = nullptr;
    if (VirtualDevice_GetPoint(found, point, &p) != 0 || !p) return -4;
    target->point = p;
    target->kind = OvexCoreRightsKind::Point;
    return 0;
  }
  if (group) {
    if (point || service) return -5;
    int index = 0;
    if (OwnerTrust_Rights_GroupFromName(group, &index) != 0) return -5;
    target->group = index;
    target->kind = OvexCoreRightsKind::Group;
    return 0;
  }
  if (point) return -5;
  if (!service) return 0;
  Service* found = nullptr;
  if (Services_Get(service, &found) != 0 || !found) return -4;
  target->service = found;
  target->kind = OvexCoreRightsKind::Service;
  return 0;
}

json_t* OvexCore_RightsReply(const OvexCoreRightsTarget* target) {
  static const char* const kObjects[] = {"root", "dev", "pt", "svc", "grp"};
  const char* chain[4] = {};
  int count = 0;
  const char* own = nullptr;
  const char* root = OwnerTrust_Rights_RootAcl();
  switch (target->kind) {
    case OvexCoreRightsKind::Root:
      own = root;
      break;
    case OvexCoreRightsKind::Device:
      own = s_DeviceRights(target->device);
      chain[count++] = own;
      chain[count++] = OwnerTrust_Rights_GroupAcl(s_DeviceGroup(target->device));
      break;
    case OvexCoreRightsKind::Point:
      own = s_PointRights(target->point);
      chain[count++] = own;
      chain[count++] = s_DeviceRights(target->device);
      chain[count++] = OwnerTrust_Rights_GroupAcl(s_DeviceGroup(target->device));
      break;
    case OvexCoreRightsKind::Service:
      own = Service_GetRightsString(target->service);
      chain[count++] = own;
      chain[count++] = OwnerTrust_Rights_GroupAcl(2);
      break;
    case OvexCoreRightsKind::Group:
      own = OwnerTrust_Rights_GroupAcl(target->group);
      chain[count++] = own;
      break;
  }
  chain[count++] = root;
  json_t* list = json_array();
  for (int i = 0; i < count; i++) json_array_append_new(list, json_string(chain[i] ? chain[i] : ""));
  return json_pack("{s:i, s:s, s:s, s:o}", "result", 0, "rights", own ? own : "", "object",
                   kObjects[(int)target->kind], "chain", list);
}

// ---- the home network ----

int OvexCore_HomeNetwork_Join(void) {
  if (!g_CloudClient) {
    OLOG_WRN(TAG, "OvexCore_HomeNetwork_Join: %i", -1);
    return -1;
  }
  ComValue home;
  ComID_ToComValue(&g_OvexCore.deviceId, &home);
  uuid network;
  if (ComValue_ToUUID(&g_OvexCore.networkId, &network) != 0 || uuid_IsEmpty(&network)) {
    OLOG_WRN(TAG, "OvexCore_HomeNetwork_Join: %i", -2);
    return -2;
  }
  if (ComValue_Compare(&home, &g_OvexCore.networkId) == 0) {
    OLOG_WRN(TAG, "Home network: the provisioned network id equals the device id — not joined twice");
    return 1;
  }
  CloudClientNetwork* net = nullptr;
  int rc = CloudClient_GetNetwork(g_CloudClient, &home, &net);
  if (rc != 0 || !net) rc = CloudClient_NewNetwork(g_CloudClient, &home, &net);
  if (rc < 0 || !net) {
    OLOG_ERR(TAG, "Home network: could not join");
    OLOG_WRN(TAG, "OvexCore_HomeNetwork_Join: %i", -3);
    return -3;
  }
  // Only "Network" is answered here: the device's own "Discover" and "Sign" stay on the provisioned network.
  if (net->device) net->device->serviceAnswers = 0;
  ComValue function = s_CoreFunction();
  CloudClientSession* session = nullptr;
  rc = CloudClientNetwork_OpenSession(net, &function, nullptr, nullptr, &session);
  if (rc != 0 || !session || !session->session) {
    OLOG_ERR(TAG, "Home network: could not open the Core session");
    CloudClient_RemoveNetwork(g_CloudClient, &net);
    OLOG_WRN(TAG, "OvexCore_HomeNetwork_Join: %i", -4);
    return -4;
  }
  CloudClientSession_SetJSONHandler(session, OvexCore_HomeJSONMessageReceived, session->session);
  EventHooks_Hook(&session->session->hooks, session->session, s_HomeEventHook);
  g_OvexCore.homeNetwork = net;
  g_OvexCore.homeCoreSession = session;
  return 0;
}

void OvexCore_HomeNetwork_Leave(void) {
  if (g_OvexCore.homeCoreSession && g_OvexCore.homeCoreSession->session) {
    wComSession* s = g_OvexCore.homeCoreSession->session;
    s->handlers.JSONReceived = nullptr;
    s->handlers.MessageReceived = nullptr;
    s->handlers.user = nullptr;
  }
  g_OvexCore.homeCoreSession = nullptr;
  if (g_OvexCore.homeNetwork && g_CloudClient) CloudClient_RemoveNetwork(g_CloudClient, &g_OvexCore.homeNetwork);
  g_OvexCore.homeNetwork = nullptr;
}

int OvexCore_HomeSessionEvent(void* context, int event, wComSession* session, void* data) {
  (void)context;
  (void)event;
  (void)session;
  (void)data;
  return 0;
}

int OvexCore_HomeNetwork_Gate(const ComMessage* message) {
  if (!message) return 1;
  ComValue home;
  ComID_ToComValue(&g_OvexCore.deviceId, &home);
  if (message->network.type != ComValue_Type_UUID || ComValue_Compare(&message->network, &home) != 0) return 1;
  if (!message->cryptography.AES_Decrypted) return 1;
  if (OwnerTrust_AuthorizeMessageRoot(message, 1, "Home") != 1) return 2;
  if (message->method.type != ComValue_Type_STRING ||
      strcmp(reinterpret_cast<const char*>(message->method.value), "Network") != 0)
    return 3;
  return 0;
}

int OvexCore_HomeJSONMessageReceived(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  (void)body;
  (void)now;
  *reply = nullptr;
  int gate = OvexCore_HomeNetwork_Gate(message);
  if (gate == 1) return 0;
  int code = 0;
  json_t* data = nullptr;
  if (gate == 2) {
    code = -403;
  } else if (gate == 3) {
    code = -1;
    data = json_string("Unknown method");
  } else {
    uuid network;
    bool isUuid = ComValue_ToUUID(&g_OvexCore.networkId, &network) == 0;
    data = isUuid ? json_pack("{s:s}", "network", ComValue_ToString(&g_OvexCore.networkId))
                  : json_pack("{s:n}", "network");
  }
  OvexCore_HomeNetwork_Reply(static_cast<wComSession*>(context), message, code, data);
  return 0;
}

void OvexCore_HomeNetwork_Reply(wComSession* session, ComMessage* request, int code, json_t* data) {
  if (!session || !request || request->type != ComMessage_Type_Request || !request->cryptography.AES_Decrypted) {
    json_decref(data);
    return;
  }
  wComSession* child = s_LiveChild(session, request);
  if (!child) {
    OLOG_WRN(TAG, "Home network: no live encrypted spawn for %s — reply not sent", ComValue_ToString(&request->src));
    json_decref(data);
    return;
  }
  json_t* answer = json_pack("{s:i}", "code", code);
  if (answer && data) json_object_set(answer, "data", data);
  json_decref(data);
  if (!answer) return;
  ComMessage* message = nullptr;
  int rc = wComSession_CreateReponseJSONMessage(child, answer, request, &message);
  json_decref(answer);
  if (rc != 0 || !message) {
    OLOG_ERR(TAG, "Home network: failed to create the reply: %i", rc);
    return;
  }
  rc = wComSession_SendMessage(child, message, 2000, 0, nullptr, nullptr);
  if (rc != 0) {
    OLOG_ERR(TAG, "Home network: failed to send the reply: %i", rc);
    wComSession_DestroyMessage(child, message);
  }
}

// ---- the central data record ----

int OvexCore_GetAlertMailList(char* buffer, int size) {
  if (!buffer || size <= 0) return -1;
  buffer[0] = '\0';
  if (OwnerTrust_Share_GetVerifiedMailList(buffer, size) < 0) {
    buffer[0] = '\0';
    return -2;
  }
  for (int i = 0; i < OwnerTrust_OwnerCount(); i++) {
    OwnerInfo info;
    if (OwnerTrust_GetOwner(i, &info) != 0 || info.status != OwnerStatus_Verified) continue;
    ComPublicKey* cert = nullptr;
    if (OwnerTrust_GetOwnerKey(i, &cert) != 0) continue;
    int verified = OwnerTrust_VerifyOwnerCert(cert);
    ComPublicKey_DisposePtr(&cert);
    if (verified != 0 || !info.mail[0]) continue;
    // The mail up to its first blank against every entry up to its blank or ';'.
    const char* mail = info.mail;
    int n = (int)strcspn(mail, " ");
    bool duplicate = false;
    if (n > 0) {
      for (const char* entry = buffer; *entry && !duplicate;) {
        while (*entry == ' ') entry++;
        int length = (int)strcspn(entry, " ;");
        if (length == n && strncmpi(entry, mail, n) == 0) duplicate = true;
        const char* next = strchr(entry, ';');
        if (!next) break;
        entry = next + 1;
      }
    }
    if (duplicate) continue;
    size_t used = strlen(buffer);
    size_t need = (used ? 1 : 0) + strlen(mail);
    if (used + need >= (size_t)size) {
      buffer[0] = '\0';
      return -2;
    }
    snprintf(buffer + used, (size_t)size - used, "%s%s", used ? ";" : "", mail);
  }
  if (!buffer[0]) return 0;
  int entries = 1;
  for (const char* p = buffer; *p; p++) entries += *p == ';';
  return entries;
}

void OvexCore_UpdateCloudClientData(void) {
  if (!g_CloudClient || !g_CloudClient->centralData) return;
  char addresses[1024];
  s_LocalAddresses(addresses, sizeof addresses);
  json_t* record = g_CloudClient->centralData;
  json_object_set_new(record, "network", json_string(ComValue_ToString(&g_OvexCore.networkId)));
  json_object_set_new(record, "name", json_string(s_ConfigText("name", "")));
  json_t* location = json_object_get(g_OvexCore.config, "location");
  if (location) json_object_set_new(record, "location", json_deep_copy(location));
  char mail[OVEXCORE_ALERT_MAIL_MAX + 1];
  if (OvexCore_GetAlertMailList(mail, sizeof mail) < 0) mail[0] = '\0';
  json_object_set_new(record, "mail", json_string(mail));
  json_object_set_new(record, "software", json_integer(OVEXCORE_DEFAULT_SOFTWARE_VERSION));
  if (addresses[0]) json_object_set_new(record, "localIPs", json_string(addresses));
  json_object_set_new(record, "publicIP", json_integer(g_OvexCore.publicIPv4));
  CloudClient_CentralData_Updated(g_CloudClient);
}
