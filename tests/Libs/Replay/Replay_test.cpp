// Replay without a core: the coarse-to-fine slot order over every window size
// from 2 to 2000, the window refusals, loads, and the JSON methods on crafted
// messages, in a temporary data folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "File.h"
#include "Replay/Replay.h"
#include "Replay/ReplaySession.h"
#include "TestSupport.h"
#include "WAllocator.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesMeta.h"
#include "TimeSeries/TimeSeriesRegistry.h"

namespace {

constexpr const char* kSeries = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
constexpr const char* kUnknown = "5e6f7a8b-9c0d-4e1f-8a2b-000000000000";

std::vector<uint32_t> Order(uint32_t n) {
  ReplaySession s;
  memset(&s, 0, sizeof s);
  s.slotCount = n;
  std::vector<uint32_t> order;
  uint32_t m = 0;
  while (order.size() <= n && ReplaySession_NextSlot(&s, &m)) order.push_back(m);
  EXPECT_EQ(s.done, 1) << n;
  return order;
}

// The level of an inner slot: the power of two that divides it.
uint32_t Level(uint32_t m) { return m & (~m + 1); }

TEST(ReplayOrder, EverySlotOnceCoarseFirst) {
  EXPECT_EQ(Order(9), (std::vector<uint32_t>{0, 8, 4, 2, 6, 1, 3, 5, 7}));
  EXPECT_EQ(Order(5), (std::vector<uint32_t>{0, 4, 2, 1, 3}));
  EXPECT_EQ(Order(2), (std::vector<uint32_t>{0, 1}));
  for (uint32_t n = 2; n <= 2000; n++) {
    std::vector<uint32_t> order = Order(n);
    ASSERT_EQ(order.size(), n) << n;
    ASSERT_EQ(order[0], 0u);
    ASSERT_EQ(order[1], n - 1);
    std::vector<bool> seen(n, false);
    for (uint32_t m : order) {
      ASSERT_LT(m, n);
      ASSERT_FALSE(seen[m]) << n << ": " << m;
      seen[m] = true;
    }
    for (size_t i = 3; i < order.size(); i++) ASSERT_GE(Level(order[i - 1]), Level(order[i])) << n;
  }
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(TimeSeriesRegistry_Initialize(), 0);
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kSeries, TIMESERIES_MODE_WRITER, &series_), 1);
    ASSERT_EQ(TimeSeries_Create(series_, 60000, 60000, ComValue_Type_DOUBLE), 0);
    for (uint64_t i = 0; i < 9; i++) {
      ComValue v;
      ComValue_Clear(&v);
      ComValue_SetDouble(&v, (double)i, true);
      uint64_t t = 60000 * (i + 1);
      ASSERT_EQ(TimeSeries_SetValue(series_, &t, &v, 1), 0);
    }
    TimeSeries_Sync(series_);
    memset(&session_, 0, sizeof session_);
    LinkedList_Initialize(&session_.loaded);
  }
  void TearDown() override {
    ReplaySession* s = (ReplaySession*)WAllocatorCopy();
    ReplaySession_Dispose(&s);
    TimeSeriesRegistry_Release(kSeries, TIMESERIES_MODE_WRITER);
    Replay_Dispose();
    TimeSeriesRegistry_Dispose();
  }
  // The fixture's record on the heap, as ReplaySession_Dispose frees it.
  void* WAllocatorCopy() {
    ReplaySession* s = (ReplaySession*)WAllocator_Calloc(sizeof(ReplaySession));
    *s = session_;
    return s;
  }
  json_t* Call(const char* method, const char* body, int* code, bool decrypted = true) {
    ComMessage message;
    ComMessage_Clear(&message);
    ComValue_SetString(&message.method, method, true);
    message.cryptography.AES_Decrypted = decrypted ? 1 : 0;
    json_t* json = body ? json_loads(body, 0, nullptr) : nullptr;
    json_t* reply = nullptr;
    *code = Replay_MessageReceived(nullptr, &message, json, &reply, 0);
    json_decref(json);
    return reply;
  }
  ovextest::TempDir dir_;
  TimeSeries* series_ = nullptr;
  ReplaySession session_;
};

