#include "OvexController.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Linux/SystemRoot.h"
#include "Logics/LogicsService.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "TestSupport.h"
#include "Services/Services.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"

namespace {

const std::string kHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::string Route(const char* iface, const char* destination) {
  return std::string(iface) + "\t" + destination + "\t0101A8C0\t0003\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
}

TEST(OvexController, DefaultRouteInterfaceIsTheFirstRouteToDestinationZero) {
  ovextest::TempDir dir;
  struct Case {
    const char* what;
    std::string table;
    int result;
    const char* iface;
  } cases[] = {
      {"default route first", kHeader + Route("eth0", "00000000") + Route("eth0", "0001A8C0"), 0, "eth0"},
      {"default route after others", kHeader + Route("eth0", "0001A8C0") + Route("wlan0", "00000000"), 0, "wlan0"},
      {"two default routes: the first", kHeader + Route("br-lan", "00000000") + Route("eth1", "00000000"), 0, "br-lan"},
      {"a line that does not parse is skipped", kHeader + "garbage\n" + Route("eth0", "00000000"), 0, "eth0"},
      {"only routes with non-zero destinations", kHeader + Route("eth0", "0001A8C0") + Route("lo", "0000007F"), -1, ""},
      {"the header alone", kHeader, -1, ""},
      {"a default route in the header's place", Route("eth0", "00000000"), -1, ""},
      {"an empty file", "", -1, ""},
  };
  for (const Case& c : cases) {
    ovextest::WriteFile("route", c.table);
    char name[16] = "";
    EXPECT_EQ(get_default_route_interface_from("route", name), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_STREQ(name, c.iface) << c.what;
    }
  }
  char name[16];
  EXPECT_EQ(get_default_route_interface_from("missing", name), -1);
  EXPECT_EQ(get_default_route_interface_from(nullptr, name), -1);
}

// The MAC error names the interface that was read, and the process ends with 1.
void ErrorsToStderr(OLogSink*, const OLogRecord* record) {
  fprintf(stderr, "%s\n", record->text ? record->text : "");
}
OLogSink g_Stderr = {"stderr", 0, ErrorsToStderr, nullptr, nullptr};

void InitWithoutMac() {
  OLog_Initialize();
  OLog_AddSink(&g_Stderr);
  setenv("OVEX_MAC_INTERFACE", "ovexnone0", 1);
  OvexController_Init();
}

TEST(OvexController, MissingMacEndsTheProcessNamingTheInterface) {
  ovextest::TempDir dir;
  EXPECT_EXIT(InitWithoutMac(), ::testing::ExitedWithCode(1), "Failed to get MAC from ovexnone0\\.");
}

int FailingStart() { return -1; }

TEST(OvexController, InitFailsWhenTheComponentsCannotStart) {
  ovextest::TempDir dir;
  ASSERT_EQ(SystemRoot_Set(dir.path().c_str()), 0);
  setenv("OVEX_MAC_INTERFACE", "lo", 1);
  g_OvexControllerHooks.startComponents = FailingStart;
  EXPECT_EQ(OvexController_Init(), -1);
  g_OvexControllerHooks.startComponents = nullptr;
  OvexController_Dispose();
  SystemRoot_Set("");
}

// The series registry exists before the components start and goes after they stop.
bool g_RegistryAtStart = false, g_RegistryAtStop = false;
int CheckRegistryAtStart() {
  g_RegistryAtStart = g_TimeSeriesRegistry != nullptr;
  return 0;
}
void CheckRegistryAtStop() { g_RegistryAtStop = g_TimeSeriesRegistry != nullptr; }

TEST(OvexController, TimeSeriesRegistryLivesFromInitToDispose) {
  ovextest::TempDir dir;
  ASSERT_EQ(SystemRoot_Set(dir.path().c_str()), 0);
  setenv("OVEX_MAC_INTERFACE", "lo", 1);
  g_OvexControllerHooks.startComponents = CheckRegistryAtStart;
  g_OvexControllerHooks.disposeComponents = CheckRegistryAtStop;
  ASSERT_EQ(OvexController_Init(), 0);
  EXPECT_TRUE(g_RegistryAtStart);
  OvexController_Dispose();
  EXPECT_TRUE(g_RegistryAtStop);
  EXPECT_EQ(g_TimeSeriesRegistry, nullptr);
  g_OvexControllerHooks.startComponents = nullptr;
  g_OvexControllerHooks.disposeComponents = nullptr;
  SystemRoot_Set("");
}

// The logic service starts with the controller; the registry's stop disposes
// the engine while its devices exist, and the service's disposal after it
// touches nothing the registry freed.
TEST(OvexController, LogicServiceLivesFromInitToDispose) {
  ovextest::TempDir dir;
  ASSERT_EQ(SystemRoot_Set(dir.path().c_str()), 0);
  setenv("OVEX_MAC_INTERFACE", "lo", 1);
  ASSERT_EQ(OvexController_Init(), 0);
  ASSERT_NE(g_LogicsService, nullptr);
  ASSERT_NE(g_LogicsService->engine, nullptr);
  Service* service = nullptr;
  ASSERT_EQ(Services_Get(LOGICSSERVICE_UUID, &service), 0);
  ASSERT_NE(VirtualManager_GetModel("LOGIC"), nullptr);
  Services_Work(g_Services->task, 0);
  EXPECT_EQ(service->running, 1);
  json_t* program = json_loads(
      R"j({"version":3,"id":"6f766578-0b00-4000-8000-0000000000e1","block":[{"id":1,"type":4,)j"
      R"j("uuid":"6f766578-0b00-4000-8000-0000000000e2","constant":{"Scope":3,"Name":"x"}}]})j",
      0, nullptr);
  EXPECT_EQ(LogicsService_RegisterLogic("6f766578-0b00-4000-8000-0000000000e1", "p", program), 0);
  json_decref(program);
  OvexController_Dispose();
  EXPECT_EQ(g_LogicsService, nullptr);
  SystemRoot_Set("");
}

}  // namespace
