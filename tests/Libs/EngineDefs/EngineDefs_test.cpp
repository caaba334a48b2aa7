// The shared code of the definition engines over a kind of its own ("things",
// two points each), in a temporary data folder with a device manager of its
// own: loading, the points of definitions that share a name, and the small
// parsers and the trigger press.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CalendarInterval/CalendarInterval.h"
#include "EngineDefs/EngineDefs.h"
#include "File.h"
#include "Folder.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "VirtualDevice/VirtualManager.h"
#include "VirtualDevice/VirtualPoint.h"
#include "WAllocator.h"

namespace {

struct Thing {
  uuid id;
  char name[32];
  json_t* json;
  VirtualPoint* trigger;
  VirtualPoint* count;
};

struct Things {
  LinkedList definitions;
  VirtualModel* model;
  VirtualDevice* device;
};

EngineDefsHost Host(Things* t);

int Parse(json_t* json, void** out) {
  uuid id;
  if (EngineDefs_ParseId(json, "Thing", "Thing", &id) != 0 || json_object_get(json, "bad")) return -2;
  Thing* t = (Thing*)WAllocator_Calloc(sizeof(Thing));
  t->id = id;
  snprintf(t->name, sizeof t->name, "%s", json_string_value(json_object_get(json, "name")) ?: "");
  t->json = json;
  *out = t;
  return 0;
}
void Free(void** d) {
  Thing* t = (Thing*)*d;
  json_decref(t->json);
  WAllocator_Free(t);
  *d = nullptr;
}
const uuid* Id(const void* d) { return &((const Thing*)d)->id; }
json_t* Document(const void* d) { return ((const Thing*)d)->json; }
int Save(const void* d) {
  const Thing* t = (const Thing*)d;
  return EngineDefs_SaveDocument("things", t->id.text, t->json, "Thing", "Thing_Save");
}
json_t* Summary(void* d) { return json_pack("{s:s}", "id", ((Thing*)d)->id.text); }
json_t* Details(void* d, json_t*) { return json_pack("{s:O}", "definition", ((Thing*)d)->json); }
int Points(void* d, VirtualPoint** slots[ENGINEDEFS_POINTS_MAX]) {
  slots[0] = &((Thing*)d)->trigger;
  slots[1] = &((Thing*)d)->count;
  return 2;
}
int Misses(const void* d) { return !((const Thing*)d)->trigger || !((const Thing*)d)->count; }
int Ensure(void* engine, void* d) {
  Things* e = (Things*)engine;
  Thing* t = (Thing*)d;
  char trigger[64], count[64];
  EngineDefs_PointName("things", t->name, t->id.text, "trigger", 1, trigger, sizeof trigger);
  EngineDefs_PointName("things", t->name, t->id.text, "count", 1, count, sizeof count);
  int rc = EngineDefs_EnsureTrigger(e->device, "Things", trigger, &t->trigger) != 0 ? -4 : 0;
  if (EngineDefs_EnsureOutput(e->device, "Things", count, ComValue_Type_UI64, "UI64(0)", "", &t->count) != 0) rc = -5;
  return rc;
}
void Work(void*, uint64_t, uint32_t*) {}

int DeviceCreate(VirtualModel*, void* context, json_t*, VirtualDevice* device) {
  EngineDefsHost h = Host((Things*)context);
  return EngineDefs_DeviceCreate(&h, device);
}
json_t* DeviceGet(void*) { return json_pack("{s:s}", "description", "things"); }
int DeviceDestroy(void* context, const char*) {
  EngineDefsHost h = Host((Things*)context);
  return EngineDefs_DeviceDestroy(&h);
}

constexpr VirtualOwnDevice kOwn = {"things", "Things", "things-device", DeviceCreate, DeviceGet, DeviceDestroy};
constexpr EngineDefsKind kThings = {
    .folder = "things",
    .outputFolder = nullptr,
    .tag = "Things",
    .noun = "thing",
    .title = "Thing",
    .own = &kOwn,
    .anyCase = 0,
    .parse = Parse,
    .free = Free,
    .id = Id,
    .document = Document,
    .save = Save,
    .summary = Summary,
    .details = Details,
    .created = nullptr,
    .deleteOutput = nullptr,
    .points = Points,
    .missesPoints = Misses,
    .ensurePoints = Ensure,
    .work = Work,
};

EngineDefsHost Host(Things* t) { return {&kThings, t, &t->definitions, &t->model, &t->device, nullptr}; }

constexpr const char* kA = "a0000000-0000-4000-8000-000000000001";
constexpr const char* kB = "a0000000-0000-4000-8000-000000000002";
constexpr const char* kC = "a0000000-0000-4000-8000-000000000003";

class EngineDefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VirtualManager_Initialize();
    LinkedList_Initialize(&things_.definitions);
  }
  void TearDown() override {
    EngineDefsHost h = Host(&things_);
    EngineDefs_Close(&h);
    VirtualManager_Dispose();
  }
  static void Write(const char* id, const std::string& extra) {
    std::string text = std::string("{\"id\": \"") + id + "\"" + extra + "}";
    ASSERT_EQ(File_WriteStringToPath((std::string("things/") + id + ".json").c_str(), text.c_str(), 0), 0);
  }
  Thing* Find(const char* id) {
    EngineDefsHost h = Host(&things_);
    return (Thing*)EngineDefs_Find(&h, id);
  }
  bool HasPoint(const char* name) {
    VirtualPoint* p = nullptr;
    return VirtualDevice_GetPoint(things_.device, name, &p) == 0 && p;
  }
  ovextest::TempDir dir_;
  Things things_{};
};

