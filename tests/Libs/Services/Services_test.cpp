// The service registry: life cycle by the enabled flag, the configuration
// file and its faults, the requests of the services and of the registry
// through the real gates on a seeded owner record, secrets, and the sessions
// spawned from a test core session on a lone device.
#include "CoreCalls.h"
#include "Services/Services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../OwnerTrust/OwnerTestKeys.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Rights.h"
#include "StateMachineWorker.h"
#include "TestSupport.h"
#include "WAllocator.h"
#include "portability.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/Tyv_AESEncryption.h"

namespace {

using namespace ownertest;

uint64_t s_Now = 1000;
uint64_t NowMs() { return s_Now; }

std::vector<std::string> g_Log;
void CaptureWrite(OLogSink*, const OLogRecord* r) {
  if (r->tag && strncmp(r->tag, "Service", 7) == 0) g_Log.push_back(r->text ? r->text : "");
}
OLogSink g_Sink = {"capture", 0, CaptureWrite, nullptr, nullptr};
int Lines(const char* part) {
  int n = 0;
  for (auto& l : g_Log) n += l.find(part) != std::string::npos;
  return n;
}

std::string Dump(const json_t* json) {
  if (!json) return "<null>";
  char* text = json_dumps(json, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
  std::string s = text ? text : "<dump failed>";
  free(text);
  return s;
}
std::string Canonical(const std::string& text) {
  json_t* json = json_loads(text.c_str(), 0, nullptr);
  std::string s = Dump(json);
  json_decref(json);
  return s;
}

// A service's owner that records every slot call in g_Calls.
std::vector<std::string> g_Calls;
bool g_FailAlloc = false;
struct Probe {
  std::string name;
  int startRc = 0, stopRc = 0, workRc = 0;
  bool refuse = false;
  std::function<void()> onStart, onStop;
};
int ProbeStart(void* c) {
  Probe* p = static_cast<Probe*>(c);
  g_Calls.push_back(p->name + ".start");
  if (p->onStart) p->onStart();
  return p->startRc;
}
json_t* ProbeConfigure(void* c, json_t* app) {
  Probe* p = static_cast<Probe*>(c);
  g_Calls.push_back(p->name + ".configure");
  if (!p->refuse) return app;
  json_decref(app);
  return nullptr;
}
int ProbeStop(void* c) {
  Probe* p = static_cast<Probe*>(c);
  g_Calls.push_back(p->name + ".stop");
  if (p->onStop) p->onStop();
  return p->stopRc;
}
int ProbeWork(void* c, uint64_t) {
  Probe* p = static_cast<Probe*>(c);
  g_Calls.push_back(p->name + ".work");
  return p->workRc;
}
int ProbeMessage(void*, ComMessage*, json_t*, json_t** reply, uint64_t) {
  *reply = json_string("slot");
  return 7;
}

// The core session the factory spawns from.
wComSession* s_Core = nullptr;
int Spawn(const ComValue* channel, const char* type, wComSession** out) {
  return wComSession_Spawn(s_Core, type, nullptr, channel, nullptr, out);
}
void Unspawn(wComSession* session) { wComSession_Unspawn(s_Core, session); }

void* FailingAlloc(size_t size) { return g_FailAlloc ? nullptr : malloc(size); }
int g_AllocationsLeft = -1;  // the allocation that fails when it reaches 0; the others pass
void* CountdownAlloc(size_t size) { return g_AllocationsLeft-- == 0 ? nullptr : malloc(size); }
void* CountdownRealloc(void* block, size_t size) { return g_AllocationsLeft-- == 0 ? nullptr : realloc(block, size); }

const char* kA = "6f766578-5e00-4000-8000-00000000000a";
const char* kB = "6f766578-5e00-4000-8000-00000000000b";
const char* kC = "6f766578-5e00-4000-8000-00000000000c";

std::string ConfigPath(const char* id, const char* suffix = "") {
  return std::string("apps/") + id + "/config.json" + suffix;
}

struct ServicesTest : ::testing::Test {
  keytest::KeyFolder folder;  // system root, and the data folder as working directory
  wComTransport transport;
  wComDevice* device = nullptr;
  ComValue peer;
  std::vector<Probe*> probes;

  void SetUp() override {
    PortabilityClockHooks hooks{NowMs, nullptr, nullptr};
    Portability_SetClockHooks(&hooks);
    s_Now = 1000;
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Log.clear();
    g_Calls.clear();
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    OwnerTrust_Authorize_ResetDenialLog();
    OwnerTrust_Rights_GroupsDispose();
    ASSERT_EQ(OwnerTrust_Initialize(), 0);
    wComTransport_Initialize(&transport);
    uint8_t id[16], remote[16];
    memset(id, 0xD0, 16);
    memset(remote, 0xEE, 16);
    ComValue deviceId, none;
    ComValue_SetUUID(&deviceId, id);
    ComValue_SetUUID(&peer, remote);
    ComValue_Clear(&none);
    ASSERT_EQ(wComTransport_CreateDevice(&transport, &deviceId, &none, &device), 0);
    ComValue core;
    ComValue_Parse("STRING(Core)", &core);
    ASSERT_EQ(wComDevice_CreateSession(device, nullptr, &core, nullptr, nullptr, &s_Core), 0);
    g_CoreCalls.spawnSession = Spawn;
    g_CoreCalls.unSpawnSession = Unspawn;
    ASSERT_EQ(Services_InitializeGlobal(), 0);
  }
  void TearDown() override {
    WAllocator_SetHooks(nullptr);
    Services_DisposeGlobal();
    g_CoreCalls = CoreCalls{};
    wComDevice_DestroySession(device, s_Core);
    s_Core = nullptr;
    wComTransport_Dispose(&transport);
    OwnerTrust_Dispose();
    StateMachineWorker_Dispose();
    OLog_Shutdown();
    Portability_SetClockHooks(nullptr);
    for (Probe* p : probes) delete p;
  }

  Service* Add(const char* id, const char* name, uint8_t enabled, Probe** probe = nullptr) {
    Probe* p = new Probe();
    p->name = name;
    probes.push_back(p);
    if (probe) *probe = p;
    Service* s = nullptr;
    EXPECT_EQ(Services_Register(id, name, "5881095", enabled, &s), 0);
    if (!s) return nullptr;
    s->slots = {p, ProbeStart, ProbeConfigure, ProbeMessage, ProbeWork, ProbeStop, nullptr};
    return s;
  }
  static ComMessage Message(const char* method, const uuid* signer, bool decrypted = true) {
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_Request;
    ComMessage_SetMethodString(&m, method);
    if (signer) memcpy(m.signer, signer->bytes, 16);
    m.cryptography.RSA_Validated = signer ? 1 : 0;
    m.cryptography.AES_Decrypted = decrypted ? 1 : 0;
    return m;
  }
  // One request to a handler: its code and the reply as compact sorted text.
  template <typename Handler>
  static int Ask(Handler handler, void* user, const char* method, const char* body, const uuid* signer,
                 std::string* reply, bool decrypted = true) {
    ComMessage m = Message(method, signer, decrypted);
    json_t* request = body ? json_loads(body, 0, nullptr) : nullptr;
    json_t* answer = nullptr;
    int rc = handler(user, &m, request, &answer, s_Now);
    json_decref(request);
    if (reply) *reply = answer ? Dump(answer) : "<none>";
    json_decref(answer);
    return rc;
  }
  void Own() {
    Cert pending = OwnerCert(1, 0, false);
    ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
    Cert verified = OwnerCert(1, 0, true);
    ASSERT_EQ(OwnerTrust_SetVerifiedOwner(verified.get()), 0);
    ASSERT_EQ(OwnerTrust_GetState(), 2);
  }
  std::string Stored(Service* s) {
    json_t* app = Service_GetConfig(s);
    std::string text = Dump(app);
    json_decref(app);
    return text;
  }
};

// Start, configure and stop follow the enabled flag; services registered by a
// start slot start in the same walk; failures are retried; disposal runs from
// the last registered to the first.
TEST_F(ServicesTest, LifeCycleFollowsTheEnabledFlag) {
  Probe *a, *b, *c = nullptr;
  Service* sa = Add(kA, "Alpha", 1, &a);
  Service* sb = Add(kB, "Beta", 0, &b);
  Service* sc = nullptr;
  a->onStart = [&] { sc = Add(kC, "Gamma", 1, &c); };
  Services_Work(g_Services->task, s_Now);
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"Alpha.configure", "Alpha.start", "Gamma.configure", "Gamma.start"}));
  ASSERT_NE(sc, nullptr);
  EXPECT_TRUE(sa->running && sc->running);
  EXPECT_FALSE(sb->running);
  ASSERT_NE(sa->task, nullptr);
  EXPECT_STREQ(sa->task->name.data, "Service/Alpha");
  EXPECT_EQ(g_Services->task->resumeMonotonic, s_Now + 1000);

  // A work slot answering 1 is left idle for 1000 ms.
  a->workRc = 1;
  Service_TaskFunc(sa->task, s_Now);
  EXPECT_EQ(sa->task->resumeMonotonic, s_Now + 1000);
  a->workRc = 0;
  sa->task->resumeMonotonic = 0;
  Service_TaskFunc(sa->task, s_Now);
  EXPECT_EQ(sa->task->resumeMonotonic, 0u);

  // A failed start is retried on the next round; enabling persists the flag.
  g_Calls.clear();
  b->startRc = -1;
  EXPECT_EQ(Service_Enable(sb), 0);
  EXPECT_FALSE(sb->running);
  EXPECT_EQ(Lines("Service_Work(Beta): Failed to start > Errorcode = -1"), 1);
  EXPECT_EQ(Canonical(ovextest::ReadFile(ConfigPath(kB))), R"({"app":{},"enabled":true,"version":1})");
  b->startRc = 0;
  Services_Work(g_Services->task, s_Now);
  EXPECT_TRUE(sb->running);

  // A failed stop leaves the service running until a later round stops it.
  g_Calls.clear();
  c->stopRc = -2;
  EXPECT_EQ(Service_Disable(sc), 0);
  EXPECT_TRUE(sc->running);
  EXPECT_EQ(sc->task, nullptr);
  c->stopRc = 0;
  Services_Work(g_Services->task, s_Now);
  EXPECT_FALSE(sc->running);
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"Gamma.stop", "Gamma.stop"}));
  EXPECT_EQ(Canonical(ovextest::ReadFile(ConfigPath(kC))), R"({"app":{},"enabled":false,"version":1})");

  // A refusing configure slot keeps the stored configuration; the start goes on.
  Service_SetRightsString(sc, "6f766578-0a00-4000-8000-000000000052#LR!!!;");
  c->refuse = true;
  g_Calls.clear();
  EXPECT_EQ(Service_Enable(sc), 0);
  EXPECT_TRUE(sc->running);
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"Gamma.configure", "Gamma.start"}));
  EXPECT_STREQ(Service_GetRightsString(sc), "6f766578-0a00-4000-8000-000000000052#LR!!!;");

  // Disposal: last registered first; an unregistration from a stop slot is ignored.
  b->onStop = [&] { EXPECT_EQ(Services_Unregister(sa), 0); };
  g_Calls.clear();
  Services_DisposeGlobal();
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"Gamma.stop", "Beta.stop", "Alpha.stop"}));
  EXPECT_EQ(g_Services, nullptr);
  EXPECT_EQ(s_Core->spawned.count, 0);
}

