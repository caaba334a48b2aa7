// The service "WasmMcu" on the real device manager and service registry, with
// the injected clocks of the device tests: modules assembled from WAT become
// "WASMMCU" devices whose points follow the pins, and refusals, the memory
// budget and the conversions show in the overview and results.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../VirtualDevice/VirtualDeviceTestUtil.h"
#include "McuTestUtil.h"
#include "Services/Services.h"
#include "VirtualDevice/VirtualDevice.h"
#include "VirtualDevice/VirtualPoint.h"
#include "WasmMcu/McuDef.h"
#include "WasmMcu/WasmMcu.h"
#include "WasmMcu/WasmMcuScheduler.h"
#include "WasmMcu/WasmMcuService.h"

namespace {

using vdtest::Dump;
using vdtest::J;

constexpr const char* kEchoId = "5a1e0c2b-3d4f-4a6b-8c7d-9e0f1a2b3c4d";

// Copies input 0 to output 0 and input register 0 to output register 0, for ever.
const char* const kEchoBody =
    "(loop $l i32.const 16896 i32.const 16384 f64.load f64.store "
    "i32.const 17536 i32.const 17408 i32.load i32.store br $l)";

std::string EchoDef(const std::string& id = kEchoId, const std::string& more = "") {
  return "\"id\": \"" + id + "\", \"name\": \"echo\", \"clock\": 250000, \"io\": ["
         "{\"name\": \"In\", \"dir\": \"in\", \"type\": \"DEC\", \"slot\": 0, \"default\": 4},"
         "{\"name\": \"Out\", \"dir\": \"out\", \"type\": \"DEC\", \"slot\": 0, \"default\": -1, \"unit\": \"C\"}],"
         " \"registers\": [{\"name\": \"RIn\", \"dir\": \"in\", \"bits\": 32, \"slot\": 0, \"default\": 3},"
         "{\"name\": \"ROut\", \"dir\": \"out\", \"bits\": 32, \"slot\": 0}]" + more;
}

mcutest::Bytes Echo(const std::string& id = kEchoId, const std::string& more = "") {
  return mcutest::McuModule(kEchoBody, EchoDef(id, more));
}

ComValue Double(double d) {
  ComValue v;
  ComValue_SetDouble(&v, d, true);
  return v;
}

struct WasmMcuServiceTest : vdtest::Fixture {
  void SetUp() override {
    vdtest::Fixture::SetUp();
    ASSERT_EQ(WasmMcuScheduler_Initialize(), 0);
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    ASSERT_EQ(WasmMcuService_Initialize(), 0);
    ASSERT_EQ(WasmMcuService_Initialize(), 1);
  }
  void TearDown() override {
    WasmMcuService_Dispose();
    Services_DisposeGlobal();
    WasmMcuScheduler_Dispose();
    vdtest::Fixture::TearDown();
  }
  int Register(const std::string& bundle, const std::string& path, const mcutest::Bytes& bytes) {
    return WasmMcuService_RegisterModule(bundle.c_str(), path.c_str(), bytes.data(), (uint32_t)bytes.size());
  }
  static VirtualDevice* Device(const char* id) {
    VirtualDevice* device = nullptr;
    VirtualManager_GetDeviceByID(id, &device);
    return device;
  }
  static double Value(VirtualPoint* point) {
    ComValue v;
    VirtualPoint_PeekValue(point, &v);
    return ComValue_ToDouble(&v);
  }
  // Scheduler passes, each after ms of the clocks.
  static void Pass(int n, uint64_t ms = 10) {
    for (int i = 0; i < n; i++) {
      vdtest::Advance(ms);
      WasmMcuScheduler_Dispatch(vdtest::g_Mono);
    }
  }
  json_t* Overview() { return g_WasmMcuService->model->get(g_WasmMcuService->model->context); }
};

TEST_F(WasmMcuServiceTest, PointsFollowThePinsBothWays) {
  ASSERT_EQ(Register("b1", "mcu/echo.wasm", Echo()), 0);
  EXPECT_EQ(WasmMcuService_Count(), 1u);
  VirtualDevice* device = Device(kEchoId);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->model, g_WasmMcuService->model);

  // The points of the definition, then the four status points, with their types and initial values.
  struct Row {
    const char* name;
    int direction;
    uint8_t type;
    const char* unit;
  } rows[] = {{"In", 0, ComValue_Type_DOUBLE, ""},        {"Out", 1, ComValue_Type_DOUBLE, "C"},
              {"RIn", 0, ComValue_Type_DOUBLE, ""},       {"ROut", 1, ComValue_Type_DOUBLE, ""},
              {"MCU_State", 1, ComValue_Type_UI8, ""},    {"MCU_Faults", 1, ComValue_Type_UI32, ""},
              {"MCU_Restarts", 1, ComValue_Type_UI32, ""}, {"MCU_Load", 1, ComValue_Type_FLOAT, "%"}};
  for (const Row& r : rows) {
    VirtualPoint* p = P(device, r.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->direction, r.direction) << r.name;
    EXPECT_EQ(p->value.type, r.type) << r.name;
    EXPECT_STREQ(p->unit ? p->unit : "", r.unit) << r.name;
  }
  EXPECT_EQ(Value(P(device, "In")), 4.0);
  EXPECT_EQ(Value(P(device, "RIn")), 3.0);

