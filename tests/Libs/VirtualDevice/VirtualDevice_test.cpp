// Devices and their files with the test model: the file's form (read back by
// python3's json), old-form values, late connections, name lookup with '>',
// the save levels, staging and every commit failure, crash points of the
// device and staging files through the File seam, and the start-up load.
#include "VirtualDevice/VirtualDevice.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <random>

#include "File.h"
#include "FileCutHooks.h"
#include "ProcessRun.h"
#include "VirtualDeviceTestUtil.h"

namespace {

using namespace vdtest;

struct VirtualDeviceTest : Fixture {
  std::string FilePath(const char* id, const char* model = "TEST") { return std::string("virtual/") + id + "." + model; }
  std::string Read(const std::string& path) { return ovextest::FileExists(path) ? ovextest::ReadFile(path) : "<none>"; }
  // A python3 expression over the parsed file "f".
  std::string Py(const std::string& path, const std::string& expression) {
    ovextest::ProcessResult r = ovextest::RunProcess(
        {"/usr/bin/python3", "-c",
         "import json,sys; f=json.load(open(sys.argv[1])); print(json.dumps(" + expression + ", sort_keys=True))", path});
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out.substr(0, r.out.size() ? r.out.size() - 1 : 0);
  }
};

TEST_F(VirtualDeviceTest, DeviceFileFormAndValuesByDirection) {
  VirtualDevice* d = Make(kDevA, R"j([{"name":"in","type":11},{"name":"out","direction":1,"type":11}])j", R"j(, "extra": 1)j");
  ASSERT_NE(d, nullptr);
  VirtualPoint* in = P(d, "in");
  VirtualPoint* out = P(d, "out");
  ComValue a = V("DOUBLE(2.0)"), b = V("DOUBLE(3.0)");
  VirtualPoint_ReceivedValue(in, &a);  // requested only: the owner has not adopted it
  VirtualPoint_SetValue(out, &b);
  ASSERT_EQ(VirtualPoint_Connect(out, "6f766578-0d00-4000-8000-0000000000ff.x"), 0);
  ASSERT_EQ(VirtualDevice_SaveFile(d, 4), 0);
  std::string path = FilePath(kDevA);
  std::string text = Read(path);
  EXPECT_EQ(text.substr(0, 9), "{\n \"id\": ");  // indentation 1
  EXPECT_EQ(Py(path, "list(f.keys())"),
            R"j(["id", "name", "model", "data", "extra", "type", "connections", "values"])j");
  EXPECT_EQ(Py(path, "f['values']"),
            R"j({"in": {"settings": {}, "value": "DOUBLE(2.0000)"}, "out": {"settings": {}, "value": "DOUBLE(3.0000)"}})j");
  EXPECT_EQ(Py(path, "f['connections']"), R"j(["out>6f766578-0d00-4000-8000-0000000000ff.x"])j");
  EXPECT_EQ(VirtualDevice_SaveFile(d, 0), -1);
  EXPECT_EQ(VirtualDevice_SaveFile(d, 6), -1);

  // A model that keeps its data: no "data" in the file, still in memory.
  test.model->keepsData = 1;
  ASSERT_EQ(VirtualDevice_SaveFile(d, 5), 0);
  EXPECT_EQ(Py(path, "'data' in f"), "false");
  EXPECT_NE(json_object_get(d->description, "data"), nullptr);
}

TEST_F(VirtualDeviceTest, OldFormValuesAndLateConnectionsComeBack) {
  ovextest::WriteFile(FilePath(kDevA), std::string(R"j({"id":")j") + kDevA +
                                           R"j(","values":{"T":"DOUBLE(1.5)","N":7,"ghost":{"value":"I32(1)"}},"connections":["late>)j" + kDevB +
                                           R"j(.x","T>bad",7]})j");
  ClearLog();
  VirtualDevice* d = Make(kDevA, R"j([{"name":"T","type":11},{"name":"N","type":3}])j");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(T(P(d, "T")->requested), "DOUBLE(1.5000)");
  EXPECT_EQ(Lines("VirtualDevice_CreatePoint: Unexpected entry type for point N"), 1);
  EXPECT_EQ(d->pendingLevel, 5);
  Run(1, 1);
  EXPECT_EQ(Py(FilePath(kDevA), "f['values']['T']"), R"j({"settings": {}, "value": "DOUBLE(1.5000)"})j");
  EXPECT_EQ(d->pendingLevel, 0);
  // The connection of a point made long after the device is restored with it.
  ovextest::WriteFile(FilePath(kDevA), "{}");  // the description in memory keeps them
  EXPECT_EQ(VirtualDevice_CreatePoint(d, J(R"j({"name":"late","type":11})j"), nullptr), 0);
  EXPECT_EQ(VirtualPoint_IsConnected(P(d, "late"), (std::string(kDevB) + ".x").c_str()), 1);
  // The stored value of a point that does not exist yet survives a save too.
  ASSERT_EQ(VirtualDevice_SaveFile(d, 5), 0);
  EXPECT_EQ(Py(FilePath(kDevA), "f['values']['ghost']"), R"j({"value": "I32(1)"})j");
  EXPECT_EQ(VirtualDevice_CreatePoint(d, J(R"j({"type":11})j"), nullptr), -1);
}

