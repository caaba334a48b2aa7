// The checks of a bundle file and the parts of a bundle that need no service:
// the manifest identity, versions, digests and the page-point rewrite.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "Bundles/Bundles.h"
#include "Bundles/BundlesChannel.h"
#include "Bundles/BundlesInternal.h"
#include "OLog/OLog.h"
#include "WAllocator.h"
#include "uuid.h"
#include "wCom/Encryption/sha256.h"

#define TAG "Bundles"

void BundleCheck_Release(BundleCheck* c) {
  BundleZip_Close(&c->zip);
  WAllocator_Free(c->keyBytes);
  WAllocator_Free(c->manifestBytes);
  WAllocator_Free(c->signature);
  if (c->publisherSet) ComPublicKey_Dispose(&c->publisher);
  json_decref(c->manifest);
  json_decref(c->logicMap);
  json_decref(c->stash);
  *c = BundleCheck{};
}


namespace {

// One of the three signed members: 0, or the missing code, or the too-large code.
int s_Member(BundleCheck* c, const char* path, const char* name, uint64_t cap, uint8_t** bytes, size_t* size,
             int missingCode, int largeCode) {
  BundlesPrintable p;
  int rc = BundleZip_ExtractByName(c->zip, name, cap, bytes, size);
  if (rc == 0) return 0;
  if (rc == BUNDLEZIP_ERR_TOO_LARGE) {
    OLOG_ERR(TAG, "bundle \"%s\": %s is larger than the limit of %llu bytes", p(0, path), name, (unsigned long long)cap);
    return largeCode;
  }
  if (rc == BUNDLEZIP_ERR_NOMEM) return BUNDLES_PROCESS_ERR_NOMEM;
  // A member whose data do not match its directory entry counts as missing.
  if (rc == BUNDLEZIP_ERR_READ) OLOG_ERR(TAG, "bundle \"%s\": failed to extract \"%s\"", p(0, path), name);
  else OLOG_ERR(TAG, "bundle \"%s\": missing %s", p(0, path), name);
  return missingCode;
}

bool s_IsUuidPrefix(const char* point) {
  const char* dot = strchr(point, '.');
  size_t n = dot ? (size_t)(dot - point) : strlen(point);
  if (n > 36) return false;
  char prefix[37];
  memcpy(prefix, point, n);
  prefix[n] = 0;
  ::uuid u;
  return uuid_tryParse(&u, prefix) == 1;
}

void s_RewritePoint(const char* bundleId, json_t* element, json_t* logicMap) {
  BundlesPrintable p;
  json_t* node = json_object_get(element, "point");
  const char* point = json_string_value(node);
  if (!point || !point[0] || s_IsUuidPrefix(point)) return;
  size_t length = strlen(point);
  const char* bestKey = nullptr;
  const char* bestId = nullptr;
  size_t best = 0;
  const char* key;
  json_t* value;
  json_object_foreach(logicMap, key, value) {
    if (!json_is_string(value)) continue;
    size_t k = strlen(key);
    if (length > k + 1 && strncmp(point, key, k) == 0 && point[k] == '.' && (!bestKey || k > best)) {
      bestKey = key;
      bestId = json_string_value(value);
      best = k;
    }
  }
  if (!bestKey || !bestId[0]) {
    OLOG_WRN(TAG, "bundle %s: .oled point '%s' — no .logic named matching its prefix in this bundle; value will render placeholder",
             p(0, bundleId), p(1, point));
    return;
  }
  size_t size = strlen(bestId) + 1 + (length - best - 1) + 1;
  char* text = static_cast<char*>(WAllocator_Alloc(size));
  json_t* replaced = text ? (snprintf(text, size, "%s.%s", bestId, point + best + 1), json_string(text)) : nullptr;
  WAllocator_Free(text);
  if (!replaced || json_object_set_new(element, "point", replaced) != 0)
    OLOG_ERR(TAG, "bundle %s: OOM resolving .oled point '%s'", p(0, bundleId), p(1, point));
}

}  // namespace

