// The controller's enrolment window on an injected clock: the front-panel
// service, the status LEDs on a fake GPIO tree, a cloud client that never
// connects (the carrier opens on it) and the test ownership module. Every log
// line is captured; the setup code must show on the panel and nowhere else.
#include "ControllerEnroll.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "Libs/OwnerTrust/OwnerTestModule.h"
#include "Libs/OwnerTrust/Spake2pPeer.h"
#include "LogCapture.h"
#include "OwnerTrust/MatterCrypto.h"
#include "Linux/StatusLed.h"
#include "Linux/SystemRoot.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_EnrollLabels.h"
#include "OwnerTrust/OwnerTrust_EnrollSession.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "OwnerTrust/OwnerTrust_Passcode.h"
#include "Quellix/Oled/OledService.h"
#include "Services/Services.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "portability.h"
#include "uuid.h"
#include "wCom/Bridge/Bridge.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/Communication/wComSession.h"

namespace {

uint64_t g_Now = 5000000;
uint64_t Mono() { return g_Now; }
void NoSleep(uint32_t) {}

std::vector<int> g_Reasons;  // close reasons seen by the listener
void Spy(int open, int reason, void* context) {
  if (!open) g_Reasons.push_back(reason);
  ControllerEnroll_OnUM(open, reason, context);
}
int AlwaysHold(void*) { return 1; }  // stands for a running enrolment session
int FailingRandom(uint8_t*, size_t) { return -2; }

// The encrypted session of an auth client, as the cloud LED asks for it.
struct FakeAuth {
  Auth_Client client;
  CloudClientSession session;
  wComSession ws;
  FakeAuth() {
    memset(&client, 0, sizeof client);
    memset(&session, 0, sizeof session);
    memset(&ws, 0, sizeof ws);
    ws.encryption = wComSession_Encryption_Negotiated;
    session.session = &ws;
    client.session = &session;
    client.encrypted = &ws;
  }
};

std::string PanelCode() { return g_OledService && g_OledService->codeActive ? g_OledService->code : ""; }
std::string Ungrouped(std::string code) {
  code.erase(std::remove(code.begin(), code.end(), '-'), code.end());
  return code;
}

// Every regular file under a folder that holds the text.
void FilesHolding(const std::string& folder, const std::string& text, std::vector<std::string>* out) {
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      FilesHolding(path, text, out);
    } else if (S_ISREG(st.st_mode) && ovextest::ReadFile(path).find(text) != std::string::npos) {
      out->push_back(path);
    }
  }
  closedir(d);
}

class ControllerEnrollTest : public ::testing::Test {
 protected:
  ovextest::TempDir dir_;
  ovextest::LogCapture log_;
  std::string routes_;

