// The analytic uploader against the analytics stand-in (tools/webapi/analytics.py
// over HTTPS): every request's signature checked by openssl against the device's
// public key, its body's SHA-256 by hashlib, its nonce by base64, the access
// record parsed by python3 json. The clocks are the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Analytic/OAS.h"
#include "AnalyticsTest.h"
#include "CoreCalls.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "Libs/OwnerTrust/OwnerTestKeys.h"
#include "Libs/wCom/Client/AuthTestKeys.h"
#include "LogCapture.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "portability.h"
#include "wCom/IP/TLSClient.h"

namespace {

constexpr const char* kDevice = "6f766578-c0de-4a11-9e00-021122334455";

uint64_t g_Mono = 5000000;
uint64_t g_Wall = 1767225600000ull;  // 2026-01-01
uint64_t Mono() { return g_Mono; }
uint64_t Wall() { return g_Wall; }

std::vector<OASReader> g_Owners, g_Shares;
void Readers(void*, OASReader* owners, int* ownerCount, OASReader* shares, int* shareCount, int max) {
  *ownerCount = *shareCount = 0;
  for (const OASReader& r : g_Owners)
    if (*ownerCount < max) owners[(*ownerCount)++] = r;
  for (const OASReader& r : g_Shares)
    if (*shareCount < max) shares[(*shareCount)++] = r;
}
OASReader Reader(const char* id, const char* mail) {
  OASReader r{};
  snprintf(r.id, sizeof r.id, "%s", id);
  OAS_MailHash(mail, r.mailHash);
  return r;
}

class Uploader : public ::testing::Test {
 protected:
  void SetUp() override {
    JSON_InitializeAllocator();
    PortabilityClockHooks hooks{Mono, Wall, nullptr};
    Portability_SetClockHooks(&hooks);
    g_SystemTimeMS_IsSet = 1;
    g_CoreCalls.deviceIdText = [] { return kDevice; };
    uuid id;
    uuid_Parse(&id, kDevice);
    const keytest::OpensslKey& key = ownertest::Key(0);
    authtest::WriteCert(kDevice, authtest::CertRecord(id, key.publicBytes, 1, true));
    ASSERT_TRUE(authtest::WritePrivateKey(kDevice, key.privateBytes, 1));
    table_ = new authtest::Table();
    ASSERT_EQ(mkdir(folder_.data("server").c_str(), 0700), 0);
    ASSERT_EQ(server_.Start(folder_.data("server"), key.publicDer), "") << server_.Output();
    TLSClient_SetDefaultCABundle(server_.CaBundle().c_str());
    g_Owners = {Reader("6f766578-0a00-4000-8000-000000000001", " Owner@Example.org")};
    g_Shares = {Reader("6f766578-0a00-4000-8000-000000000002", ""), Reader("6f766578-0a00-4000-8000-000000000003", "s@x.se")};
  }
  void TearDown() override {
    OAS_Dispose();
    delete table_;
    TLSClient_SetDefaultCABundle(nullptr);
    memset(&g_CoreCalls, 0, sizeof g_CoreCalls);
    g_SystemTimeMS_IsSet = 0;
    Portability_SetClockHooks(nullptr);
    server_.Stop();
  }
  void Start(const char* name = "Lab") {
    ASSERT_EQ(OAS_Initialize(server_.Url().c_str(), nullptr, "OvexController", name), 0);
    OAS_SetReaders(Readers, nullptr);
  }
  void File(const std::string& name, const std::string& bytes = "data") {
    ovextest::WriteFile(folder_.data("analytic/" + name), bytes);
  }
  bool Has(const std::string& name) { return ovextest::FileExists(folder_.data("analytic/" + name)); }
  // One work step at now; then the worker runs (real time) until the request ends.
  // silent: once the stand-in holds the request, the clock jumps past its time-out.
  void Step(bool silent = false) {
    size_t before = server_.RequestCount();
    OAS_Work(g_Mono);
    bool jumped = false;
    for (int i = 0; i < 20000 && g_OAS && g_OAS->inFlight; i++) {
      StateMachineWorker_Work(nullptr);
      usleep(300);
      if (silent && !jumped && i % 20 == 0 && server_.RequestCount() > before) {
        g_Mono += OAS_FILE_TIMEOUT_MS + 1000;
        jumped = true;
      }
    }
    for (int i = 0; i < 5; i++) StateMachineWorker_Work(nullptr);
  }
  // The last logged request (a new reference) or NULL.
  json_t* Last() {
    std::vector<json_t*> all = server_.Requests();
    json_t* last = all.empty() ? nullptr : all.back();
    for (size_t i = 0; i + 1 < all.size(); i++) json_decref(all[i]);
    return last;
  }
  void ExpectAllSigned() {
    for (json_t* r : server_.Requests()) {
      EXPECT_TRUE(json_is_true(json_object_get(r, "sigOk"))) << json_dumps(r, 0);
      EXPECT_TRUE(json_is_true(json_object_get(r, "shaOk"))) << json_dumps(r, 0);
      EXPECT_TRUE(json_is_true(json_object_get(r, "nonceOk"))) << json_dumps(r, 0);
      json_decref(r);
    }
  }

