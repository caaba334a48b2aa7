// The UDP endpoints' state machine, shared by both twins.
#include "wCom/UDP/UDPEndpoint.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "OLog/OLog.h"
#include "StateMachineWorker.h"
#include "WAllocator.h"
#include "crc.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/wComLink.h"

namespace {

constexpr uint64_t kBadLogWindowMs = 10000;

const char* s_Tag(const UDPEndpoint* e) { return e->broadcast ? "UDPBroadcast" : "UDPMulticast"; }

uint16_t s_U16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }

void s_CloseSockets(UDPEndpoint* e) {
  for (int* fd : {&e->receiveSocket, &e->sendSocket}) {
    if (*fd < 0) continue;
    shutdown(*fd, SHUT_RDWR);
    close(*fd);
    *fd = -1;
  }
}

void s_Fail(UDPEndpoint* e, uint8_t step) {
  e->errorStep = step;
  e->errorNumber = errno;
  e->state = UDPEndpoint_State_Error;
}

void s_SetAddress(sockaddr_in* address, socklen_t* length, in_addr_t host, uint16_t port) {
  memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = host;
  address->sin_port = htons(port);
  *length = sizeof *address;
}

int s_Initialize(UDPEndpoint* e, const char* text, uint16_t port, uint8_t broadcast) {
  memset(e, 0, sizeof *e);
  e->broadcast = broadcast;
  e->receiveSocket = -1;
  e->sendSocket = -1;
  wString_Initialize(&e->address, 16);
  wString_Set(&e->address, text ? text : "");
  if (broadcast) {
    s_SetAddress(&e->local, &e->localLength, htonl(INADDR_BROADCAST), port);
    s_SetAddress(&e->destination, &e->destinationLength, htonl(INADDR_BROADCAST), port);
  } else {
    in_addr group;
    if (!text || inet_pton(AF_INET, text, &group) != 1) {
      wString_Dispose(&e->address);
      return -1;
    }
    s_SetAddress(&e->local, &e->localLength, htonl(INADDR_ANY), port);
    s_SetAddress(&e->destination, &e->destinationLength, group.s_addr, port);
  }
  e->task = StateMachineWorker_CreateTask(e, broadcast ? UDPBroadcast_WorkTask : UDPMulticast_WorkTask,
                                          s_Tag(e), "");
  e->state = UDPEndpoint_State_Start;
  return 0;
}

int s_InitializePtr(const char* text, uint16_t port, uint8_t broadcast, UDPEndpoint** out) {
  *out = nullptr;
  UDPEndpoint* e = static_cast<UDPEndpoint*>(WAllocator_Calloc(sizeof(UDPEndpoint)));
  if (!e) return -1;
  if (s_Initialize(e, text, port, broadcast) != 0) {
    WAllocator_Free(e);
    return -2;
  }
  *out = e;
  return 0;
}

void s_Dispose(UDPEndpoint* e) {
  if (!e) return;
  s_CloseSockets(e);
  if (e->task) StateMachineWorker_DeleteTask(e->task);
  e->task = nullptr;
  wString_Dispose(&e->address);
}

void s_DisposePtr(UDPEndpoint** e) {
  if (!e || !*e) return;
  s_Dispose(*e);
  WAllocator_Free(*e);
  *e = nullptr;
}

int32_t s_GetMaxSize(UDPEndpoint* e, ComMessage* message) {
  if (e->hooks.GetMaxSize) return e->hooks.GetMaxSize(e->hooks.lower, message);
  return UDPENDPOINT_MAX_BODY;
}

void s_HandlePacket(UDPEndpoint* e, const uint8_t* body, uint32_t length, uint64_t now) {
  if (!e->hooks.MessageReceived) return;
  ComMessage message;
  ComMessage_Clear(&message);
  message.state = ComMessage_State_INIT;
  message.proto = ComMessage_ProtoType_NONE;
  static uint8_t s_Empty;
  Buffer_Set(&message.body, length ? const_cast<uint8_t*>(body) : &s_Empty, length ? length : 1);
  Buffer_ForwardWrite(&message.body, length);
  e->hooks.MessageReceived(e->hooks.upper, &message, now);
}

// The rate limit of the ERR lines of bad datagrams.
void s_BadDatagram(UDPEndpoint* e, const char* text, int size, uint64_t now) {
  if (e->badLogWindowEnd != 0 && now < e->badLogWindowEnd) {
    e->badSuppressed++;
    return;
  }
  e->badLogWindowEnd = now + kBadLogWindowMs;
  e->badSuppressed = 0;
  if (size >= 0) OLOG_ERR(s_Tag(e), "Read size error (%i)!", size);
  else OLOG_ERR(s_Tag(e), "%s", text);
}

