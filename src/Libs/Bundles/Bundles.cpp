// The bundle registry: the start-up scan, the checks and the registration of a
// bundle's assets (see Bundles.h).
#include "Bundles/Bundles.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "Bundles/BundlesChannel.h"
#include "Bundles/BundlesInternal.h"
#include "CoreCalls.h"
#include "File.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "Logics/LogicsService.h"
#include "OLog/OLog.h"
#include "Quellix/Oled/OledService.h"
#include "StateMachineWorker.h"
#include "WAllocator.h"
#include "WasmMcu/WasmMcuService.h"
#include "strlib.h"
#include "uuid.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Encryption/ComPublicKey.h"

#define TAG "Bundles"

Bundles* g_Bundles = NULL;
StateMachineTask* g_Bundles_UploadTask = NULL;

namespace {

char* s_Text(json_t* object, const char* key, bool* failed) {
  const char* value = json_string_value(json_object_get(object, key));
  char* copy = strdup_(value ? value : "");
  if (!copy) *failed = true;
  return copy;
}

void s_Authors(Bundle* b, json_t* manifest) {
  json_t* list = json_object_get(manifest, "authors");
  if (!json_is_array(list)) return;
  size_t n = 0;
  for (size_t i = 0; i < json_array_size(list); i++) {
    const char* a = json_string_value(json_array_get(list, i));
    if (a && a[0]) n++;
  }
  if (n == 0) return;
  b->authors = static_cast<char**>(WAllocator_Calloc(n * sizeof(char*)));
  if (!b->authors) {
    OLOG_ERR(TAG, "authors: allocation failed for %zu entries — bundle keeps no authors", n);
    return;
  }
  for (size_t i = 0; i < json_array_size(list); i++) {
    const char* a = json_string_value(json_array_get(list, i));
    if (!a || !a[0]) continue;
    char* copy = strdup_(a);
    if (!copy) {
      OLOG_ERR(TAG, "authors: strdup_ failed at entry %zu — bundle keeps no authors", b->authorCount);
      for (size_t k = 0; k < b->authorCount; k++) WAllocator_Free(b->authors[k]);
      WAllocator_Free(b->authors);
      b->authors = nullptr;
      b->authorCount = 0;
      return;
    }
    b->authors[b->authorCount++] = copy;
  }
}

// Step 12: the record from the manifest; NULL without memory.
Bundle* s_NewBundle(const char* path, json_t* manifest) {
  Bundle* b = static_cast<Bundle*>(WAllocator_Calloc(sizeof(Bundle)));
  if (!b) return nullptr;
  LinkedList_Initialize(&b->logicIds);
  bool failed = false;
  b->id = s_Text(manifest, "uuid", &failed);
  b->name = s_Text(manifest, "name", &failed);
  b->version = s_Text(manifest, "version", &failed);
  b->description = s_Text(manifest, "description", &failed);
  b->entry = s_Text(manifest, "entry", &failed);
  b->path = strdup_(path);
  if (!b->path) failed = true;
  b->autostart = json_is_true(json_object_get(manifest, "autostart")) ? 1 : 0;
  if (failed) {
    Bundle_Dispose(b);
    return nullptr;
  }
  s_Authors(b, manifest);
  return b;
}

// The member's file name without folder and extension, cut to 255 characters.
void s_Stem(const char* member, char out[256]) {
  const char* slash = strrchr(member, '/');
  snprintf(out, 256, "%s", slash ? slash + 1 : member);
  char* dot = strrchr(out, '.');
  if (dot) *dot = 0;
}

bool s_EndsWith(const char* name, const char* ending) {
  size_t n = strlen(name), m = strlen(ending);
  return n >= m && strcasecmp(name + n - m, ending) == 0;
}

enum class Kind { None, Font, Page, Wasm, Logic };

Kind s_Kind(const char* name) {
  if (s_EndsWith(name, ".font")) return Kind::Font;
  if (s_EndsWith(name, ".oled")) return Kind::Page;
  if (s_EndsWith(name, ".wasm")) return Kind::Wasm;
  if (s_EndsWith(name, ".logic")) return Kind::Logic;
  return Kind::None;
}

const char* s_KindText(Kind k) {
  switch (k) {
    case Kind::Font: return ".font";
    case Kind::Page: return ".oled";
    case Kind::Wasm: return ".wasm";
    default: return ".logic";
  }
}

json_t* s_ParseAsset(const char* path, const char* member, const uint8_t* bytes, size_t n) {
  BundlesPrintable p;
  json_error_t error;
  json_t* tree = json_loadb(reinterpret_cast<const char*>(bytes), n, 0, &error);
  if (!tree)
    OLOG_ERR(TAG, "bundle \"%s\": failed to parse \"%s\" as JSON at line %i: %s", p(0, path), p(1, member), error.line,
             p(2, error.text));
  return tree;
}

const char* s_NonEmpty(json_t* object, const char* key) {
  const char* v = json_string_value(json_object_get(object, key));
  return v && v[0] ? v : nullptr;
}

void s_Logic(Bundle* b, BundleCheck* c, const char* member, const uint8_t* bytes, size_t n) {
  BundlesPrintable p;
  json_t* program = s_ParseAsset(b->path, member, bytes, n);
  if (!program) return;
  const char* id = s_NonEmpty(program, "id");
  char stem[256];
  s_Stem(member, stem);
  if (!id) {
    OLOG_ERR(TAG, "bundle \"%s\": logic \"%s\" missing required id", p(0, b->path), p(1, member));
  } else {
    const char* name = s_NonEmpty(program, "name");
    if (!name) name = stem[0] ? stem : nullptr;
    if (!name) {
      OLOG_ERR(TAG, "bundle \"%s\": logic \"%s\" has empty name and unusable filename", p(0, b->path), p(1, member));
    } else if (LogicsService_RegisterLogic(id, name, program) != 0) {
      OLOG_ERR(TAG, "bundle \"%s\": failed to register \"%s\"", p(0, b->path), p(1, member));
    } else {
      char* copy = strdup_(id);
      if (!copy || LinkedList_AddLast(&b->logicIds, copy) != 0) {
        // Not recorded, so not removed with the bundle: take it back now.
        WAllocator_Free(copy);
        LogicsService_UnregisterLogic(id, 0);
        OLOG_ERR(TAG, "bundle \"%s\": failed to register \"%s\"", p(0, b->path), p(1, member));
      } else if (stem[0] && !json_object_get(c->logicMap, stem)) {
        json_object_set_new(c->logicMap, stem, json_string(id));
      }
    }
  }
  json_decref(program);
}

void s_Page(Bundle* b, BundleCheck* c, const char* member, const uint8_t* bytes, size_t n) {
  BundlesPrintable p;
  json_t* page = s_ParseAsset(b->path, member, bytes, n);
  if (!page) return;
  if (!s_NonEmpty(page, "id"))
    OLOG_ERR(TAG, "bundle \"%s\": page \"%s\" missing required id", p(0, b->path), p(1, member));
  else if (json_array_append(c->stash, page) != 0)
    OLOG_ERR(TAG, "bundle \"%s\": failed to stash page \"%s\" for deferred registration", p(0, b->path),
             p(1, member));
  json_decref(page);
}

// Step 15, one member.
void s_Asset(Bundle* b, BundleCheck* c, uint64_t index, const BundleZipEntry* e) {
  BundlesPrintable p;
  Kind kind = s_Kind(e->name);
  if (kind == Kind::None) return;
  const char* expected = Bundles_ListedDigest(c->files, e->name);
  if (!expected) {
    OLOG_ERR(TAG, "bundle \"%s\": %s file \"%s\" not listed in manifest", p(0, b->path), s_KindText(kind),
             p(1, e->name));
    return;
  }
  if (kind == Kind::Wasm && e->size > BUNDLES_WASM_MAX) {
    OLOG_WRN(TAG, "bundle \"%s\": .wasm file \"%s\" is %llu bytes, over this controller's module limit of %u; left alone",
             p(0, b->path), p(1, e->name), (unsigned long long)e->size, BUNDLES_WASM_MAX);
    return;
  }
  if (e->size > BUNDLES_MEMBER_MAX) {
    OLOG_ERR(TAG, "bundle \"%s\": \"%s\" is %llu bytes, over the limit of %u; skipped", p(0, b->path), p(1, e->name),
             (unsigned long long)e->size, BUNDLES_MEMBER_MAX);
    return;
  }
  uint8_t* bytes = nullptr;
  size_t n = 0;
  if (BundleZip_Extract(c->zip, index, BUNDLES_MEMBER_MAX, &bytes, &n) != 0) {
    OLOG_ERR(TAG, "bundle \"%s\": failed to extract \"%s\"", p(0, b->path), p(1, e->name));
    return;
  }
  char got[65];
  if (!Bundles_DigestMatches(expected, bytes, n, got)) {
    OLOG_ERR(TAG, "bundle \"%s\": sha256 mismatch for \"%s\" (expected %s, got %s)", p(0, b->path), p(1, e->name),
             p(2, expected), got);
    WAllocator_Free(bytes);
    return;
  }
  switch (kind) {
    case Kind::Font: {
      char font[256];
      s_Stem(e->name, font);
      if (!font[0])
        OLOG_ERR(TAG, "bundle \"%s\": .font \"%s\" yields an empty name", p(0, b->path), p(1, e->name));
      else if (OledService_RegisterFont(b->id, font, bytes, n) != 0)
        OLOG_ERR(TAG, "bundle \"%s\": failed to register font \"%s\"", p(0, b->path), p(1, font));
      break;
    }
    case Kind::Page: s_Page(b, c, e->name, bytes, n); break;
    case Kind::Wasm: WasmMcuService_RegisterModule(b->id, e->name, bytes, n); break;
    case Kind::Logic: s_Logic(b, c, e->name, bytes, n); break;
    default: break;
  }
  WAllocator_Free(bytes);
}

void s_FreeTexts(LinkedList* list) {
  char* text;
  while ((text = static_cast<char*>(LinkedList_RemoveFirst(list))) != nullptr) WAllocator_Free(text);
  LinkedList_Dispose(list);
}

}  // namespace

