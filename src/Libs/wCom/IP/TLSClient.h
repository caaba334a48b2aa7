// TLS stream client over a non-blocking TCP socket: peer certificate checked
// against a CA bundle and the host name, TLS 1.2 at least. Every call into the
// TLS library lives in TLSClient.cpp; its objects stay behind an opaque record.
// The handshake runs inside the first reads and writes, which give 0 until it
// is through.
#pragma once

#include <cstdint>

#include "wCom/IP/Socket.h"
#include "wCom/IP/StreamClientOps.h"
#include "wString.h"

#define TLSCLIENT_STATE_FAILED -1
#define TLSCLIENT_STATE_NEW 0
#define TLSCLIENT_STATE_RESOLVING 1
#define TLSCLIENT_STATE_READY 3
#define TLSCLIENT_STATE_DISCONNECTED 4
#define TLSCLIENT_STATE_TCP_CONNECTING 5

#define TLSCLIENT_DEFAULT_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt"

struct TLSClientLib;  // the TLS session, configuration, generator, entropy source and CA chain

struct TLSClient {
  wString host;
  uint16_t port;
  int32_t state;      // TLSCLIENT_STATE_*
  char caBundle[256];  // empty: none set
  Socket* socket;
  TLSClientLib* lib;
  uint8_t seeded;    // the generator is seeded (once per client)
  uint8_t caLoaded;  // the CA bundle is parsed (once per client)
  uint8_t peerClosed;  // the peer sent its close-notify
};

// Allocate, zero and initialise (host, port, state 0, no CA bundle path, library objects). 0; -1 on any failure.
int TLSClient_InitializePtr(const char* host, uint16_t port, TLSClient** out);
void TLSClient_SetCABundle(TLSClient* client, const char* path);  // cut to 255 characters
// One step: 0 ready; 2 pending; 3 failed (logged at ERR, state -1). Without a CA bundle path: 3 at once.
int TLSClient_Connect(TLSClient* client);
// One TLS read or write: bytes; 0 want-read or want-write (also during the
// handshake); else the library's negative code (logged at ERR, except the
// peer's close-notify on read).
int TLSClient_Read(TLSClient* client, uint8_t* buffer, uint32_t capacity);
int TLSClient_Write(TLSClient* client, const uint8_t* data, uint32_t length);
int TLSClient_Disconnect(TLSClient* client);  // close-notify, close and free the socket, state 4; 1
int TLSClient_PeerClosed(TLSClient* client);  // 1 after the peer's close-notify or the end of its TCP stream
// The certificate check of the current connection: the X.509 verification bits
// (0x01 expired, 0x04 name mismatch, 0x08 not trusted, ...); 0 when it passed or
// has not run yet; 0xFFFFFFFF without a set-up connection.
uint32_t TLSClient_GetVerifyFlags(TLSClient* client);
void TLSClient_Dispose(TLSClient* client);    // disconnect, free the library objects and the host, zero the record
void TLSClient_DisposePtr(TLSClient** client);  // also frees the record and clears the pointer

void TLSClient_GetStreamOps(TLSClient* client, StreamClientOps* ops);

// The process-wide CA bundle setting (default TLSCLIENT_DEFAULT_CA_BUNDLE) that
// users pass to TLSClient_SetCABundle; the core sets it from "ca-bundle".
const char* TLSClient_GetDefaultCABundle(void);
void TLSClient_SetDefaultCABundle(const char* path);  // NULL or "": back to the default; cut to 255
