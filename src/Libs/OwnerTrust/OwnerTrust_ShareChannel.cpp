// The ownership channel "STRING(OwnerTrust)" of the core session: "transfer"
// and "share" with its commands; see OwnerTrust_ShareBind.h.
#include <cstring>

#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "OwnerTrust/Rights.h"
#include "OwnerTrust/OwnerTrust_ShareBind.h"
#include "WAllocator.h"
#include "base64.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "OwnerTrust";

static wComSession* s_Channel = nullptr;

wComSession* OwnerTrust_Share_Channel(void) { return s_Channel; }

int OwnerTrust_Share_DecodeBlob(const char* text, uint8_t* buffer, int capacity) {
  if (!text || !buffer || capacity <= 0) return -1;
  int n = (int)strlen(text);
  if (n == 0 || n > base64_length(capacity) + 8) return -1;
  char mapped[((OWNERTRUST_SHARE_BLOB_CAPACITY + 2) / 3) * 4 + 16];
  if (n >= (int)sizeof mapped) return -1;
  int end = n;
  while (end > 0 && text[end - 1] == '=') end--;
  if (n - end > 2) return -1;
  for (int i = 0; i < end; i++) {
    char c = text[i] == '-' ? '+' : text[i] == '_' ? '/' : text[i];
    if (!base64_is_base64(c) || c == '=') return -1;
    mapped[i] = c;
  }
  if (end % 4 == 1) return -1;
  int bytes = base64_decode_s(mapped, end, buffer, capacity);
  return bytes > 0 ? bytes : -1;
}

static json_t* s_Result(int code) {
  if (code == 0) return json_pack("{s:i}", "result", 0);
  return json_pack("{s:i s:s}", "result", code, "error", OwnerTrust_Share_ErrorText(code));
}

// Decodes the body's member into a new buffer: the length; -1 missing or not Base64; -15 no memory.
static int s_Blob(const json_t* body, const char* key, int capacity, uint8_t** out) {
  *out = nullptr;
  const json_t* member = json_object_get(body, key);
  if (!json_is_string(member)) return -1;
  *out = (uint8_t*)WAllocator_Alloc((size_t)capacity);
  if (!*out) return OWNERTRUST_SHARE_ERR_PERSIST;
  int n = OwnerTrust_Share_DecodeBlob(json_string_value(member), *out, capacity);
  if (n < 0) {
    WAllocator_Free(*out);
    *out = nullptr;
    return -1;
  }
  return n;
}

static int s_OneBlob(const json_t* body, const char* key, int (*op)(const uint8_t*, int)) {
  uint8_t* bytes = nullptr;
  int n = s_Blob(body, key, OWNERTRUST_SHARE_BLOB_CAPACITY, &bytes);
  int rc = n < 0 ? n : op(bytes, n);
  WAllocator_Free(bytes);
  return rc;
}

// "enroll" and "registershare": a first record (the uuid text or the grant), "pubkey" and "selfSig".
static int s_Bind(const json_t* body, bool enroll) {
  uint8_t *grant = nullptr, *key = nullptr, *sig = nullptr;
  uuid recipient;
  int g = 0;
  if (enroll) {
    const char* text = json_string_value(json_object_get(body, "uuid"));
    g = text && uuid_Parse(&recipient, text) == 0 ? 0 : -1;
  } else {
    g = s_Blob(body, "grant", OWNERTRUST_SHARE_GRANT_SIZE, &grant);
  }
  int k = g < 0 ? g : s_Blob(body, "pubkey", 1024, &key);
  int s = k < 0 ? k : s_Blob(body, "selfSig", 256, &sig);
  int rc = s < 0 ? s
           : enroll ? OwnerTrust_Share_Enroll(&recipient, key, k, sig, s)
                    : OwnerTrust_Share_RegisterShare(grant, g, key, k, sig, s);
  WAllocator_Free(grant);
  WAllocator_Free(key);
  WAllocator_Free(sig);
  return rc;
}

static json_t* s_List(void) {
  json_t* grants = json_array();
  for (int i = 0; i < OwnerTrust_Share_Count(); i++) {
    ShareGrant g;
    if (OwnerTrust_Share_GetByIndex(i, &g) != 0) continue;
    char mail[OWNERTRUST_SHARE_MAIL_MAX + 1];
    json_array_append_new(grants, json_pack("{ s:s s:s s:s s:i s:I s:I s:b s:b }", "grantId", g.grantId.text,
                                            "recipient", g.recipientId.text, "mail", g.mail, "scope", (int)g.scope,
                                            "issuedAt", (json_int_t)g.issuedAt, "expiresAt", (json_int_t)g.expiresAt,
                                            "enrolled", OwnerTrust_Share_IsEnrolled(&g),
                                            "mailVerified", OwnerTrust_Share_GetVerifiedMail(&g, mail, sizeof mail) == 1));
  }
  return json_pack("{ s:i s:i s:o }", "result", 0, "epoch", (int)OwnerTrust_Share_GetEpoch(), "grants", grants);
}

