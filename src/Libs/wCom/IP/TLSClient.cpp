// TLS stream client. The only file that calls the TLS library (mbedtls 2.28).
//
// Connect runs one step per call and never waits: resolve, start the TCP
// connect, test it without waiting, then set up the session. The handshake
// itself runs inside the first reads and writes.
#include "wCom/IP/TLSClient.h"

#include <errno.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "OLog/OLog.h"
#include "WAllocator.h"
#include "wCom/IP/Ovex_DNSClient.h"

static const char* const TAG = "TLSClient";
static const unsigned char s_Personalisation[9] = {'T', 'L', 'S', 'C', 'l', 'i', 'e', 'n', 't'};
static char s_DefaultCABundle[256] = TLSCLIENT_DEFAULT_CA_BUNDLE;

struct TLSClientLib {
  mbedtls_ssl_context ssl;
  mbedtls_ssl_config conf;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_context entropy;
  mbedtls_x509_crt ca;
};

const char* TLSClient_GetDefaultCABundle(void) { return s_DefaultCABundle; }

void TLSClient_SetDefaultCABundle(const char* path) {
  snprintf(s_DefaultCABundle, sizeof s_DefaultCABundle, "%s", path && *path ? path : TLSCLIENT_DEFAULT_CA_BUNDLE);
}

int TLSClient_InitializePtr(const char* host, uint16_t port, TLSClient** out) {
  if (!out) return -1;
  *out = nullptr;
  TLSClient* client = (TLSClient*)WAllocator_Calloc(sizeof(TLSClient));
  if (!client) return -1;
  client->lib = (TLSClientLib*)WAllocator_Calloc(sizeof(TLSClientLib));
  if (!client->lib || wString_Initialize(&client->host, 32) != 0 || wString_Set(&client->host, host ? host : "") != 0) {
    wString_Dispose(&client->host);
    WAllocator_Free(client->lib);
    WAllocator_Free(client);
    return -1;
  }
  client->port = port;
  client->state = TLSCLIENT_STATE_NEW;
  mbedtls_ssl_init(&client->lib->ssl);
  mbedtls_ssl_config_init(&client->lib->conf);
  mbedtls_ctr_drbg_init(&client->lib->drbg);
  mbedtls_entropy_init(&client->lib->entropy);
  mbedtls_x509_crt_init(&client->lib->ca);
  *out = client;
  return 0;
}

void TLSClient_SetCABundle(TLSClient* client, const char* path) {
  if (!client) return;
  snprintf(client->caBundle, sizeof client->caBundle, "%s", path ? path : "");
}

static int s_Fail(TLSClient* client) {
  client->state = TLSCLIENT_STATE_FAILED;
  return STREAMCLIENT_CONNECT_FAILED;
}

static int s_Recv(void* context, unsigned char* buffer, size_t length) {
  TLSClient* client = (TLSClient*)context;
  if (!client->socket) return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
  int connecting = client->socket->state == SOCKET_STATE_CONNECTING;
  int n = Socket_Read(client->socket, buffer, length > 0x7FFFFFFF ? 0x7FFFFFFF : (uint32_t)length);
  if (n > 0) return n;
  // A TCP end without the peer's close_notify may be a cut: an error, never an end of data.
  if (n == 0 && !connecting && client->socket->peerClosed) return MBEDTLS_ERR_NET_CONN_RESET;
  if (n == 0 || connecting) return MBEDTLS_ERR_SSL_WANT_READ;
  OLOG_ERR(TAG, "TLSClient: recv failed, errno %d", errno);
  return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
}

static int s_Send(void* context, const unsigned char* data, size_t length) {
  TLSClient* client = (TLSClient*)context;
  if (!client->socket) return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
  int connecting = client->socket->state == SOCKET_STATE_CONNECTING;
  int n = Socket_Write(client->socket, data, length > 0x7FFFFFFF ? 0x7FFFFFFF : (uint32_t)length);
  if (n > 0) return n;
  if (n == 0 || connecting) return MBEDTLS_ERR_SSL_WANT_WRITE;
  OLOG_ERR(TAG, "TLSClient: send failed, errno %d", errno);
  return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
}