void s_BadLogWork(UDPEndpoint* e, uint64_t now) {
  if (e->badLogWindowEnd == 0 || now < e->badLogWindowEnd) return;
  if (e->badSuppressed > 0) {
    OLOG_WRN(s_Tag(e), "%s: %u more bad datagrams in the last %u s", s_Tag(e), e->badSuppressed,
             (unsigned)(kBadLogWindowMs / 1000));
    e->badSuppressed = 0;
    e->badLogWindowEnd = now + kBadLogWindowMs;
  } else {
    e->badLogWindowEnd = 0;
  }
}

void s_OpenReceive(UDPEndpoint* e) {
  if (e->receiveSocket >= 0) {
    e->state = UDPEndpoint_State_Close;
    return;
  }
  e->receiveSocket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (e->receiveSocket < 0) return s_Fail(e, UDPEndpoint_Error_Socket);
  int on = 1;
  if (setsockopt(e->receiveSocket, SOL_SOCKET, e->broadcast ? SO_BROADCAST : SO_REUSEADDR, &on, sizeof on) != 0)
    return s_Fail(e, UDPEndpoint_Error_Option);
  if (bind(e->receiveSocket, reinterpret_cast<sockaddr*>(&e->local), e->localLength) != 0)
    return s_Fail(e, UDPEndpoint_Error_Bind);
  if (!e->broadcast) {
    ip_mreq join;
    memset(&join, 0, sizeof join);
    join.imr_multiaddr = e->destination.sin_addr;
    join.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(e->receiveSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
      return s_Fail(e, UDPEndpoint_Error_Join);
  }
  e->state = UDPEndpoint_State_OpenSend;
}

void s_OpenSend(UDPEndpoint* e) {
  if (e->sendSocket >= 0) {
    e->state = UDPEndpoint_State_Close;
    return;
  }
  e->sendSocket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (e->sendSocket < 0) return s_Fail(e, UDPEndpoint_Error_SendSocket);
  int on = 1;
  int rc = setsockopt(e->sendSocket, SOL_SOCKET, e->broadcast ? SO_BROADCAST : SO_REUSEADDR, &on, sizeof on);
  if (rc != 0 && e->broadcast) return s_Fail(e, UDPEndpoint_Error_SendSocket);
  e->state = UDPEndpoint_State_Receive;
}

void s_Receive(UDPEndpoint* e, uint64_t now) {
  uint8_t datagram[UDPENDPOINT_RECEIVE_SIZE];
  sockaddr_in sender;
  socklen_t senderLength = sizeof sender;
  // MSG_TRUNC: the datagram's real length, even when it does not fit.
  ssize_t n = recvfrom(e->receiveSocket, datagram, sizeof datagram, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender),
                       &senderLength);
  e->state = UDPEndpoint_State_Send;
  if (n < 0) return;
  if (n == 0 && e->broadcast) return;
  uint32_t bodyLength = 0;
  uint32_t stored = n < (ssize_t)sizeof datagram ? (uint32_t)n : (uint32_t)sizeof datagram;
  const char* error = UDPEndpoint_CheckDatagram(datagram, stored, (uint32_t)n, &bodyLength);
  if (error) {
    s_BadDatagram(e, error, n <= 4 ? (int)n : -1, now);  // the size error names the length
    return;
  }
  s_HandlePacket(e, datagram + wComFrame_HEADER_SIZE, bodyLength, now);
}

void s_Send(UDPEndpoint* e, uint64_t now) {
  if (e->hooks.NextMessage) {
    wComLinkBuffer frame;
    wComLink_ResetBuffer(&frame);
    ComMessage message;
    ComMessage_Clear(&message);
    message.proto = ComMessage_ProtoType_WCOM;
    Buffer_Set(&message.body, frame.frame + wComFrame_HEADER_SIZE, ComMessage_MAX_SIZE);
    if (e->hooks.NextMessage(e->hooks.upper, &message, now) == 1) {
      uint32_t length = message.body.length;
      if (length > ComMessage_MAX_SIZE) length = ComMessage_MAX_SIZE;
      frame.length = length;
      wComLink_PrepareBuffer(&frame, wComFrame_KIND_DATA);
      ssize_t sent = sendto(e->sendSocket, frame.frame, frame.length, MSG_NOSIGNAL,
                            reinterpret_cast<sockaddr*>(&e->destination), e->destinationLength);
      if (sent >= 0 && (uint32_t)sent < frame.length) {
        e->errorStep = 0;
        e->errorNumber = EMSGSIZE;
        e->state = UDPEndpoint_State_Error;
        return;
      }
    }
  }
  e->state = UDPEndpoint_State_Receive;
}

