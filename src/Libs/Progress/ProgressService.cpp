// The progress session and its task "Progress".
#include "Progress/ProgressService.h"

#include <cstring>

#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "Progress/Progress.h"
#include "StreamSession.h"
#include "wCom/Communication/wComSession.h"

namespace {

constexpr uint64_t kPumpMs = 250;
constexpr uint64_t kKeepAliveMs = 5000;

StreamSession s_Stream;
uint64_t s_LastPush;
uint32_t s_SentGeneration;

}  // namespace

int ProgressService_Start(void) {
  if (s_Stream.session) return 1;
  Progress_InitializeGlobal();
  return StreamSession_Start(&s_Stream, "STRING(Progress)", PROGRESS_SESSION_TYPE, "ProgressService",
                             "ProgressService_Start", ProgressService_JSONMessageReceived, "Progress",
                             ProgressService_Task);
}

void ProgressService_Dispose(void) {
  StreamSession_Stop(&s_Stream);
  s_LastPush = 0;
  s_SentGeneration = 0;
}

json_t* ProgressService_StatusJSON(void) {
  json_t* status = Progress_ToJSON();
  if (status && (json_object_set_new(status, "streaming", json_boolean(s_Stream.streaming)) != 0 ||
                 json_object_set_new(status, "count", json_integer(Progress_Count())) != 0)) {
    json_decref(status);
    return nullptr;
  }
  return status;
}

int ProgressService_JSONMessageReceived(void* context, ComMessage* message, json_t* body, json_t** reply,
                                        uint64_t now) {
  (void)context;
  (void)body;
  const char* method = nullptr;
  int code;
  if (!StreamSession_Accept(message, &method, &code)) return code;
  if (OwnerTrust_AuthorizeMessageRoot(message, 1, "Progress") != 1) return -403;
  s_Stream.clientLastSeen = now;
  if (strcmp(method, "read") == 0 || strcmp(method, "load") == 0) {
    StreamSession_Follow(&s_Stream, message);
    s_SentGeneration = Progress_Generation() - 1;
    s_Stream.nextPump = now;
  } else if (strcmp(method, "stop") == 0) {
    s_Stream.streaming = 0;
  } else if (strcmp(method, "status") != 0) {
    *reply = json_string("Unknown method");
    return -1;
  }
  *reply = ProgressService_StatusJSON();
  return 0;
}

void ProgressService_Task(StateMachineTask* task, uint64_t now) {
  (void)task;
  Progress_Work(now);
  if (!StreamSession_Due(&s_Stream, now, kPumpMs)) return;
  if (Progress_Generation() == s_SentGeneration && now - s_LastPush < kKeepAliveMs) return;
  uint32_t generation = Progress_Generation();
  json_t* object = Progress_ToJSON();
  if (!object) return;
  ComMessage* update = nullptr;
  int rc = wComSession_CreateJSONMessage(s_Stream.session, &s_Stream.destination, ComMessage_Type_UnAck, "update",
                                         object, &update);
  json_decref(object);
  if (rc != 0 || !update || StreamSession_Send(&s_Stream, update) != 0) return;
  s_SentGeneration = generation;
  s_LastPush = now;
}