int Bundles_ProcessFile(const char* path, ComPublicKey* master, Bundle** out) {
  BundlesPrintable p;
  if (out) *out = nullptr;
  BundleCheck c;
  int rc = BundleCheck_Run(path, master, &c);
  if (rc != 0) {
    BundleCheck_Release(&c);
    return rc;
  }
  Bundle* b = s_NewBundle(path, c.manifest);
  if (!b) {
    BundleCheck_Release(&c);
    return BUNDLES_PROCESS_ERR_NOMEM;
  }
  ::uuid u;
  if (!b->id[0] || uuid_tryParse(&u, b->id) != 1) {
    OLOG_ERR(TAG, "bundle \"%s\": manifest missing required uuid", p(0, path));
    Bundle_Dispose(b);
    BundleCheck_Release(&c);
    return BUNDLES_PROCESS_ERR_NO_UUID;
  }
  if (Bundles_FindByID(b->id)) {
    OLOG_ERR(TAG, "bundle \"%s\": id %s already installed", p(0, path), p(1, b->id));
    Bundle_Dispose(b);
    BundleCheck_Release(&c);
    return BUNDLES_PROCESS_ERR_DUPLICATE;
  }
  uint64_t count = BundleZip_Count(c.zip);
  for (uint64_t i = 0; i < count; i++) {
    BundleZipEntry e;
    if (BundleZip_Stat(c.zip, i, &e) != 0 || e.isDirectory) continue;
    s_Asset(b, &c, i, &e);
  }
  size_t i;
  json_t* page;
  json_array_foreach(c.stash, i, page) {
    Bundles_RewritePagePoints(b->id, page, c.logicMap);
    if (OledService_RegisterPage(b->id, page) != 0)
      OLOG_ERR(TAG, "bundle \"%s\": failed to register deferred page #%zu", p(0, path), i);
  }
  BundleCheck_Release(&c);
  if (!g_Bundles || LinkedList_AddLast(&g_Bundles->bundles, b) != 0) {
    // Registered but not recorded: take the assets back so that nothing is orphaned.
    OledService_UnregisterBundle(b->id);
    WasmMcuService_UnregisterBundle(b->id, 0);
    for (LinkedListNode* n = b->logicIds.first; n; n = n->next)
      LogicsService_UnregisterLogic(static_cast<const char*>(n->item), 0);
    Bundle_Dispose(b);
    return BUNDLES_PROCESS_ERR_NOMEM;
  }
  if (out) *out = b;
  return 0;
}

