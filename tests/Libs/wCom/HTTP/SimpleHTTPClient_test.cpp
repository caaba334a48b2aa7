// The HTTP client against lighttpd (Basic and Digest paths, static files, a
// streaming CGI, a POST echo CGI, WebDAV PUT) and against tools/http_peer.py
// for what no server does on request. Every test runs in a network namespace
// of its own, so the fixed ports are private.
#include "wCom/HTTP/SimpleHTTPClient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "HttpPeers.h"
#include "OLog/OLog.h"
#include "PrivateNetwork.h"
#include "ProcessRun.h"
#include "TestCertificates.h"
#include "TestSupport.h"
#include "WAllocator.h"
#include "strlib.h"
#include "wCom/Encryption/md5.h"
#include "wCom/HTTP/SimpleHTTPAuth.h"
#include "wCom/IP/TLSClient.h"

namespace {

using httptest::Config;
using httptest::Result;
using httptest::RunUntil;

const uint16_t LIGHTTPD_PORT = 8081;
const uint16_t PEER_PORT = 8082;

std::string Md5Hex(const std::string& data) {
  MD5_CTX ctx;
  uint8_t d[16];
  MD5_Init(&ctx);
  MD5_Update(&ctx, data.data(), data.size());
  MD5_Final(d, &ctx);
  return ovextest::Hex(d, 16);
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = (char)(x >> 24);
  }
  return s;
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ovextest::InPrivateNetwork());
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
  }
  void TearDown() override {
    peer_.Stop();
    StateMachineWorker_Dispose();
  }
  ovextest::TempDir dir_;
  httptest::Peer peer_;
};

// lighttpd with its own configuration in the test's folder.
class Lighttpd : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    for (const char* d : {"www", "www/basic", "www/digest", "www/files", "www/cgi", "www/dav"})
      ASSERT_EQ(mkdir((dir_ / d).c_str(), 0755), 0);
    ovextest::WriteFile(dir_ / "www/basic/a.txt", "basic secret\n");
    ovextest::WriteFile(dir_ / "www/digest/a.txt", "digest secret\n");
    data_ = Pattern(100000);
    ovextest::WriteFile(dir_ / "www/files/data.bin", data_);
    ovextest::WriteFile(dir_ / "www/cgi/stream.cgi",
                        "import sys, time\n"
                        "sys.stdout.write('Content-Type: text/plain\\r\\n\\r\\n'); sys.stdout.flush()\n"
                        "for i in range(5):\n"
                        "    sys.stdout.write('piece %d\\n' % i); sys.stdout.flush(); time.sleep(0.05)\n");
    ovextest::WriteFile(dir_ / "www/cgi/echo.cgi",
                        "import hashlib, os, sys\n"
                        "body = sys.stdin.buffer.read(int(os.environ.get('CONTENT_LENGTH') or 0))\n"
                        "text = '%s %d %s' % (os.environ['REQUEST_METHOD'], len(body), hashlib.md5(body).hexdigest())\n"
                        "sys.stdout.write('Content-Type: text/plain\\r\\nContent-Length: %d\\r\\n\\r\\n%s' % (len(text), text))\n");
    // htdigest lines: user:realm:MD5(user:realm:password)
    ovextest::WriteFile(dir_ / "htdigest", "user:ovex:" + Md5Hex("user:ovex:pass") + "\n");
    ovextest::WriteFile(
        dir_ / "lighttpd.conf",
        "server.document-root = \"" + (dir_ / "www") + "\"\n" + "server.bind = \"127.0.0.1\"\n" +
            "server.port = " + std::to_string(LIGHTTPD_PORT) + "\n" + "server.errorlog = \"" + (dir_ / "error.log") +
            "\"\n"
            "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\", \"mod_webdav\")\n"
            "server.stream-response-body = 2\n"
            "auth.backend = \"htdigest\"\n"
            "auth.backend.htdigest.userfile = \"" +
            (dir_ / "htdigest") +
            "\"\n"
            "auth.require = ( \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"ovex\", \"require\" => "
            "\"valid-user\"),\n"
            "  \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"ovex\", \"require\" => \"valid-user\", "
            "\"algorithm\" => \"MD5\") )\n"
            "$HTTP[\"url\"] =~ \"^/cgi/\" { cgi.assign = (\".cgi\" => \"/usr/bin/python3\") }\n"
            "$HTTP[\"url\"] =~ \"^/dav/\" { webdav.activate = \"enable\" webdav.is-readonly = \"disable\" }\n");
    ASSERT_TRUE(peer_.Start({"/usr/sbin/lighttpd", "-D", "-f", dir_ / "lighttpd.conf"}, LIGHTTPD_PORT, dir_ / "lighttpd.out"))
        << ovextest::ReadFile(dir_ / "lighttpd.out");
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(LIGHTTPD_PORT) + path; }
  std::string data_;
};

