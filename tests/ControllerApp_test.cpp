// The controller application end to end in this process, in a private network
// namespace: OvexController_Init, core passes, OvexController_Dispose, beside
// ovex-cloud on loopback, the board simulator (ovex-board) and the panel
// simulator (ovex-panel) on pseudo-terminals under the system root. The root
// holds a fake /sys/class/gpio (the LEDs 22, 18, 23 and the button 24, pressed
// by writing its value file), the test's /bin/sh (it records how it was started
// and the script it was given; it never runs it), a ROM folder with the
// image the board's bootloader takes, and the first-boot marker.
// Steps: the registry starts "OvexController" and every feature service; the
// board gets the ROM image and the marker goes; a 500 ms press puts a setup code
// on the panel, read from its frame; ovex-enroll claims the device with it
// through the cloud; ovex-owner as the promoted owner lists the services; the
// trigger file /tmp/ovex-factory-reset clears the ownership, resets the board's
// EEPROM and hands the written script to the test shell; then the disposal.
#include <gtest/gtest.h>
#include <jansson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "ControllerOnCloud.h"
#include "FactoryReset.h"
#include "FactoryResetMcu.h"
#include "Hardware/Hardware.h"
#include "Libs/Hardware/BoardPeers.h"
#include "Libs/wCom/PrivateNetwork.h"
#include "McuInstall.h"
#include "OwnerTrust/OwnerTrust_CloudSync.h"
#include "OwnerTrust/OwnerTrust_EnrollSession.h"
#include "PanelCode.h"
#include "ProcessRun.h"
#include "Quellix/Bootloader/QuellixBootloaderClient.h"
#include "RecordingShell.h"
#include "Services/Services.h"

namespace {

const char* kMail = "installer@example.org";
const char* kRom = "/usr/lib/ovex/firmware/OVX-IO_v3_production_13.tfw";

// The registry after the start slot: the controller first, then the feature
// services in their start order, each with its enabled-by-default flag.
struct Expected {
  const char* name;
  bool enabled;
};
const Expected kServices[] = {
    {"OvexController", true}, {"Hardware", true},  {"Calendar", true},      {"BOS", true},
    {"Logics", true},         {"Oled", true},      {"WasmMcu", true},       {"Spotprice", false},
    {"Weather", false},       {"Snapshots", false}, {"Metrics", false},     {"Report", false},
    {"Notification", false},  {"MCP", false},      {"Modbus", true},        {"Shelly", true},
};

// Every line the controller logs, as "<tag>: <text>".
std::mutex g_LogLock;
std::vector<std::string> g_Log;
void CaptureLine(OLogSink*, const OLogRecord* r) {
  std::lock_guard<std::mutex> lock(g_LogLock);
  g_Log.push_back(std::string(r->tag ? r->tag : "") + ": " + (r->text ? r->text : ""));
}
OLogSink g_Capture = {"capture", 0, CaptureLine, nullptr, nullptr};

// The captured lines holding the text, one per line.
std::string Logged(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_LogLock);
  std::string found;
  for (const std::string& line : g_Log)
    if (line.find(text) != std::string::npos) found += line + "\n";
  return found;
}

class ControllerApp : public ControllerOnCloud {
 protected:
  ControllerApp() : ControllerOnCloud(0x52) {
    key_ = TwinOwnerKey("installer", owner_, kMail);
  }
  std::vector<std::string> CloudOptions() override { return {"--cert", dir_ / "twin.cert"}; }
  bool PinsOwner() override { return false; }