  // The defaults reach the outputs, then written inputs do.
  Pass(20);
  EXPECT_EQ(Value(P(device, "Out")), 4.0);
  EXPECT_EQ(Value(P(device, "ROut")), 3.0);
  ComValue in = Double(2.5), reg = Double(4294967295.9);
  VirtualPoint_WriteValue(P(device, "In"), &in);
  VirtualPoint_WriteValue(P(device, "RIn"), &reg);
  Pass(20);
  EXPECT_EQ(Value(P(device, "Out")), 2.5);
  EXPECT_EQ(Value(P(device, "ROut")), 4294967295.0);

  vdtest::Advance(1000);
  McuService_Work(nullptr, vdtest::g_Mono);
  EXPECT_EQ(Value(P(device, "MCU_State")), (double)WASM_MCU_RUN);
  EXPECT_EQ(Value(P(device, "MCU_Restarts")), 1.0);  // the first start counts

  json_t* overview = Overview();
  json_t* mcu = json_array_get(json_object_get(overview, "mcus"), 0);
  EXPECT_STREQ(json_string_value(json_object_get(mcu, "id")), kEchoId);
  EXPECT_STREQ(json_string_value(json_object_get(mcu, "bundle")), "b1");
  EXPECT_STREQ(json_string_value(json_object_get(mcu, "path")), "mcu/echo.wasm");
  EXPECT_TRUE(json_is_true(json_object_get(mcu, "device")));
  EXPECT_EQ(strlen(json_string_value(json_object_get(mcu, "sha256"))), 64u);
  EXPECT_EQ(json_integer_value(json_object_get(overview, "memoryMax")), 4194304);
  EXPECT_EQ(json_integer_value(json_object_get(overview, "memory")),
            json_integer_value(json_object_get(mcu, "memory")));
  json_decref(overview);

  // Unregistering removes the device; its file goes only with the delete flag.
  EXPECT_EQ(WasmMcuService_UnregisterBundle("b2", 1), 1);
  EXPECT_EQ(WasmMcuService_UnregisterBundle("b1", 0), 0);
  EXPECT_EQ(WasmMcuService_Count(), 0u);
  EXPECT_EQ(Device(kEchoId), nullptr);
  EXPECT_EQ(WasmMcuService_UnregisterBundle(nullptr, 0), -1);
}

TEST_F(WasmMcuServiceTest, DestroyingTheDevicePushesSafeOutputsAndACreateRestartsIt) {
  VirtualDevice* sink = Make(vdtest::kDevA, "[{\"name\": \"sink\", \"direction\": 0, \"type\": 11}]");
  ASSERT_NE(sink, nullptr);
  ASSERT_EQ(Register("b1", "echo.wasm", Echo()), 0);
  VirtualDevice* device = Device(kEchoId);
  ASSERT_EQ(VirtualPoint_Connect(P(device, "Out"), (std::string(vdtest::kDevA) + ".sink").c_str()), 0);
  ComValue in = Double(2.5);
  VirtualPoint_WriteValue(P(device, "In"), &in);
  Pass(20);
  ASSERT_EQ(Value(P(device, "Out")), 2.5);

  // As the cloud's delete does: the model's destroy slot, then the manager.
  EXPECT_EQ(g_WasmMcuService->model->destroy(nullptr, kEchoId), 0);
  ASSERT_EQ(VirtualManager_DestroyDevice(&device, 0), 0);
  VirtualPoint* sinkPoint = P(sink, "sink");
  ComValue got;
  VirtualPoint_GetValue(sinkPoint, &got);
  EXPECT_EQ(ComValue_ToDouble(&got), -1.0);  // the output's default, sent at once
  EXPECT_EQ(WasmMcuService_Count(), 1u);
  EXPECT_EQ(WasmMcuScheduler_Get(0)->state, WASM_MCU_STOPPED);
  EXPECT_EQ(g_WasmMcuService->model->destroy(nullptr, kEchoId), 1);

  // A device of the same id attaches the entry again and starts its MCU.
  json_t* description = J(std::string("{\"id\": \"") + kEchoId + "\", \"name\": \"again\"}");
  EXPECT_EQ(VirtualManager_CreateDevice("WASMMCU", description, &device), 0);
  json_decref(description);
  EXPECT_NE(WasmMcuScheduler_Get(0)->state, WASM_MCU_STOPPED);
  Pass(20);
  EXPECT_EQ(Value(P(device, "Out")), 4.0);

  // Devices of the model come from registered modules only.
  vdtest::ClearLog();
  description = J("{\"id\": \"6f766578-0d00-4000-8000-0000000000ff\", \"name\": \"stray\"}");
  EXPECT_EQ(VirtualManager_CreateDevice("WASMMCU", description, &device), -3);
  json_decref(description);
  EXPECT_EQ(vdtest::Lines("no registered MCU with that id (a WASMMCU device comes from a bundle only)"), 1);
}