// Steps 1 to 11: the archive, both signatures, the manifest and its "files".
int BundleCheck_Run(const char* path, ComPublicKey* master, BundleCheck* c) {
  BundlesPrintable p;
  if (!master || !ComPublicKey_IsValid(master)) return BUNDLES_PROCESS_ERR_NO_MASTER;
  if (BundleZip_Open(path, &c->zip) != 0) {
    OLOG_ERR(TAG, "bundle \"%s\": mz_zip_reader_init_file failed", p(0, path));
    return BUNDLES_PROCESS_ERR_OPEN;
  }
  c->logicMap = json_object();
  c->stash = json_array();
  if (!c->logicMap || !c->stash) return BUNDLES_PROCESS_ERR_NOMEM;
  int rc = s_Member(c, path, "publickey.cpk", COMPUBLICKEY_RECORD_MAX, &c->keyBytes, &c->keySize,
                    BUNDLES_PROCESS_ERR_NO_KEY, BUNDLES_PROCESS_ERR_KEY_READ);
  if (rc == 0)
    rc = s_Member(c, path, "manifest.json", BUNDLES_MEMBER_MAX, &c->manifestBytes, &c->manifestSize,
                  BUNDLES_PROCESS_ERR_NO_MANIFEST, BUNDLES_PROCESS_ERR_PARSE);
  if (rc == 0)
    rc = s_Member(c, path, "signature.bin", BUNDLES_SIGNATURE_MAX, &c->signature, &c->signatureSize,
                  BUNDLES_PROCESS_ERR_NO_SIGNATURE, BUNDLES_PROCESS_ERR_SIGNATURE);
  if (rc != 0) return rc;
  if (ComPublicKey_Initialize(&c->publisher, NULL, 0) < 0) {
    OLOG_ERR(TAG, "bundle \"%s\": ComPublicKey_Initialize failed", p(0, path));
    return BUNDLES_PROCESS_ERR_KEY_SETUP;
  }
  c->publisherSet = true;
  size_t length = c->keySize;
  rc = ComPublicKey_FromBytes(&c->publisher, c->keyBytes, &length);
  if (rc < 0 || !ComPublicKey_IsValid(&c->publisher)) {
    OLOG_ERR(TAG, "bundle \"%s\": ComPublicKey_FromBytes failed: %i", p(0, path), rc);
    return BUNDLES_PROCESS_ERR_KEY_READ;
  }
  if (!c->publisher.isSigned) {
    OLOG_ERR(TAG, "bundle \"%s\": publisher key is not signed by the OvexSystem master key", p(0, path));
    return BUNDLES_PROCESS_ERR_KEY_UNSIGNED;
  }
  if (ComPublicKey_Verify(&c->publisher, ComPublicKey_GetKey(master)) != 0 || !c->publisher.isVerified) {
    OLOG_ERR(TAG, "bundle \"%s\": publisher key failed verification against OvexSystem master key", p(0, path));
    return BUNDLES_PROCESS_ERR_KEY_VERIFY;
  }
  if (c->publisher.keyType == ComKey_KeyType_Device) {
    OLOG_ERR(TAG, "bundle \"%s\": publisher key is a device certificate (key type 1) - refused", p(0, path));
    return BUNDLES_PROCESS_ERR_KEY_VERIFY;
  }
  if (ComKey_VerifySignature(ComPublicKey_GetKey(&c->publisher), c->manifestBytes, c->manifestSize, c->signature,
                             c->signatureSize) != 0) {
    OLOG_ERR(TAG, "bundle \"%s\": manifest.json signature verification failed", p(0, path));
    return BUNDLES_PROCESS_ERR_SIGNATURE;
  }
  json_error_t error;
  c->manifest = json_loadb(reinterpret_cast<const char*>(c->manifestBytes), c->manifestSize, 0, &error);
  if (!c->manifest) {
    OLOG_ERR(TAG, "bundle \"%s\": manifest.json parse failed at line %i: %s", p(0, path), error.line,
             p(1, error.text));
    return BUNDLES_PROCESS_ERR_PARSE;
  }
  c->files = json_object_get(c->manifest, "files");
  if (!json_is_array(c->files)) {
    OLOG_ERR(TAG, "bundle \"%s\": manifest.json missing files[]", p(0, path));
    return BUNDLES_PROCESS_ERR_NO_FILES;
  }
  return 0;
}


