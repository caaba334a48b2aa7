// The message record that every layer of the messaging stack fills, passes and
// reads: kind, addressing values, body, the transport's timing and retry state,
// cryptography flags and up to four event callbacks. Also the JSON body form:
// texts under 500 characters travel plain with their NUL, longer ones as a zero
// byte, the text length (unsigned 32-bit big-endian) and a zlib stream (level 6).
//
// Enumerations are plain codes kept in unsigned 32-bit fields, because they are
// carried on the wire as numbers; their names come from the _PRI tables, which a
// caller indexes only below the matching _COUNT (a received code may be anything).
#pragma once

#include <jansson.h>

#include <cstdint>
#include <cstring>

#include "Buffer.h"
#include "wCom/Communication/ComValue.h"

enum ComMessage_Type : uint32_t {
  ComMessage_Type_NONE = 0,
  ComMessage_Type_Service = 1,
  ComMessage_Type_ServiceRequest = 2,
  ComMessage_Type_ServiceResponse = 3,
  ComMessage_Type_ConfirmServiceResponse = 4,
  ComMessage_Type_UnAck = 5,
  ComMessage_Type_Ack = 6,
  ComMessage_Type_ConfirmAck = 7,
  ComMessage_Type_Request = 8,
  ComMessage_Type_Response = 9,
  ComMessage_Type_ConfirmResponse = 10,
  ComMessage_Type_SegmentRequest = 11,
  ComMessage_Type_SegmentResponse = 12,
  ComMessage_Type_ConfirmSegmentResponse = 13,
  ComMessage_Type_COUNT = 14,
};
inline constexpr const char* ComMessage_Type_PRI[ComMessage_Type_COUNT] = {
    "NONE",     "Service",         "ServiceRequest", "ServiceResponse", "ConfirmServiceResponse",
    "UnAck",    "Ack",             "ConfirmAck",     "Request",         "Response",
    "ConfirmResponse", "SegmentRequest", "SegmentResponse", "ConfirmSegmentResponse"};

// States 3 (DEQUEUED) and 5 (TIMEOUT) are named but never set.
enum ComMessage_State : uint32_t {
  ComMessage_State_INIT = 0,       // created, not yet handed to the transport
  ComMessage_State_ENQUEUED = 1,   // due for sending
  ComMessage_State_WAITING = 2,    // sent, waiting for its answer or its next resend
  ComMessage_State_DEQUEUED = 3,
  ComMessage_State_SEGMENTED = 4,  // in a segmented transfer
  ComMessage_State_TIMEOUT = 5,
  ComMessage_State_REMOVE = 6,     // to be freed by the transport
  ComMessage_State_ERROR = 7,
  ComMessage_State_RECEIVED = 8,   // built from received bytes
  ComMessage_State_COUNT = 9,
};
inline constexpr const char* ComMessage_State_PRI[ComMessage_State_COUNT] = {
    "INIT", "ENQUEUED", "WAITING", "DEQUEUED", "SEGMENTED", "TIMEOUT", "REMOVE", "ERROR", "RECEIVED"};

// Only WCOM has behaviour attached; the other codes are carried unchanged.
enum ComMessage_ProtoType : uint32_t {
  ComMessage_ProtoType_NONE = 0,
  ComMessage_ProtoType_WCOM = 1,
  ComMessage_ProtoType_BACNET = 2,
  ComMessage_ProtoType_MODBUS = 3,
  ComMessage_ProtoType_LONWORKS = 4,
  ComMessage_ProtoType_MBUS = 5,
  ComMessage_ProtoType_SHELLY = 6,
  ComMessage_ProtoType_KESTIO = 7,
  ComMessage_ProtoType_NIMBLE = 8,
  ComMessage_ProtoType_COUNT = 9,
};
inline constexpr const char* ComMessage_ProtoType_PRI[ComMessage_ProtoType_COUNT] = {
    "NONE", "WCOM", "BACNET", "MODBUS", "LONWORKS", "MBUS", "SHELLY", "KESTIO", "NIMBLE"};

enum ComMessage_Content : uint32_t {
  ComMessage_Content_RAW = 0,
  ComMessage_Content_STRING = 1,
  ComMessage_Content_JSON = 2,
  ComMessage_Content_COUNT = 3,
};
inline constexpr const char* ComMessage_Content_PRI[ComMessage_Content_COUNT] = {"RAW", "STRING", "JSON"};