  void SetUp() override {
    g_Now = 5000000;
    g_Reasons.clear();
    PortabilityClockHooks hooks = {Mono, nullptr, NoSleep};
    Portability_SetClockHooks(&hooks);
    // Lines 22, 18 and 23 as the controller drives them.
    std::string gpio = dir_.path() + "/root/sys/class/gpio";
    for (const char* d : {"/root", "/root/sys", "/root/sys/class", "/root/sys/class/gpio"})
      mkdir((dir_.path() + d).c_str(), 0755);
    ovextest::WriteFile(gpio + "/export", "");
    for (int line : {22, 18, 23}) {
      std::string d = gpio + "/gpio" + std::to_string(line);
      mkdir(d.c_str(), 0755);
      for (const char* f : {"/direction", "/active_low", "/value"}) ovextest::WriteFile(d + f, "");
    }
    ASSERT_EQ(SystemRoot_Set((dir_.path() + "/root").c_str()), 0);
    ASSERT_EQ(StatusLed_Initiate(22, 18, 23), 0);
    StateMachineWorker_Initialize();
    ASSERT_GE(Services_InitializeGlobal(), 0);
    ASSERT_EQ(OledService_Initialize(), 0);
    ASSERT_EQ(BridgeHandler_Initialize(), 0);
    OpenCloudClient();
    ASSERT_EQ(ownertest::RegisterModule(true), 0);
    routes_ = dir_ / "route";  // none: the host's routes stay out of the cloud LED
    ControllerEnrollHooks enroll = {nullptr, routes_.c_str()};
    ControllerEnroll_SetHooks(&enroll);
    ASSERT_EQ(ControllerEnroll_Initialize(), 0);
    OwnerTrust_UM_SetListener(Spy, nullptr);
  }
  void TearDown() override {
    ControllerEnroll_Dispose();
    ControllerEnroll_SetHooks(nullptr);
    g_AuthClient = nullptr;
    g_OwnerTrust.ownerCount = 0;
    memset(g_OwnerTrust.owners, 0, sizeof g_OwnerTrust.owners);
    OwnerTrust_UM_Reset();
    OwnerTrust_Module_ResetForTest();
    CloudClient_DisposeGlobal();
    OledService_Dispose();
    Services_DisposeGlobal();
    StateMachineWorker_Dispose();
    StatusLed_Dispose();
    SystemRoot_Set("");
    Portability_SetClockHooks(nullptr);
  }
  void OpenCloudClient() {
    ComValue device;
    ASSERT_GE(ComValue_Parse("UUID(6f766578-0c10-4d00-8000-00000000e001)", &device), 0);
    ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", 9, &device), 0);  // never connects: no worker runs
  }
  void Work(uint64_t now) {
    g_Now = now;
    ControllerEnroll_Work(now);
  }
  // A short button press: the window opens and the listener arms it at once.
  void Press() { ASSERT_EQ(OwnerTrust_UM_OnButton(1, 100), 1); }
  std::vector<int> Leds() { return {StatusLed_GetMode(0), StatusLed_GetMode(1), StatusLed_GetMode(2)}; }
  // The carrier's network must be the one named after the code on the panel.
  void ExpectCarrierFor(const std::string& code) {
    uuid expected, actual;
    ASSERT_EQ(OwnerTrust_EnrollSession_NetworkIdFromCode(Ungrouped(code).c_str(), &expected), 0) << code;
    ASSERT_EQ(OwnerTrust_EnrollSession_GetNetworkId(&actual), 0);
    EXPECT_STREQ(actual.text, expected.text);
  }
  void ExpectClosedAndWiped() {
    EXPECT_EQ(OwnerTrust_UM_IsOpen(), 0);
    EXPECT_EQ(OledService_SystemCodeActive(), 0);
    EXPECT_EQ(std::string(g_OledService->code, sizeof g_OledService->code),
              std::string(sizeof g_OledService->code, '\0'));
    EXPECT_EQ(OwnerTrust_Passcode_SessionVerifierArmed(), 0);
    EXPECT_EQ(OwnerTrust_EnrollSession_IsOpen(), 0);
    EXPECT_EQ(ControllerEnroll_IsWindowOpen(), 0);
  }
};

TEST_F(ControllerEnrollTest, PressPutsAGroupedCodeOnThePanelInTheSamePassAndNowhereElse) {
  Press();
  std::string code = PanelCode();
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){3}"))) << code;
  EXPECT_EQ(g_OledService->codeExpiry, g_Now + 120000);
  EXPECT_EQ(OwnerTrust_Passcode_SessionVerifierArmed(), 1);
  EXPECT_EQ(ControllerEnroll_IsWindowOpen(), 1);
  ExpectCarrierFor(code);
  Work(g_Now);
  EXPECT_EQ(Leds(), (std::vector<int>{2, 0, 0}));
  // A claim closes the window: everything goes.
  OwnerTrust_UM_CloseOnClaim();
  ExpectClosedAndWiped();
  EXPECT_EQ(g_Reasons, std::vector<int>{0});
  Work(g_Now + 250);
  EXPECT_EQ(Leds(), (std::vector<int>{0, 0, 0}));

  ASSERT_FALSE(log_.lines.empty()) << "the capture works";
  for (const std::string& line : log_.lines) {
    EXPECT_EQ(line.find(code), std::string::npos) << line;
    EXPECT_EQ(line.find(Ungrouped(code)), std::string::npos) << line;
  }
  std::vector<std::string> files;
  FilesHolding(dir_.path(), Ungrouped(code), &files);
  FilesHolding(dir_.path(), code, &files);
  EXPECT_TRUE(files.empty()) << files[0];
}