  keytest::KeyFolder folder_;
  ovextest::LogCapture log_;
  authtest::Table* table_ = nullptr;
  analyticstest::Analytics server_;
};

TEST_F(Uploader, AccessRecordFirstThenFilesInNameOrderLeavingMarkers) {
  Start("Lab \"7\" \\ \xc3\x85sa");
  File("a.oac");
  File("a.oac.sent", "");
  File("b.oac", "second file");
  File("b.oac.meta", "kind=temperature;v=2\r\nignored");
  File("c.oac");
  File("c.oac.failed", "");
  File(".oac");
  File(std::string(92, 'l') + ".oac");  // 96 characters
  File("na me+\xc3\xa4%.oac", "encoded");
  Step();
  json_t* access = Last();
  ASSERT_NE(access, nullptr) << server_.Output();
  EXPECT_STREQ(json_string_value(json_object_get(access, "path")), "/api/devices/" "6f766578-c0de-4a11-9e00-021122334455" "/access");
  const std::string owner = g_Owners[0].mailHash, share = g_Shares[1].mailHash;
  EXPECT_EQ(std::string(json_string_value(json_object_get(access, "body"))),
            R"({"owners":[{"id":"6f766578-0a00-4000-8000-000000000001","mailHash":")" + owner +
                R"("}],"shares":[{"id":"6f766578-0a00-4000-8000-000000000002"},{"id":"6f766578-0a00-4000-8000-000000000003","mailHash":")" +
                share + R"("}],"type":"OvexController","name":"Lab \"7\" \\ )" "\xc3\x85" R"(sa"})");
  EXPECT_STREQ(JSON_getString(json_object_get(access, "record"), "name", "", nullptr), "Lab \"7\" \\ \xc3\x85sa");
  EXPECT_TRUE(json_is_true(json_object_get(access, "key")));  // the key blob goes along until accepted
  json_decref(access);
  EXPECT_EQ(g_OAS->ackedGeneration, 1);
  EXPECT_EQ(g_OAS->sendKey, 0);

  Step();
  json_t* b = Last();
  EXPECT_STREQ(json_string_value(json_object_get(b, "name")), "b.oac");
  EXPECT_STREQ(json_string_value(json_object_get(b, "meta")), "kind=temperature;v=2");
  EXPECT_FALSE(json_is_true(json_object_get(b, "key")));
  // The first answer's "x-ovex-server-time" (the real clock) corrected the injected wall clock.
  const long long stamp = atoll(json_string_value(json_object_get(b, "timestamp")));
  EXPECT_LE(llabs(stamp - (long long)time(nullptr)), 5) << stamp;
  json_decref(b);
  EXPECT_TRUE(Has("b.oac.sent"));
  Step();  // before the next scan: nothing
  EXPECT_EQ(server_.RequestCount(), 2u);
  g_Mono += OAS_SCAN_MS;
  Step();
  json_t* encoded = Last();
  EXPECT_STREQ(json_string_value(json_object_get(encoded, "path")),
               "/api/devices/6f766578-c0de-4a11-9e00-021122334455/files/na%20me%2B%C3%A4%25.oac");
  EXPECT_STREQ(json_string_value(json_object_get(encoded, "name")), "na me+\xc3\xa4%.oac");
  json_decref(encoded);
  EXPECT_TRUE(Has("na me+\xc3\xa4%.oac.sent"));
  g_Mono += OAS_SCAN_MS;
  Step();
  EXPECT_EQ(server_.RequestCount(), 3u);  // a, c, ".oac" and the long name stay
  EXPECT_EQ(OAS_Uploaded(), 2);
  EXPECT_FALSE(Has("c.oac.sent"));
  EXPECT_FALSE(Has(".oac.sent"));
  ExpectAllSigned();
}

