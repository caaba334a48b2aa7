#include "Mcp/McpManifest.h"

#include <cstdio>
#include <cstring>

#include "CoreCalls.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "WAllocator.h"
#include "base64.h"
#include "hex.h"
#include "portability.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/sha256.h"

static const char* const TAG = "McpManifest";

namespace {

struct CacheToken {
  uint8_t hash[32];
  uint32_t scope;
  uint64_t expiresAt;
};

struct CacheEntry {
  uint8_t used;
  uuid manifestId;
  uuid signerId;
  uint32_t version;
  int32_t siteCount;
  uint8_t networks[MCPMANIFEST_SITES_MAX][16];
  int32_t tokenCount;
  CacheToken tokens[MCPMANIFEST_TOKENS_MAX];
  uint64_t tick;
};

struct Verdict {
  uint8_t used;
  uuid manifestId;
  uint8_t hash[32];
  uint32_t scope;
  uint64_t expiresAt;
  uint64_t tick;
};

McpSeenRow s_Seen[MCPMANIFEST_SEEN_MAX];
int s_SeenCount = 0;
CacheEntry s_Cache[MCPMANIFEST_CACHE_MAX];
Verdict s_Verdicts[MCPMANIFEST_VERDICTS_MAX];
uint64_t s_CacheTick = 0;
uint64_t s_VerdictTick = 0;

constexpr const char* kReasons[] = {"",
                                    "badFormat",
                                    "badEncoding",
                                    "manifestNeeded",
                                    "manifestFormat",
                                    "staleManifest",
                                    "wrongSigner",
                                    "noOwnerKey",
                                    "notVerified",
                                    "badSignature",
                                    "blocked",
                                    "wrongSite",
                                    "unknownSecret",
                                    "timeUnknown",
                                    "expired",
                                    "scope",
                                    "manifestsFull",
                                    "internal"};

bool s_Same(const uuid* a, const uuid* b) { return memcmp(a->bytes, b->bytes, 16) == 0; }
bool s_IsNil(const uuid* u) { return uuid_IsEmpty(u) == 1; }

// A non-nil uuid text under key.
bool s_Uuid(const json_t* json, const char* key, uuid* out) {
  const char* text = json_string_value(json_object_get(json, key));
  return text && uuid_Parse(out, text) == 0 && !s_IsNil(out);
}

// An integer in [low, high] under key; absent gives def when def >= 0.
bool s_Integer(const json_t* json, const char* key, json_int_t low, json_int_t high, json_int_t def, json_int_t* out) {
  json_t* value = json_object_get(json, key);
  if (!value && def >= 0) {
    *out = def;
    return true;
  }
  if (!json_is_integer(value)) return false;
  json_int_t n = json_integer_value(value);
  if (n < low || n > high) return false;
  *out = n;
  return true;
}

void s_PutLE(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * i));
}

void s_Sha256(const uint8_t* data, size_t n, uint8_t out[32]) {
  sha256_hash_ctx ctx;
  sha256_hash_init(&ctx);
  sha256_hash_update(&ctx, data, n);
  sha256_hash_final(&ctx, out);
}

void s_FillCache(CacheEntry* entry, const McpManifestRecord* m, const uuid* signer) {
  memset(entry, 0, sizeof *entry);
  entry->used = 1;
  entry->manifestId = m->manifestId;
  entry->signerId = *signer;
  entry->version = m->version;
  entry->siteCount = m->siteCount;
  for (int i = 0; i < m->siteCount; i++) memcpy(entry->networks[i], m->sites[i].network, 16);
  entry->tokenCount = m->tokenCount;
  for (int i = 0; i < m->tokenCount; i++) {
    memcpy(entry->tokens[i].hash, m->tokens[i].hash, 32);
    entry->tokens[i].scope = m->tokens[i].scope;
    entry->tokens[i].expiresAt = m->tokens[i].expiresAt;
  }
  entry->tick = ++s_CacheTick;
}