// The python prover, given the code as the panel shows it, completes a
// passcode session against the verifier the window armed.
TEST_F(ControllerEnrollTest, ThePanelCodeProvesTheArmedVerifier) {
  static const char* kDevice = "6f766578-0001-0102-0003-aabbccddeeff";
  g_OwnerTrustAttestHooks.deviceIdText = [] { return kDevice; };
  Press();
  std::string code = Ungrouped(PanelCode());
  PasscodeSession session;
  ASSERT_EQ(OwnerTrust_Passcode_BeginSession(&session), 0);
  EXPECT_EQ(session.verifier.iterations, 10000u);
  std::string salt = ovextest::Hex(session.verifier.salt, session.verifier.saltLength);
  std::vector<std::string> ctx =
      spake2ptest::Peer({"context", kDevice, OWNERTRUST_PAKE_CONTEXT_LABEL, salt, "10000"});
  std::vector<std::string> w = spake2ptest::Peer({"w0l", code, salt, "10000"});
  ASSERT_EQ(ctx.size(), 1u);
  ASSERT_GE(w.size(), 2u);
  uint8_t x[32];
  ASSERT_EQ(MatterCrypto_P256_RandomScalar(x), 0);
  std::vector<uint8_t> X = ovextest::Unhex(spake2ptest::Peer({"share", w[0], ovextest::Hex(x, 32)})[0]);
  uint8_t out[97];
  int n = -1;
  ASSERT_EQ(OwnerTrust_Passcode_Step(&session, X.data(), 65, out, &n), 0);
  std::vector<std::string> py =
      spake2ptest::Peer({"prover", ctx[0], w[0], w[1], ovextest::Hex(x, 32), ovextest::Hex(out, 65)});
  ASSERT_EQ(py.size(), 4u);
  EXPECT_EQ(py[2], ovextest::Hex(out + 65, 32)) << "the device's confirmation";
  ASSERT_EQ(OwnerTrust_Passcode_Step(&session, ovextest::Unhex(py[1]).data(), 32, out, &n), 0);
  EXPECT_EQ(session.state, PasscodeState::Confirmed);
  OwnerTrust_Passcode_EndSession(&session);
  g_OwnerTrustAttestHooks.deviceIdText = nullptr;
}

TEST_F(ControllerEnrollTest, ALostChannelClosesTheWindowAfter2000Ms) {
  struct Row {
    uint64_t closedFor;
    bool open;
  } rows[] = {{0, true}, {1999, true}, {2000, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.closedFor);
    g_Reasons.clear();
    Press();
    uint64_t start = g_Now;
    Work(start);
    EXPECT_EQ(ControllerEnroll_IsWindowOpen(), 1);
    OwnerTrust_EnrollSession_Close();
    Work(start + 10);  // the loss is seen here
    Work(start + 10 + r.closedFor);
    EXPECT_EQ(OwnerTrust_UM_IsOpen(), r.open ? 1 : 0);
    EXPECT_EQ(OledService_SystemCodeActive(), r.open ? 1 : 0);
    EXPECT_EQ(log_.has("Enrollment channel lost while the window is open — closing UM"), !r.open);
    if (r.open) {
      OwnerTrust_UM_Close(1);
      EXPECT_EQ(g_Reasons, std::vector<int>{1});
    } else {
      EXPECT_EQ(g_Reasons, std::vector<int>{2});
    }
    ExpectClosedAndWiped();
    g_Now += 10000;
  }
}

