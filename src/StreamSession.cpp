#include "StreamSession.h"

#include <cstring>

#include "OLog/OLog.h"
#include "OvexCore_Session.h"
#include "wCom/Communication/wComSession.h"

int StreamSession_Start(StreamSession* stream, const char* channelText, const char* type, const char* tag,
                        const char* name, StreamSession_Handler handler, const char* taskName,
                        StateMachineTask_Callback task) {
  if (stream->session) return 1;
  ComValue channel;
  ComValue* spawnChannel = &channel;
  if (ComValue_Parse(channelText, &channel) < 0) {
    OLOG_ERR(tag, "%s: channel %s not parsed", name, channelText);
    spawnChannel = nullptr;
  }
  int rc = OvexCore_SpawnSession(spawnChannel, type, &stream->session);
  if (rc != 0 || !stream->session) {
    OLOG_ERR(tag, "%s: OvexCore_SpawnSession failed: %i", name, rc);
    stream->session = nullptr;
    return -1;
  }
  stream->session->handlers.user = stream;
  stream->session->handlers.JSONReceived = handler;
  stream->task = StateMachineWorker_CreateTask(stream, task, taskName, nullptr);
  if (!stream->task) OLOG_ERR(tag, "%s: no task - no stream", name);
  return 0;
}

void StreamSession_Stop(StreamSession* stream) {
  if (stream->task) StateMachineWorker_DeleteTask(stream->task);
  if (stream->session) OvexCore_UnSpawnSession(stream->session);
  memset(stream, 0, sizeof *stream);
  ComValue_Clear(&stream->destination);
  ComValue_Clear(&stream->function);
}

bool StreamSession_Accept(const ComMessage* message, const char** method, int* code) {
  *code = -1;
  if (!message || (!message->cryptography.RSA_Decrypted && !message->cryptography.AES_Decrypted)) return false;
  if (message->type != ComMessage_Type_Request) {
    *code = 0;
    return false;
  }
  if (message->method.type != ComValue_Type_STRING) return false;
  *method = reinterpret_cast<const char*>(message->method.value);
  return true;
}

void StreamSession_Follow(StreamSession* stream, const ComMessage* request) {
  stream->destination = request->src;
  stream->function = request->function;
  stream->streaming = 1;
}

bool StreamSession_Due(StreamSession* stream, uint64_t now, uint64_t pumpMs) {
  if (!stream->session || !stream->streaming) return false;
  if (now > stream->clientLastSeen + STREAMSESSION_CLIENT_TIMEOUT_MS) {
    stream->streaming = 0;
    return false;
  }
  if (now < stream->nextPump) return false;
  stream->nextPump = now + pumpMs;
  return true;
}

int StreamSession_Send(StreamSession* stream, ComMessage* message) {
  // Like the answers: sealed by the child, never in the clear.
  message->function = stream->function;
  message->cryptography.AES_Required = 1;
  int rc = wComSession_SendMessage(stream->session, message, STREAMSESSION_PUSH_LIFETIME_MS, 1, nullptr, nullptr);
  if (rc != 0) wComSession_DestroyMessage(stream->session, message);
  return rc;
}
