// The service's refusals as one table through McpService_Received, with
// manifests signed by openssl over transcripts that python builds with struct;
// the owner-side methods; tokens.json across restarts and crash points.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "FileCutHooks.h"
#include "McpTestUtil.h"
#include "WAllocator.h"

namespace {

using namespace mcptest;

std::string Mutate(const std::string& text, const std::function<void(json_t*)>& change) {
  json_t* json = J(text);
  change(json);
  std::string out = Dump(json, JSON_COMPACT);
  json_decref(json);
  return out;
}

json_t* Get(json_t* json, const char* key, size_t index) { return json_array_get(json_object_get(json, key), index); }

struct McpServiceTest : McpFixture {};

TEST_F(McpServiceTest, RefusalTable) {
  const std::string ping = Rpc("ping");
  const std::string home4 = Home(4), home3 = Home(3);
  const std::string wrongKey = Home(4, 1);
  const std::string flipped =
      Sign(Manifest(kManifest, 4, HomeSites(), Tokens(g_Wall / 1000 + 3600)), 0, {"--flip", "60"});
  const std::string otherId = "6f766578-0e00-4000-8000-000000000002";
  Token away = MakeToken(otherId, Secret(5));
  const std::string otherSite =
      Sign(Manifest(otherId, 1, std::string("[{\"name\":\"away\",\"network\":\"") + kOther + "\"}]",
                    "[{\"hash\":\"" + away.hash + "\",\"scope\":3}]"),
           0);
  Token expiring = MakeToken(otherId, Secret(6));
  const std::string expiresNow = Sign(
      Manifest(otherId, 1, HomeSites(),
               "[{\"hash\":\"" + expiring.hash + "\",\"scope\":1,\"expiresAt\":" + std::to_string(g_Wall / 1000) + "}]"),
      0);
  Token unknown = MakeToken(kManifest, Secret(9));
  auto install = [&] { ASSERT_EQ(Ask(Envelope(rw.token, 4, ping, home4)), 0); };
  auto bad = [&](const std::function<void(json_t*)>& change) { return Mutate(home4, change); };
  std::string tokens33 = bad([&](json_t* j) {
    json_t* list = json_object_get(j, "tokens");
    while (json_array_size(list) < 33) json_array_append(list, json_array_get(list, 0));
  });

  struct Row {
    std::string name;
    std::function<void()> before;
    std::string body;
    int code;
    std::string reason;
    bool withId;
    int have;  // -1: no "have"
  } rows[] = {
      {"envelope v1", nullptr, Mutate(Envelope(rw.token, 4, ping), [](json_t* j) { json_object_set_new(j, "v", json_integer(1)); }),
       -403, "badFormat", false, -1},
      {"no token", nullptr, Mutate(Envelope(rw.token, 4, ping), [](json_t* j) { json_object_del(j, "token"); }), -403,
       "badEncoding", false, -1},
      {"63 characters", nullptr, Envelope(rw.token.substr(0, 63), 4, ping), -403, "badEncoding", false, -1},
      {"65 characters", nullptr, Envelope(rw.token + "A", 4, ping), -403, "badEncoding", false, -1},
      {"outside the alphabets", nullptr, Envelope("!" + rw.token.substr(1), 4, ping), -403, "badEncoding", false, -1},
      {"no manifestVersion", nullptr,
       Mutate(Envelope(rw.token, 4, ping), [](json_t* j) { json_object_del(j, "manifestVersion"); }), -403,
       "badFormat", false, -1},
      {"no rpc", nullptr, Mutate(Envelope(rw.token, 4, ping), [](json_t* j) { json_object_set_new(j, "rpc", json_integer(1)); }),
       -403, "badFormat", false, -1},
      {"first request", nullptr, Envelope(rw.token, 4, ping), -403, "manifestNeeded", true, 0},
      {"with the manifest", nullptr, Envelope(rw.token, 4, ping, home4), 0, "", false, -1},
      {"newer claimed", install, Envelope(rw.token, 5, ping), -403, "manifestNeeded", true, 4},
      {"older version", install, Envelope(rw.token, 3, ping, home3), -403, "staleManifest", true, -1},
      {"re-sent", install, Envelope(rw.token, 4, ping, home4), 0, "", false, -1},
      {"manifest v 2", nullptr, Envelope(rw.token, 4, ping, bad([](json_t* j) { json_object_set_new(j, "v", json_integer(2)); })),
       -403, "manifestFormat", false, -1},
      {"nil manifest id", nullptr,
       Envelope(rw.token, 4, ping, bad([](json_t* j) {
                  json_object_set_new(j, "manifestId", json_string("00000000-0000-0000-0000-000000000000"));
                })),
       -403, "manifestFormat", false, -1},
      {"version 0", nullptr,
       Envelope(rw.token, 4, ping, bad([](json_t* j) { json_object_set_new(j, "version", json_integer(0)); })), -403,
       "manifestFormat", false, -1},
      {"no signer", nullptr, Envelope(rw.token, 4, ping, bad([](json_t* j) { json_object_del(j, "signerId"); })), -403,
       "manifestFormat", false, -1},
      {"no sites", nullptr,
       Envelope(rw.token, 4, ping, bad([](json_t* j) { json_object_set_new(j, "sites", json_array()); })), -403,
       "manifestFormat", false, -1},
      {"site name of 49 bytes", nullptr,
       Envelope(rw.token, 4, ping,
                bad([](json_t* j) { json_object_set_new(Get(j, "sites", 0), "name", json_string(std::string(49, 'n').c_str())); })),
       -403, "manifestFormat", false, -1},
      {"nil network", nullptr,
       Envelope(rw.token, 4, ping, bad([](json_t* j) {
                  json_object_set_new(Get(j, "sites", 0), "network", json_string("00000000-0000-0000-0000-000000000000"));
                })),
       -403, "manifestFormat", false, -1},
      {"33 tokens", nullptr, Envelope(rw.token, 4, ping, tokens33), -403, "manifestFormat", false, -1},
      {"hash of 63 digits", nullptr,
       Envelope(rw.token, 4, ping, bad([](json_t* j) {
                  json_object_set_new(Get(j, "tokens", 0), "hash", json_string(std::string(63, 'a').c_str()));
                })),
       -403, "manifestFormat", false, -1},
      {"scope 4", nullptr,
       Envelope(rw.token, 4, ping, bad([](json_t* j) { json_object_set_new(Get(j, "tokens", 0), "scope", json_integer(4)); })),
       -403, "manifestFormat", false, -1},
      {"label of 49 bytes", nullptr,
       Envelope(rw.token, 4, ping,
                bad([](json_t* j) { json_object_set_new(Get(j, "tokens", 0), "label", json_string(std::string(49, 'l').c_str())); })),
       -403, "manifestFormat", false, -1},
      {"signSize 3", nullptr,
       Envelope(rw.token, 4, ping, bad([](json_t* j) { json_object_set_new(j, "signSize", json_integer(3)); })), -403,
       "manifestFormat", false, -1},
      {"no signSize", nullptr, Envelope(rw.token, 4, ping, bad([](json_t* j) { json_object_del(j, "signSize"); })), -403,
       "manifestFormat", true, -1},
      {"no signature", nullptr, Envelope(rw.token, 4, ping, bad([](json_t* j) { json_object_del(j, "signature"); })),
       -403, "manifestFormat", false, -1},
      {"wrong key", nullptr, Envelope(rw.token, 4, ping, wrongKey), -403, "badSignature", true, -1},
      {"flipped transcript byte", nullptr, Envelope(rw.token, 4, ping, flipped), -403, "badSignature", true, -1},
      {"signSize names 256 bytes", nullptr,
       Envelope(rw.token, 4, ping, bad([](json_t* j) { json_object_set_new(j, "signSize", json_integer(2)); })), -403,
       "badSignature", true, -1},
      {"other site", nullptr, Envelope(away.token, 1, ping, otherSite), -403, "wrongSite", true, -1},
      {"unknown secret", install, Envelope(unknown.token, 4, ping), -403, "unknownSecret", true, -1},
      {"expiry, clock unset",
       [&] {
         install();
         g_SystemTimeMS_IsSet = 0;
       },
       Envelope(exp.token, 4, ping), -403, "timeUnknown", true, -1},
      {"expiry without clock, no expiry",
       [&] {
         install();
         g_SystemTimeMS_IsSet = 0;
       },
       Envelope(rw.token, 4, ping), 0, "", false, -1},
      {"expires this second", nullptr, Envelope(expiring.token, 1, ping, expiresNow), -403, "expired", true, -1},
      {"read token writes", install,
       Envelope(ro.token, 4, Rpc("tools/call", R"({"name":"write_point","arguments":{"point":"x/y","value":1}})")), -403,
       "scope", true, -1},
      {"blocked", [&] {
         install();
         uuid id;
         uuid_Parse(&id, kManifest);
         ASSERT_EQ(McpManifest_Block(&id), 0);
       },
       Envelope(rw.token, 4, ping), -403, "blocked", true, -1},
      {"blocked, re-sent", [&] {
         install();
         uuid id;
         uuid_Parse(&id, kManifest);
         ASSERT_EQ(McpManifest_Block(&id), 0);
       },
       Envelope(rw.token, 4, ping, home4), -403, "blocked", true, -1},
      {"eight blocked rows", [&] {
         for (int i = 0; i < 8; i++) {
           uuid id;
           uuid_Parse(&id, ("6f766578-0e00-4000-8000-0000000001" + std::to_string(10 + i)).c_str());
           ASSERT_EQ(McpManifest_Block(&id), 0);
         }
       },
       Envelope(rw.token, 4, ping, home4), -403, "manifestsFull", true, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    McpManifest_Reset();
    g_SystemTimeMS_IsSet = 1;
    if (r.before) r.before();
    std::string reply;
    EXPECT_EQ(Ask(r.body, &reply), r.code);
    json_t* data = J(reply == "<none>" ? "null" : reply);
    if (r.code == -403) {
      EXPECT_STREQ(json_string_value(json_object_get(data, "reason")), r.reason.c_str()) << reply;
      const char* id = json_string_value(json_object_get(data, "manifestId"));
      if (r.withId) {
        EXPECT_STREQ(id, r.name == "other site" || r.name == "expires this second" ? otherId.c_str() : kManifest);
      } else {
        EXPECT_EQ(id, nullptr) << reply;
      }
      json_t* have = json_object_get(data, "have");
      if (r.have < 0) {
        EXPECT_EQ(have, nullptr) << reply;
      } else {
        EXPECT_EQ(json_integer_value(have), r.have) << reply;
      }
    } else {
      EXPECT_EQ(reply, R"({"rpc":{"id":1,"jsonrpc":"2.0","result":{}}})");
    }
    json_decref(data);
  }
}

// The signature's owners: none, a pending one, and another verified owner's key.
TEST_F(McpServiceTest, SignerStates) {
  const std::string ping = Rpc("ping");
  const std::string home4 = Home(4);
  const std::string bySecond = Sign(Manifest(kManifest, 5, HomeSites(), Tokens(0), 2), 1);
  ASSERT_EQ(Ask(Envelope(rw.token, 4, ping, home4)), 0);
  // A second verified owner signs a later version of the same manifest.
  Cert second = OwnerCert(2, 1, true);
  ASSERT_EQ(OwnerTrust_AddOwner(second.get()), 0);
  OwnerInfo info;
  ASSERT_EQ(OwnerTrust_GetOwner(1, &info), 0);
  ASSERT_EQ(info.status, (uint32_t)OwnerStatus_Verified);
  std::string reply;
  EXPECT_EQ(Ask(Envelope(rw.token, 5, ping, bySecond), &reply), -403);
  EXPECT_NE(reply.find("\"wrongSigner\""), std::string::npos) << reply;
  // No owners.
  ASSERT_EQ(OwnerTrust_Reset(), 0);
  McpManifest_Reset();
  EXPECT_EQ(Ask(Envelope(rw.token, 4, ping, home4), &reply), -403);
  EXPECT_NE(reply.find("\"noOwnerKey\""), std::string::npos) << reply;
  // A pending owner.
  Cert pending = OwnerCert(1, 0, false);
  ASSERT_EQ(OwnerTrust_SetPendingOwner(pending.get()), 0);
  EXPECT_EQ(Ask(Envelope(rw.token, 4, ping, home4), &reply), -403);
  EXPECT_NE(reply.find("\"notVerified\""), std::string::npos) << reply;
}

TEST_F(McpServiceTest, NinthManifestReplacesTheOldestUse) {
  for (int i = 0; i < 8; i++) {
    uuid id;
    uuid_Parse(&id, ("6f766578-0e00-4000-8000-0000000001" + std::to_string(10 + i)).c_str());
    McpAuthorization a{};
    a.manifestId = id;
    ASSERT_EQ(McpManifest_NoteUse(&a, 1000 + (i == 3 ? 0 : 10 + i)), 0);
  }
  ASSERT_EQ(Ask(Envelope(rw.token, 4, Rpc("ping"), Home(4))), 0);
  EXPECT_EQ(McpManifest_SeenCount(), 8);
  McpSeenRow row;
  ASSERT_EQ(McpManifest_GetSeen(3, &row), 0);
  EXPECT_STREQ(row.manifestId.text, kManifest);
  EXPECT_EQ(Lines("The manifest table is full: dropping 6f766578-0e00-4000-8000-000000000113"), 1);
}

TEST_F(McpServiceTest, VerdictCacheAndBlockDropVerdicts) {
  ASSERT_EQ(Ask(Envelope(rw.token, 4, Rpc("ping"), Home(4))), 0);
  // A hit does not consult the token list: the cached entry's hashes may change unseen.
  McpAuthorization a{};
  uint32_t have = 0;
  ASSERT_EQ(McpManifest_Authorize(rw.token.c_str(), 4, &a, &have), 0);
  EXPECT_EQ(a.scope, 3u);
  EXPECT_EQ(a.version, 4u);
  uuid id;
  uuid_Parse(&id, kManifest);
  ASSERT_EQ(McpManifest_Block(&id), 0);
  EXPECT_EQ(McpManifest_Authorize(rw.token.c_str(), 4, &a, &have), -10);
  ASSERT_EQ(McpManifest_Unblock(&id), 0);
  EXPECT_EQ(McpManifest_Authorize(rw.token.c_str(), 4, &a, &have), 0);
  EXPECT_EQ(McpManifest_Block(nullptr), -1);
  EXPECT_STREQ(McpManifest_ReasonString(-18), "refused");
  EXPECT_STREQ(McpManifest_ReasonString(0), "");
  EXPECT_STREQ(McpManifest_ReasonString(-17), "internal");
}

// RFC 4648 section 10 vectors, the URL alphabet and the refusals.
TEST_F(McpServiceTest, DecodeBase64) {
  struct Row {
    const char* text;
    int result;
    const char* bytes;
  } rows[] = {
      {"Zg==", 1, "f"},          {"Zm8=", 2, "fo"},         {"Zm9v", 3, "foo"},  {"Zm9vYg==", 4, "foob"},
      {"Zm9vYmE=", 5, "fooba"},  {"Zm9vYmFy", 6, "foobar"}, {"", -2, nullptr},   {"====", -2, nullptr},
      {"Zm9v!", -6, nullptr},    {"-_-_", 3, "\xfb\xff\xbf"}, {"+/+/", 3, "\xfb\xff\xbf"},
  };
  for (const Row& r : rows) {
    uint8_t out[16] = {0};
    EXPECT_EQ(McpManifest_DecodeBase64(r.text, out, 8, 0), r.result) << r.text;
    if (r.bytes) {
      EXPECT_EQ(std::string((char*)out, strlen(r.bytes)), r.bytes) << r.text;
    }
  }
  uint8_t out[64];
  EXPECT_EQ(McpManifest_DecodeBase64("Zm9v", out, 8, 5), -3);
  EXPECT_EQ(McpManifest_DecodeBase64(std::string(21, 'A').c_str(), out, 8, 0), -4);
}

// "status", "block", "unblock": their gates, errors and the saved state.
TEST_F(McpServiceTest, OwnerMethods) {
  ASSERT_EQ(Ask(Envelope(rw.token, 4, Rpc("ping"), Home(4))), 0);
  std::string reply;
  EXPECT_EQ(Ask("{}", &reply, "status", 8), -403);
  EXPECT_EQ(Ask("{}", &reply, "status", 1), 0);
  json_t* status = J(reply);
  EXPECT_TRUE(json_is_false(json_object_get(status, "enabled")));  // started by hand, not enabled
  json_t* row = Get(status, "manifests", 0);
  EXPECT_STREQ(json_string_value(json_object_get(row, "manifestId")), kManifest);
  EXPECT_EQ(json_integer_value(json_object_get(row, "sites")), 1);
  EXPECT_EQ(json_integer_value(json_object_get(row, "tokens")), 3);
  EXPECT_EQ(json_integer_value(json_object_get(row, "calls")), 1);
  EXPECT_EQ(json_integer_value(json_object_get(row, "version")), 4);
  json_decref(status);
  EXPECT_EQ(Ask(R"({"manifestId":"x"})", &reply, "block", 8), -403);
  EXPECT_EQ(Ask("{}", &reply, "block", 1), -2);
  EXPECT_EQ(reply, R"({"error":"manifestId required"})");
  EXPECT_EQ(Ask(R"({"manifestId":"00000000-0000-0000-0000-000000000000"})", &reply, "block", 1), -3);
  EXPECT_EQ(reply, R"({"error":"manifestId is not a uuid"})");
  EXPECT_EQ(Ask(std::string("{\"manifestId\":\"") + kManifest + "\"}", &reply, "block", 1), 0);
  EXPECT_EQ(reply, std::string("{\"blocked\":true,\"manifestId\":\"") + kManifest + "\"}");
  EXPECT_NE(File_Exist(McpService_StatePath()), 0);
  // A stop empties the caches; the next request must bring its manifest again.
  EXPECT_EQ(Ask(std::string("{\"manifestId\":\"") + kManifest + "\"}", &reply, "unblock", 1), 0);
  ASSERT_EQ(Service_Stop(g_McpService->service), 0);
  EXPECT_EQ(Ask(Envelope(rw.token, 4, Rpc("ping")), &reply), -1);  // not running
  ASSERT_EQ(Service_Start(g_McpService->service), 0);
  EXPECT_EQ(Ask(Envelope(rw.token, 4, Rpc("ping")), &reply), -403);
  EXPECT_NE(reply.find("manifestNeeded"), std::string::npos);
  EXPECT_EQ(Ask("{}", &reply, "other", 1), 0);
  EXPECT_EQ(reply, "<none>");
}

// A restart keeps blocked flags and version marks; the file is written with an
// indentation of one space.
TEST_F(McpServiceTest, TokensFileSurvivesRestart) {
  ASSERT_EQ(Ask(Envelope(rw.token, 4, Rpc("ping"), Home(4))), 0);
  uuid other;
  uuid_Parse(&other, "6f766578-0e00-4000-8000-000000000009");
  ASSERT_EQ(McpManifest_Block(&other), 0);
  ASSERT_EQ(McpService_SaveState(), 0);
  char* text = File_LoadString(McpService_StatePath());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).substr(0, 17), "{\n \"manifests\": [");
  WAllocator_Free(text);
  McpService_Dispose();
  McpManifest_Reset();
  ASSERT_EQ(McpService_Initialize(), 0);
  ASSERT_EQ(Service_Start(g_McpService->service), 0);
  ASSERT_EQ(McpManifest_SeenCount(), 2);
  McpSeenRow row;
  ASSERT_EQ(McpManifest_GetSeen(1, &row), 0);
  EXPECT_EQ(row.blocked, 1);
  std::string reply;
  EXPECT_EQ(Ask(Envelope(rw.token, 3, Rpc("ping"), Home(3)), &reply), -403);
  EXPECT_NE(reply.find("staleManifest"), std::string::npos);
  // An unparsable file starts afresh, with a warning.
  McpService_Dispose();
  std::ofstream(McpService_StatePath()) << "{\"manifests\": [";
  ClearLog();
  ASSERT_EQ(McpService_Initialize(), 0);
  EXPECT_EQ(McpManifest_SeenCount(), 2);  // the module keeps what it had; nothing was imported
  EXPECT_EQ(Lines("tokens.json is not usable ("), 1);
}