TEST_F(VirtualDeviceTest, NameBeforeTheMarkMustMatchExactly) {
  VirtualDevice* d = Make(kDevA, R"j([{"name":"T"},{"name":"Temperature"},{"name":"Temp"}])j");
  VirtualPoint* p = nullptr;
  ASSERT_EQ(VirtualDevice_GetPoint(d, "Temp>6f766578-0d00-4000-8000-00000000000b.x", &p), 0);
  EXPECT_STREQ(p->name, "Temp");
  EXPECT_EQ(VirtualDevice_GetPoint(d, "Tem>x", &p), 1);
  EXPECT_EQ(VirtualDevice_GetPoint(d, "Temperatures", &p), 1);
  EXPECT_EQ(VirtualDevice_ConnectPoint(d, "nope", "x"), -1);
  EXPECT_EQ(VirtualDevice_DisconnectPoint(d, "Temp", "x"), 1);
  VirtualPoint* t = P(d, "T");
  EXPECT_EQ(VirtualDevice_DestroyPoint(d, &t), 0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(VirtualDevice_DestroyPoint(d, &t), -1);
}

TEST_F(VirtualDeviceTest, SaveLevelsReachTheFileAtTheirTimes) {
  VirtualDevice* d = Make(kDevA, R"j([{"name":"out","direction":1,"type":11}])j");
  VirtualPoint* out = P(d, "out");
  std::string path = FilePath(kDevA);
  Run(1, 1);
  // Rights: within the call.
  ASSERT_EQ(VirtualPoint_SetRightsString(out, "00000000-0000-0000-0000-000000000000#LR!!!;"), 0);
  EXPECT_EQ(Py(path, "f['values']['out']['settings']['rights']"), R"j("00000000-0000-0000-0000-000000000000#LR!!!;")j");
  ASSERT_EQ(VirtualDevice_SetRightsString(d, "00000000-0000-0000-0000-000000000000#L!!!!;"), 0);
  EXPECT_EQ(Py(path, "f['rights']"), R"j("00000000-0000-0000-0000-000000000000#L!!!!;")j");
  // Settings and connections: at the next work step.
  json_t* s = J(R"j({"min":2})j");
  VirtualPoint_SetSettings(out, s);
  json_decref(s);
  EXPECT_EQ(Py(path, "'min' in f['values']['out']['settings']"), "false");
  Run(1, 1);
  EXPECT_EQ(Py(path, "f['values']['out']['settings']['min']"), "2");
  // A publishing point's changed value: 600000 ms after the previous save.
  ComValue v = V("DOUBLE(8.0)");
  VirtualPoint_SetValue(out, &v);
  Run(1, 599000);
  EXPECT_EQ(Py(path, "f['values']['out']['value']"), R"j("DOUBLE(0.0000)")j");
  Run(1, 1000);
  EXPECT_EQ(Py(path, "f['values']['out']['value']"), R"j("DOUBLE(8.0000)")j");
  // Bindings are written at once and come back from the file.
  json_t* b = J(R"j({"k":"v"})j");
  EXPECT_EQ(VirtualDevice_SetBindings(d, b), 0);
  json_decref(b);
  EXPECT_EQ(Py(path, "f['bindings']"), R"j({"k": "v"})j");
  RestartManager();
  d = Make(kDevA, R"j([{"name":"out","direction":1,"type":11}])j");
  EXPECT_EQ(Dump(VirtualDevice_GetBindings(d)), R"j({"k":"v"})j");
  EXPECT_STREQ(VirtualDevice_GetRightsString(d), "00000000-0000-0000-0000-000000000000#L!!!!;");
  EXPECT_EQ(T(P(d, "out")->value), "DOUBLE(8.0000)");
}

TEST_F(VirtualDeviceTest, StagingAndCommit) {
  VirtualDevice* d = Make(kDevA, R"j([{"name":"a"}])j");
  json_t* got = VirtualDevice_GetData(d);
  EXPECT_EQ(Dump(got), R"j({"commited":true,"points":[{"name":"a"}]})j");
  json_decref(got);
  EXPECT_EQ(VirtualDevice_CommitData(d), -1);
  json_t* staged = J(R"j({"points":[{"name":"a"},{"name":"b"}]})j");
  ASSERT_EQ(VirtualDevice_SetData(d, staged), 0);
  json_decref(staged);
  got = VirtualDevice_GetData(d);
  EXPECT_EQ(Dump(got), R"j({"commited":false,"points":[{"name":"a"},{"name":"b"}]})j");
  json_decref(got);
  test.calls.clear();
  ASSERT_EQ(VirtualDevice_CommitData(d), 0);
  EXPECT_EQ(test.calls.size(), 2u);
  EXPECT_EQ(test.calls[0], std::string("destroy ") + kDevA);
  EXPECT_FALSE(ovextest::FileExists(std::string("virtual/") + kDevA + ".save"));
  got = VirtualDevice_GetData(d);
  EXPECT_EQ(Dump(got), R"j({"commited":true,"points":[{"name":"a"},{"name":"b"}]})j");
  json_decref(got);
  EXPECT_EQ(Py(FilePath(kDevA), "len(f['data']['points'])"), "2");

  // An unreadable staging file is removed by "get" and answers -2 to a commit.
  ovextest::WriteFile(std::string("virtual/") + kDevA + ".save", "{broken");
  got = VirtualDevice_GetData(d);
  EXPECT_EQ(Dump(got), R"j({"commited":true,"points":[{"name":"a"},{"name":"b"}]})j");
  json_decref(got);
  EXPECT_FALSE(ovextest::FileExists(std::string("virtual/") + kDevA + ".save"));
  ovextest::WriteFile(std::string("virtual/") + kDevA + ".save", "[1]");
  EXPECT_EQ(VirtualDevice_CommitData(d), -2);
  EXPECT_FALSE(ovextest::FileExists(std::string("virtual/") + kDevA + ".save"));
}

// A file seam that refuses every rename whose target is the device file.
std::string g_RefuseRenameTo;
int RefusingRename(const char* from, const char* to) {
  if (!g_RefuseRenameTo.empty() && std::string(to).find(g_RefuseRenameTo) != std::string::npos) {
    errno = EIO;
    return -1;
  }
  return rename(from, to);
}

TEST_F(VirtualDeviceTest, CommitFailuresKeepTheOldDataAndTheStagingFile) {
  VirtualDevice* d = Make(kDevA, R"j([{"name":"a"}])j");
  std::string path = FilePath(kDevA), save = std::string("virtual/") + kDevA + ".save";
  std::string before = Read(path);
  json_t* staged = J(R"j({"points":[{"name":"z"}]})j");
  ASSERT_EQ(VirtualDevice_SetData(d, staged), 0);
  json_decref(staged);
  std::string old = Dump(json_object_get(d->description, "data"));

  struct Row {
    const char* what;
    int destroyRc, failCreateAfter;
    bool refuseWrite;
    int rc;
    std::vector<std::string> calls;
  };
  std::string destroy = std::string("destroy ") + kDevA;
  std::string createNew = R"j(create {"points":[{"name":"z"}]})j", createOld = "create " + old;
  const Row rows[] = {
      {"destroy refused", -7, -1, false, -3, {destroy}},
      {"create refused", 0, 0, false, -4, {destroy, createNew, createOld}},
      {"file not written", 0, -1, true, -5, {destroy, createNew, destroy, createOld}},
  };
  for (const Row& row : rows) {
    test.destroyRc = row.destroyRc;
    test.failCreateAfter = row.failCreateAfter;
    test.calls.clear();
    g_RefuseRenameTo = row.refuseWrite ? path : "";
    FileHooks hooks{};
    hooks.rename = RefusingRename;
    File_SetHooks(&hooks);
    EXPECT_EQ(VirtualDevice_CommitData(d), row.rc) << row.what;
    File_SetHooks(nullptr);
    EXPECT_EQ(test.calls, row.calls) << row.what;
    EXPECT_EQ(Dump(json_object_get(d->description, "data")), old) << row.what;
    EXPECT_EQ(Read(path), before) << row.what;
    EXPECT_TRUE(ovextest::FileExists(save)) << row.what;
    EXPECT_FALSE(ovextest::FileExists(path + ".tmp")) << row.what;
  }
  test.destroyRc = 0;
  test.failCreateAfter = -1;
  EXPECT_EQ(VirtualDevice_CommitData(d), 0);
}

// Every prefix of the file operations of a device save and a staging write, the
// process ended there (the File seam's cut points in a child): each file is the
// old or the new one, and the next start reads them (a scratch copy is promoted
// when it is all that is left).
TEST_F(VirtualDeviceTest, CrashAtAnyFileStepLeavesTheOldOrTheNewFile) {
  VirtualDevice* d = Make(kDevA, R"j([{"name":"v","direction":1,"type":7}])j");
  for (int cut = 0; cut < 60; cut++) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    ComValue old, now;
    ComValue_SetInt32(&old, cut * 2);
    ComValue_SetInt32(&now, cut * 2 + 1);
    VirtualPoint_SetValue(P(d, "v"), &old);
    ASSERT_EQ(VirtualDevice_SaveFile(d, 1), 0);
    json_t* staged = json_pack("{s:i}", "n", cut * 2);
    ASSERT_EQ(VirtualDevice_SetData(d, staged), 0);
    json_decref(staged);
    VirtualPoint_SetValue(P(d, "v"), &now);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ovextest::CutScope scope(&ovextest::kCutHooks, ovextest::CutMode::Exit, cut);
      VirtualDevice_SaveFile(d, 1);
      json_t* next = json_pack("{s:i}", "n", cut * 2 + 1);
      VirtualDevice_SetData(d, next);
      json_decref(next);
      _exit(3);  // every step ran
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 3;
    RestartManager();
    d = Make(kDevA, R"j([{"name":"v","direction":1,"type":7}])j");
    int32_t read = ComValue_ToInt32(&P(d, "v")->value);
    EXPECT_TRUE(read == cut * 2 || read == cut * 2 + 1) << read;
    json_t* got = VirtualDevice_GetData(d);
    json_int_t n = json_integer_value(json_object_get(got, "n"));
    json_decref(got);
    EXPECT_TRUE(n == cut * 2 || n == cut * 2 + 1) << n;
    if (finished) {
      EXPECT_EQ(read, cut * 2 + 1);
      EXPECT_EQ(n, cut * 2 + 1);
      break;
    }
  }
}

// SIGKILL at random moments of a run of device and staging saves: each file,
// and a scratch copy when one is left, is one complete text, and the next start
// reads the device (seed in the trace).
TEST_F(VirtualDeviceTest, SigkillTrialsLeaveCompleteFiles) {
  VirtualDevice* d = Make(kDevA, R"j([{"name":"v","direction":1,"type":7}])j");
  const unsigned seed = (unsigned)time(nullptr);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::string path = FilePath(kDevA), save = std::string("virtual/") + kDevA + ".save";
  for (int trial = 0; trial < 8; trial++) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      OLog_SetGlobalLevel(OLOG_LEVEL_OFF);
      for (int32_t i = 1;; i++) {
        ComValue v;
        ComValue_SetInt32(&v, i);
        VirtualPoint_SetValue(P(d, "v"), &v);
        VirtualDevice_SaveFile(d, 1);
        json_t* staged = json_pack("{s:i, s:s}", "n", i, "pad", std::string(200 + i % 700, 'x').c_str());
        VirtualDevice_SetData(d, staged);
        json_decref(staged);
      }
    }
    struct timespec pause = {0, (long)(random() % 30000000)};
    nanosleep(&pause, nullptr);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    for (const std::string& file : {path, path + ".tmp", save, save + ".tmp"}) {
      if (!ovextest::FileExists(file)) continue;
      json_error_t error;
      json_t* json = json_load_file(file.c_str(), 0, &error);
      EXPECT_TRUE(json_is_object(json)) << file << ": " << error.text;
      json_decref(json);
    }
    RestartManager();
    d = Make(kDevA, R"j([{"name":"v","direction":1,"type":7}])j");
    ASSERT_NE(d, nullptr);
    EXPECT_GE(ComValue_ToInt32(&P(d, "v")->value), 0);
    json_t* got = VirtualDevice_GetData(d);
    EXPECT_NE(got, nullptr);
    json_decref(got);
  }
}

