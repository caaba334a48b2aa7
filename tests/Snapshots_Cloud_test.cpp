// Backup and restore end to end through the controller's own start and stop
// (OvexController_Init and OvexController_Dispose in this process), its router an
// ovex-cloud on loopback hosting the snapshot server stand-in, and ovex-owner
// (started by pid) as the seeded owner. The owner configures and enables the
// service, asks for a snapshot, and after files were deleted, edited and added,
// restores it with a restart, which is recorded and never run. A link in the
// data folder points at a second temporary folder standing in for /etc: the
// backup never reads through it and the restore never writes through it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "CloudSnapshots.h"
#include "CoreOnCloud.h"
#include "JSON/JSON.h"
#include "LogCapture.h"
#include "OvexController.h"
#include "OvexCore.h"
#include "Snapshots/SnapshotsRestore.h"
#include "Snapshots/SnapshotsService.h"
#include "ShellRun.h"
#include "TestSupport.h"
#include "portability.h"

namespace {

constexpr const char* kChannel = "UUID(" SNAPSHOTS_SERVICE_UUID ")";

using ovextest::Shell;

// Every file and link below root, links not followed; stored times are whole
// seconds, and folders are not stored (their times change).
std::string Tree(const std::string& root) {
  return Shell("cd '" + root + "' && find -P . ! -type d -printf '%P %y %s %T@ %m %l\\n' | sed 's/\\.[0-9]* / /' | LC_ALL=C sort");
}

class SnapshotsCloud : public CoreOnCloud {
 protected:
  SnapshotsCloud() : CoreOnCloud(0x46) {}
  std::vector<std::string> CloudOptions() override { return {"--snapshots-store", dir_ / "store"}; }
  int StartCore() override {
    setenv("OVEX_MAC_INTERFACE", "lo", 1);
    int rc = OvexController_Init();
    started_ = rc == 0;
    return rc;
  }
  void StopCore() override {
    if (started_) OvexController_Dispose();
    started_ = false;
    g_SystemTimeMS_IsSet = 0;
    unsetenv("OVEX_MAC_INTERFACE");
  }
  int Ask(const std::string& request, const char* channel, std::string* out) {
    return Request(request, 1, 0, channel, out, 20000);
  }
  static json_t* Data(const std::string& out) {
    size_t at = out.rfind("\n{\"code\"");  // the answer's own line
    json_t* answer =
        at == std::string::npos ? nullptr : json_loads(out.c_str() + at + 1, JSON_DISABLE_EOF_CHECK, nullptr);
    json_t* data = json_incref(json_object_get(answer, "data"));
    json_decref(answer);
    return data;
  }
  // Asks for the method until the answer's key holds the expected state, with
  // core passes in between.
  json_t* Poll(const std::string& method, const std::function<bool(json_t*)>& done, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 1000) {
      std::string out;
      if (Ask("{\"method\":\"" + method + "\"}", kChannel, &out) == 0) {
        json_t* data = Data(out);
        if (data && done(data)) return data;
        json_decref(data);
      }
      Run([] { return false; }, 1000);
    }
    return nullptr;
  }

  // The snapshot server's lines.
  std::string Requests() const {
    std::string out = cloud_.Output(), lines;
    for (size_t at = out.find("\nsnapshots "); at != std::string::npos; at = out.find("\nsnapshots ", at + 1))
      lines += out.substr(at + 1, out.find('\n', at + 1) - at);
    return lines;
  }
  std::string Log() const {
    std::string all;
    for (const std::string& line : log_.lines) all += line + "\n";
    return all;
  }

  ovextest::LogCapture log_;
  bool started_ = false;
  ovextest::TempDir etc_{false};  // stands in for /etc
};

