// The controller's start-up and its streaming and shell sessions end to end
// through the local cloud, in this process: a first start makes the wrap key,
// the key files and an owner record naming the test's owner; they move to the
// card, and the second start migrates them back into /etc and adds the keep
// lines. Then ovex-owner (started by pid) reads "STRING(OLog)" and
// "STRING(Progress)" and keeps its encrypted child open to print what is
// pushed, sets the log level and runs a command on "STRING(BASH)"; a stranger
// gets -403 on each. The shell is the test's own script, never a real one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CloudTest.h"
#include "Libs/OwnerTrust/OwnerTestKeys.h"
#include "Libs/wCom/Client/AuthTestKeys.h"
#include "Linux/Args.h"
#include "OLog/OLog.h"
#include "OLog/OLog_Sink_WCom.h"
#include "OvexController.h"
#include "OvexCore.h"
#include "OwnerTrust/OwnerTrust.h"
#include "ProcessRun.h"
#include "Progress/Progress.h"
#include "TestSupport.h"

namespace {

enum class Who { Owner, Stranger };

class ControllerSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    OLog_Initialize();
    OLog_Sink_WCom_Initialize(0);
    setenv("OVEX_MAC_INTERFACE", "lo", 1);
    ASSERT_TRUE(cloud_.Launch(dir_ / "cloud.out"));
    cloudtest::ArgsForLocalRouter(cloud_.port);
    for (const char* folder : {"/mnt", "/mnt/Ovex", "/mnt/Ovex/certs", "/bin"})
      mkdir(folder_.sys(folder).c_str(), 0755);
    ovextest::WriteFile(folder_.sys("/bin/sh"),
                        "#!/usr/bin/python3\nimport sys\nprint('shell of the test: ' + sys.argv[2])\n");
    chmod(folder_.sys("/bin/sh").c_str(), 0755);
  }
  void TearDown() override {
    if (started_) Stop();
    Args_Dispose();
    cloud_.Stop();
    OLog_Shutdown();
    unsetenv("OVEX_MAC_INTERFACE");
  }
  void Start() {
    ASSERT_EQ(OvexController_Init(), 0);
    started_ = true;
    id_ = ComID_ToString(&g_OvexCore.deviceId);
    uuid network;
    ASSERT_EQ(ComValue_ToUUID(&g_OvexCore.networkId, &network), 0);
    network_ = network.text;
  }
  void Stop() {
    OvexController_Dispose();
    memset(&g_OvexCore, 0, sizeof g_OvexCore);
    started_ = false;
  }
  bool Run(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 2) {
      if (each_ && waited % 200 == 0) each_();
      OvexCore_Work();
      if (done()) return true;
      usleep(2000);
    }
    return false;
  }
  // One ovex-owner request on a channel; its exit status, its output in *out.
  int Owner(const char* channel, const std::string& request, Who who, std::string* out, int listenMs = 0) {
    uuid id = ownertest::OwnerId(who == Who::Owner ? 1 : 61);
    std::vector<std::string> args = {cloudtest::Tool("ovex-owner"), "request", "--port", std::to_string(cloud_.port),
                                     "--network", network_, "--to", id_, "--unverified", "--channel", "NONE()",
                                     "--request-channel", channel,
                                     "--id", id.text, "--key", ownertest::Key(who == Who::Owner ? 0 : 2).privateDer,
                                     "--request", request, "--timeout", "5000"};
    if (listenMs) {
      args.push_back("--listen");
      args.push_back(std::to_string(listenMs));
    }
    cloudtest::Process owner;
    std::string path = dir_ / ("owner-" + std::to_string(++runs_) + ".out");
    if (!owner.Start(args, path)) return -1;
    int status = -1;
    Run([&] { return (status = owner.Wait(0)) >= 0; }, 60000);
    *out = owner.Output();
    lastOutput_ = path;
    return status;
  }
  // python3 over ovex-owner's output: strict UTF-8, one JSON object per line.
  std::string Python(const std::string& program, const std::string& file) {
    ovextest::ProcessResult r = ovextest::RunProcess({"/usr/bin/python3", "-c", program, file}, true);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }

  keytest::KeyFolder folder_;  // data folder and system root of the device
  ovextest::TempDir dir_{false};
  ovextest::ScopedTimeZone tz_{getenv("TZ")};
  cloudtest::Cloud cloud_;
  std::string id_, network_, lastOutput_;
  std::function<void()> each_;  // every 200 ms of Run
  bool started_ = false;
  int runs_ = 0;
};

