// CloudAuth: the local cloud's auth server, a device of the hosted transport
// with the session function "STRING(Core)", channel "STRING(Auth)". The
// session layer grants "Encrypt" under the server's key and releases children
// on "EncryptRelease"; this module answers "PubKey" with the server's
// master-signed certificate (or a chosen fault), "GetKey" with the
// certificates it holds, stores "SetPublicKey" uploads (signed anew by the
// master key, so that a device's "GetKey" of its own id finds a master-signed
// copy), and records "SendMail" and "SendNotification" as lines on standard
// output (and mails and notifications in a file when one is given).
//
// Bodies (integers big-endian, strings NUL-terminated):
//   "PubKey" [1] -> [1][0][certificate record] or [1][1]
//   "GetKey" [2][16-byte id][what][...] -> [2][0][0][1][certificate record], or [2][1]
//     when the server has no certificate of that id or the asker holds the same one
//   "SetPublicKey" [3][certificate record]: stored when its id is the sender's
//   "GetPublicKey" [1][16-byte id] -> [1][0][certificate record], or [1][1] when it holds none
//   "SendMail" [1][to][subject][text] -> [1][0]
//   "SendNotification" [2][16-byte recipient][title][text][n][n strings] or
//     [1][16-byte recipient][title][text] -> [version][0]
#pragma once

#include <cstdint>

#include "LinkedList.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPublicKey.h"

struct wComDevice;
struct wComSession;
struct wComTransport;
struct EventHook;
struct Buffer;

enum CloudAuth_PubKeyMode : uint8_t {
  CloudAuth_PubKey_Normal = 0,      // master-signed certificate of the server id
  CloudAuth_PubKey_None = 1,        // [1][1]: no key to offer
  CloudAuth_PubKey_SelfSigned = 2,  // the server's certificate signed by its own key
  CloudAuth_PubKey_WrongId = 3,     // a master-signed certificate of another id
};

// Faults of the "GetPublicKey" answer for tests of the device.
enum CloudAuth_GetPublicKeyMode : uint8_t {
  CloudAuth_GetPublicKey_Normal = 0,
  CloudAuth_GetPublicKey_Version = 1,   // version 2 instead of 1
  CloudAuth_GetPublicKey_Result = 2,    // result 5 with the certificate after it
  CloudAuth_GetPublicKey_Oversize = 3,  // a 1025-byte certificate
};

inline constexpr uint32_t CloudAuth_MAX_CERTS = 64;

struct CloudAuth {
  ComValue id;       // UUID
  ComValue network;  // UUID
  wComDevice* device;
  wComSession* session;
  EventHook* hook;
  ComKey* key;         // the server's private key (not owned)
  ComKey* masterKey;   // not owned
  uint8_t masterId[16];
  ComPublicKey cert;   // the server's certificate, master-signed
  ComPublicKey offered;  // what "PubKey" answers in a fault mode
  uint8_t pubKeyMode;
  uint8_t getPublicKeyMode;  // CloudAuth_GetPublicKeyMode
  LinkedList certs;  // ComPublicKey*, owned: uploads (master-signed anew) and given certificates
  const char* mailPath;  // NULL: mails and notifications only on standard output
  uint32_t mails;
  uint32_t notifications;
};

struct CloudGetKeyRequest {
  uint8_t id[16];
  uint8_t what;  // 0 nothing known, 1 private key and certificate, 2 certificate
  uint8_t isSigned;
  uint8_t selfSigned;
  uint8_t privateHash[16];
  uint8_t certHash[16];  // zero for what 0
};

struct CloudMail {
  const char* to;  // into the body
  const char* subject;
  const char* text;
};

inline constexpr uint32_t CloudNotification_MAX_STRINGS = 255;
struct CloudNotification {
  uint8_t version;  // 1 or 2
  uint8_t recipient[16];
  const char* title;  // into the body
  const char* text;
  uint32_t count;
  const char* strings[CloudNotification_MAX_STRINGS];
};

// Body parsers (the read position is consumed). 0; -1 unknown version; -2 short or missing.
int CloudAuth_ParseGetPublicKey(Buffer* body, uint8_t id[16]);
// The "GetPublicKey" answer for an id, in the server's mode: 0 found, 1 not found.
int CloudAuth_GetPublicKeyAnswer(CloudAuth* auth, const uint8_t id[16], Buffer* out);
int CloudAuth_ParseGetKey(Buffer* body, CloudGetKeyRequest* out);
int CloudAuth_ParseMail(Buffer* body, CloudMail* out);
int CloudAuth_ParseNotification(Buffer* body, CloudNotification* out);
// [3][certificate record] into a new certificate: 0; -1 version; -2 refused; -3 no memory.
int CloudAuth_ParseSetPublicKey(Buffer* body, ComPublicKey** out);

// The device and session on the transport; the certificate made from the key
// and signed by the master key. 0; -1 certificate; -2 device; -3 session.
int CloudAuth_Initialize(CloudAuth* auth, wComTransport* transport, const ComValue* id, const ComValue* network,
                         ComKey* key, ComKey* masterKey, uint8_t pubKeyMode);
// A certificate the server knows from the start (taken over): 0; -1 the list is full.
int CloudAuth_AddCert(CloudAuth* auth, ComPublicKey* cert);
// Messages for the server before the session layer sees them: 1 answered here ("PubKey"), else 0.
int CloudAuth_Intercept(CloudAuth* auth, ComMessage* message, uint64_t now);
void CloudAuth_Dispose(CloudAuth* auth);