// Events given to the callbacks; SENDING and the CHUNK_ events are never raised.
enum ComMessage_Event : uint32_t {
  ComMessage_Event_SENDING = 0,
  ComMessage_Event_SENT = 1,               // first hand-over to the lower layer
  ComMessage_Event_RESENT = 2,             // a later hand-over
  ComMessage_Event_SEGMENTED = 3,          // a segmented transfer of the body starts
  ComMessage_Event_REQUESTING = 4,         // reply: the queued segment request
  ComMessage_Event_TRANSFERING = 5,        // reply: the queued chunk or confirmation
  ComMessage_Event_RESPONSE = 6,           // reply: the answer
  ComMessage_Event_SEGMENTEDRESPONSE = 7,  // reply: the answer being assembled
  ComMessage_Event_CONFIRMED = 8,          // reply: the confirmation, or none
  ComMessage_Event_DONE = 9,               // no answer expected, all sends made
  ComMessage_Event_TIMEOUT = 10,
  ComMessage_Event_ERROR = 11,
  ComMessage_Event_REMOVED = 12,           // the last event: the transport frees the message
  ComMessage_Event_CHUNK_START = 13,
  ComMessage_Event_CHUNK_NEXT = 14,
  ComMessage_Event_CHUNK_SENT = 15,
  ComMessage_Event_CHUNK_END = 16,
  ComMessage_Event_DECRYPTION_ERROR = 17,  // reply: the answer that failed to decrypt
  ComMessage_Event_COUNT = 18,
};
inline constexpr const char* ComMessage_Event_PRI[ComMessage_Event_COUNT] = {
    "SENDING",     "SENT",       "RESENT",     "SEGMENTED", "REQUESTING", "TRANSFERING",
    "RESPONSE",    "SEGMENTEDRESPONSE",        "CONFIRMED", "DONE",       "TIMEOUT",
    "ERROR",       "REMOVED",    "CHUNK_START", "CHUNK_NEXT", "CHUNK_SENT", "CHUNK_END",
    "DECRYPTION_ERROR"};

// JSON texts of this many characters or more are stored compressed.
inline constexpr uint32_t ComMessage_JSON_COMPRESS_FROM = 500;
inline constexpr int ComMessage_CALLBACK_SLOTS = 4;

struct ComMessage;

// For answers: 1 ends a request sent to every device, 2 keeps waiting, 3 re-arms
// with no resend due, any other value ends a request sent to one device.
typedef int (*ComMessageCallback)(void* user, uint32_t event, ComMessage* message, ComMessage* reply,
                                  uint64_t now);

struct ComMessageCallbackSlot {
  void* user;
  ComMessageCallback callback;  // NULL: the slot is free
};

struct ComMessageSegment {
  ComValue id;       // the segmented transfer's id, or NONE
  uint32_t size;     // total body size
  uint32_t address;  // position marker
};

struct ComMessageCryptography {
  uint8_t RSA_Signed;
  uint8_t RSA_Validated;
  uint8_t RSA_Encrypted;
  uint8_t RSA_Decrypted;
  uint8_t AES_Encrypted;
  uint8_t AES_Decrypted;
  uint8_t AES_Required;  // this reply must leave AES-encrypted
};

struct ComMessage {
  uint32_t type;     // ComMessage_Type
  uint32_t state;    // ComMessage_State
  uint32_t proto;    // ComMessage_ProtoType
  uint32_t content;  // ComMessage_Content
  ComValue id;
  ComValue src;
  ComValue dst;       // NONE addresses every device
  ComValue sequence;  // carried unchanged
  ComValue network;   // NONE matches every network
  ComValue function;
  ComValue channel;
  ComValue method;    // a STRING, or NONE
  ComMessageSegment segment;
  Buffer body;        // owned unless set over foreign storage
  uint64_t timeout;   // ms the transport keeps the message
  uint64_t time;      // monotonic ms of sending or reception
  ComMessageCallbackSlot callbacks[ComMessage_CALLBACK_SLOTS];
  uint8_t highSpeed;
  uint32_t retries;     // sends within the timeout (0, or 2 and more)
  uint8_t retry;        // sends made after the first
  uint64_t nextResend;  // monotonic ms of the next send, 0 for none
  uint8_t hops;
  ComMessageCryptography cryptography;
  uint8_t signer[16];  // key id of the verified signature
};

