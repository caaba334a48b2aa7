// wComLink: the framed link over a plain byte stream given as callbacks (the
// I/O board's serial line, the logic blocks' byte carriers). It parses frames
// out of the received bytes, passes data frames up, asks the layer above for
// data to send, keeps the stream alive with 0xAA frames every second, closes and
// reopens a stream that stays silent for 6 s, and, once the peer has sent a
// handshake request (0xAB), sends each data frame only after its own request
// was confirmed (0xAC).
//
// Nothing here allocates after initialisation: frames are built and parsed in
// the two frame buffers of the record; messages offered to the layer above
// live on the stack with their body inside a frame buffer.
#pragma once

#include <cstdint>

#include "wCom/Communication/wComLayer.h"

struct wComLinkStream {
  void* user;
  int (*Open)(void* user);  // 0 open, 2 pending, anything else failed; NULL: always open
  int (*Read)(void* user, uint8_t* buffer, int maximum);      // bytes read, 0 nothing, < 0 error
  int (*Write)(void* user, const uint8_t* bytes, int count);  // bytes written, 0 or < 0 none
  int (*Close)(void* user);
};

struct wComLinkStateHook {
  void* user;
  void (*StateChanged)(void* user, uint8_t down, uint64_t now);  // down 1 closed, 0 opened
};

// One direction's frame buffer.
struct wComLinkBuffer {
  uint8_t enabled;  // clearing it switches the direction off
  uint8_t pending;  // a complete frame waits to be written
  uint8_t kind;
  uint8_t frame[wComFrame_MAX_SIZE];
  uint32_t cursor;  // next byte to write or to store
  uint32_t length;  // body length while building, whole frame length once prepared
};

struct wComLinkRxCounters {
  uint32_t readCalls;
  uint32_t bytesRead;
  uint32_t dataFrames;
  uint32_t crcErrors;
};

struct wComLinkTxCounters {
  uint32_t writeCalls;
  uint32_t bytesWritten;
  uint32_t framesWritten;
};

// Parser states.
enum wComLink_ParserState : uint8_t {
  wComLink_PARSE_START = 0,     // clear the buffer
  wComLink_PARSE_KIND = 1,      // hunt for a kind byte
  wComLink_PARSE_HEADER = 2,    // length and header CRC
  wComLink_PARSE_BODY = 3,
  wComLink_PARSE_CRC = 4,       // body CRC
  wComLink_PARSE_FAILED = 5,    // a CRC mismatched
  wComLink_PARSE_COMPLETE = 6,  // a valid frame is in the buffer
};

struct wComLink {
  uint8_t debug;  // print every frame sent and every data frame received in hex
  uint8_t parserState;
  wComLinkStream stream;
  wComLayerHooks hooks;
  wComLinkStateHook state;
  uint32_t maxBody;  // 500
  uint8_t open;
  uint8_t passive;  // receive, but send nothing
  uint32_t framesReceived;  // valid frames of any kind; the owner reads it to see the peer alive
  wComLinkBuffer rx;
  wComLinkBuffer tx;
  wComLinkRxCounters rxStats;
  wComLinkRxCounters rxStatsLast;  // the last second's values
  wComLinkTxCounters txStats;
  wComLinkTxCounters txStatsLast;
  uint64_t activityDeadline;  // monotonic ms
  uint64_t nextSend;
  uint64_t handshakeTimer;
  uint64_t statsTimer;
  uint8_t handshakeMode;  // the peer has sent a handshake request: for the life of the record
  uint8_t waiting;        // our request awaits its confirmation
  uint8_t owed;           // we owe the peer a confirmation
  uint8_t confirmed;      // the peer has confirmed our request
};

// Sets up a caller-owned link: 0. Without Open the link is open at once.
int wComLink_Initialize(wComLink* link, void* user, int (*Open)(void*), int (*Read)(void*, uint8_t*, int),
                        int (*Write)(void*, const uint8_t*, int), int (*Close)(void*));
// The same on a new record: -1 no memory, else the initialisation's result.
int wComLink_InitializePtr(void* user, int (*Open)(void*), int (*Read)(void*, uint8_t*, int),
                           int (*Write)(void*, const uint8_t*, int), int (*Close)(void*), wComLink** out);
// One step: statistics, open and close, one read, one write.
void wComLink_Work(wComLink* link, uint64_t now);
// Layer hook (self: the link): the downward hook's answer when set, else the body limit.
int32_t wComLink_GetMaxSize(void* link, ComMessage* message);
// Frame buffer empty: not pending, kind 0, cursor and length 0.
void wComLink_ResetBuffer(wComLinkBuffer* buffer);
// Turns the body of buffer->length bytes at frame + 5 into a frame of the kind;
// the buffer becomes pending with its cursor at the frame start.
void wComLink_PrepareBuffer(wComLinkBuffer* buffer, uint8_t kind);
// The receive and send halves of a work step.
void wComLink_ProcessRead(wComLink* link, uint64_t now);
void wComLink_ProcessWrite(wComLink* link, uint64_t now);
void wComLink_Dispose(wComLink* link);      // holds nothing
void wComLink_DisposePtr(wComLink** link);  // frees the record, nulls the pointer