TEST_F(ControllerSessions, MigratedOwnerStreamsLogsAndProgressAndRunsTheShell) {
  // The first start: a key pair, the wrap key and the owner record in /etc.
  Start();
  ownertest::Cert pending = ownertest::OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
  ownertest::Cert verified = ownertest::OwnerCert(1, 0, true);
  ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
  std::string id = id_;
  Stop();
  // An older installation kept them on the card.
  std::vector<std::pair<std::string, std::string>> moved = {
      {"/etc/wrap.key", "/mnt/Ovex/" + id + ".key"},
      {"/etc/ovex/certs/" + id + ".private", "/mnt/Ovex/certs/" + id + ".private"},
      {"/etc/ovex/certs/" + id + ".public", "/mnt/Ovex/certs/" + id + ".public"},
      {"/etc/ovex/owner.trust", "/mnt/Ovex/owner.trust"},
  };
  for (const auto& m : moved) ASSERT_EQ(rename(folder_.sys(m.first).c_str(), folder_.sys(m.second).c_str()), 0) << m.first;
  unlink(folder_.sys("/etc/ovex/owner.trust.bak").c_str());
  unlink(folder_.sys("/etc/sysupgrade.conf").c_str());

  // The second start migrates them and knows its owner again.
  Start();
  EXPECT_EQ(id_, id);
  for (const auto& m : moved) {
    EXPECT_EQ(ovextest::RunProcess({"/usr/bin/cmp", folder_.sys(m.first), folder_.sys(m.second)}).status, 0)
        << m.first;
  }
  EXPECT_EQ(ovextest::ReadFile(folder_.sys("/etc/sysupgrade.conf")), "/etc/ovex/\n/etc/wrap.key\n");
  EXPECT_EQ(OwnerTrust_GetState(), 2);
  uuid stranger = ownertest::OwnerId(61);
  authtest::WriteCert(stranger.text, authtest::CertRecord(stranger, ownertest::Key(2).publicBytes, 2, true));
  ASSERT_TRUE(Run([&] { return cloud_.Output().find(id_) != std::string::npos; }, 30000)) << cloud_.Output();

  // The log stream: kept lines, then new ones (one with a broken UTF-8
  // sequence every 200 ms), each strictly UTF-8 with '?' for the broken bytes;
  // every line from the first kept one on arrives, in order, none twice.
  std::string out;
  int logged = 0;
  each_ = [&] { OLOG_WRN("Test", "new line %d with a broken sequence \xC3( here", ++logged); };
  ASSERT_EQ(Owner("STRING(OLog)", R"({"method": "read"})", Who::Owner, &out, 3000), 0) << out;
  each_ = nullptr;
  std::string checked = Python(
      "import json, sys\n"
      "lines = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8', errors='strict')]\n"
      "data = [l['data'] for l in lines if 'code' in l and 'data' in l][0]\n"
      "pushed = [l['body'] for l in lines if l.get('push') == 'line']\n"
      "seqs = [p['seq'] for p in pushed]\n"
      "assert seqs and seqs == list(range(data['first'], seqs[-1] + 1)) and seqs[-1] + 1 >= data['next'], seqs\n"
      "print(len(pushed), any('broken sequence ?( here' in p['line'] for p in pushed))\n",
      lastOutput_);
  EXPECT_NE(checked.find(" True"), std::string::npos) << checked << out;
  // The level, persisted in config.json.
  ASSERT_EQ(Owner("STRING(OLog)", R"({"method": "level", "level": "ERR"})", Who::Owner, &out), 0) << out;
  EXPECT_EQ(OLog_GetGlobalLevel(), OLOG_LEVEL_ERR);
  EXPECT_EQ(Python("import json, sys; print(json.load(open(sys.argv[1]))['log']['level'])",
                   folder_.data("config.json")),
            "ERR\n");
  // The shell.
  ASSERT_EQ(Owner("STRING(BASH)", R"({"method": "run", "cmd": "uptime"})", Who::Owner, &out), 0) << out;
  EXPECT_NE(out.find(R"("output":"shell of the test: uptime\n")"), std::string::npos) << out;
  // Progress: "update" pushes after "read" (an unchanged table every 5000 ms).
  uint32_t operation = Progress_Begin("Test", "end to end");
  ASSERT_EQ(Owner("STRING(Progress)", R"({"method": "read"})", Who::Owner, &out, 6000), 0) << out;
  EXPECT_NE(out.find(R"({"push":"update","body":{"generation":)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("task":"end to end")"), std::string::npos) << out;
  Progress_End(&operation);

  // A stranger gets -403 on each.
  struct Row {
    const char* channel;
    const char* request;
  } refused[] = {
      {"STRING(OLog)", R"({"method": "read"})"},
      {"STRING(OLog)", R"({"method": "level", "level": "WRN"})"},
      {"STRING(BASH)", R"({"method": "run", "cmd": "uptime"})"},
      {"STRING(Progress)", R"({"method": "read"})"},
  };
  for (const Row& r : refused) {
    EXPECT_EQ(Owner(r.channel, r.request, Who::Stranger, &out), 3) << r.channel << " " << r.request << out;
    EXPECT_NE(out.find(R"("code":-403)"), std::string::npos) << r.channel << " " << r.request << out;
  }
  EXPECT_EQ(OLog_GetGlobalLevel(), OLOG_LEVEL_ERR);
}

}  // namespace
