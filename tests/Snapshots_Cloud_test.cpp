// Backup and restore end to end through the controller's own start and stop
// (OvexController_Init and OvexController_Dispose in this process), its router an
// ovex-cloud on loopback hosting the snapshot server stand-in, and ovex-owner
// (started by pid) as the seeded owner. The owner configures and enables the
// service, asks for a snapshot, and after files were deleted, edited and added,
// restores it with a restart, which is recorded and never run. A link in the
// data folder points at a second temporary folder standing in for /etc: the
// backup never reads through it and the restore never writes through it.
// Then, with backups asked for in this process: an incremental backup sends
// only the chunks the server's store lacks, and a table of server codes (the
// stand-in started with "--snapshots-fault") ends in recovery or in the error
// the status reports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <set>
#include <sstream>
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

// Backups asked for in this process, the service configured and enabled from
// its file before the start; the stand-in process runs with the given faults.
class SnapshotsCloudBackup : public SnapshotsCloud {
 protected:
  std::vector<std::string> CloudOptions() override {
    std::vector<std::string> options = SnapshotsCloud::CloudOptions();
    for (const std::string& fault : faults_) {
      options.push_back("--snapshots-fault");
      options.push_back(fault);
    }
    return options;
  }
  int StartCore() override {
    g_SystemTimeMS_IsSet = 1;  // the wall clock of the test machine counts as set
    notes_ = folder_.data("notes");
    mkdir(notes_.c_str(), 0755);
    ovextest::WriteFile(notes_ + "/a.json", "{\"a\":1}");
    ovextest::WriteFile(notes_ + "/b.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    mkdir(folder_.data("apps").c_str(), 0755);
    mkdir(folder_.data("apps/" SNAPSHOTS_SERVICE_UUID).c_str(), 0755);
    ovextest::WriteFile(folder_.data("apps/" SNAPSHOTS_SERVICE_UUID "/config.json"),
                        R"({"version":1,"enabled":true,"app":{"paths":["notes"],"exclude":[],"server":")" +
                            std::string(CLOUD_DEFAULT_SNAPSHOTS_SERVER) + "\"}}");
    return SnapshotsCloud::StartCore();
  }
  void SetUp() override {
    SnapshotsCloud::SetUp();
    ASSERT_TRUE(Run([] { return g_SnapshotsService && g_SnapshotsService->started; }, 10000));
  }
  // One backup asked for in the process, core passes until it ends: the
  // server's lines of it, as objects.
  std::vector<json_t*> Backup() {
    std::vector<json_t*> earlier = Lines();
    size_t before = earlier.size();
    Free(earlier);
    json_t* reply = nullptr;
    EXPECT_EQ(SnapshotsService_Call(g_SnapshotsService, "snapshotNow", nullptr, &reply, SystemMonotonicMS(nullptr)), 0);
    json_decref(reply);
    EXPECT_TRUE(Run([] { return g_SnapshotsService->job.kind == SnapshotsJob_None; }, 240000)) << Requests();
    std::vector<json_t*> lines = Lines();
    for (size_t i = 0; i < before && i < lines.size(); i++) json_decref(lines[i]);
    lines.erase(lines.begin(), lines.begin() + (long)std::min(before, lines.size()));
    return lines;
  }
  std::vector<json_t*> Lines() const {
    std::vector<json_t*> lines;
    std::istringstream in(Requests());
    for (std::string line; std::getline(in, line);)
      if (json_t* j = json_loads(line.c_str() + strlen("snapshots "), 0, nullptr)) lines.push_back(j);
    return lines;
  }
  static size_t Count(const std::vector<json_t*>& lines, const char* request) {
    size_t n = 0;
    for (json_t* l : lines) n += strcmp(json_string_value(json_object_get(l, "request")), request) == 0;
    return n;
  }
  static void Free(std::vector<json_t*>& lines) {
    for (json_t* l : lines) json_decref(l);
    lines.clear();
  }
  // The stand-in's chunk store: "size sha256" per chunk.
  std::set<std::string> Store() const {
    std::set<std::string> chunks;
    std::istringstream in(Shell("cd '" + (dir_ / "store/chunks") + "' && find . -type f -printf '%s %f\\n'"));
    for (std::string line; std::getline(in, line);) chunks.insert(line);
    return chunks;
  }
  // "size sha256" of each chunk of a file, cut by the python3 chunker.
  std::set<std::string> Chunks(const std::string& path) const {
    std::set<std::string> chunks;
    std::istringstream in(Shell("/usr/bin/python3 " + ovextest::SourceDir() + "/tests/tools/snapshots/chunks.py " +
                                ovextest::SourceDir() + "/src/Libs/Snapshots/SnapshotsChunker.cpp '" + path + "'"));
    for (std::string line; std::getline(in, line);) chunks.insert(line);
    return chunks;
  }

  std::vector<std::string> faults_;
  std::string notes_;
};