Bundle* Bundles_FindByID(const char* id) {
  if (!g_Bundles || !id) return nullptr;
  for (LinkedListNode* n = g_Bundles->bundles.first; n; n = n->next) {
    Bundle* b = static_cast<Bundle*>(n->item);
    if (strcmp(b->id, id) == 0) return b;
  }
  return nullptr;
}

void Bundle_Dispose(Bundle* b) {
  if (!b) return;
  Bundles_ReleaseTransfer(&b->iconFile);
  Bundles_ReleaseTransfer(&b->bundleFile);
  if (b->iconPath) File_Remove(b->iconPath);
  for (size_t i = 0; i < b->authorCount; i++) WAllocator_Free(b->authors[i]);
  WAllocator_Free(b->authors);
  s_FreeTexts(&b->logicIds);
  WAllocator_Free(b->id);
  WAllocator_Free(b->name);
  WAllocator_Free(b->version);
  WAllocator_Free(b->description);
  WAllocator_Free(b->entry);
  WAllocator_Free(b->path);
  WAllocator_Free(b->iconPath);
  WAllocator_Free(b);
}

void Bundles_UnregisterLogicsAndRemove(Bundle* b, int deleteFlag) {
  if (!b) return;
  OledService_UnregisterBundle(b->id);
  WasmMcuService_UnregisterBundle(b->id, deleteFlag);
  for (LinkedListNode* n = b->logicIds.first; n; n = n->next)
    LogicsService_UnregisterLogic(static_cast<const char*>(n->item), deleteFlag);
  if (g_Bundles) LinkedList_Remove(&g_Bundles->bundles, b);
  Bundle_Dispose(b);
}

