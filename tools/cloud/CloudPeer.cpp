// A client stack to a router, wired as the controller's cloud link is, without the message bus.
#include "CloudPeer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "uuid.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/IP/TCPClient.h"

int CloudPeer_Initialize(CloudPeer* peer, const char* host, uint16_t port) {
  memset(peer, 0, sizeof(*peer));
  if (TCPClient_InitializePtr(host, port, &peer->tcp) != 0) return -1;
  DataLink_Initialize(&peer->link);
  StreamClientOps ops;
  TCPClient_GetStreamOps(peer->tcp, &ops);
  ops.StateHook = nullptr;
  ops.Dispose = nullptr;  // the TCP client is freed here, after the link
  DataLink_Setup(&peer->link, &ops);
  wComNetwork_Initialize(&peer->network);
  peer->network.acceptUTC = 0;  // the peer keeps the machine's clock
  wComTransport_Initialize(&peer->transport);
  peer->link.hooks.upper = &peer->network;
  peer->link.hooks.NextMessage = wComNetwork_NextMessage;
  peer->link.hooks.MessageReceived = wComNetwork_MessageReceived;
  peer->network.hooks.lower = &peer->link;
  peer->network.hooks.upper = &peer->transport;
  peer->network.hooks.NextMessage = wComTransport_NextMessage;
  peer->network.hooks.MessageReceived = wComTransport_MessageReceived;
  peer->transport.hooks.lower = &peer->network;
  peer->transport.hooks.GetMaxSize = wComNetwork_GetMaxSize;
  return 0;
}

void CloudPeer_Work(CloudPeer* peer, uint64_t now) {
  DataLink_Work(&peer->link, now);
  wComTransport_Work(&peer->transport, now);
}

int CloudPeer_IsUp(const CloudPeer* peer) {
  return peer->link.state == DataLink_State_Connected || peer->link.state == DataLink_State_NothingToDo;
}

void CloudPeer_Dispose(CloudPeer* peer) {
  wComTransport_Dispose(&peer->transport);
  DataLink_Dispose(&peer->link);
  wComNetwork_Dispose(&peer->network);
  if (peer->tcp) TCPClient_DisposePtr(&peer->tcp);
}

int CloudPeer_IsMethod(const ComMessage* message, const char* name) {
  return message->method.type == ComValue_Type_STRING &&
         strcmp(reinterpret_cast<const char*>(message->method.value), name) == 0;
}

int CloudPeer_ParseUuid(const char* text, ComValue* out) {
  uuid u;
  if (!text || uuid_Parse(&u, text) != 0) return -1;
  ComValue_SetUUID(out, u.bytes);
  return 0;
}

uint16_t CloudPeer_RunFolderPort(const char* run) {
  if (!run || !*run) return 0;
  FILE* log = fopen((std::string(run) + "/cloud/cloud.log").c_str(), "r");
  char line[256];
  unsigned port = 0;
  while (log && fgets(line, sizeof line, log))
    if (sscanf(line, "port %u", &port) == 1) break;
  if (log) fclose(log);
  return port > 0 && port <= 65535 ? (uint16_t)port : 0;
}
