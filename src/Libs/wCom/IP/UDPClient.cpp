// UDP client: one datagram per read and per write.
#include "wCom/IP/UDPClient.h"

#include <netinet/in.h>

#include <cstring>

#include "WAllocator.h"
#include "wCom/IP/Ovex_DNSClient.h"

int UDPClient_Initialize(UDPClient* client, const char* host, uint16_t port) {
  if (!client) return -1;
  memset(client, 0, sizeof *client);
  if (wString_Initialize(&client->host, 32) != 0 || wString_Set(&client->host, host ? host : "") != 0) {
    wString_Dispose(&client->host);
    return -1;
  }
  client->port = port;
  client->state = UDPCLIENT_STATE_NEW;
  return 0;
}

int UDPClient_InitializePtr(const char* host, uint16_t port, UDPClient** out) {
  if (!out) return -1;
  *out = nullptr;
  UDPClient* client = (UDPClient*)WAllocator_Calloc(sizeof(UDPClient));
  if (!client) return -1;
  if (UDPClient_Initialize(client, host, port) != 0) {
    WAllocator_Free(client);
    return -2;
  }
  *out = client;
  return 0;
}

int UDPClient_Connect(UDPClient* client) {
  if (!client) return STREAMCLIENT_CONNECT_FAILED;
  if (client->state == UDPCLIENT_STATE_CONNECTED && client->socket) return STREAMCLIENT_CONNECT_READY;
  uint32_t address = 0;
  int resolved = Ovex_DNSClient_Resolve(client->host.data, &address);
  if (resolved == OVEX_DNS_PENDING) return STREAMCLIENT_CONNECT_PENDING;
  if (resolved != OVEX_DNS_RESOLVED && resolved != OVEX_DNS_STALE) return STREAMCLIENT_CONNECT_FAILED;
  Socket_DisposePtr(&client->socket);
  if (Socket_InitializePtr(&client->socket, SOCK_DGRAM, IPPROTO_UDP, address, client->port, -1) != 0)
    return STREAMCLIENT_CONNECT_FAILED;
  client->state = UDPCLIENT_STATE_CONNECTED;
  return STREAMCLIENT_CONNECT_READY;
}

int UDPClient_Read(UDPClient* client, uint8_t* buffer, uint32_t capacity) {
  return client && client->socket ? Socket_Read(client->socket, buffer, capacity) : -1;
}

int UDPClient_Write(UDPClient* client, const uint8_t* data, uint32_t length) {
  return client && client->socket ? Socket_Write(client->socket, data, length) : -1;
}

int UDPClient_Disconnect(UDPClient* client) {
  if (!client) return 1;
  Socket_DisposePtr(&client->socket);
  client->state = UDPCLIENT_STATE_DISCONNECTED;
  return 1;
}


void UDPClient_Dispose(UDPClient* client) {
  if (!client) return;
  UDPClient_Disconnect(client);
  wString_Dispose(&client->host);
}

void UDPClient_DisposePtr(UDPClient** client) {
  if (!client || !*client) return;
  UDPClient_Dispose(*client);
  WAllocator_Free(*client);
  *client = nullptr;
}

static int s_Connect(void* user) { return UDPClient_Connect((UDPClient*)user); }
static int s_Read(void* user, uint8_t* buffer, uint32_t capacity) {
  return UDPClient_Read((UDPClient*)user, buffer, capacity);
}
static int s_Write(void* user, const uint8_t* data, uint32_t length) {
  return UDPClient_Write((UDPClient*)user, data, length);
}
static int s_Disconnect(void* user) { return UDPClient_Disconnect((UDPClient*)user); }
static void s_Dispose(void* user) {
  UDPClient* client = (UDPClient*)user;
  UDPClient_DisposePtr(&client);
}

void UDPClient_GetStreamOps(UDPClient* client, StreamClientOps* ops) {
  if (!ops) return;
  memset(ops, 0, sizeof *ops);
  ops->user = client;
  ops->Connect = s_Connect;
  ops->Read = s_Read;
  ops->Write = s_Write;
  ops->Disconnect = s_Disconnect;
  ops->Dispose = s_Dispose;
}