TEST_F(Lighttpd, GetKeepsTheBodyInMemoryWithTheDefaultTimeout) {
  Result res;
  SimpleHTTPClient_Config c = Config(Url("/files/data.bin"), &res);
  ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
  ASSERT_TRUE(RunUntil(res));
  EXPECT_EQ(res.event, 0) << res.errorText;
  EXPECT_EQ(res.code, 200);
  EXPECT_EQ(res.reason, "OK");
  EXPECT_EQ(res.timeout, 10000u);
  EXPECT_EQ(res.body.size(), data_.size());
  EXPECT_TRUE(res.body == data_);
  EXPECT_GT(res.progress, 0);  // stored reads with a content length report progress
}

TEST_F(Lighttpd, BasicAndDigestCredentials) {
  struct Case {
    const char* path;
    int32_t type;
    const char* password;
    int event;
    int code;
  } cases[] = {
      {"/basic/a.txt", SIMPLEHTTP_AUTH_BASIC, "pass", 0, 200},
      {"/basic/a.txt", SIMPLEHTTP_AUTH_AUTO, "pass", 0, 200},  // 401, then Basic
      {"/digest/a.txt", SIMPLEHTTP_AUTH_DIGEST, "pass", 0, 200},
      {"/digest/a.txt", SIMPLEHTTP_AUTH_AUTO, "pass", 0, 200},
      {"/digest/a.txt", SIMPLEHTTP_AUTH_DIGEST, "wrong", 1, 401},  // retried once, then fails
      {"/digest/a.txt", SIMPLEHTTP_AUTH_NONE, "pass", 1, 401},
      {"/basic/a.txt", SIMPLEHTTP_AUTH_BASIC, "wrong", 1, 401},
  };
  for (const Case& k : cases) {
    Result res;
    SimpleHTTPClient_Config c = Config(Url(k.path), &res);
    c.authType = k.type;
    strcpy(c.username, "user");
    strcpy(c.password, k.password);
    ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
    ASSERT_TRUE(RunUntil(res)) << k.path;
    EXPECT_EQ(res.event, k.event) << k.path << " type " << k.type << " " << k.password;
    EXPECT_EQ(res.code, k.code) << k.path << " type " << k.type << " " << k.password;
    if (k.event == 0) {
      EXPECT_NE(res.body.find("secret"), std::string::npos);
    }
    if (k.event == 1) {
      EXPECT_EQ(res.error, 401);
      EXPECT_EQ(res.errorText, "Unauthorized");
    }
  }
}

TEST_F(Lighttpd, DownloadChecksTheMd5) {
  uint8_t right[16];
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, data_.data(), data_.size());
  MD5_Final(right, &ctx);
  uint8_t wrong[16];
  memcpy(wrong, right, 16);
  wrong[0] ^= 1;
  uint8_t none[16] = {0};
  struct Case {
    const uint8_t* md5;
    int event;
    int error;
  } cases[] = {{right, 0, 0}, {wrong, 1, SIMPLEHTTPCLIENT_ERR_SAVE}, {none, 0, 0}};
  for (const Case& k : cases) {
    Result res;
    SimpleHTTPClient_Config c = Config(Url("/files/data.bin"), &res);
    std::string path = dir_ / "download.bin";
    snprintf(c.localPath, sizeof(c.localPath), "%s", path.c_str());
    memcpy(c.expectedMD5, k.md5, 16);
    ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(&c), 0);
    ASSERT_TRUE(RunUntil(res));
    EXPECT_EQ(res.event, k.event);
    EXPECT_EQ(res.timeout, 10000u);
    if (k.event == 1) {
      EXPECT_EQ(res.error, k.error);
      EXPECT_EQ(res.errorText, "Failed on save");
    }
    EXPECT_TRUE(ovextest::ReadFile(path) == data_);  // a failed check leaves what was written
    EXPECT_TRUE(res.body.empty());
    remove(path.c_str());
  }
}