TEST_F(WasmMcuServiceTest, RefusalsAreKeptAndForgottenByBundle) {
  ASSERT_EQ(Register("b1", "echo.wasm", Echo()), 0);
  // The same id from another bundle: refused, the running MCU undisturbed.
  EXPECT_EQ(Register("b2", "copy.wasm", Echo()), -5);
  EXPECT_EQ(WasmMcuService_Count(), 1u);
  EXPECT_NE(WasmMcuScheduler_Get(0)->state, WASM_MCU_STOPPED);
  // A module for the studio is no MCU of this controller: nothing recorded.
  EXPECT_EQ(Register("b2", "studio.wasm", mcutest::McuModule(kEchoBody, EchoDef(kEchoId, ", \"target\": \"studio\""))),
            1);
  EXPECT_EQ(Register("b2", "plain.wasm", wasmtest::Wat("(module)")), 1);
  json_t* overview = Overview();
  json_t* refused = json_object_get(overview, "refused");
  ASSERT_EQ(json_array_size(refused), 1u);
  EXPECT_EQ(Dump(json_array_get(refused, 0)),
            std::string("{\"bundle\":\"b2\",\"path\":\"copy.wasm\",\"reason\":\"MCU id ") + kEchoId +
                " is registered already by bundle b1 (\\\"echo.wasm\\\")\"}");
  json_decref(overview);

  // 17 more refusals (bytes that are no module, with control characters in
  // their path): the ring keeps the last 16, oldest first.
  vdtest::ClearLog();
  const mcutest::Bytes junk = {0x00, 0x61, 0x73, 0x6D, 0x02};
  for (int i = 0; i < 17; i++)
    EXPECT_EQ(Register(i % 2 ? "b3" : "b4", "p" + std::to_string(i) + "\n\x1b", junk), -3);
  EXPECT_EQ(vdtest::Lines("bundle b4: MCU \"p0??\" refused: module refused"), 1);
  for (const std::string& line : *ovextest::LogCapture::s_lines) EXPECT_EQ(line.find('\n'), std::string::npos);
  overview = Overview();
  refused = json_object_get(overview, "refused");
  ASSERT_EQ(json_array_size(refused), 16u);
  EXPECT_STREQ(json_string_value(json_object_get(json_array_get(refused, 0), "path")), "p1\n\x1b");
  EXPECT_STREQ(json_string_value(json_object_get(json_array_get(refused, 15), "path")), "p16\n\x1b");
  json_decref(overview);

  // Unregistering b3 (no entries) forgets its refusals; b4's stay in order.
  EXPECT_EQ(WasmMcuService_UnregisterBundle("b3", 0), 1);
  overview = Overview();
  refused = json_object_get(overview, "refused");
  ASSERT_EQ(json_array_size(refused), 8u);
  for (size_t i = 0; i < 8; i++)
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(refused, i), "path")),
                 ("p" + std::to_string(2 + 2 * i) + "\n\x1b").c_str());
  json_decref(overview);
  // The ring goes on from the packed records.
  EXPECT_EQ(Register("b5", "last", junk), -3);
  overview = Overview();
  refused = json_object_get(overview, "refused");
  ASSERT_EQ(json_array_size(refused), 9u);
  EXPECT_STREQ(json_string_value(json_object_get(json_array_get(refused, 8), "bundle")), "b5");
  json_decref(overview);
}

