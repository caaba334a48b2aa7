// The service "Logics" with the real registry, device manager and owner gate:
// its life cycle, the model "LOGIC" before and after a stop, the engine's
// failures, program devices and their files, and "Commit".
#include <cmath>
#include <set>
#include <sstream>

#include "LogicsTestFixture.h"
#include "TestSupport.h"

namespace {

using namespace logics_test;

std::string Constants(const std::string& id) {
  return ProgramText(id, R"j([{"id":1,"type":708,"uuid":"6f766578-0b00-4000-8000-0000000000c1","constant":{"Decimal":2}}])j");
}

struct LogicsServiceTest : ServiceFixture {};

TEST_F(LogicsServiceTest, RegistersTheServiceModelSessionAndTask) {
  ASSERT_EQ(LogicsService_Initialize(), 0);
  EXPECT_EQ(LogicsService_Initialize(), 1);
  Service* service = nullptr;
  ASSERT_EQ(Services_Get(LOGICSSERVICE_UUID, &service), 0);
  EXPECT_STREQ(service->name, "Logics");
  EXPECT_STREQ(service->icon, "3132438");
  EXPECT_EQ(service->enabled, 1);
  EXPECT_EQ(service->slots.message, nullptr);
  EXPECT_EQ(service->slots.work, nullptr);

  VirtualModel* model = VirtualManager_GetModel("LOGIC");
  ASSERT_NE(model, nullptr);
  EXPECT_STREQ(model->kind, "process");
  EXPECT_STREQ(model->title, "Logic application");
  EXPECT_EQ(model->keepsData, 1);
  EXPECT_EQ(model->context, Engine());
  EXPECT_TRUE(model->create && model->get && model->destroy);
  EXPECT_TRUE(!model->reset && !model->resetStatus && !model->scan && !model->sensorInstall && !model->sensorDelete &&
              !model->firmwareStatus && !model->firmwareStart);

  ASSERT_NE(Engine(), nullptr);
  EXPECT_STREQ(Engine()->storageFolder, "storage");
  EXPECT_TRUE(Exists("storage"));
  ASSERT_NE(Engine()->session, nullptr);
  EXPECT_EQ(T(Engine()->session->channel), "STRING(Logics)");
  EXPECT_EQ(Engine()->session->handlers.user, Engine());
  ASSERT_NE(Engine()->task, nullptr);
  EXPECT_STREQ(Engine()->task->name.data, "Logics/Logics");

  // The registry starts it; the start only confirms the record.
  Services_Work(g_Services->task, g_Mono);
  EXPECT_EQ(service->running, 1);
  EXPECT_EQ(LogicsService_Start(), 0);
}

TEST_F(LogicsServiceTest, AfterAStopTheModelAnswersWithoutTheEngine) {
  ASSERT_EQ(LogicsService_Initialize(), 0);
  ASSERT_EQ(Register(kProg, Constants(kProg)), 0);
  ASSERT_EQ(Engine()->programs.count, 1);
  VirtualModel* model = VirtualManager_GetModel("LOGIC");
  ASSERT_EQ(LogicsService_Stop(), 0);
  EXPECT_EQ(Engine(), nullptr);
  EXPECT_EQ(model->context, nullptr);
  json_t* data = J(Constants(kProg2));
  EXPECT_EQ(model->create(model, model->context, data, nullptr), -1);
  json_decref(data);
  json_t* handle = model->get(model->context);
  EXPECT_EQ(Dump(handle), R"j({"version":6})j");
  json_decref(handle);
  EXPECT_EQ(model->destroy(model->context, kProg), 1);
  ClearLog();
  EXPECT_EQ(Register(kProg2, Constants(kProg2)), -4);
  EXPECT_EQ(Lines(std::string("VirtualManager_CreateDevice(LOGIC/") + kProg2 + "): -3"), 1);
  EXPECT_EQ(LogicsService_UnregisterLogic(kProg, 1), 0);
  EXPECT_EQ(Device(kProg), nullptr);
  EXPECT_FALSE(Exists(std::string("virtual/") + kProg + ".LOGIC"));
  EXPECT_EQ(LogicsService_Start(), 0);  // the record stays; the engine does not come back
  EXPECT_EQ(Engine(), nullptr);
}

TEST_F(LogicsServiceTest, RegisterAndUnregisterCodes) {
  ASSERT_EQ(LogicsService_Initialize(), 0);
  json_t* program = J(Constants(kProg));
  EXPECT_EQ(LogicsService_RegisterLogic(nullptr, "n", program), -1);
  EXPECT_EQ(LogicsService_RegisterLogic(kProg, nullptr, program), -1);
  EXPECT_EQ(LogicsService_RegisterLogic(kProg, "n", nullptr), -1);
  EXPECT_EQ(LogicsService_RegisterLogic(kProg, "n", program), 0);
  ClearLog();
  EXPECT_EQ(LogicsService_RegisterLogic(kProg, "n", program), -4);  // exists: the manager's 1
  EXPECT_EQ(Lines(std::string("VirtualManager_CreateDevice(LOGIC/") + kProg + "): 1"), 1);
  EXPECT_EQ(Engine()->programs.count, 1);
  json_decref(program);
  // A program the engine refuses: no device.
  EXPECT_EQ(Register(kProg2, R"j({"version":2,"id":")j" + std::string(kProg2) + R"j(","block":[]})j"), -4);
  EXPECT_EQ(Device(kProg2), nullptr);
  // The destroy slot with a uuid of no program changes nothing.
  EXPECT_EQ(Logics_DestroyHandle(Engine(), kProg2), 1);
  EXPECT_EQ(Engine()->programs.count, 1);

  // A program whose own "id" is not its device's goes with its device, points and all.
  ASSERT_EQ(Register(kProg2, R"j({"version":3,"block":[{"id":1,"type":4,"uuid":"6f766578-0b00-4000-8000-0000000000d1",)j"
                             R"j("constant":{"Scope":3,"Name":"x"}}]})j"), 0);
  ASSERT_EQ(Engine()->programs.count, 2);
  EXPECT_EQ(Logics_GetApplication(Engine(), kProg2), nullptr);
  EXPECT_EQ(LogicsService_UnregisterLogic(kProg2, 1), 0);
  EXPECT_EQ(Engine()->programs.count, 1);
  for (int i = 0; i < 3; i++) Logic_Work(static_cast<Logic*>(Engine()->programs.first->item), 10.0 + i, -1);

  EXPECT_EQ(LogicsService_UnregisterLogic(nullptr, 0), -1);
  EXPECT_EQ(LogicsService_UnregisterLogic(kProg2, 0), -2);
  EXPECT_EQ(LogicsService_UnregisterLogic(kProg, 0), 0);  // the file stays
  EXPECT_EQ(Engine()->programs.count, 0);
  EXPECT_TRUE(Exists(std::string("virtual/") + kProg + ".LOGIC"));
}

TEST_F(LogicsServiceTest, DeviceFilesCarryNoDataAndAreNotLoadedAtStart) {
  ASSERT_EQ(LogicsService_Initialize(), 0);
  ASSERT_EQ(Register(kProg, Constants(kProg), "boiler"), 0);
  const std::string file = std::string("virtual/") + kProg + ".LOGIC";
  EXPECT_EQ(Py(file, "sorted(f)"), "['connections', 'id', 'name', 'type', 'values']");
  EXPECT_EQ(Py(file, "f['name'], f['type'], f['id']"), std::string("boiler process ") + kProg);
  // The device still holds its program while it runs.
  EXPECT_TRUE(json_is_object(json_object_get(Device(kProg)->description, "data")));
  // A new run: the manager's load skips the model, so the stored file makes no device.
  LogicsService_Dispose();
  Services_DisposeGlobal();
  RestartManager();
  ASSERT_EQ(Services_InitializeGlobal(), 0);
  ASSERT_EQ(LogicsService_Initialize(), 0);
  VirtualManager_LoadDevices(VirtualManager_GetModel("LOGIC"));
  EXPECT_EQ(Device(kProg), nullptr);
  EXPECT_TRUE(Exists(file));
}

// Allocation n fails, for every n the engine's creation makes: only the codes of
// the engine, no engine left behind, the model never pointing at a released one.
int g_FailAt = -1, g_Allocs = 0;
void* FailingAlloc(size_t size) { return g_Allocs++ == g_FailAt ? nullptr : malloc(size); }
void* FailingRealloc(void* block, size_t size) { return g_Allocs++ == g_FailAt ? nullptr : realloc(block, size); }
int g_SpawnRc = 0;
int FailingSpawn(const ComValue* channel, const char* type, wComSession** out) {
  if (g_SpawnRc) return g_SpawnRc;
  return SpawnFromCore(channel, type, out);
}

TEST_F(LogicsServiceTest, EngineFailuresGiveTheirCodesAndLeaveNothing) {
  WAllocatorHooks hooks{FailingAlloc, FailingRealloc, free};
  std::set<int> codes;
  int failAt = 0;
  for (;; failAt++) {
    g_Allocs = 0;
    g_FailAt = failAt;
    WAllocator_SetHooks(&hooks);
    Logics* engine = reinterpret_cast<Logics*>(1);
    int rc = Logics_Initialize(&engine);
    WAllocator_SetHooks(nullptr);
    codes.insert(rc);
    VirtualModel* model = VirtualManager_GetModel("LOGIC");
    if (rc != 0) {
      EXPECT_EQ(engine, nullptr);
      if (model) {
        EXPECT_EQ(model->context, nullptr);
      }
    } else {
      EXPECT_EQ(model->context, engine);
      Logics_Dispose(engine);
      EXPECT_EQ(model->context, nullptr);
    }
    StateMachineWorker_Work(&g_Mono);  // frees deleted tasks
    if (g_Allocs <= failAt) break;
    ASSERT_LT(failAt, 500);
  }
  // A spawn that runs out of memory gives -5 too; the failing spawn below shows that code.
  for (int code : codes) EXPECT_TRUE(code == 0 || code == -1 || code == -5 || code == -6) << code;
  EXPECT_TRUE(codes.count(0) && codes.count(-1) && codes.count(-6));
  remove("storage");

  struct Row {
    const char* what;
    int code;
    const char* line;
  } rows[] = {
      {"a file where storage should be", -4, nullptr},
      {"a failing spawn", -5, "Failed to initialize session for Logics!"},
      {"no core session", 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ClearLog();
    std::string what = row.what;
    if (what == "a file where storage should be") ovextest::WriteFile("storage", "x");
    g_SpawnRc = what == "a failing spawn" ? -7 : 0;
    g_CoreCalls.spawnSession = FailingSpawn;
    g_CoreCalls.hasCoreSession = what == "no core session" ? nullptr : HasSession;
    ASSERT_EQ(LogicsService_Initialize(), row.code ? -3 : 0);
    if (row.code) {
      EXPECT_EQ(Engine(), nullptr);
      EXPECT_EQ(Lines("Failed to initialize Logics! Errorcode: " + std::to_string(row.code)), 1);
      EXPECT_EQ(VirtualManager_GetModel("LOGIC")->context, nullptr);
    } else {
      ASSERT_NE(Engine(), nullptr);
      EXPECT_EQ(Engine()->session, nullptr);
    }
    if (row.line) {
      EXPECT_EQ(Lines(row.line), 1);
    }
    LogicsService_Dispose();
    remove("storage");
  }
  g_CoreCalls.spawnSession = SpawnFromCore;
  g_CoreCalls.hasCoreSession = HasSession;

  // No registry: the registration fails.
  Services_DisposeGlobal();
  ClearLog();
  EXPECT_EQ(LogicsService_Initialize(), -2);
  EXPECT_EQ(Lines("Services_Register: Failed to initialize Service for Logics. Errorocode: -1"), 1);
  EXPECT_EQ(g_LogicsService, nullptr);
}

TEST_F(LogicsServiceTest, CommitThroughTheGateNeverSucceeds) {
  ASSERT_EQ(LogicsService_Initialize(), 0);
  ASSERT_EQ(Register(kProg, Constants(kProg)), 0);
  Own(1);
  const std::string id = kProg;
  struct Row {
    int who;
    const char* method;
    std::string body;
    int code;
    const char* reply;
  } rows[] = {
      {1, "Commit", R"j({"version":1,"uuid":")j" + id + "\"}", -4, R"j("Failed to commit .save file!")j"},
      {1, "Commit", R"j({"version":2,"uuid":")j" + id + "\"}", -1, R"j("Unknown request version!")j"},
      {1, "Commit", R"j({"uuid":")j" + id + "\"}", -1, R"j("Unknown request version!")j"},
      {1, "Commit", R"j({"version":1})j", -2, R"j("No uuid in request!")j"},
      {1, "Commit", R"j({"version":1,"uuid":7})j", -2, R"j("No uuid in request!")j"},
      {1, "Commit", "", -1, R"j("Unknown request version!")j"},
      {1, "Commit", R"j({"version":1,"uuid":")j" + std::string(kProg2) + "\"}", -3, R"j("Failed to find app!")j"},
      {1, "Other", "{}", 0, "<none>"},
      {1, nullptr, "{}", 0, "<none>"},
      {2, "Commit", R"j({"version":1,"uuid":")j" + id + "\"}", -403, "<none>"},
      {2, "Other", "{}", -403, "<none>"},
      {0, "Commit", R"j({"version":1,"uuid":")j" + id + "\"}", -403, "<none>"},
      {2, nullptr, "{}", 0, "<none>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.who) + " " + (row.method ? row.method : "(none)") + " " + row.body);
    std::string reply;
    EXPECT_EQ(Ask(row.who, row.method, row.body, &reply), row.code);
    EXPECT_EQ(reply, row.reply);
  }
  EXPECT_EQ(Engine()->programs.count, 1);
}

}  // namespace