TEST_F(SnapshotsCloud, OwnerBacksUpAndRestoresTheDataFolder) {
  g_SystemTimeMS_IsSet = 1;  // the wall clock of the test machine counts as set
  const std::string notes = folder_.data("notes");
  ASSERT_EQ(mkdir(notes.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((notes + "/sub").c_str(), 0755), 0);
  ovextest::WriteFile(notes + "/a.json", "{\"a\":1}");
  ovextest::WriteFile(notes + "/sub/b.ics", "BEGIN:VCALENDAR\r\n" + std::string(20000, 'v') + "END:VCALENDAR\r\n");
  std::mt19937 rng(46);
  std::string big(120000, '\0');
  for (char& c : big) c = (char)(rng() & 0xff);
  ovextest::WriteFile(notes + "/big.bin", big);
  ovextest::WriteFile(etc_ / "passwd", "root:x:0:0\n");
  ASSERT_EQ(symlink(etc_.path().c_str(), (notes + "/etc").c_str()), 0);
  ASSERT_EQ(symlink((etc_ / "passwd").c_str(), (notes + "/passwd").c_str()), 0);
  const std::string etcBefore = Tree(etc_.path());

  std::string out;
  ASSERT_EQ(Ask(std::string(R"({"method":"write_config","paths":["notes"],"exclude":["*.tmp"],"server":")") +
                    CLOUD_DEFAULT_SNAPSHOTS_SERVER + "\"}",
                kChannel, &out),
            0)
      << out;
  ASSERT_EQ(Ask(R"({"method":"enable","id":")" SNAPSHOTS_SERVICE_UUID R"("})", "STRING(Services)", &out), 0) << out;
  ASSERT_TRUE(Run([] { return g_SnapshotsService && g_SnapshotsService->started; }, 10000));
  ASSERT_EQ(Ask(R"({"method":"snapshotNow"})", kChannel, &out), 0) << out;
  json_t* status = Poll(
      "status",
      [](json_t* d) {
        return json_is_string(json_object_get(json_object_get(d, "last"), "snapshot")) ||
               !json_is_null(json_object_get(d, "lastError"));
      },
      120000);
  ASSERT_TRUE(status) << Log();
  ASSERT_TRUE(json_is_null(json_object_get(status, "lastError"))) << Log();
  const std::string snapshot = json_string_value(json_object_get(json_object_get(status, "last"), "snapshot"));
  EXPECT_EQ(json_integer_value(json_object_get(json_object_get(status, "last"), "files")), 3);
  json_decref(status);
  const std::string before = Tree(notes);
  // The server saw a signed hello and holds the access record naming the owner.
  EXPECT_NE(cloud_.Output().find("\"request\":\"hello\",\"code\":0,\"signed\":true"), std::string::npos)
      << cloud_.Output();
  json_t* access = json_load_file((dir_ / ("store/devices/" + id_ + "/access.json")).c_str(), 0, nullptr);
  EXPECT_EQ(json_array_size(json_object_get(access, "owners")), 1u);
  json_decref(access);

  unlink((notes + "/big.bin").c_str());
  ovextest::WriteFile(notes + "/a.json", "{\"a\":\"edited\"}");
  ovextest::WriteFile(notes + "/sub/extra.json", "{}");
  ASSERT_EQ(Ask("{\"method\":\"restore\",\"snapshot\":\"" + snapshot + "\",\"restart\":true}", kChannel, &out), 0)
      << out;
  json_t* restore = Poll(
      "restoreStatus",
      [](json_t* d) {
        const char* state = json_string_value(json_object_get(d, "state"));
        return state && (strcmp(state, "done") == 0 || strcmp(state, "failed") == 0 || strcmp(state, "partial") == 0);
      },
      120000);
  ASSERT_TRUE(restore);
  char* text = json_dumps(restore, JSON_COMPACT);
  EXPECT_STREQ(json_string_value(json_object_get(restore, "state")), "done") << text << Requests();
  EXPECT_TRUE(json_is_integer(json_object_get(restore, "restartAt"))) << text;
  JSON_FreeText(text);
  json_decref(restore);
  EXPECT_EQ(Tree(notes), before);
  EXPECT_EQ(Tree(etc_.path()), etcBefore);
  // The restart is recorded with its delay, never run here.
  EXPECT_NE(g_OvexCore.restartDeadline, 0u);
  g_OvexCore.restartDeadline = 0;
  g_OvexCore.restart = 0;
}

}  // namespace
