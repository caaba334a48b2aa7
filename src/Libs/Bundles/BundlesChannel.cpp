// The channel "STRING(Bundles)" and the uploads (see BundlesChannel.h).
#include "Bundles/BundlesChannel.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Bundles/BundleZip.h"
#include "Bundles/Bundles.h"
#include "Bundles/BundlesInternal.h"
#include "File.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "WAllocator.h"
#include "kite/Client/kiteClient.h"
#include "strlib.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/Encryption/ComPublicKey.h"

#define TAG "Bundles"

namespace {

enum : int { OP_L = 0, OP_R = 1, OP_W = 2, OP_C = 3, OP_D = 4 };

const MethodPermission s_Permissions[] = {
    {"list", OP_L},   {"read", OP_R},   {"getIcon", OP_R}, {"getBundle", OP_R}, {"setOrder", OP_C},
    {"create", OP_C}, {"update", OP_C}, {"delete", OP_D},  {NULL, 0},
};

// The transfer states that fail an answer (the transfer itself may go on retrying).
bool s_TransferFailed(int32_t state) {
  return state == KITEFILE_REQUEST_TIMEOUT || state == KITEFILE_UNUSED || state == KITEFILE_DEAD ||
         state == KITEFILE_FAILED_ATTEMPT || state == KITEFILE_FAILED;
}

json_t* s_Failed(int code) { return json_pack("{s:s, s:i}", "state", "failed", "code", code); }

json_t* s_Working(double progress) { return json_pack("{s:s, s:f}", "state", "working", "progress", progress); }

json_t* s_TransferState(kiteClientFile* file) {
  int32_t state = file->state;
  if (state == KITEFILE_HELD || state == KITEFILE_UPLOADED || state == KITEFILE_DONE) {
    // The read URL always carries "?key=": it is empty when the server gave no URL.
    const char* url = file->url.length ? kiteClientFile_GetURL(file, 0) : nullptr;
    if (!url || !url[0]) return s_Failed(-100);
    return json_pack("{s:s, s:s}", "state", "ready", "url", url);
  }
  if (s_TransferFailed(state)) return s_Failed(state);
  return s_Working(file->progress);
}

char* s_Copy(const char* text) { return strdup_(text ? text : ""); }

int s_Refuse(json_t** reply, const char* text) {
  *reply = json_string(text);
  return -1;
}

const char* s_IdOf(json_t* request) { return json_string_value(json_object_get(request, "id")); }

// ---- uploads ----

void s_Fail(BundleUpload* u, int code) {
  u->state = BundleUpload_State_Failed;
  u->code = code;
  // The failed upload lets go of its download, so a dead URL is not fetched again.
  Bundles_ReleaseTransfer(&u->file);
}

// ---- the icon ----

// Extracts "icon.svg" into bundles/.staging/<id>.svg: 0 or the step's code.
int s_ExtractIcon(Bundle* b) {
  BundlesPrintable p;
  if (!b->path || !b->id || !b->id[0]) return -1;
  if (Folder_Create(BUNDLES_STAGING_FOLDER) < 0) {
    OLOG_ERR(TAG, "icon: failed to create staging folder \"%s\"", BUNDLES_STAGING_FOLDER);
    return -2;
  }
  BundleZip* zip = nullptr;
  if (BundleZip_Open(b->path, &zip) != 0) {
    OLOG_ERR(TAG, "icon: mz_zip_reader_init_file(\"%s\") failed", p(0, b->path));
    return -3;
  }
  uint8_t* bytes = nullptr;
  size_t n = 0;
  int code = 0;
  json_t* manifest = nullptr;
  if (BundleZip_ExtractByName(zip, "manifest.json", BUNDLES_MEMBER_MAX, &bytes, &n) != 0) {
    OLOG_ERR(TAG, "icon: bundle \"%s\" missing manifest.json", p(0, b->path));
    code = -4;
  } else {
    json_error_t error;
    manifest = json_loadb(reinterpret_cast<const char*>(bytes), n, 0, &error);
    WAllocator_Free(bytes);
    bytes = nullptr;
    if (!manifest) {
      OLOG_ERR(TAG, "icon: manifest parse failed at line %i: %s", error.line, p(0, error.text));
      code = -5;
    }
  }
  const char* expected = code == 0 ? Bundles_ListedDigest(json_object_get(manifest, "files"), "icon.svg") : nullptr;
  if (code == 0 && !expected) code = -6;
  if (code == 0 && BundleZip_ExtractByName(zip, "icon.svg", BUNDLES_MEMBER_MAX, &bytes, &n) != 0) {
    OLOG_ERR(TAG, "icon: bundle \"%s\" missing %s entry", p(0, b->path), "icon.svg");
    code = -7;
  }
  BundleZip_Close(&zip);
  if (code == 0) {
    char got[65];
    if (!Bundles_DigestMatches(expected, bytes, n, got)) {
      OLOG_ERR(TAG, "icon: sha256 mismatch for %s in \"%s\" (expected %s, got %s)", "icon.svg", p(0, b->path),
               p(1, expected), got);
      code = -8;
    }
  }
  char* path = nullptr;
  if (code == 0) {
    size_t size = strlen(BUNDLES_STAGING_FOLDER) + strlen(b->id) + 6;
    path = static_cast<char*>(WAllocator_Alloc(size));
    if (!path) code = -9;
    else snprintf(path, size, "%s/%s.svg", BUNDLES_STAGING_FOLDER, b->id);
  }
  if (code == 0) {
    FILE* file = nullptr;
    if (File_Open(&file, path, "wb") != 0) {
      OLOG_ERR(TAG, "icon: File_Open(\"%s\", \"wb\") failed", p(0, path));
      code = -10;
    } else {
      bool ok = File_WriteAll(file, bytes, n) == (int)n;
      if (File_Close(file) != 0) ok = false;
      if (!ok) {
        OLOG_ERR(TAG, "icon: File_WriteAll(\"%s\", %zu) failed", p(0, path), n);
        File_Remove(path);
        code = -11;
      }
    }
  }
  WAllocator_Free(bytes);
  json_decref(manifest);
  if (code != 0) {
    WAllocator_Free(path);
    return code;
  }
  b->iconPath = path;
  return 0;
}

json_t* s_GetIcon(Bundle* b) {
  BundlesPrintable p;
  if (!b->iconFile) {
    if (!b->iconPath) {
      int code = s_ExtractIcon(b);
      if (code != 0) return s_Failed(code);
    }
    int rc = kiteClient_OpenFile(b->iconPath, &b->iconFile);
    if (rc != 0 || !b->iconFile) {
      OLOG_ERR(TAG, "icon: kiteClient_OpenFile(\"%s\") failed: rc=%i", p(0, b->iconPath), rc);
      return s_Failed(rc != 0 ? rc : -1);
    }
  }
  return s_TransferState(b->iconFile);
}

json_t* s_GetBundle(Bundle* b) {
  BundlesPrintable p;
  if (!b->bundleFile) {
    int rc = kiteClient_OpenFile(b->path, &b->bundleFile);
    if (rc != 0 || !b->bundleFile) {
      OLOG_ERR(TAG, "bundle: kiteClient_OpenFile(\"%s\") failed: rc=%i", p(0, b->path), rc);
      return s_Failed(rc != 0 ? rc : -1);
    }
  }
  return s_TransferState(b->bundleFile);
}

// ---- the display order ----

json_t* s_List(void) {
  json_t* list = json_array();
  if (!list) return nullptr;
  size_t count = g_Bundles->bundles.count;
  uint8_t* listed = count ? static_cast<uint8_t*>(WAllocator_Calloc(count)) : nullptr;
  json_t* order = listed ? json_load_file(BUNDLES_ORDER_FILE, 0, nullptr) : nullptr;
  if (json_is_array(order)) {
    size_t i;
    json_t* entry;
    json_array_foreach(order, i, entry) {
      const char* id = json_string_value(entry);
      if (!id) continue;
      size_t k = 0;
      for (LinkedListNode* n = g_Bundles->bundles.first; n; n = n->next, k++) {
        Bundle* b = static_cast<Bundle*>(n->item);
        if (!listed[k] && strcmp(b->id, id) == 0) {
          listed[k] = 1;
          json_array_append_new(list, Bundle_ToSummaryJSON(b));
          break;
        }
      }
    }
  }
  json_decref(order);
  size_t k = 0;
  for (LinkedListNode* n = g_Bundles->bundles.first; n; n = n->next, k++) {
    if (!listed || !listed[k]) json_array_append_new(list, Bundle_ToSummaryJSON(static_cast<Bundle*>(n->item)));
  }
  WAllocator_Free(listed);
  return list;
}

int s_SetOrder(json_t* request, json_t** reply) {
  json_t* order = json_object_get(request, "order");
  if (!json_is_array(order)) return s_Refuse(reply, "Missing or invalid order array");
  Folder_Create(BUNDLES_FOLDER);
  char* text = json_dumps(order, JSON_INDENT(2));
  int rc = text ? File_WriteAtomic(BUNDLES_ORDER_FILE, text, (long)strlen(text)) : -1;
  JSON_FreeText(text);
  if (rc != 0) {
    OLOG_ERR(TAG, "setOrder: failed to write \"%s\"", BUNDLES_ORDER_FILE);
    return s_Refuse(reply, "Could not write order file");
  }
  *reply = json_pack("{s:b}", "ok", 1);
  return 0;
}

int s_Delete(Bundle* b, json_t** reply) {
  BundlesPrintable p;
  char id[64];
  snprintf(id, sizeof id, "%s", b->id);
  char path[512];
  bool hasPath = b->path && b->path[0];
  snprintf(path, sizeof path, "%s", hasPath ? b->path : "");
  Bundles_UnregisterLogicsAndRemove(b, 1);
  if (!hasPath) {
    OLOG_WRN(TAG, "delete: bundle %s has no path on record — nothing to unlink", p(0, id));
  } else if (File_Remove(path) != 0) {
    OLOG_ERR(TAG, "delete: File_Remove(\"%s\") failed: %s — the bundle will re-register on reboot", p(0, path),
             strerror(errno));
  } else {
    *reply = json_pack("{s:s}", "id", id);
    return 0;
  }
  *reply = json_pack("{s:s, s:s}", "error", "file_remove_failed", "path", path);
  return -1;
}

int s_Upload(json_t* request, json_t** reply, uint8_t mode) {
  const char* url = json_string_value(json_object_get(request, "url"));
  const char* id = s_IdOf(request);
  if (mode == BundleUpload_Mode_Create && (!url || !url[0])) return s_Refuse(reply, "Missing url");
  if (mode == BundleUpload_Mode_Update && (!url || !url[0] || !id || !id[0])) return s_Refuse(reply, "Missing id or url");
  BundleUpload* u = BundleUpload_FindByURL(url);
  if (!u) u = BundleUpload_CreateAndStart(url, mode, mode == BundleUpload_Mode_Update ? id : nullptr);
  if (!u) return s_Refuse(reply, "Upload init failed");
  *reply = BundleUpload_BuildResponse(u);
  return 0;
}

}  // namespace

