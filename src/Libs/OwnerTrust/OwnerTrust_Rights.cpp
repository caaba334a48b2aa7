// Root ACL, canonical form, group ACLs with their file, and rights chains.
#include "OwnerTrust/OwnerTrust_Rights.h"

#include <errno.h>
#include <jansson.h>
#include <string.h>
#include <sys/stat.h>

#include "File.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/Rights.h"
#include "WAllocator.h"
#include "portability.h"

static const char* const TAG = "OwnerTrust";

static const char* const s_GroupNames[RIGHTS_GROUP_COUNT] = {"devices", "processes", "services"};

// Stands in for a group whose file exists but has not loaded: it denies every
// operation to everyone, so only owners (decided before any chain) pass.
static const char s_GroupUnavailableAcl[] = "00000000-0000-0000-0000-000000000000#XXXXX;";

#define GROUPS_RETRY_FIRST_MS 5000u
#define GROUPS_RETRY_MAX_MS 300000u

static struct {
  char* acl[RIGHTS_GROUP_COUNT];
  uint8_t loaded;
  uint8_t unavailable;  // the file exists but did not load
  uint64_t retryAt;     // monotonic ms of the next load attempt
  uint32_t retryDelay;
} s_Groups;

const char* OwnerTrust_Rights_RootAcl(void) {
  const uint8_t* bytes = NULL;
  uint16_t length = 0;
  OwnerTrust_GetRights(&bytes, &length);
  if (bytes == NULL || length == 0 || bytes[length - 1] != 0) return NULL;
  return (const char*)bytes;
}

int OwnerTrust_Rights_MatchChain(const uuid* signer, int op, const RightsChain* chain) {
  if (signer == NULL || uuid_IsEmpty(signer)) return 0;
  if (chain == NULL) return 1;
  int result = 1;
  int n = chain->count < RIGHTSCHAIN_MAX ? chain->count : RIGHTSCHAIN_MAX;
  for (int i = 0; i < n; i++) {
    const char* acl = chain->acl[i];
    if (acl == NULL || acl[0] == 0) continue;
    int r = Rights_Match(signer, acl, op);
    if (r == 0) return 0;
    if (r == 2) result = 2;
  }
  return result;
}

int OwnerTrust_Rights_Canonicalize(const char* text, char** out) {
  if (out == NULL) return -1;
  *out = NULL;
  if (text != NULL && strlen(text) >= RIGHTS_MAX_LENGTH) return -2;
  char* result = (char*)WAllocator_Alloc(RIGHTS_MAX_LENGTH);
  if (result == NULL) return -3;
  result[0] = 0;
  const char* p = text;
  uuid id;
  char slots[6];
  while (p != NULL && (p = Rights_GetNext(p, &id, slots)) != NULL) {
    for (int i = 0; i < RIGHTS_OP_COUNT; i++) {
      char c = slots[i];
      if (c != Rights_OpLetters[i] && c != 'X' && c != '!') {
        OLOG_WRN(TAG, "Rights refused: malformed permission slot in the ACL");
        WAllocator_Free(result);
        return -1;
      }
    }
    if (Rights_Set(result, RIGHTS_MAX_LENGTH, id.text, slots) != 0) {
      WAllocator_Free(result);
      return -2;
    }
  }
  *out = result;
  return 0;
}

int OwnerTrust_Rights_SetString(const char* text) {
  char* canonical = NULL;
  int rc = OwnerTrust_Rights_Canonicalize(text, &canonical);
  if (rc != 0) {
    if (rc == -1) OLOG_WRN(TAG, "SetRights refused: malformed ACL");
    return rc;
  }
  size_t length = strlen(canonical);
  rc = length == 0 ? OwnerTrust_SetRightsRegion((const uint8_t*)"", 0)
                   : OwnerTrust_SetRightsRegion((const uint8_t*)canonical, (uint16_t)(length + 1));
  WAllocator_Free(canonical);
  return rc == 0 ? 0 : -3;
}

