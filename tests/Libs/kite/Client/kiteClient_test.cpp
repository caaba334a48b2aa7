// The cloud file-transfer client. The wire forms and the queue's rules run on an
// injected clock without a cloud; fetches and publishes run against
// tools/webapi/kitestore.py on 127.0.0.1:80 and, for publishes, the core in this
// process against ovex-cloud's kite server, all in a private network namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../wCom/HTTP/HttpPeers.h"
#include "../../wCom/PrivateNetwork.h"
#include "CoreOnCloud.h"
#include "File.h"
#include "LogCapture.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "kite/Client/kiteClient.h"
#include "portability.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Encryption/md5.h"

namespace {

uint64_t g_Now = 1000000;
uint64_t FakeMonotonic() { return g_Now; }

std::string Md5Hex(const std::string& data) {
  MD5_CTX ctx;
  uint8_t d[16];
  MD5_Init(&ctx);
  MD5_Update(&ctx, data.data(), data.size());
  MD5_Final(d, &ctx);
  return ovextest::Hex(d, 16);
}

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = (char)(seed >> 24);
  }
  return s;
}

// The first line of a command's output.
std::string Shell(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "";
  char line[512] = {0};
  if (!fgets(line, sizeof(line), p)) line[0] = 0;
  pclose(p);
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::vector<uint8_t> Reply(int first, int code, const std::string& url, size_t keyBytes, bool nul = true) {
  std::vector<uint8_t> b = {(uint8_t)first, (uint8_t)(int8_t)code};
  b.insert(b.end(), url.begin(), url.end());
  if (nul) b.push_back(0);
  for (size_t i = 0; i < keyBytes; i++) b.push_back((uint8_t)(0xA0 + i));
  return b;
}

void FreeAll() {
  while (g_KiteClient && g_KiteClient->files.count) {
    kiteClientFile* f = (kiteClientFile*)LinkedList_GetFirst(&g_KiteClient->files);
    kiteClientFile_DisposePtr(&f);
  }
  kiteClient_Dispose();
}

// No cloud: the client starts without a network, its task suspended so that the
// test's clock drives the files.
class KiteQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Now = 1000000;
    PortabilityClockHooks hooks = {FakeMonotonic, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    log_.emplace();
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(kiteClient_Initialize(), 0);
    ASSERT_EQ(kiteClient_Start(), -1);  // no cloud client
    StateMachineWorker_SuspendTask(g_KiteClient->task, 0);
  }
  void TearDown() override {
    FreeAll();
    StateMachineWorker_Dispose();
    log_.reset();
    Portability_SetClockHooks(nullptr);
  }
  void Step(uint64_t ms) {
    g_Now += ms;
    kiteClient_Work(nullptr, g_Now);
  }
  ovextest::TempDir dir_;
  std::optional<ovextest::LogCapture> log_;
};

