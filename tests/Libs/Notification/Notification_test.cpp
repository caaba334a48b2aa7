// Notification definitions on injected clocks, the send through a replaced
// pointer, the HTML table (read back by python's html.parser) and the engine's
// requests, in a temporary data folder with a device manager of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DateTimeMS.h"
#include "File.h"
#include "Folder.h"
#include "LogCapture.h"
#include "Notification/NotificationDefinition.h"
#include "Notification/NotificationEngine.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "VirtualDevice/VirtualManager.h"
#include "VirtualDevice/VirtualPoint.h"
#include "portability.h"

namespace {

constexpr uint64_t kHour = 3600000ull;
constexpr uint64_t kNine = 1711962000000ull;  // 2024-04-01 09:00 UTC, 11:00 in Berlin
constexpr const char* kOwner = "11111111-2222-4333-8444-555555555555";
constexpr const char* kOther = "11111111-2222-4333-8444-666666666666";
constexpr const char* kReport = "a1b2c3d4-0000-4000-8000-000000000001";

uint64_t g_Wall = kNine;
uint64_t FakeWall() { return g_Wall; }
int Ready() { return 1; }

struct Sent {
  std::string recipient, title, html;
};
std::vector<Sent> g_Sent;
int g_RefuseFrom = 1 << 30;  // sends from this index on are refused
int FakeSend(const uint8_t recipient[16], const char* title, const char* html) {
  char text[37];
  uuid_ToString(recipient, text);
  if ((int)g_Sent.size() >= g_RefuseFrom) return -4;
  g_Sent.push_back({text, title, html});
  return 0;
}
int AllOwners(const uuid*) { return 1; }
int OnlyFirst(const uuid* id) { return strcmp(id->text, kOwner) == 0; }

class NotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Wall = kNine;
    g_Sent.clear();
    g_RefuseFrom = 1 << 30;
    PortabilityClockHooks hooks = {nullptr, FakeWall, nullptr};
    Portability_SetClockHooks(&hooks);
    g_SystemTimeMS_IsSet = 1;
    DateTimeMS_SetTimeZoneReadyFunc(Ready);
    g_NotificationSend = FakeSend;
    g_NotificationIsOwner = AllOwners;
    VirtualManager_Initialize();
  }
  void TearDown() override {
    NotificationEngine_Dispose(&engine_);
    VirtualManager_Dispose();
    DateTimeMS_SetTimeZoneReadyFunc(nullptr);
    g_SystemTimeMS_IsSet = 0;
    Portability_SetClockHooks(nullptr);
  }
  NotificationDefinition* Make(const std::string& extra) {
    std::string text = "{\"id\": \"b1b2c3d4-0000-4000-8000-000000000002\", \"name\": \"Weekly\", " + extra + "}";
    json_t* json = json_loads(text.c_str(), 0, nullptr);
    NotificationDefinition* d = nullptr;
    EXPECT_EQ(NotificationDefinition_InitializePtr(json, &d), 0) << text;
    if (!d) json_decref(json);
    return d;
  }
  json_t* Request(const char* method, const char* body, int* code = nullptr) {
    ComMessage message;
    ComMessage_Clear(&message);
    ComValue_SetString(&message.method, method, true);
    json_t* json = body ? json_loads(body, 0, nullptr) : nullptr;
    json_t* reply = nullptr;
    int rc = NotificationEngine_HandleMessage(engine_, &message, json, &reply);
    if (code) *code = rc;
    json_decref(json);
    return reply;
  }
  static void WriteOutput(const char* json) {
    ASSERT_EQ(Folder_CreateRecursive((std::string("reports/output/") + kReport).c_str()), 0);
    ASSERT_EQ(File_WriteStringToPath((std::string("reports/output/") + kReport + "/2024-05-01_00-00-00.json").c_str(),
                                     json, 0),
              0);
  }
  ovextest::ScopedTimeZone tz_{"Europe/Berlin"};
  ovextest::TempDir dir_;
  NotificationEngine* engine_ = nullptr;
};