int OwnerTrust_Rights_GetString(char* buffer, int size) {
  if (buffer == NULL || size <= 0) return -1;
  const uint8_t* bytes = NULL;
  uint16_t length = 0;
  OwnerTrust_GetRights(&bytes, &length);
  size_t n = 0;
  if (bytes != NULL && length > 0 && bytes[length - 1] == 0) n = strnlen((const char*)bytes, length);
  if (n >= (size_t)size) return -2;
  if (n > 0) memcpy(buffer, bytes, n);
  buffer[n] = 0;
  return 0;
}

const char* OwnerTrust_Rights_GroupName(int index) {
  return index >= 0 && index < RIGHTS_GROUP_COUNT ? s_GroupNames[index] : NULL;
}

int OwnerTrust_Rights_GroupFromName(const char* name, int* index) {
  if (name == NULL || index == NULL) return -1;
  for (int i = 0; i < RIGHTS_GROUP_COUNT; i++) {
    if (strcmp(name, s_GroupNames[i]) == 0) {
      *index = i;
      return 0;
    }
  }
  return -1;
}

static void s_FreeGroups(void) {
  for (int i = 0; i < RIGHTS_GROUP_COUNT; i++) {
    WAllocator_Free(s_Groups.acl[i]);
    s_Groups.acl[i] = NULL;
  }
}

// 1 when the path exists or its existence cannot be told; 0 when it is missing.
static int s_FileMayExist(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0) return 1;
  return errno == ENOENT || errno == ENOTDIR ? 0 : 1;
}

static void s_LoadGroups(void) {
  uint64_t now = SystemMonotonicMS(NULL);
  if (s_Groups.loaded && !(s_Groups.unavailable && now >= s_Groups.retryAt)) return;
  s_Groups.loaded = 1;
  s_FreeGroups();
  s_Groups.unavailable = 0;
  if (!s_FileMayExist(RIGHTS_GROUPS_FILE)) return;
  size_t size = 0;
  uint8_t* text = File_ReadAllToHeap(RIGHTS_GROUPS_FILE, 64 * 1024, &size);
  json_t* root = text != NULL ? json_loadb((const char*)text, size, 0, NULL) : NULL;
  WAllocator_Free(text);
  if (root == NULL || !json_is_object(root)) {
    json_decref(root);
    OLOG_ERR(TAG, "%s could not be read — the group rights load empty", RIGHTS_GROUPS_FILE);
    s_Groups.unavailable = 1;
    s_Groups.retryDelay = s_Groups.retryDelay == 0 ? GROUPS_RETRY_FIRST_MS
                          : s_Groups.retryDelay >= GROUPS_RETRY_MAX_MS / 2 ? GROUPS_RETRY_MAX_MS
                                                                          : s_Groups.retryDelay * 2;
    s_Groups.retryAt = now + s_Groups.retryDelay;
    return;
  }
  s_Groups.retryDelay = 0;
  for (int i = 0; i < RIGHTS_GROUP_COUNT; i++) {
    const char* value = json_string_value(json_object_get(root, s_GroupNames[i]));
    if (value == NULL || value[0] == 0) continue;
    char* canonical = NULL;
    if (OwnerTrust_Rights_Canonicalize(value, &canonical) != 0) {
      OLOG_WRN(TAG, "%s: the %s group string is malformed and is ignored", RIGHTS_GROUPS_FILE, s_GroupNames[i]);
      continue;
    }
    if (canonical[0] == 0) {
      WAllocator_Free(canonical);
      continue;
    }
    s_Groups.acl[i] = canonical;
  }
  json_decref(root);
}

const char* OwnerTrust_Rights_GroupAcl(int index) {
  if (index < 0 || index >= RIGHTS_GROUP_COUNT) return NULL;
  s_LoadGroups();
  if (s_Groups.unavailable) return s_GroupUnavailableAcl;
  const char* acl = s_Groups.acl[index];
  return acl != NULL && acl[0] != 0 ? acl : NULL;
}

int OwnerTrust_Rights_GroupsUnavailable(void) {
  s_LoadGroups();
  return s_Groups.unavailable;
}