// A device file that is there but cannot be read is neither loaded nor written
// over: the device is not created. One that does not parse is replaced.
TEST_F(VirtualDeviceTest, UnreadableFileIsKeptAndRefusesTheDevice) {
  const std::string path = FilePath(kDevA);
  auto create = [&]() {
    json_t* description = J(std::string("{\"id\": \"") + kDevA + "\", \"model\": \"TEST\", \"data\": {}}");
    VirtualDevice* device = nullptr;
    int rc = VirtualManager_CreateDevice("TEST", description, &device);
    json_decref(description);
    return rc;
  };
  ASSERT_EQ(mkdir("virtual", 0700) == 0 || errno == EEXIST, true);
  ASSERT_EQ(symlink(path.substr(8).c_str(), path.c_str()), 0);  // a link to itself
  ClearLog();
  EXPECT_NE(create(), 0);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Lines("could not be read; it is kept"), 1);
  EXPECT_EQ(VirtualManager_GetDeviceByID(kDevA, nullptr), 1);

  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_NE(create(), 0);
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  ASSERT_EQ(rmdir(path.c_str()), 0);
  ovextest::WriteFile(path, "{no json");
  EXPECT_EQ(create(), 0);
  EXPECT_EQ(Py(path, "f['id']"), std::string("\"") + kDevA + "\"");
}

