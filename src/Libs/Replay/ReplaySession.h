// ReplaySession: one playback client. Over a binary session of its own the
// client loads series ("load"), chooses a window ("SetFrame") and receives the
// window's values in "Frame" messages from coarse to fine, at most one per
// 100 ms, then "EndFrame". Sixty seconds without a "Heartbeat" end the
// session. Log tag "ReplaySession".
#pragma once

#include <cstdint>

#include "LinkedList.h"
#include "uuid.h"
#include "wCom/Communication/ComMessage.h"

struct TimeSeries;
struct wComSession;

#define REPLAYSESSION_TYPE "fdfdfc49-ef74-4e4e-b1a9-aeee8b06c9d4"
#define REPLAYSESSION_IDLE_MS 60000ULL
#define REPLAYSESSION_FRAME_MS 100ULL
#define REPLAYSESSION_LOADS_MAX 64
// How long a reply or frame may wait in the transport queue before it is dropped.
#define REPLAYSESSION_SEND_TIMEOUT_MS 2000ULL

struct ReplayLoaded {
  char* id;  // uuid text
  TimeSeries* series;  // held as a reader
};

struct ReplaySession {
  uuid id;
  ComValue peer;
  wComSession* session;
  uint64_t idleDeadline;  // monotonic; 0 until the first work step
  LinkedList loaded;      // ReplayLoaded*, owned
  TimeSeries* series;     // the one being played
  uint64_t windowStart;
  uint64_t windowEnd;
  uint64_t nextFrame;
  uint32_t slotCount;
  uint32_t stride;
  uint32_t multiplier;
  uint8_t active;
  uint8_t done;
};

// 0; -1 no out pointer; -2 no memory; -3 the binary session not spawned (logged).
int ReplaySession_Initialize(const ComValue* peer, ReplaySession** out);
TimeSeries* ReplaySession_Load(ReplaySession* session, const char* uuidText);
// 1 handled; 0 not a request of this session; -1 a "load" without a complete uuid.
int ReplaySession_BinaryReceived(ReplaySession* session, ComMessage* message, uint64_t now);
int ReplaySession_Work(ReplaySession* session, uint64_t now);  // 1 the idle deadline passed
const char* ReplaySession_GetID(const ReplaySession* session);
void ReplaySession_Dispose(ReplaySession** session);
// "SetFrame" without the message: 0 started; -3 refused.
int ReplaySession_SetFrame(ReplaySession* session, const char* uuidText, uint64_t from, uint64_t to);
// The next slot of the coarse-to-fine order: 1 and *slot; 0 the window is done.
int ReplaySession_NextSlot(ReplaySession* session, uint32_t* slot);
