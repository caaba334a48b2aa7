// UDP client for a host name and a port, in the stream-client shape: the
// connect fixes the peer (only its datagrams are received), every write sends
// one datagram and every read takes one.
#pragma once

#include <cstdint>

#include "wCom/IP/Socket.h"
#include "wCom/IP/StreamClientOps.h"
#include "wString.h"

#define UDPCLIENT_STATE_NEW 0
#define UDPCLIENT_STATE_CONNECTED 2
#define UDPCLIENT_STATE_DISCONNECTED 3

struct UDPClient {
  wString host;
  uint16_t port;
  int32_t state;   // UDPCLIENT_STATE_*
  Socket* socket;  // NULL when none
};

int UDPClient_Initialize(UDPClient* client, const char* host, uint16_t port);  // 0, -1 no memory
int UDPClient_InitializePtr(const char* host, uint16_t port, UDPClient** out);  // 0; -1 no memory; -2 failed
int UDPClient_Connect(UDPClient* client);  // 0 ready; 2 pending; 3 failed (as TCPClient_Connect)
int UDPClient_Read(UDPClient* client, uint8_t* buffer, uint32_t capacity);     // one datagram; 0 none; -1 error
int UDPClient_Write(UDPClient* client, const uint8_t* data, uint32_t length);  // one datagram; 0 not now; -1 error
int UDPClient_Disconnect(UDPClient* client);  // close and free the socket, state 3; 1
void UDPClient_Dispose(UDPClient* client);
void UDPClient_DisposePtr(UDPClient** client);

void UDPClient_GetStreamOps(UDPClient* client, StreamClientOps* ops);  // bulk clear