TEST_F(EngineDefsTest, OpenLoadsEveryDefinitionFileAndSkipsTheRest) {
  ASSERT_EQ(Folder_Create("things"), 0);
  Write(kA, ", \"name\": \"One\"");
  Write(kB, ", \"bad\": 1");
  ASSERT_EQ(File_WriteStringToPath("things/notes.txt", "{}", 0), 0);
  ASSERT_EQ(File_WriteStringToPath("things/broken.json", "{", 0), 0);
  ASSERT_EQ(Folder_Create("things/folder.json"), 0);
  ovextest::LogCapture log;
  EngineDefsHost h = Host(&things_);
  ASSERT_EQ(EngineDefs_Open(&h), 0);
  EXPECT_EQ(things_.definitions.count, 1u);
  EXPECT_TRUE(log.has("Things: Failed to load things/broken.json"));
  EXPECT_TRUE(log.has(std::string("Things: Failed to parse things/") + kB + ".json (err=-2)"));
  ASSERT_NE(things_.device, nullptr);
  EXPECT_TRUE(HasPoint("things/One/trigger"));
  EXPECT_TRUE(HasPoint("things/One/count"));
  // The slots of a stopped engine leave the model alone.
  VirtualModel* model = things_.model;
  EngineDefs_Close(&h);
  EXPECT_EQ(model->context, nullptr);
}

TEST_F(EngineDefsTest, AFileInThePlaceOfTheFolderStopsTheOpen) {
  ASSERT_EQ(File_WriteStringToPath("things", "x", 0), 0);
  ovextest::LogCapture log;
  EngineDefsHost h = Host(&things_);
  EXPECT_EQ(EngineDefs_Open(&h), -1);
  EXPECT_TRUE(log.has("Things: Failed to create folder 'things'"));
  EXPECT_EQ(things_.device, nullptr);
}

TEST_F(EngineDefsTest, APointGoesWithTheLastDefinitionOfItsName) {
  ASSERT_EQ(Folder_Create("things"), 0);
  Write(kA, ", \"name\": \"Same\"");
  Write(kB, ", \"name\": \"Same\"");
  Write(kC, ", \"name\": \"Other\"");
  EngineDefsHost h = Host(&things_);
  ASSERT_EQ(EngineDefs_Open(&h), 0);
  Thing *a = Find(kA), *b = Find(kB), *c = Find(kC);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->trigger, b->trigger);
  EXPECT_EQ(a->count, b->count);
  EXPECT_TRUE(EngineDefs_HeldByAnother(&h, a, a->trigger));
  EXPECT_FALSE(EngineDefs_HeldByAnother(&h, c, c->trigger));

  EngineDefs_ReleasePoints(&h, a);  // b still holds them
  EXPECT_EQ(a->trigger, nullptr);
  EXPECT_EQ(a->count, nullptr);
  EXPECT_TRUE(HasPoint("things/Same/trigger"));
  EXPECT_TRUE(HasPoint("things/Same/count"));
  LinkedList_Remove(&things_.definitions, a);
  void* gone = a;
  Free(&gone);

  EngineDefs_ReleasePoints(&h, b);  // the last of its name
  EXPECT_FALSE(HasPoint("things/Same/trigger"));
  EXPECT_FALSE(HasPoint("things/Same/count"));
  EXPECT_TRUE(HasPoint("things/Other/trigger"));
  EXPECT_EQ(c->trigger->requested.type, ComValue_Type_BOOL);  // a new trigger starts at its default
  EXPECT_FALSE(ComValue_ToBool(&c->trigger->requested));

  // Without a device a release only forgets.
  VirtualPoint* trigger = c->trigger;
  EngineDefs_DeviceDestroy(&h);
  EXPECT_EQ(c->trigger, nullptr);
  c->trigger = trigger;
  EngineDefs_ReleasePoints(&h, c);
  EXPECT_EQ(c->trigger, nullptr);
}