TEST_F(Lighttpd, ChunkedBodyFromAStreamingCgi) {
  Result res;
  SimpleHTTPClient_Config c = Config(Url("/cgi/stream.cgi"), &res);
  ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
  ASSERT_TRUE(RunUntil(res));
  EXPECT_EQ(res.event, 0) << res.errorText;
  EXPECT_EQ(res.transferEncoding, "chunked");
  EXPECT_EQ(res.body, "piece 0\npiece 1\npiece 2\npiece 3\npiece 4\n");

  Result streamed;
  SimpleHTTPClient_Config d = Config(Url("/cgi/stream.cgi"), &streamed);
  d.data = httptest::Data;
  d.chunkSize = 3;
  ASSERT_EQ(SimpleHTTPClient_GET(&d), 0);
  ASSERT_TRUE(RunUntil(streamed));
  EXPECT_EQ(streamed.event, 0);
  EXPECT_EQ(httptest::Joined(streamed), "piece 0\npiece 1\npiece 2\npiece 3\npiece 4\n");
  for (const std::string& p : streamed.pieces) EXPECT_LE(p.size(), 3u);
  EXPECT_TRUE(streamed.body.empty());
}

TEST_F(Lighttpd, PutAndPostBodies) {
  std::string upload = Pattern(70000);
  ovextest::WriteFile(dir_ / "up.bin", upload);

  Result put;
  ASSERT_EQ(SimpleHTTPClient_PUT(Url("/dav/up.bin").c_str(), (dir_ / "up.bin").c_str(), 0, httptest::Done, &put), 0);
  ASSERT_TRUE(RunUntil(put));
  EXPECT_EQ(put.event, 0) << put.errorText;
  EXPECT_EQ(put.code, 201);
  EXPECT_EQ(put.timeout, 10000u);  // a time-out of 0 takes the default here too
  EXPECT_GT(put.progress, 0);
  EXPECT_TRUE(ovextest::ReadFile(dir_ / "www/dav/up.bin") == upload);

  Result post;
  SimpleHTTPClient_Config c = Config(Url("/cgi/echo.cgi"), &post);
  ASSERT_EQ(SimpleHTTPClient_Config_AddHeader(&c, "Content-Type", "text/plain"), 0);
  std::string text = "{\"a\": 1}";
  ASSERT_EQ(SimpleHTTPClient_POST(&c, text.c_str(), (uint32_t)text.size()), 0);
  EXPECT_EQ(c.headers[0].name, nullptr);  // the start function freed the headers
  ASSERT_TRUE(RunUntil(post));
  EXPECT_EQ(post.body, "POST 8 " + Md5Hex(text));
  EXPECT_EQ(post.timeout, 10000u);

  Result file;
  ASSERT_EQ(SimpleHTTPClient_UPLOAD(Url("/cgi/echo.cgi").c_str(), (dir_ / "up.bin").c_str(), 5000, httptest::Done,
                                    &file),
            0);
  ASSERT_TRUE(RunUntil(file));
  EXPECT_EQ(file.body, "POST 70000 " + Md5Hex(upload));

  // The body is the length announced at the start: bytes appended since are not
  // sent, and a file cut short fails instead of leaving the server waiting.
  Result grown;
  ASSERT_EQ(SimpleHTTPClient_UPLOAD(Url("/cgi/echo.cgi").c_str(), (dir_ / "up.bin").c_str(), 5000, httptest::Done,
                                    &grown),
            0);
  ovextest::WriteFile(dir_ / "up.bin", upload + Pattern(5000));
  ASSERT_TRUE(RunUntil(grown));
  EXPECT_EQ(grown.body, "POST 70000 " + Md5Hex(upload));
  Result shrunk;
  ASSERT_EQ(SimpleHTTPClient_UPLOAD(Url("/cgi/echo.cgi").c_str(), (dir_ / "up.bin").c_str(), 5000, httptest::Done,
                                    &shrunk),
            0);
  ovextest::WriteFile(dir_ / "up.bin", upload.substr(0, 1000));
  ASSERT_TRUE(RunUntil(shrunk));
  EXPECT_EQ(shrunk.event, 1);
  EXPECT_EQ(shrunk.error, SIMPLEHTTPCLIENT_ERR_WRITE);
  ovextest::WriteFile(dir_ / "up.bin", upload);

  // A body from the upload callback, made in pieces of at most 1000 bytes.
  struct Source {
    Result res;
    std::string data;
    size_t at = 0;
  } source;
  source.data = Pattern(25000);
  SimpleHTTPClient_Config s = Config(Url("/cgi/echo.cgi"), &source.res);
  s.user = &source;
  s.done = [](void* user, int event, SimpleHTTPClient* r) { httptest::Done(&((Source*)user)->res, event, r); };
  s.upload = [](void* user, SimpleHTTPClient*, uint8_t* buffer, uint32_t capacity) -> int {
    Source* src = (Source*)user;
    size_t n = std::min<size_t>({capacity, 1000, src->data.size() - src->at});
    memcpy(buffer, src->data.data() + src->at, n);
    src->at += n;
    return (int)n;
  };
  ASSERT_EQ(SimpleHTTPClient_STREAM(&s, "POST", (uint32_t)source.data.size(), nullptr), 0);
  ASSERT_TRUE(RunUntil(source.res));
  EXPECT_EQ(source.res.body, "POST 25000 " + Md5Hex(source.data));
  EXPECT_GT(source.res.progress, 0);
  EXPECT_EQ(source.res.timeout, 10000u);

  // A PUT whose local file is missing starts and fails with error 4 at its first step.
  Result missing;
  SimpleHTTPClient_Config m = Config(Url("/dav/missing.bin"), &missing);
  snprintf(m.localPath, sizeof(m.localPath), "%s", (dir_ / "missing.bin").c_str());
  ASSERT_EQ(SimpleHTTPClient_PUTEx(&m), 0);
  ASSERT_TRUE(RunUntil(missing));
  EXPECT_EQ(missing.error, SIMPLEHTTPCLIENT_ERR_READ);
}