TEST_F(ControllerEnrollTest, ASlidingWindowKeepsTheCodeOnThePanel) {
  OwnerTrust_UM_SetHoldPredicate(AlwaysHold, nullptr);
  Press();
  std::string code = PanelCode();
  uint64_t start = g_Now;
  std::vector<uint64_t> expiries;
  for (uint64_t t = start; t <= start + 150000; t += 250) {
    g_Now = t;
    OwnerTrust_UM_Work(t);
    Work(t);
    ASSERT_EQ(OwnerTrust_UM_IsOpen(), 1) << t - start;
    ASSERT_EQ(PanelCode(), code) << t - start;
    ASSERT_GT(g_OledService->codeExpiry, t + 90000 - 1) << t - start;
    if (expiries.empty() || expiries.back() != g_OledService->codeExpiry) expiries.push_back(g_OledService->codeExpiry);
  }
  // Shown at 0 s and again every 30 s.
  std::vector<uint64_t> expected;
  for (uint64_t s = 0; s <= 150000; s += 30000) expected.push_back(start + s + 120000);
  EXPECT_EQ(expiries, expected);
}

TEST_F(ControllerEnrollTest, ASecondOpeningWhileArmedRebuildsWithANewCode) {
  Press();
  std::string first = PanelCode();
  ControllerEnroll_OnUM(1, 0, nullptr);
  std::string second = PanelCode();
  EXPECT_TRUE(log_.has("UM opened while a window was still armed — rebuilding it"));
  ASSERT_EQ(second.size(), 19u);
  EXPECT_NE(second, first);
  ExpectCarrierFor(second);
  EXPECT_EQ(ControllerEnroll_IsWindowOpen(), 1);
  EXPECT_EQ(OwnerTrust_Passcode_SessionVerifierArmed(), 1);
}

// A clock that moves on by 1501 ms at every reading: every derivation is slow.
uint64_t Crawling() { return g_Now += 1501; }

TEST_F(ControllerEnrollTest, ASlowDerivationOnlyWarns) {
  Press();
  ASSERT_TRUE(OledService_SystemCodeActive());
  EXPECT_FALSE(log_.has("PBKDF2 took"));
  PortabilityClockHooks crawl = {Crawling, nullptr, NoSleep};
  Portability_SetClockHooks(&crawl);
  ControllerEnroll_OnUM(1, 0, nullptr);
  PortabilityClockHooks hooks = {Mono, nullptr, NoSleep};
  Portability_SetClockHooks(&hooks);
  EXPECT_TRUE(log_.has("PBKDF2 took 1501 ms, over the 1500 ms budget: lower OVEXCORE_ENROLL_SESSION_ITERATIONS towards "
                       "the floor, then define OVEXCORE_ENROLL_SESSION_DEFER_DERIVE"));
  EXPECT_EQ(ControllerEnroll_IsWindowOpen(), 1);
  EXPECT_EQ(PanelCode().size(), 19u);
}