int OwnerTrust_Share_SetNetwork(const ComMessage* message, const char* network) {
  if (!message || !message->cryptography.AES_Decrypted || !OwnerTrust_AuthorizeMessage(message, 0)) return -403;
  // Some right is not enough to move the device: a share gives list and read only.
  uuid signer;
  OwnerTrust_SignerFromMessage(message, &signer);
  if (OwnerTrust_GetState() != OwnershipState_Unowned && !OwnerTrust_IsOwner(&signer)) {
    RightsChain root;
    OwnerTrust_RightsChain_Root(&root, nullptr);
    bool rootRight = false;
    for (int op = 0; op < RIGHTS_OP_COUNT; op++) rootRight |= OwnerTrust_Rights_MatchChain(&signer, op, &root) == 2;
    if (!rootRight) return -403;
  }
  uuid id;
  bool ok = false;
  if (network && uuid_Parse(&id, network) == 0) {
    ok = true;
  } else if (network) {
    ComValue v;
    ok = ComValue_Parse(network, &v) > 0 && v.type == ComValue_Type_UUID;
    if (ok) uuid_Set(&id, v.value);
  }
  if (!ok || uuid_IsEmpty(&id)) {
    OLOG_WRN(TAG, "setnetwork refused — missing, unparseable or all-zero network id");
    return OWNERTRUST_SHARE_ERR_FORMAT;
  }
  const ComValue* current = g_OwnerTrustShareCoreHooks.networkId ? g_OwnerTrustShareCoreHooks.networkId() : nullptr;
  if (current && current->type == ComValue_Type_UUID && memcmp(current->value, id.bytes, 16) == 0)
    return OWNERTRUST_SHARE_ERR_SAME_NETWORK;
  if (!g_OwnerTrustShareCoreHooks.setNetworkId || g_OwnerTrustShareCoreHooks.setNetworkId(id.bytes) != 0)
    return OWNERTRUST_SHARE_ERR_PERSIST;
  if (g_OwnerTrustShareCoreHooks.reboot) g_OwnerTrustShareCoreHooks.reboot(3000, 6);
  return 0;
}

int OwnerTrust_Share_JSON_Received(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  (void)context;
  (void)now;
  if (!message || message->method.type != ComValue_Type_STRING) return -1;
  const char* method = reinterpret_cast<const char*>(message->method.value);
  int rc = 0;
  if (strcmp(method, "transfer") == 0) {
    rc = s_OneBlob(body, "grant", OwnerTrust_Share_Transfer);
  } else if (strcmp(method, "share") == 0) {
    const char* cmd = json_string_value(json_object_get(body, "cmd"));
    if (!cmd) return -1;
    if (strcmp(cmd, "install") == 0) {
      rc = s_OneBlob(body, "grant", OwnerTrust_Share_Install);
    } else if (strcmp(cmd, "revoke") == 0) {
      rc = s_OneBlob(body, "instruction", OwnerTrust_Share_Revoke);
    } else if (strcmp(cmd, "enroll") == 0 || strcmp(cmd, "registershare") == 0) {
      rc = s_Bind(body, cmd[0] == 'e');
    } else if (strcmp(cmd, "setnetwork") == 0) {
      rc = OwnerTrust_Share_SetNetwork(message, json_string_value(json_object_get(body, "network")));
      if (rc == -403) return -403;
    } else if (strcmp(cmd, "list") == 0) {
      if (!OwnerTrust_AuthorizeMessage(message, 1)) return -403;
      if (reply) *reply = s_List();
      return 0;
    } else {
      return -1;
    }
  } else {
    return -1;
  }
  if (reply) *reply = s_Result(rc);
  return 0;
}

int OwnerTrust_Share_Initialize(void) {
  if (s_Channel) return 1;
  OwnerTrust_Share_Invalidate();
  ComValue channel;
  ComValue_SetString(&channel, "OwnerTrust", false);
  wComSession* session = nullptr;
  int rc = g_OwnerTrustShareCoreHooks.spawnSession ? g_OwnerTrustShareCoreHooks.spawnSession(&channel, "OwnerTrust", &session)
                                                   : -4;
  if (rc != 0 || !session) {
    OLOG_WRN(TAG, "OvexCore_SpawnSession(OwnerTrust): %i — no remote share channel", rc);
    return rc ? rc : -1;
  }
  session->handlers.MessageReceived = nullptr;
  session->handlers.JSONReceived = OwnerTrust_Share_JSON_Received;
  session->handlers.user = nullptr;
  s_Channel = session;
  return 0;
}

void OwnerTrust_Share_Dispose(void) {
  if (s_Channel && g_OwnerTrustShareCoreHooks.unspawnSession) g_OwnerTrustShareCoreHooks.unspawnSession(s_Channel);
  s_Channel = nullptr;
  OwnerTrust_Share_Invalidate();
  OwnerTrust_Share_SetChangeCallback(nullptr, nullptr);
}