constexpr const char* kOutput =
    "{\"id\": \"a1b2c3d4-0000-4000-8000-000000000001\", \"name\": \"Heat & <Co>\", \"generated\": "
    "\"2024-05-01 06:00:00\", \"columns\": [{\"id\": \"e\", \"label\": \"<b>\", \"unit\": \"kWh\"}, {\"id\": \"x\"}], "
    "\"rows\": ["
    "{\"period\": {\"start\": \"2024-04-29 00:00:00\"}, \"state\": \"closed\", \"values\": [12, null]},"
    "{\"period\": {\"start\": \"2024-04-30 00:00:00\"}, \"state\": \"incomplete\", \"values\": [-3, 2.5]},"
    "{\"period\": {\"start\": 1714521600000}, \"state\": \"closed\", \"values\": [0.001, 0]},"
    "{\"period\": {\"start\": \"2024-05-02 00:00:00\"}, \"state\": \"open\", \"values\": [500, 500]}]}";

TEST_F(NotificationTest, TheTableReadsBackAsWritten) {
  json_t* output = json_loads(kOutput, 0, nullptr);
  ASSERT_NE(output, nullptr);
  wString html;
  ASSERT_EQ(wString_Initialize(&html, 256), 0);
  ASSERT_EQ(NotificationReport_RenderHtmlTable(output, &html), 0);
  json_decref(output);
  std::string text = html.data;
  wString_Dispose(&html);
  EXPECT_NE(text.find("Heat &amp; &lt;Co&gt;</h2>"), std::string::npos);
  EXPECT_NE(text.find("Genererad: 2024-05-01 06:00:00</div>"), std::string::npos);
  EXPECT_NE(text.find("width:530px"), std::string::npos);  // 2 x 180 + 170
  ovextest::WriteFile("table.html", text);
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Notification/html_check.py", "table.html"}, true);
  ASSERT_EQ(r.status, 0) << r.out;
  ovextest::ProcessResult tidy = ovextest::RunProcess({"/usr/bin/tidy", "-q", "-e", "table.html"}, true);
  EXPECT_LT(tidy.status, 2) << tidy.out;  // a fragment draws warnings only
  json_t* parsed = json_loads(r.out.c_str(), 0, nullptr);
  ASSERT_NE(parsed, nullptr) << r.out;
  json_t* headers = json_object_get(parsed, "headers");
  ASSERT_EQ(json_array_size(headers), 3u);
  EXPECT_STREQ(json_string_value(json_array_get(headers, 0)), "Period");
  EXPECT_STREQ(json_string_value(json_array_get(headers, 1)), "<b> (kWh)");
  EXPECT_STREQ(json_string_value(json_array_get(headers, 2)), "");
  json_t* rows = json_object_get(parsed, "rows");
  ASSERT_EQ(json_array_size(rows), 3u);  // the open row is left out
  struct Cell {
    const char* text;
    const char* colour;
    int width;
  } expected[3][3] = {
      {{"2024-04-29 00:00:00", nullptr, 0}, {"12", "#2563eb", 160}, {"—", nullptr, 0}},
      {{"2024-04-30 00:00:00", nullptr, 0}, {"-3", "#dc2626", 40}, {"2.5", "#0891b2", 160}},
      {{"2024-05-01 00:00", nullptr, 0}, {"0.001", "#2563eb", 1}, {"0", "#0891b2", 0}},
  };
  for (size_t r = 0; r < 3; r++)
    for (size_t c = 0; c < 3; c++) {
      json_t* cell = json_array_get(json_array_get(rows, r), c);
      EXPECT_STREQ(json_string_value(json_object_get(cell, "text")), expected[r][c].text) << r << "," << c;
      json_t* bars = json_object_get(cell, "bars");
      if (!expected[r][c].colour) {
        EXPECT_EQ(json_array_size(bars), 0u);
        continue;
      }
      ASSERT_EQ(json_array_size(bars), 1u) << r << "," << c;
      EXPECT_STREQ(json_string_value(json_array_get(json_array_get(bars, 0), 0)), expected[r][c].colour);
      EXPECT_EQ(json_integer_value(json_array_get(json_array_get(bars, 0), 1)), expected[r][c].width) << r << "," << c;
    }
  json_decref(parsed);
}

