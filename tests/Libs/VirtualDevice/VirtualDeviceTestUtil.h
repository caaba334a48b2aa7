// Shared fixture of the device tests: a temporary data folder and system root,
// injected clocks, the worker and timed-callback schedulers, the owner record,
// the series registry and the device manager, plus a test model whose slots can
// be made to fail and that adopts requested values as owners do.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../wCom/Encryption/KeyTestUtil.h"
#include "JSON/JSON.h"
#include "LogCapture.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "Scheduler.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "TimeSeries/TimeSeriesRegistry.h"
#include "VirtualDevice/VirtualManager.h"
#include "CoreCalls.h"
#include "portability.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"

namespace vdtest {

inline uint64_t g_Mono = 10000000;
inline uint64_t g_Wall = 1700000000000ull;
inline uint64_t MonoMs() { return g_Mono; }
inline uint64_t WallMs() { return g_Wall; }
inline void Advance(uint64_t ms) {
  g_Mono += ms;
  g_Wall += ms;
}

// Lines logged while the fixture runs.
inline int Lines(const std::string& part) {
  int n = 0;
  if (ovextest::LogCapture::s_lines)
    for (auto& l : *ovextest::LogCapture::s_lines) n += l.find(part) != std::string::npos;
  return n;
}
inline void ClearLog() {
  if (ovextest::LogCapture::s_lines) ovextest::LogCapture::s_lines->clear();
}

inline std::string Dump(const json_t* json, size_t flags = JSON_COMPACT | JSON_SORT_KEYS) {
  if (!json) return "<null>";
  char* text = json_dumps(json, flags | JSON_ENCODE_ANY);
  std::string s = text ? text : "<dump failed>";
  free(text);
  return s;
}

inline json_t* J(const std::string& text) {
  json_error_t error;
  json_t* json = json_loads(text.c_str(), JSON_DECODE_ANY, &error);
  EXPECT_NE(json, nullptr) << text << ": " << error.text;
  return json;
}

// The test model: create makes the points its "data" names ({"points": [point
// descriptions]}) unless told to fail; it keeps its handle and the calls made.
struct TestModel {
  VirtualModel* model = nullptr;
  int createRc = 0, destroyRc = 0, resetRc = 0;
  int failCreateAfter = -1;  // create calls that succeed before the next one fails
  std::vector<std::string> calls;
};

inline int TestCreate(VirtualModel* model, void* context, json_t* data, VirtualDevice* device) {
  TestModel* t = static_cast<TestModel*>(context);
  t->calls.push_back("create " + Dump(data));
  if (t->failCreateAfter == 0) return -9;
  if (t->failCreateAfter > 0) t->failCreateAfter--;
  if (t->createRc) return t->createRc;
  (void)model;
  json_t* points = json_object_get(data, "points");
  for (size_t i = 0; i < json_array_size(points); i++) {
    const char* name = json_string_value(json_object_get(json_array_get(points, i), "name"));
    if (name && VirtualDevice_GetPoint(device, name, nullptr) == 0) continue;
    VirtualDevice_CreatePoint(device, json_deep_copy(json_array_get(points, i)), nullptr);
  }
  device->modelHandle = t;
  return 0;
}
inline int TestDestroy(void* context, const char* id) {
  TestModel* t = static_cast<TestModel*>(context);
  t->calls.push_back(std::string("destroy ") + id);
  return t->destroyRc;
}
inline int TestReset(void* context, const char* id) {
  TestModel* t = static_cast<TestModel*>(context);
  t->calls.push_back(std::string("reset ") + id);
  return t->resetRc;
}

// Owners adopt requested values: one pass over every point of every device.
inline void AdoptAll() {
  for (LinkedListNode* d = g_VirtualManager->devices.first; d; d = d->next)
    for (LinkedListNode* p = ((VirtualDevice*)d->item)->points.first; p; p = p->next)
      VirtualPoint_GetValue((VirtualPoint*)p->item, nullptr);
}

struct Fixture : ::testing::Test {
  keytest::KeyFolder folder;  // system root; the data folder is the working directory
  TestModel test;
  std::optional<ovextest::LogCapture> log;

