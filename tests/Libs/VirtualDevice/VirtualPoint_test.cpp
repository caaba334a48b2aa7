// Points on the injected clocks: the receive and pulse rules, the owner's
// adoption, connections, the pull, push and event timing watched and unwatched,
// a logged point's series read back, and a work step that allocates nothing.
#include "VirtualDevice/VirtualPoint.h"

#include "ProcessRun.h"
#include "TimeSeries/TimeSeriesMeta.h"
#include "VirtualDeviceTestUtil.h"
#include "WAllocator.h"

namespace {

using namespace vdtest;

struct VirtualPointTest : Fixture {};

// Values offered to a point: the result and the requested value afterwards.
TEST_F(VirtualPointTest, ReceiveRulesTable) {
  struct Row {
    const char* point;  // description
    const char* offer;  // NULL: the pulse command
    int rc;
    const char* requested;
  };
  const Row rows[] = {
      {R"j({"name":"d","type":11,"value":"DOUBLE(1.0)"})j", "DOUBLE(1.00005)", 1, "DOUBLE(1.0000)"},
      {R"j({"name":"d","type":11,"value":"DOUBLE(1.0)"})j", "DOUBLE(2.5)", 0, "DOUBLE(2.5000)"},
      {R"j({"name":"d","type":11,"value":"DOUBLE(1.0)"})j", "I32(5)", 0, "DOUBLE(5.0000)"},
      {R"j({"name":"d","type":11,"value":"DOUBLE(1.0)"})j", "STRING(abc)", -1, "DOUBLE(1.0000)"},
      {R"j({"name":"d","type":11,"value":"DOUBLE(1.0)"})j", nullptr, -1, "DOUBLE(1.0000)"},
      {R"j({"name":"f","type":10,"value":"FLOAT(1.0)"})j", "FLOAT(1.005)", 1, "FLOAT(1.00)"},
      {R"j({"name":"s","type":12,"value":"STRING(a)"})j", "I32(1)", -1, "STRING(a)"},
      {R"j({"name":"s","type":12,"value":"STRING(a)"})j", "STRING(b)", 0, "STRING(b)"},
      {R"j({"name":"b","type":9,"value":"BOOL(False)"})j", "UI8(1)", -1, "BOOL(False)"},
      {R"j({"name":"u","type":1,"value":"UI8(3)"})j", "DOUBLE(7.9)", 0, "UI8(7)"},
  };
  for (const Row& row : rows) {
    VirtualPoint* p = nullptr;
    ASSERT_EQ(VirtualPoint_InitializePtr(nullptr, J(row.point), nullptr, nullptr, &p), 0);
    ComValue offer;
    if (row.offer) offer = V(row.offer);
    EXPECT_EQ(VirtualPoint_ReceivedValue(p, row.offer ? &offer : nullptr), row.rc) << row.point << " " << row.offer;
    EXPECT_EQ(T(p->requested), row.requested) << row.point << " " << (row.offer ? row.offer : "NULL");
    EXPECT_EQ(p->saveLevel, row.rc == 0 ? 2 : 0);
    VirtualPoint_DisposePtr(&p);
    EXPECT_EQ(p, nullptr);
  }
}

TEST_F(VirtualPointTest, StoredValueOfAnotherTypeAndOwnerAdoption) {
  VirtualPoint* p = nullptr;
  ASSERT_EQ(VirtualPoint_InitializePtr(nullptr, J(R"j({"name":"t","type":11,"unit":"°C"})j"), "BOOL(True)", nullptr, &p), 0);
  EXPECT_EQ(p->value.type, ComValue_Type_DOUBLE);
  EXPECT_EQ(ComValue_ToDouble(&p->value), 0.0);
  EXPECT_STREQ(p->unit, "°C");
  EXPECT_STREQ(p->description, "");
  // The first adoption happens even when nothing differs; then only on a change.
  ComValue out;
  EXPECT_EQ(VirtualPoint_GetValue(p, &out), 0);
  EXPECT_TRUE(p->pushPending && p->eventPending);
  EXPECT_EQ(VirtualPoint_GetValue(p, &out), 1);
  ComValue five = V("DOUBLE(5.0)");
  EXPECT_EQ(VirtualPoint_WriteValue(p, &five), 0);
  EXPECT_EQ(p->saveLevel, 3);
  EXPECT_EQ(VirtualPoint_GetValue(p, &out), 0);
  EXPECT_EQ(T(out), "DOUBLE(5.0000)");
  EXPECT_EQ(VirtualPoint_SetValue(p, &five), 1);
  ComValue six = V("DOUBLE(6.0)");
  EXPECT_EQ(VirtualPoint_SetValue(p, &six), 0);
  EXPECT_EQ(VirtualPoint_SetValue(p, nullptr), -1);
  EXPECT_EQ(VirtualPoint_PeekValue(p, nullptr), -1);
  VirtualPoint_DisposePtr(&p);

  // Direction other than 0 or 1 and a type code beyond 17 read as 0.
  ASSERT_EQ(VirtualPoint_InitializePtr(nullptr, J(R"j({"direction":7,"type":18,"value":"UI8(1)"})j"), nullptr, nullptr, &p), 0);
  EXPECT_EQ(p->direction, 0);
  EXPECT_EQ(p->value.type, ComValue_Type_NONE);
  EXPECT_STREQ(p->name, "No name!");
  VirtualPoint_DisposePtr(&p);
}

TEST_F(VirtualPointTest, PulsePointFiresOnCommandAndOnEdgesOnly) {
  VirtualPoint* p = nullptr;
  ASSERT_EQ(VirtualPoint_InitializePtr(
                nullptr, J(R"j({"name":"p","type":9,"value":"BOOL(False)","pulse":"BOOL(True)","default":"BOOL(False)"})j"),
                nullptr, nullptr, &p),
            0);
  ComValue on = V("BOOL(True)"), off = V("BOOL(False)");
  EXPECT_EQ(VirtualPoint_ReceivedValue(p, &on), 1);  // right after creation: no edge
  EXPECT_EQ(VirtualPoint_ReceivedValue(p, &off), 1);
  EXPECT_EQ(VirtualPoint_ReceivedValue(p, &on), 0);  // false -> true
  EXPECT_EQ(T(p->requested), "BOOL(True)");
  EXPECT_EQ(VirtualPoint_ReceivedValue(p, &on), 1);  // true again
  // The pulse ends on the wall clock 250 ms later.
  VirtualPoint_Work(p, g_Mono);
  EXPECT_EQ(T(p->requested), "BOOL(True)");
  g_Wall += 249;
  VirtualPoint_Work(p, g_Mono);
  EXPECT_EQ(T(p->requested), "BOOL(True)");
  g_Wall += 1;
  VirtualPoint_Work(p, g_Mono);
  EXPECT_EQ(T(p->requested), "BOOL(False)");
  EXPECT_EQ(p->pulseEnd, 0u);
  // The command form fires without an edge.
  EXPECT_EQ(VirtualPoint_ReceivedValue(p, nullptr), 0);
  EXPECT_EQ(p->pulseEnd, g_Wall + 250);
  VirtualPoint_DisposePtr(&p);
}

TEST_F(VirtualPointTest, ConnectionsSlotsAndReceivingPointsRefuseWrites) {
  VirtualPoint* p = nullptr;
  ASSERT_EQ(VirtualPoint_InitializePtr(nullptr, J(R"j({"name":"in","type":11})j"), nullptr, nullptr, &p), 0);
  char address[64];
  for (int i = 0; i < 16; i++) {
    snprintf(address, sizeof address, "%s.s%d", kDevB, i);
    EXPECT_EQ(VirtualPoint_Connect(p, address), 0);
  }
  EXPECT_EQ(VirtualPoint_Connect(p, address), 1);
  EXPECT_EQ(VirtualPoint_Connect(p, "6f766578-0d00-4000-8000-00000000000b.more"), -1);
  ComValue one = V("DOUBLE(1.0)");
  EXPECT_EQ(VirtualPoint_ReceivedValue(p, &one), 2);
  EXPECT_EQ(VirtualPoint_ReceivedValue(p, nullptr), 2);
  for (int i = 0; i < 16; i++) {
    snprintf(address, sizeof address, "%s.s%d", kDevB, i);
    EXPECT_EQ(VirtualPoint_Disconnect(p, address), 0);
    EXPECT_EQ(p->connected, i < 15 ? 1 : 0);
  }
  EXPECT_EQ(VirtualPoint_Disconnect(p, address), 1);
  EXPECT_EQ(VirtualPoint_ReceivedValue(p, &one), 0);
  json_t* data = VirtualPoint_GetData(p);
  EXPECT_EQ(Dump(data, JSON_COMPACT),
            R"j({"name":"in","direction":0,"type":11,"isPulse":false,"value":"DOUBLE(0.0000)","unit":"","description":"",)j"
            R"j("mcp":false,"settings":{},"connections":[],"logUUID":null})j");
  json_decref(data);
  VirtualPoint_DisposePtr(&p);
}

// Pull, push and events between two local devices, on the monotonic clock.
TEST_F(VirtualPointTest, PullPushAndEventTiming) {
  VirtualDevice* a = Make(kDevA, R"j([{"name":"out","direction":1,"type":11},{"name":"in","type":11}])j");
  VirtualDevice* b = Make(kDevB, R"j([{"name":"in","type":11},{"name":"pull","type":11}])j");
  ASSERT_TRUE(a && b);
  std::string aOut = std::string(kDevA) + ".out";
  VirtualPoint* out = P(a, "out");
  VirtualPoint* bin = P(b, "in");
  VirtualPoint* pull = P(b, "pull");
  ASSERT_EQ(VirtualPoint_Connect(out, (std::string(kDevB) + ".in").c_str()), 0);
  ASSERT_EQ(VirtualPoint_Connect(pull, aOut.c_str()), 0);
  AdoptAll();
  Run(1, 1);
  ComValue seven = V("DOUBLE(7.0)");
  VirtualPoint_SetValue(out, &seven);
  // A change is pushed within 50 ms of the previous push.
  Run(1, 10);
  EXPECT_EQ(T(bin->requested), "DOUBLE(0.0000)");
  Run(1, 40);
  EXPECT_EQ(T(bin->requested), "DOUBLE(7.0000)");
  // An unchanged value is repeated every 2000 ms: a writer's value is overwritten then.
  ComValue three = V("DOUBLE(3.0)");
  EXPECT_EQ(VirtualPoint_ReceivedValue(bin, &three), 0);
  Run(1, 1900);
  EXPECT_EQ(T(bin->requested), "DOUBLE(3.0000)");
  Run(1, 100);
  EXPECT_EQ(T(bin->requested), "DOUBLE(7.0000)");
  // The pull reads the source every 1000 ms.
  EXPECT_EQ(T(pull->requested), "DOUBLE(7.0000)");
  ComValue nine = V("DOUBLE(9.0)");
  VirtualPoint_SetValue(out, &nine);
  uint64_t lastPull = pull->lastPull;
  Run(1, lastPull + 999 - g_Mono);
  EXPECT_EQ(T(pull->requested), "DOUBLE(7.0000)");
  Run(1, 1);
  EXPECT_EQ(T(pull->requested), "DOUBLE(9.0000)");

  // Events: unwatched every 600000 ms changed or not; watched a change within
  // 1000 ms of the previous event and an unchanged value every 4000 ms.
  uint64_t first = out->lastEvent;
  EXPECT_NE(first, 0u);
  Run(1, first + 599999 - g_Mono);
  EXPECT_EQ(out->lastEvent, first);
  Run(1, 1);
  EXPECT_EQ(out->lastEvent, g_Mono);
  g_VirtualManager->heartbeatTime = g_Mono;
  uint64_t watchedStart = out->lastEvent;
  Run(1, 999);
  VirtualPoint_SetValue(out, &seven);
  Run(1, 0);
  EXPECT_EQ(out->lastEvent, watchedStart);
  Run(1, 1);
  EXPECT_EQ(out->lastEvent, g_Mono);
  uint64_t changed = g_Mono;
  g_VirtualManager->heartbeatTime = g_Mono;
  Run(1, 3999);
  EXPECT_EQ(out->lastEvent, changed);
  Run(1, 1);
  EXPECT_EQ(out->lastEvent, g_Mono);
}

TEST_F(VirtualPointTest, FailedPullsOfAMissingLocalPointAreLoggedRemoteOnesAreQuiet) {
  VirtualDevice* a = Make(kDevA, R"j([{"name":"in","type":11,"value":"DOUBLE(4.0)"}])j");
  VirtualPoint* in = P(a, "in");
  ASSERT_EQ(VirtualPoint_Connect(in, (std::string(kDevA) + ".gone").c_str()), 0);
  ASSERT_EQ(VirtualPoint_Connect(in, "6f766578-0d00-4000-8000-0000000000ff.far"), 0);
  ClearLog();
  Run(1, 1);
  Run(3, 1000);
  EXPECT_EQ(Lines("VirtualDevice_ReceivePoint(" + std::string(kDevA) + ".in) failed with error code: -2"), 3);
  EXPECT_EQ(Lines(".far"), 0);
  EXPECT_EQ(T(in->requested), "DOUBLE(4.0000)");
}

std::string PythonMd5Uuid(const std::string& text) {
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", "-c",
       "import hashlib,sys,uuid; print(uuid.UUID(bytes=hashlib.md5(sys.argv[1].encode()).digest()))", text});
  EXPECT_EQ(r.status, 0);
  return r.out.substr(0, 36);
}