int Bundles_ScanFolder(ComPublicKey* master) {
  FolderIterator it;
  if (Folder_Open(&it, BUNDLES_FOLDER) != 0) {
    OLOG_ERR(TAG, "tinydir_open failed for \"%s\"", BUNDLES_FOLDER);
    return -1;
  }
  // Names are read first: an install below uses the shared path buffer.
  LinkedList names;
  LinkedList_Initialize(&names);
  for (; Folder_HasNext(&it); Folder_Next(&it)) {
    FolderItem item;
    if (Folder_ReadItem(&it, &item) != 0 || item.isDir || !s_EndsWith(item.name, ".bundle")) continue;
    if (strlen(item.name) >= 256 || strlen(BUNDLES_FOLDER) + 1 + strlen(item.name) >= 4096) continue;
    char* path = static_cast<char*>(WAllocator_Alloc(strlen(BUNDLES_FOLDER) + strlen(item.name) + 2));
    if (!path) continue;
    sprintf(path, "%s/%s", BUNDLES_FOLDER, item.name);
    if (LinkedList_AddLast(&names, path) != 0) WAllocator_Free(path);
  }
  Folder_Close(&it);
  for (LinkedListNode* n = names.first; n; n = n->next) {
    Bundles_ProcessFile(static_cast<const char*>(n->item), master, nullptr);  // a refusal logs its own line
  }
  s_FreeTexts(&names);
  return 0;
}

int Bundles_Initialize(void) {
  if (g_Bundles) return 1;
  Bundles* registry = static_cast<Bundles*>(WAllocator_Calloc(sizeof(Bundles)));
  if (!registry) return -1;
  LinkedList_Initialize(&registry->bundles);
  LinkedList_Initialize(&registry->uploads);
  g_Bundles = registry;
  g_Bundles_UploadTask = StateMachineWorker_CreateTask(registry, Bundles_UploadWorkTask, "Bundles", "uploads");
  if (!g_Bundles_UploadTask) OLOG_ERR(TAG, "StateMachineWorker_CreateTask(Bundles/uploads) failed - uploads never install");
  int result = 0;
  char idText[37];
  ComPublicKey* master = Bundles_LoadMasterKey(&result, idText);
  if (master) {
    Folder_Create(BUNDLES_FOLDER);
    Bundles_ScanFolder(master);
    ComPublicKey_DisposePtr(&master);
  } else {
    OLOG_ERR(TAG, "Master public key (%s) unavailable (result=%i) — .bundle ingest disabled this boot", idText, result);
  }
  ComValue channel;
  ComValue_Parse("STRING(Bundles)", &channel);
  int rc = CoreCalls_SpawnSession(&channel, BUNDLES_SESSION_TYPE, &registry->session);
  if (rc != 0 || !registry->session) {
    OLOG_ERR(TAG, "OvexCore_SpawnSession(%s): %i", "STRING(Bundles)", rc);
  } else {
    memset(&registry->session->handlers, 0, sizeof(registry->session->handlers));
    registry->session->handlers.user = registry;
    registry->session->handlers.JSONReceived = Bundles_JSONMessageReceived;
  }
  return 0;
}

