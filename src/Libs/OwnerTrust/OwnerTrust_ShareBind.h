// Share binding, mail certificates and the ownership channel. A grant's
// recipient binds its key by a possession proof ("selfSig": the key's own
// signature over the recipient uuid and the key's public bytes): a certificate
// the master key signed for that uuid (an identity certificate) is kept as it
// is, a bare key becomes a share certificate signed by this device, valid until
// the grant expires. Mail certificates (certs/<uuid>.mail) confirm the mail of a
// device-signed recipient. The channel "STRING(OwnerTrust)" of the core session
// carries every share operation. Files under /etc/ovex/certs. Log tag "OwnerTrust".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "OwnerTrust/OwnerTrust_Share.h"
#include "uuid.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Encryption/ComPublicKey.h"

#define OWNERTRUST_SHARE_INVITE_SECONDS 604800
#define OWNERTRUST_SHARE_CERT_FILE_MAX 4096
#define OWNERTRUST_SHARE_BLOB_CAPACITY 1413

struct wComSession;

// 0 or a share code.
int OwnerTrust_Share_Enroll(const uuid* recipient, const uint8_t* key, int keyLength, const uint8_t* selfSig,
                            int selfSigLength);
int OwnerTrust_Share_RegisterShare(const uint8_t* grant, int grantLength, const uint8_t* key, int keyLength,
                                   const uint8_t* selfSig, int selfSigLength);
// 1 identity certificate, 0 bare key, -1 a signed owner-class key for another
// uuid, -4 does not chain, -8 expired, -9 clock unknown.
int OwnerTrust_Share_ClassifySubmittedKey(ComPublicKey* cert, const uuid* recipient);
int OwnerTrust_Share_IsEnrolled(const ShareGrant* grant);
// 1 with the mail; 0 none; -1 bad buffer; -2 does not fit; -3 no memory.
int OwnerTrust_Share_GetVerifiedMail(const ShareGrant* grant, char* buffer, int size);
// 0 with the verified mails of every unexpired grant joined by ';'; -1; -2 does not fit (emptied).
int OwnerTrust_Share_GetVerifiedMailList(char* buffer, int size);
int OwnerTrust_Share_HasMailCert(const uuid* recipient);
// 1 with the next recipient that needs a mail certificate; 0 at the end; -1 NULL.
int OwnerTrust_Share_NextUnverifiedMail(int* cursor, uuid* out);
// 0; -1 invalid; -17 no grant or no bound certificate; -4 refused; -15 not stored.
int OwnerTrust_Share_StoreMailCert(ComPublicKey* cert);
// 0; -1; -15; -22; -403.
int OwnerTrust_Share_SetNetwork(const ComMessage* message, const char* network);
int OwnerTrust_Share_JSON_Received(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
// Decodes URL-safe Base64 ("-" "_" for "+" "/") into buffer: the byte count;
// -1 empty, too long for the capacity or not Base64.
int OwnerTrust_Share_DecodeBlob(const char* text, uint8_t* buffer, int capacity);
int OwnerTrust_Share_Initialize(void);  // 0; 1 exists; the spawn's error
void OwnerTrust_Share_Dispose(void);
wComSession* OwnerTrust_Share_Channel(void);

// The calls of the channel that reach into the core; the core fills them at
// start-up (NULL: the step fails as if the core refused).
struct OwnerTrustShareCoreHooks {
  int (*spawnSession)(const ComValue* channel, const char* sessionType, wComSession** session);  // OvexCore_SpawnSession
  void (*unspawnSession)(wComSession* session);                            // OvexCore_UnSpawnSession
  int (*setNetworkId)(const uint8_t* uuid16);                              // OvexCore_SetNetworkId
  const ComValue* (*networkId)(void);                                      // g_OvexCore.networkId
  void (*reboot)(uint64_t delayMs, int reason);                            // OvexCore_Reboot
  const char* (*deviceName)(void);                                         // the configuration's "name"
};
extern OwnerTrustShareCoreHooks g_OwnerTrustShareCoreHooks;
