// The booking poller block against the web API stand-in (plain HTTP on
// loopback, scripted replies): the request as sent, the heat table, the texts,
// no booking, errors, garbage and silence, and a block disposed with its
// request in flight.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Logics/Blocks/Scheduling/VantorBokning.h"
#include "ScheduleBlocksTest.h"
#include "WebApiTest.h"

using namespace scheduletest;

namespace {

constexpr uint32_t kUnknown = 4294967295u;

const std::vector<BlockRig::Port> kInputs = {{"DEC", "SetpHigh"},  {"DEC", "SetpLow"},   {"DEC", "Setpoint1"},
                                             {"DEC", "Setpoint2"}, {"DEC", "SetpMax"}};

class BookingPollerTest : public ScheduleBlocksTest {
 protected:
  ovextest::TempDir serverDir_;
  webapitest::WebApi server_;
  int port_ = 0;

  void SetUp() override {
    ScheduleBlocksTest::SetUp();
    ASSERT_EQ(server_.Start(serverDir_.path(), "{}", true), "");
    port_ = std::stoi(server_.Host().substr(server_.Host().find(':') + 1));
  }
  void TearDown() override {
    ScheduleBlocksTest::TearDown();
    server_.Stop();
  }
  static uint32_t Now() { return (uint32_t)(g_WallMs / 1000); }
  std::string Constants(const std::string& url, const std::string& uuidText = "room-1") const {
    json_t* c = json_pack("{sssisssiss}", "Address", "127.0.0.1", "Port", port_, "URL", url.c_str(), "UpdateInterval",
                          30, "UUID", uuidText.c_str());
    char* text = json_dumps(c, JSON_COMPACT);
    std::string out = text;
    free(text);
    json_decref(c);
    return out;
  }
  static LogicsVantorBokning* Poller(BlockRig& rig) { return static_cast<LogicsVantorBokning*>(rig.block()->instance); }
  // Worker passes (the HTTP request's task) until done() or about 5 s.
  static bool RunUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; i++) {
      if (done()) return true;
      uint64_t now = g_MonotonicMs;
      StateMachineWorker_Work(&now);
      usleep(1000);
    }
    return done();
  }
  // Moves the monotonic clock to the next poll, ticks, and waits for the answer.
  static void Poll(BlockRig& rig, uint32_t seconds = 30) {
    g_MonotonicMs += seconds * 1000ull;
    rig.Step((double)g_MonotonicMs / 1000.0, 0);
    ASSERT_TRUE(Logics_VantorBokning_InFlight(Poller(rig)));
    ASSERT_TRUE(RunUntil([&] { return !Logics_VantorBokning_InFlight(Poller(rig)); }));
    rig.Step((double)g_MonotonicMs / 1000.0, 0);
  }
  void Script(const std::string& uuidText, const std::string& reply) {
    server_.WriteScenario(R"({"poller":{"replies":{")" + uuidText + R"(":)" + reply + "}}}");
  }
  std::vector<std::string> Field(const char* key) const {
    std::vector<std::string> out;
    for (json_t* r : server_.Requests()) {
      const json_t* v = json_object_get(r, key);
      out.push_back(json_is_string(v) ? json_string_value(v) : "");
      json_decref(r);
    }
    return out;
  }
};