// A second backup after a small change sends only the chunks the store lacks:
// those of the edited parts, as an independent chunker cuts the files.
TEST_F(SnapshotsCloudBackup, IncrementalSendsOnlyTheChangedChunks) {
  std::mt19937 rng(4646);
  std::string big(60000, '\0');
  for (char& c : big) c = (char)(rng() & 0xff);
  ovextest::WriteFile(notes_ + "/big.bin", big);
  std::vector<json_t*> first = Backup();
  ASSERT_TRUE(g_SnapshotsService->lastResult.valid) << g_SnapshotsService->lastError.text << Requests();
  const std::set<std::string> stored = Store();
  EXPECT_EQ(Count(first, "put"), stored.size());
  Free(first);

  big.replace(30000, 16, "an edit, mid-way");
  ovextest::WriteFile(notes_ + "/big.bin", big);
  ovextest::WriteFile(notes_ + "/a.json", "{\"a\":2}");
  unlink((notes_ + "/b.ics").c_str());
  std::set<std::string> expected;
  uint64_t expectedBytes = 0;
  for (const char* name : {"big.bin", "a.json"})
    for (const std::string& chunk : Chunks(notes_ + "/" + name))
      if (!stored.count(chunk) && expected.insert(chunk).second) expectedBytes += std::stoull(chunk);
  ASSERT_GE(expected.size(), 2u);
  ASSERT_LT(expected.size(), 5u);  // an edit touches the chunk it falls in and perhaps the next

  std::vector<json_t*> second = Backup();
  ASSERT_TRUE(g_SnapshotsService->lastResult.valid) << g_SnapshotsService->lastError.text << Requests();
  std::set<std::string> now = Store();
  std::set<std::string> added;
  for (const std::string& chunk : now)
    if (!stored.count(chunk)) added.insert(chunk);
  EXPECT_EQ(added, expected);
  EXPECT_EQ(Count(second, "put"), expected.size());
  uint64_t sent = 0;
  for (json_t* l : second)
    if (strcmp(json_string_value(json_object_get(l, "request")), "put") == 0)
      sent += (uint64_t)json_integer_value(json_object_get(l, "bytes"));
  EXPECT_EQ(sent, expectedBytes);
  EXPECT_EQ(g_SnapshotsService->lastResult.newBytes, expectedBytes);
  EXPECT_EQ(g_SnapshotsService->lastResult.files, 2u);
  EXPECT_EQ(Count(second, "delete"), 1u);
  EXPECT_EQ(Count(second, "hello"), 1u);
  EXPECT_EQ(Count(second, "access"), 0u);  // the server holds the record already
  Free(second);
}

// Server codes through the stand-in process: the ones the service recovers
// from (with what it sent again) and the ones that end the backup.
struct CodeCase {
  const char* fault;
  bool incremental;  // after a good first backup, which the fault skips
  bool ok;
  int code;
  const char* text;
  const char* again;  // the request sent twice, or NULL
};

void PrintTo(const CodeCase& c, std::ostream* out) { *out << c.fault; }

class SnapshotsCloudCodes : public SnapshotsCloudBackup, public ::testing::WithParamInterface<CodeCase> {
 protected:
  SnapshotsCloudCodes() { faults_ = {GetParam().fault}; }
};

TEST_P(SnapshotsCloudCodes, BackupOutcome) {
  const CodeCase& c = GetParam();
  if (c.incremental) {
    std::vector<json_t*> first = Backup();
    ASSERT_TRUE(g_SnapshotsService->lastResult.valid) << g_SnapshotsService->lastError.text << Requests();
    Free(first);
    ovextest::WriteFile(notes_ + "/a.json", "{\"a\":3}");
    g_SnapshotsService->lastResult.valid = 0;
  }
  std::vector<json_t*> lines = Backup();
  EXPECT_EQ(g_SnapshotsService->lastResult.valid != 0, c.ok) << g_SnapshotsService->lastError.text << Requests();
  if (!c.ok) {
    EXPECT_EQ(g_SnapshotsService->lastError.code, c.code);
    EXPECT_STREQ(g_SnapshotsService->lastError.text, c.text);
  }
  if (c.again) {
    EXPECT_EQ(Count(lines, c.again), 2u) << Requests();
  }
  Free(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SnapshotsCloudCodes,
    ::testing::Values(CodeCase{"begin:-5:1", false, true, 0, "", "access"},  // the access record again
                      CodeCase{"begin:-12:1:1", true, true, 0, "", "begin"},  // the incremental turns full
                      CodeCase{"has:-10:1", false, true, 0, "", "hello"},  // a signed hello again
                      CodeCase{"commit:-6:1", false, true, 0, "", "commit"},  // the missing chunks, then commit
                      CodeCase{"put:-7", false, false, -7, "server: over quota", nullptr},
                      CodeCase{"put:hash:0", false, false, -1000, "put failed repeatedly", nullptr},
                      CodeCase{"hello:-12", false, false, -12, "server: hello refused", nullptr}),
    [](const ::testing::TestParamInfo<CodeCase>& info) {
      std::string name = info.param.fault;
      for (char& c : name)
        if (!isalnum((unsigned char)c)) c = '_';
      return name;
    });

}  // namespace
