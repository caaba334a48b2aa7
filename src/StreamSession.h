// What the streaming sessions (the log stream, the progress session) share: a
// session spawned from the core session with its round-robin task, the
// requester that a "read" makes the stream's destination, the 30000 ms the
// client may stay silent, and pushes that leave only through the encrypted
// child the stream was asked through.
#pragma once

#include <cstdint>

#include "StateMachineWorker.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"

struct wComSession;

#define STREAMSESSION_CLIENT_TIMEOUT_MS 30000ULL
// How long a pushed message may wait in the transport for the link before it is
// dropped unsent: the link takes a pump's burst over several of its turns, and
// with many tasks in the main loop a second's life lost lines that were never sent.
#define STREAMSESSION_PUSH_LIFETIME_MS 10000ULL

typedef int (*StreamSession_Handler)(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now);

struct StreamSession {
  wComSession* session;  // NULL while not started
  StateMachineTask* task;
  uint8_t streaming;
  ComValue destination;  // the source address of the request that started the stream
  ComValue function;     // of the encrypted child it came through
  uint64_t clientLastSeen;
  uint64_t nextPump;
};

// Spawns the session on the channel (a failed parse is logged and the spawn
// gets no channel), sets its JSON handler (context: the record) and creates the
// task. 0; 1 when the session exists; -1 the spawn failed, logged as
// "<name>: OvexCore_SpawnSession failed: <code>" under the tag.
int StreamSession_Start(StreamSession* stream, const char* channel, const char* type, const char* tag,
                        const char* name, StreamSession_Handler handler, const char* taskName,
                        StateMachineTask_Callback task);
void StreamSession_Stop(StreamSession* stream);  // task deleted, session unspawned, record cleared

// The handlers' first steps: an unencrypted message -1, not a Request 0, a
// method that is not a STRING value -1 (each in *code, and false); otherwise
// true with the method.
bool StreamSession_Accept(const ComMessage* message, const char** method, int* code);
void StreamSession_Follow(StreamSession* stream, const ComMessage* request);  // the requester; streaming on
// True when the task may push now: streaming, the client not silent too long
// (else streaming goes off) and the next pump time reached (then moved on).
bool StreamSession_Due(StreamSession* stream, uint64_t now, uint64_t pumpMs);
// Sends a push of the session through the requester's encrypted child: 0, or
// the send's result (the message is then destroyed).
int StreamSession_Send(StreamSession* stream, ComMessage* message);
