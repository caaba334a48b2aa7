// Relay devices of the model "SHELLY": address lookup by MAC, verification,
// status polls and commands over HTTP.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "OLog/OLog.h"
#include "Shelly/Shelly.h"
#include "WAllocator.h"
#include "portability.h"

static const char* const TAG = "Shelly";

namespace {

VirtualModel* s_Model = nullptr;

// Device data readers that are not verified owners see these masked.
const char* const SECRET_KEYS[] = {"auth_pass", nullptr};

char* s_Copy(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  char* copy = (char*)WAllocator_Alloc(n + 1);
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

void s_Text(char* out, size_t size, const json_t* object, const char* key) {
  const char* text = json_string_value(json_object_get(object, key));
  snprintf(out, size, "%s", text ? text : "");
}

bool s_Success(int event, SimpleHTTPClient* request) {
  int code = request ? SimpleHTTPClient_GetCode(request) : 0;
  return event == SIMPLEHTTPCLIENT_EVENT_DONE && code >= 200 && code < 300;
}

void s_Failed(ShellyDevice* d) {
  d->nextLookup = 0;
  d->failures++;
}

// Takes the completion's slot: the device, and the leg index; NULL when stale.
ShellyDevice* s_Take(void* user, int32_t* leg) {
  ShellyPending* p = (ShellyPending*)user;
  if (!p || !p->request) return nullptr;
  p->request = nullptr;
  if (leg) *leg = p->leg;
  return p->device;
}

const char* s_Body(SimpleHTTPClient* request) { return (const char*)Buffer_GetReadPtr(&request->response); }

}  // namespace

int Shelly_Register(void) {
  VirtualModel* model = VirtualManager_GetModel(SHELLY_MODEL_ID);
  if (!model) model = VirtualManager_RegisterModel(nullptr, "device", SHELLY_MODEL_ID, "Shelly Device");
  if (!model) {
    OLOG_ERR(TAG, "Shelly_Register: RegisterModel failed");
    return -1;
  }
  model->create = Shelly_Create;
  model->destroy = Shelly_Destroy;
  model->secretKeys = SECRET_KEYS;
  s_Model = model;
  return 0;
}

VirtualModel* Shelly_Model(void) { return VirtualManager_GetModel(SHELLY_MODEL_ID); }

int ShellyDevice_AddLeg(ShellyDevice* d, const char* name, uint8_t isOut, json_t* source) {
  if (!d || !name || d->legCount >= SHELLY_LEGS) return -1;
  json_t* typeJson = json_object_get(source, "type");
  uint8_t type = json_is_integer(typeJson) && json_integer_value(typeJson) >= 0 &&
                         json_integer_value(typeJson) < ComValue_Type_COUNT
                     ? (uint8_t)json_integer_value(typeJson)
                     : (uint8_t)ComValue_Type_BOOL;
  VirtualPoint* point = nullptr;
  if (VirtualDevice_GetPoint(d->device, name, &point) != 0) {
    json_t* description = json_pack("{s:s, s:i, s:i}", "name", name, "direction", isOut ? 0 : 1, "type", (int)type);
    if (!description || VirtualDevice_CreatePoint(d->device, description, &point) != 0 || !point) {
      OLOG_ERR(TAG, "Shelly_Create: CreatePoint(%s) failed", name);
      return -1;
    }
  }
  ShellyLeg& leg = d->legs[d->legCount];
  memset(&leg, 0, sizeof leg);
  leg.owner = d;
  leg.point = point;
  leg.isOut = isOut;
  leg.type = type;
  if (isOut) {
    leg.setTemplate = s_Copy(json_string_value(json_object_get(source, "set")));
  } else {
    leg.pollPath = s_Copy(json_string_value(json_object_get(source, "poll")));
    leg.valuePath = s_Copy(json_string_value(json_object_get(source, "path")));
    json_t* interval = json_object_get(source, "interval");
    leg.interval = json_is_integer(interval) && json_integer_value(interval) > 0
                       ? (uint32_t)json_integer_value(interval)
                       : 2000;
  }
  d->legCount++;
  return 0;
}

int Shelly_Create(VirtualModel* model, void* context, json_t* data, VirtualDevice* device) {
  (void)model;
  (void)context;
  if (!device) return -1;
  ShellyDevice* d = (ShellyDevice*)WAllocator_Calloc(sizeof(ShellyDevice));
  if (!d) return -1;
  d->device = device;
  s_Text(d->mac, sizeof d->mac, data, "mac");
  for (char* c = d->mac; *c; c++) *c = (char)toupper((unsigned char)*c);
  json_t* gen = json_object_get(data, "gen");
  d->gen = json_is_integer(gen) ? (int32_t)json_integer_value(gen) : 1;
  const char* ip = json_string_value(json_object_get(data, "ip"));
  if (ip && *ip && strlen(ip) < SHELLY_IP_SIZE) snprintf(d->ip, sizeof d->ip, "%s", ip);
  const char* user = json_string_value(json_object_get(data, "auth_user"));
  if (user && *user) {
    d->authenticate = 1;
    snprintf(d->user, sizeof d->user, "%s", user);
    s_Text(d->password, sizeof d->password, data, "auth_pass");
  }
  for (ShellyPending& p : d->pending) p.device = d;

  ShellyIdentity identity;
  memset(&identity, 0, sizeof identity);
  identity.gen = d->gen;
  s_Text(identity.type, sizeof identity.type, data, "type");
  s_Text(identity.app, sizeof identity.app, data, "app");
  s_Text(identity.model, sizeof identity.model, data, "model");
  s_Text(identity.profile, sizeof identity.profile, data, "profile");
  json_t* row = ShellyDescriptor_Match(&identity);
  const char* image = json_string_value(json_object_get(row, "image"));
  if (image && json_is_object(data)) json_object_set_new(data, "image", json_string(image));
  json_t* points = json_object_get(row, "points");
  for (size_t i = 0; i < json_array_size(points); i++) {
    json_t* p = json_array_get(points, i);
    if (!p) break;
    const char* name = json_string_value(json_object_get(p, "name"));
    if (!name) continue;
    json_t* out = json_object_get(p, "out");
    json_t* in = json_object_get(p, "in");
    if (out) {
      ShellyDevice_AddLeg(d, name, 1, out);
      if (in) {
        char state[160];
        snprintf(state, sizeof state, "%s_state", name);
        ShellyDevice_AddLeg(d, state, 0, in);
      }
    } else if (in) {
      ShellyDevice_AddLeg(d, name, 0, in);
    }
  }
  device->modelHandle = d;
  return 0;
}

void ShellyDevice_Free(ShellyDevice* d) {
  if (!d) return;
  for (ShellyPending& p : d->pending) {
    SimpleHTTPClient* request = p.request;
    p.request = nullptr;
    if (request) SimpleHTTPClient_Abort(request);
  }
  for (int i = 0; i < d->legCount; i++) {
    WAllocator_Free(d->legs[i].setTemplate);
    WAllocator_Free(d->legs[i].pollPath);
    WAllocator_Free(d->legs[i].valuePath);
  }
  memset(d->password, 0, sizeof d->password);
  WAllocator_Free(d);
}

void Shelly_FreeRecords(void) {
  if (!g_VirtualManager) return;
  for (LinkedListNode* node = g_VirtualManager->devices.first; node; node = node->next) {
    VirtualDevice* device = (VirtualDevice*)node->item;
    if (!device->model || !device->model->modelId || strcmp(device->model->modelId, SHELLY_MODEL_ID) != 0) continue;
    ShellyDevice_Free((ShellyDevice*)device->modelHandle);
    device->modelHandle = nullptr;
  }
}

int Shelly_Destroy(void* context, const char* deviceId) {
  (void)context;
  VirtualDevice* device = nullptr;
  if (!deviceId || VirtualManager_GetDeviceByID(deviceId, &device) != 0 || !device) return -1;
  ShellyDevice_Free((ShellyDevice*)device->modelHandle);
  device->modelHandle = nullptr;
  return 0;
}

int ShellyDevice_IsUnresolved(const ShellyDevice* d) {
  if (!d) return 0;
  return (d->ip[0] == 0 || d->failures > 2) ? 1 : 0;
}

void ShellyDevice_StoreIP(ShellyDevice* d, const char* ip, uint64_t now) {
  if (!d || !ip) return;
  if (now < d->rejectedUntil && strcmp(ip, d->rejected) == 0) return;
  bool changed = strcmp(d->ip, ip) != 0;
  snprintf(d->ip, sizeof d->ip, "%s", ip);
  d->nextLookup = now + SHELLY_LOOKUP_MS;
  if (!changed) return;
  // A new address is confirmed with "/shelly" before anything else goes there.
  d->verified = 0;
  d->nextVerify = now;
  d->failures = 0;
  json_t* data = json_object_get(d->device->description, "data");
  if (json_is_object(data)) {
    json_object_set_new(data, "ip", json_string(ip));
    VirtualDevice_SaveFile(d->device, 5);
  }
}

int ShellyDevice_HttpGet(ShellyDevice* d, const char* url, int32_t leg, SimpleHTTPClient_DoneCallback done) {
  if (!d || !url || strlen(url) > SHELLY_URL_MAX) return -1;
  ShellyPending* slot = nullptr;
  for (ShellyPending& p : d->pending)
    if (!p.request) {
      slot = &p;
      break;
    }
  if (!slot) return -2;
  SimpleHTTPClient_Config config;
  memset(&config, 0, sizeof config);
  snprintf(config.url, sizeof config.url, "%s", url);
  config.timeout = SHELLY_REQUEST_TIMEOUT_MS;
  config.quiet = 1;
  config.done = done;
  config.user = slot;
  if (d->authenticate) {
    config.authType = SIMPLEHTTP_AUTH_AUTO;
    snprintf(config.username, sizeof config.username, "%s", d->user);
    snprintf(config.password, sizeof config.password, "%s", d->password);
  }
  SimpleHTTPClient* request = nullptr;
  int rc = SimpleHTTPClient_GETEx(&config, &request);
  memset(config.password, 0, sizeof config.password);
  if (rc != 0 || !request) return -3;
  slot->request = request;
  slot->leg = leg;
  return 0;
}

void ShellyDevice_Work(ShellyDevice* d, Mdns_Browser* browser, uint64_t now) {
  if (!d) return;
  if (d->ip[0] == 0 || now >= d->nextLookup) {
    bool found = false;
    // Only a full MAC is looked for: an empty one would match every name.
    if (browser && ShellyIdentity_IsMac(d->mac)) {
      char lower[13];
      for (int i = 0; i < 13; i++) lower[i] = (char)tolower((unsigned char)d->mac[i]);
      const char* tail = lower + 6;
      int count = Mdns_Browser_Count(browser);
      for (int i = 0; i < count && !found; i++) {
        Mdns_BrowserEntry* e = Mdns_Browser_Get(browser, i);
        if (!e || !e->hasIPv4) continue;
        bool hit = false;
        for (const char* name : {e->host, e->instance})
          for (const char* needle : {(const char*)lower, tail})
            hit = hit || strcasestr(name, needle) != nullptr;
        if (!hit) continue;
        char ip[SHELLY_IP_SIZE];
        snprintf(ip, sizeof ip, "%u.%u.%u.%u", e->ipv4[0], e->ipv4[1], e->ipv4[2], e->ipv4[3]);
        if (now < d->rejectedUntil && strcmp(ip, d->rejected) == 0) continue;
        ShellyDevice_StoreIP(d, ip, now);
        found = true;
      }
    }
    char ip[SHELLY_IP_SIZE];
    if (!found && ShellyService_LookupIP(d->mac, ip, sizeof ip) == 1 &&
        !(now < d->rejectedUntil && strcmp(ip, d->rejected) == 0)) {
      ShellyDevice_StoreIP(d, ip, now);
      found = true;
    }
    if (!found && d->ip[0] == 0) {
      if (now >= d->nextNoIpWarning) {
        d->nextNoIpWarning = now + SHELLY_NO_IP_WARNING_MS;
        OLOG_WRN(TAG, "mac=%s has no known IP (mDNS miss, no scan result) — commands and polls are being skipped",
                 d->mac);
      }
      return;
    }
  }
  char url[SHELLY_URL_MAX + 2];
  if (now >= d->nextVerify) {
    d->nextVerify = now + (d->verified ? SHELLY_VERIFY_MS : SHELLY_VERIFY_RETRY_MS);
    snprintf(url, sizeof url, "http://%s/shelly", d->ip);
    ShellyDevice_HttpGet(d, url, -1, ShellyDevice_OnVerifyDone);
  }
  if (!d->verified) return;  // the legs wait until the address answers with this MAC
  for (int i = 0; i < d->legCount; i++) {
    ShellyLeg& leg = d->legs[i];
    if (!leg.isOut) {
      if (now < leg.nextPoll || leg.polling || !leg.pollPath) continue;
      leg.nextPoll = now + leg.interval;
      snprintf(url, sizeof url, "http://%s%s", d->ip, leg.pollPath);
      if (ShellyDevice_HttpGet(d, url, i, ShellyDevice_OnPollDone) == 0) leg.polling = 1;
      continue;
    }
    ComValue value;
    if (VirtualPoint_GetValue(leg.point, &value) != 0 || !leg.setTemplate) continue;
    char path[SHELLY_PATH_MAX + 1];
    ShellyDescriptor_FormatURL(path, sizeof path, leg.setTemplate, &value);
    snprintf(url, sizeof url, "http://%s%s", d->ip, path);
    ShellyDevice_HttpGet(d, url, i, ShellyDevice_OnControlDone);
  }
}

void ShellyDevice_OnPollDone(void* user, int event, SimpleHTTPClient* request) {
  if (event == SIMPLEHTTPCLIENT_EVENT_PROGRESS) return;
  int32_t index = -1;
  ShellyDevice* d = s_Take(user, &index);
  if (!d || index < 0 || index >= d->legCount) return;
  ShellyLeg& leg = d->legs[index];
  leg.polling = 0;
  if (!s_Success(event, request)) {
    s_Failed(d);
    return;
  }
  d->failures = 0;
  ComValue value;
  if (leg.valuePath && ShellyDescriptor_ExtractValue(s_Body(request), leg.valuePath, leg.type, &value) == 0)
    VirtualPoint_SetValue(leg.point, &value);
}

void ShellyDevice_OnControlDone(void* user, int event, SimpleHTTPClient* request) {
  if (event == SIMPLEHTTPCLIENT_EVENT_PROGRESS) return;
  ShellyDevice* d = s_Take(user, nullptr);
  if (!d) return;
  if (!s_Success(event, request)) {
    s_Failed(d);
    return;
  }
  d->failures = 0;
}

void ShellyDevice_OnVerifyDone(void* user, int event, SimpleHTTPClient* request) {
  if (event == SIMPLEHTTPCLIENT_EVENT_PROGRESS) return;
  ShellyDevice* d = s_Take(user, nullptr);
  if (!d) return;
  if (!s_Success(event, request)) {
    s_Failed(d);
    return;
  }
  ShellyIdentity identity;
  if (ShellyIdentity_Parse(s_Body(request), &identity) != 0 || identity.mac[0] == 0) return;
  if (strcasecmp(identity.mac, d->mac) != 0) {
    OLOG_WRN(TAG, "%s now answers for mac=%s, expected mac=%s — dropping address and rescanning", d->ip, identity.mac,
             d->mac);
    snprintf(d->rejected, sizeof d->rejected, "%s", d->ip);
    d->rejectedUntil = SystemMonotonicMS(nullptr) + SHELLY_LOOKUP_MS;
    d->ip[0] = 0;
    d->verified = 0;
    d->nextLookup = 0;
    return;
  }
  d->failures = 0;
  if (!d->verified) {
    d->verified = 1;
    d->nextVerify = SystemMonotonicMS(nullptr) + SHELLY_VERIFY_MS;
  }
}
