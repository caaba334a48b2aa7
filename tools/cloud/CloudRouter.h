// CloudRouter: the message router of the local cloud. Every accepted TCP
// connection carries a DataLink (frames, CRCs, keep-alives every 2 s) and a
// wComNetwork (message headers); the router learns each connection's source
// addresses per network from what it receives and passes every message on,
// unchanged, to the connection that owns its destination, or, for destination
// NONE, to every other connection that has an address on its network. The
// peers hosted in this process (auth and central server) sit behind one
// transport of their own, reached like a connection whose addresses are fixed.
//
// Mute: links stay up with their keep-alives, but nothing is routed or
// answered (for the device's link watchdog).
#pragma once

#include <cstdint>

#include "LinkedList.h"
#include "wCom/Client/DataLink.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/wComNetwork.h"
#include "wCom/IP/Socket.h"
#include "wQueue.h"

struct wComTransport;
struct CloudRouter;

inline constexpr uint32_t CloudRouter_QUEUE_LIMIT = 512;  // queued copies per connection; a full queue is emptied
inline constexpr uint32_t CloudRouter_HOSTED_PER_PASS = 16;  // hosted messages routed per work step
inline constexpr int CloudRouter_MAX_ADDRESSES = 64;  // learned per connection; further sources are not learned

// One source address learned on a network.
struct CloudAddress {
  ComValue network;
  ComValue address;
};

struct CloudConnection {
  CloudRouter* router;
  uint32_t number;  // 1, 2, ... in accept order
  Socket socket;
  DataLink link;
  wComNetwork network;
  Queue outgoing;  // owned ComMessage copies, oldest first
  uint32_t queued;
  LinkedList addresses;  // CloudAddress*, owned
  uint8_t closed;        // the peer ended, an I/O error, or the link gave up: freed by the next work step
  char peer[64];
};

struct CloudRouter {
  LinkedList connections;  // CloudConnection*
  uint32_t nextNumber;
  uint8_t mute;
  wComTransport* hosted;   // not owned; NULL: nothing hosted
  LinkedList hostedAddresses;  // CloudAddress*, owned
  wComNetwork hostedNetwork;   // the hosted transport's size limit: 500 bytes minus the header
  uint32_t routed;
  uint32_t dropped;
  void (*OnConnection)(CloudConnection* connection, int opened);  // optional report
  // Optional: sees each message for the hosted peers first; 1 when it answered it.
  int (*HostedFilter)(void* user, ComMessage* message, uint64_t now);
  void* filterUser;
};

int CloudRouter_Initialize(CloudRouter* router, uint8_t mute);  // 0
// The transport of the hosted peers: its downward size hook is set here. 0.
int CloudRouter_SetHosted(CloudRouter* router, wComTransport* hosted);
// A fixed address of a hosted peer: 0; -1 no memory.
int CloudRouter_AddHostedAddress(CloudRouter* router, const ComValue* network, const ComValue* address);
// Adopts an accepted, non-blocking socket; the descriptor is closed on any
// failure. 0; -1 no memory; -2 socket refused.
int CloudRouter_Accept(CloudRouter* router, int fd, const char* peer, CloudConnection** out);
// One step: every link's I/O, the hosted transport's work and its outgoing
// messages, closed connections freed.
void CloudRouter_Work(CloudRouter* router, uint64_t now);
// Routes one message (from NULL: a hosted peer); the message is lent. 1 passed
// on to at least one peer; 0 dropped.
int CloudRouter_Route(CloudRouter* router, CloudConnection* from, ComMessage* message, uint64_t now);
// The connection that owns the address on the network; NULL none.
CloudConnection* CloudRouter_FindOwner(CloudRouter* router, const ComValue* network, const ComValue* address);
// Fills fds with the connections' descriptors (at most capacity): the count.
uint32_t CloudRouter_PollFds(CloudRouter* router, int* fds, uint32_t capacity);
// 1 while a work step has something to pass on at once: copies queued for a
// connection, a link with a frame half written, or hosted messages due.
int CloudRouter_Busy(CloudRouter* router);
void CloudRouter_Dispose(CloudRouter* router);  // closes every connection
