// The rights module: the root ACL (the owner record's rights region), the
// canonical form every stored rights string passes through, the three group ACLs
// kept in rights.groups.json in the data folder, and rights chains.
//
// Group file: a missing file means no groups. A file that exists but does not
// load is retried with a back-off; until it loads, every group ACL reads as a
// string that denies everyone, so chains holding a group deny every non-owner
// (the group's 'X' entries must not vanish), and group writes are refused (a
// write would erase the groups that did not load).
#pragma once

#include <cstdint>

#include "uuid.h"

#define RIGHTS_MAX_LENGTH 1024  // canonical strings are shorter
#define RIGHTS_GROUP_COUNT 3
#define RIGHTS_GROUPS_FILE "rights.groups.json"
#define RIGHTSCHAIN_MAX 4

struct RightsChain {
  const char* acl[RIGHTSCHAIN_MAX];  // borrowed; own first, root last
  uint8_t count;
  char kind;  // 'D' device, 'G' group, 'P' point, 'R' root, 'S' service, 'X' channel
  const char* name;
  const char* subName;
};

const char* OwnerTrust_Rights_RootAcl(void);  // borrowed, or NULL
// 0 denied, 1 no decision, 2 granted; NULL or nil signer 0, NULL chain 1.
int OwnerTrust_Rights_MatchChain(const uuid* signer, int op, const RightsChain* chain);
// 0 with a new canonical string (caller frees with wFree); -1 out NULL or a
// malformed slot; -2 input of 1024 characters or more, or the result too long;
// -3 no memory. *out is NULL on failure.
int OwnerTrust_Rights_Canonicalize(const char* text, char** out);
// Stores the canonical form as the root ACL: 0; -1 malformed; -2 too long;
// -3 no memory or not stored.
int OwnerTrust_Rights_SetString(const char* text);
// 0; -1 NULL buffer or size <= 0; -2 does not fit.
int OwnerTrust_Rights_GetString(char* buffer, int size);
const char* OwnerTrust_Rights_GroupName(int index);  // NULL above 2
int OwnerTrust_Rights_GroupFromName(const char* name, int* index);  // 0; -1
// The group's string, NULL when unset or index >= 3.
const char* OwnerTrust_Rights_GroupAcl(int index);
// 1 while a group file exists that has not loaded.
int OwnerTrust_Rights_GroupsUnavailable(void);
// Sets (NULL or "" clears) a canonical group string and rewrites the file: 0;
// -1 index above 2; -3 no memory or not written; -4 the file has not loaded.
int OwnerTrust_Rights_SetGroupAcl(int index, const char* text);
void OwnerTrust_Rights_GroupsDispose(void);
void OwnerTrust_Rights_GroupsReset(void);
int OwnerTrust_Rights_Authorizes(const uuid* signer, int flag);

void OwnerTrust_RightsChain_Make(RightsChain* chain, const char* own, const char* second, char kind,
                                 const char* name, const char* subName);
void OwnerTrust_RightsChain_Root(RightsChain* chain, const char* channelName);
void OwnerTrust_RightsChain_Insert(RightsChain* chain, const char* acl);
