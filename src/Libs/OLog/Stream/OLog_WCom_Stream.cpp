// The log stream session and its task "OLogWCom".
#include "OLog/Stream/OLog_WCom_Stream.h"

#include <cstring>

#include "OLog/OLog.h"
#include "OLog/OLog_Sink_WCom.h"
#include "OvexCore.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "StreamSession.h"
#include "Utf8Repair.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "OLogWCom";

namespace {

constexpr uint64_t kPumpMs = 50;
constexpr int kLinesPerPump = 8;
constexpr uint32_t kFailuresBeforeSkip = 10;

StreamSession s_Stream;
uint32_t s_Failures;  // consecutive failed sends of the line at the cursor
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
  return StreamSession_Start(&s_Stream, "STRING(OLog)", OLOG_WCOM_SESSION_TYPE, TAG, "OLog_Sink_WCom_Start",
                             OLog_WCom_JSONMessageReceived, "OLogWCom", OLog_WCom_Task);
}

void OLog_Sink_WCom_Dispose(void) {
  StreamSession_Stop(&s_Stream);
  s_Failures = 0;
}

json_t* OLog_WCom_StatusJSON(void) {
  OLogWComRingInfo info;
  OLog_Sink_WCom_GetInfo(&info);
  int level = OLog_GetGlobalLevel();
  if (level < OLog_GetCompileLevel()) level = OLog_GetCompileLevel();
  return json_pack("{s:I, s:I, s:I, s:I, s:b, s:i, s:i}", "count", (json_int_t)info.count, "dropped",
                   (json_int_t)info.dropped + (json_int_t)s_GivenUp, "first", (json_int_t)info.baseSequence, "next",
                   (json_int_t)info.baseSequence + (json_int_t)info.count, "streaming", (int)s_Stream.streaming,
                   "level", level, "compileLevel", OLog_GetCompileLevel());
}

int OLog_WCom_JSONMessageReceived(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  (void)context;
  const char* method = nullptr;
  int code;
  if (!StreamSession_Accept(message, &method, &code)) return code;
  s_Stream.clientLastSeen = now;
  json_t* level = json_is_object(body) ? json_object_get(body, "level") : nullptr;
  bool isLevel = strcmp(method, "level") == 0;
  if (isLevel) {
    if (!level && OwnerTrust_AuthorizeMessageRoot(message, 1, "OLog") != 1) return -403;
  } else {
    int gate = OwnerTrust_GateChannelMethod(message, method, s_Methods, "OLog");
    if (gate != 0) return gate;
  }
  if (strcmp(method, "read") == 0 || strcmp(method, "load") == 0) {
    StreamSession_Follow(&s_Stream, message);
    OLog_Sink_WCom_RewindCursor();
    s_Failures = 0;
  } else if (strcmp(method, "clear") == 0) {
    OLog_Sink_WCom_Clear();
  } else if (strcmp(method, "stop") == 0) {
    s_Stream.streaming = 0;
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
  if (!StreamSession_Due(&s_Stream, now, kPumpMs)) return;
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
      int rc = wComSession_CreateJSONMessage(s_Stream.session, &s_Stream.destination, ComMessage_Type_UnAck, "line",
                                             body, &line);
      json_decref(body);
      if (rc != 0 || !line) return;  // the same line at the next pump
      if (StreamSession_Send(&s_Stream, line) != 0) {
        if (++s_Failures < kFailuresBeforeSkip) return;
        s_Failures = 0;
        s_GivenUp++;
        OLog_Sink_WCom_AdvanceCursor(sequence, (uint32_t)length);
        return;
      }
      s_Failures = 0;
    } else {
      s_GivenUp++;
    }
    OLog_Sink_WCom_AdvanceCursor(sequence, (uint32_t)length);
  }
}
