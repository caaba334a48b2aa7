// Auth-server client: the single client (g_AuthClient) of the auth server, which
// hands out certificates by key id, keeps this device's certificate and relays
// mail and notifications. It opens a session to the server on its cloud network,
// asks for encryption, keeps a table of key entries (certificate and, where this
// device holds it, private key of one id, with their files under /etc/ovex/certs)
// and refreshes every entry from the server through "GetKey". Locally trusted
// certificates are never replaced by a server copy; the server's own certificate
// ("PubKey") is taken only when the built-in master key signed it.
//
// Bodies (big-endian; strings with their NUL):
//   "PubKey"           [1]                       -> [1][i8 code][certificate when 0]
//   "GetKey"           [2][id 16][what][...]     -> [version 1|2][i8 code][records]
//   "SetPublicKey"     [3][device certificate]      (Ack, answer unused)
//   "SendMail"         [1][mail][subject][text]
//   "SendNotification" [2][recipient 16][title][text][n][n strings] or [1][recipient 16][title][text]
//
// The cloud-client calls go through Auth_ClientLink: Auth_Client_InitializeGlobal
// gives the cloud client's own (Auth_Client_Cloud.cpp); a record made with
// Auth_Client_Initialize has none until its owner sets one, so the key table and
// the session-facing code work without a cloud client. Log tag "Auth_Client".
#pragma once

#include <cstdint>

#include "LinkedList.h"
#include "uuid.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPrivateKey.h"
#include "wCom/Encryption/ComPublicKey.h"

struct CloudClient;
struct CloudClientNetwork;
struct CloudClientSession;
struct EventHook;
struct StateMachineTask;
struct wComSession;
struct Auth_Client;

// Build defaults of the runtime settings: the maker's cloud network and the auth
// server's device id (bare uuid texts).
#define Auth_Client_CONFIG_SERVERID "6f766578-0c10-4d00-8000-0000000a0717"
#define Auth_Client_CONFIG_NETWORK "6f766578-0c10-4d00-8000-00000000c0de"

// Key entries that lookups may hold at once besides the protected ones (the
// device's own key, keys this device holds, the server key, the keys of live
// session peers); beyond it the oldest is dropped from memory (its files stay).
#define Auth_Client_LOOKUP_ENTRIES_MAX 32

// The cloud-client calls the client makes (the shapes of CloudClient.h).
struct Auth_ClientLink {
  int (*NewNetwork)(CloudClient* client, const ComValue* networkId, CloudClientNetwork** network);
  int (*OpenSession)(CloudClientNetwork* network, const ComValue* function, const ComValue* channel,
                     const ComValue* peer, CloudClientSession** session);
  void (*CloseSession)(CloudClientNetwork* network, CloudClientSession* session);
  void (*RemoveNetwork)(CloudClient* client, CloudClientNetwork** network);
};

struct Auth_Client {
  uint8_t disposing;
  CloudClientNetwork* network;
  CloudClientSession* session;
  EventHook* hook;        // on the session's wComSession
  wComSession* encrypted;  // the negotiated encrypted child; NULL while not encrypted
  LinkedList keys;         // Auth_ClientKey*
  StateMachineTask* task;  // "Auth_Client"
  uint64_t nextTick;
  ComValue networkId;  // UUID
  ComValue serverId;   // UUID
  uint64_t unhealthySince;  // 0 healthy
  uint64_t nextWarning;
  uint8_t warned;
  uint32_t unansweredPubKey;
  // Beyond the record of the interface:
  uint8_t isHeap;
  const Auth_ClientLink* link;  // NULL: no cloud link is opened
  LinkedList mails;             // pending mail jobs, freed with the client
};

struct Auth_ClientKey {
  Auth_Client* owner;
  uuid id;
  ComPrivateKey* privateKey;
  ComPublicKey* cert;
  int flag;  // recorded only
  uint8_t state;  // 0 idle, 1 "GetKey" pending
  uint64_t retryInterval;  // ms
  uint64_t lastRequest;    // monotonic ms
  uint8_t saveFailures;    // saturating at 255
  uint8_t isHeap;
};

extern Auth_Client* g_AuthClient;
// Called after "GetKey" saved a new copy of the certificate of id; NULL: nobody.
extern void (*g_Auth_Client_CertSaved)(const uuid* id);

// Runtime settings read by Auth_Client_Initialize: NULL restores the build
// default. 0; -1 a text of 64 characters or more.
int Auth_Client_SetServerId(const char* text);
int Auth_Client_SetNetworkId(const char* text);

