// The shell session spawned from a core session. The shell is a script of the
// test's own in the temporary system root's /bin/sh (never a real shell): it
// records its arguments and descriptors, prints a chosen output, floods or
// sleeps, by the command it is given.
#include "Bash/Bash.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>

#include <string>

#include "CoreSessionFixture.h"
#include "WAllocator.h"

namespace {

using namespace coresessiontest;

const char* kShell = R"(#!/usr/bin/python3
import json, os, sys, time
command = sys.argv[2] if len(sys.argv) > 2 else ''
out = sys.stdout.buffer
if command == 'describe':
    fds = {}
    for fd in os.listdir('/proc/self/fd'):
        try:
            fds[fd] = os.readlink('/proc/self/fd/' + fd)
        except OSError:
            pass
    out.write(json.dumps({'argv': sys.argv[1:], 'fds': fds, 'leader': os.getpgid(0) == os.getpid()}).encode())
elif command == 'big':
    out.write(b'0123456789' * 500)
elif command == 'broken':
    out.write(b'ok \xff \xc3( \xe2\x82 \xf0\x9f\x98\x80 \xed\xa0\x80.')
elif command == 'flood':
    while True:
        out.write(b'y' * 65536)
elif command == 'sleep':
    open(os.environ['MARK'], 'w').write(str(os.getpgid(0)))
    time.sleep(60)
out.flush()
)";

class BashSession : public CoreSessionFixture {
 protected:
  void SetUp() override {
    CoreSessionFixture::SetUp();
    ASSERT_EQ(Bash_Init(), 0);
    ASSERT_EQ(Bash_Init(), 1);
  }
  void TearDown() override {
    Bash_Dispose();
    EXPECT_EQ(core_->spawned.count, 0);
    CoreSessionFixture::TearDown();
  }
  void InstallShell() {
    mkdir(folder_.sys("/bin").c_str(), 0755);
    ovextest::WriteFile(folder_.sys("/bin/sh"), kShell);
    chmod(folder_.sys("/bin/sh").c_str(), 0755);
  }
  int Run(const char* body, Who who, std::string* reply, bool decrypted = true) {
    return Ask(Bash_JSONMessageReceived, "run", body, who, reply, decrypted);
  }
};

// The session exists once for the process: its identity, then the replies.
TEST_F(BashSession, MethodsGatesAndTheOwnerRule) {
  ASSERT_EQ(core_->spawned.count, 1);
  wComSession* session = static_cast<wComSession*>(core_->spawned.first->item);
  EXPECT_STREQ(ComValue_ToString(&session->channel), "STRING(BASH)");
  char type[37];
  uuid_ToString(session->type.bytes, type);
  EXPECT_STREQ(type, BASH_SESSION_TYPE);
  InstallShell();
  std::string reply;
  // Unowned: every gate allows, yet "run" needs an owner.
  EXPECT_EQ(Ask(Bash_JSONMessageReceived, "status", nullptr, Who::Nobody, &reply), 1);
  EXPECT_EQ(reply, R"({"status":"ok"})");
  EXPECT_EQ(Run(R"({"cmd": "big"})", Who::Nobody, &reply), -403);
  EXPECT_EQ(Run(R"({"cmd": "big"})", Who::Stranger, &reply), -403);
  Own();
  struct Row {
    const char* method;
    const char* body;
    Who who;
    int code;
    const char* reply;
  } rows[] = {
      {"status", nullptr, Who::Owner, 1, R"({"status":"ok"})"},
      {"status", nullptr, Who::Stranger, -403, "<none>"},
      {"run", R"({"cmd": "big"})", Who::Stranger, -403, "<none>"},
      {"run", R"({"cmd": "big"})", Who::Nobody, -403, "<none>"},
      {"run", "{}", Who::Owner, 1, R"({"error":"Missing 'cmd' parameter"})"},
      {"run", R"({"cmd": 5})", Who::Owner, 1, R"({"error":"Missing 'cmd' parameter"})"},
      {"other", "{}", Who::Owner, 0, "<none>"},
      {"other", "{}", Who::Stranger, -403, "<none>"},
      {nullptr, "{}", Who::Owner, -1, "<none>"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Ask(Bash_JSONMessageReceived, r.method, r.body, r.who, &reply), r.code) << (r.method ? r.method : "");
    EXPECT_EQ(reply, r.reply) << (r.method ? r.method : "");
  }
  // An unencrypted request is printed and refused, whatever its method.
  for (const char* method : {"status", "run", "other"}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(Ask(Bash_JSONMessageReceived, method, R"({"cmd": "big"})", Who::Owner, &reply, false), -1);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Bash: Received message not decrypted!"), std::string::npos) << printed;
  }
}

