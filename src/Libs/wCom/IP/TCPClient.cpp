// TCP stream client.
#include "wCom/IP/TCPClient.h"

#include <netinet/in.h>

#include <cstring>

#include "WAllocator.h"
#include "wCom/IP/Ovex_DNSClient.h"

int TCPClient_Initialize(TCPClient* client, const char* host, uint16_t port) {
  if (!client) return -1;
  memset(client, 0, sizeof *client);
  if (wString_Initialize(&client->host, 32) != 0 || wString_Set(&client->host, host ? host : "") != 0) {
    wString_Dispose(&client->host);
    return -1;
  }
  client->port = port;
  client->state = TCPCLIENT_STATE_NEW;
  return 0;
}

int TCPClient_InitializePtr(const char* host, uint16_t port, TCPClient** out) {
  if (!out) return -1;
  *out = nullptr;
  TCPClient* client = (TCPClient*)WAllocator_Calloc(sizeof(TCPClient));
  if (!client) return -1;
  if (TCPClient_Initialize(client, host, port) != 0) {
    WAllocator_Free(client);
    return -2;
  }
  *out = client;
  return 0;
}

int TCPClient_Connect(TCPClient* client) {
  if (!client) return STREAMCLIENT_CONNECT_FAILED;
  if (client->state == TCPCLIENT_STATE_CONNECTED && client->socket) return STREAMCLIENT_CONNECT_READY;
  uint32_t address = 0;
  int resolved = Ovex_DNSClient_Resolve(client->host.data, &address);
  if (resolved == OVEX_DNS_PENDING) return STREAMCLIENT_CONNECT_PENDING;
  if (resolved != OVEX_DNS_RESOLVED && resolved != OVEX_DNS_STALE) return STREAMCLIENT_CONNECT_FAILED;
  Socket_DisposePtr(&client->socket);
  if (Socket_InitializePtr(&client->socket, SOCK_STREAM, IPPROTO_TCP, address, client->port, -1) != 0)
    return STREAMCLIENT_CONNECT_FAILED;
  client->state = TCPCLIENT_STATE_CONNECTED;
  return STREAMCLIENT_CONNECT_READY;
}

int TCPClient_Read(TCPClient* client, uint8_t* buffer, uint32_t capacity) {
  return client && client->socket ? Socket_Read(client->socket, buffer, capacity) : -1;
}

int TCPClient_Write(TCPClient* client, const uint8_t* data, uint32_t length) {
  return client && client->socket ? Socket_Write(client->socket, data, length) : -1;
}

int TCPClient_Disconnect(TCPClient* client) {
  if (!client) return 1;
  Socket_DisposePtr(&client->socket);
  client->state = TCPCLIENT_STATE_DISCONNECTED;
  return 1;
}

int TCPClient_PeerClosed(TCPClient* client) { return client && client->socket && client->socket->peerClosed ? 1 : 0; }

void TCPClient_Dispose(TCPClient* client) {
  if (!client) return;
  TCPClient_Disconnect(client);
  wString_Dispose(&client->host);
}

void TCPClient_DisposePtr(TCPClient** client) {
  if (!client || !*client) return;
  TCPClient_Dispose(*client);
  WAllocator_Free(*client);
  *client = nullptr;
}

static int s_Connect(void* user) { return TCPClient_Connect((TCPClient*)user); }
static int s_Read(void* user, uint8_t* buffer, uint32_t capacity) {
  return TCPClient_Read((TCPClient*)user, buffer, capacity);
}
static int s_Write(void* user, const uint8_t* data, uint32_t length) {
  return TCPClient_Write((TCPClient*)user, data, length);
}
static int s_Disconnect(void* user) { return TCPClient_Disconnect((TCPClient*)user); }
static int s_PeerClosed(void* user) { return TCPClient_PeerClosed((TCPClient*)user); }
static void s_Dispose(void* user) {
  TCPClient* client = (TCPClient*)user;
  TCPClient_DisposePtr(&client);
}

void TCPClient_GetStreamOps(TCPClient* client, StreamClientOps* ops) {
  if (!ops) return;
  memset(ops, 0, sizeof *ops);
  ops->user = client;
  ops->Connect = s_Connect;
  ops->Read = s_Read;
  ops->Write = s_Write;
  ops->Disconnect = s_Disconnect;
  ops->bulk = 1;
  ops->PeerClosed = s_PeerClosed;
  ops->Dispose = s_Dispose;
}
