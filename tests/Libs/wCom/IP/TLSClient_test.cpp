// The TLS client against openssl s_server in a private network namespace, with
// a CA and server certificates that the test makes: a good certificate
// connects; a wrong name, an expired certificate, an unknown CA and a server
// that speaks only TLS 1.1 are refused.
#include "wCom/IP/TLSClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetTest.h"
#include "OLog/OLog.h"
#include "ProcessRun.h"
#include "TestSupport.h"

namespace {

std::vector<std::string> g_Errors;
void CaptureError(OLogSink*, const OLogRecord* record) {
  if (record->level >= OLOG_LEVEL_ERR) g_Errors.push_back(record->text);
}
OLogSink g_Sink = {"capture", OLOG_LEVEL_ERR, CaptureError, nullptr, nullptr};

const char* kPage = "HTTP/1.0 200 ok\r\nContent-Type: text/plain\r\n\r\nhello over tls\n";

bool RunTool(const std::vector<std::string>& args, std::string* out) {
  ovextest::ProcessResult result = ovextest::RunProcess(args, true);
  if (out) *out += result.out;
  return result.status == 0;
}

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ovextest::TempDir(false);
    made_ = MakeCertificates(&log_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // ca (trusted), other-ca (not); localhost, wrong name, expired, unknown CA.
  static bool MakeCertificates(std::string* log) {
    const std::string d = dir_->path() + "/";
    auto ca = [&](const std::string& name) {
      return RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", d + name + ".key", "-out", d + name + ".pem", "-days", "30", "-subj", "/CN=" + name,
                  "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                 log);
    };
    auto request = [&](const std::string& name, const std::string& cn) {
      return RunTool({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", d + name + ".key", "-out", d + name + ".csr", "-subj", "/CN=" + cn},
                 log);
    };
    auto ext = [&](const std::string& name, const std::string& dns) {
      ovextest::WriteFile(d + name + ".ext", "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                             "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:" + dns + "\n");
    };
    auto sign = [&](const std::string& name, const std::string& caName) {
      return RunTool({"openssl", "x509", "-req", "-in", d + name + ".csr", "-CA", d + caName + ".pem", "-CAkey",
                  d + caName + ".key", "-CAcreateserial", "-days", "30", "-extfile", d + name + ".ext", "-out",
                  d + name + ".pem"},
                 log);
    };
    if (!ca("ca") || !ca("other-ca")) return false;
    for (const auto& [name, dns] : std::vector<std::pair<std::string, std::string>>{
             {"good", "localhost"}, {"wrongname", "other.test"}, {"unknownca", "localhost"}, {"expired", "localhost"}}) {
      if (!request(name, dns)) return false;
      ext(name, dns);
    }
    if (!sign("good", "ca") || !sign("wrongname", "ca") || !sign("unknownca", "other-ca")) return false;
    // The expired certificate: openssl ca with explicit dates in the past.
    ovextest::WriteFile(d + "index.txt", "");
    ovextest::WriteFile(d + "serial", "1000\n");
    ovextest::WriteFile(d + "ca.cnf", "[ca]\ndefault_ca = test\n[test]\ndatabase = " + d + "index.txt\nserial = " + d +
                                          "serial\nnew_certs_dir = " + d + "\ndefault_md = sha256\npolicy = any\n"
                                          "[any]\ncommonName = supplied\n");
    if (!RunTool({"openssl", "ca", "-batch", "-config", d + "ca.cnf", "-cert", d + "ca.pem", "-keyfile", d + "ca.key",
              "-in", d + "expired.csr", "-out", d + "expired.pem", "-startdate", "20200101000000Z", "-enddate",
              "20200201000000Z", "-extfile", d + "expired.ext", "-notext"},
             log))
      return false;
    ovextest::WriteFile(d + "page.txt", kPage);
    return true;
  }

  void SetUp() override {
    OVEX_NEED_PRIVATE_NETWORK();
    ASSERT_TRUE(made_) << log_;
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Errors.clear();
  }
  void TearDown() override {
    TLSClient_DisposePtr(&client_);
    server_.Stop();
    OLog_Shutdown();
  }

  void Serve(const std::string& cert, uint16_t port, std::vector<std::string> extra = {}) {
    const std::string d = dir_->path() + "/";
    std::vector<std::string> args = {"openssl", "s_server", "-accept", std::to_string(port), "-cert", d + cert + ".pem",
                                     "-key", d + cert + ".key", "-HTTP"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(server_.Start(args, d + "s_server-" + cert + ".log", dir_->path()));
    ASSERT_TRUE(ovextest::WaitForPort(SOCK_STREAM, port)) << ovextest::ReadFile(d + "s_server-" + cert + ".log");
  }

  // Connects through the client's steps; the connect result.
  int Connect(uint16_t port, const std::string& bundle) {
    EXPECT_EQ(TLSClient_InitializePtr("localhost", port, &client_), 0);
    TLSClient_SetCABundle(client_, bundle.c_str());
    int result = STREAMCLIENT_CONNECT_PENDING;
    for (int i = 0; i < 1000 && result == STREAMCLIENT_CONNECT_PENDING; i++) {
      result = TLSClient_Connect(client_);
      if (result == STREAMCLIENT_CONNECT_PENDING) ovextest::SleepMs(5);
    }
    return result;
  }

  // Writes the request through the handshake: bytes written or the library's error.
  int Request() {
    const std::string request = "GET /page.txt HTTP/1.0\r\n\r\n";
    int result = 0;
    for (int i = 0; i < 1000 && result == 0; i++) {
      result = TLSClient_Write(client_, (const uint8_t*)request.data(), (uint32_t)request.size());
      if (result == 0) ovextest::SleepMs(5);
    }
    return result;
  }

  static ovextest::TempDir* dir_;
  static bool made_;
  static std::string log_;
  ovextest::Peer server_;
  TLSClient* client_ = nullptr;
};

ovextest::TempDir* Tls::dir_ = nullptr;
bool Tls::made_ = false;
std::string Tls::log_;

TEST_F(Tls, GoodCertificateConnectsAndCarriesTheExchange) {
  Serve("good", 4431);
  ASSERT_EQ(Connect(4431, dir_->path() + "/ca.pem"), STREAMCLIENT_CONNECT_READY);
  EXPECT_EQ(client_->state, TLSCLIENT_STATE_READY);
  // The handshake runs inside the first reads and writes, which give 0 until it is through.
  uint8_t buffer[512];
  EXPECT_EQ(TLSClient_Read(client_, buffer, sizeof buffer), 0);
  ASSERT_GT(Request(), 0);
  std::string response;
  int result = 0;
  for (int i = 0; i < 1000; i++) {
    result = TLSClient_Read(client_, buffer, sizeof buffer);
    if (result > 0) response.append((const char*)buffer, (size_t)result);
    if (result < 0) break;
    if (result == 0) ovextest::SleepMs(5);
  }
  EXPECT_EQ(response, kPage);
  EXPECT_EQ(TLSClient_GetVerifyFlags(client_), 0u);
  EXPECT_EQ(result, -0x7880);  // MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY, returned without a log line
  EXPECT_EQ(TLSClient_PeerClosed(client_), 1);
  EXPECT_TRUE(g_Errors.empty()) << g_Errors.front();
  EXPECT_EQ(TLSClient_Disconnect(client_), 1);
  EXPECT_EQ(client_->state, TLSCLIENT_STATE_DISCONNECTED);
}

TEST_F(Tls, CertificatesThatDoNotHoldAreRefused) {
  const struct {
    const char* cert;
    std::vector<std::string> serverOptions;
    const char* what;
    const char* code;  // in the ERR line
    uint32_t flags;    // of the certificate check
  } cases[] = {
      // X509_CERT_VERIFY_FAILED with BADCERT_CN_MISMATCH, BADCERT_EXPIRED, BADCERT_NOT_TRUSTED
      {"wrongname", {}, "a certificate for another name", "-0x2700", 0x04},
      {"expired", {}, "an expired certificate", "-0x2700", 0x01},
      {"unknownca", {}, "a certificate from an unknown CA", "-0x2700", 0x08},
      // BAD_HS_PROTOCOL_VERSION, before any certificate is checked
      {"good", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, "a server that speaks only TLS 1.1", "-0x6E80", 0},
  };
  uint16_t port = 4440;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Serve(c.cert, ++port, c.serverOptions);
    g_Errors.clear();
    ASSERT_EQ(Connect(port, dir_->path() + "/ca.pem"), STREAMCLIENT_CONNECT_READY);  // TCP and set-up only
    int result = Request();
    EXPECT_LT(result, 0);
    ASSERT_FALSE(g_Errors.empty());
    EXPECT_NE(g_Errors.back().find(std::string("TLSClient: mbedtls_ssl_write failed: ") + c.code), std::string::npos)
        << g_Errors.back();
    EXPECT_EQ(TLSClient_GetVerifyFlags(client_), c.flags);
    TLSClient_DisposePtr(&client_);
    server_.Stop();
  }
}

// A TLS server that answers and then ends the TCP stream without close_notify.
const char* kPyCutServer = R"PY(
import os, socket, ssl, sys
d, port = sys.argv[1], int(sys.argv[2])
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(d + "/good.pem", d + "/good.key")
ls = socket.socket(); ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(("127.0.0.1", port)); ls.listen(1)
conn = ctx.wrap_socket(ls.accept()[0], server_side=True)
conn.recv(4096)
conn.sendall(b"HTTP/1.0 200 OK\r\n\r\npart of a body")
os.close(conn.detach())
)PY";

TEST_F(Tls, ATcpEndWithoutCloseNotifyIsAnErrorNotAnEnd) {
  const std::string d = dir_->path();
  ASSERT_TRUE(server_.Start({"/usr/bin/python3", "-c", kPyCutServer, d, "4460"}, d + "/cut.log", d));
  ASSERT_TRUE(ovextest::WaitForPort(SOCK_STREAM, 4460)) << ovextest::ReadFile(d + "/cut.log");
  ASSERT_EQ(Connect(4460, d + "/ca.pem"), STREAMCLIENT_CONNECT_READY);
  ASSERT_GT(Request(), 0);
  std::string response;
  uint8_t buffer[512];
  int result = 0;
  for (int i = 0; i < 1000; i++) {
    result = TLSClient_Read(client_, buffer, sizeof buffer);
    if (result > 0) response.append((const char*)buffer, (size_t)result);
    if (result < 0) break;
    if (result == 0) ovextest::SleepMs(5);
  }
  EXPECT_EQ(response, "HTTP/1.0 200 OK\r\n\r\npart of a body");
  EXPECT_LT(result, 0);
  EXPECT_NE(result, -0x7880);  // not the peer's close_notify
  // A body read to the close must not count as complete.
  EXPECT_EQ(TLSClient_PeerClosed(client_), 0);
}

TEST_F(Tls, ConnectFailsWithoutAUsableCABundle) {
  EXPECT_EQ(Connect(4450, ""), STREAMCLIENT_CONNECT_FAILED);  // no path: at once, without a log line
  EXPECT_EQ(client_->state, TLSCLIENT_STATE_FAILED);
  EXPECT_TRUE(g_Errors.empty());
  TLSClient_DisposePtr(&client_);
  EXPECT_EQ(Connect(4450, dir_->path() + "/missing.pem"), STREAMCLIENT_CONNECT_FAILED);
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_NE(g_Errors[0].find("mbedtls_x509_crt_parse_file failed"), std::string::npos) << g_Errors[0];
}

TEST_F(Tls, RefusedTcpConnectFailsAndTheNextAttemptReusesTheLoadedBundle) {
  EXPECT_EQ(Connect(4451, dir_->path() + "/ca.pem"), STREAMCLIENT_CONNECT_FAILED);  // nobody listens
  ASSERT_EQ(g_Errors.size(), 1u);
  EXPECT_EQ(g_Errors[0], "TLSClient: TCP connect to localhost:4451 failed");
  EXPECT_EQ(client_->caLoaded, 1);
  EXPECT_EQ(client_->seeded, 1);
  Serve("good", 4451);
  TLSClient_SetCABundle(client_, "");  // the loaded chain is kept: no second parse
  int result = STREAMCLIENT_CONNECT_PENDING;
  for (int i = 0; i < 1000 && result == STREAMCLIENT_CONNECT_PENDING; i++) result = TLSClient_Connect(client_);
  ASSERT_EQ(result, STREAMCLIENT_CONNECT_READY);
  EXPECT_GT(Request(), 0);
}

TEST(TlsSetting, DefaultCABundleFollowsTheSetting) {
  EXPECT_STREQ(TLSClient_GetDefaultCABundle(), "/etc/ssl/certs/ca-certificates.crt");
  TLSClient_SetDefaultCABundle("/tmp/own.pem");
  EXPECT_STREQ(TLSClient_GetDefaultCABundle(), "/tmp/own.pem");
  TLSClient_SetDefaultCABundle(nullptr);
  EXPECT_STREQ(TLSClient_GetDefaultCABundle(), "/etc/ssl/certs/ca-certificates.crt");
}

}  // namespace
