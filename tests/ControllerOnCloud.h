// The controller's own start and stop in this process (OvexController_Init and
// OvexController_Dispose) with its router an ovex-cloud on loopback, and the
// web-API stand-in (tools/webapi over HTTPS) started before it, its CA trusted.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "CoreOnCloud.h"
#include "OvexController.h"
#include "WebApiTest.h"
#include "portability.h"
#include "wCom/IP/TLSClient.h"

class ControllerOnCloud : public CoreOnCloud {
 protected:
  explicit ControllerOnCloud(uint8_t macLast) : CoreOnCloud(macLast) {}
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_ / "webapi").c_str(), 0700), 0);
    ASSERT_EQ(api_.Start(dir_ / "webapi", InitialScenario()), "");
    CoreOnCloud::SetUp();
    g_SystemTimeMS_IsSet = 1;  // the wall clock of the test machine counts as set
  }
  void TearDown() override {
    CoreOnCloud::TearDown();
    api_.Stop();
  }
  // The stand-in's scenario at its start.
  virtual std::string InitialScenario() { return "{}"; }
  // What a test does right before the start and right before the stop.
  virtual void BeforeStart() {}
  virtual void BeforeStop() {}
  int StartCore() override {
    setenv("OVEX_MAC_INTERFACE", "lo", 1);
    BeforeStart();
    int rc = OvexController_Init();
    started_ = rc == 0;
    TLSClient_SetDefaultCABundle(api_.CaBundle().c_str());  // the network clients' start is the program's
    return rc;
  }
  void StopCore() override {
    BeforeStop();
    if (started_) OvexController_Dispose();
    started_ = false;
    g_SystemTimeMS_IsSet = 0;
    TLSClient_SetDefaultCABundle(nullptr);
    unsetenv("OVEX_MAC_INTERFACE");
  }
  // One ovex-owner request as owner n with key k (the owner by default).
  int Ask(const std::string& request, const char* channel, std::string* out, int n = 1, int k = 0) {
    return Request(request, n, k, channel, out, 20000);
  }

  webapitest::WebApi api_;
  bool started_ = false;
};
