// wComSession: the endpoint through which a component talks. It lives on a
// wComDevice, is addressed by a session type (a uuid naming its service), a
// function and a channel, and may be bound to one remote. Received messages go
// to a session it spawned for their channel, else to its owner's JSON or binary
// handler; JSON requests are answered with {"code", "data"}. Outgoing messages
// get its addressing. Sparse "CF" keep-alives tell peers it exists.
//
// Encrypted children seal and open their bodies with AES-256-CBC under the
// session key ([16-byte IV][ciphertext]); a signed body ([signer id][size][
// signature][rest]) names a validated signer only when its signature verifies,
// owners only against the key the owner record pins. "Encrypt" negotiates an
// encrypted child (both sides), "EncryptRelease" ends one, "PubKey" answers the
// device certificate.
#pragma once

#include <jansson.h>

#include <cstdint>

#include "EventHooks.h"
#include "LinkedList.h"
#include "uuid.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Encryption/Tyv_AESEncryption.h"

struct wComDevice;
struct ComKey;
struct ComPrivateKey;
struct wComSession;

// Keys that the sessions and the device ask of the key table above them (the
// auth client's). The table's owner fills the hooks when it starts; a hook left
// NULL finds no key, so nothing is signed, opened or trusted without them.
struct wComSessionKeyHooks {
  // The public key of a party's certificate, the party known by its uuid text:
  // 0 with *key (NULL while the certificate record awaits its key); 1 no
  // certificate record yet (the table may go and fetch it).
  int (*CertificateKey)(const char* id, ComKey** key);
  // The unlocked private key this device holds for the uuid text, or NULL.
  ComKey* (*UnlockedKey)(const char* id);
  // Asks the auth server for its certificate when the session's remote is that server.
  int (*RequestServerKey)(wComSession* session);
};
extern wComSessionKeyHooks g_wComSessionKeyHooks;

// Encrypted children one remote may hold on a device at once; a further
// "Encrypt" from it is answered -3 (no child could be created).
inline constexpr uint32_t wComSession_MAX_CHILDREN_PER_REMOTE = 4;

enum wComSessionEvent : int {
  wComSessionEvent_ChildRequested = 0,  // a negative hook result refuses the child
  wComSessionEvent_ChildEnded = 1,
  wComSessionEvent_Encrypted = 2,
  wComSessionEvent_KeyExchangeFailed = 3,
  wComSessionEvent_ChildExpired = 4,
  wComSessionEvent_KeyExchangeDeclined = 5,
  wComSessionEvent_Disposing = 8,
};

enum wComSession_Encryption : uint8_t {
  wComSession_Encryption_Plain = 0,
  wComSession_Encryption_Wanted = 1,
  wComSession_Encryption_Sent = 2,
  wComSession_Encryption_Negotiated = 3,  // encrypted through the negotiated child
  wComSession_Encryption_Child = 4,       // an encrypted child: holds the AES key
};

// Owner's handlers; any may be NULL.
struct wComSessionHandlers {
  void* user;
  int (*NextMessage)(void* user, ComMessage* message, uint64_t now);  // 1 when it filled the message
  int (*MessageReceived)(void* user, ComMessage* message, uint64_t now);
  // The request JSON is lent; *reply may receive a new reference that the session releases.
  int (*JSONReceived)(void* user, ComMessage* message, json_t* request, json_t** reply, uint64_t now);
};

struct wComSession {
  uint8_t heap;
  uint8_t removal;  // the next work step, or the device's cleanup, disposes the session
  wComDevice* device;
  wComSession* parent;  // the session that spawned this one
  uuid type;
  ComValue function;
  ComValue channel;
  ComValue remote;  // set: only messages from this source are taken
  wComSessionHandlers handlers;
  uint64_t created;
  uint64_t keepAliveDue;
  uint64_t expiry;  // encrypted children only; 0 never
  uint64_t nextKeyExchange;
  uint32_t workPass;  // the device's session pass that last ran this session's work
  uint8_t encryption;  // wComSession_Encryption
  Tyv_AESKey aesKey;
  uint8_t keyMade;
  LinkedList encryptedChildren;  // wComSession*
  wComSession* negotiatedChild;
  wComSession* grantedBy;  // an encrypted child: the session that listed it
  uint8_t token[16];
  uint8_t tokenOrigin;  // 1 made here, 2 given by the remote, 0 none
  EventHooks hooks;     // owner: the session
  LinkedList spawned;   // wComSession*, listed on the device too
};