bool s_NetworkOf(uint8_t out[16]) {
  const ComValue* network = g_CoreCalls.networkId ? g_CoreCalls.networkId() : nullptr;
  if (!network || network->type != ComValue_Type_UUID) return false;
  memcpy(out, network->value, 16);
  return true;
}

}  // namespace

// ---- helpers ----

uint64_t McpManifest_Now(void) { return g_SystemTimeMS_IsSet ? SystemTimeMS(nullptr) / 1000 : 0; }

const char* McpManifest_ReasonString(int code) {
  if (code > 0 || code < -17) return "refused";
  return kReasons[-code];
}

int McpManifest_Refuse(int code, const uuid* manifestId) {
  if (manifestId && !s_IsNil(manifestId))
    OLOG_WRN(TAG, "MCP request refused: %s (%s)", McpManifest_ReasonString(code), manifestId->text);
  else
    OLOG_WRN(TAG, "MCP request refused: %s", McpManifest_ReasonString(code));
  return code;
}

int McpManifest_DecodeBase64(const char* text, uint8_t* output, int maximum, int requiredLength) {
  if (!text || !output || maximum <= 0) return -2;
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == '=') n--;
  if (requiredLength > 0 && (int)n != requiredLength) return -3;
  if (n > (size_t)base64_length(maximum) + 8) return -4;
  if (n == 0) return -2;
  char standard[MCPMANIFEST_TRANSCRIPT_MAX];
  if (n >= sizeof standard) return -4;
  for (size_t i = 0; i < n; i++) {
    char c = text[i];
    if (c == '-') c = '+';
    if (c == '_') c = '/';
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
      return -6;
    standard[i] = c;
  }
  int bytes = base64_decode_s(standard, (int)n, output, maximum);
  return bytes < 0 ? -4 : bytes;
}

int McpManifest_ParseText(const json_t* json, const char* key, char* out, int required) {
  out[0] = '\0';
  json_t* value = json_object_get(json, key);
  if (!value) return required ? -4 : 0;
  const char* text = json_string_value(value);
  if (!text || json_string_length(value) > MCPMANIFEST_TEXT_MAX || strlen(text) != json_string_length(value))
    return -4;
  memcpy(out, text, json_string_length(value) + 1);
  return 0;
}

// ---- parsing ----

int McpManifest_Parse(McpManifestRecord* m, const json_t* json) {
  if (!m) return -4;
  memset(m, 0, sizeof *m);
  if (!json_is_object(json)) return -4;
  json_int_t n;
  if (!s_Integer(json, "v", 1, 1, -1, &n)) return -4;
  m->v = (uint32_t)n;
  if (!s_Uuid(json, "manifestId", &m->manifestId)) return -4;
  if (!s_Integer(json, "version", 1, UINT32_MAX, -1, &n)) return -4;
  m->version = (uint32_t)n;
  if (!s_Uuid(json, "signerId", &m->signerId)) return -4;
  json_t* sites = json_object_get(json, "sites");
  if (!json_is_array(sites) || json_array_size(sites) < 1 || json_array_size(sites) > MCPMANIFEST_SITES_MAX) return -4;
  m->siteCount = (int32_t)json_array_size(sites);
  for (int i = 0; i < m->siteCount; i++) {
    json_t* site = json_array_get(sites, i);
    uuid network;
    if (!json_is_object(site) || McpManifest_ParseText(site, "name", m->sites[i].name, 1) != 0 ||
        !s_Uuid(site, "network", &network))
      return -4;
    memcpy(m->sites[i].network, network.bytes, 16);
  }
  json_t* tokens = json_object_get(json, "tokens");
  if (tokens && (!json_is_array(tokens) || json_array_size(tokens) > MCPMANIFEST_TOKENS_MAX)) return -4;
  m->tokenCount = (int32_t)json_array_size(tokens);
  for (int i = 0; i < m->tokenCount; i++) {
    json_t* token = json_array_get(tokens, i);
    McpManifestToken* t = &m->tokens[i];
    const char* hash = json_string_value(json_object_get(token, "hash"));
    if (!json_is_object(token) || !hash || strlen(hash) != 64) return -4;
    for (int k = 0; k < 32; k++) {
      int hi = ComValue_HexNibble(hash[2 * k]), lo = ComValue_HexNibble(hash[2 * k + 1]);
      if (hi < 0 || lo < 0) return -4;
      t->hash[k] = (uint8_t)(hi << 4 | lo);
    }
    if (!s_Integer(token, "scope", 1, 3, -1, &n)) return -4;
    t->scope = (uint32_t)n;
    if (!s_Integer(token, "expiresAt", 0, INT64_MAX, 0, &n)) return -4;
    t->expiresAt = (uint64_t)n;
    if (McpManifest_ParseText(token, "label", t->label, 0) != 0) return -4;
  }
  if (json_object_get(json, "signSize")) {
    if (!s_Integer(json, "signSize", 1, 2, -1, &n)) return -4;
    m->signSize = (int32_t)n;
  }
  const char* signature = json_string_value(json_object_get(json, "signature"));
  if (!signature) return -4;
  int bytes = McpManifest_DecodeBase64(signature, m->signature, MCPMANIFEST_SIGNATURE_MAX, 0);
  if (bytes < 1 || bytes > MCPMANIFEST_SIGNATURE_MAX) return -4;
  m->signatureLength = bytes;
  return 0;
}