void s_Work(UDPEndpoint* e, uint64_t now) {
  if (!e) return;
  s_BadLogWork(e, now);
  switch (e->state) {
    case UDPEndpoint_State_Start:
      e->state = UDPEndpoint_State_OpenReceive;
      break;
    case UDPEndpoint_State_OpenReceive:
      s_OpenReceive(e);
      break;
    case UDPEndpoint_State_OpenSend:
      s_OpenSend(e);
      break;
    case UDPEndpoint_State_Receive:
      s_Receive(e, now);
      break;
    case UDPEndpoint_State_Send:
      s_Send(e, now);
      break;
    case UDPEndpoint_State_Error:
      OLOG_ERR(s_Tag(e), e->broadcast ? "UDPBroadcast_State_Error: %i (%s)" : "UDPMulticast_State_Error: %i (%s)",
               e->errorStep, strerror(e->errorNumber));
      e->retryTime = now + (e->broadcast ? 1000 : 4000);
      e->state = UDPEndpoint_State_Wait;
      break;
    case UDPEndpoint_State_Wait:
      if (now >= e->retryTime) e->state = UDPEndpoint_State_Close;
      break;
    case UDPEndpoint_State_Close:
    default:
      s_CloseSockets(e);
      e->state = UDPEndpoint_State_Start;
      break;
  }
}

}  // namespace

const char* UDPEndpoint_CheckDatagram(const uint8_t* datagram, uint32_t stored, uint32_t length,
                                      uint32_t* bodyLength) {
  *bodyLength = 0;
  if (length <= 4 || stored <= 4) return "Read size error!";
  if (datagram[0] != wComFrame_KIND_DATA) return "Preamble error!";
  if (crc16(0xFFFF, datagram, 3) != s_U16(datagram + 3)) return "CRC_HEADER ERROR!";
  uint32_t body = s_U16(datagram + 1);
  uint32_t expected = body == 0 ? wComFrame_HEADER_SIZE : body + wComFrame_HEADER_SIZE + wComFrame_CRC_SIZE;
  if (length != expected || length > stored) return "Size error!";
  if (body > 0 && crc16(0xFFFF, datagram + wComFrame_HEADER_SIZE, body) !=
                      s_U16(datagram + wComFrame_HEADER_SIZE + body))
    return "CRC_BODY ERROR!";
  *bodyLength = body;
  return nullptr;
}

// ---- the twins ----

int UDPMulticast_Initialize(UDPMulticast* e, const char* group, uint16_t port) { return s_Initialize(e, group, port, 0); }
int UDPMulticast_InitializePtr(const char* group, uint16_t port, UDPMulticast** e) {
  return s_InitializePtr(group, port, 0, e);
}
void UDPMulticast_Work(UDPMulticast* e, uint64_t now) { s_Work(e, now); }
void UDPMulticast_WorkTask(StateMachineTask* task, uint64_t now) {
  s_Work(static_cast<UDPEndpoint*>(task->owner), now);
}
int32_t UDPMulticast_GetMaxSize(void* e, ComMessage* m) { return s_GetMaxSize(static_cast<UDPEndpoint*>(e), m); }
void UDPMulticast_HandlePacket(UDPMulticast* e, const uint8_t* body, uint32_t length, uint64_t now) {
  s_HandlePacket(e, body, length, now);
}
void UDPMulticast_Dispose(UDPMulticast* e) { s_Dispose(e); }
void UDPMulticast_DisposePtr(UDPMulticast** e) { s_DisposePtr(e); }

int UDPBroadcast_Initialize(UDPBroadcast* e, const char* address, uint16_t port) {
  return s_Initialize(e, address, port, 1);
}
int UDPBroadcast_InitializePtr(const char* address, uint16_t port, UDPBroadcast** e) {
  return s_InitializePtr(address, port, 1, e);
}
void UDPBroadcast_Work(UDPBroadcast* e, uint64_t now) { s_Work(e, now); }
void UDPBroadcast_WorkTask(StateMachineTask* task, uint64_t now) {
  s_Work(static_cast<UDPEndpoint*>(task->owner), now);
}
int32_t UDPBroadcast_GetMaxSize(void* e, ComMessage* m) { return s_GetMaxSize(static_cast<UDPEndpoint*>(e), m); }
void UDPBroadcast_HandlePacket(UDPBroadcast* e, const uint8_t* body, uint32_t length, uint64_t now) {
  s_HandlePacket(e, body, length, now);
}
void UDPBroadcast_Dispose(UDPBroadcast* e) { s_Dispose(e); }
void UDPBroadcast_DisposePtr(UDPBroadcast** e) { s_DisposePtr(e); }