TEST_F(VirtualPointTest, LoggedPointWritesOneValuePerSlotAndKeepsAnExistingSeries) {
  VirtualDevice* a = Make(kDevA, R"j([{"name":"t","direction":1,"type":11,"unit":"C","logInterval":1000}])j");
  VirtualPoint* t = P(a, "t");
  ASSERT_NE(t->series, nullptr);
  EXPECT_EQ(std::string(t->logId.text), PythonMd5Uuid(std::string("cdb-") + kDevA + "-t"));
  char* name = nullptr;
  char* title = nullptr;
  ASSERT_EQ(TimeSeriesMeta_Get(t->logId.text, &name, &title), 0);
  EXPECT_STREQ(name, "t");
  EXPECT_EQ(std::string(title), std::string("VirtualPoint log ") + kDevA + ".t");
  WAllocator_Free(name);
  WAllocator_Free(title);
  // Three slots with three values; the first step finds the next slot boundary.
  Run(1, 1000);
  for (int i = 1; i <= 3; i++) {
    ComValue v;
    ComValue_SetDouble(&v, i * 1.5, true);
    VirtualPoint_SetValue(t, &v);
    Run(1, 1000);
  }
  Run(1, 1000);
  int found = 0;
  for (int i = 1; i <= 3; i++) {
    for (uint64_t back = 0; back < 6; back++) {
      uint64_t at = g_Wall - back * 1000;
      ComValue read;
      if (TimeSeries_GetValue(t->series, &at, &read, 0) == 0 && ComValue_ToDouble(&read) == i * 1.5) {
        found++;
        break;
      }
    }
  }
  EXPECT_EQ(found, 3);
  json_t* data = VirtualPoint_GetData(t);
  EXPECT_STREQ(json_string_value(json_object_get(data, "logUUID")), t->logId.text);
  json_decref(data);

  // Again with another interval and type: the series keeps its own, the title follows.
  std::string id = t->logId.text;
  VirtualManager_DestroyDevice(&a, 0);
  a = Make(kDevA, R"j([{"name":"t","direction":1,"type":3,"logInterval":5000,"description":"Supply"}])j");
  t = P(a, "t");
  ASSERT_NE(t->series, nullptr);
  EXPECT_EQ(t->series->interval, 1000u);
  ASSERT_EQ(TimeSeriesMeta_Get(id.c_str(), &name, &title), 0);
  EXPECT_STREQ(title, "Supply");
  WAllocator_Free(name);
  WAllocator_Free(title);
}