// The start slot ran but the task could not be made: its stop slot undoes it.
TEST_F(ServicesTest, AStartWithoutTaskIsUndoneByTheStopSlot) {
  Probe* d;
  Service* sd = Add(kA, "Delta", 0, &d);
  WAllocatorHooks hooks{FailingAlloc, nullptr, nullptr};
  WAllocator_SetHooks(&hooks);
  d->onStart = [] { g_FailAlloc = true; };
  d->onStop = [] { g_FailAlloc = false; };
  EXPECT_EQ(Service_Start(sd), -2);
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"Delta.configure", "Delta.start", "Delta.stop"}));
  EXPECT_FALSE(sd->running);
  EXPECT_EQ(Lines("Service_Work(Delta): Failed to create task!"), 1);
  WAllocator_SetHooks(nullptr);
  d->onStart = nullptr;
  EXPECT_EQ(Service_Start(sd), 0);
  EXPECT_TRUE(sd->running);
}

// What registration finds in apps/<uuid>/ and what it leaves there.
TEST_F(ServicesTest, ConfigFileFaultsLoseNothing) {
  const char* defaults = R"({"app":{},"enabled":true,"version":1})";
  const char* kept = R"({"app":{"rights":"6f766578-0a00-4000-8000-000000000052#LR!!!;"},"enabled":false,"version":1})";
  const char* damaged = R"({"version": 1, "enabled": false, "app": {"rights")";
  const char* version2 = R"({"version": 2, "enabled": false, "app": {"x": 1}})";
  struct Row {
    const char* name;
    std::function<void(const std::string& folder)> prepare;
    uint8_t enabled;
    const char* config;       // in memory, compact sorted
    const char* file;         // what config.json then holds; nullptr: not a file
    const char* corrupt;      // what config.json.corrupt holds; nullptr: none
    uint8_t unreadable;
  } rows[] = {
      {"missing", [](const std::string&) {}, 1, defaults, defaults, nullptr, 0},
      {"kept", [&](const std::string& f) { ovextest::WriteFile(f + "/config.json", kept); }, 0, kept, kept, nullptr, 0},
      {"damaged", [&](const std::string& f) { ovextest::WriteFile(f + "/config.json", damaged); }, 1, defaults,
       defaults, damaged, 0},
      {"empty", [&](const std::string& f) { ovextest::WriteFile(f + "/config.json", ""); }, 1, defaults, defaults, "",
       0},
      {"version 2", [&](const std::string& f) { ovextest::WriteFile(f + "/config.json", version2); }, 1, defaults,
       defaults, version2, 0},
      {"no enabled",
       [](const std::string& f) {
         ovextest::WriteFile(f + "/config.json", R"({"version":1,"app":{"rights":"r#LR!!!;"}})");
       },
       1, R"({"app":{"rights":"r#LR!!!;"},"enabled":true,"version":1})",
       R"({"app":{"rights":"r#LR!!!;"},"enabled":true,"version":1})", nullptr, 0},
      {"scratch copy only", [&](const std::string& f) { ovextest::WriteFile(f + "/config.json.tmp", kept); }, 0, kept,
       kept, nullptr, 0},
      {"folder in its place", [](const std::string& f) { mkdir((f + "/config.json").c_str(), 0755); }, 1, defaults,
       nullptr, nullptr, 1},
      {"looping link", [](const std::string& f) { symlink("config.json", (f + "/config.json").c_str()); }, 1,
       defaults, nullptr, nullptr, 1},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    char id[40];
    snprintf(id, sizeof id, "6f766578-5e00-4000-8000-0000000001%02d", n++);
    std::string f = std::string("apps/") + id;
    mkdir("apps", 0755);
    mkdir(f.c_str(), 0755);
    r.prepare(f);
    Service* s = nullptr;
    ASSERT_EQ(Services_Register(id, r.name, "0", 1, &s), 0);
    EXPECT_EQ(s->enabled, r.enabled);
    EXPECT_EQ(Dump(s->config), r.config);
    EXPECT_EQ(s->configUnreadable, r.unreadable);
    EXPECT_FALSE(ovextest::FileExists(f + "/config.json.tmp"));
    struct stat st;
    ASSERT_EQ(lstat((f + "/config.json").c_str(), &st), 0);
    if (r.file) {
      std::string text = ovextest::ReadFile(f + "/config.json");
      EXPECT_EQ(Canonical(text), r.file);
      if (r.file != kept) {
        EXPECT_EQ(text.rfind("{\n \"version\": 1,\n \"", 0), 0u) << text;  // an indentation of one space
      }
    } else {
      // Left as it was, and never overwritten while the service runs on defaults.
      EXPECT_EQ(Service_SaveConfig(s, 0), -2);
      EXPECT_EQ(Service_Disable(s), -2);
      EXPECT_TRUE(r.unreadable && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)));
      ASSERT_EQ(lstat((f + "/config.json").c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));
    }
    if (r.corrupt) {
      EXPECT_EQ(ovextest::ReadFile(f + "/config.json.corrupt"), r.corrupt);
    } else {
      EXPECT_FALSE(ovextest::FileExists(f + "/config.json.corrupt"));
    }
  }
  EXPECT_EQ(Lines("Service_LoadConfig(6f766578-5e00-4000-8000-000000000104): Unknown version > 2"), 1);
}

