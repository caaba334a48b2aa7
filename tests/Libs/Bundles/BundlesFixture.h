// Fixture of the bundle tests: the device manager on a lone device's core
// session, the service registry, the logic, front-panel and MCU services, and
// the bundle registry (Bundles_Initialize), with bundles made by python and
// openssl in the data folder.
#pragma once

#include <string>

#include "../Logics/LogicsTestFixture.h"
#include "BundleMaker.h"
#include "Bundles/Bundles.h"
#include "Bundles/BundlesChannel.h"
#include "Bundles/BundlesInternal.h"
#include "Quellix/Oled/OledService.h"
#include "WasmMcu/WasmMcuScheduler.h"
#include "WasmMcu/WasmMcuService.h"
#include "kite/Client/kiteClient.h"

namespace bundletest {

// A font the front panel accepts: height 8, codes 'A'..'B'.
inline const char* kFontHex = "0308410200000102ffff000301";

// The services that take a bundle's assets, after the device manager and the
// service registry; and their stop with the bundle registry's.
inline void StartBundleServices() {
  ASSERT_EQ(LogicsService_Initialize(), 0);
  ASSERT_EQ(OledService_Initialize(), 0);
  ASSERT_EQ(WasmMcuScheduler_Initialize(), 0);
  ASSERT_EQ(WasmMcuService_Initialize(), 0);
}
inline void StopBundleServices() {
  Bundles_Dispose();
  kiteClient_Dispose();  // every transfer was let go with the bundles and uploads
  WasmMcuService_Dispose();
  WasmMcuScheduler_Dispose();
  OledService_Dispose();
  LogicsService_Dispose();
}

struct BundlesFixture : logics_test::ServiceFixture {
  void SetUp() override {
    ServiceFixture::SetUp();
    StartBundleServices();
  }
  void TearDown() override {
    StopBundleServices();
    ServiceFixture::TearDown();
  }
  ComPublicKey* Master() {
    int result = 0;
    char id[37];
    master_ = Bundles_LoadMasterKey(&result, id);
    return master_;
  }
  ~BundlesFixture() override { ComPublicKey_DisposePtr(&master_); }
  static int PageCount() { return g_OledService ? (int)g_OledService->pages.count : -1; }
  static int FontCount() { return g_OledService ? (int)g_OledService->fonts.count : -1; }
  ComPublicKey* master_ = nullptr;
};

}  // namespace bundletest
