#include "Mcp/McpService.h"

#include <cstdio>
#include <cstring>

#include "JSON/JSON.h"
#include "File.h"
#include "Folder.h"
#include "Mcp/McpManifest.h"
#include "Mcp/McpTools.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "StringBuffer.h"
#include "WAllocator.h"

static const char* const TAG = "McpService";

McpService* g_McpService = nullptr;

// ---- life cycle ----

int McpService_Initialize(void) {
  if (g_McpService) return 1;
  McpService* context = (McpService*)WAllocator_Calloc(sizeof(McpService));
  if (!context) return -1;
  int result = Services_Register(MCPSERVICE_UUID, "MCP", "0000000", 0, &context->service);
  if (result != 0 || !context->service) {
    OLOG_ERR(TAG, "McpService: Services_Register failed: %i", result);
    WAllocator_Free(context);
    return -2;
  }
  Service* service = context->service;
  service->slots.ctx = context;
  service->slots.start = McpService_Start;
  service->slots.stop = McpService_Stop;
  service->slots.work = McpService_Work;
  service->slots.message = McpService_Received;
  service->slots.configure = McpService_Configure;
  service->openMethod = MCPSERVICE_OPEN_METHOD;
  g_McpService = context;
  McpService_LoadState();
  return 0;
}

void McpService_Dispose(void) {
  McpService* context = g_McpService;
  if (!context) return;
  if (context->service) {
    Service* service = context->service;
    Services_Unregister(service);
    // A registry that is disposing itself keeps the record while it is still
    // listed (it frees it later): it must not reach this context.
    Service* listed = nullptr;
    if (g_Services && g_Services->disposing && Services_Get(MCPSERVICE_UUID, &listed) == 0 && listed == service) {
      McpManifest_ClearCache();
      memset(&service->slots, 0, sizeof service->slots);
      service->openMethod = nullptr;
    }
  }
  g_McpService = nullptr;
  WAllocator_Free(context);
}

int McpService_Start(void*) {
  if (!g_McpService) return -1;
  McpService_LoadState();
  return 0;
}

int McpService_Stop(void*) {
  if (!g_McpService) return -1;
  McpManifest_ClearCache();
  return 0;
}

int McpService_Work(void*, uint64_t) { return 1; }

json_t* McpService_Configure(void*, json_t* app) { return app; }

// ---- state ----

const char* McpService_StatePath(void) {
  snprintf(g_StringBuffer, sizeof g_StringBuffer, "%s/%s/%s", SERVICES_APPS_FOLDER, MCPSERVICE_UUID,
           MCPSERVICE_STATE_FILE);
  return g_StringBuffer;
}

int McpService_LoadState(void) {
  char path[STRING_BUFFER_SIZE];
  memcpy(path, McpService_StatePath(), sizeof path);
  // Only a missing file is a fresh state; any other failure is a file we cannot read.
  if (File_Missing(path)) {
    if (g_McpService) g_McpService->stateLoaded = 1;
    return 0;
  }
  size_t size = 0;
  uint8_t* bytes = File_ReadAllToHeap(path, MCPSERVICE_STATE_MAX, &size);
  if (!bytes) {
    FILE* probe = nullptr;
    bool empty = File_Open(&probe, path, "rb") == 0 && File_GetSize(probe) == 0;
    if (probe) File_Close(probe);
    if (!empty) {
      // Blocked flags and version marks live there: never start afresh over a file we could not read.
      OLOG_ERR(TAG, "tokens.json could not be read: keeping it and refusing to change the manifest state");
      return -1;
    }
  }
  if (g_McpService) g_McpService->stateLoaded = 1;
  json_error_t error;
  json_t* json = bytes ? json_loadb((const char*)bytes, size, 0, &error) : nullptr;
  WAllocator_Free(bytes);
  if (!json_is_object(json)) {
    OLOG_WRN(TAG, "tokens.json is not usable (%s): starting from a fresh manifest state",
             json ? "not an object" : bytes ? error.text : "empty");
    json_decref(json);
    return 0;
  }
  McpManifest_ImportState(json);
  json_decref(json);
  return 0;
}