TEST_F(Uploader, RepliesDecideMarkersFlagsAndRetries) {
  Start();
  Step();  // the access record
  ASSERT_EQ(g_OAS->ackedGeneration, 1);
  struct Row {
    const char* what;
    int status;
    const char* body;
    const char* marker;  // ".sent", ".failed" or "" (none)
    const char* logged;
    bool retryNow;
  } rows[] = {
      {"accepted", 200, "{}", ".sent", "", false},
      {"bad request", 400, R"({"error":"bad"})", ".failed", "rejected (400): {\"error\":\"bad\"}", false},
      {"too large", 413, "{}", ".failed", "rejected (413)", false},
      {"no room", 507, "{}", ".failed", "rejected (507)", false},
      {"exists", 409, R"({"error":"exists"})", ".sent", "a different file with that name exists on the server", false},
      {"stale", 401, R"({"error":"stale"})", "", "", true},
      {"refused", 401, R"({"error":"nope"})", "", "refused (401): {\"error\":\"nope\"}", false},
      {"server error", 500, "oops\x01", "", "HTTP 500: oops?", false},
  };
  int n = 0;
  for (const Row& r : rows) {
    const std::string name = "f" + std::to_string(++n) + ".oac";
    File(name);
    server_.Queue(r.status, r.body, name);
    g_Mono += 1000000;  // past any back-off and the next scan
    OAS_Notify();
    Step();
    EXPECT_EQ(Has(name + ".sent"), std::string(r.marker) == ".sent") << r.what;
    EXPECT_EQ(Has(name + ".failed"), std::string(r.marker) == ".failed") << r.what;
    if (*r.logged) {
      EXPECT_TRUE(log_.has(name + ": " + r.logged)) << r.what;
    }
    EXPECT_EQ(g_OAS->retryNow, r.retryNow ? 1 : 0) << r.what;
    EXPECT_EQ(g_OAS->backoffUntil > g_Mono, !*r.marker && !r.retryNow) << r.what;
    if (!*r.marker) File(name + ".failed", "");  // out of the way of the next row
    g_OAS->retryNow = 0;
  }
  // A time-out is a transport error and backs off.
  File("g.oac");
  server_.Queue(200, "{}", "g.oac", true);
  g_Mono += 1000000;
  OAS_Notify();
  Step(true);
  EXPECT_TRUE(log_.has("g.oac: transport error ("));
  EXPECT_FALSE(Has("g.oac.sent"));
  EXPECT_GT(g_OAS->backoffUntil, g_Mono);
  EXPECT_EQ(OAS_Failed(), 3);
  ExpectAllSigned();
}

TEST_F(Uploader, TheServerAsksForTheKeyOrTheAccessRecordAgain) {
  Start();
  Step();
  ASSERT_EQ(g_OAS->sendKey, 0);
  // "key_required" right after a success: the next request carries the key at once.
  File("k.oac");
  server_.Queue(401, R"({"error":"key_required"})", "k.oac");
  g_Mono += OAS_SCAN_MS;
  Step();
  EXPECT_EQ(g_OAS->sendKey, 1);
  EXPECT_EQ(g_OAS->retryNow, 1);
  g_Mono += OAS_SCAN_MS;
  Step();
  json_t* again = Last();
  EXPECT_STREQ(json_string_value(json_object_get(again, "name")), "k.oac");
  EXPECT_TRUE(json_is_true(json_object_get(again, "key")));
  json_decref(again);
  EXPECT_TRUE(Has("k.oac.sent"));
  // Refused although the key went along.
  File("l.oac");
  g_OAS->sendKey = 1;
  server_.Queue(401, R"({"error":"key_required"})", "l.oac");
  g_Mono += OAS_SCAN_MS;
  Step();
  EXPECT_TRUE(log_.has("l.oac: the server does not know this device and rejected its key blob"));
  // No access record on the server: the record goes first, then the file.
  server_.Queue(409, R"({"error":"no_access_record"})", "l.oac");
  g_Mono += 1000000;
  Step();
  EXPECT_TRUE(log_.has("l.oac: the server has no access record for this device"));
  EXPECT_EQ(g_OAS->accessGeneration, 2);
  Step();
  json_t* access = Last();
  EXPECT_NE(std::string(json_string_value(json_object_get(access, "path"))).find("/access"), std::string::npos);
  json_decref(access);
  EXPECT_EQ(g_OAS->ackedGeneration, 2);
  g_Mono += OAS_SCAN_MS;
  Step();
  EXPECT_TRUE(Has("l.oac.sent"));
  ExpectAllSigned();
}