  void SetUp() override {
    ASSERT_TRUE(ovextest::InPrivateNetwork());
    LayRoot();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(board_.Start(OVEX_BOARD_PROGRAM, folder_.sys("/dev/ttyUSB4"), dir_ / "board.sock",
                             {"--image", folder_.sys(kRom)}, dir_ / "board.out"))
        << ovextest::ReadFile(dir_ / "board.out");
    panel_ = ovextest::SpawnProcess(ovextest::WithEmulator({OVEX_PANEL_PROGRAM, "--link", folder_.sys("/dev/ttyUSB3"),
                                                            "--control", panelControl_, "--folder", dir_.path()}),
                                    dir_ / "panel.out");
    ASSERT_GT(panel_, 0);
    for (int i = 0; i < 2000 && !ovextest::FileExists(panelControl_); i++) usleep(10000);
    ASSERT_TRUE(ovextest::FileExists(panelControl_)) << ovextest::ReadFile(dir_ / "panel.out");
    OwnerTrustCloudSyncTiming quick = {500, 200, 3000};
    OwnerTrust_CloudSync_SetTiming(&quick);
    ControllerOnCloud::SetUp();
  }
  void TearDown() override {
    ControllerOnCloud::TearDown();
    OwnerTrust_CloudSync_SetTiming(nullptr);
    if (panel_ > 0) {
      kill(panel_, SIGTERM);
      int status;
      waitpid(panel_, &status, 0);
    }
    board_.Stop();
  }
  void BeforeStart() override {
    // DNS and NTP at loopback ports where nobody answers.
    for (const char* name : {"dns-server", "ntp-server"}) Args_Add(name, "127.0.0.1");
    for (const char* name : {"dns-port", "ntp-port"}) Args_Add(name, "9");
    g_Log.clear();
    OLog_SetGlobalLevel(0);
    OLog_AddSink(&g_Capture);
  }
  // The fake GPIO tree, the test shell, the ROM folder, the marker, /dev and /tmp.
  void LayRoot() {
    for (const char* d : {"/sys", "/sys/class", "/sys/class/gpio", "/bin", "/dev", "/tmp", "/usr", "/usr/lib",
                          "/usr/lib/ovex", "/usr/lib/ovex/firmware"})
      ASSERT_EQ(mkdir(folder_.sys(d).c_str(), 0755), 0) << d;
    ovextest::WriteFile(folder_.sys("/sys/class/gpio/export"), "");
    for (int gpio : {18, 22, 23, 24}) {
      std::string line = "/sys/class/gpio/gpio" + std::to_string(gpio);
      ASSERT_EQ(mkdir(folder_.sys(line).c_str(), 0755), 0);
      for (const char* attribute : {"/direction", "/active_low"})
        ovextest::WriteFile(folder_.sys(line + attribute), "");
      ovextest::WriteFile(folder_.sys(line + "/value"), "0");
    }
    ASSERT_EQ(mkdir(records_.c_str(), 0700), 0);
    ovextest::WriteFile(folder_.sys("/bin/sh"), ovextest::RecordingShell(records_));
    ASSERT_EQ(chmod(folder_.sys("/bin/sh").c_str(), 0755), 0);
    ASSERT_EQ(boardtest::MakeImage(folder_.sys(kRom), 13), "");
    ovextest::WriteFile(folder_.sys(MCUINSTALL_MARKER), "");
  }
  std::string Value(int gpio) { return folder_.sys("/sys/class/gpio/gpio" + std::to_string(gpio) + "/value"); }
  std::string Gpio(int gpio) { return ovextest::ReadFile(Value(gpio)); }
  // Core passes for ms of monotonic time.
  void RunFor(uint64_t ms) {
    uint64_t end = SystemMonotonicMS(nullptr) + ms;
    Run([&] { return SystemMonotonicMS(nullptr) >= end; }, (int)ms * 10);
  }

  // One run of a tool (ovex-enroll, ovex-owner) with the core working; its exit status, its output in *out.
  int Tool(std::vector<std::string> args, std::string* out) {
    cloudtest::Process tool;
    if (!tool.Start(args, dir_ / ("tool-" + std::to_string(++runs_) + ".out"))) return -1;
    int status = -1;
    Run([&] { return (status = tool.Wait(0)) >= 0; }, 120000);
    *out = tool.Output();
    return status;
  }
  // The names of the registry's services and their running flags, in its order.
  std::vector<std::string> Registry() {
    std::vector<std::string> names;
    LinkedList* list = Services_GetList();
    for (LinkedListNode* n = list ? list->first : nullptr; n; n = n->next) {
      Service* s = static_cast<Service*>(n->item);
      names.push_back(std::string(s->name) + (s->running ? " running" : ""));
    }
    return names;
  }
  std::vector<std::string> ExpectedRegistry() {
    std::vector<std::string> names;
    for (const Expected& e : kServices) names.push_back(std::string(e.name) + (e.enabled ? " running" : ""));
    return names;
  }

  uuid owner_ = ownertest::OwnerId(52);
  keytest::OpensslKey key_;
  boardtest::BoardProgram board_;
  pid_t panel_ = -1;
  std::string panelControl_ = dir_ / "panel.sock";
  std::string records_ = dir_ / "shell";
};