// jansson reports a failed allocation as a syntax error: a sound file read short
// of memory runs the service on defaults and stays as it is, never set aside.
TEST_F(ServicesTest, AConfigFileReadShortOfMemoryIsKept) {
  JSON_InitializeAllocator();
  const char* kept = R"({"app":{"rights":"6f766578-0a00-4000-8000-000000000052#LR!!!;"},"enabled":false,"version":1})";
  const WAllocatorHooks hooks = {CountdownAlloc, CountdownRealloc, nullptr};
  int unreadable = 0;
  bool loaded = false;
  for (int k = 0; k < 400 && !loaded; k++) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    char id[40];
    snprintf(id, sizeof id, "6f766578-5e00-4000-8000-%012d", 500 + k);
    std::string f = std::string("apps/") + id;
    mkdir("apps", 0755);
    mkdir(f.c_str(), 0755);
    ovextest::WriteFile(f + "/config.json", kept);
    Service* s = nullptr;
    g_AllocationsLeft = k;
    WAllocator_SetHooks(&hooks);
    int rc = Services_Register(id, "Short", "0", 1, &s);
    WAllocator_SetHooks(nullptr);
    EXPECT_EQ(ovextest::ReadFile(f + "/config.json"), kept);
    EXPECT_FALSE(ovextest::FileExists(f + "/config.json.corrupt"));
    if (rc != 0) continue;
    unreadable += s->configUnreadable;
    loaded = !s->configUnreadable && Dump(s->config) == kept;
    EXPECT_EQ(Services_Unregister(s), 0);
  }
  EXPECT_TRUE(loaded);
  EXPECT_GT(unreadable, 0);  // some runs failed inside jansson's reader
}