// A state file that is there but cannot be read (a looping link) is never taken
// for a missing one: the blocked flags it holds are not started afresh and
// nothing is written over it.
TEST_F(McpServiceTest, UnreadableTokensFileIsKept) {
  uuid other;
  uuid_Parse(&other, "6f766578-0e00-4000-8000-000000000009");
  ASSERT_EQ(McpManifest_Block(&other), 0);
  ASSERT_EQ(McpService_SaveState(), 0);
  McpService_Dispose();
  McpManifest_Reset();
  const std::string path = McpService_StatePath();
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(symlink("tokens.json", path.c_str()), 0);
  ClearLog();
  ASSERT_EQ(McpService_Initialize(), 0);
  ASSERT_EQ(Service_Start(g_McpService->service), 0);
  EXPECT_GE(Lines("tokens.json could not be read"), 1);
  EXPECT_EQ(McpService_SaveState(), -3);
  std::string reply;
  EXPECT_EQ(Ask(R"({"manifestId":"6f766578-0e00-4000-8000-000000000009"})", &reply, "unblock", 1), -1);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the file was written over";
}

// Every crash point of the state file's write leaves the old or the new file.
TEST_F(McpServiceTest, TokensFileCrashPoints) {
  ASSERT_EQ(Ask(Envelope(rw.token, 4, Rpc("ping"), Home(4))), 0);
  ASSERT_EQ(McpService_SaveState(), 0);
  for (int target = 0;; target++) {
    std::string before;
    {
      char* t = File_LoadString(McpService_StatePath());
      before = t ? t : "";
      WAllocator_Free(t);
    }
    uuid id;
    uuid_Parse(&id, ("6f766578-0e00-4000-8000-0000000002" + std::to_string(10 + target % 80)).c_str());
    McpManifest_Block(&id);
    json_t* state = nullptr;
    McpManifest_ExportState(&state);
    char* dumped = json_dumps(state, JSON_INDENT(1));
    std::string after = dumped;
    free(dumped);
    json_decref(state);
    ovextest::g_cutMode = ovextest::CutMode::Fail;
    ovextest::g_cutStep = 0;
    ovextest::g_cutTarget = target;
    File_SetHooks(&ovextest::kCutHooks);
    int rc = McpService_SaveState();
    File_SetHooks(nullptr);
    bool cut = ovextest::g_cutStep > target;
    char* t = File_LoadString(McpService_StatePath());
    std::string now = t ? t : "";
    WAllocator_Free(t);
    EXPECT_TRUE(now == before || now == after) << "step " << target;
    if (!cut) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(now, after);
      break;
    }
    ASSERT_LT(target, 40);
  }
}

}  // namespace
