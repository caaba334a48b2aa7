// UDPMulticast and UDPBroadcast: links that carry one data frame (the framed
// links' format, kind 0xFF) per UDP datagram on the local network, each as its
// own round-robin task with the layer hooks of the framed links. The twins
// differ in addressing, socket options, the handling of an empty datagram and
// the wait after an error:
//   multicast: receive bound to 0.0.0.0:port (SO_REUSEADDR) and joined to the
//              group; sends to the group; an empty datagram is a size error;
//              4000 ms after an error
//   broadcast: receive bound to 255.255.255.255:port (SO_BROADCAST); sends to
//              255.255.255.255; an empty datagram is ignored; 1000 ms
// The work step alternates one receive and one send; any setup error closes
// both sockets and starts over after the wait. Nothing is allocated per
// datagram: frames are built and checked in stack buffers.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "wCom/Communication/wComLayer.h"
#include "wString.h"

struct StateMachineTask;

#define UDPENDPOINT_RECEIVE_SIZE 507  // one frame of the largest body
#define UDPENDPOINT_MAX_BODY 200      // the body limit reported upward

enum UDPEndpoint_State : uint8_t {
  UDPEndpoint_State_Start = 1,
  UDPEndpoint_State_OpenReceive = 2,
  UDPEndpoint_State_OpenSend = 3,
  UDPEndpoint_State_Receive = 4,
  UDPEndpoint_State_Send = 5,
  UDPEndpoint_State_Error = 6,
  UDPEndpoint_State_Wait = 7,
  UDPEndpoint_State_Close = 8,
};

// Which setup step failed.
enum UDPEndpoint_ErrorStep : uint8_t {
  UDPEndpoint_Error_SendSocket = 1,
  UDPEndpoint_Error_Join = 3,
  UDPEndpoint_Error_Bind = 4,
  UDPEndpoint_Error_Option = 5,
  UDPEndpoint_Error_Socket = 6,
};

struct UDPEndpoint {
  StateMachineTask* task;
  uint8_t state;
  wString address;  // the text given at creation
  int receiveSocket;  // -1 closed
  sockaddr_in local;
  socklen_t localLength;
  int sendSocket;  // -1 closed
  sockaddr_in destination;
  socklen_t destinationLength;
  wComLayerHooks hooks;
  uint8_t errorStep;
  int errorNumber;
  uint64_t retryTime;
  uint8_t broadcast;  // 0 UDPMulticast, 1 UDPBroadcast
  // Bad datagrams: the first of a 10 s window is logged, the rest counted.
  uint64_t badLogWindowEnd;
  uint32_t badSuppressed;
};

typedef UDPEndpoint UDPMulticast;
typedef UDPEndpoint UDPBroadcast;

// 0; -1 the group is no dotted IPv4 address (the text is released, the record
// left to its owner).
int UDPMulticast_Initialize(UDPMulticast* endpoint, const char* group, uint16_t port);
// 0; -1 no memory; -2 initialisation failed (the record is freed).
int UDPMulticast_InitializePtr(const char* group, uint16_t port, UDPMulticast** endpoint);
void UDPMulticast_Work(UDPMulticast* endpoint, uint64_t now);
void UDPMulticast_WorkTask(StateMachineTask* task, uint64_t now);
int32_t UDPMulticast_GetMaxSize(void* endpoint, ComMessage* message);
void UDPMulticast_HandlePacket(UDPMulticast* endpoint, const uint8_t* body, uint32_t length, uint64_t now);
void UDPMulticast_Dispose(UDPMulticast* endpoint);
void UDPMulticast_DisposePtr(UDPMulticast** endpoint);

// The same for the broadcast endpoint, whose initialisation does not fail (0;
// -1 no memory from the pointer form).
int UDPBroadcast_Initialize(UDPBroadcast* endpoint, const char* address, uint16_t port);
int UDPBroadcast_InitializePtr(const char* address, uint16_t port, UDPBroadcast** endpoint);
void UDPBroadcast_Work(UDPBroadcast* endpoint, uint64_t now);
void UDPBroadcast_WorkTask(StateMachineTask* task, uint64_t now);
int32_t UDPBroadcast_GetMaxSize(void* endpoint, ComMessage* message);
void UDPBroadcast_HandlePacket(UDPBroadcast* endpoint, const uint8_t* body, uint32_t length, uint64_t now);
void UDPBroadcast_Dispose(UDPBroadcast* endpoint);
void UDPBroadcast_DisposePtr(UDPBroadcast** endpoint);

// The datagram check, shared by both: the ERR text of a bad datagram ("Read
// size error!" stands for "Read size error (<length>)!"), or NULL
// when it holds one valid data frame (its body at datagram + 5, *bodyLength
// bytes). length is the datagram's real length (it may exceed what was read);
// stored the bytes available in datagram (at most UDPENDPOINT_RECEIVE_SIZE).
const char* UDPEndpoint_CheckDatagram(const uint8_t* datagram, uint32_t stored, uint32_t length,
                                      uint32_t* bodyLength);
