// The core in the test process with its router set to an ovex-cloud on loopback,
// owner 1 pinned as the verified owner (unless the test says no) and the
// certificate of owner 61 (no owner) known to the device; ovex-owner requests
// (started by pid) through the cloud.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "CloudTest.h"
#include "Libs/OwnerTrust/OwnerTestKeys.h"
#include "Libs/wCom/Client/AuthTestKeys.h"
#include "Linux/Args.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "OwnerTrust/OwnerTrust.h"
#include "TestSupport.h"

class CoreOnCloud : public ::testing::Test {
 protected:
  explicit CoreOnCloud(uint8_t macLast) : mac_{0x02, 0x11, 0x22, 0x33, 0x44, macLast} {}

  void SetUp() override {
    OLog_Initialize();
    ASSERT_TRUE(cloud_.Launch(dir_ / "cloud.out", CloudOptions()));
    cloudtest::ArgsForLocalRouter(cloud_.port);
    ASSERT_EQ(StartCore(), 0);
    if (PinsOwner()) {
      ownertest::Cert pending = ownertest::OwnerCert(1, 0, false);
      ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
      ownertest::Cert verified = ownertest::OwnerCert(1, 0, true);
      ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
    }
    id_ = ComID_ToString(&g_OvexCore.deviceId);
    uuid network;
    ASSERT_EQ(ComValue_ToUUID(&g_OvexCore.networkId, &network), 0);
    network_ = network.text;
    // The stranger's certificate is known to the device (as after a "GetKey"),
    // so its signatures validate; it is no owner.
    uuid stranger = ownertest::OwnerId(61);
    authtest::WriteCert(stranger.text, authtest::CertRecord(stranger, ownertest::Key(2).publicBytes, 2, true));
    // The device is on the router once the cloud reports its id.
    ASSERT_TRUE(Run([&] { return cloud_.Output().find(id_) != std::string::npos; }, 30000)) << cloud_.Output();
  }
  void TearDown() override {
    StopCore();
    memset(&g_OvexCore, 0, sizeof g_OvexCore);
    Args_Dispose();
    cloud_.Stop();
    OLog_Shutdown();
  }
  // A new owner's 2048-bit key made by OpenSSL and its master-signed twin in
  // dir_/twin.cert, for the auth server to hold (CloudOptions "--cert"): the
  // cloud sync finds it through "GetPublicKey".
  keytest::OpensslKey TwinOwnerKey(const std::string& name, const uuid& owner, const char* mail) {
    keytest::OpensslKey key = keytest::MakeOpensslKey(dir_.path(), name, 2048);
    keytest::CertFields f;
    memcpy(f.id, owner.bytes, 16);
    f.mail = mail;
    f.der = key.publicBytes;
    keytest::WriteBytes(dir_ / "twin.cert", keytest::MasterSigned(keytest::BuildCert(f)));
    return key;
  }
  // Options of ovex-cloud beyond its defaults (a certificate its auth server holds, say).
  virtual std::vector<std::string> CloudOptions() { return {}; }
  // Owner 1 pinned as the verified owner at the start; a test of an unowned device says no.
  virtual bool PinsOwner() { return true; }
  // The core alone by default; a test of the whole controller starts and stops that instead.
  virtual int StartCore() { return OvexCore_Init(mac_, "OvexController"); }
  virtual void StopCore() { OvexCore_Dispose(); }
  // What a test runs after each core pass.
  virtual void AfterPass() {}
  // Core passes until done() or the time limit.
  bool Run(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 2) {
      OvexCore_Work();
      AfterPass();
      if (done()) return true;
      usleep(2000);
    }
    return false;
  }
  // One ovex-owner request on a channel, signed as owner number n with key k:
  // its exit status (0 code 0, 3 another code, 1 no session), its output in *out.
  int Request(const std::string& request, int n, int k, const char* channel, std::string* out, int timeoutMs = 5000) {
    return RunOwner({"request", "--channel", channel, "--request", request}, n, k, out, timeoutMs);
  }
  // One ovex-owner run of a command (with its own arguments) as owner number n
  // with key k, the core working meanwhile. A run whose request never left (no
  // answer even to "PubKey", or no encrypted session) goes once more: on a loaded
  // machine an answer can expire in a queue.
  int RunOwner(const std::vector<std::string>& command, int n, int k, std::string* out, int timeoutMs = 5000) {
    // Under the cross runs' emulator the device and the owner both run many times
    // slower: a key exchange alone can take longer than a native request.
    if (ovextest::Emulator()) timeoutMs *= 4;
    uuid id = ownertest::OwnerId(n);
    std::vector<std::string> args = {cloudtest::Tool("ovex-owner")};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<std::string> common = {"--port", std::to_string(cloud_.port), "--network", network_, "--to", id_,
                                       "--unverified", "--id", id.text, "--key", ownertest::Key(k).privateDer,
                                       "--timeout", std::to_string(timeoutMs)};
    args.insert(args.end(), common.begin(), common.end());
    int status = -1;
    for (int attempt = 0; attempt < 2; attempt++) {
      cloudtest::Process owner;
      std::string path = dir_ / ("owner-" + std::to_string(++runs_) + ".out");
      if (!owner.Start(args, path)) return -1;
      status = -1;
      Run([&] { return (status = owner.Wait(0)) >= 0; }, timeoutMs * 3 + 60000);
      *out = owner.Output();
      // Nothing reached the device's channel either when its encrypted session never opened.
      bool unsent = out->find("{\"code\"") == std::string::npos || out->find("\"encrypted\":false") != std::string::npos;
      if (status != 1 || !unsent) break;
    }
    return status;
  }

  uint8_t mac_[6];
  keytest::KeyFolder folder_;  // data folder and system root of the device
  ovextest::TempDir dir_{false};
  ovextest::ScopedTimeZone tz_{getenv("TZ")};
  cloudtest::Cloud cloud_;
  std::string id_, network_;
  int runs_ = 0;
};