TEST_F(BookingPollerTest, PollsTheServerAndFollowsItsBooking) {
  BlockRig rig(this, 608, Constants("api", "room \"1\""), kInputs);
  rig.Dec("SetpHigh", 21);
  rig.Dec("SetpLow", 16);
  rig.Dec("Setpoint1", 17);
  rig.Dec("Setpoint2", 19);
  rig.Dec("SetpMax", 30);
  const uint32_t t = Now();
  Script("room \\\"1\\\"", "{\"success\":0,\"title\":\"Board\",\"start\":" + std::to_string(t + 3600) +
                               ",\"end\":" + std::to_string(t + 7200) + ",\"heat\":-5}");
  rig.Step(1, 0);
  EXPECT_EQ(rig.OutDec("TimeToStart"), kUnknown);
  EXPECT_FALSE(Logics_VantorBokning_InFlight(Poller(rig)));  // the first poll about 2 s after creation
  Poll(rig, 2);
  EXPECT_EQ(Field("path"), std::vector<std::string>{"/api"});
  // The body from the JSON writer: compact, in order, the quotes escaped.
  EXPECT_EQ(Field("raw"), std::vector<std::string>{R"({"method":"getNext","uuid":"room \"1\""})"});
  EXPECT_EQ(rig.OutBool("HasBooking"), 1);
  EXPECT_EQ(rig.OutBool("Active"), 0);
  EXPECT_EQ(rig.OutDec("TimeToStart"), 3600);
  EXPECT_EQ(rig.OutDec("TimeToEnd"), 7200);
  EXPECT_EQ(rig.OutText("NextTitle"), "Board");
  EXPECT_EQ(rig.OutDec("NextSetpoint"), 19);  // -5: Setpoint2
  EXPECT_EQ(rig.OutText("InfoText"), "Bokad om: 1h 0m 0s");

  // Garbage, an error and silence leave the booking in force; polling goes on.
  g_Errors.clear();
  server_.WriteScenario(R"({"poller":{"fault":"not-json"}})");
  Poll(rig);
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0].rfind("JSON error: ", 0), 0u) << g_Errors[0];
  server_.WriteScenario(R"({"poller":{"replies":{"room \"1\"":{"success":7}}}})");
  Poll(rig);
  EXPECT_EQ(g_Errors.back(), "Logics_VantorBokning: Failed to fetch data. Server responded with error: 7");
  server_.WriteScenario(R"({"poller":{"fault":"http-500"}})");
  Poll(rig);
  EXPECT_EQ(rig.OutText("NextTitle"), "Board");
  EXPECT_EQ(rig.OutDec("NextSetpoint"), 19);
  server_.WriteScenario(R"({"poller":{"fault":"silent"}})");
  g_MonotonicMs += 30000;
  rig.Step((double)g_MonotonicMs / 1000.0, 0);
  ASSERT_TRUE(Logics_VantorBokning_InFlight(Poller(rig)));
  ASSERT_TRUE(RunUntil([&] { return server_.RequestCount() == 5; }));
  const size_t before = server_.RequestCount();
  g_MonotonicMs += 30000;  // due again while in flight: nothing sent, retried 10 s later
  rig.Step((double)g_MonotonicMs / 1000.0, 0);
  EXPECT_EQ(server_.RequestCount(), before);
  g_MonotonicMs += 21000;  // the 20 s time-out ends the request
  ASSERT_TRUE(RunUntil([&] { return !Logics_VantorBokning_InFlight(Poller(rig)); }));
  EXPECT_EQ(rig.OutDec("TimeToStart"), 3600);  // the wall clock has not moved

  // The booking starts: it runs, "NextSetpoint" keeps its value.
  g_WallMs += 3600 * 1000ull + 1000;
  rig.Step((double)g_MonotonicMs / 1000.0, 0);
  EXPECT_EQ(rig.OutBool("Active"), 1);
  EXPECT_EQ(rig.OutDec("TimeToEnd"), 3599);
  EXPECT_EQ(rig.OutText("InfoText"), "Avslutas om 59m 59s");
  EXPECT_EQ(rig.OutDec("NextSetpoint"), 19);
  // Ended: "SetpHigh", no info.
  g_WallMs += 3600 * 1000ull;
  rig.Step((double)g_MonotonicMs / 1000.0, 0);
  EXPECT_EQ(rig.OutBool("HasBooking"), 0);
  EXPECT_EQ(rig.OutDec("TimeToEnd"), kUnknown);
  EXPECT_EQ(rig.OutDec("NextSetpoint"), 21);
  EXPECT_EQ(rig.OutText("InfoText"), "");
  // No booking: "NextTitle" stays; a later booking without a title keeps "Ingen bokning".
  server_.WriteScenario("{}");
  Poll(rig, 10);
  EXPECT_EQ(rig.OutText("NextTitle"), "Board");
  Script("room \\\"1\\\"", "{\"success\":0,\"start\":" + std::to_string(Now() + 60) + ",\"end\":" +
                               std::to_string(Now() + 120) + "}");
  Poll(rig);
  EXPECT_EQ(rig.OutText("NextTitle"), "Ingen bokning");
  EXPECT_EQ(rig.OutDec("NextSetpoint"), 21);  // heat 0
}