// Counts allocations during work steps of points with due pulls, pushes and events.
int g_Allocations = 0;
void* CountingAlloc(size_t size) {
  g_Allocations++;
  return malloc(size);
}
void* CountingRealloc(void* block, size_t size) {
  g_Allocations++;
  return realloc(block, size);
}

TEST_F(VirtualPointTest, WorkStepAllocatesNothing) {
  VirtualDevice* a = Make(kDevA, R"j([{"name":"out","direction":1,"type":11},{"name":"in","type":11},)j"
                                 R"j({"name":"p","type":9,"pulse":"BOOL(True)","default":"BOOL(False)"}])j");
  VirtualPoint* out = P(a, "out");
  VirtualPoint* in = P(a, "in");
  VirtualPoint* p = P(a, "p");
  ASSERT_EQ(VirtualPoint_Connect(out, (std::string(kDevA) + ".p").c_str()), 0);
  ASSERT_EQ(VirtualPoint_Connect(in, (std::string(kDevA) + ".out").c_str()), 0);
  ASSERT_EQ(VirtualPoint_Connect(in, "6f766578-0d00-4000-8000-0000000000ff.far"), 0);
  AdoptAll();
  WAllocatorHooks hooks{CountingAlloc, CountingRealloc, nullptr};
  g_Allocations = 0;
  WAllocator_SetHooks(&hooks);
  for (int i = 0; i < 400; i++) {
    Advance(1500);
    ComValue v;
    ComValue_SetDouble(&v, i, true);
    VirtualPoint_SetValue(out, &v);
    VirtualPoint_ReceivedValue(p, nullptr);
    VirtualPoint_Work(out, g_Mono);
    VirtualPoint_Work(in, g_Mono);
    VirtualPoint_Work(p, g_Mono);
  }
  WAllocator_SetHooks(nullptr);
  EXPECT_EQ(g_Allocations, 0);
  EXPECT_NE(out->lastEvent, 0u);
}