// ---- transcript and signature ----

int McpManifest_Transcript(const McpManifestRecord* m, uint8_t* buffer, size_t size) {
  if (!m || !buffer || m->siteCount < 0 || m->siteCount > MCPMANIFEST_SITES_MAX || m->tokenCount < 0 ||
      m->tokenCount > MCPMANIFEST_TOKENS_MAX)
    return -4;
  size_t length = MCPMANIFEST_HEADER_SIZE + (size_t)MCPMANIFEST_SITE_SIZE * m->siteCount +
                  (size_t)MCPMANIFEST_TOKEN_SIZE * m->tokenCount;
  if (size < length) return -4;
  memset(buffer, 0, length);
  size_t o = 0;
  memcpy(buffer + o, MCPMANIFEST_DOMAIN, MCPMANIFEST_DOMAIN_SIZE);
  o += MCPMANIFEST_DOMAIN_SIZE;
  buffer[o++] = (uint8_t)m->v;
  memcpy(buffer + o, m->manifestId.bytes, 16);
  o += 16;
  s_PutLE(buffer + o, m->version, 4);
  o += 4;
  memcpy(buffer + o, m->signerId.bytes, 16);
  o += 16;
  buffer[o++] = (uint8_t)m->siteCount;
  buffer[o++] = (uint8_t)m->tokenCount;
  if (o != MCPMANIFEST_HEADER_SIZE) {
    OLOG_ERR(TAG, "Manifest header length mismatch: %i", (int)o);
    return -17;
  }
  for (int i = 0; i < m->siteCount; i++) {
    memcpy(buffer + o, m->sites[i].name, strnlen(m->sites[i].name, MCPMANIFEST_TEXT_MAX));
    o += MCPMANIFEST_TEXT_MAX;
    memcpy(buffer + o, m->sites[i].network, 16);
    o += 16;
  }
  for (int i = 0; i < m->tokenCount; i++) {
    const McpManifestToken* t = &m->tokens[i];
    memcpy(buffer + o, t->hash, 32);
    o += 32;
    s_PutLE(buffer + o, t->scope, 4);
    o += 4;
    s_PutLE(buffer + o, t->expiresAt, 8);
    o += 8;
    memcpy(buffer + o, t->label, strnlen(t->label, MCPMANIFEST_TEXT_MAX));
    o += MCPMANIFEST_TEXT_MAX;
  }
  if (o != length) {
    OLOG_ERR(TAG, "Manifest transcript length mismatch: %i", (int)o);
    return -17;
  }
  return (int)length;
}

