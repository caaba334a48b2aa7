// The SNTP client against the test responder (tools/ntp) on port 123 of a
// private network namespace, driven by the worker on the test's clock.
#include "wCom/IP/NTPClient.h"

#include <gtest/gtest.h>

#include <string>

#include "NetTest.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "portability.h"
#include "wCom/IP/Ovex_DNSClient.h"

namespace {

uint64_t g_Mono = 1000;
uint64_t Mono() { return g_Mono; }
void NoSleep(uint32_t) {}

struct Result {
  int calls = 0;
  int status = -1;
  uint64_t unixMs = 1;
};

void OnResult(NTPClient*, uint64_t, int status, void* user, uint64_t unixMs) {
  Result* result = (Result*)user;
  result->calls++;
  result->status = status;
  result->unixMs = unixMs;
}

TEST(NtpTime, TransmitSecondsBecomeUnixMillisecondsAcrossTheEraChange) {
  const struct {
    uint32_t seconds;
    uint64_t unixMs;
  } cases[] = {
      {3913056000u, 1704067200000ull},  // 2024-01-01
      {2208988800u, 0},                 // 1970-01-01
      {4294967295u, 2085978495000ull},  // the last second of era 0 (2036-02-07 06:28:15)
      {0, 2085978496000ull},            // era 1 starts
      {2208988799u, 4294967295000ull},  // the last second before 2106-02-07 06:28:16
  };
  for (const auto& c : cases) EXPECT_EQ(NTPClient_TransmitToUnixMs(c.seconds), c.unixMs) << c.seconds;
}

class Ntp : public ::testing::Test {
 protected:
  void SetUp() override {
    OVEX_NEED_PRIVATE_NETWORK();
    PortabilityClockHooks hooks = {Mono, nullptr, NoSleep};
    Portability_SetClockHooks(&hooks);
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(NTPClient_InitializeGlobal(), 0);
    EXPECT_EQ(NTPClient_InitializeGlobal(), 1);
    EXPECT_STREQ(g_NTPClient->host, NTPCLIENT_DEFAULT_HOST);
    ASSERT_EQ(NTPClient_SetServer(nullptr, "localhost", 123), 0);
  }
  void TearDown() override {
    NTPClient_DisposeGlobal();
    StateMachineWorker_Dispose();
    responder_.Stop();
    Portability_SetClockHooks(nullptr);
  }
  void Respond(const std::string& mode) {
    std::vector<std::string> args = {ovextest::BinaryDir() + "/tools/ovex_ntp_responder", "123", "3913056000"};
    if (!mode.empty()) args.push_back(mode);
    ASSERT_TRUE(responder_.Start(args, dir_ / "responder.log"));
    ASSERT_TRUE(ovextest::WaitForPort(SOCK_DGRAM, 123)) << ovextest::ReadFile(dir_ / "responder.log");
  }
  // Worker passes, 100 ms of the test's clock each, until the callback ran or the clock passed the limit.
  void Drive(const Result& result, uint64_t limitMs, bool realWait = true) {
    uint64_t end = g_Mono + limitMs;
    int calls = result.calls;
    while (result.calls == calls && g_Mono < end) {
      g_Mono += 100;
      StateMachineWorker_Work(&g_Mono);
      if (realWait) ovextest::SleepMs(1);
    }
  }

  ovextest::TempDir dir_{false};
  ovextest::Peer responder_;
};

TEST_F(Ntp, ReplyGivesTheServersTransmitTime) {
  for (const char* mode : {"", "short-first"}) {  // a 47-byte datagram is no reply
    SCOPED_TRACE(mode);
    Respond(mode);
    Result result;
    ASSERT_EQ(NTPClient_Get(nullptr, &result, OnResult), 0);
    EXPECT_EQ(NTPClient_Get(nullptr, &result, OnResult), 1);  // one query at a time
    Drive(result, 4000);
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.unixMs, 1704067200000ull);
    StateMachineWorker_Work(&g_Mono);  // the task goes
    EXPECT_EQ(g_NTPClient->state, NTPCLIENT_STATE_IDLE);
    EXPECT_EQ(g_NTPClient->task, nullptr);
    EXPECT_EQ(g_NTPClient->udp, nullptr);
    responder_.Stop();
  }
}

