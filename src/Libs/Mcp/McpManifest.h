// McpManifest: the signed manifests by which owners admit the bearer tokens of
// AI assistants, the seen table (persisted by the service), the manifest cache
// and the verdict cache. A manifest lists per site (network) and per token the
// SHA-256 of the token's secret with its scope and expiry, and is signed by an
// owner over a little-endian transcript that starts with MCPMANIFEST_DOMAIN.
//
// Results are reason codes 0 and -1 to -17 (McpManifest_ReasonString). Log tag
// "McpManifest".
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "uuid.h"

// The transcript's first 16 bytes; the signing side uses the same constant.
#define MCPMANIFEST_DOMAIN "OvexMcpManifest1"
#define MCPMANIFEST_DOMAIN_SIZE 16
#define MCPMANIFEST_SITES_MAX 8
#define MCPMANIFEST_TOKENS_MAX 32
#define MCPMANIFEST_TEXT_MAX 48
#define MCPMANIFEST_SIGNATURE_MAX 256
#define MCPMANIFEST_HEADER_SIZE 55
#define MCPMANIFEST_SITE_SIZE 64
#define MCPMANIFEST_TOKEN_SIZE 92
#define MCPMANIFEST_TRANSCRIPT_MAX \
  (MCPMANIFEST_HEADER_SIZE + MCPMANIFEST_SITE_SIZE * MCPMANIFEST_SITES_MAX + MCPMANIFEST_TOKEN_SIZE * MCPMANIFEST_TOKENS_MAX)
#define MCPMANIFEST_TOKEN_TEXT 64
#define MCPMANIFEST_TOKEN_BYTES 48
#define MCPMANIFEST_SEEN_MAX 8
#define MCPMANIFEST_CACHE_MAX 2
#define MCPMANIFEST_VERDICTS_MAX 8

#define MCPSCOPE_READ 1
#define MCPSCOPE_WRITE 2

enum McpReason : int {
  McpReason_Ok = 0,
  McpReason_BadFormat = -1,
  McpReason_BadEncoding = -2,
  McpReason_ManifestNeeded = -3,
  McpReason_ManifestFormat = -4,
  McpReason_StaleManifest = -5,
  McpReason_WrongSigner = -6,
  McpReason_NoOwnerKey = -7,
  McpReason_NotVerified = -8,
  McpReason_BadSignature = -9,
  McpReason_Blocked = -10,
  McpReason_WrongSite = -11,
  McpReason_UnknownSecret = -12,
  McpReason_TimeUnknown = -13,
  McpReason_Expired = -14,
  McpReason_Scope = -15,
  McpReason_ManifestsFull = -16,
  McpReason_Internal = -17,
};

struct McpManifestSite {
  char name[MCPMANIFEST_TEXT_MAX + 1];
  uint8_t network[16];
};

struct McpManifestToken {
  uint8_t hash[32];
  uint32_t scope;
  uint64_t expiresAt;  // seconds since 1970; 0 never
  char label[MCPMANIFEST_TEXT_MAX + 1];
};

// A parsed manifest.
struct McpManifestRecord {
  uint32_t v;
  uuid manifestId;
  uint32_t version;
  uuid signerId;
  int32_t siteCount;
  McpManifestSite sites[MCPMANIFEST_SITES_MAX];
  int32_t tokenCount;
  McpManifestToken tokens[MCPMANIFEST_TOKENS_MAX];
  int32_t signSize;  // 1 (128 bytes), 2 (256); 0 absent
  int32_t signatureLength;
  uint8_t signature[MCPMANIFEST_SIGNATURE_MAX];
};

struct McpSeenRow {
  uuid manifestId;
  uuid signerId;  // nil until a signed manifest is installed
  uint32_t version;  // high-water mark
  uint8_t blocked;
  uint64_t firstSeen;  // seconds since 1970; 0 without a set wall clock
  uint64_t lastUse;
  uint32_t calls;
};

struct McpAuthorization {
  uuid manifestId;
  uuid signerId;
  uint32_t version;
  uint32_t scope;
  uint64_t expiresAt;
};

int McpManifest_Parse(McpManifestRecord* manifest, const json_t* json);  // 0 or -4
int McpManifest_Install(const McpManifestRecord* manifest, int* changed);
int McpManifest_Authorize(const char* token, uint32_t claimedVersion, McpAuthorization* authorization, uint32_t* have);
int McpManifest_HasScope(const McpAuthorization* authorization, uint32_t needed);
int McpManifest_NoteUse(const McpAuthorization* authorization, uint64_t nowSeconds);  // 0; -1; -2
int McpManifest_Block(const uuid* manifestId);    // 0; -1 missing or nil; -16 no row
int McpManifest_Unblock(const uuid* manifestId);  // 0; -1 missing or nil
int McpManifest_ExportState(json_t** out);  // 0; -1 no output; -2, -3 no memory
int McpManifest_ImportState(const json_t* json);  // 0; -1 none
int McpManifest_SeenCount(void);
int McpManifest_GetSeen(int index, McpSeenRow* out);  // 0 or -1
int McpManifest_CachedCounts(const uuid* manifestId, int* sites, int* tokens);  // 0 cached, else -1
const char* McpManifest_ReasonString(int code);
void McpManifest_ClearCache(void);
void McpManifest_Reset(void);

// Inner steps.
// The transcript's length; -4 bad counts or a short buffer; -17 the built
// length disagrees (logged).
int McpManifest_Transcript(const McpManifestRecord* manifest, uint8_t* buffer, size_t size);
int McpManifest_VerifySignature(const McpManifestRecord* manifest, uuid* signer);
// Base64 or Base64url without padding: the byte count; -2 empty; -3 not the
// required length; -4 longer than maximum allows; -6 a character outside both
// alphabets. output holds maximum bytes.
int McpManifest_DecodeBase64(const char* text, uint8_t* output, int maximum, int requiredLength);
// Copies a text of at most MCPMANIFEST_TEXT_MAX bytes: 0; -4 missing (when
// required), not a text or too long.
int McpManifest_ParseText(const json_t* json, const char* key, char* out, int required);
int McpManifest_CacheFind(const uuid* manifestId);  // the cache index or -1
int McpManifest_FindSeen(const uuid* manifestId);   // the row index or -1
int McpManifest_NewSeenRow(void);                   // the row index or -1 (every row blocked)
void McpManifest_DropVerdicts(const uuid* manifestId);  // NULL: all
int McpManifest_Refuse(int code, const uuid* manifestId);  // logs; code
// The manifest id of a token: 0, or the token's reason code (-2, -1).
int McpManifest_TokenManifestId(const char* token, uuid* out);
// Seconds since 1970, 0 while the program has not set the wall clock.
uint64_t McpManifest_Now(void);