TEST_F(NotificationTest, AnOutputOfManyRowsIsCutAtItsBound) {
  std::string rows;
  for (int r = 0; r < 1000; r++) {
    rows += r ? "," : "";
    rows += "{\"period\": {\"start\": \"2024-01-01\"}, \"state\": \"closed\", \"values\": [";
    for (int c = 0; c < 30; c++) rows += c ? ",1.5" : "1.5";
    rows += "]}";
  }
  std::string columns;
  for (int c = 0; c < 30; c++) columns += c ? ",{\"label\": \"c\"}" : "{\"label\": \"c\"}";
  json_t* output = json_loads(("{\"columns\": [" + columns + "], \"rows\": [" + rows + "]}").c_str(), 0, nullptr);
  ASSERT_NE(output, nullptr);
  wString html;
  ASSERT_EQ(wString_Initialize(&html, 256), 0);
  ovextest::LogCapture log;
  ASSERT_EQ(NotificationReport_RenderHtmlTable(output, &html), 0);
  json_decref(output);
  EXPECT_LT(html.length, NOTIFICATIONREPORT_HTML_MAX + 16384u);
  EXPECT_TRUE(std::string(html.data).ends_with("</tbody></table></div>"));
  EXPECT_TRUE(log.has("Report table cut"));
  wString_Dispose(&html);
}

TEST_F(NotificationTest, SendReplacesTokensAndReportsRefusals) {
  WriteOutput(kOutput);
  std::string recipients = std::string("\"recipients\": [\"") + kOwner + "\", \"" + kOther + "\"]";
  NotificationDefinition* d =
      Make("\"report\": \"" + std::string(kReport) + "\", \"title\": \"{report} of {generated}\", "
           "\"message\": \"<i>Hello</i> {report}\", " + recipients);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(NotificationDefinition_Send(d), 0);
  ASSERT_EQ(g_Sent.size(), 2u);
  EXPECT_EQ(g_Sent[0].title, "Heat & <Co> of 2024-05-01 06:00:00");
  EXPECT_EQ(g_Sent[1].recipient, kOther);
  EXPECT_TRUE(g_Sent[0].html.starts_with(
      "<p style=\"font-family:Arial,Helvetica,sans-serif\"><i>Hello</i> Heat &amp; &lt;Co&gt;</p><div"));
  EXPECT_EQ(d->lastStatus, 0);
  EXPECT_EQ(d->lastSent, kNine);

  g_Sent.clear();
  g_RefuseFrom = 1;
  EXPECT_EQ(NotificationDefinition_Send(d), -3);
  EXPECT_EQ(g_Sent.size(), 1u);
  g_Sent.clear();
  g_RefuseFrom = 1 << 30;
  g_NotificationIsOwner = OnlyFirst;
  EXPECT_EQ(NotificationDefinition_Send(d), -3);
  ASSERT_EQ(g_Sent.size(), 1u);
  EXPECT_EQ(g_Sent[0].recipient, kOwner);
  NotificationDefinition_DisposePtr(&d);

  // No output: the tokens vanish; the message "" starts the HTML with nothing.
  ovextest::LogCapture log;
  d = Make("\"report\": \"../../etc\", \"title\": \"A {report}B{generated}\", " + recipients);
  g_Sent.clear();
  NotificationDefinition_Send(d);
  ASSERT_FALSE(g_Sent.empty());
  EXPECT_EQ(g_Sent[0].title, "A B");
  EXPECT_EQ(g_Sent[0].html, "");
  EXPECT_TRUE(log.has("no generated output for report '../../etc' (rc=-1)"));
  NotificationDefinition_DisposePtr(&d);

  d = Make("\"recipients\": [\"\", 5, \"nope\"]");
  EXPECT_TRUE(log.has("skipping invalid recipient 'nope'"));
  EXPECT_EQ(NotificationDefinition_Send(d), -2);
  NotificationDefinition_DisposePtr(&d);
}

