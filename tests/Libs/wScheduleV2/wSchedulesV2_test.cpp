// The schedule registry through its cloud session "STRING(wSchedulesV2)" on a
// lone device's core session, with the real owner gate and an injected clock.
#include <gtest/gtest.h>

#include <string>

#include "CoreCalls.h"
#include "CoreSessionFixture.h"
#include "OvexCore_Session.h"
#include "wScheduleV2/wScheduleV2.h"

using namespace coresessiontest;

namespace {

constexpr const char* kId = "5c1d2e3f-4a5b-4c6d-8e7f-001122334455";
uint64_t g_WallMs = 0;
uint64_t WallMs() { return g_WallMs; }

int Handler(void*, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  return wSchedulesV2_JSON_Received(g_wSchedulesV2, message, body, reply, now);
}

std::string Item(const char* start, const char* end) {
  return std::string("{\"uuid\":\"aaaaaaaa-0000-4000-8000-0000000000a1\",\"title\":\"Morning\",\"startDate\":\"2026-06-01\",") +
         "\"outputs\":[\"Heat\"],\"value\":{\"enabled\":true,\"value\":21},\"repeat\":{\"type\":\"week\",\"days\":[\"all\"]," +
         "\"time\":[{\"start\":\"" + start + "\",\"end\":\"" + end + "\"}]}}";
}

class wSchedulesV2Session : public CoreSessionFixture {
 protected:
  ovextest::ScopedTimeZone tz{"Europe/Stockholm"};
  void SetUp() override {
    CoreSessionFixture::SetUp();
    g_WallMs = 1781503140000ull;  // 2026-06-15 07:59:00 local
    PortabilityClockHooks hooks{NowMs, WallMs, nullptr};
    Portability_SetClockHooks(&hooks);
    Own();
    g_CoreCalls.spawnSession = OvexCore_SpawnSession;
    g_CoreCalls.unSpawnSession = OvexCore_UnSpawnSession;
    ASSERT_EQ(0, wSchedulesV2_InitializeGlobal());
    ASSERT_EQ(1, wSchedulesV2_InitializeGlobal());
  }
  void TearDown() override {
    wSchedulesV2_DisposeGlobal();
    memset(&g_CoreCalls, 0, sizeof g_CoreCalls);
    CoreSessionFixture::TearDown();
  }
  int Call(const char* method, const char* body, std::string* reply, Who who = Who::Owner) {
    return Ask(Handler, method, body, who, reply);
  }
};

}  // namespace