void Bundles_ReleaseTransfer(kiteClientFile** slot) {
  if (!slot || !*slot) return;
  kiteClientFile* file = *slot;
  kiteClient_CloseFile(slot);
  if (file->holders.count == 0) {
    kiteClient_DequeueFile(file);
    kiteClientFile_DisposePtr(&file);
  }
}

json_t* Bundle_ToSummaryJSON(const Bundle* b) {
  json_t* authors = json_array();
  for (size_t i = 0; i < b->authorCount; i++) json_array_append_new(authors, json_string(b->authors[i]));
  auto text = [](const char* s) { return s ? s : ""; };
  return json_pack("{s:s, s:s, s:s, s:s, s:s, s:b, s:o}", "id", text(b->id), "name", text(b->name), "version",
                   text(b->version), "description", text(b->description), "entry", text(b->entry), "autostart",
                   b->autostart ? 1 : 0, "authors", authors ? authors : json_array());
}

BundleUpload* BundleUpload_FindByURL(const char* url) {
  if (!g_Bundles || !url) return nullptr;
  for (LinkedListNode* n = g_Bundles->uploads.first; n; n = n->next) {
    BundleUpload* u = static_cast<BundleUpload*>(n->item);
    if (strcmp(u->url, url) == 0) return u;
  }
  return nullptr;
}

