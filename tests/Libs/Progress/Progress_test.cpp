// The progress table on an injected clock, and the progress session spawned
// from a core session: its gate, methods and the pushes of its task.
#include "Progress/Progress.h"

#include <gtest/gtest.h>

#include <string>

#include "CoreSessionFixture.h"
#include "Progress/ProgressService.h"

namespace {

using namespace coresessiontest;

class ProgressTable : public ::testing::Test {
 protected:
  void SetUp() override {
    PortabilityClockHooks hooks{NowMs, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    g_Now = 1000;
    Progress_DisposeGlobal();
  }
  void TearDown() override {
    Progress_DisposeGlobal();
    Portability_SetClockHooks(nullptr);
  }
};

TEST_F(ProgressTable, SlotsIdsAndTheChangeRule) {
  EXPECT_EQ(Progress_InitializeGlobal(), 0);
  EXPECT_EQ(Progress_InitializeGlobal(), 1);
  uint32_t ids[16];
  for (int i = 0; i < 16; i++) ASSERT_EQ(ids[i] = Progress_Begin("Snapshots", "backup"), (uint32_t)i + 1);
  EXPECT_EQ(Progress_Begin("Report", "full"), 0u);  // a 17th
  EXPECT_EQ(Progress_Count(), 16);
  // Ending id 1 (slot 0) and beginning again reuses the slot, not the id.
  Progress_End(&ids[0]);
  EXPECT_EQ(ids[0], 0u);
  Progress_End(nullptr);
  uint32_t again = Progress_Begin("Metrics", "a module text longer than thirty-one characters");
  EXPECT_EQ(again, 17u);
  EXPECT_EQ(Progress_At(0)->id, 17u);
  EXPECT_STREQ(Progress_At(0)->module, "Metrics");
  EXPECT_STREQ(Progress_At(0)->task, "a module text longer than thirty-one characters");
  EXPECT_EQ(Progress_At(16), nullptr);
  EXPECT_EQ(Progress_At(-1), nullptr);

  // The change rule: each row updates slot "again" and says whether the generation moves.
  struct Row {
    const char* item;
    float current, total;
    bool changes;
    float storedCurrent, storedTotal;
  } rows[] = {
      {nullptr, 0.5f, -1, true, 0.5f, 0},
      {nullptr, 0.501f, -1, false, 0.501f, 0},
      {nullptr, 0.51f, -1, true, 0.51f, 0},
      {nullptr, 1.7f, -1, true, 1, 0},     // clamped; counts as a change to 1
      {nullptr, 1, -1, false, 1, 0},       // 1 again
      {nullptr, -1, 0.003f, false, 1, 0.003f},
      {nullptr, -1, 0, true, 1, 0},        // back to exactly 0
      {"file 1", -1, -1, true, 1, 0},
      {"file 1", -1, -1, false, 1, 0},
      {nullptr, -1, -1, false, 1, 0},
  };
  for (const Row& r : rows) {
    uint32_t before = Progress_Generation();
    Progress_Update(again, r.item, r.current, r.total);
    EXPECT_EQ(Progress_Generation() != before, r.changes) << r.current << " " << r.total;
    EXPECT_FLOAT_EQ(Progress_At(0)->currentProgress, r.storedCurrent);
    EXPECT_FLOAT_EQ(Progress_At(0)->totalProgress, r.storedTotal);
  }
  uint32_t before = Progress_Generation();
  Progress_Update(0, "x", 0.9f, 0.9f);
  Progress_Update(999, "x", 0.9f, 0.9f);
  Progress_SetTask(again, "a module text longer than thirty-one characters and more");  // cut: the same
  EXPECT_EQ(Progress_Generation(), before);
  Progress_SetTask(again, "restore");
  EXPECT_EQ(Progress_Generation(), before + 1);
  EXPECT_EQ(Progress_IsActive(again), 1);
  EXPECT_EQ(Progress_IsActive(ids[0]), 0);
}

TEST_F(ProgressTable, StaleSlotsExpireAfter120s) {
  uint32_t old = Progress_Begin("Snapshots", "backup");
  g_Now += 60000;
  uint32_t fresh = Progress_Begin("Report", nullptr);
  g_Now += 59999;
  Progress_Work(g_Now);
  EXPECT_EQ(Progress_Count(), 2);
  g_Now += 1;
  uint32_t before = Progress_Generation();
  Progress_Work(g_Now);
  EXPECT_EQ(Progress_Count(), 1);
  EXPECT_EQ(Progress_IsActive(old), 0);
  EXPECT_EQ(Progress_Generation(), before + 1);
  json_t* object = Progress_ToJSON();
  EXPECT_EQ(Dump(object), "{\"generation\":" + std::to_string(before + 1) +
                              ",\"items\":[{\"current\":\"\",\"currentProgress\":0.0,\"elapsed\":60000,\"id\":" +
                              std::to_string(fresh) + ",\"module\":\"Report\",\"task\":\"\",\"totalProgress\":0.0}]}");
  json_decref(object);
  // A start in the future has elapsed 0, and a cut multi-byte text stays a JSON string.
  Progress_Update(fresh, "\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5"
                         "\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5"
                         "\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5",
                  -1, -1);
  g_Now = 10;
  object = Progress_ToJSON();
  ASSERT_NE(object, nullptr);
  json_t* item = json_array_get(json_object_get(object, "items"), 0);
  EXPECT_EQ(json_integer_value(json_object_get(item, "elapsed")), 0);
  std::string current = json_string_value(json_object_get(item, "current"));
  EXPECT_EQ(current.size(), 47u);
  EXPECT_EQ(current.back(), '?');
  json_decref(object);
}

class ProgressSession : public CoreSessionFixture {
 protected:
  void SetUp() override {
    CoreSessionFixture::SetUp();
    Progress_DisposeGlobal();
    ASSERT_EQ(ProgressService_Start(), 0);
    ASSERT_EQ(ProgressService_Start(), 1);
  }
  void TearDown() override {
    ProgressService_Dispose();
    Progress_DisposeGlobal();
    CoreSessionFixture::TearDown();
  }
  int Ask(const char* method, Who who, std::string* reply = nullptr, bool decrypted = true,
          uint32_t type = ComMessage_Type_Request) {
    return CoreSessionFixture::Ask(ProgressService_JSONMessageReceived, method, nullptr, who, reply, decrypted, type);
  }
  void Pump() { ProgressService_Task(nullptr, g_Now); }
};

TEST_F(ProgressSession, TheSessionAndItsGate) {
  ASSERT_EQ(core_->spawned.count, 1);
  wComSession* session = static_cast<wComSession*>(core_->spawned.first->item);
  EXPECT_STREQ(ComValue_ToString(&session->channel), "STRING(Progress)");
  char type[37];
  uuid_ToString(session->type.bytes, type);
  EXPECT_STREQ(type, PROGRESS_SESSION_TYPE);
  Own();
  std::string reply;
  struct Row {
    const char* method;
    Who who;
    bool decrypted;
    uint32_t type;
    int code;
    const char* reply;
  } rows[] = {
      {"status", Who::Owner, false, ComMessage_Type_Request, -1, "<none>"},
      {"status", Who::Owner, true, ComMessage_Type_UnAck, 0, "<none>"},
      {nullptr, Who::Owner, true, ComMessage_Type_Request, -1, "<none>"},
      {"status", Who::Stranger, true, ComMessage_Type_Request, -403, "<none>"},
      {"status", Who::Nobody, true, ComMessage_Type_Request, -403, "<none>"},
      {"status", Who::Owner, true, ComMessage_Type_Request, 0,
       "{\"count\":0,\"generation\":1,\"items\":[],\"streaming\":false}"},
      {"frobnicate", Who::Owner, true, ComMessage_Type_Request, -1, "\"Unknown method\""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Ask(r.method, r.who, &reply, r.decrypted, r.type), r.code) << (r.method ? r.method : "none");
    EXPECT_EQ(reply, r.reply);
  }
}

// One push right after "read", then only on a change (at most every 250 ms) or
// every 5000 ms; a client silent for 30 s loses the stream.
TEST_F(ProgressSession, ReadPushesAtOnceThenOnChangesOrEvery5s) {
  uint32_t id = Progress_Begin("Snapshots", "backup");
  std::string reply;
  ASSERT_EQ(Ask("read", Who::Nobody, &reply), 0);  // unowned: the gate allows
  EXPECT_NE(reply.find("\"streaming\":true"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"count\":1"), std::string::npos) << reply;
  Pump();
  std::vector<Sent> sent = Drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, (uint32_t)ComMessage_Type_UnAck);
  EXPECT_EQ(sent[0].method, "update");
  EXPECT_EQ(ComValue_Compare(&sent[0].dst, &peer_), 0);
  EXPECT_EQ(ComValue_Compare(&sent[0].function, &childFunction_), 0) << "sealed by the requester's child";
  EXPECT_NE(sent[0].body.find("\"module\":\"Snapshots\""), std::string::npos) << sent[0].body;
  uint64_t start = g_Now;
  // Pumped every 10 ms: the times of the pushes.
  auto pushesUntil = [&](uint64_t until, std::vector<uint64_t>* times) {
    for (g_Now += 10; g_Now <= until; g_Now += 10) {
      Pump();
      for (const Sent& s : Drain()) {
        EXPECT_EQ(s.method, "update");
        times->push_back(g_Now - start);
      }
    }
    g_Now -= 10;
  };
  // Unchanged: the next push comes at the first pump 5000 ms after the last.
  std::vector<uint64_t> times;
  pushesUntil(start + 6000, &times);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_GE(times[0], 5000u);
  EXPECT_LT(times[0], 5260u);
  // A change is pushed at the next pump time, within 250 ms, and only once.
  uint64_t changed = g_Now - start;
  Progress_Update(id, "file 1", 0.5f, 0.1f);
  times.clear();
  pushesUntil(start + 7000, &times);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_LE(times[0] - changed, 250u);
  EXPECT_NE(sent_.back().body.find("\"current\":\"file 1\""), std::string::npos) << sent_.back().body;
  // Asked 29 s ago: still streaming; silent beyond 30 s: off.
  g_Now = 1000 + 30000;
  Pump();
  Drain();
  g_Now = 1000 + 30001;
  Pump();
  EXPECT_TRUE(Drain().empty());
  ASSERT_EQ(Ask("status", Who::Nobody, &reply), 0);
  EXPECT_NE(reply.find("\"streaming\":false"), std::string::npos) << reply;
  // "stop" ends a stream that "load" started.
  ASSERT_EQ(Ask("load", Who::Nobody, &reply), 0);
  ASSERT_EQ(Ask("stop", Who::Nobody, &reply), 0);
  Pump();
  EXPECT_TRUE(Drain().empty());
}

}  // namespace