TEST_F(wSchedulesV2Session, WeekItemRunsThroughTheSessionAndReopens) {
  std::string reply;
  ASSERT_EQ(0, Call("create", (std::string("{\"name\":\"Plan\",\"uuid\":\"") + kId + "\",\"outputs\":[\"Heat\",7]}").c_str(),
                    &reply));
  EXPECT_EQ(std::string("{\"name\":\"Plan\",\"uuid\":\"") + kId + "\"}", reply);
  ASSERT_EQ(0, Call("write",
                    (std::string("{\"uuid\":\"") + kId + "\",\"version\":2,\"items\":[" + Item("08:00:00", "08:30:00") + "]}")
                        .c_str(),
                    &reply));
  EXPECT_EQ("{}", reply);
  wScheduleV2* s = nullptr;
  ASSERT_EQ(0, wSchedulesV2_GetSchedule(g_wSchedulesV2, kId, &s));
  ASSERT_EQ(1, s->items.count);
  EXPECT_STREQ("Heat", s->outputs[0].name);
  EXPECT_STREQ("", s->outputs[1].name);
  StateMachineTask task{};
  task.owner = g_wSchedulesV2;
  uint64_t mono = 1000;
  wSchedulesV2_Work(&task, mono);  // arms the first pass
  wSchedulesV2_Work(&task, mono += 1000);
  EXPECT_EQ(0, s->outputBits);
  EXPECT_EQ(1, s->active);
  EXPECT_EQ(60, s->secondsToStart);
  g_WallMs += 60 * 1000;
  wSchedulesV2_Work(&task, mono += 1000);
  EXPECT_EQ(0x01, s->outputBits);
  EXPECT_EQ(1, s->running);
  g_WallMs += 30 * 60 * 1000;
  wSchedulesV2_Work(&task, mono += 1000);
  EXPECT_EQ(0, s->outputBits);
  EXPECT_EQ(0, s->running);
  std::string events = ovextest::ReadFile(std::string("Schedules/") + kId + ".events");
  EXPECT_NE(std::string::npos, events.find(",itemActivated,aaaaaaaa-0000-4000-8000-0000000000a1\r\n")) << events;
  EXPECT_NE(std::string::npos, events.find(",itemUnactivated,aaaaaaaa-0000-4000-8000-0000000000a1\r\n")) << events;

  ASSERT_EQ(0, Call("item.events",
                    (std::string("{\"uuid\":\"") + kId + "\",\"from\":\"2026-06-15 08:30:00\",\"to\":\"2026-06-18\"}").c_str(),
                    &reply));
  EXPECT_EQ(
      "[{\"events\":[{\"end\":\"2026-06-16 08:30:00\",\"start\":\"2026-06-16 08:00:00\"},"
      "{\"end\":\"2026-06-17 08:30:00\",\"start\":\"2026-06-17 08:00:00\"}],"
      "\"title\":\"Morning\",\"uuid\":\"aaaaaaaa-0000-4000-8000-0000000000a1\"}]",
      reply);
  std::string file = ovextest::ReadFile(std::string("Schedules/") + kId + ".json");
  wSchedulesV2_DisposeGlobal();
  ASSERT_EQ(0, wSchedulesV2_InitializeGlobal());
  const char none[8][33] = {};
  ASSERT_EQ(0, wSchedulesV2_OpenOrCreate(g_wSchedulesV2, kId, "Block", none, &s));
  EXPECT_EQ(1, s->items.count);
  EXPECT_STREQ("Plan", s->name);
  EXPECT_EQ(file, ovextest::ReadFile(std::string("Schedules/") + kId + ".json"));
  wScheduleV2* again = nullptr;
  EXPECT_EQ(1, wSchedulesV2_OpenOrCreate(g_wSchedulesV2, kId, "Block", none, &again));
  EXPECT_EQ(s, again);
}