TEST_F(ControllerEnrollTest, AnArmingFailureLeavesNoCodeAndClosesTheWindowOnTheNextStep) {
  struct Row {
    const char* what;
    const char* line;
  } rows[] = {
      {"the random generator fails", "Enrollment window aborted: CSPRNG failed"},
      {"no cloud client for the carrier", "Enrollment window aborted: OwnerTrust_EnrollSession_Open failed (-3)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_Reasons.clear();
    ControllerEnrollHooks hooks = {FailingRandom, routes_.c_str()};
    if (r.line == rows[0].line) ControllerEnroll_SetHooks(&hooks);
    if (r.line == rows[1].line) CloudClient_DisposeGlobal();
    Press();
    EXPECT_TRUE(log_.has(r.line));
    EXPECT_EQ(OledService_SystemCodeActive(), 0);
    EXPECT_EQ(OwnerTrust_Passcode_SessionVerifierArmed(), 0);
    EXPECT_EQ(OwnerTrust_UM_IsOpen(), 1) << "closed by the next step";
    Work(g_Now);
    EXPECT_EQ(g_Reasons, std::vector<int>{2});
    ExpectClosedAndWiped();
    Work(g_Now + 250);
    EXPECT_TRUE(g_Reasons.size() == 1) << "closed once";
    hooks.randomBytes = nullptr;
    ControllerEnroll_SetHooks(&hooks);
    if (!g_CloudClient) OpenCloudClient();
    g_Now += 1000;
  }
}

TEST_F(ControllerEnrollTest, TheLedTable) {
  FakeAuth auth;
  const std::string& routes = routes_;
  const char* header = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
  struct Row {
    const char* what;
    bool reset, window;
    int owners;  // 0 none, 1 pending, 2 verified
    bool encrypted, route;
    std::vector<int> leds;
  } rows[] = {
      {"idle, unowned, no network", false, false, 0, false, false, {0, 0, 0}},
      {"pending, a default route", false, false, 1, false, true, {0, 2, 2}},
      {"owned, encrypted auth session", false, false, 2, true, true, {0, 1, 1}},
      {"encrypted without a route", false, false, 2, true, false, {0, 1, 1}},
      {"window open over owned and online", false, true, 2, true, true, {2, 0, 0}},
      {"reset, unowned", true, false, 0, false, false, {1, 0, 0}},
      {"reset, owned and online", true, false, 2, true, true, {1, 0, 0}},
      {"reset with the window open", true, true, 1, true, true, {1, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ControllerEnroll_Dispose();  // the reset flag is cleared only by a new start
    ASSERT_EQ(ControllerEnroll_Initialize(), 0);
    OwnerTrust_UM_SetListener(Spy, nullptr);
    g_OwnerTrust.ownerCount = r.owners ? 1 : 0;
    g_OwnerTrust.owners[0].status = r.owners == 2 ? OwnerStatus_Verified : OwnerStatus_Pending;
    g_AuthClient = r.encrypted ? &auth.client : nullptr;
    ovextest::WriteFile(routes, std::string(header) + (r.route ? "eth0\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                                               : "eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"));
    if (r.window) Press();
    if (r.reset) ControllerEnroll_SetResetInProgress();
    g_Now += 5000;
    Work(g_Now);
    EXPECT_EQ(Leds(), r.leds);
    if (r.window) {
      // The window's close leaves LED 0 as the reset wants it, before any step.
      OwnerTrust_UM_Close(1);
      EXPECT_EQ(StatusLed_GetMode(0), r.reset ? 1 : 0);
    }
    if (r.reset) {
      Work(g_Now + 250);
      EXPECT_EQ(Leds(), r.leds) << "stays";
    }
    g_OwnerTrust.ownerCount = 0;
    OwnerTrust_UM_Close(1);
  }
}

TEST_F(ControllerEnrollTest, LedsEvery250MsAndTheRouteEvery2000Ms) {
  const std::string& routes = routes_;
  ovextest::WriteFile(routes, "Iface\tDestination\n");  // no default route
  uint64_t t = g_Now;
  Work(t);
  EXPECT_EQ(Leds(), (std::vector<int>{0, 0, 0}));
  g_OwnerTrust.ownerCount = 1;
  g_OwnerTrust.owners[0].status = OwnerStatus_Verified;
  ovextest::WriteFile(routes, "Iface\tDestination\neth0\t00000000\n");
  struct Step {
    uint64_t at;
    std::vector<int> leds;
  } steps[] = {{249, {0, 0, 0}}, {250, {0, 1, 0}}, {1750, {0, 1, 0}}, {2000, {0, 1, 2}}};
  for (const Step& s : steps) {
    Work(t + s.at);
    EXPECT_EQ(Leds(), s.leds) << s.at;
  }
  // A missing route file is no route.
  unlink(routes.c_str());
  Work(t + 4000);
  EXPECT_EQ(Leds(), (std::vector<int>{0, 1, 0}));
}

TEST_F(ControllerEnrollTest, DisposeTearsDownAndUnhooksTheWindow) {
  Press();
  ControllerEnroll_Dispose();
  EXPECT_EQ(OledService_SystemCodeActive(), 0);
  EXPECT_EQ(OwnerTrust_Passcode_SessionVerifierArmed(), 0);
  EXPECT_EQ(OwnerTrust_EnrollSession_IsOpen(), 0);
  OwnerTrust_UM_Close(1);
  g_Reasons.clear();
  Press();  // no listener any more: nothing is armed
  EXPECT_EQ(OledService_SystemCodeActive(), 0);
  EXPECT_TRUE(g_Reasons.empty());
  ControllerEnroll_Work(g_Now);  // not initialized: nothing happens
  EXPECT_EQ(OwnerTrust_UM_IsOpen(), 1);
}

}  // namespace