void DisposeInCallback(NTPClient*, uint64_t, int status, void* user, uint64_t) {
  ((Result*)user)->calls++;
  ((Result*)user)->status = status;
  NTPClient_DisposeGlobal();
}

TEST_F(Ntp, ResultCallbackMayDisposeTheClient) {
  // After a reply and after the time-out alike, the step frees the client once the
  // callback has returned (AddressSanitizer saw the step read the freed record).
  for (const char* mode : {"", "silent"}) {
    SCOPED_TRACE(mode);
    if (!g_NTPClient) {
      ASSERT_EQ(NTPClient_InitializeGlobal(), 0);
      ASSERT_EQ(NTPClient_SetServer(nullptr, "localhost", 123), 0);
    }
    Respond(mode);
    Result result;
    ASSERT_EQ(NTPClient_Get(nullptr, &result, DisposeInCallback), 0);
    Drive(result, NTPCLIENT_TIMEOUT_MS + 200);
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.status, *mode ? 1 : 0);
    EXPECT_EQ(g_NTPClient, nullptr);
    for (int i = 0; i < 3; i++) StateMachineWorker_Work(&g_Mono);  // the task is gone
    responder_.Stop();
  }
}

TEST_F(Ntp, SilentServerEndsTheQueryAfterTheTimeOut) {
  Respond("silent");
  Result result;
  ASSERT_EQ(NTPClient_Get(nullptr, &result, OnResult), 0);
  Drive(result, NTPCLIENT_TIMEOUT_MS - 100);
  EXPECT_EQ(result.calls, 0);
  EXPECT_EQ(NTPClient_Get(nullptr, &result, OnResult), 1);
  Drive(result, 200);
  EXPECT_EQ(result.calls, 1);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.unixMs, 0u);
  EXPECT_EQ(g_NTPClient->state, NTPCLIENT_STATE_IDLE);
  // The client is free for the next query.
  responder_.Stop();
  Respond("");
  ASSERT_EQ(NTPClient_Get(nullptr, &result, OnResult), 0);
  Drive(result, 4000);
  EXPECT_EQ(result.calls, 2);
  EXPECT_EQ(result.status, 0);
}

TEST_F(Ntp, UnresolvableServerFailsAtOnce) {
  ASSERT_EQ(g_Ovex_DNSClient, nullptr);  // without a resolver only local names resolve
  ASSERT_EQ(NTPClient_SetServer(nullptr, "time.test", 123), 0);
  Result result;
  ASSERT_EQ(NTPClient_Get(nullptr, &result, OnResult), 0);
  Drive(result, 300, false);
  EXPECT_EQ(result.calls, 1);
  EXPECT_EQ(result.status, 1);
}

TEST_F(Ntp, DisposedDuringAQueryIsFreedByItsTaskWithoutCallback) {
  Respond("silent");
  Result result;
  NTPClient* client = g_NTPClient;
  ASSERT_EQ(NTPClient_Get(client, &result, OnResult), 0);
  NTPClient_Dispose(client);
  EXPECT_EQ(NTPClient_Get(client, &result, OnResult), -1);
  g_Mono += 100;
  StateMachineWorker_Work(&g_Mono);
  EXPECT_EQ(g_NTPClient, nullptr);
  EXPECT_EQ(result.calls, 0);
}

TEST(NtpSetting, ServerNamesThatDoNotFitAreRefused) {
  ASSERT_EQ(NTPClient_InitializeGlobal(), 0);
  EXPECT_EQ(NTPClient_SetServer(nullptr, "", 123), -1);
  EXPECT_EQ(NTPClient_SetServer(nullptr, nullptr, 123), -1);
  EXPECT_EQ(NTPClient_SetServer(nullptr, std::string(256, 'a').c_str(), 123), -1);
  EXPECT_EQ(NTPClient_SetServer(nullptr, "ntp.example", 1123), 0);
  EXPECT_STREQ(g_NTPClient->host, "ntp.example");
  EXPECT_EQ(g_NTPClient->port, 1123);
  NTPClient_Dispose(g_NTPClient);  // idle: freed at once
  EXPECT_EQ(g_NTPClient, nullptr);
  EXPECT_EQ(NTPClient_SetServer(nullptr, "ntp.example", 123), -1);
}

}  // namespace
