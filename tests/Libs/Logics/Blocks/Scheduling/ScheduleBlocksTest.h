// Shared fixture of the schedule, booking and optimum-start block tests: the
// logic fixture with an injected wall clock (set), the zone Europe/Stockholm,
// a capture of every log line, a stand-in for session spawning (the week
// schedules spawn one), and the calendar service on an unowned device.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../LogicTestFixture.h"
#include "CoreCalls.h"
#include "DeviceCalendar/DeviceCalendarService.h"
#include "DeviceCalendar/DeviceCalendarState.h"
#include "KeyTestUtil.h"
#include "OwnerTrust/OwnerTrust.h"
#include "Services/Services.h"
#include "wCom/Communication/wComSession.h"
#include "wScheduleV2/wScheduleV2.h"

namespace scheduletest {

using namespace logic_test;

inline uint64_t g_WallMs = 0;
inline uint64_t Wall() { return g_WallMs; }
inline std::vector<std::string> g_Lines;
inline void CaptureAll(OLogSink*, const OLogRecord* r) {
  if (r->text) g_Lines.push_back(r->text);
}
inline OLogSink g_AllSink = {"all", 0, CaptureAll, nullptr, nullptr};

inline int FakeSpawn(const ComValue*, const char*, wComSession** out) {
  *out = static_cast<wComSession*>(WAllocator_Calloc(sizeof(wComSession)));
  return *out ? 0 : -1;
}
inline void FakeUnspawn(wComSession* session) { WAllocator_Free(session); }

inline json_t* g_Config = nullptr;
inline const json_t* Config() { return g_Config; }

class ScheduleBlocksTest : public LogicTest {
 protected:
  keytest::KeyFolder keys_;
  ovextest::ScopedTimeZone tz_{"Europe/Stockholm"};

  void SetUp() override {
    LogicTest::SetUp();
    g_WallMs = 1705314600000ull;  // 2024-01-15 10:30:00 UTC
    PortabilityClockHooks hooks = {FakeMonotonic, Wall, FakeSleep};
    Portability_SetClockHooks(&hooks);
    g_SystemTimeMS_IsSet = 1;
    g_Lines.clear();
    OLog_AddSink(&g_AllSink);
    g_CoreCalls.spawnSession = FakeSpawn;
    g_CoreCalls.unSpawnSession = FakeUnspawn;
  }
  // Starts the calendar service of an unowned device in Europe/Stockholm.
  void StartCalendars() {
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    g_Config = json_pack("{s{ss}}", "timezone", "region", "Europe/Stockholm");
    DeviceCalendarService_SetConfigSource(Config);
    ASSERT_EQ(DeviceCalendarService_Initialize(), 0);
    calendars_ = true;
  }
  void TearDown() override {
    for (auto it = programs_.rbegin(); it != programs_.rend(); ++it) Logic_Dispose(*it);
    programs_.clear();
    wSchedulesV2_DisposeGlobal();
    if (calendars_) {
      DeviceCalendarService_Dispose();
      Services_DisposeGlobal();
      DeviceCalendarService_SetConfigSource(nullptr);
      json_decref(g_Config);
      g_Config = nullptr;
      OwnerTrust_Dispose();
    }
    g_DeviceCalendar_MigrateHook = nullptr;
    g_DeviceCalendar_SyncHook = nullptr;
    memset(&g_CoreCalls, 0, sizeof g_CoreCalls);
    LogicTest::TearDown();
    g_SystemTimeMS_IsSet = 0;
  }
  static bool Logged(const std::string& part) {
    for (const std::string& l : g_Lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  static int CountLogged(const std::string& part) {
    int n = 0;
    for (const std::string& l : g_Lines) n += l.find(part) != std::string::npos;
    return n;
  }

 private:
  bool calendars_ = false;
};

}  // namespace scheduletest
