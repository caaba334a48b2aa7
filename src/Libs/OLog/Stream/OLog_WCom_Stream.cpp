// The log stream session and its task "OLogWCom".
#include "OLog/Stream/OLog_WCom_Stream.h"

#include <cstring>

#include "OLog/OLog.h"
#include "OLog/OLog_Sink_WCom.h"
#include "OvexCore.h"
#include "OvexCore_Session.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "StateMachineWorker.h"
#include "Utf8Repair.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "OLogWCom";

namespace {

constexpr uint64_t kClientTimeoutMs = 30000;
constexpr uint64_t kPumpMs = 50;
constexpr int kLinesPerPump = 8;
constexpr uint32_t kFailuresBeforeSkip = 10;

struct OLogStreamState {
  wComSession* session;
  StateMachineTask* task;
  uint8_t streaming;
  ComValue destination;
  ComValue function;  // of the encrypted child the stream was asked through
  uint64_t clientLastSeen;
  uint64_t nextPump;
  uint32_t failures;
};

OLogStreamState s_State;
char s_SendBuffer[OLOG_LINE_BUFFER_SIZE];
uint32_t s_GivenUp;  // lines the stream skipped, beside the ring's own dropped count

constexpr MethodPermission s_Methods[] = {{"read", 1}, {"load", 1}, {"status", 1}, {"stop", 1}, {"clear", 4},
                                          {nullptr, 0}};

const char* const kInvalidLevel = "Invalid log level, or below the level this firmware was compiled with";

// The level a "level" request asks for; -1 when it is none.
int s_RequestedLevel(const json_t* value) {
  int level = -1;
  if (json_is_string(value)) {
    if (OLog_LevelFromString(json_string_value(value), &level) != 0) return -1;
  } else if (json_is_integer(value)) {
    json_int_t n = json_integer_value(value);
    if (n < 0 || n > OLOG_LEVEL_OFF) return -1;
    level = (int)n;
  } else {
    return -1;
  }
  if (level < OLog_GetCompileLevel() || level > OLOG_LEVEL_FTL) return -1;
  return level;
}

}  // namespace

int OLog_Sink_WCom_Start(void) {
  if (s_State.session) return 1;
  ComValue channel;
  ComValue* spawnChannel = &channel;
  if (ComValue_Parse("STRING(OLog)", &channel) < 0) {
    OLOG_ERR(TAG, "OLog_Sink_WCom_Start: channel not parsed");
    spawnChannel = nullptr;
  }
  int rc = OvexCore_SpawnSession(spawnChannel, OLOG_WCOM_SESSION_TYPE, &s_State.session);
  if (rc != 0 || !s_State.session) {
    OLOG_ERR(TAG, "OLog_Sink_WCom_Start: OvexCore_SpawnSession failed: %i", rc);
    s_State.session = nullptr;
    return -1;
  }
  s_State.session->handlers.user = &s_State;
  s_State.session->handlers.JSONReceived = OLog_WCom_JSONMessageReceived;
  s_State.task = StateMachineWorker_CreateTask(&s_State, OLog_WCom_Task, "OLogWCom", nullptr);
  if (!s_State.task) OLOG_ERR(TAG, "OLog_Sink_WCom_Start: no task - no stream");
  return 0;
}

void OLog_Sink_WCom_Dispose(void) {
  if (s_State.task) StateMachineWorker_DeleteTask(s_State.task);
  if (s_State.session) OvexCore_UnSpawnSession(s_State.session);
  memset(&s_State, 0, sizeof s_State);
  ComValue_Clear(&s_State.destination);
  ComValue_Clear(&s_State.function);
}

json_t* OLog_WCom_StatusJSON(void) {
  OLogWComRingInfo info;
  OLog_Sink_WCom_GetInfo(&info);
  int level = OLog_GetGlobalLevel();
  if (level < OLog_GetCompileLevel()) level = OLog_GetCompileLevel();
  return json_pack("{s:I, s:I, s:I, s:I, s:b, s:i, s:i}", "count", (json_int_t)info.count, "dropped",
                   (json_int_t)info.dropped + (json_int_t)s_GivenUp, "first", (json_int_t)info.baseSequence, "next",
                   (json_int_t)info.baseSequence + (json_int_t)info.count, "streaming", (int)s_State.streaming,
                   "level", level, "compileLevel", OLog_GetCompileLevel());
}