int McpManifest_VerifySignature(const McpManifestRecord* m, uuid* signer) {
  if (!m) return -4;
  if (m->signSize != 1 && m->signSize != 2) return -4;
  size_t signatureLength = m->signSize == 1 ? 128 : 256;
  int owners = OwnerTrust_OwnerCount();
  if (owners <= 0) return -7;
  uint8_t* transcript = (uint8_t*)WAllocator_Alloc(MCPMANIFEST_TRANSCRIPT_MAX);
  if (!transcript) return -17;
  int length = McpManifest_Transcript(m, transcript, MCPMANIFEST_TRANSCRIPT_MAX);
  if (length < 0) {
    WAllocator_Free(transcript);
    return length == -17 ? -17 : -4;
  }
  bool tried = false, unverified = false;
  int result = 1;
  for (int pass = 0; pass < 2 && result == 1; pass++) {
    for (int i = 0; i < owners && result == 1; i++) {
      OwnerInfo info;
      if (OwnerTrust_GetOwner(i, &info) != 0) continue;
      bool named = s_Same(&info.id, &m->signerId);
      if ((pass == 0) != named) continue;
      if (OwnerTrust_FindOwner(&info.id) < 0) continue;
      ComKey* key = OwnerTrust_GetPinnedSignerKey(&info.id);
      if (!key) continue;
      tried = true;
      if (ComKey_VerifySignature(key, transcript, (size_t)length, m->signature, signatureLength) != 0) continue;
      if (info.status == OwnerStatus_Verified) {
        if (signer) *signer = info.id;
        result = 0;
      } else {
        unverified = true;
      }
    }
  }
  WAllocator_Free(transcript);
  if (result == 0) return 0;
  return unverified ? -8 : !tried ? -7 : -9;
}

// ---- tables ----

int McpManifest_CacheFind(const uuid* id) {
  if (!id) return -1;
  for (int i = 0; i < MCPMANIFEST_CACHE_MAX; i++)
    if (s_Cache[i].used && s_Same(&s_Cache[i].manifestId, id)) return i;
  return -1;
}

int McpManifest_FindSeen(const uuid* id) {
  if (!id) return -1;
  for (int i = 0; i < s_SeenCount; i++)
    if (s_Same(&s_Seen[i].manifestId, id)) return i;
  return -1;
}

void McpManifest_DropVerdicts(const uuid* id) {
  for (Verdict& v : s_Verdicts)
    if (v.used && (!id || s_Same(&v.manifestId, id))) memset(&v, 0, sizeof v);
}

int McpManifest_NewSeenRow(void) {
  if (s_SeenCount < MCPMANIFEST_SEEN_MAX) {
    memset(&s_Seen[s_SeenCount], 0, sizeof s_Seen[0]);
    return s_SeenCount++;
  }
  int oldest = -1;
  for (int i = 0; i < s_SeenCount; i++)
    if (!s_Seen[i].blocked && (oldest < 0 || s_Seen[i].lastUse < s_Seen[oldest].lastUse)) oldest = i;
  if (oldest < 0) return -1;
  McpManifest_DropVerdicts(&s_Seen[oldest].manifestId);
  OLOG_WRN(TAG, "The manifest table is full: dropping %s (its version high-water mark goes with it)",
           s_Seen[oldest].manifestId.text);
  memset(&s_Seen[oldest], 0, sizeof s_Seen[0]);
  return oldest;
}

// The row of id, made (first seen now) when missing: the index or -1.
static int s_RowOf(const uuid* id, uint64_t now, bool* made) {
  int row = McpManifest_FindSeen(id);
  if (made) *made = false;
  if (row >= 0) return row;
  row = McpManifest_NewSeenRow();
  if (row < 0) return -1;
  uuid_Set(&s_Seen[row].manifestId, id->bytes);
  s_Seen[row].firstSeen = now;
  if (made) *made = true;
  return row;
}