TEST_F(NotificationTest, TheScheduleSendsAtTheOffsetAfterEachBoundary) {
  // Local midnight of 2024-04-01 in Berlin is 22:00 UTC the day before.
  const uint64_t midnight = kNine - 11 * kHour;
  struct Case {
    uint64_t start;  // wall clock of the first step
    uint64_t first;  // first send
  } cases[] = {
      {midnight + 9 * kHour, midnight + 32 * kHour},  // started at 09:00: the next day at 08:00
      {midnight + 7 * kHour, midnight + 8 * kHour},   // started at 07:00: the same day at 08:00
  };
  for (const Case& c : cases) {
    g_Wall = c.start;
    NotificationDefinition* d = Make(std::string("\"interval\": \"daily\", \"scheduleOffsetMs\": 28800000, "
                                                 "\"recipients\": [\"") + kOwner + "\"]");
    ASSERT_NE(d, nullptr);
    g_Sent.clear();
    NotificationDefinition_Work(d, 0);
    EXPECT_EQ(d->nextSend, c.first);
    g_Wall = c.first - 1;
    NotificationDefinition_Work(d, 0);
    EXPECT_TRUE(g_Sent.empty());
    g_Wall = c.first;
    NotificationDefinition_Work(d, 0);
    EXPECT_EQ(g_Sent.size(), 1u);
    EXPECT_EQ(d->nextSend, c.first + 24 * kHour);
    NotificationDefinition_DisposePtr(&d);
  }
}

TEST_F(NotificationTest, EngineMakesPointsAndAnswersRequests) {
  ASSERT_EQ(NotificationEngine_Initialize(&engine_), 0);
  ASSERT_NE(engine_->device, nullptr);
  json_t* reply = Request("create", (std::string("{\"definition\": {\"name\": \"\", \"recipients\": [\"") + kOwner +
                                     "\"]}}").c_str());
  ASSERT_TRUE(json_is_true(json_object_get(reply, "ok")));
  std::string id = json_string_value(json_object_get(reply, "id"));
  json_decref(reply);
  NotificationDefinition* d = NotificationEngine_FindByID(engine_, id.c_str());
  ASSERT_NE(d, nullptr);
  VirtualPoint* p = nullptr;
  for (const char* suffix : {"/trigger", "/lastSent", "/lastStatus"})
    EXPECT_EQ(VirtualDevice_GetPoint(engine_->device, ("notifications/" + id + suffix).c_str(), &p), 0) << suffix;
  EXPECT_TRUE(ovextest::FileExists("notifications/" + id + ".json"));

  // A press of the trigger sends once and the point reads false again.
  NotificationEngine_Work(engine_, 10);  // schedules
  ComValue v;
  ComValue_Clear(&v);
  ComValue_SetBool(&v, false);
  VirtualPoint_WriteValue(d->triggerPoint, &v);
  ComValue_SetBool(&v, true);
  ASSERT_EQ(VirtualPoint_WriteValue(d->triggerPoint, &v), 0);
  NotificationEngine_Work(engine_, 20);
  NotificationEngine_Work(engine_, 30);
  EXPECT_EQ(g_Sent.size(), 1u);
  EXPECT_FALSE(ComValue_ToBool(&d->triggerPoint->requested));
  ComValue status;
  ASSERT_EQ(VirtualPoint_PeekValue(d->lastSentPoint, &status), 0);
  EXPECT_EQ(ComValue_ToDouble(&status), (double)kNine);

  int code = 0;
  reply = Request("delete", "{\"id\": \"c1b2c3d4-0000-4000-8000-000000000003\"}", &code);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(json_string_value(json_object_get(reply, "error")), "Notification not found");
  json_decref(reply);
  reply = Request("update", ("{\"id\": \"" + id + "\", \"recipients\": []}").c_str());
  EXPECT_TRUE(json_is_true(json_object_get(reply, "ok")));
  json_decref(reply);
  d = NotificationEngine_FindByID(engine_, id.c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->recipientCount, 0);
  EXPECT_FALSE(d->scheduled);
  EXPECT_EQ(VirtualDevice_GetPoint(engine_->device, ("notifications/" + id + "/trigger").c_str(), &p), 0);
  reply = Request("delete", ("{\"id\": \"" + id + "\"}").c_str());
  EXPECT_TRUE(json_is_true(json_object_get(reply, "ok")));
  json_decref(reply);
  EXPECT_FALSE(ovextest::FileExists("notifications/" + id + ".json"));
  EXPECT_NE(VirtualDevice_GetPoint(engine_->device, ("notifications/" + id + "/trigger").c_str(), &p), 0);
}

}  // namespace
