// Fixture of the service tests: the device manager's fixture with a core
// session on a lone device (tests/Libs/VirtualDevice), the real service
// registry, and the "Logics" service; python3's json reads the device files.
#pragma once

#include <sys/stat.h>

#include <string>

#include "../VirtualDevice/VirtualDeviceTestUtil.h"
// After the test framework, which the owner records use.
#include "../OwnerTrust/OwnerTestKeys.h"
#include "Logics/LogicsService.h"
#include "ProcessRun.h"
#include "Services/Services.h"
#include "WAllocator.h"

namespace logics_test {

using namespace vdtest;

inline int HasSession() { return 1; }

struct ServiceFixture : CoreFixture {
  void SetUp() override {
    CoreFixture::SetUp();
    g_CoreCalls.hasCoreSession = HasSession;
    ASSERT_EQ(Services_InitializeGlobal(), 0);
  }
  void TearDown() override {
    WAllocator_SetHooks(nullptr);
    Services_DisposeGlobal();
    LogicsService_Dispose();
    CoreFixture::TearDown();
  }
  static Logics* Engine() { return g_LogicsService ? g_LogicsService->engine : nullptr; }
  // Registers the program text under id: the service's code.
  static int Register(const std::string& id, const std::string& program, const char* name = "prog") {
    json_t* json = J(program);
    int rc = LogicsService_RegisterLogic(id.c_str(), name, json);
    json_decref(json);
    return rc;
  }
  static VirtualDevice* Device(const std::string& id) {
    VirtualDevice* device = nullptr;
    VirtualManager_GetDeviceByID(id.c_str(), &device);
    return device;
  }
  // A python3 expression over the parsed file: its printed value.
  static std::string Py(const std::string& path, const std::string& expression) {
    ovextest::ProcessResult r = ovextest::RunProcess(
        {"/usr/bin/python3", "-c", "import json,sys\nf=json.load(open(sys.argv[1]))\nprint(" + expression + ")", path},
        true);
    EXPECT_EQ(r.status, 0) << r.out;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  // A decrypted request from owner id who (0: nobody signed it).
  static ComMessage Request(int who, const char* method) {
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_Request;
    if (method) ComMessage_SetMethodString(&m, method);
    if (who) {
      uuid signer = ownertest::OwnerId(who);
      memcpy(m.signer, signer.bytes, 16);
      m.cryptography.RSA_Validated = 1;
    }
    m.cryptography.AES_Decrypted = 1;
    return m;
  }
  // One request to the session: its code and the reply data as compact text ("<none>").
  static int Ask(int who, const char* method, const std::string& body, std::string* reply = nullptr) {
    ComMessage m = Request(who, method);
    json_t* request = body.empty() ? nullptr : J(body);
    json_t* answer = nullptr;
    int rc = Logics_JSONMessageReceived(Engine(), &m, request, &answer, g_Mono);
    json_decref(request);
    if (reply) *reply = answer ? Dump(answer) : "<none>";
    json_decref(answer);
    return rc;
  }
  void Own(int owner) {
    ownertest::Cert pending = ownertest::OwnerCert(owner, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    ownertest::Cert verified = ownertest::OwnerCert(owner, 0, true);
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
    ASSERT_EQ(OwnerTrust_GetState(), 2);
  }
};

inline const char* kProg = "6f766578-0b00-4000-8000-000000000001";
inline const char* kProg2 = "6f766578-0b00-4000-8000-000000000002";

// A program text with the id and blocks given as JSON array text.
inline std::string ProgramText(const std::string& id, const std::string& blocks) {
  return "{\"version\":3,\"id\":\"" + id + "\",\"name\":\"P\",\"block\":" + blocks + "}";
}

}  // namespace logics_test