TEST_F(wSchedulesV2Session, GateRepliesAndErrors) {
  std::string reply;
  for (const char* method : {"discover", "list", "read", "item.events", "create", "write", "delete", "other"}) {
    EXPECT_EQ(-403, Call(method, "{}", &reply, Who::Stranger)) << method;
    EXPECT_EQ("<none>", reply);
    EXPECT_EQ(-403, Call(method, "{}", &reply, Who::Nobody)) << method;
  }
  EXPECT_EQ(0, Call(nullptr, "{}", &reply));
  EXPECT_EQ(0, Call("discover", nullptr, &reply));
  EXPECT_EQ("{\"name\":\"wSchedulesV2\",\"version\":2}", reply);
  struct {
    const char* method;
    const char* body;
    int code;
    const char* reply;
  } rows[] = {
      {"read", "{}", -1, "\"Missing uuid\""},
      {"read", "{\"uuid\":\"5c1d2e3f-4a5b-4c6d-8e7f-0011223344ff\"}", -2, "\"Schedule not found\""},
      {"write", "{\"version\":2}", -1, "\"Missing uuid\""},
      {"write", "{\"uuid\":\"5c1d2e3f-4a5b-4c6d-8e7f-001122334455\",\"name\":\"X\"}", -3, "\"Failed to write schedule\""},
      {"delete", "{}", -1, "\"Missing uuid\""},
      {"item.events", "{\"uuid\":\"5c1d2e3f-4a5b-4c6d-8e7f-001122334455\",\"from\":\"2026-06-15\"}", -3,
       "\"Missing from/to\""},
      {"other", "{}", 0, "<none>"},
  };
  ASSERT_EQ(0, Call("create", (std::string("{\"uuid\":\"") + kId + "\"}").c_str(), &reply));
  EXPECT_EQ(std::string("{\"name\":\"Unnamed\",\"uuid\":\"") + kId + "\"}", reply);
  for (auto& r : rows) {
    EXPECT_EQ(r.code, Call(r.method, r.body, &reply)) << r.method << " " << r.body;
    EXPECT_EQ(r.reply, reply) << r.method << " " << r.body;
  }
  wScheduleV2* s = nullptr;
  ASSERT_EQ(0, wSchedulesV2_GetSchedule(g_wSchedulesV2, kId, &s));
  EXPECT_STREQ("Unnamed", s->name);  // the refused write changed nothing
  // An existing schedule comes back unchanged; "items": [] removes every item.
  ASSERT_EQ(0, Call("create", (std::string("{\"name\":\"Other\",\"uuid\":\"") + kId + "\"}").c_str(), &reply));
  EXPECT_EQ(std::string("{\"name\":\"Unnamed\",\"uuid\":\"") + kId + "\"}", reply);
  ASSERT_EQ(0, Call("write", (std::string("{\"uuid\":\"") + kId + "\",\"version\":2,\"items\":[" + Item("08:00:00", "09:00:00") +
                              ",{\"title\":\"no start\"}]}").c_str(),
                    &reply));
  EXPECT_EQ(1, s->items.count);
  ASSERT_EQ(0, Call("write", (std::string("{\"uuid\":\"") + kId + "\",\"version\":2,\"name\":\"N\"}").c_str(), &reply));
  EXPECT_EQ(1, s->items.count);
  EXPECT_STREQ("N", s->name);
  ASSERT_EQ(0, Call("write", (std::string("{\"uuid\":\"") + kId + "\",\"version\":2,\"items\":[]}").c_str(), &reply));
  EXPECT_EQ(0, s->items.count);
  ASSERT_EQ(0, Call("read", (std::string("{\"uuid\":\"") + kId + "\",\"items\":false}").c_str(), &reply));
  EXPECT_EQ(std::string::npos, reply.find("items"));
  EXPECT_NE(std::string::npos, reply.find("\"name\":\"N\""));
  ASSERT_EQ(0, Call("list", nullptr, &reply));
  EXPECT_EQ(std::string("[{\"name\":\"N\",\"uuid\":\"") + kId + "\"}]", reply);
}

TEST_F(wSchedulesV2Session, DeleteWhileHeldAndTheCreateBound) {
  const char outputs[8][33] = {"A"};
  wScheduleV2* held = nullptr;
  ASSERT_EQ(0, wSchedulesV2_OpenOrCreate(g_wSchedulesV2, kId, "Block", outputs, &held));
  std::string reply;
  ASSERT_EQ(0, Call("delete", (std::string("{\"uuid\":\"") + kId + "\"}").c_str(), &reply));
  EXPECT_EQ("{}", reply);
  EXPECT_EQ(1, wSchedulesV2_GetSchedule(g_wSchedulesV2, kId, nullptr));
  EXPECT_STREQ("Block", held->name);  // still valid for the block
  wSchedulesV2_RemoveSchedule(g_wSchedulesV2, held);  // freed here, once (the sanitizer build checks)
  EXPECT_TRUE(ovextest::FileExists(std::string("Schedules/") + kId + ".json"));

  for (int i = 0; i < WSCHEDULESV2_SESSION_CREATE_MAX; i++) {
    ASSERT_EQ(0, Call("create", "{}", &reply)) << i;
  }
  EXPECT_EQ(-1, Call("create", "{}", &reply));
  EXPECT_EQ("\"Failed to create schedule\"", reply);
  // A block's own open is never refused.
  ASSERT_EQ(0, wSchedulesV2_OpenOrCreate(g_wSchedulesV2, kId, "Block", outputs, &held));
  wSchedulesV2_RemoveSchedule(g_wSchedulesV2, held);
}
