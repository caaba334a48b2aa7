// Week schedules: the file (layout, version, failed items, crash safety) and the
// evaluation pass.
#include <gtest/gtest.h>

#include <jansson.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "FileCutHooks.h"
#include "LogCapture.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "portability.h"
#include "wScheduleV2/wScheduleV2.h"

using namespace ovextest;

namespace {

constexpr const char* kId = "11111111-2222-4333-8444-555555555555";
uint64_t g_wallMs = 0;
uint64_t WallMs() { return g_wallMs; }

const char kOutputs[8][33] = {"Heat", "Vent", "", "", "", "", "", ""};

std::string ItemJson(const char* id, const char* start, const char* end, const char* output) {
  return std::string("{\"uuid\":\"") + id + "\",\"title\":\"I\",\"description\":\"\",\"startDate\":\"2026-01-01\"," +
         "\"endDate\":\"2027-01-01\",\"holidays\":\"ignore\",\"priority\":0,\"outputs\":[\"" + output +
         "\"],\"value\":{\"enabled\":true,\"value\":1},\"excludes\":{\"range\":[],\"event\":[]}," +
         "\"repeat\":{\"type\":\"week\",\"every\":1,\"days\":[\"all\"],\"time\":[{\"start\":\"" + start +
         "\",\"end\":\"" + end + "\"}],\"range\":[]}}";
}

std::string FileJson(const std::string& items, int version = 2) {
  return "{\"version\":" + std::to_string(version) + ",\"uuid\":\"" + kId +
         "\",\"name\":\"S\",\"value\":{\"enabled\":false,\"unit\":\"\",\"max\":0.0000,\"min\":0.0000},"
         "\"outputs\":[\"Heat\",\"Vent\",\"\",\"\",\"\",\"\",\"\",\"\"],\"items\":[" +
         items + "]}";
}

std::string Path() { return std::string("Schedules/") + kId + ".json"; }

class wScheduleV2Test : public ::testing::Test {
 protected:
  ScopedTimeZone tz{"Europe/Stockholm"};
  TempDir dir;
  void SetUp() override {
    ASSERT_EQ(0, mkdir("Schedules", 0755));
    static const PortabilityClockHooks hooks = {nullptr, WallMs, nullptr};
    g_wallMs = 1781503200000ull;  // 2026-06-15 08:00:00 local
    Portability_SetClockHooks(&hooks);
  }
  void TearDown() override { Portability_SetClockHooks(nullptr); }
};

}  // namespace

TEST_F(wScheduleV2Test, NewScheduleFileIsLaidOutAndReadsBack) {
  wScheduleV2* s = nullptr;
  ASSERT_EQ(0, wScheduleV2_Initialize(nullptr, kId, "Plan \"A\"", kOutputs, &s));
  std::string text = ReadFile(Path());
  EXPECT_EQ(std::string("{\"version\":2,\"uuid\":\"") + kId +
                "\",\"name\":\"Plan \\\"A\\\"\",\"value\":{\"enabled\":false,\"unit\":\"\",\"max\":0.0000,"
                "\"min\":0.0000},\"outputs\":[\"Heat\",\"Vent\",\"\",\"\",\"\",\"\",\"\",\"\"],\"items\":[]}",
            text);
  wScheduleV2_Dispose(s);
  ASSERT_EQ(0, wScheduleV2_Initialize(nullptr, kId, "Other", nullptr, &s));
  EXPECT_STREQ("Plan \"A\"", s->name);
  EXPECT_STREQ("Vent", s->outputs[1].name);
  EXPECT_EQ(text, ReadFile(Path()));
  wScheduleV2_Dispose(s);
}

TEST_F(wScheduleV2Test, RefusedFilesStayUntouchedAndFailedItemsAreDropped) {
  for (const std::string& content : {FileJson("", 3), std::string("{\"version\":2,")}) {
    WriteFile(Path(), content);
    wScheduleV2* s = nullptr;
    EXPECT_EQ(-2, wScheduleV2_Initialize(nullptr, kId, nullptr, nullptr, &s)) << content;
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(content, ReadFile(Path()));
  }
  // A folder in the file's place is a read error, never a missing file.
  ASSERT_EQ(0, remove(Path().c_str()));
  ASSERT_EQ(0, mkdir(Path().c_str(), 0755));
  wScheduleV2* s = nullptr;
  EXPECT_EQ(-2, wScheduleV2_Initialize(nullptr, kId, nullptr, nullptr, &s));
  ASSERT_EQ(0, rmdir(Path().c_str()));

  std::string good = ItemJson("aaaaaaaa-0000-4000-8000-000000000001", "08:00:00", "09:00:00", "Heat");
  WriteFile(Path(), FileJson(good + ",{\"title\":\"no start\"}," + good));
  LogCapture log;
  ASSERT_EQ(0, wScheduleV2_Initialize(nullptr, kId, nullptr, nullptr, &s));
  EXPECT_EQ(1, s->items.count);
  EXPECT_TRUE(log.has(std::string("Warning! Found errors in wScheduleV2 \"") + kId + "\"!"));
  std::string text = ReadFile(Path());
  EXPECT_EQ(std::string::npos, text.find("no start"));
  json_error_t error;
  json_t* tree = json_loads(text.c_str(), 0, &error);
  ASSERT_NE(nullptr, tree) << error.text;
  EXPECT_EQ(1u, json_array_size(json_object_get(tree, "items")));
  json_decref(tree);
  // Python's own reader takes the written file as it stands.
  ProcessResult py = RunProcess({"/usr/bin/python3", "-c",
                                 "import json,sys; d = json.load(open(sys.argv[1])); "
                                 "print(d['version'], len(d['items']), d['items'][0]['repeat']['time'][0]['end'])",
                                 Path()});
  EXPECT_EQ(0, py.status);
  EXPECT_EQ("2 1 09:00:00\n", py.out);
  wScheduleV2_Dispose(s);
}