TEST_F(WasmMcuServiceTest, TheMemoryBudgetAndTheMcuLayersRefusals) {
  // Three modules of 1 MiB of ram fit; their estimates and a fourth's pass 4194304.
  const char* ids[] = {"5a1e0c2b-3d4f-4a6b-8c7d-000000000001", "5a1e0c2b-3d4f-4a6b-8c7d-000000000002",
                       "5a1e0c2b-3d4f-4a6b-8c7d-000000000003", "5a1e0c2b-3d4f-4a6b-8c7d-000000000004"};
  std::string big = ", \"ram\": 1048576";
  std::string wat = mcutest::McuWat(kEchoBody);
  wat.replace(wat.find(" 1 1)"), 5, " 16 16)");
  auto module = [&](const char* id) { return mcutest::WithSection(wasmtest::Wat(wat), mcutest::Def(EchoDef(id, big))); };
  for (int i = 0; i < 3; i++) ASSERT_EQ(Register("b1", std::string("m") + ids[i], module(ids[i])), 0) << i;
  uint32_t used = g_WasmMcuService->memory;
  EXPECT_EQ(Register("b2", "m4", module(ids[3])), -4);
  json_t* overview = Overview();
  const char* reason = json_string_value(json_object_get(json_array_get(json_object_get(overview, "refused"), 0),
                                                         "reason"));
  ASSERT_NE(reason, nullptr);
  uint32_t estimate = 0, sum = 0, max = 0;
  ASSERT_EQ(sscanf(reason, "memory %u bytes would exceed this controller's MCU budget (%u of %u used)", &estimate, &sum,
                   &max),
            3)
      << reason;
  EXPECT_EQ(sum, used);
  EXPECT_EQ(max, 4194304u);
  EXPECT_GT(estimate, 1048576u);
  EXPECT_GT((uint64_t)sum + estimate, 4194304u);
  json_decref(overview);

  // The MCU layer's refusal: its code's text, ": " and the definition's message.
  EXPECT_EQ(Register("b3", "ram", mcutest::McuModule(kEchoBody, EchoDef("5a1e0c2b-3d4f-4a6b-8c7d-0000000000aa",
                                                                         ", \"ram\": 4096"))),
            -3);
  overview = Overview();
  json_t* last = json_array_get(json_object_get(overview, "refused"), 1);
  EXPECT_STREQ(json_string_value(json_object_get(last, "reason")), "module refused: ovex.mcu: ram out of range");
  json_decref(overview);
  EXPECT_EQ(WasmMcuService_RegisterModule("b", "p", nullptr, 0), -1);
}

TEST(WasmMcuServiceConversions, PinsAndRegistersFromPointValues) {
  ComValue v;
  struct Case {
    void (*set)(ComValue*);
    double pin;
    double boolPin;
    uint32_t reg;
  } cases[] = {
      {[](ComValue* c) { ComValue_SetUInt8(c, 200); }, 200, 1, 200},
      {[](ComValue* c) { ComValue_SetUInt32(c, 4000000000u); }, 4000000000.0, 1, 4000000000u},
      {[](ComValue* c) { ComValue_SetUInt64(c, 0x100000005ull); }, 4294967301.0, 1, 5},
      {[](ComValue* c) { ComValue_SetInt16(c, -7); }, -7, 1, 0},
      {[](ComValue* c) { ComValue_SetInt64(c, -1); }, -1, 1, 0},
      {[](ComValue* c) { ComValue_SetInt64(c, 0x100000009ll); }, 4294967305.0, 1, 9},
      {[](ComValue* c) { ComValue_SetBool(c, true); }, 1, 1, 1},
      {[](ComValue* c) { ComValue_SetFloat(c, 0.5f, true); }, 0.5, 1, 0},
      {[](ComValue* c) { ComValue_SetDouble(c, -3.5, true); }, -3.5, 1, 0},
      {[](ComValue* c) { ComValue_SetDouble(c, 4294967296.0, true); }, 4294967296.0, 1, 0},
      {[](ComValue* c) { ComValue_SetDouble(c, 4294967295.9, true); }, 4294967295.9, 1, 4294967295u},
      {[](ComValue* c) { ComValue_SetDouble(c, 18446744073709551616.0, true); }, 18446744073709551616.0, 1, 0},
      {[](ComValue* c) { ComValue_SetDouble(c, NAN, true); }, NAN, 1, 0},
      {[](ComValue* c) { ComValue_SetDouble(c, 0.0, true); }, 0, 0, 0},
      {[](ComValue* c) { ComValue_SetString(c, "12", true); }, 0, 0, 0},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    ComValue_Clear(&v);
    cases[i].set(&v);
    double pin = WasmMcuService_ToPin(&v, MCU_IO_DEC);
    if (std::isnan(cases[i].pin)) EXPECT_TRUE(std::isnan(pin)) << i;
    else EXPECT_EQ(pin, cases[i].pin) << i;
    EXPECT_EQ(WasmMcuService_ToPin(&v, MCU_IO_BOOL), cases[i].boolPin) << i;
    EXPECT_EQ(WasmMcuService_ToRegister(&v), cases[i].reg) << i;
  }
}

TEST(WasmMcuServiceLifeCycle, NeedsTheSchedulerAndCountsNothingWithout) {
  EXPECT_EQ(WasmMcuService_Initialize(), -1);
  EXPECT_EQ(WasmMcuService_Count(), 0u);
  EXPECT_EQ(WasmMcuService_UnregisterBundle("b", 0), -2);
  const uint8_t byte = 0;
  EXPECT_EQ(WasmMcuService_RegisterModule("b", "p", &byte, 1), -2);
}

}  // namespace