TEST(EngineDefs, PointNamesIdsAndIntervals) {
  char buffer[16];
  EXPECT_EQ(EngineDefs_PointName("m", "abc", "id", "live", 1, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "m/abc/live");
  EXPECT_EQ(EngineDefs_PointName("m", "", "id", "live", 1, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "m/id/live");
  EXPECT_EQ(EngineDefs_PointName("m", "a-long-name", "id", "live", 0, buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "m/a-long-name/l");  // cut
  EXPECT_EQ(EngineDefs_PointName("m", "a-long-name", "id", "live", 1, buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "");  // whole or nothing
  EXPECT_EQ(EngineDefs_PointName("m", "abc", nullptr, "live", 0, buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "");

  struct IdCase {
    const char* json;
    int rc;
  } ids[] = {
      {"{}", -1},
      {"{\"id\": 5}", -1},
      {"{\"id\": \"a0000000-0000-4000-8000-00000000000\"}", -2},
      {"{\"id\": \"A0000000-0000-4000-8000-00000000000B\"}", 0},
  };
  for (const IdCase& c : ids) {
    json_t* json = json_loads(c.json, 0, nullptr);
    uuid id;
    EXPECT_EQ(EngineDefs_ParseId(json, "T", "T", &id), c.rc) << c.json;
    if (c.rc == 0) {
      EXPECT_STREQ(id.text, "a0000000-0000-4000-8000-00000000000b");
    }
    json_decref(json);
  }

  struct IntervalCase {
    const char* json;
    int rc;
    uint32_t kind;
    uint64_t ms;
  } intervals[] = {
      {"{}", 0, CALENDAR_INTERVAL_MONTHLY, 0},
      {"{\"interval\": 60000}", 0, CALENDAR_INTERVAL_FIXED, 60000},
      {"{\"interval\": \"daily\"}", 0, CALENDAR_INTERVAL_DAILY, 0},
      {"{\"interval\": 0}", -2, CALENDAR_INTERVAL_FIXED, 0},
      {"{\"interval\": 1.5}", -1, 0, 0},
      {"{\"interval\": \"fortnightly\"}", -1, 0, 0},
  };
  for (const IntervalCase& c : intervals) {
    json_t* json = json_loads(c.json, 0, nullptr);
    uint32_t kind = 99;
    uint64_t ms = 99;
    EXPECT_EQ(EngineDefs_ParseInterval(json, CALENDAR_INTERVAL_MONTHLY, &kind, &ms), c.rc) << c.json;
    if (c.rc != -1) {
      EXPECT_EQ(kind, c.kind) << c.json;
      EXPECT_EQ(ms, c.ms) << c.json;
      json_t* back = EngineDefs_IntervalJSON(kind, ms);
      if (kind == CALENDAR_INTERVAL_FIXED) {
        EXPECT_EQ((uint64_t)json_integer_value(back), ms);
      } else {
        EXPECT_STREQ(json_string_value(back), CalendarInterval_TypeName(kind));
      }
      json_decref(back);
    }
    json_decref(json);
  }

  struct EnabledCase {
    const char* json;
    uint8_t enabled;
  } enabled[] = {{"{}", 1}, {"{\"enabled\": false}", 0}, {"{\"enabled\": 0}", 0},
                 {"{\"enabled\": 0.5}", 1}, {"{\"enabled\": \"no\"}", 1}};
  for (const EnabledCase& c : enabled) {
    json_t* json = json_loads(c.json, 0, nullptr);
    EXPECT_EQ(EngineDefs_Enabled(json), c.enabled) << c.json;
    json_decref(json);
  }
}

TEST(EngineDefs, ATriggerPressCountsOnceAndNotWithinTheGap) {
  char address[] = "elsewhere.point";
  VirtualPoint point{};
  point.connections[0] = address;  // a connected point keeps its request
  uint64_t time = 0;
  uint8_t level = 0, seen = 0;
  struct Step {
    uint64_t wall;
    bool requested;
    int pressed;
  } steps[] = {
      {10000, true, 1},   // the first press
      {12000, true, 0},   // still held
      {12100, false, 0},  // released
      {12600, true, 1},   // a new press, the gap long over
      {12700, false, 0},
      {12800, true, 0},   // a press within the gap
      {12900, false, 0},
      {5000, true, 1},    // the clock went back
      {5100, false, 0},
  };
  for (const Step& s : steps) {
    ComValue_SetBool(&point.requested, s.requested);
    EXPECT_EQ(EngineDefs_TriggerPressed(&point, level, seen, &time, s.wall, 1000), s.pressed) << s.wall;
    if (s.pressed) {
      EXPECT_EQ(time, s.wall);
    }
    EngineDefs_TriggerSettle(&point, &level, &seen);
    EXPECT_EQ(level, s.requested ? 1 : 0) << s.wall;
    EXPECT_EQ(ComValue_ToBool(&point.requested), s.requested) << s.wall;
  }

  // Nobody connects the point: a request falls back to false at once.
  point.connections[0] = nullptr;
  ComValue_SetBool(&point.requested, true);
  EXPECT_EQ(EngineDefs_TriggerPressed(&point, level, seen, &time, 20000, 1000), 1);
  EngineDefs_TriggerSettle(&point, &level, &seen);
  EXPECT_EQ(level, 0);
  EXPECT_FALSE(ComValue_ToBool(&point.requested));
}

}  // namespace