TEST_F(Lighttpd, NotFoundFailsWithTheStatus) {
  Result res;
  SimpleHTTPClient_Config c = Config(Url("/files/none.txt"), &res);
  ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
  ASSERT_TRUE(RunUntil(res));
  EXPECT_EQ(res.event, 1);
  EXPECT_EQ(res.error, 404);
  EXPECT_EQ(res.errorText, "Not Found");
  EXPECT_NE(res.body.find("404"), std::string::npos);  // the error body is kept for the caller
}

// tools/http_peer.py for exact splits, odd heads and odd endings.
class ScriptedPeer : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    ASSERT_TRUE(peer_.Start({"/usr/bin/python3", ovextest::SourceDir() + "/tools/http_peer.py",
                             std::to_string(PEER_PORT)},
                            PEER_PORT, dir_ / "peer.out"));
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(PEER_PORT) + path; }
};

TEST_F(ScriptedPeer, ResponsesAndTheirOutcomes) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDE";
  struct Case {
    const char* path;
    int event;
    int error;
    std::string body;
  } cases[] = {
      {"/chunks", 0, 200, alphabet},  // sizes 1a and 5: 31 bytes
      {"/chunks-ext", 0, 200, alphabet},
      {"/chunk-bad", 1, SIMPLEHTTPCLIENT_ERR_HEADER, ""},
      {"/chunk-flood", 1, SIMPLEHTTPCLIENT_ERR_MEMORY, ""},
      {"/headers-33", 0, 200, "abcdef"},  // the 33rd header (Content-Length: 3) is ignored
      {"/status/299", 1, SIMPLEHTTPCLIENT_ERR_CODE, ""},
      {"/status/418", 1, 418, "status 418"},
      {"/no-reason", 1, SIMPLEHTTPCLIENT_ERR_HEADER, ""},
      {"/big-head", 1, SIMPLEHTTPCLIENT_ERR_HEADER, ""},
      {"/big-body", 1, SIMPLEHTTPCLIENT_ERR_MEMORY, ""},
      {"/close", 0, 200, "until the close"},  // no length, no chunking: read to the close
      {"/short", 1, SIMPLEHTTPCLIENT_ERR_READ, ""},  // closed before Content-Length bytes came
      {"/bad-length", 1, SIMPLEHTTPCLIENT_ERR_HEADER, ""},
  };
  for (const Case& k : cases) {
    Result res;
    SimpleHTTPClient_Config c = Config(Url(k.path), &res);
    ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
    ASSERT_TRUE(RunUntil(res)) << k.path;
    EXPECT_EQ(res.event, k.event) << k.path;
    EXPECT_EQ(res.error, k.error) << k.path << ": " << res.errorText;
    if (!k.body.empty()) {
      EXPECT_EQ(res.body, k.body) << k.path;
    }
    EXPECT_EQ(res.dones, 1);
  }
  Result teapot;
  SimpleHTTPClient_Config c = Config(Url("/status/418"), &teapot);
  ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
  ASSERT_TRUE(RunUntil(teapot));
  EXPECT_EQ(teapot.errorText, "I'm a teapot");
  EXPECT_EQ(teapot.reason, "Odd");
}

TEST_F(ScriptedPeer, SilenceTimesOut) {
  Result res;
  SimpleHTTPClient_Config c = Config(Url("/silence"), &res);
  c.timeout = 300;
  uint64_t start = httptest::NowMs();
  ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
  ASSERT_TRUE(RunUntil(res));
  EXPECT_EQ(res.error, SIMPLEHTTPCLIENT_ERR_TIMEOUT);
  EXPECT_EQ(res.errorText, "Timeout");
  EXPECT_GE(httptest::NowMs() - start, 300u);
}