TEST_F(BashSession, RunsTheShellThroughTheSystemRoot) {
  Own();
  std::string reply;
  // No shell in the root: the command cannot be started.
  EXPECT_EQ(Run(R"({"cmd": "big"})", Who::Owner, &reply), 1);
  EXPECT_EQ(reply, R"({"error":"Failed to run command"})");
  InstallShell();
  ASSERT_EQ(Run(R"({"cmd": "big"})", Who::Owner, &reply), 0);
  std::string expected;
  for (int i = 0; i < 500; i++) expected += "0123456789";
  EXPECT_EQ(reply, R"({"output":")" + expected + R"(","status":"ok"})");
  // Arguments, standard input, descriptors and the process group.
  char* described = Bash_Run("describe");
  ASSERT_NE(described, nullptr);
  json_t* d = json_loads(described, 0, nullptr);
  WAllocator_Free(described);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Dump(json_object_get(d, "argv")), R"(["-c","describe"])");
  EXPECT_TRUE(json_is_true(json_object_get(d, "leader")));
  const char* key;
  json_t* target;
  json_object_foreach(json_object_get(d, "fds"), key, target) {
    std::string fd = key, path = json_string_value(target);
    if (path.find("/fd") != std::string::npos) continue;  // the listing itself
    EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2") << fd << " -> " << path;
    if (fd == "0") {
      EXPECT_EQ(path, "/dev/null");
    }
  }
  json_decref(d);
  // Output that is not UTF-8 gets '?' for each bad byte, so the reply can be built.
  ASSERT_EQ(Run(R"({"cmd": "broken"})", Who::Owner, &reply), 0);
  EXPECT_EQ(reply, "{\"output\":\"ok ? ?( ?? \xF0\x9F\x98\x80 ???.\",\"status\":\"ok\"}");
}

// Endless output stops at 256 KiB; a command that does not end loses its whole
// process group after 10 s. Both answer the failure with code 1.
TEST_F(BashSession, OutputAndTimeLimits) {
  Own();
  InstallShell();
  std::string reply;
  EXPECT_EQ(Run(R"({"cmd": "flood"})", Who::Owner, &reply), 1);
  EXPECT_EQ(reply, R"({"error":"Failed to run command"})");
  std::string mark = folder_.data("group");
  setenv("MARK", mark.c_str(), 1);
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  EXPECT_EQ(Bash_Run("sleep"), nullptr);
  clock_gettime(CLOCK_MONOTONIC, &b);
  uint64_t took = (uint64_t)(b.tv_sec - a.tv_sec) * 1000 + (uint64_t)(b.tv_nsec / 1000000) - (uint64_t)(a.tv_nsec / 1000000);
  unsetenv("MARK");
  EXPECT_GE(took, (uint64_t)BASH_TIME_LIMIT_MS);
  EXPECT_LT(took, (uint64_t)BASH_TIME_LIMIT_MS + 5000);
  int group = std::stoi(ovextest::ReadFile(mark));
  EXPECT_NE(kill(-group, 0), 0);  // nothing of the group is left
}

}  // namespace