TEST_F(ReplayTest, LoadsAndWindows) {
  EXPECT_EQ(ReplaySession_Load(&session_, kUnknown), nullptr);
  EXPECT_FALSE(ovextest::FileExists(std::string("TS/") + kUnknown + ".ts"));  // no empty file left behind
  EXPECT_EQ(ReplaySession_SetFrame(&session_, kSeries, 60000, 120000), -3);  // not loaded
  ASSERT_NE(ReplaySession_Load(&session_, kSeries), nullptr);
  struct Case {
    uint64_t from, to;
    int rc;
    uint32_t n;
  } cases[] = {
      {60000, 119999, -3, 0},             // one slot
      {120000, 60000, -3, 0},             // to before from
      {60000, UINT64_MAX, -3, 0},         // the window end overflows
      {60000, 120000, 0, 2},
      {60000, 540000, 0, 9},
      {0, 60000ull * 0xFFFFFFFFull, -3, 0},  // beyond 32 bits of slots
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaySession_SetFrame(&session_, kSeries, c.from, c.to), c.rc) << c.from << " " << c.to;
    if (c.rc == 0) {
      EXPECT_EQ(session_.slotCount, c.n);
    }
  }
  for (int i = 1; i < REPLAYSESSION_LOADS_MAX; i++) ASSERT_NE(ReplaySession_Load(&session_, kSeries), nullptr);
  EXPECT_EQ(ReplaySession_Load(&session_, kSeries), nullptr);  // the bound of loads
}

TEST_F(ReplayTest, JsonMethods) {
  ASSERT_EQ(Replay_Initialize(), 0);
  ASSERT_EQ(TimeSeriesMeta_Set(kSeries, "Flow", "supply"), 0);
  int code = 0;
  json_t* reply = Call("Discover", nullptr, &code, false);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(reply, nullptr);
  reply = Call("Discover", nullptr, &code);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(json_string_value(json_object_get(reply, "name")), "Replay");
  json_decref(reply);
  struct Case {
    const char* method;
    const char* body;
    int code;
    const char* error;
  } cases[] = {
      {"SetVisual", "{\"id\": \"5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b\", \"visual\": \"pie\"}", -1, "Unknown visual"},
      {"SetVisual", "{\"id\": \"5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b\", \"visual\": \"bars\"}", 0, nullptr},
      {"SetInsights", "{\"id\": \"5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b\", \"x\": 1.5}", 0, nullptr},
      {"ClearInsights", "{\"id\": \"\"}", -1, "Missing id"},
      {"Rename", "{}", -1, "Unknown method"},
  };
  for (const Case& c : cases) {
    reply = Call(c.method, c.body, &code);
    EXPECT_EQ(code, c.code) << c.method << " " << c.body;
    if (c.error) {
      EXPECT_STREQ(json_string_value(reply), c.error) << c.body;
    }
    json_decref(reply);
  }
  reply = Call("List", nullptr, &code);
  ASSERT_EQ(code, 0);
  json_t* items = json_object_get(reply, "items");
  ASSERT_EQ(json_array_size(items), 1u);
  json_t* item = json_array_get(items, 0);
  EXPECT_STREQ(json_string_value(json_object_get(item, "name")), "Flow");
  EXPECT_STREQ(json_string_value(json_object_get(item, "visual")), "bars");
  EXPECT_EQ(json_integer_value(json_object_get(item, "interval")), 60000);
  EXPECT_DOUBLE_EQ(json_real_value(json_object_get(json_object_get(item, "insights"), "x")), 1.5);
  json_decref(reply);
  // Without a core no playback session can be spawned.
  reply = Call("NewSession", nullptr, &code);
  EXPECT_EQ(code, -1);
  EXPECT_STREQ(json_string_value(reply), "Failed to start replay session");
  json_decref(reply);
}

}  // namespace
