// The log stream session spawned from a core session, over the cloud ring:
// crafted requests through the real gates, and the lines its task queues.
#include "OLog/Stream/OLog_WCom_Stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "CoreSessionFixture.h"
#include "OLog/OLog_Sink_WCom.h"
#include "ProcessRun.h"

namespace {

using namespace coresessiontest;

class OLogStream : public CoreSessionFixture {
 protected:
  void SetUp() override {
    CoreSessionFixture::SetUp();
    OLog_Sink_WCom_Initialize(0);
    OvexCore_LoadConfig();
    ASSERT_EQ(OLog_Sink_WCom_Start(), 0);
    ASSERT_EQ(OLog_Sink_WCom_Start(), 1);
  }
  void TearDown() override {
    OLog_Sink_WCom_Dispose();
    EXPECT_EQ(core_->spawned.count, 0);
    OLog_SetGlobalLevel(0);
    CoreSessionFixture::TearDown();
  }
  int Ask(const char* method, const char* body, Who who, std::string* reply = nullptr, bool decrypted = true,
          uint32_t type = ComMessage_Type_Request) {
    return CoreSessionFixture::Ask(OLog_WCom_JSONMessageReceived, method, body, who, reply, decrypted, type);
  }
  json_t* Status() {
    std::string reply;
    EXPECT_EQ(Ask("status", nullptr, Who::Owner, &reply), 0);
    return json_loads(reply.c_str(), 0, nullptr);
  }
  static int Get(json_t* object, const char* key) { return (int)json_integer_value(json_object_get(object, key)); }
  // Pumps every 10 ms for the given time: the "line" bodies sent.
  std::vector<json_t*> PumpFor(uint64_t ms) {
    std::vector<json_t*> lines;
    for (uint64_t end = g_Now + ms; g_Now < end;) {
      g_Now += 10;
      OLog_WCom_Task(nullptr, g_Now);
      for (const Sent& s : Drain()) {
        EXPECT_EQ(s.method, "line");
        EXPECT_EQ(s.type, (uint32_t)ComMessage_Type_UnAck);
        EXPECT_EQ(ComValue_Compare(&s.dst, &peer_), 0);
        EXPECT_EQ(ComValue_Compare(&s.function, &childFunction_), 0) << "sealed by the requester's child";
        lines.push_back(s.json);
      }
    }
    return lines;
  }
  static void Log(const std::string& text) { OLog_Write(OLOG_LEVEL_WRN, "T", nullptr, 0, "%s", text.c_str()); }
};

TEST_F(OLogStream, ReadStreamsTheKeptLinesThenNewOnes) {
  Own();
  for (int i = 0; i < 100; i++) Log("kept " + std::to_string(i));
  json_t* status = Status();
  int first = Get(status, "first"), next = Get(status, "next");
  EXPECT_EQ(next - first, Get(status, "count"));
  EXPECT_FALSE(json_is_true(json_object_get(status, "streaming")));
  EXPECT_EQ(Get(status, "compileLevel"), 3);
  EXPECT_EQ(Get(status, "level"), 3);  // the global level 0 lies below the compile level
  json_decref(status);
  std::string reply;
  ASSERT_EQ(Ask("read", nullptr, Who::Owner, &reply), 0);
  EXPECT_NE(reply.find("\"streaming\":true"), std::string::npos) << reply;
  // 8 lines every 50 ms: the kept lines (and the lines logged meanwhile) in 700 ms.
  std::vector<json_t*> lines = PumpFor(50);
  EXPECT_EQ(lines.size(), 8u);
  std::vector<json_t*> more = PumpFor(700);
  lines.insert(lines.end(), more.begin(), more.end());
  ASSERT_GE(lines.size(), (size_t)(next - first));
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_EQ(Get(lines[i], "seq"), first + (int)i);
    EXPECT_EQ(Get(lines[i], "level"), OLOG_LEVEL_WRN);
  }
  EXPECT_NE(std::string(json_string_value(json_object_get(lines[0], "line"))).find("} kept 0"), std::string::npos);
  int following = first + (int)lines.size();
  // New lines follow with the next numbers; a broken UTF-8 sequence arrives with '?'.
  Log("new \xC3( \xE2\x82 \xF0\x9F\x98\x80 end");
  lines = PumpFor(100);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Get(lines[0], "seq"), following);
  std::string line = json_string_value(json_object_get(lines[0], "line"));
  EXPECT_NE(line.find("new ?( ?? \xF0\x9F\x98\x80 end"), std::string::npos) << line;
  // "clear" while streaming: first = next, and only new lines follow.
  ASSERT_EQ(Ask("clear", nullptr, Who::Owner, &reply), 0);
  status = json_loads(reply.c_str(), 0, nullptr);
  EXPECT_EQ(Get(status, "first"), Get(status, "next"));
  EXPECT_EQ(Get(status, "count"), 0);
  int cleared = Get(status, "next");
  json_decref(status);
  EXPECT_TRUE(PumpFor(100).empty());
  Log("after clear");
  lines = PumpFor(100);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Get(lines[0], "seq"), cleared);
  // "stop" ends it.
  ASSERT_EQ(Ask("stop", nullptr, Who::Owner, &reply), 0);
  Log("after stop");
  EXPECT_TRUE(PumpFor(100).empty());
}