int McpManifest_Install(const McpManifestRecord* m, int* changed) {
  if (changed) *changed = 0;
  if (!m) return -4;
  if (m->v != 1 || s_IsNil(&m->manifestId) || m->version == 0 || m->siteCount < 1 ||
      m->siteCount > MCPMANIFEST_SITES_MAX || m->tokenCount < 0 || m->tokenCount > MCPMANIFEST_TOKENS_MAX ||
      (m->signSize != 1 && m->signSize != 2))
    return McpManifest_Refuse(-4, &m->manifestId);
  for (int i = 0; i < m->siteCount; i++) {
    uuid network;
    uuid_Set(&network, m->sites[i].network);
    if (s_IsNil(&network)) return McpManifest_Refuse(-4, &m->manifestId);
  }
  for (int i = 0; i < m->tokenCount; i++)
    if (m->tokens[i].scope < 1 || m->tokens[i].scope > 3) return McpManifest_Refuse(-4, &m->manifestId);
  uuid signer;
  uuid_Clear(&signer);
  int rc = McpManifest_VerifySignature(m, &signer);
  if (rc != 0) return McpManifest_Refuse(rc, &m->manifestId);
  int row = McpManifest_FindSeen(&m->manifestId);
  uint32_t previous = 0;
  if (row < 0) {
    row = s_RowOf(&m->manifestId, McpManifest_Now(), nullptr);
    if (row < 0) return McpManifest_Refuse(-16, &m->manifestId);
    if (changed) *changed = 1;
  } else {
    McpSeenRow* r = &s_Seen[row];
    if (!s_IsNil(&r->signerId) && !s_Same(&r->signerId, &signer)) return McpManifest_Refuse(-6, &m->manifestId);
    if (m->version < r->version) return McpManifest_Refuse(-5, &m->manifestId);
    if (r->blocked) return McpManifest_Refuse(-10, &m->manifestId);
    previous = r->version;
  }
  McpSeenRow* r = &s_Seen[row];
  r->signerId = signer;
  uuid_Update(&r->signerId);
  if (m->version > r->version) {
    r->version = m->version;
    if (changed) *changed = 1;
  }
  McpManifest_DropVerdicts(&m->manifestId);
  int slot = McpManifest_CacheFind(&m->manifestId);
  for (int i = 0; slot < 0 && i < MCPMANIFEST_CACHE_MAX; i++)
    if (!s_Cache[i].used) slot = i;
  if (slot < 0) {
    slot = s_Cache[0].tick <= s_Cache[1].tick ? 0 : 1;
    McpManifest_DropVerdicts(&s_Cache[slot].manifestId);
  }
  s_FillCache(&s_Cache[slot], m, &signer);
  const char* how = previous == 0 ? "installed" : m->version > previous ? "upgraded" : "re-sent";
  OLOG_WRN(TAG, "MCP manifest %s: %s v%u (was v%u, %i sites, %i tokens, signer %.8s)", how, m->manifestId.text,
           m->version, previous, m->siteCount, m->tokenCount, signer.text);
  return 0;
}

int McpManifest_TokenManifestId(const char* token, uuid* out) {
  uint8_t bytes[MCPMANIFEST_TOKEN_BYTES + 4];
  if (!token || !token[0]) return -2;
  if (McpManifest_DecodeBase64(token, bytes, MCPMANIFEST_TOKEN_BYTES, MCPMANIFEST_TOKEN_TEXT) !=
      MCPMANIFEST_TOKEN_BYTES)
    return -2;
  uuid_Set(out, bytes);
  return s_IsNil(out) ? -1 : 0;
}