TEST_F(VirtualDeviceTest, StartUpLoadsStoredDevicesOfItsModelAfter1000Ms) {
  const char* kDevC = "6f766578-0d00-4000-8000-00000000000c";
  Make(kDevA, R"j([{"name":"a","type":7,"value":"I32(4)"}])j");
  // A second file whose scratch copy alone survived a power cut, and files of other models.
  std::string second = std::string(R"j({"id":")j") + kDevC + R"j(","name":"c","data":{"points":[{"name":"b"}]}})j";
  ovextest::WriteFile(FilePath(kDevC) + ".tmp", second);
  ovextest::WriteFile(FilePath(kDevB, "LOGIC"), second);
  ovextest::WriteFile(FilePath("6f766578-0d00-4000-8000-00000000000d"), "{no json");
  ovextest::WriteFile("virtual/short.TEST", second);
  RestartManager();
  EXPECT_EQ(g_VirtualManager->devices.count, 0);
  Run(1, 999);
  StateMachineWorker_Work(&g_Mono);
  EXPECT_EQ(g_VirtualManager->devices.count, 0);
  Run(1, 1);
  for (int i = 0; i < 8; i++) StateMachineWorker_Work(&g_Mono);
  EXPECT_EQ(g_VirtualManager->devices.count, 2);
  VirtualDevice* a = nullptr;
  ASSERT_EQ(VirtualManager_GetDeviceByID(kDevA, &a), 0);
  EXPECT_EQ(T(P(a, "a")->value), "I32(4)");
  EXPECT_EQ(VirtualManager_GetDeviceByID(kDevC, nullptr), 0);
  EXPECT_EQ(Lines("Failed to load virtual device data from file: virtual/6f766578-0d00-4000-8000-00000000000d.TEST"), 1);
  EXPECT_EQ(VirtualManager_GetDeviceByID(kDevB, nullptr), 1);
}

}  // namespace