TEST_F(ScriptedPeer, DataCallbackPiecesAbortAndBigBodies) {
  Result pieces;
  SimpleHTTPClient_Config c = Config(Url("/chunks"), &pieces);
  c.data = httptest::Data;
  c.chunkSize = 4;
  ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
  ASSERT_TRUE(RunUntil(pieces));
  EXPECT_EQ(pieces.event, 0);
  EXPECT_EQ(httptest::Joined(pieces), "abcdefghijklmnopqrstuvwxyzABCDE");
  for (const std::string& p : pieces.pieces) EXPECT_LE(p.size(), 4u);

  // The memory cap is for bodies kept in memory: a data callback takes 2 MiB.
  Result big;
  SimpleHTTPClient_Config b = Config(Url("/big-body"), &big);
  b.data = httptest::Data;
  ASSERT_EQ(SimpleHTTPClient_GET(&b), 0);
  ASSERT_TRUE(RunUntil(big));
  EXPECT_EQ(big.event, 0) << big.errorText;
  EXPECT_EQ(httptest::Joined(big).size(), 2u * 1024 * 1024);

  Result refused;
  SimpleHTTPClient_Config r = Config(Url("/slow"), &refused);
  r.data = httptest::Data;
  refused.failAfterPieces = 1;
  ASSERT_EQ(SimpleHTTPClient_GET(&r), 0);
  ASSERT_TRUE(RunUntil(refused));
  EXPECT_EQ(refused.error, SIMPLEHTTPCLIENT_ERR_ABORTED);
  EXPECT_EQ(refused.errorText, "Aborted");
  EXPECT_EQ(refused.pieces.size(), 2u);

  // Abort inside the data callback: no callback runs any more, the request is freed.
  Result aborted;
  SimpleHTTPClient_Config a = Config(Url("/slow"), &aborted);
  a.data = httptest::Data;
  aborted.abortInData = true;
  ASSERT_EQ(SimpleHTTPClient_GET(&a), 0);
  httptest::RunFor(1500);
  EXPECT_EQ(aborted.pieces.size(), 1u);
  EXPECT_EQ(aborted.dones, 0);
  EXPECT_EQ(aborted.progress, 0);
}

