// Segmented transfers between two devices: the sender announces a message too
// large for one frame, sends its body in chunks and closes with a confirmation;
// the receiver assembles the body into a new message and, once complete, hands
// it to its transport as if it had arrived whole. Every step is a
// SegmentRequest answered by a SegmentResponse, so the transport's resends,
// time-outs and confirmations apply to each step. The segment address and size
// of a step tell its kind: request (0, total), chunk (position + 1, 0),
// confirmation (1, total).
#pragma once

#include <cstdint>

#include "wCom/Communication/ComMessage.h"

struct wComDevice;

// Largest body a receiver assembles; a larger announcement is refused (code 5).
inline constexpr uint32_t wComSegment_MAX_BODY = 1024 * 1024;
// The longest receive span a request may announce: a sender announces twice
// its timeout plus one second, and no message of this stack waits longer than
// 10000 ms. A longer span is cut to this one, so that a transfer that stops
// gives its place back within half a minute.
inline constexpr uint32_t wComSegment_MAX_SPAN_MS = 2 * (10000 + 1000);

enum wComSegmentSender_State : uint32_t {
  wComSegmentSender_State_Initiated = 0,
  wComSegmentSender_State_Request = 1,
  wComSegmentSender_State_Requesting = 2,
  wComSegmentSender_State_Transfer = 3,
  wComSegmentSender_State_Transfering = 4,
  wComSegmentSender_State_Confirm = 5,
  wComSegmentSender_State_Confirming = 6,
  wComSegmentSender_State_Done = 7,
  wComSegmentSender_State_Timeout = 8,
  wComSegmentSender_State_Error = 9,
  wComSegmentSender_State_Remove = 10,
  wComSegmentSender_State_Dispose = 11,
  wComSegmentSender_State_COUNT = 12,
};
inline constexpr const char* wComSegmentSender_State_PRI[wComSegmentSender_State_COUNT] = {
    "Initiated", "Request", "Requesting", "Transfer", "Transfering", "Confirm",
    "Confirming", "Done",   "Timeout",    "Error",    "Remove",      "Dispose"};

inline constexpr uint32_t wComSegmentSender_DeniedReason_COUNT = 4;
inline constexpr const char* wComSegmentSender_DeniedReason_PRI[wComSegmentSender_DeniedReason_COUNT] = {
    "NoReason", "OutOfMemory", "TooLarge", "UnSupported"};

enum wComSegmentReceiver_State : uint32_t {
  wComSegmentReceiver_State_Initiated = 0,
  wComSegmentReceiver_State_Requested = 1,
  wComSegmentReceiver_State_Receiving = 2,
  wComSegmentReceiver_State_Done = 3,
  wComSegmentReceiver_State_Timeout = 4,
  wComSegmentReceiver_State_Error = 5,
  wComSegmentReceiver_State_Remove = 6,
  wComSegmentReceiver_State_Dispose = 7,
  wComSegmentReceiver_State_COUNT = 8,
};
inline constexpr const char* wComSegmentReceiver_State_PRI[wComSegmentReceiver_State_COUNT] = {
    "Initiated", "Requested", "Receiving", "Done", "Timeout", "Error", "Remove", "Dispose"};

struct wComSegmentSender {
  uint8_t waiting;  // a step is in flight; cleared when that step's message is freed
  wComDevice* device;
  ComValue segmentId;
  ComMessage* message;  // the transferred one, queued in the transport; SEGMENTED meanwhile
  uint32_t state;       // wComSegmentSender_State
  uint64_t waitUntil;
  uint64_t deadline;
  uint8_t answered;  // the message's answer or confirmation came during the transfer
  uint8_t raising;   // the sender itself is raising an event on the message
};

struct wComSegmentReceiver {
  wComDevice* device;
  ComMessage* message;  // the message being assembled, owned
  uint32_t state;       // wComSegmentReceiver_State
  uint32_t previousState;
  uint64_t deadline;
  uint64_t waitUntil;
  uint32_t span;         // ms a step may take: 2000 until the request announces its own
  ComMessage* request;   // the waiting Request this transfer answers
  uint8_t segmentedRequest;  // this receiver put that request into SEGMENTED
  ComValue source;           // src of the transfer's request
};

// -1 without a segment id; otherwise the message becomes SEGMENTED: 0.
int wComSegmentSender_Initialize(wComSegmentSender* sender, wComDevice* device, const ComValue* segmentId,
                                 ComMessage* message);
int wComSegmentSender_InitializePtr(wComDevice* device, const ComValue* segmentId, ComMessage* message,
                                    wComSegmentSender** out);  // 0; -1 no memory; -2 refused
void wComSegmentSender_Work(wComSegmentSender* sender, uint64_t now);
int wComSegmentSender_RequestCallback(void* user, uint32_t event, ComMessage* step, ComMessage* reply, uint64_t now);
int wComSegmentSender_TransferCallback(void* user, uint32_t event, ComMessage* step, ComMessage* reply, uint64_t now);
int wComSegmentSender_ConfirmCallback(void* user, uint32_t event, ComMessage* step, ComMessage* reply, uint64_t now);
void wComSegmentSender_RemoveCallbacks(wComSegmentSender* sender, void* user);  // nothing: the message stays queued
void wComSegmentSender_Dispose(wComSegmentSender* sender);                       // state Dispose
void wComSegmentSender_DisposePtr(wComSegmentSender** sender);                   // and free; *sender = NULL

// -1 unless the message is a transfer request (address 0, size not 0); 0.
int wComSegmentReceiver_Initialize(wComSegmentReceiver* receiver, wComDevice* device, ComMessage* first);
int wComSegmentReceiver_InitializePtr(wComDevice* device, ComMessage* first, wComSegmentReceiver** out);  // 0; -1; -2
// One step message of the transfer: 1; -2 the answer cannot be made; -3 it cannot be sent.
int wComSegmentReceiver_MessageReceived(wComSegmentReceiver* receiver, ComMessage* message, uint64_t now);
void wComSegmentReceiver_Work(wComSegmentReceiver* receiver, uint64_t now);
// The remembered waiting request while the transport still pairs the assembled
// message with it and it is not REMOVE; otherwise forgotten: NULL.
ComMessage* wComSegmentReceiver_ResolveRequestMessage(wComSegmentReceiver* receiver);
void wComSegmentReceiver_RemoveCallbacks(wComSegmentReceiver* receiver, void* user);
// A request this receiver put into SEGMENTED goes back to WAITING; the assembled message is freed.
void wComSegmentReceiver_Dispose(wComSegmentReceiver* receiver);
void wComSegmentReceiver_DisposePtr(wComSegmentReceiver** receiver);