// The three configuration methods and the slot, allowed and refused by the
// service's rights on an owned device; only a verified owner changes "rights".
TEST_F(ServicesTest, ServiceRequestsPassTheGate) {
  Own();
  uuid owner = OwnerId(1), stranger = OwnerId(51), granted = OwnerId(52);
  Probe* p;
  Service* s = Add(kA, "Alpha", 1, &p);
  s->openMethod = "mcp";
  ASSERT_EQ(Service_SetRightsString(s, "6f766578-0a00-4000-8000-000000000052#LR!!!;"), 0);
  ASSERT_EQ(Service_SetConfigUnits(s, json_pack("{s:s}", "temp", "C")), 0);
  EXPECT_EQ(Service_SetConfigUnits(s, json_string("no")), -1);
  const std::string app = R"({"rights":"6f766578-0a00-4000-8000-000000000052#LR!!!;"})";
  struct Row {
    const char* method;
    const char* body;
    const uuid* who;
    bool decrypted;
    int code;
    std::string reply;
  } rows[] = {
      {"read_config", nullptr, &granted, true, 0, app},
      {"read_config", nullptr, &stranger, true, -403, "<none>"},
      {"read_config", nullptr, nullptr, true, -403, "<none>"},
      {"read_config", nullptr, &owner, false, -1, "<none>"},  // in clear
      {"config_meta", nullptr, &granted, true, 0, R"({"units":{"temp":"C"}})"},
      {"write_config", R"({"x":1})", &granted, true, -403, "<none>"},
      {"get", nullptr, &granted, true, 7, R"("slot")"},        // R by the default table
      {"write", nullptr, &granted, true, -403, "<none>"},      // W
      {"mcp", nullptr, &stranger, true, 7, R"("slot")"},       // the open method
      {"", nullptr, &granted, true, -403, "<none>"},           // no method: C
      {"", nullptr, &owner, true, 7, R"("slot")"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.method) + (r.who == &owner ? " owner" : r.who == &granted ? " granted" : " other"));
    std::string reply;
    EXPECT_EQ(Ask(Service_MessageReceived, s, r.method, r.body, r.who, &reply, r.decrypted), r.code);
    EXPECT_EQ(reply, r.reply);
  }

  // The owner grants C in a non-canonical form; it is stored canonical.
  std::string reply;
  EXPECT_EQ(Ask(Service_MessageReceived, s, "write_config",
                R"({"rights":"G-6F766578-0A00-4000-8000-000000000052#LRWC!;","x":1})", &owner, &reply),
            0);
  EXPECT_EQ(reply, R"({"rights":"6f766578-0a00-4000-8000-000000000052#LRWC!;","x":1})");
  // A granted writer changes the rest but not "rights".
  EXPECT_EQ(Ask(Service_MessageReceived, s, "write_config",
                R"({"rights":"00000000-0000-0000-0000-000000000000#LRWCD;","y":2})", &granted, &reply),
            0);
  EXPECT_EQ(reply, R"({"rights":"6f766578-0a00-4000-8000-000000000052#LRWC!;","x":1,"y":2})");
  EXPECT_EQ(Canonical(ovextest::ReadFile(ConfigPath(kA))),
            R"({"app":{"rights":"6f766578-0a00-4000-8000-000000000052#LRWC!;","x":1,"y":2},"enabled":true,)"
            R"("version":1})");
  // The same content again leaves the file untouched and still answers.
  struct stat before, after;
  ASSERT_EQ(stat(ConfigPath(kA).c_str(), &before), 0);
  EXPECT_EQ(Ask(Service_MessageReceived, s, "write_config", R"({"y":2})", &granted, &reply), 0);
  EXPECT_EQ(reply, R"({"rights":"6f766578-0a00-4000-8000-000000000052#LRWC!;","x":1,"y":2})");
  ASSERT_EQ(stat(ConfigPath(kA).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Malformed rights from the owner; the empty text removes them.
  for (const char* body : {R"({"rights":5})", R"({"rights":"6f766578-0a00-4000-8000-000000000052#LQ!!!;"})"}) {
    EXPECT_EQ(Ask(Service_MessageReceived, s, "write_config", body, &owner, &reply), -1);
    EXPECT_EQ(reply, R"("Malformed rights!")");
  }
  EXPECT_EQ(Ask(Service_MessageReceived, s, "write_config", R"({"rights":""})", &owner, &reply), 0);
  EXPECT_EQ(Service_GetRightsString(s), nullptr);
  EXPECT_EQ(Ask(Service_MessageReceived, s, "read_config", nullptr, &granted, &reply), -403);

  // The permission slot decides the operation of the other methods.
  s->slots.permission = [](void*, const char* method, json_t*) { return strcmp(method, "peek") == 0 ? 0 : 4; };
  ASSERT_EQ(OwnerTrust_Rights_SetGroupAcl(2, "6f766578-0a00-4000-8000-000000000052#L!!!!;"), 0);
  EXPECT_EQ(Ask(Service_MessageReceived, s, "peek", nullptr, &granted, &reply), 7);
  EXPECT_EQ(Ask(Service_MessageReceived, s, "get", nullptr, &granted, &reply), -403);
  // Without configure slot a write has nowhere to go.
  s->slots.configure = nullptr;
  EXPECT_EQ(Ask(Service_MessageReceived, s, "write_config", R"({"z":3})", &owner, &reply), -1);
}

TEST(ServiceDefaultPermission, TableAndUnlisted) {
  const char* ops[5][11] = {
      {"list", "Discover", "discover", "scan"},
      {"get", "read", "status", "meta", "calendars", "files", "providers", "WizardOptions", "Read", "read_config",
       "config_meta"},
      {"write", "set", "pulse", "Arm", "Disarm", "Toggle"},
      {"create", "update", "commit", "connect", "disconnect", "sync", "enable", "disable", "write_config"},
      {"delete", "remove"},
  };
  int rows = 0;
  for (int op = 0; op < 5; op++)
    for (const char* m : ops[op])
      if (m) {
        EXPECT_EQ(Service_DefaultPermission(m), op) << m;
        rows++;
      }
  EXPECT_EQ(rows, 32);
  for (const char* m : {"LIST", "Get", "other", ""}) EXPECT_EQ(Service_DefaultPermission(m), 3) << m;
  EXPECT_EQ(Service_DefaultPermission(nullptr), 3);
}

// The registry session's methods on an owned device.
TEST_F(ServicesTest, RegistryRequestsPassTheGate) {
  Own();
  uuid owner = OwnerId(1), stranger = OwnerId(51), granted = OwnerId(52);
  Probe* p;
  Service* s = Add(kA, "Alpha", 0, &p);
  Add(kB, "Beta", 1);
  ASSERT_EQ(OwnerTrust_Rights_SetGroupAcl(2, "6f766578-0a00-4000-8000-000000000052#L!!!!;"), 0);
  const std::string list = R"([{"enabled":false,"icon":"5881095","id":")" + std::string(kA) +
                           R"(","name":"Alpha"},{"enabled":true,"icon":"5881095","id":")" + kB +
                           R"(","name":"Beta"}])";
  const std::string unknown = R"({"id":"6f766578-5e00-4000-8000-0000000000ff"})";
  const std::string known = std::string(R"({"id":")") + kA + "\"}";
  struct Row {
    const char* method;
    std::string body;
    const uuid* who;
    int code;
    std::string reply;
  } rows[] = {
      {"Discover", "", &stranger, -403, "<none>"},
      {"Discover", "", &granted, 0, "{}"},
      {"list", "", nullptr, -403, "<none>"},
      {"list", "", &granted, 0, list},
      {"enable", "{}", &owner, -1, "<none>"},
      {"enable", unknown, &owner, -2, "<none>"},
      {"enable", unknown, &granted, -403, "<none>"},
      {"enable", known, &granted, -403, "<none>"},
      {"enable", known, &owner, 0, known.substr(0, known.size() - 1) + R"(,"enabled":true})"},
      {"disable", known, &owner, 0, known.substr(0, known.size() - 1) + R"(,"enabled":false})"},
      {"", "", &owner, 0, "<none>"},
      {"other", "", &owner, 0, "<none>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.method) + " " + r.body);
    std::string reply;
    EXPECT_EQ(Ask(Services_JSONMessageReceived, g_Services, r.method, r.body.empty() ? nullptr : r.body.c_str(), r.who,
                  &reply),
              r.code);
    // The JSON answers name the keys in their own order; compare sorted.
    EXPECT_EQ(reply == "<none>" ? reply : Canonical(reply), reply == "<none>" ? r.reply : Canonical(r.reply));
  }
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"Alpha.configure", "Alpha.start", "Alpha.stop"}));
  EXPECT_EQ(s->enabled, 0);

  // The service's rights grant C on it: enable is allowed; a failing save gives -3.
  ASSERT_EQ(Service_SetRightsString(s, "6f766578-0a00-4000-8000-000000000052#LRWC!;"), 0);
  s->configUnreadable = 1;
  std::string reply;
  EXPECT_EQ(Ask(Services_JSONMessageReceived, g_Services, "enable", known.c_str(), &granted, &reply), -3);
  EXPECT_EQ(Lines("{Services} Failed to enable service 6f766578-5e00-4000-8000-00000000000a! Errorcode: -2"), 1);
  s->configUnreadable = 0;
  EXPECT_EQ(Ask(Services_JSONMessageReceived, g_Services, "enable", known.c_str(), &granted, &reply), 0);
  EXPECT_TRUE(s->running);
}

// Secret values: placeholders for readers without admin rights, and the stored
// value kept when the placeholder (or nothing) comes back.
TEST_F(ServicesTest, SecretsAreMaskedAndKept) {
  Own();
  uuid owner = OwnerId(1), granted = OwnerId(52);
  static const char* const secrets[] = {"client/key", "token", nullptr};
  Service* s = Add(kA, "Bookings", 1);
  ASSERT_EQ(Service_SetSecretKeys(s, secrets), 0);
  ASSERT_EQ(Service_SetRightsString(s, "6f766578-0a00-4000-8000-000000000052#LRWC!;"), 0);
  json_t* app = json_pack("{s:{s:s, s:s}, s:s}", "client", "key", "K1", "id", "c1", "token", "T1");
  ASSERT_EQ(Service_UpdateConfig(s, app), 0);
  json_decref(app);
  const std::string rights = R"("rights":"6f766578-0a00-4000-8000-000000000052#LRWC!;")";

  std::string reply;
  EXPECT_EQ(Ask(Service_MessageReceived, s, "read_config", nullptr, &granted, &reply), 0);
  EXPECT_EQ(reply, R"({"client":{"id":"c1","key":"********"},)" + rights + R"(,"token":"********"})");
  EXPECT_EQ(Ask(Service_MessageReceived, s, "read_config", nullptr, &owner, &reply), 0);
  EXPECT_EQ(reply, R"({"client":{"id":"c1","key":"K1"},)" + rights + R"(,"token":"T1"})");

  // The placeholder written back keeps the stored values; a new value replaces one.
  EXPECT_EQ(Ask(Service_MessageReceived, s, "write_config",
                R"({"client":{"key":"********","id":"c2"},"token":"********"})", &granted, &reply),
            0);
  EXPECT_EQ(reply, R"({"client":{"id":"c2","key":"********"},)" + rights + R"(,"token":"********"})");
  EXPECT_EQ(Stored(s), R"({"client":{"id":"c2","key":"K1"},)" + rights + R"(,"token":"T1"})");
  EXPECT_EQ(Ask(Service_MessageReceived, s, "write_config", R"({"token":"T2"})", &granted, &reply), 0);
  EXPECT_EQ(Stored(s), R"({"client":{"id":"c2","key":"K1"},)" + rights + R"(,"token":"T2"})");
  EXPECT_EQ(ovextest::ReadFile(ConfigPath(kA)).find("********"), std::string::npos);

  // A whole configuration handed over (the core's "Write") without the secrets keeps them.
  json_t* whole = json_pack("{s:s}", "token", SERVICES_SECRET_PLACEHOLDER);
  EXPECT_EQ(Service_SetConfig(s, whole), 0);
  EXPECT_EQ(Stored(s), R"({"client":{"key":"K1"},"token":"T2"})");

  // The helpers themselves: an explicit null is taken, a placeholder with nothing stored is dropped.
  json_t* stored = json_pack("{s:{s:s}}", "client", "key", "K1");
  json_t* incoming = json_pack("{s:n, s:s}", "client", "token", SERVICES_SECRET_PLACEHOLDER);
  EXPECT_EQ(Services_RestoreSecrets(incoming, stored, secrets), 0);
  EXPECT_EQ(Dump(incoming), R"({"client":null})");  // a non-object in the way is left alone
  json_t* fresh = json_object();
  EXPECT_EQ(Services_RestoreSecrets(fresh, stored, secrets), 0);
  EXPECT_EQ(Dump(fresh), R"({"client":{"key":"K1"}})");
  json_t* text = json_string("x");
  EXPECT_EQ(Services_RestoreSecrets(text, stored, secrets), -1);
  json_decref(text);
  json_t* same = Services_MaskSecrets(stored, secrets, 1);
  EXPECT_EQ(same, stored);
  json_decref(same);
  json_t* masked = Services_MaskSecrets(stored, secrets, 0);
  EXPECT_EQ(Dump(masked), R"({"client":{"key":"********"}})");
  EXPECT_EQ(Dump(stored), R"({"client":{"key":"K1"}})");
  json_decref(masked);
  json_decref(stored);
  json_decref(incoming);
  json_decref(fresh);
}

// A member of every array element ("providers[]/clientKey"): masked in each
// element, and restored by the element's "id" (an element without a stored
// twin loses the placeholder).
TEST_F(ServicesTest, SecretsInArrayElementsAreMaskedAndRestoredById) {
  Own();
  uuid granted = OwnerId(52);
  static const char* const secrets[] = {"providers[]/clientKey", nullptr};
  Service* s = Add(kA, "Bookings", 1);
  ASSERT_EQ(Service_SetSecretKeys(s, secrets), 0);
  ASSERT_EQ(Service_SetRightsString(s, "6f766578-0a00-4000-8000-000000000052#LRWC!;"), 0);
  json_t* app = json_loads(R"({"providers":[{"id":"a","clientKey":"KA"},{"id":"b","clientKey":"KB"},{"id":"c"},7]})", 0,
                           nullptr);
  ASSERT_EQ(Service_UpdateConfig(s, app), 0);
  json_decref(app);
  const std::string rights = R"("rights":"6f766578-0a00-4000-8000-000000000052#LRWC!;")";
  std::string reply;
  EXPECT_EQ(Ask(Service_MessageReceived, s, "read_config", nullptr, &granted, &reply), 0);
  EXPECT_EQ(reply, R"({"providers":[{"clientKey":"********","id":"a"},{"clientKey":"********","id":"b"},{"id":"c"},7],)" +
                       rights + "}");
  // Reordered, one key changed, a new element with the placeholder.
  EXPECT_EQ(Ask(Service_MessageReceived, s, "write_config",
                R"({"providers":[{"id":"b","clientKey":"********"},{"id":"a","clientKey":"KA2"},{"id":"d","clientKey":"********"}]})",
                &granted, &reply),
            0);
  EXPECT_EQ(Stored(s), R"({"providers":[{"clientKey":"KB","id":"b"},{"clientKey":"KA2","id":"a"},{"id":"d"}],)" + rights + "}");
  EXPECT_EQ(ovextest::ReadFile(ConfigPath(kA)).find("********"), std::string::npos);
}

// Requests reach the handlers through the sessions spawned from the core
// session: sealed by an encrypted child, answered sealed, {"code", "data"}.
TEST_F(ServicesTest, SessionsCarryTheRequests) {
  Service* s = Add(kA, "Alpha", 1);
  ASSERT_NE(s->session, nullptr);
  EXPECT_STREQ(s->session->type.text, SERVICE_SESSION_TYPE);
  ComValue channel;
  ComValue_SetUUID(&channel, s->id.bytes);
  EXPECT_EQ(ComValue_Compare(&s->session->channel, &channel), 0);
  ASSERT_NE(g_Services->session, nullptr);
  EXPECT_STREQ(g_Services->session->type.text, SERVICES_SESSION_TYPE);
  EXPECT_STREQ(ComValue_ToString(&g_Services->session->channel), "STRING(Services)");

  // The peer's encrypted child, which hands what it opens to the core session.
  uint8_t key[32];
  for (int i = 0; i < 32; i++) key[i] = (uint8_t)(i * 5 + 3);
  uint8_t fn[16];
  memset(fn, 0x77, 16);
  fn[6] = 0x40;
  ComValue function;
  ComValue_SetUUID(&function, fn);
  wComSession* child = nullptr;
  ASSERT_EQ(wComDevice_CreateSession(device, SERVICE_SESSION_TYPE, &function, nullptr, &peer, &child), 0);
  ASSERT_EQ(wComSession_SetEncryptionKey(child, key), 0);
  child->handlers.user = s_Core;
  child->handlers.MessageReceived = [](void* user, ComMessage* m, uint64_t now) {
    return wComSession_MessageReceived(static_cast<wComSession*>(user), m, now);
  };
  Tyv_AESKey aes{};
  memcpy(aes.key, key, 32);
  aes.keyLength = 32;

  uint16_t nextId = 1;
  auto ask = [&](const ComValue& to, const char* method, const char* body, bool seal) -> std::string {
    ComMessage plain;
    ComMessage_Initialize(&plain, ComMessage_Type_Request, -1);
    json_t* json = json_loads(body, 0, nullptr);
    ComMessage_SetJSON(&plain, json);
    json_decref(json);
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_Request, -1);
    m.proto = ComMessage_ProtoType_WCOM;
    ComValue_SetUInt16(&m.id, nextId++);
    m.src = peer;
    m.dst = device->id;
    m.function = seal ? function : s_Core->function;
    m.channel = to;
    m.content = ComMessage_Content_JSON;
    ComMessage_SetMethodString(&m, method);
    if (seal) {
      memset(aes.iv, 0x5a, 16);
      std::vector<uint8_t> sealed(16 + plain.body.unread + 32);
      memcpy(sealed.data(), aes.iv, 16);
      size_t size = sealed.size() - 16;
      EXPECT_EQ(Tyv_AESEncryption_QuickEncrypt(&aes, plain.body.read, plain.body.unread, sealed.data() + 16, &size),
                0);
      Buffer_AddBuffer(&m.body, sealed.data(), (uint32_t)(16 + size));
      m.cryptography.AES_Encrypted = 1;
    } else {
      Buffer_AddBuffer(&m.body, plain.body.read, plain.body.unread);
    }
    m.state = ComMessage_State_RECEIVED;
    wComDevice_MessageReceived(device, &m, s_Now);
    ComMessage_Dispose(&m);
    ComMessage_Dispose(&plain);
    std::string answer = "<none>";
    for (LinkedListNode* n = transport.queue.first; n; n = n->next) {
      ComMessage* q = static_cast<ComMessage*>(n->item);
      if (q->type != ComMessage_Type_Response || q->state != ComMessage_State_ENQUEUED) continue;
      q->state = ComMessage_State_REMOVE;
      ComMessage open;
      ComMessage_Initialize(&open, ComMessage_Type_Response, -1);
      open.content = ComMessage_Content_JSON;
      if (q->cryptography.AES_Encrypted) {
        Tyv_AESKey k = aes;
        memcpy(k.iv, q->body.read, 16);
        std::vector<uint8_t> out(q->body.unread);
        size_t size = out.size();
        EXPECT_EQ(Tyv_AESEncryption_QuickDecrypt(&k, q->body.read + 16, q->body.unread - 16, out.data(), &size), 0);
        Buffer_AddBuffer(&open.body, out.data(), (uint32_t)size);
        answer = "sealed ";
      } else {
        Buffer_AddBuffer(&open.body, q->body.read, q->body.unread);
        answer = "clear ";
      }
      json_t* got = ComMessage_ReadJSON(&open);
      answer += Dump(got);
      json_decref(got);
      ComMessage_Dispose(&open);
    }
    return answer;
  };
  ComValue registry;
  ComValue_Parse("STRING(Services)", &registry);
  EXPECT_EQ(ask(channel, "read_config", "{}", true), R"(sealed {"code":0,"data":{}})");
  EXPECT_EQ(ask(channel, "get", "{}", true), R"(sealed {"code":7,"data":"slot"})");
  EXPECT_EQ(ask(channel, "read_config", "{}", false), R"(clear {"code":-1})");
  EXPECT_EQ(ask(registry, "Discover", "{}", true), R"(sealed {"code":0,"data":{}})");

  // Unregistering releases the service's session.
  int spawned = s_Core->spawned.count;
  EXPECT_EQ(Services_Unregister(s), 0);
  EXPECT_EQ(s_Core->spawned.count, spawned - 1);
  EXPECT_EQ(ask(channel, "get", "{}", true), "<none>");
  wComDevice_DestroySession(device, child);
}

}  // namespace