TEST_F(Uploader, AccessRecordOnceThenDailyAndARefusedResendAnHourLater) {
  Start();
  const uint64_t start = g_Mono;
  Step();
  EXPECT_EQ(server_.RequestCount(), 1u);
  g_Mono = start + OAS_RESEND_MS - 1;
  Step();  // no files: nothing
  EXPECT_EQ(server_.RequestCount(), 1u);
  g_Mono = start + OAS_RESEND_MS;
  server_.Queue(500, "{}", "/access");
  Step();
  EXPECT_EQ(server_.RequestCount(), 2u);
  EXPECT_TRUE(log_.has("access list: the periodic resend was refused \xe2\x80\x94 uploads continue, retrying it in 60 min"));
  File("m.oac");
  g_Mono += OAS_SCAN_MS;
  Step();  // files go on meanwhile
  EXPECT_TRUE(Has("m.oac.sent"));
  g_Mono = start + OAS_RESEND_MS + OAS_RESEND_RETRY_MS + 5000;
  Step();
  json_t* access = Last();
  EXPECT_NE(std::string(json_string_value(json_object_get(access, "path"))).find("/access"), std::string::npos);
  json_decref(access);
  EXPECT_EQ(server_.RequestCount(), 4u);
  ExpectAllSigned();
}

TEST_F(Uploader, NothingIsSentBeforeTheWallClockIsSetOrWithoutTheKey) {
  g_SystemTimeMS_IsSet = 0;
  Start();
  File("n.oac");
  Step();
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_EQ(g_OAS->nextScan, g_Mono + OAS_CLOCK_WAIT_MS);
  g_SystemTimeMS_IsSet = 1;
  Step();
  EXPECT_EQ(server_.RequestCount(), 1u);
  // A device without its private key sends nothing at all.
  Auth_Client_RemoveKey(kDevice);
  EXPECT_EQ(OAS_Initialize(server_.Url().c_str(), nullptr, "OvexController", "Lab"), -2);
  EXPECT_TRUE(log_.has("device key 6f766578-c0de-4a11-9e00-021122334455 could not be unlocked \xe2\x80\x94 uploads disabled"));
  g_Mono += 1000000;
  Step();
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST(OASBackoff, SixFailuresWaitThirtySecondsDoublingUpToFifteenMinutes) {
  ovextest::TempDir dir;
  g_CoreCalls.deviceIdText = [] { return kDevice; };
  ASSERT_EQ(OAS_Initialize("", nullptr, nullptr, nullptr), -2);  // no key: the instance stays
  const uint64_t waits[] = {30, 60, 120, 240, 480, 900, 900};
  for (uint64_t s : waits) {
    OAS_Backoff(1000);
    EXPECT_EQ(g_OAS->backoffUntil, 1000 + s * 1000);
  }
  OAS_Dispose();
  memset(&g_CoreCalls, 0, sizeof g_CoreCalls);
}

TEST(OACQueue, ListingSuffixesAndEncoding) {
  ovextest::TempDir dir;
  ASSERT_EQ(Folder_Create("q"), 0);
  for (const char* n : {"b.oac", "a.oac", "a.oac.sent", ".hidden", "\xc3\xa4.oac"}) ovextest::WriteFile(std::string("q/") + n, "");
  ASSERT_EQ(Folder_Create("q/sub.oac"), 0);
  OACQueue q;
  ASSERT_EQ(OACQueue_List(&q, "q"), 0);
  ASSERT_EQ(q.count, 4);
  EXPECT_STREQ(q.names[0], "a.oac");
  EXPECT_STREQ(q.names[1], "a.oac.sent");
  EXPECT_STREQ(q.names[2], "b.oac");
  EXPECT_STREQ(q.names[3], "\xc3\xa4.oac");  // byte order puts non-ASCII last
  EXPECT_EQ(OACQueue_Has(&q, "a.oac", ".sent"), 1);
  EXPECT_EQ(OACQueue_Has(&q, "b.oac", ".sent"), 0);
  EXPECT_EQ(OACQueue_Has(&q, std::string(170, 'a').c_str(), ""), 0);
  OACQueue_Free(&q);
  EXPECT_EQ(OACQueue_List(&q, "missing"), -1);
  EXPECT_EQ(OACQueue_EndsWith(".oac", ".oac"), 0);
  EXPECT_EQ(OACQueue_EndsWith("x.oac", ".oac"), 1);
  char out[32];
  EXPECT_EQ(OAS_EncodeName("a b/\"~_-.", out, sizeof out), 15);
  EXPECT_STREQ(out, "a%20b%2F%22~_-.");
  EXPECT_EQ(OAS_EncodeName("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", out, sizeof out), -1);
}

}  // namespace