void Bundles_Dispose(void) {
  Bundles* registry = g_Bundles;
  if (!registry) return;
  if (g_Bundles_UploadTask) StateMachineWorker_DeleteTask(g_Bundles_UploadTask);
  g_Bundles_UploadTask = nullptr;
  CoreCalls_UnSpawnSession(&registry->session);
  Bundle* b;
  while ((b = static_cast<Bundle*>(LinkedList_RemoveFirst(&registry->bundles))) != nullptr) Bundle_Dispose(b);
  BundleUpload* u;
  while ((u = static_cast<BundleUpload*>(LinkedList_RemoveFirst(&registry->uploads))) != nullptr)
    BundleUpload_Dispose(u);
  LinkedList_Dispose(&registry->bundles);
  LinkedList_Dispose(&registry->uploads);
  WAllocator_Free(registry);
  g_Bundles = nullptr;
}

// ---- the factory seed ----

namespace {

int s_SeedFail(int code, const char* text) {
  OLOG_ERR(TAG, "factory default: %s", text);
  File_Remove(BUNDLES_FACTORY_STAGING);
  return code;
}

// 1 when the marker names this uuid with a version not lower than the staged one.
bool s_MarkerCovers(const char* id, const char* version) {
  json_t* marker = json_load_file(BUNDLES_FACTORY_FILE, 0, nullptr);
  const char* u = json_string_value(json_object_get(marker, "uuid"));
  const char* v = json_string_value(json_object_get(marker, "version"));
  bool covers = u && strcmp(u, id) == 0 && Bundles_CompareVersions(v, version) >= 0;
  json_decref(marker);
  return covers;
}

bool s_InstalledCovers(const char* path, const char* version) {
  FILE* f = nullptr;
  if (File_Open(&f, path, "rb") != 0) return false;
  long size = File_GetSize(f);
  File_Close(f);
  if (size <= 0) return false;
  char id[64], v[32];
  return Bundles_PeekManifestIdentity(path, id, sizeof id, v, sizeof v) == 0 && Bundles_CompareVersions(v, version) >= 0;
}

}  // namespace

int Bundles_SeedFactoryDefault(const uint8_t* bytes, size_t length) {
  if (!bytes || length == 0) {
    OLOG_ERR(TAG, "factory default: no bytes");
    return -1;
  }
  if (Folder_Create(BUNDLES_FOLDER) < 0) {
    OLOG_ERR(TAG, "factory default: could not create \"%s\"", BUNDLES_FOLDER);
    return -2;
  }
  if (Folder_Create(BUNDLES_STAGING_FOLDER) < 0) {
    OLOG_ERR(TAG, "factory default: could not create \"%s\"", BUNDLES_STAGING_FOLDER);
    return -3;
  }
  FILE* f = nullptr;
  if (File_Open(&f, BUNDLES_FACTORY_STAGING, "wb") != 0) {
    OLOG_ERR(TAG, "factory default: could not open \"%s\"", BUNDLES_FACTORY_STAGING);
    return -4;
  }
  bool written = File_WriteAll(f, bytes, length) == (int)length;
  if (File_Close(f) != 0) written = false;
  if (!written) return s_SeedFail(-5, "short write of the staged bundle");
  char id[64], version[32];
  if (Bundles_PeekManifestIdentity(BUNDLES_FACTORY_STAGING, id, sizeof id, version, sizeof version) != 0)
    return s_SeedFail(-6, "the staged bundle has no readable manifest identity");
  char target[128];
  snprintf(target, sizeof target, "%s/%s.bundle", BUNDLES_FOLDER, id);
  if (s_MarkerCovers(id, version) || s_InstalledCovers(target, version)) {
    File_Remove(BUNDLES_FACTORY_STAGING);
    return 1;
  }
  if (File_Move(BUNDLES_FACTORY_STAGING, target) != 0) return s_SeedFail(-7, "could not move the staged bundle");
  json_t* marker = json_pack("{s:s, s:s}", "uuid", id, "version", version);
  char* text = marker ? json_dumps(marker, JSON_INDENT(2)) : nullptr;
  json_decref(marker);
  if (!text || File_WriteAtomic(BUNDLES_FACTORY_FILE, text, (long)strlen(text)) != 0)
    OLOG_WRN(TAG, "factory default: could not write \"%s\" — the seed will run again next boot", BUNDLES_FACTORY_FILE);
  JSON_FreeText(text);
  return 0;
}