BundleUpload* BundleUpload_CreateAndStart(const char* url, uint8_t mode, const char* targetId) {
  BundlesPrintable p;
  if (!g_Bundles || !url) return nullptr;
  if (Folder_Create(BUNDLES_STAGING_FOLDER) < 0) {
    OLOG_ERR(TAG, "upload: failed to create staging folder \"%s\"", BUNDLES_STAGING_FOLDER);
    return nullptr;
  }
  BundleUpload* u = static_cast<BundleUpload*>(WAllocator_Calloc(sizeof(BundleUpload)));
  if (!u) return nullptr;
  char staging[96];
  BundleUpload_StagingPath(url, staging, sizeof staging);
  u->url = strdup_(url);
  u->stagingPath = strdup_(staging);
  u->mode = mode;
  u->targetId = targetId ? strdup_(targetId) : nullptr;
  if (!u->url || !u->stagingPath || (targetId && !u->targetId) || LinkedList_AddLast(&g_Bundles->uploads, u) != 0) {
    BundleUpload_Dispose(u);
    return nullptr;
  }
  u->state = BundleUpload_State_Working;
  int rc = kiteClient_OpenFileForReceive(u->stagingPath, u->url, &u->file);
  if (rc != 0 || !u->file) {
    OLOG_ERR(TAG, "upload: kiteClient_OpenFileForReceive(\"%s\", \"%s\") failed: rc=%i", p(0, u->stagingPath),
             p(1, u->url), rc);
    s_Fail(u, rc != 0 ? rc : BUNDLES_UPLOAD_ERR_NO_DOWNLOAD);
  }
  return u;
}