int OLog_WCom_JSONMessageReceived(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  (void)context;
  if (!message) return -1;
  if (!message->cryptography.RSA_Decrypted && !message->cryptography.AES_Decrypted) return -1;
  if (message->type != ComMessage_Type_Request) return 0;
  if (message->method.type != ComValue_Type_STRING) return -1;
  const char* method = reinterpret_cast<const char*>(message->method.value);
  s_State.clientLastSeen = now;
  json_t* level = json_is_object(body) ? json_object_get(body, "level") : nullptr;
  bool isLevel = strcmp(method, "level") == 0;
  if (isLevel) {
    if (!level && OwnerTrust_AuthorizeMessageRoot(message, 1, "OLog") != 1) return -403;
  } else {
    int gate = OwnerTrust_GateChannelMethod(message, method, s_Methods, "OLog");
    if (gate != 0) return gate;
  }
  if (strcmp(method, "read") == 0 || strcmp(method, "load") == 0) {
    s_State.destination = message->src;
    s_State.function = message->function;
    OLog_Sink_WCom_RewindCursor();
    s_State.streaming = 1;
    s_State.failures = 0;
  } else if (strcmp(method, "clear") == 0) {
    OLog_Sink_WCom_Clear();
  } else if (strcmp(method, "stop") == 0) {
    s_State.streaming = 0;
  } else if (isLevel) {
    if (level) {
      if (OwnerTrust_AuthorizeMessageRoot(message, 3, "OLog") != 1) return -403;
      int wanted = s_RequestedLevel(level);
      if (wanted < 0) {
        *reply = json_string(kInvalidLevel);
        return -1;
      }
      if (OvexCore_SetLogLevel(wanted) != 0) {
        *reply = json_string("Could not save the log level to config.json");
        return -1;
      }
    }
  } else if (strcmp(method, "status") != 0) {
    *reply = json_string("Unknown method");
    return -1;
  }
  *reply = OLog_WCom_StatusJSON();
  return 0;
}

void OLog_WCom_Task(StateMachineTask* task, uint64_t now) {
  (void)task;
  if (!s_State.session || !s_State.streaming) return;
  if (now > s_State.clientLastSeen + kClientTimeoutMs) {
    s_State.streaming = 0;
    return;
  }
  if (now < s_State.nextPump) return;
  s_State.nextPump = now + kPumpMs;
  for (int i = 0; i < kLinesPerPump; i++) {
    uint32_t sequence = 0;
    int level = 0;
    int length = OLog_Sink_WCom_PeekCursor(s_SendBuffer, sizeof s_SendBuffer, &sequence, &level);
    if (length < 0) return;  // everything is sent
    size_t copied = strnlen(s_SendBuffer, sizeof s_SendBuffer - 1);
    Utf8_Repair(s_SendBuffer, copied);
    json_t* body = json_pack("{s:I, s:i, s:s%}", "seq", (json_int_t)sequence, "level", level, "line", s_SendBuffer,
                             copied);
    if (body) {
      ComMessage* line = nullptr;
      int rc = wComSession_CreateJSONMessage(s_State.session, &s_State.destination, ComMessage_Type_UnAck, "line",
                                             body, &line);
      json_decref(body);
      if (rc != 0 || !line) return;  // the same line at the next pump
      // Only through the requester's encrypted child, like the answers.
      line->function = s_State.function;
      line->cryptography.AES_Required = 1;
      if (wComSession_SendMessage(s_State.session, line, 1000, 1, nullptr, nullptr) != 0) {
        wComSession_DestroyMessage(s_State.session, line);
        if (++s_State.failures < kFailuresBeforeSkip) return;
        s_State.failures = 0;
        s_GivenUp++;
        OLog_Sink_WCom_AdvanceCursor(sequence, (uint32_t)length);
        return;
      }
      s_State.failures = 0;
    } else {
      s_GivenUp++;
    }
    OLog_Sink_WCom_AdvanceCursor(sequence, (uint32_t)length);
  }
}
