// What wComSession.cpp asks of its encryption layer (wComSessionCrypto.cpp);
// no other file uses these.
#pragma once

#include <cstdint>

#include "wCom/Communication/ComMessage.h"

struct wComSession;

// Traffic (a decrypted message, a "CF") moves an encrypted child's expiry this far.
inline constexpr uint64_t wComSession_EXPIRY_RENEW_MS = 10000;

// Before any key work: 1 the message goes on; 0 it is dropped ("Encrypt" from
// a source that is no uuid, or no room for another service answer to it).
int wComSessionCrypto_Admit(wComSession* session, ComMessage* message, uint64_t now);
// Decrypts an AES body, checks a signature, decrypts an RSA body: 0 go on with
// *use (the message or a decrypted copy); -1 drop the message.
int wComSessionCrypto_Open(wComSession* session, ComMessage* message, ComMessage** use);
void wComSessionCrypto_ReleaseOpened(ComMessage* message, ComMessage* use);  // frees a decrypted copy
// "Encrypt", "EncryptRelease", "PubKey": 1 handled; 0 not such a method.
int wComSessionCrypto_ServiceMessage(wComSession* session, ComMessage* message, uint64_t now);
// A reply that must leave encrypted, on a session that is no encrypted child:
// 0 not such a reply; 1 sent through the child; else the refusal (-8) or the
// child's send result.
int wComSessionCrypto_RedirectReply(wComSession* session, ComMessage* message, uint64_t timeout, uint32_t retries,
                                    ComMessageCallback callback, void* user);
// On an encrypted child: the body becomes [IV][ciphertext]. 0, or -1.
int wComSessionCrypto_SealBody(wComSession* session, ComMessage* message);
// Expiry of children, the negotiated child's expiry, the key exchange.
void wComSessionCrypto_Work(wComSession* session, uint64_t now);
void wComSessionCrypto_Release(wComSession* session);  // "EncryptRelease" for the negotiated child
// Queued messages stop calling back into the session (freed or detached).
void wComSessionCrypto_Orphan(wComSession* session);