// NULL values are NONE; type NULL or not a uuid leaves the type zero. 0.
int wComSession_Initialize(wComSession* session, wComDevice* device, const char* type, const ComValue* function,
                           const ComValue* channel, const ComValue* remote);
int wComSession_InitializePtr(wComDevice* device, const char* type, const ComValue* function, const ComValue* channel,
                              const ComValue* remote, wComSession** out);  // 0; -1 no memory; -2 failed
// A session for a channel, listed under the parent and on its device. NULLs
// take the parent's type, function and remote. 0; -1 create failed; -2 the
// parent has no device; -3 no channel given.
int wComSession_Spawn(wComSession* parent, const char* type, const ComValue* function, const ComValue* channel,
                      const ComValue* remote, wComSession** out);
void wComSession_Unspawn(wComSession* parent, wComSession* spawned);  // unlisted and destroyed through the device
int wComSession_SetRemoteID(wComSession* session, const ComValue* remote);  // 0 changed (keep-alive due); 1 unchanged

// dst NULL: the remote when set. 0; -1 the device could not create it; -2 no
// device; -3 the method could not be set (message destroyed).
int wComSession_CreateMessage(wComSession* session, const ComValue* dst, uint32_t type, const char* method,
                              int32_t bodySize, ComMessage** out);
// Content JSON: 0; -1 create failed; -2 JSON not set (message destroyed).
int wComSession_CreateJSONMessage(wComSession* session, const ComValue* dst, uint32_t type, const char* method,
                                  const json_t* json, ComMessage** out);
int wComSession_CreateResponseMessage(wComSession* session, int32_t bodySize, ComMessage* request,
                                      ComMessage** out);  // 0 or the device's code; -4 no device
int wComSession_CreateReponseJSONMessage(wComSession* session, const json_t* json, ComMessage* request,
                                         ComMessage** out);  // 0; -1; -2
// 0 queued; -1 no callback slot; -2 no device; -7 the device refused it. On a
// failure the message stays the caller's (wComSession_DestroyMessage).
int wComSession_SendMessage(wComSession* session, ComMessage* message, uint64_t timeout, uint32_t retries,
                            ComMessageCallback callback, void* user);
void wComSession_DestroyMessage(wComSession* session, ComMessage* message);

// The owner's NextMessage; on 1 function, channel and dst (the remote) stamped.
int wComSession_NextMessage(wComSession* session, ComMessage* message, uint64_t now);
// 1 consumed, else 0 or the binary handler's result.
int wComSession_MessageReceived(wComSession* session, ComMessage* message, uint64_t now);
void wComSession_Work(wComSession* session, uint64_t now);
void wComSession_RemoveCallbacks(wComSession* session, void* user);
// Asks the remote for an encrypted child ("Encrypt" at the next work steps):
// 0 requested; 1 already requested or encrypted; -3 the remote is not a uuid.
int wComSession_Encrypt(wComSession* session);
// Makes a plain session an encrypted child holding the 32-byte key: event 2 and
// a keep-alive at the next work step. 0; -1 unless plain.
int wComSession_SetEncryptionKey(wComSession* session, const uint8_t key[32]);
// Signs the body with the private key and sends it: 0; -1 no key; -2 it does
// not unlock; -3 signing failed; -4 no room for the prefix; -5 sending failed.
int wComSession_SendSignedMessage(wComSession* session, ComPrivateKey* key, ComMessage* message, uint64_t timeout,
                                  uint32_t retries, ComMessageCallback callback, void* user);
// Event 8, then unlisted from device and parent; the record freed when allocated.
void wComSession_Dispose(wComSession* session);
// Its device is cleaned up: the link is cleared and queued messages no longer
// call back into the session; a key exchange in flight fails (event 3).
void wComSession_Detach(wComSession* session);
