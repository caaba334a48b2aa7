// The progress session and its task "Progress".
#include "Progress/ProgressService.h"

#include <cstring>

#include "OLog/OLog.h"
#include "OvexCore_Session.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "Progress/Progress.h"
#include "StateMachineWorker.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "ProgressService";

namespace {

constexpr uint64_t kClientTimeoutMs = 30000;
constexpr uint64_t kPumpMs = 250;
constexpr uint64_t kKeepAliveMs = 5000;

struct ProgressServiceState {
  wComSession* session;
  StateMachineTask* task;
  uint8_t streaming;
  ComValue destination;
  ComValue function;  // of the encrypted child the stream was asked through
  uint64_t clientLastSeen;
  uint64_t nextPump;
  uint64_t lastPush;
  uint32_t sentGeneration;
};

ProgressServiceState s_State;

// Pushes leave only through the requester's encrypted child, like the answers.
void s_Seal(ComMessage* message) {
  message->function = s_State.function;
  message->cryptography.AES_Required = 1;
}

}  // namespace

int ProgressService_Start(void) {
  if (s_State.session) return 1;
  Progress_InitializeGlobal();
  ComValue channel;
  ComValue* spawnChannel = &channel;
  if (ComValue_Parse("STRING(Progress)", &channel) < 0) {
    OLOG_ERR(TAG, "ProgressService_Start: channel not parsed");
    spawnChannel = nullptr;
  }
  int rc = OvexCore_SpawnSession(spawnChannel, PROGRESS_SESSION_TYPE, &s_State.session);
  if (rc != 0 || !s_State.session) {
    OLOG_ERR(TAG, "ProgressService_Start: OvexCore_SpawnSession failed: %i", rc);
    s_State.session = nullptr;
    return -1;
  }
  s_State.session->handlers.user = &s_State;
  s_State.session->handlers.JSONReceived = ProgressService_JSONMessageReceived;
  s_State.task = StateMachineWorker_CreateTask(&s_State, ProgressService_Task, "Progress", nullptr);
  if (!s_State.task) OLOG_ERR(TAG, "ProgressService_Start: no task - no stream");
  return 0;
}

void ProgressService_Dispose(void) {
  if (s_State.task) StateMachineWorker_DeleteTask(s_State.task);
  if (s_State.session) OvexCore_UnSpawnSession(s_State.session);
  memset(&s_State, 0, sizeof s_State);
  ComValue_Clear(&s_State.destination);
  ComValue_Clear(&s_State.function);
}

json_t* ProgressService_StatusJSON(void) {
  json_t* status = Progress_ToJSON();
  if (status && (json_object_set_new(status, "streaming", json_boolean(s_State.streaming)) != 0 ||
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
  if (!message) return -1;
  if (!message->cryptography.RSA_Decrypted && !message->cryptography.AES_Decrypted) return -1;
  if (message->type != ComMessage_Type_Request) return 0;
  if (message->method.type != ComValue_Type_STRING) return -1;
  const char* method = reinterpret_cast<const char*>(message->method.value);
  if (OwnerTrust_AuthorizeMessageRoot(message, 1, "Progress") != 1) return -403;
  s_State.clientLastSeen = now;
  if (strcmp(method, "read") == 0 || strcmp(method, "load") == 0) {
    s_State.destination = message->src;
    s_State.function = message->function;
    s_State.streaming = 1;
    s_State.sentGeneration = Progress_Generation() - 1;
    s_State.nextPump = now;
  } else if (strcmp(method, "stop") == 0) {
    s_State.streaming = 0;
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
  if (!s_State.session || !s_State.streaming) return;
  if (now > s_State.clientLastSeen + kClientTimeoutMs) {
    s_State.streaming = 0;
    return;
  }
  if (now < s_State.nextPump) return;
  s_State.nextPump = now + kPumpMs;
  if (Progress_Generation() == s_State.sentGeneration && now - s_State.lastPush < kKeepAliveMs) return;
  uint32_t generation = Progress_Generation();
  json_t* object = Progress_ToJSON();
  if (!object) return;
  ComMessage* update = nullptr;
  int rc = wComSession_CreateJSONMessage(s_State.session, &s_State.destination, ComMessage_Type_UnAck, "update",
                                         object, &update);
  json_decref(object);
  if (rc != 0 || !update) return;
  s_Seal(update);
  if (wComSession_SendMessage(s_State.session, update, 1000, 1, nullptr, nullptr) != 0) {
    wComSession_DestroyMessage(s_State.session, update);
    return;
  }
  s_State.sentGeneration = generation;
  s_State.lastPush = now;
}