int McpManifest_Authorize(const char* token, uint32_t claimed, McpAuthorization* authorization, uint32_t* have) {
  if (have) *have = 0;
  uint8_t bytes[MCPMANIFEST_TOKEN_BYTES + 4];
  if (!token || !token[0] ||
      McpManifest_DecodeBase64(token, bytes, MCPMANIFEST_TOKEN_BYTES, MCPMANIFEST_TOKEN_TEXT) !=
          MCPMANIFEST_TOKEN_BYTES)
    return McpManifest_Refuse(-2, nullptr);
  uuid id;
  uuid_Set(&id, bytes);
  if (s_IsNil(&id)) return McpManifest_Refuse(-1, nullptr);
  int slot = McpManifest_CacheFind(&id);
  if (slot >= 0 && have) *have = s_Cache[slot].version;
  if (slot < 0 || s_Cache[slot].version < claimed) return -3;
  CacheEntry* entry = &s_Cache[slot];
  int row = McpManifest_FindSeen(&id);
  if (row >= 0 && s_Seen[row].blocked) return McpManifest_Refuse(-10, &id);
  uint8_t network[16];
  bool site = false;
  if (s_NetworkOf(network))
    for (int i = 0; i < entry->siteCount && !site; i++) site = memcmp(entry->networks[i], network, 16) == 0;
  if (!site) return McpManifest_Refuse(-11, &id);
  uint8_t hash[32];
  s_Sha256(bytes + 16, 32, hash);
  Verdict* verdict = nullptr;
  for (Verdict& v : s_Verdicts)
    if (v.used && s_Same(&v.manifestId, &id) && memcmp(v.hash, hash, 32) == 0) verdict = &v;
  if (verdict) {
    verdict->tick = ++s_VerdictTick;
  } else {
    const CacheToken* found = nullptr;
    for (int i = 0; i < entry->tokenCount && !found; i++)
      if (memcmp(entry->tokens[i].hash, hash, 32) == 0) found = &entry->tokens[i];
    if (!found) return McpManifest_Refuse(-12, &id);
    verdict = &s_Verdicts[0];
    for (Verdict& v : s_Verdicts) {
      if (!v.used) {
        verdict = &v;
        break;
      }
      if (v.tick < verdict->tick) verdict = &v;
    }
    verdict->used = 1;
    verdict->manifestId = id;
    memcpy(verdict->hash, hash, 32);
    verdict->scope = found->scope;
    verdict->expiresAt = found->expiresAt;
    verdict->tick = ++s_VerdictTick;
  }
  if (verdict->expiresAt != 0) {
    uint64_t now = McpManifest_Now();
    if (now == 0) return McpManifest_Refuse(-13, &id);
    if (now >= verdict->expiresAt) return McpManifest_Refuse(-14, &id);
  }
  entry->tick = ++s_CacheTick;
  if (authorization) {
    authorization->manifestId = id;
    authorization->signerId = entry->signerId;
    authorization->version = entry->version;
    authorization->scope = verdict->scope;
    authorization->expiresAt = verdict->expiresAt;
  }
  return 0;
}

int McpManifest_HasScope(const McpAuthorization* authorization, uint32_t needed) {
  return authorization && (authorization->scope & needed) == needed ? 1 : 0;
}

int McpManifest_NoteUse(const McpAuthorization* authorization, uint64_t now) {
  if (!authorization) return -1;
  int row = s_RowOf(&authorization->manifestId, now, nullptr);
  if (row < 0) return -2;
  McpSeenRow* r = &s_Seen[row];
  r->signerId = authorization->signerId;
  uuid_Update(&r->signerId);
  if (r->version < authorization->version) r->version = authorization->version;
  r->lastUse = now;
  r->calls++;
  return 0;
}

int McpManifest_Block(const uuid* id) {
  if (!id || s_IsNil(id)) return -1;
  int row = s_RowOf(id, McpManifest_Now(), nullptr);
  if (row < 0) {
    OLOG_WRN(TAG, "Every manifest row is already blocked (%i) - refusing; the escape is unblock", s_SeenCount);
    return -16;
  }
  s_Seen[row].blocked = 1;
  McpManifest_DropVerdicts(id);
  return 0;
}