TEST_F(BookingPollerTest, TheHeatTableAndThePaths) {
  BlockRig rig(this, 608, Constants(""), kInputs);
  rig.Dec("SetpHigh", 21);
  rig.Dec("SetpLow", 16);
  rig.Dec("Setpoint1", 17);
  rig.Dec("Setpoint2", 19);
  rig.Dec("SetpMax", 22.3);
  struct Row {
    int heat;
    double setpoint;
  } rows[] = {{20, 20},           {25, (double)22.3f}, {0, 21},  {-1, 16}, {-2, 21}, {-3, 21 /* SetpClean unconnected */},
              {-4, 17},           {-5, 19},            {-6, 21}, {-8, 21}, {-9, 21}, {-1000, 21}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.heat);
    const std::string reply = "{\"success\":0,\"start\":" + std::to_string(Now() + 100) + ",\"end\":" +
                              std::to_string(Now() + 200) + ",\"heat\":" + std::to_string(row.heat) + "}";
    Logics_VantorBokning_Reply(Poller(rig), reply.data(), reply.size());
    rig.Step(1, 0);
    EXPECT_EQ(rig.OutDec("NextSetpoint"), row.setpoint);
  }
  rig.Dispose();
  // "/api" and "api" both ask /api; an empty URL asks /.
  BlockRig slash(this, 608, Constants("/api"), {});
  BlockRig none(this, 608, Constants(""), {});
  g_MonotonicMs += 2000;
  slash.Step((double)g_MonotonicMs / 1000.0, 0);
  none.Step((double)g_MonotonicMs / 1000.0, 0);
  ASSERT_TRUE(RunUntil([&] {
    return !Logics_VantorBokning_InFlight(Poller(slash)) && !Logics_VantorBokning_InFlight(Poller(none));
  }));
  std::vector<std::string> paths = Field("path");
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/api"}));
  // Without a "UUID" nothing is sent.
  BlockRig nameless(this, 608, Constants("", ""), {});
  g_Lines.clear();
  g_MonotonicMs += 2000;
  nameless.Step((double)g_MonotonicMs / 1000.0, 0);
  EXPECT_TRUE(Logged("Warning! No Schedule-UUID set for Logics_VantorBokning!"));
  EXPECT_FALSE(Logics_VantorBokning_InFlight(Poller(nameless)));
}

TEST_F(BookingPollerTest, ABlockDisposedWithItsRequestInFlight) {
  Script("room-1", "{\"success\":0,\"title\":\"Late\",\"start\":1,\"end\":2}");
  server_.WriteScenario(R"({"poller":{"fault":"slow","slow_seconds":0.3,"replies":{"room-1":{"success":1}}}})");
  BlockRig rig(this, 608, Constants("x"), {});
  g_MonotonicMs += 2000;
  rig.Step((double)g_MonotonicMs / 1000.0, 0);
  ASSERT_TRUE(Logics_VantorBokning_InFlight(Poller(rig)));
  ASSERT_TRUE(RunUntil([&] { return server_.RequestCount() == 1; }));
  rig.Dispose();  // the reply arrives afterwards: only the request record is freed
  for (int i = 0; i < 1500; i++) {
    uint64_t now = g_MonotonicMs;
    StateMachineWorker_Work(&now);
    usleep(1000);
  }
  EXPECT_EQ(g_Errors.size(), 0u);
}

}  // namespace