// A client that asks every 20 s keeps the stream; 30 s of silence end it.
TEST_F(OLogStream, TheClientMustAskEvery30s) {
  ASSERT_EQ(Ask("read", nullptr, Who::Nobody), 0);  // unowned: every gate allows
  for (int i = 0; i < 3; i++) {
    PumpFor(20000);
    json_t* status = Status();
    EXPECT_TRUE(json_is_true(json_object_get(status, "streaming")));
    json_decref(status);
  }
  PumpFor(30010);
  Log("late");
  EXPECT_TRUE(PumpFor(100).empty());
  g_Now -= 1;  // the status request itself counts as asking: read the flag first
  std::string reply;
  ASSERT_EQ(Ask("status", nullptr, Who::Nobody, &reply), 0);
  EXPECT_NE(reply.find("\"streaming\":false"), std::string::npos) << reply;
}

TEST_F(OLogStream, GatesMethodsAndTheLevel) {
  Own();
  std::string reply;
  struct Row {
    const char* method;
    const char* body;
    Who who;
    bool decrypted;
    uint32_t type;
    int code;
    const char* reply;  // a prefix of the compact reply
  } rows[] = {
      {"status", nullptr, Who::Owner, false, ComMessage_Type_Request, -1, "<none>"},
      {"read", nullptr, Who::Owner, false, ComMessage_Type_Request, -1, "<none>"},
      {"status", nullptr, Who::Owner, true, ComMessage_Type_UnAck, 0, "<none>"},
      {nullptr, nullptr, Who::Owner, true, ComMessage_Type_Request, -1, "<none>"},
      {"status", nullptr, Who::Stranger, true, ComMessage_Type_Request, -403, "<none>"},
      {"clear", nullptr, Who::Stranger, true, ComMessage_Type_Request, -403, "<none>"},
      {"read", nullptr, Who::Nobody, true, ComMessage_Type_Request, -403, "<none>"},
      {"frobnicate", "{}", Who::Owner, true, ComMessage_Type_Request, -1, "\"Unknown method\""},
      {"frobnicate", "{}", Who::Stranger, true, ComMessage_Type_Request, -403, "<none>"},
      {"level", nullptr, Who::Owner, true, ComMessage_Type_Request, 0, "{\"compileLevel\":3,"},
      {"level", "{}", Who::Stranger, true, ComMessage_Type_Request, -403, "<none>"},
      {"level", R"({"level": "ERR"})", Who::Stranger, true, ComMessage_Type_Request, -403, "<none>"},
      {"level", R"({"level": "DBG"})", Who::Owner, true, ComMessage_Type_Request, -1,
       "\"Invalid log level, or below the level this firmware was compiled with\""},
      {"level", R"({"level": 2})", Who::Owner, true, ComMessage_Type_Request, -1, "\"Invalid log level"},
      {"level", R"({"level": 4.0})", Who::Owner, true, ComMessage_Type_Request, -1, "\"Invalid log level"},
      {"level", R"({"level": 6})", Who::Owner, true, ComMessage_Type_Request, -1, "\"Invalid log level"},
      {"level", R"({"level": "err"})", Who::Owner, true, ComMessage_Type_Request, -1, "\"Invalid log level"},
      {"level", R"({"level": null})", Who::Owner, true, ComMessage_Type_Request, -1, "\"Invalid log level"},
      {"level", R"({"level": "FTL"})", Who::Owner, true, ComMessage_Type_Request, 0, "{\"compileLevel\":3,"},
      {"level", R"({"level": "ERR"})", Who::Owner, true, ComMessage_Type_Request, 0, "{\"compileLevel\":3,"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Ask(r.method, r.body, r.who, &reply, r.decrypted, r.type), r.code)
        << (r.method ? r.method : "none") << " " << (r.body ? r.body : "");
    EXPECT_EQ(reply.rfind(r.reply, 0), 0u) << (r.method ? r.method : "none") << " " << (r.body ? r.body : "") << ": "
                                           << reply;
  }
  EXPECT_EQ(OLog_GetGlobalLevel(), OLOG_LEVEL_ERR);
  EXPECT_NE(reply.find("\"level\":4"), std::string::npos) << reply;
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", "-c", "import json; print(json.load(open('config.json'))['log']['level'])"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ERR\n");
  // A level that cannot be saved is not applied.
  ASSERT_EQ(mkdir("config.json.tmp", 0755), 0);  // the scratch file cannot be made
  EXPECT_EQ(Ask("level", R"({"level": "WRN"})", Who::Owner, &reply), -1);
  EXPECT_EQ(reply, "\"Could not save the log level to config.json\"");
  EXPECT_EQ(OLog_GetGlobalLevel(), OLOG_LEVEL_ERR);
}

// Ten failed sends of one line skip it (counted as dropped); fewer retry it.
// A send fails here while the requester's encrypted child is gone.
TEST_F(OLogStream, TenFailedSendsSkipALine) {
  Log("first");
  Log("second");
  ASSERT_EQ(Ask("read", nullptr, Who::Nobody), 0);
  json_t* status = Status();
  int first = Get(status, "first"), dropped = Get(status, "dropped");
  json_decref(status);
  auto failingPumps = [&](int n) {
    child_->removal = 1;
    for (int i = 0; i < n; i++) {
      g_Now += 50;
      OLog_WCom_Task(nullptr, g_Now);
    }
    child_->removal = 0;
    EXPECT_TRUE(Drain().empty());
  };
  failingPumps(9);
  std::vector<json_t*> lines = PumpFor(50);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(Get(lines[0], "seq"), first);  // nine failures: retried
  ASSERT_EQ(Ask("read", nullptr, Who::Nobody), 0);
  failingPumps(10);
  lines = PumpFor(50);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(Get(lines[0], "seq"), first + 1);
  status = Status();
  EXPECT_EQ(Get(status, "dropped"), dropped + 1);
  json_decref(status);
}

}  // namespace
