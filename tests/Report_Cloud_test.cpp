// Reports, notifications and replay end to end through the controller's own
// start and stop (OvexController_Init and OvexController_Dispose in this
// process), its router an ovex-cloud on loopback that records notifications in
// its mail file, and ovex-owner (started by pid) as the seeded owner. The owner
// switches "Report" and "Notification" on, creates a daily report three days
// back over a seeded, named series and a notification of it to itself; a true
// written to the trigger point sends the table, which python's html.parser reads
// back as the rows of the newest output. Replay lists the series and plays a
// window of nine slots back from coarse to fine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CloudTest.h"
#include "ControllerOnCloud.h"
#include "JSON/JSON.h"
#include "Libs/OwnerTrust/OwnerTestKeys.h"
#include "Libs/wCom/Client/AuthTestKeys.h"
#include "Linux/Args.h"
#include "Notification/NotificationDefinition.h"
#include "Notification/NotificationEngine.h"
#include "VirtualDevice/VirtualPoint.h"
#include "Notification/NotificationService.h"
#include "OLog/OLog.h"
#include "OvexController.h"
#include "OvexCore.h"
#include "OwnerTrust/OwnerTrust.h"
#include "ProcessRun.h"
#include "Report/ReportDefinition.h"
#include "Report/ReportEngine.h"
#include "Report/ReportService.h"
#include "TestSupport.h"
#include "TimeSeries/TimeSeries.h"
#include "TimeSeries/TimeSeriesMeta.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "portability.h"

