// TCP stream client for a host name and a port. Names go through the
// asynchronous DNS client, so Connect reports "pending" until the address is in.
// Connect gives 0 as soon as the socket exists and its connect has been started:
// a refused or unreachable peer shows as -1 from the first read or write.
#pragma once

#include <cstdint>

#include "wCom/IP/Socket.h"
#include "wCom/IP/StreamClientOps.h"
#include "wString.h"

#define TCPCLIENT_STATE_NEW 0
#define TCPCLIENT_STATE_CONNECTED 2
#define TCPCLIENT_STATE_DISCONNECTED 3

struct TCPClient {
  wString host;
  uint16_t port;
  int32_t state;   // TCPCLIENT_STATE_*
  Socket* socket;  // NULL when none
};

// Copy the host name, state 0, no socket: 0, -1 no memory for the name.
int TCPClient_Initialize(TCPClient* client, const char* host, uint16_t port);
// 0; -1 no memory; -2 initialisation failed.
int TCPClient_InitializePtr(const char* host, uint16_t port, TCPClient** out);
// Already connected: 0. Else resolve: pending 2; an address (fresh or stale)
// replaces any old socket with a new connecting one: 0, or 3 when the socket
// cannot be made; a failed name 3.
int TCPClient_Connect(TCPClient* client);
int TCPClient_Read(TCPClient* client, uint8_t* buffer, uint32_t capacity);     // Socket_Read; -1 without a socket
int TCPClient_Write(TCPClient* client, const uint8_t* data, uint32_t length);  // Socket_Write; -1 without a socket
int TCPClient_Disconnect(TCPClient* client);  // close and free the socket, state 3; 1
int TCPClient_PeerClosed(TCPClient* client);  // 1 once the peer ended the stream
void TCPClient_Dispose(TCPClient* client);    // disconnect, free the host name
void TCPClient_DisposePtr(TCPClient** client);  // also frees the record and clears the pointer

// Fills ops with the client as user (bulk set; Dispose = TCPClient_DisposePtr on the record).
void TCPClient_GetStreamOps(TCPClient* client, StreamClientOps* ops);
