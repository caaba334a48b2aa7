// The process store on a temporary data folder: ids, the validation order and
// its field names, revisions, tombstones, making room, the list, and the stored
// compact text.
#include "VirtualDevice/ProcessStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ProcessStoreTestUtil.h"
#include "WAllocator.h"
#include "TestSupport.h"

using namespace processtest;
using ovextest::FileExists;
using ovextest::ReadFile;
using ovextest::TempDir;
using ovextest::WriteFile;

namespace {

TEST(ProcessStoreId, OnlyCanonicalLowerCaseUuids) {
  struct Case {
    const char* text;
    int valid;
  } cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", 1},
      {"00000000-0000-0000-0000-000000000000", 1},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", 0},   // upper case
      {"0f8fad5b-d9cb-469f-a165-70867728950", 0},    // 35 characters
      {"0f8fad5b-d9cb-469f-a165-70867728950ee", 0},  // 37
      {"0f8fad5bd-9cb-469f-a165-70867728950e", 0},   // dash misplaced
      {"0f8fad5b-d9cb-469f-a165-70867728950g", 0},
      {"0f8fad5b-d9cb-469f-a165_70867728950e", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ProcessStore_IsValidId(c.text), c.valid) << (c.text ? c.text : "NULL");
}

TEST(ProcessStoreInit, CreatesTheFolderAndReportsAFolderInTheWay) {
  TempDir dir;
  EXPECT_EQ(ProcessStore_Initialize(), 0);
  struct stat st;
  ASSERT_EQ(stat("virtual/processes", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(ProcessStore_Initialize(), 0);  // exists already

  TempDir other;
  WriteFile("virtual", "not a folder");
  LogCapture log;
  EXPECT_EQ(ProcessStore_Initialize(), -1);
  EXPECT_TRUE(log.has("Failed to create folder: virtual/processes"));
}

// One row per rule, in the order the checks run; each input breaks exactly one
// rule of an otherwise valid process, and the answer names the first failing field.
TEST(ProcessStoreSave, ValidationAnswersTheFirstFailingField) {
  struct Case {
    const char* name;
    std::string process;  // the "process" value
    int rc;
    const char* field;  // nullptr: no reply
  };
  const std::string id = "\"id\":\"" + std::string(kId) + "\"";
  const std::string head = "{\"v\":1," + id + ",\"name\":\"P\",\"rev\":3,";
  const std::string logic = "{\"kind\":\"logic\",\"device\":\"d\",\"step\":1,\"row\":0}";
  const std::string event = "{\"kind\":\"event\",\"point\":\"p\",\"row\":4095}";
  const std::vector<Case> cases = {
      {"not an object", "[1]", -3, "process"},
      {"no id", "{\"v\":1,\"name\":\"P\",\"rev\":1,\"blocks\":[]}", -1, nullptr},
      {"upper-case id", "{\"v\":1,\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"rev\":1,\"blocks\":[]}", -1, nullptr},
      {"id not a string", "{\"id\":7,\"color\":1}", -1, nullptr},
      {"unknown key before others", "{\"color\":\"red\",\"v\":2," + id + "}", -3, "color"},
      {"unknown key", head + "\"blocks\":[],\"color\":1}", -3, "color"},
      {"v 2", "{\"v\":2," + id + ",\"name\":\"P\",\"rev\":1,\"blocks\":[]}", -3, "v"},
      {"v real", "{\"v\":1.0," + id + ",\"name\":\"P\",\"rev\":1,\"blocks\":[]}", -3, "v"},
      {"v missing", "{" + id + ",\"name\":\"P\",\"rev\":1,\"blocks\":[]}", -3, "v"},
      {"name empty", "{\"v\":1," + id + ",\"name\":\"\",\"rev\":1,\"blocks\":[]}", -3, "name"},
      {"name 65 bytes", "{\"v\":1," + id + ",\"name\":\"" + std::string(65, 'n') + "\",\"rev\":1,\"blocks\":[]}", -3, "name"},
      {"name of 33 two-byte characters (66 bytes)", "{\"v\":1," + id + ",\"name\":\"" + Repeat("\xc3\xa9", 33) + "\",\"rev\":1,\"blocks\":[]}", -3, "name"},
      {"rev 0", "{\"v\":1," + id + ",\"name\":\"P\",\"rev\":0,\"blocks\":[]}", -3, "rev"},
      {"rev 2^31", "{\"v\":1," + id + ",\"name\":\"P\",\"rev\":2147483648,\"blocks\":[]}", -3, "rev"},
      {"rev text", "{\"v\":1," + id + ",\"name\":\"P\",\"rev\":\"3\",\"blocks\":[]}", -3, "rev"},
      {"controllers not an array", head + "\"controllers\":{},\"blocks\":[]}", -3, "controllers"},
      {"65 controllers", head + "\"controllers\":[" + List("\"c\"", 65) + "],\"blocks\":[]}", -3, "controllers"},
      {"controller 37 bytes", head + "\"controllers\":[\"a\",\"" + std::string(37, 'c') + "\"],\"blocks\":[]}", -3, "controllers[1]"},
      {"controller empty", head + "\"controllers\":[\"\"],\"blocks\":[]}", -3, "controllers[0]"},
      {"blocks missing", head + "\"controllers\":[]}", -3, "blocks"},
      {"65 blocks", head + "\"blocks\":[" + List(event, 65) + "]}", -3, "blocks"},
      {"block not an object", head + "\"blocks\":[" + event + ",3]}", -3, "blocks[1]"},
      {"block kind unknown", head + "\"blocks\":[{\"kind\":\"Logic\",\"device\":\"d\",\"step\":1,\"row\":0}]}", -3, "blocks[0].kind"},
      {"block kind missing", head + "\"blocks\":[{\"point\":\"p\",\"row\":0}]}", -3, "blocks[0].kind"},
      {"logic step 64", head + "\"blocks\":[{\"kind\":\"logic\",\"device\":\"d\",\"step\":64,\"row\":0}]}", -3, "blocks[0].step"},
      {"logic with point", head + "\"blocks\":[{\"kind\":\"logic\",\"point\":\"p\",\"device\":\"d\",\"step\":1,\"row\":0}]}", -3, "blocks[0].point"},
      {"event with step", head + "\"blocks\":[{\"kind\":\"event\",\"point\":\"p\",\"row\":1,\"step\":1}]}", -3, "blocks[0].step"},
      {"logic device missing", head + "\"blocks\":[{\"kind\":\"logic\",\"step\":1,\"row\":0}]}", -3, "blocks[0].device"},
      {"logic device 97 bytes", head + "\"blocks\":[{\"kind\":\"logic\",\"device\":\"" + std::string(97, 'd') + "\",\"step\":1,\"row\":0}]}", -3, "blocks[0].device"},
      {"action point empty", head + "\"blocks\":[" + logic + ",{\"kind\":\"action\",\"point\":\"\",\"row\":0}]}", -3, "blocks[1].point"},
      {"row 4096", head + "\"blocks\":[{\"kind\":\"action\",\"point\":\"p\",\"row\":4096}]}", -3, "blocks[0].row"},
      {"row missing", head + "\"blocks\":[{\"kind\":\"logic\",\"device\":\"d\",\"step\":1}]}", -3, "blocks[0].row"},
      {"connections not an array", head + "\"blocks\":[],\"connections\":\"x\"}", -3, "connections"},
      {"129 connections", head + "\"blocks\":[],\"connections\":[" + Connections(129) + "]}", -3, "connections"},
      {"connection not an object", head + "\"blocks\":[],\"connections\":[[]]}", -3, "connections[0]"},
      {"connection extra key", head + "\"blocks\":[],\"connections\":[{\"src\":\"a\",\"dst\":\"b\",\"via\":\"c\"}]}", -3, "connections[0].via"},
      {"connection src missing", head + "\"blocks\":[],\"connections\":[{\"dst\":\"b\"}]}", -3, "connections[0].src"},
      {"connection dst 97 bytes", head + "\"blocks\":[],\"connections\":[{\"src\":\"a\",\"dst\":\"" + std::string(97, 'b') + "\"}]}", -3, "connections[0].dst"},
      {"connection twice", head + "\"blocks\":[],\"connections\":[{\"src\":\"a\",\"dst\":\"b\"},{\"src\":\"a\",\"dst\":\"b\"}]}", -3, "connections[1]"},
      {"long key cut to 47 bytes", head + "\"blocks\":[],\"" + std::string(60, 'k') + "\":1}", -3, nullptr},
  };
  TempDir dir;
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Json reply;
    Json body = Parse("{\"process\":" + c.process + "}");
    ASSERT_TRUE(body) << c.process;
    EXPECT_EQ(ProcessStore_Save(body, &reply.value), c.rc);
    if (c.rc == -1) {
      EXPECT_FALSE(reply);
    } else if (c.field) {
      EXPECT_EQ(Dump(reply), "{\"field\":\"" + std::string(c.field) + "\"}");
      EXPECT_TRUE(log.has("invalid field \"" + std::string(c.field) + "\"")) << (log.lines.empty() ? "" : log.lines.back());
    } else {
      EXPECT_EQ(Dump(reply), "{\"field\":\"" + std::string(47, 'k') + "\"}");
    }
    EXPECT_EQ(Listing(kFolder), std::vector<std::string>{});  // nothing written
  }
  // The valid forms the table's rows were made from.
  Json reply;
  Json body = Parse("{\"process\":" + head + "\"controllers\":[\"" + std::string(36, 'c') + "\"],\"blocks\":[" + logic + "," + event +
                    ",{\"kind\":\"action\",\"point\":\"" + std::string(96, 'p') + "\",\"row\":0}],\"connections\":[" +
                    Connections(128) + "]}}");
  EXPECT_EQ(ProcessStore_Save(body, &reply.value), 0);
  EXPECT_EQ(Dump(reply), "{\"rev\":3}");
}

// A field cut inside a multi-byte character keeps the reply valid UTF-8.
TEST(ProcessStoreSave, AFieldNameIsCutAtACharacterBoundary) {
  TempDir dir;
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  const std::string key = "blocks[0]." + Repeat("\xe2\x82\xac", 20);  // 10 + 60 bytes
  Json body = Parse("{\"process\":{\"v\":1,\"id\":\"" + std::string(kId) + "\",\"name\":\"P\",\"rev\":1,\"blocks\":[{\"kind\":\"event\",\"" +
                    Repeat("\xe2\x82\xac", 20) + "\":1}]}}");
  Json reply;
  ASSERT_EQ(ProcessStore_Save(body, &reply.value), -3);
  const char* field = json_string_value(json_object_get(reply, "field"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(std::string(field), key.substr(0, 10 + 36));  // 46 bytes: 47 would split a character
}

TEST(ProcessStoreSave, RevisionsOnlyGrowAndTheFileIsTheCompactTextInReceivedOrder) {
  TempDir dir;
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  const std::string text5 = ProcessText(kId, 5, "Heating");
  EXPECT_EQ(Save(text5), (Answer{0, "{\"rev\":5}"}));
  EXPECT_EQ(ReadFile(kFolder + "/" + kId + ".json"), text5);
  EXPECT_EQ(Save(ProcessText(kId, 5, "Other")), (Answer{1, "{\"rev\":5}"}));
  EXPECT_EQ(Save(ProcessText(kId, 4, "Other")), (Answer{1, "{\"rev\":5}"}));
  EXPECT_EQ(ReadFile(kFolder + "/" + kId + ".json"), text5);
  const std::string text6 = ProcessText(kId, 6, "Cooling");
  EXPECT_EQ(Save(text6), (Answer{0, "{\"rev\":6}"}));
  EXPECT_EQ(ReadFile(kFolder + "/" + kId + ".json"), text6);
  EXPECT_EQ(Get(kId), (Answer{0, text6}));
  // Keys stay in the order received, white space goes.
  const std::string spaced =
      "{ \"rev\" : 7, \"name\": \"R\", \"blocks\" : [ { \"row\": 1, \"point\": \"a.b\", \"kind\": \"event\" } ], \"v\": 1, \"id\": \"" +
      std::string(kId) + "\" }";
  EXPECT_EQ(Save(spaced), (Answer{0, "{\"rev\":7}"}));
  EXPECT_EQ(ReadFile(kFolder + "/" + kId + ".json"),
            "{\"rev\":7,\"name\":\"R\",\"blocks\":[{\"row\":1,\"point\":\"a.b\",\"kind\":\"event\"}],\"v\":1,\"id\":\"" + std::string(kId) + "\"}");
  EXPECT_FALSE(FileExists(kFolder + "/" + kId + ".tmp"));
}

TEST(ProcessStoreSave, UnreadableFilesCountAsRevisionZeroAndAreReplaced) {
  const std::vector<std::string> unreadable = {"", "{\"v\":1", "[1,2]", "\"text\"", "{\"rev\":9}" + std::string(8190, ' ')};
  for (const std::string& content : unreadable) {
    TempDir dir;
    ASSERT_EQ(ProcessStore_Initialize(), 0);
    WriteFile(kFolder + "/" + kId + ".json", content);
    EXPECT_EQ(Get(kId).rc, -2);
    EXPECT_EQ(Save(ProcessText(kId, 1, "P")), (Answer{0, "{\"rev\":1}"}));
    EXPECT_EQ(Get(kId), (Answer{0, ProcessText(kId, 1, "P")}));
  }
  // A stored object without an integer "rev" is revision 0 as well.
  TempDir dir;
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  WriteFile(kFolder + "/" + kId + ".json", "{\"rev\":\"9\"}");
  EXPECT_EQ(Save(ProcessText(kId, 1, "P")).rc, 0);
}

// A file that exists but cannot be read (here a looping link) is not a damaged
// file: nothing is written over it, and the list does not pretend it is absent.
TEST(ProcessStoreSave, AFileThatCannotBeReadIsNeverReplaced) {
  TempDir dir;
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  const std::string name = std::string(kId) + ".json";
  ASSERT_EQ(symlink(name.c_str(), (kFolder + "/" + name).c_str()), 0);
  LogCapture log;
  EXPECT_EQ(Save(ProcessText(kId, 1, "P")), (Answer{-6, ""}));
  EXPECT_EQ(Delete(kId, "1", "true"), (Answer{-6, ""}));
  EXPECT_EQ(Delete(kId, "1", "false"), (Answer{-6, ""}));
  EXPECT_EQ(Get(kId), (Answer{-2, ""}));
  EXPECT_EQ(Call(ProcessStore_List, "{}"), (Answer{-6, ""}));
  EXPECT_TRUE(log.has("Could not read virtual/processes/" + name));
  struct stat st;
  ASSERT_EQ(lstat((kFolder + "/" + name).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(ProcessStoreSave, TooLargeIsRefusedAndAStrayScratchIsRemoved) {
  TempDir dir;
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  // 64 blocks of 96-byte points and 128 connections of 96-byte ends: valid, but over 8192 bytes.
  std::string blocks, connections;
  for (int i = 0; i < 64; i++) blocks += std::string(i ? "," : "") + "{\"kind\":\"event\",\"point\":\"" + std::string(96, 'p') + "\",\"row\":" + std::to_string(i) + "}";
  for (int i = 0; i < 128; i++)
    connections += std::string(i ? "," : "") + "{\"src\":\"" + std::to_string(i) + std::string(90, 's') + "\",\"dst\":\"d\"}";
  const std::string big = "{\"v\":1,\"id\":\"" + std::string(kId) + "\",\"name\":\"P\",\"rev\":1,\"blocks\":[" + blocks + "],\"connections\":[" + connections + "]}";
  EXPECT_EQ(Save(big), (Answer{-4, ""}));
  EXPECT_EQ(Listing(kFolder), std::vector<std::string>{});

  WriteFile(kFolder + "/" + kId + ".tmp", "half");
  WriteFile(kFolder + "/" + kId + ".tmp.part", "ha");
  LogCapture log;
  EXPECT_EQ(Save(ProcessText(kId, 1, "P")).rc, 0);
  EXPECT_TRUE(log.has("Removing a stray virtual/processes/" + std::string(kId) + ".tmp"));
  EXPECT_EQ(Listing(kFolder), std::vector<std::string>{std::string(kId) + ".json"});
}

TEST(ProcessStoreDelete, TombstonesRevisionsAndRemoval) {
  TempDir dir;
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  // An id never seen becomes a tombstone; processGet returns it.
  EXPECT_EQ(Delete(kId, "3", "true"), (Answer{0, "{}"}));
  const std::string tomb3 = "{\"v\":1,\"id\":\"" + std::string(kId) + "\",\"rev\":3,\"deleted\":true}";
  EXPECT_EQ(ReadFile(kFolder + "/" + kId + ".json"), tomb3);
  EXPECT_EQ(Get(kId), (Answer{0, tomb3}));
  EXPECT_EQ(Delete(kId, "3", "true"), (Answer{1, "{\"rev\":3}"}));
  EXPECT_EQ(Save(ProcessText(kId, 3, "P")), (Answer{1, "{\"rev\":3}"}));
  EXPECT_EQ(Save(ProcessText(kId, 4, "P")), (Answer{0, "{\"rev\":4}"}));
  EXPECT_EQ(Delete(kId, "4", "false"), (Answer{1, "{\"rev\":4}"}));
  EXPECT_EQ(Delete(kId, "5", "false"), (Answer{0, "{}"}));
  EXPECT_FALSE(FileExists(kFolder + "/" + kId + ".json"));
  // Removed: the id starts afresh, and removing nothing is done too.
  EXPECT_EQ(Delete(kId, "1", "false"), (Answer{0, "{}"}));
  EXPECT_EQ(Save(ProcessText(kId, 1, "P")), (Answer{0, "{\"rev\":1}"}));

  struct Case {
    std::string body;
    Answer answer;
  } bad[] = {
      {"{}", {-1, ""}},
      {"{\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"rev\":9,\"tombstone\":true}", {-1, ""}},
      {"{\"id\":\"" + std::string(kId) + "\",\"tombstone\":true}", {-3, "{\"field\":\"rev\"}"}},
      {"{\"id\":\"" + std::string(kId) + "\",\"rev\":0,\"tombstone\":true}", {-3, "{\"field\":\"rev\"}"}},
      {"{\"id\":\"" + std::string(kId) + "\",\"rev\":2147483648,\"tombstone\":true}", {-3, "{\"field\":\"rev\"}"}},
      {"{\"id\":\"" + std::string(kId) + "\",\"rev\":9.0,\"tombstone\":true}", {-3, "{\"field\":\"rev\"}"}},
      {"{\"id\":\"" + std::string(kId) + "\",\"rev\":9}", {-3, "{\"field\":\"tombstone\"}"}},
      {"{\"id\":\"" + std::string(kId) + "\",\"rev\":9,\"tombstone\":1}", {-3, "{\"field\":\"tombstone\"}"}},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.body);
    Json body = Parse(c.body);
    Json reply;
    Answer got{ProcessStore_Delete(body, &reply.value), reply ? Dump(reply) : ""};
    EXPECT_EQ(got, c.answer);
  }
  EXPECT_EQ(Get(kId), (Answer{0, ProcessText(kId, 1, "P")}));
}

TEST(ProcessStoreGet, InvalidIdsAndMissingFiles) {
  TempDir dir;
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  Json reply;
  EXPECT_EQ(ProcessStore_Get(nullptr, &reply.value), -1);
  Json noId = Parse("{}");
  EXPECT_EQ(ProcessStore_Get(noId, &reply.value), -1);
  EXPECT_EQ(Get("0F8FAD5B-D9CB-469F-A165-70867728950E").rc, -1);
  EXPECT_EQ(Get(kId).rc, -2);
  EXPECT_FALSE(reply);
}

// Files named with 64 ids, the first `tombstones` of them tombstones with the
// given modification times (seconds since 1970).
void Fill(int live, const std::vector<std::pair<std::string, time_t>>& tombstones) {
  for (int i = 0; i < live; i++) ASSERT_EQ(Save(ProcessText(IdOf(i).c_str(), 1, "P")).rc, 0);
  for (const auto& t : tombstones) {
    ASSERT_EQ(Delete(t.first.c_str(), "2", "true").rc, 0);
    SetModified(kFolder + "/" + t.first + ".json", t.second);
  }
}

TEST(ProcessStoreRoom, SixtyFourLiveProcessesFillTheStore) {
  TempDir dir;
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  Fill(64, {});
  EXPECT_EQ(Save(ProcessText(IdOf(100).c_str(), 1, "P")), (Answer{-5, ""}));
  EXPECT_EQ(Delete(IdOf(100).c_str(), "1", "true"), (Answer{-5, ""}));
  // Replacing a stored process needs no room; removing one makes room.
  EXPECT_EQ(Save(ProcessText(IdOf(3).c_str(), 2, "P")).rc, 0);
  EXPECT_EQ(Delete(IdOf(3).c_str(), "3", "false").rc, 0);
  EXPECT_EQ(Save(ProcessText(IdOf(100).c_str(), 1, "P")).rc, 0);
  EXPECT_EQ(Listing(kFolder).size(), 64u);
}

TEST(ProcessStoreRoom, TheOldestTombstonesGoFirstThenByIdAndOthersStay) {
  TempDir dir;
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  Fill(63, {{IdOf(200), 1000}});
  EXPECT_EQ(Save(ProcessText(IdOf(100).c_str(), 1, "P")).rc, 0);
  EXPECT_FALSE(FileExists(kFolder + "/" + IdOf(200) + ".json"));
  EXPECT_EQ(Listing(kFolder).size(), 64u);

  // 60 live, four tombstones: the oldest goes, equal times by id; files that are
  // not process files do not count.
  TempDir other;
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  Fill(60, {{IdOf(203), 3000}, {IdOf(202), 2000}, {IdOf(201), 2000}, {IdOf(204), 1500}});
  WriteFile(kFolder + "/notes.txt", "x");
  WriteFile(kFolder + "/" + Upper(IdOf(205)) + ".json", ProcessText(IdOf(205).c_str(), 1, "P"));
  ASSERT_EQ(mkdir((kFolder + "/" + IdOf(206) + ".json").c_str(), 0700), 0);
  const std::vector<std::string> gone = {IdOf(204), IdOf(201), IdOf(202), IdOf(203)};
  for (size_t n = 0; n < gone.size(); n++) {
    SCOPED_TRACE(n);
    ASSERT_EQ(Delete(IdOf(110 + (int)n).c_str(), "1", "true").rc, 0);  // a new tombstone needs room too
    EXPECT_FALSE(FileExists(kFolder + "/" + gone[n] + ".json"));
    for (size_t k = n + 1; k < gone.size(); k++) EXPECT_TRUE(FileExists(kFolder + "/" + gone[k] + ".json"));
    SetModified(kFolder + "/" + IdOf(110 + (int)n) + ".json", 5000 + (time_t)n);
  }
  // Now the new tombstones are the oldest; the unrelated files are still there.
  EXPECT_EQ(Save(ProcessText(IdOf(120).c_str(), 1, "P")).rc, 0);
  EXPECT_FALSE(FileExists(kFolder + "/" + IdOf(110) + ".json"));
  EXPECT_TRUE(FileExists(kFolder + "/notes.txt"));
  EXPECT_TRUE(FileExists(kFolder + "/" + Upper(IdOf(205)) + ".json"));
}

TEST(ProcessStoreList, OneEntryPerReadableProcessFile) {
  TempDir dir;
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  Json reply;
  Json none = Parse("{}");
  ASSERT_EQ(ProcessStore_List(none, &reply.value), 0);
  EXPECT_EQ(Dump(reply), "{\"processes\":[]}");

  ASSERT_EQ(Save(ProcessText(IdOf(1).c_str(), 4, "Heating")).rc, 0);
  ASSERT_EQ(Delete(IdOf(2).c_str(), "7", "true").rc, 0);
  WriteFile(kFolder + "/" + IdOf(3) + ".json", "{\"rev\":2.5}");  // no name, no integer rev
  WriteFile(kFolder + "/" + IdOf(4) + ".json", "{broken");
  WriteFile(kFolder + "/" + IdOf(5) + ".tmp", ProcessText(IdOf(5).c_str(), 1, "x"));
  WriteFile(kFolder + "/" + Upper(IdOf(6)) + ".json", ProcessText(IdOf(6).c_str(), 1, "x"));
  ASSERT_EQ(mkdir((kFolder + "/" + IdOf(7) + ".json").c_str(), 0700), 0);
  LogCapture log;
  Json listed;
  ASSERT_EQ(ProcessStore_List(nullptr, &listed.value), 0);
  EXPECT_TRUE(log.has("processList: " + IdOf(4) + ".json is unreadable, skipped"));
  std::vector<std::string> entries;
  json_t* array = json_object_get(listed, "processes");
  for (size_t i = 0; i < json_array_size(array); i++) entries.push_back(Dump(json_array_get(array, i)));
  std::sort(entries.begin(), entries.end());  // directory order is the file system's
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "{\"id\":\"" + IdOf(1) + "\",\"rev\":4,\"name\":\"Heating\"}",
                         "{\"id\":\"" + IdOf(2) + "\",\"rev\":7,\"deleted\":true}",
                         "{\"id\":\"" + IdOf(3) + "\",\"rev\":0,\"name\":\"\"}",
                     }));
}

TEST(ProcessStoreList, AFolderThatCannotBeReadIsAStorageFailure) {
  TempDir dir;
  Json reply;
  EXPECT_EQ(ProcessStore_List(nullptr, &reply.value), -6);
  EXPECT_FALSE(reply);
  // Making room needs the folder too.
  EXPECT_EQ(Save(ProcessText(kId, 1, "P")).rc, -6);
}

}  // namespace

namespace {

int g_allocations = 0;
int g_failAt = -1;

void* FailingAlloc(size_t n) { return g_allocations++ == g_failAt ? nullptr : malloc(n); }
void* FailingRealloc(void* block, size_t n) { return g_allocations++ == g_failAt ? nullptr : realloc(block, n); }
const WAllocatorHooks kFailing = {FailingAlloc, FailingRealloc, free};

// Every allocation of a request failing in turn: the request answers a storage
// failure and changes nothing, or it completes; nothing leaks (sanitizer build).
TEST(ProcessStoreMemory, EachFailedAllocationIsAStorageFailureThatChangesNothing) {
  JSON_InitializeAllocator();
  const std::string path = kFolder + "/" + kId + ".json";
  const std::string old = ProcessText(kId, 1, "Old");
  const std::string idBody = "{\"id\":\"" + std::string(kId) + "\"";
  struct Case {
    const char* name;
    bool full;  // 62 other files and a tombstone
    int (*call)(const json_t*, json_t**);
    std::string body;
    Answer done;
    std::string after;  // the id's file after ("" absent)
  } cases[] = {
      {"replace", false, ProcessStore_Save, "{\"process\":" + ProcessText(kId, 2, "New") + "}", {0, "{\"rev\":2}"},
       ProcessText(kId, 2, "New")},
      {"stale", false, ProcessStore_Save, "{\"process\":" + ProcessText(kId, 1, "New") + "}", {1, "{\"rev\":1}"}, old},
      {"new into a full store", true, ProcessStore_Save, "{\"process\":" + ProcessText(IdOf(500), 1, "New") + "}",
       {0, "{\"rev\":1}"}, old},
      {"tombstone", false, ProcessStore_Delete, idBody + ",\"rev\":2,\"tombstone\":true}", {0, "{}"},
       "{\"v\":1,\"id\":\"" + std::string(kId) + "\",\"rev\":2,\"deleted\":true}"},
      {"removal", false, ProcessStore_Delete, idBody + ",\"rev\":2,\"tombstone\":false}", {0, "{}"}, ""},
      {"get", false, ProcessStore_Get, idBody + "}", {0, old}, old},
      {"list", false, ProcessStore_List, "{}",
       {0, "{\"processes\":[{\"id\":\"" + std::string(kId) + "\",\"rev\":1,\"name\":\"Old\"}]}"}, old},
  };
  LogCapture quiet;
  OLog_SetGlobalLevel(OLOG_LEVEL_OFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int n = 0;; n++) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      TempDir dir;
      ASSERT_EQ(ProcessStore_Initialize(), 0);
      WriteFile(path, old);
      if (c.full) {
        for (int i = 0; i < 62; i++) WriteFile(kFolder + "/" + IdOf(i) + ".json", "{}");  // live, and cheap to read
        WriteFile(kFolder + "/" + IdOf(99) + ".json", "{\"v\":1,\"id\":\"" + IdOf(99) + "\",\"rev\":1,\"deleted\":true}");
      }
      const std::vector<std::string> before = Listing(kFolder);
      g_allocations = 0;
      g_failAt = n;
      Json body = Parse(c.body);
      Json reply;
      WAllocator_SetHooks(&kFailing);
      const int rc = c.call(body, &reply.value);
      WAllocator_SetHooks(nullptr);
      const Answer got{rc, Dump(reply)};
      const bool failed = g_allocations > n;
      const std::string content = FileExists(path) ? ReadFile(path) : "";
      if (!failed || got.rc == c.done.rc) {
        EXPECT_EQ(got, c.done);
        EXPECT_EQ(content, c.after);
      } else {
        EXPECT_EQ(got.rc, c.call == ProcessStore_Get ? -2 : -6);
        EXPECT_EQ(got.reply, "");
        EXPECT_EQ(content, old);
        EXPECT_EQ(Listing(kFolder), before);
      }
      if (!failed) break;
    }
  }
}

}  // namespace