TEST_F(VirtualPointTest, ProtectedSettingsKeepRightsForOthersAndCanonicaliseForAdmins) {
  VirtualPoint* p = nullptr;
  ASSERT_EQ(VirtualPoint_InitializePtr(nullptr, J(R"j({"name":"x"})j"), nullptr, nullptr, &p), 0);
  const char* rights = "00000000-0000-0000-0000-000000000000#LR!!!;";
  ASSERT_EQ(VirtualPoint_SetRightsString(p, rights), 0);
  json_t* s = J(R"j({"min":1,"rights":"6f766578-0a00-4000-8000-000000000001#LRWCD;"})j");
  EXPECT_EQ(VirtualPoint_SetSettingsProtected(p, s, 0), 0);
  json_decref(s);
  EXPECT_STREQ(VirtualPoint_GetRightsString(p), rights);
  EXPECT_EQ(json_integer_value(json_object_get(p->settings, "min")), 1);
  s = J(R"j({"rights":"00000000-0000-0000-0000-000000000000#QRWCD;"})j");
  EXPECT_EQ(VirtualPoint_SetSettingsProtected(p, s, 1), -4);
  json_decref(s);
  EXPECT_STREQ(VirtualPoint_GetRightsString(p), rights);
  s = J(R"j({"rights":""})j");
  EXPECT_EQ(VirtualPoint_SetSettingsProtected(p, s, 1), 0);
  json_decref(s);
  EXPECT_EQ(VirtualPoint_GetRightsString(p), nullptr);
  s = J("[1]");
  EXPECT_EQ(VirtualPoint_SetSettingsProtected(p, s, 1), -2);
  EXPECT_EQ(VirtualPoint_SetSettings(p, s), -2);
  json_decref(s);
  EXPECT_EQ(VirtualPoint_SetSettings(nullptr, nullptr), -1);
  EXPECT_EQ(VirtualPoint_SetSettingsProtected(p, nullptr, 0), 0);
  EXPECT_EQ(Dump(p->settings), "{}");
  VirtualPoint_DisposePtr(&p);
}

}  // namespace