json_t* BundleUpload_BuildResponse(const BundleUpload* u) {
  auto text = [](const char* s) { return s ? s : ""; };
  if (u->state == BundleUpload_State_Ready)
    return json_pack("{s:s, s:s, s:s, s:s}", "state", "ready", "id", text(u->resultId), "name", text(u->resultName),
                     "version", text(u->resultVersion));
  if (u->state == BundleUpload_State_Failed) return s_Failed(u->code);
  return s_Working(u->file ? u->file->progress : 0.0);
}

void BundleUpload_Install(BundleUpload* u) {
  BundlesPrintable p;
  int result = 0;
  char masterId[37];
  ComPublicKey* master = Bundles_LoadMasterKey(&result, masterId);
  if (!master) {
    OLOG_ERR(TAG, "upload: master public key (%s) unavailable (result=%i)", masterId, result);
    s_Fail(u, BUNDLES_UPLOAD_ERR_NO_MASTER);
    return;
  }
  char id[64];
  if (Bundles_PeekManifestIdentity(u->stagingPath, id, sizeof id, nullptr, 0) != 0) {
    OLOG_ERR(TAG, "upload: \"%s\" has no readable manifest identity", p(0, u->stagingPath));
    ComPublicKey_DisposePtr(&master);
    s_Fail(u, BUNDLES_UPLOAD_ERR_NO_IDENTITY);
    return;
  }
  if (u->mode == BundleUpload_Mode_Update) {
    if (!u->targetId || strcmp(u->targetId, id) != 0) {
      OLOG_ERR(TAG, "update: new bundle uuid %s does not match target %s", id, u->targetId ? p(0, u->targetId) : "(null)");
      ComPublicKey_DisposePtr(&master);
      s_Fail(u, BUNDLES_UPLOAD_ERR_OTHER_ID);
      return;
    }
    Bundle* old = Bundles_FindByID(id);
    if (!old) {
      ComPublicKey_DisposePtr(&master);
      s_Fail(u, BUNDLES_UPLOAD_ERR_NO_TARGET);
      return;
    }
    // The new file is checked before the old bundle goes, so a bad update keeps it.
    int checked = Bundles_VerifyFile(u->stagingPath, master);
    if (checked != 0) {
      ComPublicKey_DisposePtr(&master);
      s_Fail(u, checked);
      return;
    }
    char oldPath[512];
    snprintf(oldPath, sizeof oldPath, "%s", old->path ? old->path : "");
    Bundles_UnregisterLogicsAndRemove(old, 0);
    if (oldPath[0]) File_Remove(oldPath);
  } else if (Bundles_FindByID(id)) {
    OLOG_ERR(TAG, "create: bundle uuid %s already installed", id);
    ComPublicKey_DisposePtr(&master);
    s_Fail(u, BUNDLES_UPLOAD_ERR_INSTALLED);
    return;
  }
  char target[128];
  snprintf(target, sizeof target, "%s/%s.bundle", BUNDLES_FOLDER, id);
  if (File_Move(u->stagingPath, target) != 0) {
    OLOG_ERR(TAG, "upload: File_Move(\"%s\" -> \"%s\") failed", p(0, u->stagingPath), target);
    ComPublicKey_DisposePtr(&master);
    s_Fail(u, BUNDLES_UPLOAD_ERR_MOVE);
    return;
  }
  Bundles_ReleaseTransfer(&u->file);
  Bundle* installed = nullptr;
  int rc = Bundles_ProcessFile(target, master, &installed);
  ComPublicKey_DisposePtr(&master);
  if (rc != 0) {
    File_Remove(target);
    s_Fail(u, rc);
    return;
  }
  u->resultId = s_Copy(installed->id);
  u->resultName = s_Copy(installed->name);
  u->resultVersion = s_Copy(installed->version);
  u->state = BundleUpload_State_Ready;
}