TEST_F(ScriptedPeer, CredentialsAndExtraHeaders) {
  // Type 1 sends Basic with the first GET.
  Result basic;
  SimpleHTTPClient_Config c = Config(Url("/echo"), &basic);
  c.authType = SIMPLEHTTP_AUTH_BASIC;
  strcpy(c.username, "Aladdin");
  strcpy(c.password, "open sesame");
  ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
  ASSERT_TRUE(RunUntil(basic));
  EXPECT_NE(basic.body.find("\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"), std::string::npos)
      << basic.body;

  // The 401 retry carries the extra headers of the first request again.
  Result retry;
  SimpleHTTPClient_Config d = Config(Url("/auth-echo?x=1"), &retry);
  d.authType = SIMPLEHTTP_AUTH_AUTO;
  strcpy(d.username, "user");
  strcpy(d.password, "pass");
  ASSERT_EQ(SimpleHTTPClient_Config_AddHeader(&d, "X-Api-Key", "k-123"), 0);
  ASSERT_EQ(SimpleHTTPClient_Config_AddHeader(&d, "Accept", "application/json"), 0);
  ASSERT_EQ(SimpleHTTPClient_GET(&d), 0);
  ASSERT_TRUE(RunUntil(retry));
  EXPECT_EQ(retry.event, 0) << retry.errorText;
  EXPECT_EQ(retry.body.rfind("GET /auth-echo?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0), 0u) << retry.body;
  EXPECT_NE(retry.body.find("\r\nX-Api-Key: k-123\r\nAccept: application/json\r\n"), std::string::npos);
  EXPECT_NE(retry.body.find("\r\nAuthorization: Digest username=\"user\", realm=\"peer\", nonce=\"abc123\", "
                            "uri=\"/auth-echo?x=1\", response=\""),
            std::string::npos);
  EXPECT_NE(retry.body.find(", qop=auth, nc=00000001, cnonce=\""), std::string::npos);
}

// A 401 without a challenge: Digest asked for fails with error 7 and never
// sends the password as Basic; Digest-when-asked falls back to Basic.
TEST_F(ScriptedPeer, DigestWithoutAChallengeFailsInsteadOfSendingBasic) {
  struct Case {
    const char* name;
    int32_t type;
    int event;
    int error;
  } cases[] = {
      {"Digest", SIMPLEHTTP_AUTH_DIGEST, 1, SIMPLEHTTPCLIENT_ERR_HEADER},
      {"Digest when asked", SIMPLEHTTP_AUTH_AUTO, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result res;
    SimpleHTTPClient_Config d = Config(Url("/auth-bare"), &res);
    d.authType = c.type;
    strcpy(d.username, "user");
    strcpy(d.password, "pass");
    ASSERT_EQ(SimpleHTTPClient_GET(&d), 0);
    ASSERT_TRUE(RunUntil(res));
    EXPECT_EQ(res.event, c.event) << res.errorText;
    if (c.event == 1) {
      EXPECT_EQ(res.error, c.error);
    } else {
      EXPECT_NE(res.body.find("\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos) << res.body;
    }
  }
}

// Texts with CR or LF would end a request line or header early and start one
// of their own: refused when added and when a request starts.
TEST_F(ScriptedPeer, LineBreaksInUrlsAndHeadersAreRefused) {
  Result res;
  SimpleHTTPClient_Config c = Config(Url("/echo"), &res);
  EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(&c, "X-A", "1\r\nX-Injected: 1"), -3);
  EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(&c, "X-A\n", "1"), -3);
  EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(&c, "", "1"), -3);
  EXPECT_EQ(c.headers[0].name, nullptr);
  for (int i = 0; i < SIMPLEHTTPCLIENT_MAX_HEADERS; i++) ASSERT_EQ(SimpleHTTPClient_Config_AddHeader(&c, "X", "y"), 0);
  EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(&c, "X", "y"), -2);
  // A slot filled by hand with a line break stops the start, which still frees the headers.
  WAllocator_Free(c.headers[5].value);
  c.headers[5].value = strdup_("a\rb");
  EXPECT_EQ(SimpleHTTPClient_GET(&c), -1);
  EXPECT_EQ(c.headers[5].name, nullptr);

  SimpleHTTPClient_Config u = Config(Url("/echo HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /echo"), &res);
  EXPECT_EQ(SimpleHTTPClient_GET(&u), -1);
  EXPECT_EQ(SimpleHTTPClient_DOWNLOAD(&u), -1);
  EXPECT_EQ(SimpleHTTPClient_POST(&u, "x", 1), -1);
  EXPECT_EQ(SimpleHTTPClient_STREAM(&u, "PUT", 0, nullptr), -1);
  EXPECT_EQ(SimpleHTTPClient_PUT(u.url, "x", 0, httptest::Done, &res), -2);
  SimpleHTTPClient_Config n = Config(Url("/echo"), &res);
  n.authType = SIMPLEHTTP_AUTH_DIGEST;
  strcpy(n.username, "user\r\nX-Injected: 1");
  EXPECT_EQ(SimpleHTTPClient_GET(&n), -1);
  EXPECT_EQ(g_StateMachineWorker.tasks.count, 0u);  // nothing was started
  httptest::RunFor(50);
  EXPECT_FALSE(res.finished);
}

TEST_F(ScriptedPeer, StartFunctionsRefuseWhatTheyCannotSend) {
  Result res;
  SimpleHTTPClient_Config c = Config(Url("/echo"), &res);
  ASSERT_EQ(SimpleHTTPClient_Config_AddHeader(&c, "X", "y"), 0);
  EXPECT_EQ(SimpleHTTPClient_STREAM(&c, "PUT", 10, nullptr), -3);  // a length without an upload callback
  EXPECT_EQ(c.headers[0].name, nullptr);
  SimpleHTTPClient_Config bad = Config("not a url", &res);
  EXPECT_EQ(SimpleHTTPClient_GET(&bad), -1);
  EXPECT_EQ(g_StateMachineWorker.tasks.count, 0u);

  // A started request shows the default time-out and can be aborted before its first step.
  SimpleHTTPClient* request = nullptr;
  SimpleHTTPClient_Config g = Config(Url("/echo"), &res);
  ASSERT_EQ(SimpleHTTPClient_GETEx(&g, &request), 0);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->timeout, 10000u);
  StateMachineTask* task = request->task;
  SimpleHTTPClient_Abort(request);
  EXPECT_EQ(task->deleteFlag, 1);  // freed at once, its task going: no step needed
  httptest::RunFor(50);
  EXPECT_FALSE(res.finished);
}

