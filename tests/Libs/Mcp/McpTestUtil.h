// The tool-server fixture: the device fixture with an owned device (owner 1,
// key 0), the registry with the service "MCP" running, an injected network id
// and wall clock, and manifests signed by tests/Libs/Mcp/mcp_sign.py.
#pragma once

#include <fstream>

#include "CoreCalls.h"
#include "Mcp/McpManifest.h"
#include "Mcp/McpService.h"
#include "Mcp/McpTools.h"
#include "Services/Services.h"
#include "VirtualDeviceTestUtil.h"
// After the test framework, which the owner keys use.
#include "../OwnerTrust/OwnerTestKeys.h"

namespace mcptest {

using namespace vdtest;
using namespace ownertest;

inline const char* kNetwork = "6f766578-0e00-4000-8000-0000000000aa";
inline const char* kOther = "6f766578-0e00-4000-8000-0000000000bb";
inline const char* kManifest = "6f766578-0e00-4000-8000-000000000001";
inline ComValue g_NetworkValue;
inline const ComValue* NetworkId() { return &g_NetworkValue; }
inline const char* DeviceName() { return "Lab"; }

inline std::string Secret(int n) {
  char text[65];
  snprintf(text, sizeof text, "%064x", n * 7919);
  return text;
}

struct Token {
  std::string token, hash;
};
inline Token MakeToken(const std::string& manifestId, const std::string& secret) {
  ovextest::ProcessResult r =
      ovextest::RunProcess({"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Mcp/mcp_sign.py", "token",
                            manifestId, secret});
  EXPECT_EQ(r.status, 0);
  Token t;
  size_t space = r.out.find(' ');
  t.token = r.out.substr(0, space);
  t.hash = r.out.substr(space + 1, 64);
  return t;
}

// A manifest body (without signature) made signed with owner key k.
inline std::string Sign(const std::string& manifest, int k, std::vector<std::string> extra = {}) {
  {
    std::ofstream("manifest.json") << manifest;
  }
  std::vector<std::string> args{"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Mcp/mcp_sign.py", "sign",
                                Key(k).pem, "manifest.json"};
  args.insert(args.end(), extra.begin(), extra.end());
  ovextest::ProcessResult r = ovextest::RunProcess(args, true);
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

// The manifest text: id, version, sites (JSON array text) and tokens (JSON array text).
inline std::string Manifest(const std::string& id, int version, const std::string& sites, const std::string& tokens,
                            int signer = 1) {
  return "{\"v\":1,\"manifestId\":\"" + id + "\",\"version\":" + std::to_string(version) + ",\"signerId\":\"" +
         OwnerId(signer).text + "\",\"sites\":" + sites + ",\"tokens\":" + tokens + "}";
}
inline std::string HomeSites() { return std::string("[{\"name\":\"home\",\"network\":\"") + kNetwork + "\"}]"; }

struct McpFixture : Fixture {
  Token rw, ro, exp;
  void SetUp() override {
    Fixture::SetUp();
    Cert pending = OwnerCert(1, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    Cert verified = OwnerCert(1, 0, true);
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
    uuid network;
    uuid_Parse(&network, kNetwork);
    ComValue_SetUUID(&g_NetworkValue, network.bytes);
    g_CoreCalls.networkId = NetworkId;
    g_CoreCalls.deviceName = DeviceName;
    g_SystemTimeMS_IsSet = 1;
    McpManifest_Reset();
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    ASSERT_EQ(McpService_Initialize(), 0);
    ASSERT_EQ(Service_Start(g_McpService->service), 0);
    rw = MakeToken(kManifest, Secret(1));
    ro = MakeToken(kManifest, Secret(2));
    exp = MakeToken(kManifest, Secret(3));
  }
  void TearDown() override {
    McpService_Dispose();
    Services_DisposeGlobal();
    g_CoreCalls = CoreCalls{};
    g_SystemTimeMS_IsSet = 0;
    McpManifest_Reset();
    Fixture::TearDown();
  }
  std::string Tokens(uint64_t expiry) const {
    return "[{\"hash\":\"" + rw.hash + "\",\"scope\":3,\"label\":\"rw\"},{\"hash\":\"" + ro.hash +
           "\",\"scope\":1},{\"hash\":\"" + exp.hash + "\",\"scope\":3,\"expiresAt\":" + std::to_string(expiry) + "}]";
  }
  std::string Home(int version = 4, int key = 0) {
    return Sign(Manifest(kManifest, version, HomeSites(), Tokens(g_Wall / 1000 + 3600)), key);
  }
  // One request: its code and reply as compact sorted text.
  int Ask(const std::string& body, std::string* reply = nullptr, const char* method = "mcp", int signer = 0) {
    ComMessage m;
    uuid id = OwnerId(signer);
    CraftRequest(&m, method, signer ? &id : nullptr);
    json_t* request = J(body);
    json_t* answer = nullptr;
    int rc = McpService_Received(g_McpService, &m, request, &answer, g_Mono);
    json_decref(request);
    if (reply) *reply = answer ? Dump(answer) : "<none>";
    json_decref(answer);
    return rc;
  }
  static std::string Envelope(const std::string& token, int version, const std::string& rpc,
                              const std::string& manifest = "") {
    return "{\"v\":2,\"token\":\"" + token + "\",\"manifestVersion\":" + std::to_string(version) + ",\"rpc\":" + rpc +
           (manifest.empty() ? "" : ",\"manifest\":" + manifest) + "}";
  }
  static std::string Rpc(const std::string& method, const std::string& params = "{}", const std::string& id = "1") {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method + "\",\"params\":" + params + "}";
  }
};

}  // namespace mcptest