namespace {

constexpr const char* kMeter = "5e4d3c2b-1a0f-4e9d-8c7b-6a5948372615";
constexpr uint64_t kFive = 300000;
constexpr uint64_t kDay = 86400000;

class ReportCloud : public ControllerOnCloud {
 protected:
  ReportCloud() : ControllerOnCloud(0x46) {}
  std::vector<std::string> CloudOptions() override { return {"--mail-file", Mails()}; }
  std::string Mails() { return dir_ / "mails.jsonl"; }
  int Owner(const std::vector<std::string>& command, std::string* out) { return RunOwner(command, 1, 0, out, 20000); }
  static std::string Diagnose(const std::string& out) {
    std::string text = out;
    for (LinkedListNode* n = g_NotificationService->engine->definitions.first; n; n = n->next) {
      NotificationDefinition* d = (NotificationDefinition*)n->item;
      text += " status " + std::to_string(d->lastStatus) + " sent " + std::to_string(d->lastSent) + " seen " +
              std::to_string(d->triggerSeen) + " point " +
              (d->triggerPoint ? ComValue_ToString(&d->triggerPoint->requested) : "none") + "\n";
    }
    return text;
  }
  static json_t* Data(const std::string& out) { return cloudtest::AnswerData(out); }
};

std::string LocalDate(uint64_t ms) {
  time_t t = (time_t)(ms / 1000);
  struct tm local;
  localtime_r(&t, &local);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

TEST_F(ReportCloud, OwnerReportsNotifiesAndReplays) {
  // Four days of meter readings every 5 minutes, named for the catalogue.
  uint64_t now = SystemTimeMS(nullptr);
  uint64_t first = now / kFive * kFive - 4 * kDay;
  TimeSeries* meter = nullptr;
  ASSERT_EQ(TimeSeriesRegistry_Acquire(kMeter, TIMESERIES_MODE_WRITER, &meter), 1);
  ASSERT_EQ(TimeSeries_Create(meter, first, kFive, ComValue_Type_FLOAT), 0);
  float reading = 1000.0f;
  for (uint64_t t = first; t <= now; t += kFive) {
    reading += (float)((t / kFive) % 7) * 0.25f;
    ComValue v;
    ComValue_Clear(&v);
    ComValue_SetFloat(&v, reading, true);
    uint64_t at = t;
    ASSERT_EQ(TimeSeries_SetValue(meter, &at, &v, 1), 0);
  }
  TimeSeries_Sync(meter);
  ASSERT_EQ(TimeSeriesMeta_Set(kMeter, "Heat meter", "main building"), 0);

  std::string out;
  for (const char* service : {REPORTSERVICE_UUID, NOTIFICATIONSERVICE_UUID})
    ASSERT_EQ(Ask(std::string(R"j({"method":"enable","id":")j") + service + "\"}", "STRING(Services)", &out), 0)
        << out;
  ASSERT_TRUE(Run([] { return g_ReportService->engine && g_NotificationService->engine; }, 10000));

  // A daily report of three periods from three days back.
  const char* reports = "UUID(" REPORTSERVICE_UUID ")";
  ASSERT_EQ(Ask(R"j({"method":"create","name":"Heat","interval":"daily","periods":3,"startTime":")j" +
                    LocalDate(now - 3 * kDay) + R"j(","sources":[{"id":"m","ts":")j" + kMeter +
                    R"j("}],"columns":[{"id":"e","label":"Energy","unit":"kWh","expression":"delta(m)"}]})j",
                reports, &out),
            0)
      << out;
  json_t* created = Data(out);
  ASSERT_TRUE(json_is_true(json_object_get(created, "ok"))) << out;
  std::string report = json_string_value(json_object_get(created, "id"));
  json_decref(created);
  ReportDefinition* d = ReportEngine_FindByID(g_ReportService->engine, report.c_str());
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(Run([&] { return d->caughtUp && !d->generating; }, 60000));
  char latest[256];
  ASSERT_EQ(ReportDefinition_LatestOutputPathForId(report.c_str(), latest, sizeof latest), 0);
  json_t* newest = json_load_file(folder_.data(latest).c_str(), 0, nullptr);
  ASSERT_NE(newest, nullptr) << latest;

  // "get" shows that output.
  ASSERT_EQ(Ask(R"j({"method":"get","id":")j" + report + "\"}", reports, &out), 0) << out;
  json_t* details = Data(out);
  EXPECT_TRUE(json_equal(json_object_get(details, "output"), newest)) << out;
  json_decref(details);

  // A notification of it to the owner, sent when its trigger point goes true.
  const char* notifications = "UUID(" NOTIFICATIONSERVICE_UUID ")";
  ASSERT_EQ(Ask(R"j({"method":"create","definition":{"name":"Daily","report":")j" + report +
                    R"j(","title":"{report}","message":"Yesterday's heat","recipients":[")j" +
                    ownertest::OwnerId(1).text + "\"]}}",
                notifications, &out),
            0)
      << out;
  uuid device;
  uuid_GenerateHash(&device, "notifications-device");
  // The trigger is a pulse point: a press is a false then a true.
  for (const char* value : {"BOOL(False)", "BOOL(True)"})
    ASSERT_EQ(Ask(R"j({"method":"point","cmd":"set","id":")j" + std::string(device.text) +
                      R"j(.notifications/Daily/trigger","value":")j" + value + "\"}",
                  "STRING(VirtualDevice)", &out),
              0)
        << out;
  ASSERT_TRUE(Run([&] { return ovextest::FileExists(Mails()) && ovextest::ReadFile(Mails()).find("\"title\":\"Heat\"") !=
                                                                  std::string::npos; },
                  30000))
      << Diagnose(out) << cloud_.Output();
  json_t* mail = json_loads(ovextest::ReadFile(Mails()).c_str(), JSON_DISABLE_EOF_CHECK, nullptr);
  ASSERT_NE(mail, nullptr);
  EXPECT_STREQ(json_string_value(json_object_get(mail, "to")), ownertest::OwnerId(1).text);
  ovextest::WriteFile(dir_ / "mail.html", json_string_value(json_object_get(mail, "text")));
  json_decref(mail);
  ovextest::ProcessResult parsed = ovextest::RunProcess(
      {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Notification/html_check.py", dir_ / "mail.html"}, true);
  ASSERT_EQ(parsed.status, 0) << parsed.out;
  ovextest::ProcessResult tidy = ovextest::RunProcess({"/usr/bin/tidy", "-q", "-e", dir_ / "mail.html"}, true);
  EXPECT_LT(tidy.status, 2) << tidy.out;  // a fragment draws warnings only
  json_t* table = json_loads(parsed.out.c_str(), 0, nullptr);
  ASSERT_NE(table, nullptr) << parsed.out;
  std::vector<json_t*> shown;  // the rows of the newest output that are not "open"
  size_t i;
  json_t* row;
  json_array_foreach(json_object_get(newest, "rows"), i, row) {
    if (strcmp(json_string_value(json_object_get(row, "state")), "open") != 0) shown.push_back(row);
  }
  json_t* rows = json_object_get(table, "rows");
  ASSERT_EQ(json_array_size(rows), shown.size()) << parsed.out;
  ASSERT_FALSE(shown.empty());
  for (size_t r = 0; r < shown.size(); r++) {
    json_t* cells = json_array_get(rows, r);
    json_t* value = json_array_get(json_object_get(shown[r], "values"), 0);
    char text[64];
    if (json_is_number(value)) snprintf(text, sizeof text, "%g", json_number_value(value));
    else snprintf(text, sizeof text, "—");
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(cells, 1), "text")), text) << "row " << r;
  }
  json_decref(table);
  json_decref(newest);

  // Replay: the named series in the catalogue, then nine slots coarse to fine.
  ASSERT_EQ(Ask(R"j({"method":"List"})j", "STRING(Replay)", &out), 0) << out;
  json_t* list = Data(out);
  bool listed = false;
  json_array_foreach(json_object_get(list, "items"), i, row) {
    if (strcmp(json_string_value(json_object_get(row, "id")), kMeter) == 0) {
      listed = true;
      EXPECT_STREQ(json_string_value(json_object_get(row, "name")), "Heat meter");
      EXPECT_EQ(json_integer_value(json_object_get(row, "interval")), (json_int_t)kFive);
    }
  }
  EXPECT_TRUE(listed) << out;
  json_decref(list);

  uint64_t from = first + 12 * kFive;
  ASSERT_EQ(Owner({"replay", "--series", kMeter, "--from", std::to_string(from), "--until",
                   std::to_string(from + 8 * kFive)},
                  &out),
            0)
      << out;
  EXPECT_NE(out.find("{\"load\":0,"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"setFrame\":0}"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"endFrame\":true}"), std::string::npos) << out;
  // python struct over the frames: version, count, then (slot start, type, float) entries.
  ovextest::WriteFile(dir_ / "replay.out", out);
  ovextest::WriteFile(dir_ / "frames.py",
                      "import json, struct, sys\n"
                      "slots = []\n"
                      "for line in open(sys.argv[1]):\n"
                      "    if not line.startswith('{'): continue\n"
                      "    r = json.loads(line)\n"
                      "    if 'frame' not in r: continue\n"
                      "    b = bytes.fromhex(r['frame'])\n"
                      "    assert b[0] == 1, b[0]\n"
                      "    at = 2\n"
                      "    while at < len(b):\n"
                      "        t, kind = struct.unpack_from('>QB', b, at)\n"
                      "        assert kind == 10, kind\n"
                      "        struct.unpack_from('>f', b, at + 9)\n"
                      "        slots.append((t - int(sys.argv[2])) // int(sys.argv[3]))\n"
                      "        at += 13\n"
                      "print(' '.join(map(str, slots)))\n");
  ovextest::ProcessResult frames = ovextest::RunProcess(
      {"/usr/bin/python3", dir_ / "frames.py", dir_ / "replay.out", std::to_string(from), std::to_string(kFive)}, true);
  ASSERT_EQ(frames.status, 0) << frames.out;
  EXPECT_EQ(frames.out, "0 8 4 2 6 1 3 5 7\n") << out;

  TimeSeriesRegistry_Release(kMeter, TIMESERIES_MODE_WRITER);
  StopCore();
  EXPECT_EQ(g_ReportService, nullptr);
  EXPECT_EQ(g_NotificationService, nullptr);
}

}  // namespace