  void SetUp() override {
    PortabilityClockHooks hooks{MonoMs, WallMs, nullptr};
    Portability_SetClockHooks(&hooks);
    g_Mono = 10000000;
    g_Wall = 1700000000000ull;
    log.emplace();
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(Scheduler_Initialize(), 0);
    OwnerTrust_Authorize_ResetDenialLog();
    OwnerTrust_Rights_GroupsDispose();
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    ASSERT_GE(TimeSeriesRegistry_Initialize(), 0);
    StartManager();
  }
  void TearDown() override {
    VirtualManager_Dispose();
    TimeSeriesRegistry_Dispose();
    OwnerTrust_Dispose();
    OwnerTrust_Rights_GroupsDispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    log.reset();
    Portability_SetClockHooks(nullptr);
  }
  // Starts the manager (no cloud: the sessions fail, the rest runs) and registers "TEST".
  void StartManager(bool keepsData = false) {
    ASSERT_EQ(VirtualManager_Initialize(), -1);  // no cloud network: no remote-point session
    ASSERT_NE(g_VirtualManager, nullptr);
    test.model = VirtualManager_RegisterModel(&test, "device", "TEST", "Test model");
    ASSERT_NE(test.model, nullptr);
    test.model->create = TestCreate;
    test.model->destroy = TestDestroy;
    test.model->reset = TestReset;
    test.model->keepsData = keepsData ? 1 : 0;
  }
  void RestartManager(bool keepsData = false) {
    VirtualManager_Dispose();
    test.calls.clear();
    StartManager(keepsData);
  }
  // A device of the test model with these point descriptions.
  VirtualDevice* Make(const std::string& id, const std::string& points, const std::string& extra = "") {
    json_t* description = J("{\"id\": \"" + id + "\", \"name\": \"dev-" + id.substr(0, 4) +
                            "\", \"model\": \"TEST\", \"data\": {\"points\": " + points + "}" + extra + "}");
    VirtualDevice* device = nullptr;
    EXPECT_EQ(VirtualManager_CreateDevice("TEST", description, &device), 0);
    json_decref(description);
    return device;
  }
  static VirtualPoint* P(VirtualDevice* device, const char* name) {
    VirtualPoint* point = nullptr;
    EXPECT_EQ(VirtualDevice_GetPoint(device, name, &point), 0) << name;
    return point;
  }
  // Manager work steps, each after ms of both clocks.
  static void Run(int steps, uint64_t ms) {
    for (int i = 0; i < steps; i++) {
      Advance(ms);
      VirtualManager_Work(g_Mono);
    }
  }
};

// The fixture with a core session on a lone device: the manager's JSON session
// is spawned from it through the core's calls, so value events are sent.
inline wComSession* g_Core = nullptr;
inline int SpawnFromCore(const ComValue* channel, const char* type, wComSession** out) {
  return wComSession_Spawn(g_Core, type, nullptr, channel, nullptr, out);
}
inline void UnspawnFromCore(wComSession* session) { wComSession_Unspawn(g_Core, session); }

struct CoreFixture : Fixture {
  wComTransport transport;
  wComDevice* device = nullptr;
  void SetUp() override {
    Fixture::SetUp();
    VirtualManager_Dispose();
    wComTransport_Initialize(&transport);
    uint8_t id[16], remote[16];
    memset(id, 0xD0, 16);
    memset(remote, 0xEE, 16);
    ComValue deviceId, none, peer, core;
    ComValue_SetUUID(&deviceId, id);
    ComValue_SetUUID(&peer, remote);
    ComValue_Clear(&none);
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &deviceId, &none, &device), 0);
    ComValue_Parse("STRING(Core)", &core);
    ASSERT_EQ(wComDevice_CreateSession(device, nullptr, &core, nullptr, &peer, &g_Core), 0);
    g_CoreCalls.spawnSession = SpawnFromCore;
    g_CoreCalls.unSpawnSession = UnspawnFromCore;
    StartManager();
    ASSERT_NE(g_VirtualManager->jsonSession, nullptr);
  }
  void TearDown() override {
    VirtualManager_Dispose();
    g_CoreCalls = CoreCalls{};
    wComDevice_DestroySession(device, g_Core);
    g_Core = nullptr;
    wComTransport_Dispose(&transport);
    Fixture::TearDown();
  }
};

inline const char* kDevA = "6f766578-0d00-4000-8000-00000000000a";
inline const char* kDevB = "6f766578-0d00-4000-8000-00000000000b";

// A request as the session hands it to a handler: decrypted, with the method
// (NULL: none) and, when given, a validated signer.
inline void CraftRequest(ComMessage* m, const char* method, const uuid* signer) {
  ComMessage_Clear(m);
  m->type = ComMessage_Type_Request;
  if (method) ComMessage_SetMethodString(m, method);
  if (signer) {
    memcpy(m->signer, signer->bytes, 16);
    m->cryptography.RSA_Validated = 1;
  }
  m->cryptography.AES_Decrypted = 1;
}

inline ComValue V(const char* text) {
  ComValue v;
  ComValue_Clear(&v);
  EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
  return v;
}
inline std::string T(const ComValue& v) { return ComValue_ToString(&v); }

}  // namespace vdtest
