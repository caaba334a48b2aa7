// CloudPeer: a client stack of our own to a router: TCP client, DataLink,
// wComNetwork and a transport, on which the caller creates devices and
// sessions. The owner tool and the tests use it.
#pragma once

#include <cstdint>

#include "wCom/Client/DataLink.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComTransport.h"

struct ComMessage;
struct ComValue;
struct TCPClient;

struct CloudPeer {
  TCPClient* tcp;
  DataLink link;
  wComNetwork network;
  wComTransport transport;
};

// 0; -1 the TCP client could not be made.
int CloudPeer_Initialize(CloudPeer* peer, const char* host, uint16_t port);
void CloudPeer_Work(CloudPeer* peer, uint64_t now);  // link I/O, then the transport
int CloudPeer_IsUp(const CloudPeer* peer);           // 1 while the link is Connected
void CloudPeer_Dispose(CloudPeer* peer);

// 1 when the message's method is the string name, else 0.
int CloudPeer_IsMethod(const ComMessage* message, const char* name);
// A uuid text into a UUID value: 0; -1 no text or not a uuid.
int CloudPeer_ParseUuid(const char* text, ComValue* out);
// The local cloud's port in the run folder of scripts/run (the "port N" line of
// <run>/cloud/cloud.log), or 0 when there is none.
uint16_t CloudPeer_RunFolderPort(const char* run);