TEST_F(ControllerApp, FirstBootEnrolmentOwnerAndFactoryResetOnTheSimulators) {
  // The registry's first rounds start the controller's service, whose start
  // slot registers every feature service; the enabled ones run.
  ASSERT_TRUE(Run([&] { return Registry() == ExpectedRegistry(); }, 30000))
      << ::testing::PrintToString(Registry());

  // The first-boot install: the board runs the ROM image and the marker is gone.
  EXPECT_EQ(board_.Ask("firmware"), "ok 2 7") << "the board runs its own firmware at the start";
  ASSERT_TRUE(Run([&] { return !ovextest::FileExists(folder_.sys(MCUINSTALL_MARKER)); }, 240000))
      << board_.Ask("firmware") << "\n" << board_.Ask("log");
  EXPECT_EQ(board_.Ask("firmware"), "ok 2 13");
  EXPECT_NE(board_.Ask("log").find("Running 13"), std::string::npos) << board_.Ask("log");
  // The bootloader client ends its job (it confirms the restart) and is idle.
  ASSERT_TRUE(Run([&] { return g_Hardware && g_Hardware->updater && g_Hardware->updater->state == QLX_Idle; }, 60000))
      << (g_Hardware && g_Hardware->updater ? QuellixBootloaderClient_State_Str[g_Hardware->updater->state] : "none");

  // A 500 ms press on the button's value file: the window opens and its code
  // shows on the panel.
  EXPECT_EQ(OwnerTrust_GetState(), 0);
  ovextest::WriteFile(Value(24), "1");
  RunFor(500);
  ovextest::WriteFile(Value(24), "0");
  std::string code;
  ASSERT_TRUE(Run([&] { return !(code = paneltest::ReadSetupCode(ovextest::AskLine(panelControl_, "frame"))).empty(); },
                  30000))
      << ovextest::AskLine(panelControl_, "state") << "\n" << ovextest::AskLine(panelControl_, "log");
  EXPECT_EQ(code.size(), 19u) << code;

  // The router knows the device on the code's temporary network once the
  // carrier has sent its first frame there.
  std::string canonical;
  for (char c : code)
    if (c != '-') canonical += c;
  uuid temporary;
  ASSERT_EQ(OwnerTrust_EnrollSession_NetworkIdFromCode(canonical.c_str(), &temporary), 0) << code;
  std::string learnt = "UUID(" + id_ + ") network UUID(" + temporary.text + ")";
  ASSERT_TRUE(Run([&] { return cloud_.Output().find(learnt) != std::string::npos; }, 30000)) << cloud_.Output();
  EXPECT_EQ(Logged(canonical) + Logged(code), "") << "the code is shown on the panel only";
  // ovex-enroll claims the device with the code through the cloud.
  std::string out;
  ASSERT_EQ(Tool({cloudtest::Tool("ovex-enroll"), "--port", std::to_string(cloud_.port), "--timeout", "8000", "--code",
                  code, "--id", owner_.text, "--key", key_.privateDer, "--mail", kMail, "--claim"},
                 &out),
            0)
      << out << cloud_.Output() << Logged("Enroll");
  EXPECT_NE(out.find(std::string(R"("message":"OtClaimAck","status":0,"owner":")") + owner_.text), std::string::npos)
      << out;
  // The cloud sync finds the twin through "GetPublicKey": the owner is verified.
  ASSERT_TRUE(Run([&] { return OwnerTrust_GetState() == 2; }, 90000)) << cloud_.Output();
  EXPECT_NE(cloud_.Output().find(std::string(R"(getpublickey {"from":")") + id_ + R"(","id":")" + owner_.text +
                                 R"(","code":0)"),
            std::string::npos)
      << cloud_.Output();

  // ovex-owner as the new owner lists the registry's services.
  ASSERT_EQ(Tool({cloudtest::Tool("ovex-owner"), "request", "--port", std::to_string(cloud_.port), "--network",
                  network_, "--to", id_, "--unverified", "--id", owner_.text, "--key", key_.privateDer, "--channel",
                  "STRING(Services)", "--request", R"({"method": "list"})", "--timeout", "8000"},
                 &out),
            0)
      << out;
  size_t at = 0;
  for (const Expected& e : kServices) {
    at = out.find(std::string(R"("name":")") + e.name + "\"", at);
    ASSERT_NE(at, std::string::npos) << e.name << " in its place: " << out;
  }

  // The factory-reset trigger file: the ownership goes, the board's EEPROM is
  // reset, and the script is handed to the test shell.
  std::string trigger = folder_.sys(FACTORYRESET_RESET_TRIGGER);
  ovextest::WriteFile(trigger, "");
  std::vector<std::string> records;
  ASSERT_TRUE(Run([&] { return !(records = ovextest::ShellRecords(records_)).empty(); }, 60000)) << board_.Ask("log");
  EXPECT_FALSE(ovextest::FileExists(trigger));
  EXPECT_EQ(OwnerTrust_GetState(), 0);
  EXPECT_NE(board_.Ask("log").find("EraseEEPROM"), std::string::npos) << board_.Ask("log") << Logged("Factory reset");
  EXPECT_EQ(FactoryResetMcu_GetState(), 4);
  // The reset's LEDs: channel 0 (gpio22) on, the other two off.
  EXPECT_TRUE(Run([&] { return Gpio(22) == "1" && Gpio(18) == "0" && Gpio(23) == "0"; }, 3000))
      << Gpio(22) << Gpio(18) << Gpio(23);
  ASSERT_EQ(records.size(), 1u);
  std::string record = ovextest::ReadFile(records[0]);
  json_t* r = json_loads(record.c_str(), 0, nullptr);
  ASSERT_NE(r, nullptr) << record;
  const json_t* args = json_object_get(r, "argv");
  EXPECT_EQ(json_array_size(args), 1u) << record;
  EXPECT_STREQ(json_string_value(json_array_get(args, 0)), folder_.sys(FACTORYRESET_SCRIPT).c_str()) << record;
  // What the shell found at its start: the whole text (which FactoryReset_test
  // checks with shellcheck and dash -n), mode 0700.
  EXPECT_STREQ(json_string_value(json_object_get(r, "script")), FactoryReset_ScriptText()) << record;
  EXPECT_EQ(json_integer_value(json_object_get(r, "mode")), 0700) << record;
  json_decref(r);
}

}  // namespace
