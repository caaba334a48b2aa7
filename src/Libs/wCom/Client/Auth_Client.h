// Auth-server client: the keys this device needs, by key id.
//
// STAND-IN until the auth-server client exists: Auth_Client_AddAndUnlockKey
// returns a fixture key registered with Auth_Client_SetFixtureKey, and
// Auth_Client_AddKey answers only from certificates registered with
// Auth_Client_SetFixtureCert (nothing is fetched from a server).
#pragma once

#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPublicKey.h"

// The soft-unlocked private key of the id, or NULL. The key stays the client's.
ComKey* Auth_Client_AddAndUnlockKey(const char* id, int flag);
// Registers (key NULL: forgets) the one fixture key and the id it answers to.
void Auth_Client_SetFixtureKey(const char* id, ComKey* key);

// One entry of the key table: the id's certificate (borrowed).
struct Auth_ClientKey {
  ComPublicKey* cert;
};
// 0 with the entry of the id; -1 none known.
int Auth_Client_AddKey(const char* id, int flag, Auth_ClientKey** out);
// Registers (cert NULL: forgets) a certificate for the id; at most four.
void Auth_Client_SetFixtureCert(const char* id, ComPublicKey* cert);

struct wComSession;
struct Auth_Client;
extern Auth_Client* g_AuthClient;

// The interface of the full client (defined with it).
int Auth_Client_InitializeGlobal(void);  // 0 exists or created; negative not created
void Auth_Client_DisposeGlobal(void);
// 1 while the encrypted session to the auth server stands (the end-to-end proof
// of the cloud link watchdog), else 0.
int Auth_Client_HasEncryptedSession(Auth_Client* client);
int Auth_Client_SendMail(Auth_Client* client, const char* mail, const char* subject, const char* text);
int Auth_Client_SendNotification(Auth_Client* client, const uint8_t recipient[16], const char* title,
                                 const char* text);
int Auth_Client_SendNotificationEx(Auth_Client* client, const uint8_t recipient[16], const char* title,
                                   const char* text, const char* const* strings, int count);

// Asks the auth server for its certificate when the session's remote is the
// auth server. STAND-IN: does nothing.
void Auth_Client_RequestServerKey(wComSession* session);