int McpService_SaveState(void) {
  if (!g_McpService || !g_McpService->stateLoaded) {
    OLOG_ERR(TAG, "Could not persist the manifest state: %i", -1);
    return -3;
  }
  json_t* state = nullptr;
  if (McpManifest_ExportState(&state) != 0 || !state) {
    OLOG_ERR(TAG, "Could not export the manifest state");
    return -2;
  }
  char* text = json_dumps(state, JSON_INDENT(1));
  json_decref(state);
  if (!text) {
    OLOG_ERR(TAG, "Could not export the manifest state");
    return -2;
  }
  char folder[128];
  snprintf(folder, sizeof folder, "%s/%s", SERVICES_APPS_FOLDER, MCPSERVICE_UUID);
  Folder_CreateRecursive(folder);
  char path[STRING_BUFFER_SIZE];
  memcpy(path, McpService_StatePath(), sizeof path);
  int rc = File_WriteAtomic(path, text, (long)strlen(text));
  JSON_FreeText(text);
  if (rc != 0) {
    OLOG_ERR(TAG, "Could not persist the manifest state: %i", rc);
    return -3;
  }
  return 0;
}

// ---- requests ----

static int s_Refuse(json_t** reply, int code, const uuid* manifestId, int withHave, uint32_t have) {
  json_t* data = json_pack("{s:s}", "reason", McpManifest_ReasonString(code));
  if (data && manifestId && !uuid_IsEmpty(manifestId))
    json_object_set_new(data, "manifestId", json_string(manifestId->text));
  if (data && withHave) json_object_set_new(data, "have", json_integer(have));
  *reply = data;
  return -403;
}

int McpService_HandleMcp(ComMessage*, json_t* body, json_t** reply) {
  json_t* v = json_object_get(body, "v");
  if (!json_is_integer(v) || json_integer_value(v) != MCPSERVICE_ENVELOPE_VERSION) {
    OLOG_WRN(TAG, "mcp: unsupported envelope version %i", json_is_integer(v) ? (int)json_integer_value(v) : 0);
    return s_Refuse(reply, -1, nullptr, 0, 0);
  }
  const char* token = json_string_value(json_object_get(body, "token"));
  if (!token) return s_Refuse(reply, -2, nullptr, 0, 0);
  json_t* claimed = json_object_get(body, "manifestVersion");
  if (!json_is_integer(claimed)) {
    OLOG_WRN(TAG, "mcp: manifestVersion is missing or not an integer");
    return s_Refuse(reply, -1, nullptr, 0, 0);
  }
  json_t* rpc = json_object_get(body, "rpc");
  if (!json_is_object(rpc)) {
    OLOG_WRN(TAG, "mcp: no rpc object in the request");
    return s_Refuse(reply, -1, nullptr, 0, 0);
  }
  uuid tokenId;
  uuid_Clear(&tokenId);
  McpManifest_TokenManifestId(token, &tokenId);
  json_t* attached = json_object_get(body, "manifest");
  if (json_is_object(attached)) {
    McpManifestRecord* manifest = (McpManifestRecord*)WAllocator_Calloc(sizeof(McpManifestRecord));
    if (!manifest) return s_Refuse(reply, -17, nullptr, 0, 0);
    int rc = McpManifest_Parse(manifest, attached);
    if (rc != 0) {
      WAllocator_Free(manifest);
      OLOG_WRN(TAG, "mcp: the attached manifest does not parse");
      return s_Refuse(reply, rc, nullptr, 0, 0);
    }
    int changed = 0;
    rc = McpManifest_Install(manifest, &changed);
    uuid manifestId = manifest->manifestId;
    WAllocator_Free(manifest);
    if (rc != 0) return s_Refuse(reply, rc, &manifestId, 0, 0);
    if (changed && McpService_SaveState() != 0) return -1;
  }
  json_int_t version = json_integer_value(claimed);
  uint32_t claimedVersion = version < 0 ? 0 : version > (json_int_t)UINT32_MAX ? UINT32_MAX : (uint32_t)version;
  McpAuthorization authorization;
  memset(&authorization, 0, sizeof authorization);
  uint32_t have = 0;
  int rc = McpManifest_Authorize(token, claimedVersion, &authorization, &have);
  if (rc == -3) return s_Refuse(reply, rc, &tokenId, 1, have);
  if (rc != 0) return s_Refuse(reply, rc, rc == -2 || rc == -1 ? nullptr : &tokenId, 0, 0);
  bool newRow = McpManifest_FindSeen(&authorization.manifestId) < 0;
  McpManifest_NoteUse(&authorization, McpManifest_Now());
  json_t* response = nullptr;
  rc = McpTools_Dispatch(&authorization, rpc, &response);
  if (newRow && McpService_SaveState() != 0) {
    json_decref(response);
    return -1;
  }
  if (rc == -1) return s_Refuse(reply, -15, &authorization.manifestId, 0, 0);
  if (rc != 0) {
    OLOG_ERR(TAG, "mcp: dispatch failed: %i", rc);
    json_decref(response);
    return -1;
  }
  *reply = response ? json_pack("{s:o}", "rpc", response) : json_object();
  return *reply ? 0 : -1;
}