void Bundles_RewritePagePoints(const char* bundleId, json_t* page, json_t* logicMap) {
  json_t* elements = json_object_get(page, "elements");
  size_t i;
  json_t* element;
  json_array_foreach(elements, i, element) {
    if (json_is_object(element)) s_RewritePoint(bundleId, element, logicMap);
  }
}

int Bundles_VerifyFile(const char* path, ComPublicKey* master) {
  BundleCheck c;
  int rc = BundleCheck_Run(path, master, &c);
  BundleCheck_Release(&c);
  return rc;
}

int Bundles_PeekManifestIdentity(const char* path, char* id, size_t idSize, char* version, size_t versionSize) {
  if (id && idSize) id[0] = 0;
  if (version && versionSize) version[0] = 0;
  if (!path) return -1;
  BundleZip* zip = nullptr;
  if (BundleZip_Open(path, &zip) != 0) return -2;
  uint8_t* bytes = nullptr;
  size_t n = 0;
  int rc = BundleZip_ExtractByName(zip, "manifest.json", BUNDLES_MEMBER_MAX, &bytes, &n);
  BundleZip_Close(&zip);
  if (rc == BUNDLEZIP_ERR_MISSING || rc == BUNDLEZIP_ERR_NOMEM) return -3;
  if (rc != 0) return -4;  // too large or unreadable: not a manifest that parses
  json_t* manifest = json_loadb(reinterpret_cast<const char*>(bytes), n, 0, nullptr);
  WAllocator_Free(bytes);
  if (!manifest) return -4;
  const char* u = json_string_value(json_object_get(manifest, "uuid"));
  if (!u || !u[0] || uuid_Validate(u) != 1) {
    json_decref(manifest);
    return -5;
  }
  if (id && idSize) snprintf(id, idSize < 64 ? idSize : 64, "%s", u);
  if (version && versionSize) {
    const char* v = json_string_value(json_object_get(manifest, "version"));
    snprintf(version, versionSize < 32 ? versionSize : 32, "%s", v ? v : "");
  }
  json_decref(manifest);
  return 0;
}

int Bundles_CompareVersions(const char* a, const char* b) {
  int x[3] = {0, 0, 0}, y[3] = {0, 0, 0};
  if (a) sscanf(a, "%d.%d.%d", &x[0], &x[1], &x[2]);
  if (b) sscanf(b, "%d.%d.%d", &y[0], &y[1], &y[2]);
  for (int i = 0; i < 3; i++) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}


bool Bundles_DigestMatches(const char* expected, const uint8_t* bytes, size_t n, char got[65]) {
  sha256_hex(bytes, n, got);
  return expected && strlen(expected) == 64 && strcasecmp(expected, got) == 0;
}

const char* Bundles_ListedDigest(json_t* files, const char* member) {
  size_t i;
  json_t* f;
  json_array_foreach(files, i, f) {
    const char* path = json_string_value(json_object_get(f, "path"));
    if (path && strcmp(path, member) == 0) {
      const char* d = json_string_value(json_object_get(f, "sha256"));
      return d ? d : "";
    }
  }
  return nullptr;
}

ComPublicKey* Bundles_LoadMasterKey(int* result, char idText[37]) {
  uint8_t id[16];
  ComPublicKey_GetMasterUUID(id);
  uuid_ToString(id, idText);
  ComPublicKey* master = nullptr;
  *result = ComPublicKey_InitializePtr(idText, 0, &master);
  if (*result > 0 && master && ComPublicKey_IsValid(master)) return master;
  ComPublicKey_DisposePtr(&master);
  return nullptr;
}

uint64_t Bundles_Fnv1a64(const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

int BundleUpload_StagingPath(const char* url, char* out, size_t size) {
  return snprintf(out, size, "%s/upload-%016llx.bundle", BUNDLES_STAGING_FOLDER,
                  (unsigned long long)Bundles_Fnv1a64(url, strlen(url)));
}