// Writes every non-empty group, or removes the file when none is set: 0 or -1.
static int s_WriteGroups(void) {
  json_t* root = json_object();
  if (root == NULL) return -1;
  int any = 0;
  for (int i = 0; i < RIGHTS_GROUP_COUNT; i++) {
    if (s_Groups.acl[i] == NULL || s_Groups.acl[i][0] == 0) continue;
    if (json_object_set_new(root, s_GroupNames[i], json_string(s_Groups.acl[i])) != 0) {
      json_decref(root);
      return -1;
    }
    any = 1;
  }
  int rc = 0;
  if (any) {
    char* text = json_dumps(root, JSON_COMPACT);
    rc = text != NULL && File_WriteAtomic(RIGHTS_GROUPS_FILE, text, (long)strlen(text)) == 0 ? 0 : -1;
    wFree(text);
  } else if (s_FileMayExist(RIGHTS_GROUPS_FILE)) {
    rc = File_Remove(RIGHTS_GROUPS_FILE) == 0 ? 0 : -1;
  }
  json_decref(root);
  return rc;
}

int OwnerTrust_Rights_SetGroupAcl(int index, const char* text) {
  if (index < 0 || index >= RIGHTS_GROUP_COUNT) return -1;
  s_LoadGroups();
  if (s_Groups.unavailable) return -4;
  char* copy = NULL;
  if (text != NULL && text[0] != 0) {
    size_t n = strlen(text) + 1;
    copy = (char*)WAllocator_Alloc(n);
    if (copy == NULL) return -3;
    memcpy(copy, text, n);
  }
  char* old = s_Groups.acl[index];
  s_Groups.acl[index] = copy;
  if (s_WriteGroups() != 0) {
    s_Groups.acl[index] = old;
    WAllocator_Free(copy);
    return -3;
  }
  WAllocator_Free(old);
  return 0;
}

void OwnerTrust_Rights_GroupsDispose(void) {
  s_FreeGroups();
  memset(&s_Groups, 0, sizeof(s_Groups));
}

void OwnerTrust_Rights_GroupsReset(void) {
  OwnerTrust_Rights_GroupsDispose();
  if (s_FileMayExist(RIGHTS_GROUPS_FILE)) File_Remove(RIGHTS_GROUPS_FILE);
}

int OwnerTrust_Rights_Authorizes(const uuid* signer, int flag) {
  if (flag != 0 || signer == NULL || uuid_IsEmpty(signer)) return 0;
  const char* root = OwnerTrust_Rights_RootAcl();
  if (root == NULL) return 0;
  for (int op = 0; op < RIGHTS_OP_COUNT; op++)
    if (Rights_Match(signer, root, op) == 2) return 1;
  return 0;
}

void OwnerTrust_RightsChain_Make(RightsChain* chain, const char* own, const char* second, char kind,
                                 const char* name, const char* subName) {
  if (chain == NULL) return;
  memset(chain, 0, sizeof(*chain));
  const char* parts[3] = {own, second, OwnerTrust_Rights_RootAcl()};
  for (const char* part : parts)
    if (part != NULL && part[0] != 0) chain->acl[chain->count++] = part;
  chain->kind = kind;
  chain->name = name;
  chain->subName = subName;
}

void OwnerTrust_RightsChain_Root(RightsChain* chain, const char* channelName) {
  OwnerTrust_RightsChain_Make(chain, NULL, NULL, channelName != NULL ? 'X' : 'R', channelName, NULL);
}

void OwnerTrust_RightsChain_Insert(RightsChain* chain, const char* acl) {
  if (chain == NULL || acl == NULL || acl[0] == 0) return;
  if (chain->count >= RIGHTSCHAIN_MAX) {
    OLOG_ERR(TAG, "RightsChain_Insert: the chain is full (%i) — a segment was dropped", (int)chain->count);
    return;
  }
  const char* root = OwnerTrust_Rights_RootAcl();
  if (chain->count > 0 && root != NULL && chain->acl[chain->count - 1] == root) {
    chain->acl[chain->count - 1] = acl;
    chain->acl[chain->count] = root;
  } else {
    chain->acl[chain->count] = acl;
  }
  chain->count++;
}