TEST(SimpleHTTPStatus, TableAndTexts) {
  int valid = 0;
  for (int code = 0; code < 1000; code++) valid += SimpleHTTPClient_HTTPStatusValidateCode(code);
  EXPECT_EQ(valid, 62);
  EXPECT_EQ(SimpleHTTPClient_HTTPStatusValidateCode(299), 0);
  EXPECT_EQ(SimpleHTTPClient_HTTPStatusValidateCode(13), 0);
  EXPECT_STREQ(SimpleHTTPClient_CodeString(404), "Not Found");
  EXPECT_STREQ(SimpleHTTPClient_CodeString(8), "Unknown error");
  EXPECT_STREQ(SimpleHTTPClient_CodeString(SIMPLEHTTPCLIENT_ERR_ABORTED), "Aborted");
}

TEST(SimpleHTTPAuth, BasicAndDigestValues) {
  char out[700];
  ASSERT_EQ(SimpleHTTPAuth_BuildBasic("Aladdin", "open sesame", out, sizeof(out)), 0);  // RFC 7617
  EXPECT_STREQ(out, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(SimpleHTTPAuth_BuildBasic("Aladdin", "open sesame", out, 20), -1);

  // Without qop the response is MD5(HA1:nonce:HA2) (the RFC 2617 example's values).
  const char* challenge = "Digest realm=\"testrealm@host.com\", nonce = dcd98b7102dd2f0e8b11d0f600bfb0c093, "
                          "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", algorithm=MD5";
  ASSERT_EQ(SimpleHTTPAuth_BuildDigest("Mufasa", "Circle Of Life", "GET", "/dir/index.html", challenge, 1, out,
                                       sizeof(out)),
            0);
  std::string ha1 = Md5Hex("Mufasa:testrealm@host.com:Circle Of Life");
  std::string ha2 = Md5Hex("GET:/dir/index.html");
  std::string response = Md5Hex(ha1 + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:" + ha2);
  EXPECT_EQ(std::string(out), "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", response=\"" +
                                  response +
                                  "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", algorithm=MD5");

  EXPECT_EQ(SimpleHTTPAuth_BuildDigest("u", "p", "GET", "/", "Digest nonce=\"n\"", 1, out, sizeof(out)), -1);
  EXPECT_EQ(SimpleHTTPAuth_BuildDigest("u", "p", "GET", "/", "Digest realm=\"r\"", 1, out, sizeof(out)), -2);
  EXPECT_EQ(SimpleHTTPAuth_BuildDigest("u", "p", "GET", "/", "Digest realm=\"r\r\nX: 1\", nonce=\"n\"", 1, out,
                                       sizeof(out)),
            -4);
  EXPECT_EQ(SimpleHTTPAuth_BuildDigest("u", "p", "GET", "/", "Digest realm=\"r\", nonce=\"n\"", 1, out, 40), -3);
}

}  // namespace

// HTTPS through the TLS client: openssl s_server -WWW with a CA and a server
// certificate for "localhost" made by the test. Its answers carry no length:
// the body ends with the peer's close.
class TlsPeer : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    ovextest::WriteFile(dir_ / "hello.txt", "hello over TLS\n");
    ASSERT_EQ(ovextest::MakeLocalhostCertificates(dir_.path()), "");
    ovextest::ProcessResult r =
        ovextest::RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                              "-nodes", "-keyout", "other.key", "-out", "other.pem", "-days", "2", "-subj", "/CN=Other CA"},
                             true);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(peer_.Start({"/usr/bin/openssl", "s_server", "-accept", std::to_string(TLS_PORT), "-cert", "srv.pem", "-key",
                             "srv.key", "-WWW", "-quiet"},
                            TLS_PORT, dir_ / "s_server.out"))
        << ovextest::ReadFile(dir_ / "s_server.out");
  }
  void TearDown() override {
    TLSClient_SetDefaultCABundle(nullptr);
    HttpTest::TearDown();
  }
  static const uint16_t TLS_PORT = 8443;
};

TEST_F(TlsPeer, HttpsGetChecksTheCertificate) {
  struct Case {
    const char* bundle;
    const char* host;
    int event;
  } cases[] = {
      {"ca.pem", "localhost", 0},
      {"other.pem", "localhost", 1},  // unknown CA
      {"ca.pem", "127.0.0.1", 1},     // the certificate does not name the host
  };
  for (const Case& k : cases) {
    TLSClient_SetDefaultCABundle((dir_ / k.bundle).c_str());
    Result res;
    SimpleHTTPClient_Config c =
        Config("https://" + std::string(k.host) + ":" + std::to_string(TLS_PORT) + "/hello.txt", &res);
    c.timeout = 5000;
    ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
    ASSERT_TRUE(RunUntil(res)) << k.bundle << " " << k.host;
    EXPECT_EQ(res.event, k.event) << k.bundle << " " << k.host << ": " << res.errorText;
    if (k.event == 0) {
      EXPECT_EQ(res.code, 200);
      EXPECT_EQ(res.body, "hello over TLS\n");
    } else {
      EXPECT_EQ(res.error, SIMPLEHTTPCLIENT_ERR_CONNECT) << res.errorText;
    }
  }
}