static int s_Status(json_t** reply) {
  json_t* manifests = json_array();
  for (int i = 0; i < McpManifest_SeenCount(); i++) {
    McpSeenRow row;
    if (McpManifest_GetSeen(i, &row) != 0) continue;
    int sites = 0, tokens = 0;
    bool cached = McpManifest_CachedCounts(&row.manifestId, &sites, &tokens) == 0;
    json_array_append_new(
        manifests, json_pack("{s:s, s:I, s:s, s:o, s:o, s:b, s:I, s:I, s:I}", "manifestId", row.manifestId.text,
                             "version", (json_int_t)row.version, "signerId", row.signerId.text, "sites",
                             cached ? json_integer(sites) : json_null(), "tokens",
                             cached ? json_integer(tokens) : json_null(), "blocked", row.blocked, "firstSeen",
                             (json_int_t)row.firstSeen, "lastUse", (json_int_t)row.lastUse, "calls",
                             (json_int_t)row.calls));
  }
  *reply = json_pack("{s:b, s:i, s:o}", "enabled", g_McpService->service->enabled, "tools", McpTools_ExposedPoints(),
                     "manifests", manifests);
  return *reply ? 0 : -1;
}

static int s_Block(json_t* body, bool block, json_t** reply) {
  json_t* value = json_object_get(body, "manifestId");
  if (!value) {
    *reply = json_pack("{s:s}", "error", "manifestId required");
    return -2;
  }
  uuid id;
  const char* text = json_string_value(value);
  if (!text || uuid_Parse(&id, text) != 0 || uuid_IsEmpty(&id)) {
    *reply = json_pack("{s:s}", "error", "manifestId is not a uuid");
    return -3;
  }
  int rc = block ? McpManifest_Block(&id) : McpManifest_Unblock(&id);
  if (rc == -16) {
    *reply = json_pack("{s:s, s:i}", "reason", "manifestsFull", "manifests", McpManifest_SeenCount());
    return -4;
  }
  if (rc != 0 || McpService_SaveState() != 0) return -1;
  *reply = json_pack("{s:s, s:b}", "manifestId", id.text, "blocked", block);
  return 0;
}

int McpService_Received(void*, ComMessage* message, json_t* body, json_t** reply, uint64_t) {
  if (!g_McpService || !message || !reply) return -1;
  const char* method = nullptr;
  if (message->method.type == ComValue_Type_STRING && message->method.value[0])
    method = (const char*)message->method.value;
  else
    method = json_string_value(json_object_get(body, "method"));
  if (!method) return 0;
  if (!g_McpService->stateLoaded) McpService_LoadState();
  if (strcmp(method, "mcp") == 0) {
    if (!g_McpService->service->running) {
      OLOG_WRN(TAG, "mcp: the service is not enabled");
      return -1;
    }
    return McpService_HandleMcp(message, body, reply);
  }
  if (strcmp(method, "status") == 0) {
    if (!OwnerTrust_AuthorizeMessageRoot(message, 1, "Mcp")) return -403;
    return s_Status(reply);
  }
  if (strcmp(method, "block") == 0 || strcmp(method, "unblock") == 0) {
    if (!OwnerTrust_AuthorizeMessage(message, 1)) return -403;
    return s_Block(body, method[0] == 'b', reply);
  }
  return 0;
}