namespace {

// The whole road: a registered program (a page holding the thermostat and the
// PID regulator, fed by two DecimalInputs with points) runs through its task in
// 20 ms passes; values written to its points through the "VirtualDevice"
// session as the owner move its output points as pid_reference.py says.
std::string E2EProgram() {
  auto block = [](unsigned id, unsigned type, const std::string& constants, const std::string& inputs,
                  const std::string& extra = "") {
    char uuidText[40];
    snprintf(uuidText, sizeof uuidText, "6f766578-0b00-4000-8000-%012u", id);
    return "{\"id\":" + std::to_string(id) + ",\"type\":" + std::to_string(type) + ",\"uuid\":\"" + uuidText +
           "\",\"constant\":" + constants + ",\"input\":[" + inputs + "]" + extra + "}";
  };
  auto in = [](const char* type, const char* name, const char* output, unsigned source) {
    return std::string("{\"type\":\"") + type + "\",\"name\":\"" + name + "\",\"output\":\"" + output +
           "\",\"block\":" + std::to_string(source) + "}";
  };
  const std::string nested = "[" + block(10, 4, R"j({"Name":"T","Scope":3})j", "") + "," +
                             block(11, 4, R"j({"Name":"SP"})j", "") + "," +
                             block(12, 1001, R"j({"Hysteresis":1})j",
                                   in("DEC", "Temperature", "Output", 10) + "," + in("DEC", "SetPoint", "Output", 11)) +
                             "," +
                             block(13, 1003, R"j({"Proportional":10,"Damping":20})j",
                                   in("DEC", "Temperature", "Output", 10) + "," + in("DEC", "SetPoint", "Output", 11)) +
                             "," + block(14, 3, R"j({"Name":"heat"})j", in("BOOL", "Input", "Active", 12)) + "," +
                             block(15, 5, R"j({"Name":"valve"})j", in("DEC", "Input", "Output", 13)) + "]";
  return ProgramText(kProg,
                     "[" + block(1, 4, R"j({"Scope":3,"Name":"temperature","Value":15})j", "") + "," +
                         block(2, 4, R"j({"Scope":3,"Name":"setpoint","Value":20})j", "") + "," +
                         block(3, 0, "{}", in("DEC", "T", "Output", 1) + "," + in("DEC", "SP", "Output", 2),
                               ",\"pageData\":{\"version\":3,\"name\":\"page\",\"block\":" + nested + "}") +
                         "," + block(4, 3, R"j({"Scope":4,"Name":"heat"})j", in("BOOL", "Input", "heat", 3)) + "," +
                         block(5, 5, R"j({"Scope":4,"Name":"valve","Unit":"%"})j", in("DEC", "Input", "valve", 3)) +
                         "]");
}

// A "point" "write" through the "VirtualDevice" session, signed by owner 1.
int WritePoint(const std::string& address, const std::string& value) {
  ComMessage m = ServiceFixture::Request(1, "point");
  json_t* body = J(R"j({"cmd":"write","id":")j" + address + R"j(","value":")j" + value + "\"}");
  json_t* reply = nullptr;
  int rc = VirtualManager_JSON_Received(g_VirtualManager, &m, body, &reply, g_Mono);
  json_decref(body);
  json_decref(reply);
  return rc;
}