TEST_F(KiteQueue, RequestBodyAndReplies) {
  ovextest::WriteFile("a.bin", Pattern(3000, 1));
  uint8_t md5[16];
  FILE* f = nullptr;
  ASSERT_EQ(File_Open(&f, "a.bin", "rb"), 0);
  ASSERT_EQ(File_Hash(f, nullptr, md5), 0);
  File_Close(f);
  EXPECT_EQ(ovextest::Hex(md5, 16), Shell("md5sum a.bin | cut -d' ' -f1"));
  uint8_t body[64];
  int n = kiteClient_BuildRequest(3000, md5, "a.bin", body, sizeof(body));
  ASSERT_EQ(n, 28);
  const uint8_t head[] = {1, 0, 0, 0x0B, 0xB8, 1};
  EXPECT_EQ(memcmp(body, head, 6), 0);
  EXPECT_EQ(memcmp(body + 6, md5, 16), 0);
  EXPECT_STREQ((const char*)body + 22, "a.bin");
  EXPECT_EQ(kiteClient_BuildRequest(3000, md5, "a.bin", body, 27), -1);

  kiteClientFile* file = nullptr;
  ASSERT_EQ(kiteClient_OpenFile("a.bin", &file), 0);
  struct Case {
    std::vector<uint8_t> reply;
    int32_t state;
    const char* line;
  } cases[] = {
      {Reply(1, 0, "http://k/f", 32), KITEFILE_UPLOAD, nullptr},
      {Reply(1, 1, "http://k/f", 16), KITEFILE_HELD, nullptr},
      {Reply(2, 0, "http://k/f", 32), KITEFILE_FAILED_ATTEMPT, nullptr},
      {Reply(1, -1, "http://k/f", 32), KITEFILE_FAILED_ATTEMPT, "Server returned errorcode: -1"},
      {Reply(1, 0, "http://k/f", 0, false), KITEFILE_FAILED_ATTEMPT, "Failed to read url from kiteServer response!"},
      {Reply(1, 1, "http://k/f", 15), KITEFILE_FAILED_ATTEMPT, "Failed to read readKey from kiteServer response!"},
      {Reply(1, 0, "http://k/f", 24), KITEFILE_FAILED_ATTEMPT, "Failed to read writeKey from kiteServer response!"},
      {Reply(1, 0, std::string(1024, 'u'), 32), KITEFILE_FAILED_ATTEMPT, "Failed to read url"},
      {{1}, KITEFILE_FAILED_ATTEMPT, nullptr},
  };
  for (const Case& c : cases) {
    log_->lines.clear();
    EXPECT_EQ(kiteClientFile_ReadReply(file, c.reply.data(), (uint32_t)c.reply.size()), c.state);
    if (c.line) {
      EXPECT_TRUE(log_->has(c.line)) << c.line;
    }
  }
  // The URL with either key.
  std::vector<uint8_t> ok = Reply(1, 0, "http://k/f", 32);
  ASSERT_EQ(kiteClientFile_ReadReply(file, ok.data(), (uint32_t)ok.size()), KITEFILE_UPLOAD);
  EXPECT_STREQ(kiteClientFile_GetURL(file, 0), "http://k/f?key=a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_STREQ(kiteClientFile_GetURL(file, 1), "http://k/f?key=b0b1b2b3b4b5b6b7b8b9babbbcbdbebf");

  // The upload goes over http to the host's default port, with only the write key as its query.
  char url[256];
  ASSERT_EQ(kiteClient_UploadURL("https://user:pw@files.example:8443/a/b.bin?x=1#frag", file->writeKey, url,
                                 sizeof(url)),
            0);
  EXPECT_STREQ(url, "http://files.example/a/b.bin?key=b0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
  std::string parsed = Shell(std::string("/usr/bin/python3 -c 'import sys, urllib.parse as u; p = u.urlsplit(sys.argv[1]); "
                                         "print(p.scheme, p.hostname, p.port, p.path, u.parse_qs(p.query))' '") +
                             url + "'");
  EXPECT_EQ(parsed, "http files.example None /a/b.bin {'key': ['b0b1b2b3b4b5b6b7b8b9babbbcbdbebf']}");
  EXPECT_EQ(kiteClient_UploadURL("not a url", file->writeKey, url, sizeof(url)), -1);
  kiteClient_CloseFile(&file);
  EXPECT_EQ(file, nullptr);
}

TEST_F(KiteQueue, OpensShareAFileAndTheWatchdogEndsItWithoutHolders) {
  kiteClientFile *a = nullptr, *b = nullptr;
  ASSERT_EQ(kiteClient_OpenFile("later.bin", &a), 0);
  ASSERT_EQ(kiteClient_OpenFile("later.bin", &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(g_KiteClient->files.count, 1);
  EXPECT_EQ(a->state, KITEFILE_WAIT_LOCAL);
  EXPECT_EQ(kiteClientFile_Send(a), -2);
  Step(100);
  EXPECT_EQ(a->state, KITEFILE_WAIT_LOCAL);
  ovextest::WriteFile("later.bin", "now");
  Step(100);
  EXPECT_EQ(a->state, KITEFILE_REQUEST);  // waits for an encrypted session
  Step(100);
  EXPECT_EQ(a->state, KITEFILE_REQUEST);

  // Closing one slot keeps the file for the other, however long.
  kiteClient_CloseFile(&a);
  Step(60000);
  ASSERT_EQ(g_KiteClient->files.count, 1);
  // The last holder leaves: the deadline set at the attach has passed long ago.
  kiteClient_CloseFile(&b);
  Step(0);
  EXPECT_EQ(g_KiteClient->files.count, 0);

  // A transfer under way is pushed on by ten seconds at a time, then ends.
  kiteClientFile* c = nullptr;
  ASSERT_EQ(kiteClient_OpenFileForReceive("got.bin", "http://127.0.0.1:9/x", &c), 0);
  kiteClientFile* file = c;
  kiteClient_CloseFile(&c);
  file->state = KITEFILE_DOWNLOADING;
  Step(0);  // sets the deadline
  log_->lines.clear();
  Step(10000);
  EXPECT_TRUE(log_->has("Pushed kiteFile timeout 10 seconds forward!"));
  EXPECT_EQ(file->deadline, g_Now + 10000);
  file->state = KITEFILE_DOWNLOADED;
  Step(9999);
  EXPECT_EQ(file->state, KITEFILE_DONE);
  EXPECT_EQ(g_KiteClient->files.count, 1);
  Step(1);
  EXPECT_EQ(g_KiteClient->files.count, 0);

  EXPECT_EQ(kiteClient_OpenFileForReceive(nullptr, "http://x/", &c), -2);
  EXPECT_EQ(kiteClient_OpenFileForReceive("x", nullptr, &c), -2);
}

TEST_F(KiteQueue, LimitsOfSizeAndQueue) {
  // 1 GiB is taken, one byte more is refused and nothing is queued (sparse files).
  for (const char* name : {"big", "bigger"}) {
    FILE* f = fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  ASSERT_EQ(truncate("big", 1073741824), 0);
  ASSERT_EQ(truncate("bigger", 1073741825), 0);
  kiteClientFile* slot = nullptr;
  EXPECT_EQ(kiteClient_OpenFile("bigger", &slot), -1);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(g_KiteClient->files.count, 0);
  kiteClientFile bare;
  EXPECT_EQ(kiteClientFile_Initialize(&bare, g_KiteClient, "bigger"), -2);
  ASSERT_EQ(kiteClient_OpenFile("big", &slot), 0);
  EXPECT_EQ(slot->size, 1073741824u);
  EXPECT_EQ(slot->state, KITEFILE_REQUEST);

  // 1001 files are queued; the next open is refused.
  std::vector<kiteClientFile*> slots(1001, nullptr);
  for (int i = 1; i < 1001; i++)
    ASSERT_EQ(kiteClient_OpenFileForReceive(("f" + std::to_string(i)).c_str(), "http://127.0.0.1/x", &slots[i]), 0)
        << i;
  EXPECT_EQ(g_KiteClient->files.count, 1001);
  kiteClientFile* refused = nullptr;
  EXPECT_EQ(kiteClient_OpenFile("one-more", &refused), -1);
  EXPECT_EQ(kiteClient_OpenFileForReceive("one-more", "http://127.0.0.1/x", &refused), -1);
  EXPECT_EQ(g_KiteClient->files.count, 1001);
  // A path already queued is shared, not refused.
  EXPECT_EQ(kiteClient_OpenFile("f7", &refused), 0);
  EXPECT_EQ(refused, slots[7]);
}

// The HTTP store on port 80 of the namespace's loopback.
class KiteStore : public KiteQueue {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ovextest::InPrivateNetwork());
    KiteQueue::SetUp();
    ASSERT_EQ(mkdir("store", 0755), 0);
    ASSERT_TRUE(store_.Start({"/usr/bin/python3", ovextest::SourceDir() + "/tools/webapi/kitestore.py", "--dir",
                              dir_ / "store", "--port", "80"},
                             80, dir_ / "store.log"));
  }
  void TearDown() override {
    store_.Stop();
    KiteQueue::TearDown();
  }
  // Worker passes on the real clock (the HTTP requests) with kite steps of the
  // test's clock between them, until the file reaches the state.
  bool RunTo(kiteClientFile* file, int32_t state, uint64_t stepMs = 10, int passes = 20000) {
    for (int i = 0; i < passes && file->state != state; i++) {
      StateMachineWorker_Work(nullptr);
      Step(stepMs);
      usleep(200);
    }
    return file->state == state;
  }
  void Plant(const std::string& name, const std::string& content) {
    ovextest::WriteFile(dir_ / ("store/" + name), content);
    ovextest::WriteFile(dir_ / ("store/" + name + ".keys"),
                        "{\"read\": \"000102030405060708090a0b0c0d0e0f\", \"write\": \"ff\"}");
  }
  httptest::Peer store_;
};

TEST_F(KiteStore, AFetchDownloadsAndAFailedOneIsRetriedAfterFiveSeconds) {
  std::string content = Pattern(70000, 7);
  Plant("f", content);  // a name the store refuses: it serves only "<md5>-<size>"
  std::string name = Md5Hex(content) + "-70000";
  Plant(name, content);
  kiteClientFile* file = nullptr;
  std::string url = "http://127.0.0.1/" + name + "?key=000102030405060708090a0b0c0d0e0f";
  ASSERT_EQ(kiteClient_OpenFileForReceive("copy.bin", url.c_str(), &file), 0);
  EXPECT_EQ(file->state, KITEFILE_DOWNLOAD);
  ASSERT_TRUE(RunTo(file, KITEFILE_DONE));
  EXPECT_EQ(file->progress, 100.0f);
  EXPECT_EQ(ovextest::ReadFile("copy.bin"), content);
  kiteClient_CloseFile(&file);

  // The wrong key: refused by the store, tried again 5000 ms later with a new download.
  ASSERT_EQ(kiteClient_OpenFileForReceive("no.bin", ("http://127.0.0.1/" + name + "?key=00").c_str(), &file), 0);
  ASSERT_TRUE(RunTo(file, KITEFILE_RETRY, 0));
  uint64_t failedAt = g_Now;
  EXPECT_EQ(file->retryAt, failedAt + 5000);
  Step(4999);
  EXPECT_EQ(file->state, KITEFILE_RETRY);
  Step(1);
  EXPECT_EQ(file->state, KITEFILE_DOWNLOAD);
  Step(0);
  EXPECT_EQ(file->state, KITEFILE_DOWNLOADING);
  ASSERT_TRUE(RunTo(file, KITEFILE_RETRY, 0));
  EXPECT_NE(ovextest::ReadFile(dir_ / "store.log").find("\"status\": 403"), std::string::npos);
  kiteClient_CloseFile(&file);
}

// The core in this process against ovex-cloud and its kite server, the store on port 80.
class KiteCloud : public CoreOnCloud {
 protected:
  KiteCloud() : CoreOnCloud(0x4B) {}
  void SetUp() override {
    ASSERT_TRUE(ovextest::InPrivateNetwork());
    ASSERT_EQ(mkdir((dir_ / "store").c_str(), 0755), 0);
    ASSERT_TRUE(store_.Start({"/usr/bin/python3", ovextest::SourceDir() + "/tools/webapi/kitestore.py", "--dir",
                              dir_ / "store", "--port", "80"},
                             80, dir_ / "store.log"));
    CoreOnCloud::SetUp();
    // The kite server checks the signed "Encrypt" with the device's certificate,
    // which the cloud holds once the device has uploaded it.
    ASSERT_TRUE(Run([&] { return cloud_.Output().find("\"result\":\"stored\"") != std::string::npos; }, 30000))
        << cloud_.Output();
    ASSERT_EQ(kiteClient_Initialize(), 0);
    ASSERT_TRUE(Run([] { return g_KiteClient->session && g_KiteClient->session->session->encryption == 3; }, 30000))
        << cloud_.Output();
  }
  void TearDown() override {
    FreeAll();
    CoreOnCloud::TearDown();
    store_.Stop();
  }
  std::vector<std::string> CloudOptions() override {
    return {"--kite-store", dir_ / "store", "--kite-url", "https://127.0.0.1:8443", "--kite-certs",
            folder_.sys("/etc/ovex/certs"), "--kite-fault", fault_};
  }
  bool RunTo(kiteClientFile* file, int32_t state) {
    return Run([&] { return file->state == state; }, 30000);
  }
  httptest::Peer store_;
  std::string fault_ = "none";
};

TEST_F(KiteCloud, APublishUploadsOnceAndTheReadUrlFetchesIt) {
  std::string content = Pattern(50000, 3);
  ovextest::WriteFile("icon.svg", content);
  kiteClientFile* file = nullptr;
  ASSERT_EQ(kiteClient_OpenFile("icon.svg", &file), 0);
  ASSERT_TRUE(RunTo(file, KITEFILE_DONE)) << file->state << "\n" << cloud_.Output();
  std::string name = Md5Hex(content) + "-50000";
  EXPECT_EQ(ovextest::ReadFile(dir_ / ("store/" + name)), content);
  EXPECT_NE(cloud_.Output().find("kite req icon.svg size 50000 md5 " + Md5Hex(content) + " code 0"), std::string::npos);
  // The server's https URL with its port: the upload went to http on port 80.
  EXPECT_EQ(std::string(file->url.data), "https://127.0.0.1:8443/" + name);
  std::string readUrl = kiteClientFile_GetURL(file, 0);
  kiteClient_CloseFile(&file);

  // The same bytes under another path: the server holds them (code 1), nothing is uploaded.
  ovextest::WriteFile("again.svg", content);
  ASSERT_EQ(kiteClient_OpenFile("again.svg", &file), 0);
  ASSERT_TRUE(RunTo(file, KITEFILE_DONE));
  EXPECT_NE(cloud_.Output().find("kite req again.svg size 50000 md5 " + Md5Hex(content) + " code 1"),
            std::string::npos);
  EXPECT_EQ(std::string(kiteClientFile_GetURL(file, 0)), readUrl);
  std::string log = ovextest::ReadFile(dir_ / "store.log");
  size_t puts = 0;
  for (size_t at = log.find("\"PUT\""); at != std::string::npos; at = log.find("\"PUT\"", at + 1)) puts++;
  EXPECT_EQ(puts, 1u);
  kiteClient_CloseFile(&file);

  // The read URL, on the store's own port, fetches the file.
  readUrl.replace(0, strlen("https://127.0.0.1:8443"), "http://127.0.0.1:80");
  ASSERT_EQ(kiteClient_OpenFileForReceive("fetched.svg", readUrl.c_str(), &file), 0);
  ASSERT_TRUE(RunTo(file, KITEFILE_DONE));
  EXPECT_EQ(ovextest::ReadFile("fetched.svg"), content);
  kiteClient_CloseFile(&file);
}

class KiteCloudFault : public KiteCloud, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    fault_ = GetParam();
    KiteCloud::SetUp();
  }
};

// Every faulty answer is a failed attempt, asked again after 5000 ms; silence
// times the request out and asks again at once.
TEST_P(KiteCloudFault, FaultyAnswersAreRetried) {
  ovextest::WriteFile("doc.txt", "document");
  kiteClientFile* file = nullptr;
  ASSERT_EQ(kiteClient_OpenFile("doc.txt", &file), 0);
  bool silence = fault_ == "silence";
  ASSERT_TRUE(Run([&] { return file->state == (silence ? KITEFILE_REQUEST_TIMEOUT : KITEFILE_RETRY); },
                  silence ? 60000 : 30000))
      << file->state;
  if (!silence) {
    EXPECT_GT(file->retryAt, 0u);
  }
  size_t first = cloud_.Output().find("kite req doc.txt");
  ASSERT_NE(first, std::string::npos);
  ASSERT_TRUE(Run([&] { return cloud_.Output().find("kite req doc.txt", first + 1) != std::string::npos; }, 30000));
  EXPECT_EQ(ovextest::ReadFile(dir_ / "store.log").find("PUT"), std::string::npos);
  kiteClient_CloseFile(&file);
}

INSTANTIATE_TEST_SUITE_P(Faults, KiteCloudFault, ::testing::Values("version", "code", "short-key", "silence"));

}  // namespace