void BundleUpload_Dispose(BundleUpload* u) {
  if (!u) return;
  Bundles_ReleaseTransfer(&u->file);
  if (u->stagingPath) File_Remove(u->stagingPath);
  WAllocator_Free(u->url);
  WAllocator_Free(u->stagingPath);
  WAllocator_Free(u->targetId);
  WAllocator_Free(u->resultId);
  WAllocator_Free(u->resultName);
  WAllocator_Free(u->resultVersion);
  WAllocator_Free(u);
}

void Bundles_UploadWorkTask(StateMachineTask* task, uint64_t now) {
  (void)task;
  (void)now;
  if (!g_Bundles) return;
  for (LinkedListNode* n = g_Bundles->uploads.first; n; n = n->next) {
    BundleUpload* u = static_cast<BundleUpload*>(n->item);
    if (u->state != BundleUpload_State_Working) continue;
    if (!u->file) {
      s_Fail(u, BUNDLES_UPLOAD_ERR_NO_DOWNLOAD);
      continue;
    }
    int32_t state = u->file->state;
    if (s_TransferFailed(state)) s_Fail(u, state);
    else if (state == KITEFILE_DONE || state == KITEFILE_DOWNLOADED) BundleUpload_Install(u);
  }
}

int Bundles_JSONMessageReceived(void* user, ComMessage* message, json_t* request, json_t** reply, uint64_t now) {
  (void)user;
  (void)now;
  if (!message || message->method.type != ComValue_Type_STRING || !g_Bundles) return 0;
  const char* method = reinterpret_cast<const char*>(message->method.value);
  int gate = OwnerTrust_GateChannelMethod(message, method, s_Permissions, "Bundles");
  if (gate != 0) return gate;
  if (strcmp(method, "list") == 0) {
    *reply = s_List();
    return 0;
  }
  if (strcmp(method, "setOrder") == 0) return s_SetOrder(request, reply);
  if (strcmp(method, "create") == 0) return s_Upload(request, reply, BundleUpload_Mode_Create);
  if (strcmp(method, "update") == 0) return s_Upload(request, reply, BundleUpload_Mode_Update);
  bool read = strcmp(method, "read") == 0, icon = strcmp(method, "getIcon") == 0,
       file = strcmp(method, "getBundle") == 0, remove = strcmp(method, "delete") == 0;
  if (!read && !icon && !file && !remove) return 0;
  const char* id = s_IdOf(request);
  if (!id) return s_Refuse(reply, "Missing id");
  Bundle* b = Bundles_FindByID(id);
  if (!b || (file && (!b->path || !b->path[0]))) return s_Refuse(reply, "Bundle not found");
  if (read) {
    json_t* summary = Bundle_ToSummaryJSON(b);
    json_object_set_new(summary, "path", json_string(b->path ? b->path : ""));
    *reply = summary;
    return 0;
  }
  if (icon) {
    *reply = s_GetIcon(b);
    return 0;
  }
  if (file) {
    *reply = s_GetBundle(b);
    return 0;
  }
  return s_Delete(b, reply);
}