int TLSClient_Connect(TLSClient* client) {
  if (!client || !client->lib) return STREAMCLIENT_CONNECT_FAILED;
  TLSClientLib* lib = client->lib;
  if (client->state == TLSCLIENT_STATE_READY) return STREAMCLIENT_CONNECT_READY;
  int result;
  if (!client->seeded) {
    result = mbedtls_ctr_drbg_seed(&lib->drbg, mbedtls_entropy_func, &lib->entropy, s_Personalisation,
                                   sizeof s_Personalisation);
    if (result != 0) {
      OLOG_ERR(TAG, "TLSClient: mbedtls_ctr_drbg_seed failed: %d", result);
      return s_Fail(client);
    }
    client->seeded = 1;
  }
  if (!client->caLoaded) {
    if (!client->caBundle[0]) return s_Fail(client);
    result = mbedtls_x509_crt_parse_file(&lib->ca, client->caBundle);
    // A positive result counts certificates of the bundle that did not parse; the rest are in use.
    if (result < 0 || lib->ca.version == 0) {
      OLOG_ERR(TAG, "TLSClient: mbedtls_x509_crt_parse_file failed: %d", result);
      mbedtls_x509_crt_free(&lib->ca);
      mbedtls_x509_crt_init(&lib->ca);
      return s_Fail(client);
    }
    client->caLoaded = 1;
  }
  if (client->state != TLSCLIENT_STATE_TCP_CONNECTING) {
    uint32_t address = 0;
    result = Ovex_DNSClient_Resolve(client->host.data, &address);
    if (result == OVEX_DNS_PENDING) {
      client->state = TLSCLIENT_STATE_RESOLVING;
      return STREAMCLIENT_CONNECT_PENDING;
    }
    if (result != OVEX_DNS_RESOLVED && result != OVEX_DNS_STALE) {
      OLOG_ERR(TAG, "TLSClient: DNS resolve failed: %i", result);
      return s_Fail(client);
    }
    Socket_DisposePtr(&client->socket);
    result = Socket_InitializePtr(&client->socket, SOCK_STREAM, IPPROTO_TCP, address, client->port, -1);
    if (result != 0) {
      OLOG_ERR(TAG, "TLSClient: Socket_InitializePtr failed: %d", result);
      return s_Fail(client);
    }
    client->peerClosed = 0;
    client->state = TLSCLIENT_STATE_TCP_CONNECTING;
  }
  result = Socket_ConnectResult(client->socket, nullptr);
  if (result == 0) return STREAMCLIENT_CONNECT_PENDING;
  if (result < 0) {
    OLOG_ERR(TAG, "TLSClient: TCP connect to %s:%u failed", client->host.data, (unsigned)client->port);
    Socket_DisposePtr(&client->socket);
    return s_Fail(client);
  }
  // A fresh session and configuration for every connection.
  mbedtls_ssl_free(&lib->ssl);
  mbedtls_ssl_init(&lib->ssl);
  mbedtls_ssl_config_free(&lib->conf);
  mbedtls_ssl_config_init(&lib->conf);
  result = mbedtls_ssl_config_defaults(&lib->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                       MBEDTLS_SSL_PRESET_DEFAULT);
  if (result != 0) {
    OLOG_ERR(TAG, "TLSClient: mbedtls_ssl_config_defaults failed: %d", result);
    return s_Fail(client);
  }
  mbedtls_ssl_conf_authmode(&lib->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
  mbedtls_ssl_conf_rng(&lib->conf, mbedtls_ctr_drbg_random, &lib->drbg);
  mbedtls_ssl_conf_ca_chain(&lib->conf, &lib->ca, nullptr);
  mbedtls_ssl_conf_min_version(&lib->conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
  result = mbedtls_ssl_setup(&lib->ssl, &lib->conf);
  if (result != 0) {
    OLOG_ERR(TAG, "TLSClient: mbedtls_ssl_setup failed: %d", result);
    return s_Fail(client);
  }
  result = mbedtls_ssl_set_hostname(&lib->ssl, client->host.data);
  if (result != 0) {
    OLOG_ERR(TAG, "TLSClient: mbedtls_ssl_set_hostname failed: %d", result);
    return s_Fail(client);
  }
  mbedtls_ssl_set_bio(&lib->ssl, client, s_Send, s_Recv, nullptr);
  client->state = TLSCLIENT_STATE_READY;
  return STREAMCLIENT_CONNECT_READY;
}

int TLSClient_Read(TLSClient* client, uint8_t* buffer, uint32_t capacity) {
  if (!client || !client->socket || client->state != TLSCLIENT_STATE_READY) return -1;
  int result = mbedtls_ssl_read(&client->lib->ssl, buffer, capacity);
  if (result >= 0) return result;
  if (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE) return 0;
  if (result == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
    client->peerClosed = 1;
    return result;
  }
  if (result == MBEDTLS_ERR_NET_CONN_RESET) {
    OLOG_WRN(TAG, "TLSClient: %s:%u closed the connection without close_notify", client->host.data ? client->host.data : "?", client->port);
    return result;
  }
  OLOG_ERR(TAG, "TLSClient: mbedtls_ssl_read failed: -0x%04X", (unsigned)-result);
  return result;
}

int TLSClient_Write(TLSClient* client, const uint8_t* data, uint32_t length) {
  if (!client || !client->socket || client->state != TLSCLIENT_STATE_READY) return -1;
  int result = mbedtls_ssl_write(&client->lib->ssl, data, length);
  if (result >= 0) return result;
  if (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE) return 0;
  OLOG_ERR(TAG, "TLSClient: mbedtls_ssl_write failed: -0x%04X", (unsigned)-result);
  return result;
}

int TLSClient_Disconnect(TLSClient* client) {
  if (!client) return 1;
  if (client->socket && client->state == TLSCLIENT_STATE_READY && client->lib)
    mbedtls_ssl_close_notify(&client->lib->ssl);  // one try: a full socket drops the alert
  Socket_DisposePtr(&client->socket);
  client->state = TLSCLIENT_STATE_DISCONNECTED;
  return 1;
}

int TLSClient_PeerClosed(TLSClient* client) {
  if (!client) return 0;
  // Only the peer's close_notify ends a TLS stream: a bare TCP end may be a cut.
  return client->peerClosed ? 1 : 0;
}

uint32_t TLSClient_GetVerifyFlags(TLSClient* client) {
  if (!client || !client->lib || client->state != TLSCLIENT_STATE_READY) return 0xFFFFFFFFu;
  return mbedtls_ssl_get_verify_result(&client->lib->ssl);
}

void TLSClient_Dispose(TLSClient* client) {
  if (!client) return;
  TLSClient_Disconnect(client);
  if (client->lib) {
    mbedtls_ssl_free(&client->lib->ssl);
    mbedtls_ssl_config_free(&client->lib->conf);
    mbedtls_ctr_drbg_free(&client->lib->drbg);
    mbedtls_entropy_free(&client->lib->entropy);
    mbedtls_x509_crt_free(&client->lib->ca);
    WAllocator_Free(client->lib);
  }
  wString_Dispose(&client->host);
  memset(client, 0, sizeof *client);
}

void TLSClient_DisposePtr(TLSClient** client) {
  if (!client || !*client) return;
  TLSClient_Dispose(*client);
  WAllocator_Free(*client);
  *client = nullptr;
}

static int s_OpConnect(void* user) { return TLSClient_Connect((TLSClient*)user); }
static int s_OpRead(void* user, uint8_t* buffer, uint32_t capacity) {
  return TLSClient_Read((TLSClient*)user, buffer, capacity);
}
static int s_OpWrite(void* user, const uint8_t* data, uint32_t length) {
  return TLSClient_Write((TLSClient*)user, data, length);
}
static int s_OpDisconnect(void* user) { return TLSClient_Disconnect((TLSClient*)user); }
static int s_OpPeerClosed(void* user) { return TLSClient_PeerClosed((TLSClient*)user); }
static void s_OpDispose(void* user) {
  TLSClient* client = (TLSClient*)user;
  TLSClient_DisposePtr(&client);
}

void TLSClient_GetStreamOps(TLSClient* client, StreamClientOps* ops) {
  if (!ops) return;
  memset(ops, 0, sizeof *ops);
  ops->user = client;
  ops->Connect = s_OpConnect;
  ops->Read = s_OpRead;
  ops->Write = s_OpWrite;
  ops->Disconnect = s_OpDisconnect;
  ops->PeerClosed = s_OpPeerClosed;
  ops->Dispose = s_OpDispose;
}