// 0 g_AuthClient exists or was created (with the cloud client's link); negative not created.
int Auth_Client_InitializeGlobal(void);
// 0; -1 the certs folder cannot be created; -2 the server id does not parse; -3
// the network id does not parse. Creates the round-robin task "Auth_Client".
int Auth_Client_Initialize(Auth_Client* client);
int Auth_Client_InitializePtr(Auth_Client** out);  // 0; -1 no memory; -2 initialise failed
void Auth_Client_Work(StateMachineTask* task, uint64_t now);  // the task callback (owner: the client)
// One step of the client with its link, its health line and its key entries.
void Auth_Client_Step(Auth_Client* client, uint64_t now);
void Auth_Client_Dispose(Auth_Client* client);
void Auth_Client_DisposePtr(Auth_Client** client);
void Auth_Client_DisposeGlobal(void);

// The key table of g_AuthClient. AddKey: 0 with the entry (an existing one has
// its files loaded again, a new one is appended); -1 no auth client; -2 the
// entry could not be created.
int Auth_Client_AddKey(const char* id, int flag, Auth_ClientKey** out);
int Auth_Client_GetKey(const char* id, Auth_ClientKey** out);  // 0 found; 1 absent; -1 no auth client
// The soft-unlocked private key of the id, or NULL; it stays the entry's.
ComKey* Auth_Client_AddAndUnlockKey(const char* id, int flag);
void Auth_Client_RemoveKey(const char* id);  // unlists, deletes both files, frees

// "PubKey" to the auth server: 0 sent; 1 the session's remote is not the server;
// 2 skipped (back-off); -1 the server id does not parse; -2 message not created;
// -3 not sent.
int Auth_Client_RequestServerKey(wComSession* session);
// The key table's answers to the session layer (g_wComSessionKeyHooks, filled
// by Auth_Client_Initialize): the certificate key of a party (0 with *key, NULL
// while it awaits its key; 1 no certificate record yet) and this device's
// unlocked private key of an id.
int Auth_Client_CertificateKey(const char* id, ComKey** key);
ComKey* Auth_Client_UnlockedKey(const char* id);

// 1 while the encrypted session to the auth server stands (the end-to-end proof
// of the cloud link watchdog), else 0.
int Auth_Client_HasEncryptedSession(Auth_Client* client);

// 0 queued; -1 no network; -2 no session; -3 no memory; -4 a text could not be
// copied; -5 the timed callback could not be set.
int Auth_Client_SendMail(Auth_Client* client, const char* mail, const char* subject, const char* text);
// 0 sent; -1 no network; -2 no session; -3 message not created; -4 not sent.
int Auth_Client_SendNotification(Auth_Client* client, const uint8_t recipient[16], const char* title,
                                 const char* text);
// A negative count or no list sends n = 0; more than 255 send 255.
int Auth_Client_SendNotificationEx(Auth_Client* client, const uint8_t recipient[16], const char* title,
                                   const char* text, const char* const* strings, int count);

// Key entries. Initialize: 0; -1 bad id text or private record failed; -2
// certificate record failed.
int Auth_ClientKey_Initialize(Auth_ClientKey* entry, Auth_Client* owner, const char* id, int flag);
int Auth_ClientKey_InitializePtr(Auth_Client* owner, const char* id, int flag, Auth_ClientKey** out);
void Auth_ClientKey_Work(Auth_ClientKey* entry, uint64_t now);
// Removes the certificate and private-key files: 0; -1 the certificate file, -2
// the private-key file could not be removed.
int Auth_ClientKey_Delete(Auth_ClientKey* entry);
void Auth_ClientKey_Dispose(Auth_ClientKey* entry);
void Auth_ClientKey_DisposePtr(Auth_ClientKey** entry);

// The answers, for the message callbacks (user: the client, or the entry).
int Auth_Client_PubKeyAnswer(void* client, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now);
int Auth_ClientKey_GetKeyAnswer(void* entry, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now);
// Body parsers of the two answers. PubKey: 0 with *cert filled (the caller's
// record, initialised); 1 no certificate (a non-zero code in *code); -1 malformed.
int Auth_Client_ParsePubKey(const uint8_t* body, size_t length, int8_t* code, ComPublicKey* cert);
// GetKey: 0 with *cert filled; 1 nothing to take (a non-zero code, or a version-2
// answer without a certificate); -1 unknown version; -2 malformed. A private-key
// record is parsed and discarded.
int Auth_Client_ParseGetKey(const uint8_t* body, size_t length, int8_t* code, ComPublicKey* cert);