TEST_F(LogicsServiceTest, ARegisteredProgramRunsThroughItsTaskAsTheReferenceSays) {
  ASSERT_EQ(LogicsService_Initialize(), 0);
  Services_Work(g_Services->task, g_Mono);
  // Two rounds free the tasks the fixture's restarts left deleted: each task then has one turn a round.
  for (int turn = 0, turns = 2 * g_StateMachineWorker.tasks.count; turn < turns; turn++) StateMachineWorker_Work(&g_Mono);
  ASSERT_EQ(Register(kProg, E2EProgram()), 0);
  Own(1);
  VirtualDevice* device = Device(kProg);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->points.count, 4);  // the page's DecimalInput of scope 3 has none
  const std::string id = kProg;
  VirtualPoint* heat = P(device, "heat");
  VirtualPoint* valve = P(device, "valve");

  // 400 passes of 20 ms, each a turn of every task; writes between them.
  std::string scenario = "{\"constants\":{\"Proportional\":10,\"Damping\":20},\"steps\":[";
  std::vector<double> valves;
  std::vector<int> heats;
  double temperature = 15.0, setpoint = 20.0;
  for (int n = 0; n < 400; n++) {
    if (n == 100) {
      ASSERT_EQ(WritePoint(id + ".setpoint", "DOUBLE(17.5)"), 0);
      setpoint = 17.5;
    }
    if (n == 200) {
      ASSERT_EQ(WritePoint(id + ".temperature", "DOUBLE(21.5)"), 0);
      temperature = 21.5;
    }
    if (n == 300) {
      ASSERT_EQ(WritePoint(id + ".temperature", "DOUBLE(16.0)"), 0);
      temperature = 16.0;
    }
    const uint64_t now = g_Mono;
    for (int turn = 0; turn < g_StateMachineWorker.tasks.count; turn++) StateMachineWorker_Work(&now);
    char step[128];
    snprintf(step, sizeof step, "%s{\"now\":%.17g,\"inputs\":{\"Temperature\":%.17g,\"SetPoint\":%.17g}}",
             n ? "," : "", (double)now / 1000.0, temperature, setpoint);
    scenario += step;
    valves.push_back(ComValue_ToDouble(&valve->value));
    heats.push_back(ComValue_ToBool(&heat->value) ? 1 : 0);
    Advance(20);
  }
  scenario += "]}";
  ovextest::WriteFile("e2e.json", scenario);
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Logics/Blocks/Regulator/pid_reference.py", "e2e.json"},
      true);
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::string line;
  int n = 0, mismatches = 0;
  while (std::getline(lines, line) && n < 400) {
    json_t* row = json_loads(line.c_str(), JSON_DECODE_ANY, nullptr);
    const double expected = json_number_value(json_array_get(row, 0));
    json_decref(row);
    if (std::fabs(valves[n] - expected) > 0.01 + 1e-9 && mismatches++ < 5)
      ADD_FAILURE() << "valve at pass " << n << ": " << valves[n] << " != " << expected;
    n++;
  }
  EXPECT_EQ(n, 400);
  EXPECT_GT(valves[99], 0.0);
  // The thermostat (band 1): on at 15 below 19, still on at 15 below 16.5, off at 21.5, on again at 16.
  EXPECT_EQ(heats[50], 1);
  EXPECT_EQ(heats[150], 1);
  EXPECT_EQ(heats[250], 0);
  EXPECT_EQ(heats[350], 1);

  std::string reply;
  EXPECT_EQ(Ask(1, "Commit", R"j({"version":1,"uuid":")j" + id + "\"}", &reply), -4);
  EXPECT_EQ(reply, R"j("Failed to commit .save file!")j");

  EXPECT_EQ(LogicsService_UnregisterLogic(kProg, 1), 0);
  EXPECT_EQ(VirtualManager_GetPoint((id + ".valve").c_str(), nullptr), -3);
  EXPECT_FALSE(Exists("virtual/" + id + ".LOGIC"));
  EXPECT_EQ(Engine()->programs.count, 0);
}

}  // namespace