int McpManifest_Unblock(const uuid* id) {
  if (!id || s_IsNil(id)) return -1;
  int row = McpManifest_FindSeen(id);
  if (row >= 0) {
    s_Seen[row].blocked = 0;
    McpManifest_DropVerdicts(id);
  }
  return 0;
}

// ---- state ----

int McpManifest_ExportState(json_t** out) {
  if (!out) return -1;
  *out = nullptr;
  json_t* rows = json_array();
  if (!rows) return -2;
  for (int i = 0; i < s_SeenCount; i++) {
    const McpSeenRow* r = &s_Seen[i];
    json_t* row = json_pack("{s:s, s:s, s:I, s:b, s:I, s:I, s:I}", "manifestId", r->manifestId.text, "signerId",
                            r->signerId.text, "version", (json_int_t)r->version, "blocked", r->blocked, "firstSeen",
                            (json_int_t)r->firstSeen, "lastUse", (json_int_t)r->lastUse, "calls",
                            (json_int_t)r->calls);
    if (!row || json_array_append_new(rows, row) != 0) {
      json_decref(rows);
      return -3;
    }
  }
  *out = json_pack("{s:o}", "manifests", rows);
  return *out ? 0 : -2;
}

int McpManifest_ImportState(const json_t* json) {
  if (!json) return -1;
  s_SeenCount = 0;
  memset(s_Seen, 0, sizeof s_Seen);
  json_t* rows = json_object_get(json, "manifests");
  for (size_t i = 0; i < json_array_size(rows) && s_SeenCount < MCPMANIFEST_SEEN_MAX; i++) {
    json_t* item = json_array_get(rows, i);
    uuid id;
    if (!json_is_object(item) || !s_Uuid(item, "manifestId", &id)) continue;
    McpSeenRow* r = &s_Seen[s_SeenCount++];
    r->manifestId = id;
    const char* signer = json_string_value(json_object_get(item, "signerId"));
    if (!signer || uuid_Parse(&r->signerId, signer) != 0) uuid_Clear(&r->signerId);
    uuid_Update(&r->signerId);
    json_int_t n;
    r->version = s_Integer(item, "version", 0, UINT32_MAX, 0, &n) ? (uint32_t)n : 0;
    r->blocked = json_is_true(json_object_get(item, "blocked")) ? 1 : 0;
    r->firstSeen = s_Integer(item, "firstSeen", 0, INT64_MAX, 0, &n) ? (uint64_t)n : 0;
    r->lastUse = s_Integer(item, "lastUse", 0, INT64_MAX, 0, &n) ? (uint64_t)n : 0;
    r->calls = s_Integer(item, "calls", 0, UINT32_MAX, 0, &n) ? (uint32_t)n : 0;
  }
  McpManifest_ClearCache();
  return 0;
}

int McpManifest_SeenCount(void) { return s_SeenCount; }

int McpManifest_GetSeen(int index, McpSeenRow* out) {
  if (index < 0 || index >= s_SeenCount || !out) return -1;
  *out = s_Seen[index];
  return 0;
}

int McpManifest_CachedCounts(const uuid* id, int* sites, int* tokens) {
  int slot = McpManifest_CacheFind(id);
  if (slot < 0) return -1;
  if (sites) *sites = s_Cache[slot].siteCount;
  if (tokens) *tokens = s_Cache[slot].tokenCount;
  return 0;
}

void McpManifest_ClearCache(void) {
  memset(s_Cache, 0, sizeof s_Cache);
  memset(s_Verdicts, 0, sizeof s_Verdicts);
}

void McpManifest_Reset(void) {
  McpManifest_ClearCache();
  memset(s_Seen, 0, sizeof s_Seen);
  s_SeenCount = 0;
  s_CacheTick = 0;
  s_VerdictTick = 0;
}
