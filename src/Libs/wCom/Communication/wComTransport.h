// wComTransport: the layer between the devices and the network side (the
// network layer of a link, or the message bus). It owns every message being
// sent: numbers them, queues them, hands them down when due, sends them again
// within their timeout, pairs each received answer with the request it answers,
// confirms answers, and tells the sender through the message's callbacks what
// became of it. Received messages that answer nothing go to the devices whose
// network and id they address.
//
// Life of a queued message: INIT (created) - ENQUEUED (SendMessage) - WAITING
// or REMOVE (handed down) - ENQUEUED for each resend - REMOVE (answered,
// confirmed, timed out, done, failed or destroyed) - freed with the event
// REMOVED, always its last. Callers never free a queued message themselves.
//
// Callback results for answers: 1 ends a request sent to every device (dst
// NONE); for one sent to one device 2 keeps it waiting, 3 re-arms it with no
// resend due, anything else ends it.
#pragma once

#include <cstdint>

#include "LinkedList.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/wComLayer.h"

struct wComDevice;

inline constexpr uint32_t wComTransport_QUEUE_LIMIT = 256;
inline constexpr uint32_t wComTransport_SERVICE_RESERVE = 32;  // places only service traffic may take

struct wComTransport {
  // Upward: an optional producer and consumer above the devices; downward:
  // the layer below for GetMaxSize.
  wComLayerHooks hooks;
  LinkedList queue;  // ComMessage*, in sending order
  uint32_t queueLimit;
  uint16_t messageId;  // the next message's id
  ComValue segmentId;  // UI16; the first id given is 1
  LinkedList devices;  // wComDevice*
  LinkedListNode* deviceCursor;  // the device to ask next; NULL: the upward hook first
};

int wComTransport_Initialize(wComTransport* transport);      // 0
int wComTransport_InitializePtr(wComTransport** transport);  // 0; -1 no memory; -2 initialisation failed
// A new queued message in INIT with the next id (UI16). 0; 1 queue full (256 for
// the service types, 224 for the others); -1 no memory; -2 the queue refused it.
int wComTransport_CreateMessage(wComTransport* transport, uint32_t type, int32_t bodySize, ComMessage** out);
// A new answer to a received Request, SegmentRequest or ServiceRequest: id,
// addressing (src and dst swapped) and segment copied. 0; 1 queue full; -1 no
// memory; -2 the request's type takes no answer; -3 the queue refused it.
int wComTransport_CreateReponseMessage(wComTransport* transport, int32_t bodySize, ComMessage* request,
                                       ComMessage** out);
// A new queued message of the same type holding a full copy, id included: 0, -1.
int wComTransport_CopyMessage(wComTransport* transport, ComMessage* message, ComMessage** out);
// Makes a message in INIT due (time now, timeout at least 100 ms, retries below
// 2 become 0): 0; 1 not in INIT.
int wComTransport_SendMessage(wComTransport* transport, ComMessage* message, uint64_t timeout, uint32_t retries);
void wComTransport_DestroyMessage(wComTransport* transport, ComMessage* message);  // REMOVE; freed next step
void wComTransport_RemoveCallbacks(wComTransport* transport, void* user);
// The queued message the answer answers: 0 found, 1 none.
int wComTransport_GetRequestMessage(wComTransport* transport, ComMessage* answer, ComMessage** request);
uint16_t wComTransport_GetNextMessageID(wComTransport* transport);  // the counter, then incremented
void wComTransport_GetNextSegmentID(wComTransport* transport, ComValue* value);  // incremented, then copied
// Layer hook (self: the transport): the downward hook's answer, else 500.
int32_t wComTransport_GetMaxSize(void* transport, ComMessage* message);
// Layer hook: the next message for the layer below (queued ones first, then the
// producers): 1 when one was copied into message.
int wComTransport_NextMessage(void* transport, ComMessage* message, uint64_t now);
// Layer hook: a message from below. 1 taken; 0 an answer that matches no
// waiting request; -3 no device took it (or its confirmation could not be queued).
int wComTransport_MessageReceived(void* transport, ComMessage* message, uint64_t now);
// One step: frees, expires and resends queued messages, then the devices' work.
void wComTransport_Work(wComTransport* transport, uint64_t now);
// A new device appended to the list: 0; -1 the device failed; -2 the list refused it.
int wComTransport_CreateDevice(wComTransport* transport, const ComValue* id, const ComValue* network,
                               wComDevice** out);
// The first device (not marked for removal) whose id and network compare equal: 0, else 1.
int wComTransport_GetDevice(wComTransport* transport, const ComValue* id, const ComValue* network,
                            wComDevice** out);
// Marks the device for removal and nulls the caller's pointer; the next work
// step cleans it up, unlists and frees it.
void wComTransport_RemoveDevice(wComTransport* transport, wComDevice** device);
void wComTransport_Dispose(wComTransport* transport);  // every device and queued message freed
void wComTransport_DisposePtr(wComTransport** transport);
