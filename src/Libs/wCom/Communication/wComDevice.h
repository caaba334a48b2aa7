// wComDevice: one addressable endpoint on a transport, with its device id and
// network id. It holds the sessions opened on it (which it does not own) and
// the segmented transfers in progress (which it owns). The transport asks it
// for outgoing messages and hands it the messages addressed to it; the device
// picks the session by function and channel. Every message a session sends
// goes through the device: it stamps its id, refuses plaintext answers to
// encrypted requests and sends bodies too large for one frame in segments.
// It answers the service requests "Discover" and "Sign" by itself.
#pragma once

#include <jansson.h>

#include <cstdint>

#include "LinkedList.h"
#include "LogWindow.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/wComLayer.h"

struct wComTransport;
struct wComSession;
struct wComSegmentSender;
struct wComSegmentReceiver;

// Segment receivers a device keeps at once; a further transfer is refused with
// code 5 until one ends.
inline constexpr uint32_t wComDevice_MAX_RECEIVERS = 4;
// Service answers (ServiceResponses) queued at once for one source; a further
// service request from it is dropped, so that a flood of requests cannot take
// the transport's queue from the device's own messages.
inline constexpr uint32_t wComDevice_MAX_SERVICE_ANSWERS_PER_SOURCE = 8;
// Of the receivers, the places one source may hold.
inline constexpr uint32_t wComDevice_MAX_RECEIVERS_PER_SOURCE = 2;

struct wComDevice {
  uint8_t removal;  // set by wComDevice_Dispose: the transport cleans up, unlists and frees the device
  wComTransport* transport;
  ComValue network;
  ComValue id;
  // Own upward hooks: an optional producer asked before the sessions and an
  // optional consumer for messages no session takes.
  wComLayerHooks hooks;
  uint8_t serviceAnswers;  // 1: "Discover" and "Sign" are answered
  LinkedList sessions;     // wComSession*, not owned
  LinkedListNode* sessionCursor;  // the session to ask next; NULL: the own hook first
  uint64_t nextSessionWork;
  uint32_t sessionPass;     // number of the current session work pass
  uint32_t sessionUnlists;  // grows with every session taken off the list
  LinkedList receivers;  // wComSegmentReceiver*, owned
  LinkedList senders;    // wComSegmentSender*, owned
  LogWindow droppedRequests;  // service requests dropped for want of answer room
  LogWindow keyErrors;        // failures of RSA-encrypted bodies of its sessions
};

// Where the "Discover" answer finds the controller configuration ("name",
// "area"); NULL or a NULL result: both empty. The core sets it.
typedef json_t* (*wComDevice_ConfigSource)(void);
extern wComDevice_ConfigSource g_wComDevice_ConfigSource;

// Id and network copied when given; without an id a random version-4 UUID. 0.
int wComDevice_Initialize(wComDevice* device, wComTransport* transport, const ComValue* id, const ComValue* network);
// The same on a new record: 0; -1 no memory; -2 initialisation failed.
int wComDevice_InitializePtr(wComTransport* transport, const ComValue* id, const ComValue* network,
                             wComDevice** out);
// Replaces the network id; every session's keep-alive becomes due at once.
void wComDevice_SetNetworkID(wComDevice* device, const ComValue* network);

// The transport's producer call: the sessions from the cursor on, or, at the
// start of a round, the own NextMessage hook. 1 when a message was produced.
int wComDevice_NextMessage(wComDevice* device, ComMessage* message, uint64_t now);
// A message addressed to the device: 1 taken, 0 not taken, or a segment
// receiver's result.
int wComDevice_MessageReceived(wComDevice* device, ComMessage* message, uint64_t now);
// Sessions every 100 ms, transfers every step.
void wComDevice_Work(wComDevice* device, uint64_t now);

// A new queued message with proto WCOM, src the device id and the device's
// network: 0; -1 the transport refused (also when its queue is full); -2 no transport.
int wComDevice_CreateMessage(wComDevice* device, uint32_t type, int32_t bodySize, ComMessage** out);
// The transport's answer creation, with the request's proto: its result; -2 no transport.
int wComDevice_CreateResponseMessage(wComDevice* device, int32_t bodySize, ComMessage* request, ComMessage** out);
// Sends the message, in segments when its body does not fit one frame.
// 0 sent or transfer started; 1 not in INIT; 2 the device has no id; 3 no dst
// (segmented only); -1 the sender failed; -2 no transport; -3 the transport
// refused; -4 a plaintext reply to an encrypted request.
int wComDevice_SendMessage(wComDevice* device, ComMessage* message, uint64_t timeout, uint32_t retries);
void wComDevice_DestroyMessage(wComDevice* device, ComMessage* message);  // REMOVE through the transport
// 1 when one more service answer to the request's source may be queued; 0 when
// it has wComDevice_MAX_SERVICE_ANSWERS_PER_SOURCE queued already: the request
// is to be dropped (counted, one WRN line per 10 s).
int wComDevice_AdmitServiceAnswer(wComDevice* device, const ComMessage* request, uint64_t now);
// That user's callbacks off every message of the device's transfers and of the transport's queue.
void wComDevice_RemoveCallbacks(wComDevice* device, void* user);

// Sessions. NULL values stand for NONE.
// A new session appended to the list: 0; -1 the session failed; -2 the list refused it.
int wComDevice_CreateSession(wComDevice* device, const char* type, const ComValue* function, const ComValue* channel,
                             const ComValue* remote, wComSession** out);
// The first session of that type text (any, without one) whose function,
// channel and remote all compare equal: 0, else 1.
int wComDevice_GetSession(wComDevice* device, const char* type, const ComValue* function, const ComValue* channel,
                          const ComValue* remote, wComSession** out);
// 1 when function or remote is missing or NONE; else the first encrypted
// session without channel, not marked for removal, with that function and remote: 0, else 1.
int wComDevice_GetEncryptedSession(wComDevice* device, const ComValue* function, const ComValue* remote,
                                   wComSession** out);
void wComDevice_RemoveSession(wComDevice* device, wComSession* session);   // unlists; the cursor restarts
void wComDevice_DestroySession(wComDevice* device, wComSession* session);  // unlists and disposes

// Transfers. segmentId NULL: the transport's next segment id.
// 0; -1 the sender failed; -2 no transport or the list refused it.
int wComDevice_CreateSenderSegment(wComDevice* device, const ComValue* segmentId, ComMessage* message,
                                   wComSegmentSender** out);
int wComDevice_GetSenderSegment(wComDevice* device, const ComValue* segmentId, wComSegmentSender** out);  // 0, else 1
// 0; -1 refused (the message opens no transfer); -2 the list refused it.
int wComDevice_CreateReceiverSegment(wComDevice* device, ComMessage* message, wComSegmentReceiver** out);
// The receiver whose assembled message has the message's segment id and src: 0, else 1.
int wComDevice_GetReceiverSegment(wComDevice* device, ComMessage* message, wComSegmentReceiver** out);

void wComDevice_Dispose(wComDevice* device);  // sets the removal flag
// Frees the sessions marked for removal and detaches the others
// (wComSession_Detach), frees every transfer, clears the removal flag.
void wComDevice_Cleanup(wComDevice* device);
void wComDevice_DisposePtr(wComDevice** device);  // clean up, free, *device = NULL