namespace {

// A stand-in transport that hands over one response and then reports the close.
struct CutStream {
  std::string data;
  size_t at = 0;
};
CutStream g_Cut;
int CutConnect(void*) { return STREAMCLIENT_CONNECT_READY; }
int CutWrite(void*, const uint8_t*, uint32_t length) { return (int)length; }
int CutRead(void*, uint8_t* buffer, uint32_t capacity) {
  size_t n = std::min<size_t>(capacity, g_Cut.data.size() - g_Cut.at);
  memcpy(buffer, g_Cut.data.data() + g_Cut.at, n);
  g_Cut.at += n;
  return (int)n;
}
int CutClosed(void*) { return g_Cut.at >= g_Cut.data.size() ? 1 : 0; }
int CutDisconnect(void*) { return 1; }
void CutDispose(void*) {}
int CutFactory(const char*, const char*, uint16_t, StreamClientOps* ops) {
  memset(ops, 0, sizeof(*ops));
  ops->Connect = CutConnect;
  ops->Read = CutRead;
  ops->Write = CutWrite;
  ops->Disconnect = CutDisconnect;
  ops->PeerClosed = CutClosed;
  ops->Dispose = CutDispose;
  return 0;
}

struct CutResult {
  bool finished = false;
  int event = -1;
  bool terminated = false;
  std::string text;
};
void CutDone(void* user, int event, SimpleHTTPClient* r) {
  if (event == SIMPLEHTTPCLIENT_EVENT_PROGRESS) return;
  CutResult* res = (CutResult*)user;
  res->finished = true;
  res->event = event;
  const Buffer& b = r->response;
  res->terminated = b.data != nullptr && b.length < b.capacity && b.data[b.length] == '\0';
  if (res->terminated) res->text = (const char*)Buffer_GetReadPtr(&b);
}

// The body of a failed request is read as text by its callback (a 401's error
// code, a log line): it ends with a NUL even when the peer cut it off, whatever
// the response's length does to the buffer's growth.
TEST(SimpleHTTPClientCut, AFailedResponseBodyEndsWithANul) {
  ASSERT_EQ(StateMachineWorker_Initialize(), 0);
  SimpleHTTPClient_SetTransportFactory(CutFactory);
  const std::string head = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 5000\r\n\r\n";
  for (size_t total = head.size() + 1; total <= 1200; total++) {
    std::string body(total - head.size(), 'k');
    body.replace(0, 14, "\"key_required\"", 0, std::min<size_t>(14, body.size()));
    g_Cut = CutStream{head + body, 0};
    CutResult res;
    SimpleHTTPClient_Config c{};
    std::snprintf(c.url, sizeof c.url, "%s", "http://peer.invalid/cut");
    c.user = &res;
    c.done = CutDone;
    c.quiet = 1;
    ASSERT_EQ(SimpleHTTPClient_GET(&c), 0);
    for (int i = 0; i < 100000 && !res.finished; i++) StateMachineWorker_Work(nullptr);
    ASSERT_TRUE(res.finished) << total;
    EXPECT_EQ(res.event, SIMPLEHTTPCLIENT_EVENT_FAILED) << total;
    ASSERT_TRUE(res.terminated) << "response of " << total << " bytes";
    EXPECT_EQ(res.text, body) << total;
  }
  SimpleHTTPClient_SetTransportFactory(nullptr);
  StateMachineWorker_Dispose();
}

std::vector<std::string> g_UrlLines;
void UrlCapture(OLogSink*, const OLogRecord* r) {
  if (r->text) g_UrlLines.push_back(r->text);
}

TEST(SimpleHTTPClientLog, UrlsAreLoggedWithoutTheirUserInformation) {
  OLogSink sink{"capture", 0, UrlCapture, nullptr, nullptr};
  OLog_Shutdown();
  OLog_Initialize();
  OLog_SetGlobalLevel(0);
  OLog_AddSink(&sink);
  SimpleHTTPClient_Config c{};
  std::snprintf(c.url, sizeof c.url, "%s", "http://user:secret@/no-host");
  EXPECT_LT(SimpleHTTPClient_GET(&c), 0);
  OLog_Shutdown();
  ASSERT_FALSE(g_UrlLines.empty());
  for (const std::string& line : g_UrlLines) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("user"), std::string::npos) << line;
  }
  EXPECT_NE(g_UrlLines.back().find("http://***@/no-host"), std::string::npos) << g_UrlLines.back();
}

}  // namespace