// Tests every layer of the stack shares. A value is present when it is given
// and its type is not NONE.
inline bool ComValue_IsPresent(const ComValue* v) { return v && v->type != ComValue_Type_NONE; }
// The method is the STRING name.
inline bool ComMessage_IsMethod(const ComMessage* m, const char* name) {
  return m->method.type == ComValue_Type_STRING && strcmp(reinterpret_cast<const char*>(m->method.value), name) == 0;
}
// Service, ServiceRequest, ServiceResponse and ConfirmServiceResponse.
inline bool ComMessage_IsServiceType(uint32_t type) {
  return type == ComMessage_Type_Service || type == ComMessage_Type_ServiceRequest ||
         type == ComMessage_Type_ServiceResponse || type == ComMessage_Type_ConfirmServiceResponse;
}

// Life cycle. bodySize 0: no body buffer; > 0: an owned body of exactly that many
// bytes; < 0: a growable body starting at 64 bytes.
void ComMessage_Clear(ComMessage* message);  // every field zero; nothing is freed
int ComMessage_Initialize(ComMessage* message, uint32_t type, int32_t bodySize);  // 0, -1 no body
int ComMessage_InitializePtr(uint32_t type, int32_t bodySize, ComMessage** out);  // 0, -1 no memory, -2 no body
void ComMessage_Dispose(ComMessage* message);     // frees the body
void ComMessage_DisposePtr(ComMessage** message);  // frees body and record; *message = NULL
int ComMessage_Alloc(ComMessage* message, uint32_t size);  // a fixed body of size bytes: Buffer_Allocate's result
void ComMessage_Reset(ComMessage* message);  // empties the body
void ComMessage_Free(ComMessage* message);   // frees the body

// Header copy: high speed, type, proto, content, the nine addressing values,
// segment size and address, hops, resend count, cryptography flags and signer.
// Not copied: state, body, timing, retries, callbacks.
void ComMessage_Set(ComMessage* to, const ComMessage* from);
// Frees the deflate state that compressed JSON bodies share (made again at the
// next use).
void ComMessage_ReleaseCompressor(void);
// ComMessage_Set, then to's body is emptied and receives every written byte of
// from's body (read or not): the append's result (0; -1, -2 as Buffer_AddBuffer).
int ComMessage_Copy(ComMessage* to, const ComMessage* from);
int ComMessage_Clone(ComMessage* to, const ComMessage* from);

// -1 for texts longer than 128 characters (method unchanged); the empty text or
// NULL makes the method NONE, any other text a STRING: 0.
int ComMessage_SetMethodString(ComMessage* message, const char* text);

int ComMessage_ReadValue(ComMessage* message, ComValue* value);         // Buffer_ReadComValue
int ComMessage_WriteValue(ComMessage* message, const ComValue* value);  // Buffer_AddComValue

// Appends the JSON body form of json ("{}" when NULL) and sets content JSON: 0;
// -1 dump failed, -2 append failed, -3 no memory, -4 compression failed.
int ComMessage_SetJSON(ComMessage* message, const json_t* json);
// A new JSON value from the unread body (the caller releases it), or NULL with an
// ERR line. A compressed body may announce at most 1032 times its compressed byte
// count (deflate's largest ratio), so a peer cannot make us allocate more.
json_t* ComMessage_ReadJSON(ComMessage* message);

// Callbacks: four slots, filled from the first, run from the fourth down.
int ComMessage_SetCallback(ComMessage* message, ComMessageCallback callback, void* user);  // 0, -1 full
int ComMessage_GetCallback(ComMessage* message, void* user, ComMessageCallbackSlot** slot);  // 0, 1 none
int ComMessage_RemoveCallback(ComMessage* message, void* user);  // empties every slot of user: 0
// Runs the callbacks, newest first; the first non-zero result ends the run and is
// returned, else 0.
int ComMessage_EventCallback(ComMessage* message, uint32_t event, ComMessage* reply, uint64_t now);

// crc32 over the text forms (each with its NUL) of id, src, dst, network,
// function, channel and method, starting from the complement of the resend count.
uint32_t ComMessage_GetHeaderCRC(const ComMessage* message);
// Every field to standard output under its label, the body in hex.
void ComMessage_Print(const char* title, const ComMessage* message);