TEST_F(wScheduleV2Test, CutSaveLeavesOldOrNewFile) {
  std::string item = ItemJson("aaaaaaaa-0000-4000-8000-000000000001", "08:00:00", "09:00:00", "Heat");
  wScheduleV2* s = nullptr;
  ASSERT_EQ(0, wScheduleV2_Initialize(nullptr, kId, "S", kOutputs, &s));
  std::string oldText = ReadFile(Path());
  json_t* node = json_loads(item.c_str(), 0, nullptr);
  wScheduleV2Item* created = nullptr;
  ASSERT_EQ(0, wScheduleV2_CreateItem(s, node, &created, 0));
  json_decref(node);
  int steps;
  {
    CutScope count(&kCutHooks, CutMode::Count, -1);
    ASSERT_EQ(0, wScheduleV2_Save(s));
    steps = g_cutStep;
  }
  std::string newText = ReadFile(Path());
  ASSERT_NE(oldText, newText);
  for (int target = 0; target < steps; target++) {
    WriteFile(Path(), oldText);
    s->changed = 1;
    int r;
    {
      CutScope cut(&kCutHooks, CutMode::Fail, target);
      r = wScheduleV2_Save(s);
    }
    std::string now = ReadFile(Path());
    EXPECT_TRUE(now == oldText || now == newText) << "step " << target;
    if (r != 0) {
      EXPECT_EQ(1, s->changed) << "step " << target;
    }
    wScheduleV2* again = nullptr;
    ASSERT_EQ(0, wScheduleV2_Initialize(nullptr, kId, nullptr, nullptr, &again)) << "step " << target;
    wScheduleV2_Dispose(again);
  }
  // A crash after the scratch copy was complete but before the old file was replaced.
  ASSERT_EQ(0, rename(Path().c_str(), (Path() + ".tmp").c_str()));
  wScheduleV2* again = nullptr;
  ASSERT_EQ(0, wScheduleV2_Initialize(nullptr, kId, nullptr, nullptr, &again));
  EXPECT_EQ(1, again->items.count);
  wScheduleV2_Dispose(again);
  wScheduleV2_Dispose(s);
}

TEST_F(wScheduleV2Test, EvaluationSwitchesOutputsAndRemovesEndedItems) {
  std::string items = ItemJson("aaaaaaaa-0000-4000-8000-000000000001", "07:00:00", "09:00:00", "Heat") + "," +
                      ItemJson("aaaaaaaa-0000-4000-8000-000000000002", "07:30:00", "10:00:00", "Vent") + "," +
                      ItemJson("aaaaaaaa-0000-4000-8000-000000000003", "07:30:00", "10:00:00", "Nothing");
  WriteFile(Path(), FileJson(items));
  wScheduleV2* s = nullptr;
  ASSERT_EQ(0, wScheduleV2_Initialize(nullptr, kId, nullptr, nullptr, &s));
  ASSERT_EQ(3, s->items.count);
  wScheduleV2_Work(s, nullptr, 5000);  // the first pass only sets the due time
  EXPECT_EQ(0, s->active);
  wScheduleV2_Work(s, nullptr, 6000);
  EXPECT_EQ(1, s->active);
  EXPECT_EQ(1, s->running);
  EXPECT_EQ(0x03, s->outputBits);
  EXPECT_STREQ("aaaaaaaa-0000-4000-8000-000000000001", s->activeItem->uuid.text);
  EXPECT_EQ(0, s->secondsToStart);
  EXPECT_EQ(3600, s->secondsToEnd);
  s->disabled = 1;
  wScheduleV2_Work(s, nullptr, 7000);
  EXPECT_EQ(0, s->active);
  EXPECT_EQ(-1, s->secondsToEnd);
  EXPECT_EQ(0x03, s->outputBits);
  s->disabled = 0;
  g_wallMs += 3600 * 1000;  // 09:00: the first item waits for tomorrow
  wScheduleV2_Work(s, nullptr, 8000);
  EXPECT_EQ(0x02, s->outputBits);
  EXPECT_STREQ("aaaaaaaa-0000-4000-8000-000000000002", s->activeItem->uuid.text);
  g_wallMs = 1798758000000ull;  // 2027-01-01: every item has ended
  wScheduleV2_Work(s, nullptr, 9000);
  EXPECT_EQ(0, s->items.count);
  EXPECT_EQ(0, s->active);
  EXPECT_NE(std::string::npos, ReadFile(Path()).find("\"items\":[]"));
  wScheduleV2_Dispose(s);
}
