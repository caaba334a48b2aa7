// The calendar store: names, file keys, etags and txid hashes against python,
// opening and loading "calendar.json", the scan, reads, names, the booking
// connection record, and DeviceCalendar_Commit's codes and messages.
#include "DeviceCalendar/DeviceCalendar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "DeviceCalendarTestUtil.h"
#include "File.h"
#include "JSON/JSON.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "WAllocator.h"
#include "crc.h"

using namespace caltest;
using ovextest::FileExists;
using ovextest::ReadFile;
using ovextest::TempDir;
using ovextest::WriteFile;

namespace {

struct HookGuard {
  ~HookGuard() { File_SetHooks(nullptr); }
};

DeviceCalendar* OpenOrFail(const char* name = "Test", uint64_t created = 1700000000000ull) {
  DeviceCalendar* cal = nullptr;
  EXPECT_EQ(DeviceCalendar_Open(kId, name, created, &cal), 0);
  return cal;
}

json_t* LoadMeta() {
  json_error_t e;
  return json_load_file((kFolder + "/calendar.json").c_str(), 0, &e);
}

// ---- names ----

TEST(DeviceCalendarNames, LocalBookingAndOtherNames) {
  struct Case {
    const char* name;
    int local;
    int bas;
  };
  const Case cases[] = {
      {"a.ics", 0, 0},
      {"A_b-c.d.ics", 0, 0},
      {".a.ics", -1, 0},
      {"a~20240101.ics", 0, 0},
      {"a~20240101T100000Z.ics", 0, 0},
      {"a~2024010.ics", -1, 0},
      {"a~20240101T100000.ics", -1, 0},
      {"a~20240101T100000z.ics", -1, 0},
      {"a~20240101~20240102.ics", -1, 0},
      {"a b.ics", -1, 0},
      {"a.ICS", -1, 0},
      {".ics", -1, 0},
      {"bas-x.ics", -2, 1},
      {"BAS-x.ics", -2, 0},
      {"Bas-.ics", -2, 0},
      {"bas-.ics", -2, 0},
      {"bas-x~20240101.ics", -2, 0},
      {"../x.ics", -1, 0},
      {"a/b.ics", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeviceCalendar_CheckLocalName(c.name, nullptr, nullptr), c.local);
    EXPECT_EQ(DeviceCalendar_IsBasName(c.name), c.bas);
  }
  std::string key120(120, 'k');
  EXPECT_EQ(DeviceCalendar_CheckLocalName((key120 + ".ics").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(DeviceCalendar_CheckLocalName((key120 + "k.ics").c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(DeviceCalendar_CheckLocalName((key120 + "~20240101T000000Z.ics").c_str(), nullptr, nullptr), 0);
  size_t keyLength = 0;
  uint8_t isOverride = 0;
  EXPECT_EQ(DeviceCalendar_CheckLocalName("abc~20240101.ics", &keyLength, &isOverride), 0);
  EXPECT_EQ(keyLength, 3u);
  EXPECT_EQ(isOverride, 1);

  char out[160];
  EXPECT_EQ(DeviceCalendar_BasFileName("AbC-1", out, sizeof out), 0);
  EXPECT_STREQ(out, "bas-abc-1.ics");
  EXPECT_EQ(DeviceCalendar_BasFileName(std::string(116, 'x').c_str(), out, sizeof out), 0);
  EXPECT_EQ(DeviceCalendar_BasFileName(std::string(117, 'x').c_str(), out, sizeof out), -1);
  EXPECT_EQ(DeviceCalendar_BasFileName("a b", out, sizeof out), -1);
  EXPECT_EQ(DeviceCalendar_BasFileName("", out, sizeof out), -1);

  EXPECT_EQ(DeviceCalendar_IsTxID("a:b.c-_9"), 1);
  EXPECT_EQ(DeviceCalendar_IsTxID(std::string(64, 't').c_str()), 1);
  EXPECT_EQ(DeviceCalendar_IsTxID(std::string(65, 't').c_str()), 0);
  EXPECT_EQ(DeviceCalendar_IsTxID("a b"), 0);
  EXPECT_EQ(DeviceCalendar_IsTxID(""), 0);
  EXPECT_EQ(DeviceCalendar_IsProviderID("prov.1"), 1);
  EXPECT_EQ(DeviceCalendar_IsProviderID("a:b"), 0);
  EXPECT_EQ(DeviceCalendar_IsUUID("0F8FAD5B-D9CB-469F-A165-70867728950E"), 1);
  EXPECT_EQ(DeviceCalendar_IsUUID("0f8fad5b-d9cb-469f-a165-70867728950"), 0);
  EXPECT_EQ(DeviceCalendar_IsUUID(nullptr), 0);
}

TEST(DeviceCalendarNames, IndexOrderPutsOverridesRightAfterTheirMaster) {
  std::vector<std::string> names = {"a-b.ics", "b.ics", "a~20240101.ics", "a.ics", "a~20231231T100000Z.ics", "A.ics",
                                    "a.b.ics"};
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) { return DeviceCalendar_CompareNames(x.c_str(), y.c_str()) < 0; });
  const std::vector<std::string> want = {"A.ics", "a.ics", "a~20231231T100000Z.ics", "a~20240101.ics", "a-b.ics",
                                         "a.b.ics", "b.ics"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(DeviceCalendar_CompareNames("a.ics", "a.ics"), 0);
}

// File keys, etags, txid hashes and the display-name rule against python.
TEST(DeviceCalendarNames, KeysEtagsAndHashesMatchPython) {
  TempDir dir;
  ovextest::ProcessResult py = ovextest::RunProcess(
      {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/DeviceCalendar/store_reference.py", "24"});
  ASSERT_EQ(py.status, 0);
  std::istringstream lines(py.out);
  std::string kind, a, b;
  int counts[4] = {0, 0, 0, 0};
  DeviceCalendar* cal = OpenOrFail();
  ASSERT_NE(cal, nullptr);
  while (lines >> kind >> a >> b) {
    std::vector<uint8_t> bytes = (a == "-" || kind == "tx") ? std::vector<uint8_t>() : ovextest::Unhex(a);
    std::string text(bytes.begin(), bytes.end());
    SCOPED_TRACE(kind + " " + a);
    if (kind == "key") {
      char key[DEVICECALENDAR_KEY_SIZE];
      int rc = DeviceCalendar_FileKeyFor(text.c_str(), text.size(), key);
      if (b == "INVALID") {
        EXPECT_EQ(rc, -1);
      } else {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(std::string(key), b);
      }
      counts[0]++;
    } else if (kind == "etag") {
      char etag[DEVICECALENDAR_ETAG_SIZE];
      DeviceCalendar_EtagOf(bytes.data(), bytes.size(), etag);
      EXPECT_EQ(std::string(etag), b);
      counts[1]++;
    } else if (kind == "tx") {
      // The declared-unknown list holds the hash: compare it through the record.
      EXPECT_EQ(DeviceCalendar_QueryTx(cal, a.c_str(), nullptr), -2);
      EXPECT_EQ(cal->burned[cal->burnedCount - 1], std::stoull(b, nullptr, 16));
      counts[2]++;
    } else if (kind == "name") {
      EXPECT_EQ(DeviceCalendar_IsDisplayName(text.c_str()), std::stoi(b)) << text.size();
      counts[3]++;
    }
  }
  DeviceCalendar_Dispose(cal);
  EXPECT_GT(counts[0], 300);
  EXPECT_GT(counts[1], 50);
  EXPECT_GT(counts[2], 50);
  EXPECT_GT(counts[3], 300);
}

// ---- opening ----

TEST(DeviceCalendarOpen, FreshCalendarInTheLowerCaseFolder) {
  TempDir dir;
  DeviceCalendar* cal = nullptr;
  EXPECT_EQ(DeviceCalendar_Open("0F8FAD5B-D9CB-469F-A165-70867728950E", "", 5000, &cal), 0);
  ASSERT_NE(cal, nullptr);
  EXPECT_STREQ(cal->id, kId);
  EXPECT_STREQ(cal->name, "Calendar");
  EXPECT_EQ(cal->revision, 0u);
  EXPECT_NE(cal->basGeneration, 0u);
  EXPECT_TRUE(FileExists(kFolder + "/calendar.json"));
  json_t* meta = LoadMeta();
  ASSERT_NE(meta, nullptr);
  // Keys in the stored order.
  std::vector<std::string> keys;
  const char* key;
  json_t* value;
  json_object_foreach(meta, key, value) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "id", "name", "created", "revision", "bas", "txids",
                                            "userName", "migrated"}));
  EXPECT_EQ(json_integer_value(json_object_get(meta, "created")), 5000);
  json_decref(meta);
  EXPECT_EQ(ReadFile(kFolder + "/calendar.json").substr(0, 14), "{\n \"version\": ");
  uint32_t generation = cal->basGeneration;
  DeviceCalendar_Dispose(cal);
  cal = nullptr;
  EXPECT_EQ(DeviceCalendar_Open(kId, "Other", 0, &cal), 0);
  EXPECT_STREQ(cal->name, "Calendar");  // the stored name stays
  EXPECT_NE(cal->basGeneration, generation);
  DeviceCalendar_Dispose(cal);
  EXPECT_EQ(DeviceCalendar_Open("nope", "x", 0, &cal), -1);
  EXPECT_EQ(DeviceCalendar_Open(kId, "x", 0, nullptr), -1);
}

TEST(DeviceCalendarOpen, UnusableMetadataIsSetAsideAndRebuilt) {
  struct Case {
    const char* what;
    std::string content;
    uint64_t created;
    uint64_t revision;
  };
  const Case cases[] = {
      {"not JSON", "{nope", 1700000123456ull, 1700000123ull},
      {"clock below 2 s", "[]", 1999, 1},
      {"empty", "", 3000000, 3000},
      {"version 2", "{\"version\":2,\"revision\":1}", 9000, 9},
      {"negative revision", "{\"version\":1,\"revision\":-1}", 9000, 9},
      {"larger than 65536 bytes", "{\"version\":1,\"revision\":1,\"pad\":\"" + std::string(65536, 'x') + "\"}", 9000, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    LogCapture log;
    ASSERT_EQ(mkdir("calendars", 0700), 0);
    ASSERT_EQ(mkdir(kFolder.c_str(), 0700), 0);
    WriteFile(kFolder + "/calendar.json", c.content);
    WriteFile(kFolder + "/calendar.corrupt", "older");
    DeviceCalendar* cal = nullptr;
    ASSERT_EQ(DeviceCalendar_Open(kId, "Named", c.created, &cal), 0);
    EXPECT_EQ(cal->revision, c.revision);
    EXPECT_STREQ(cal->name, "Named");
    EXPECT_EQ(ReadFile(kFolder + "/calendar.corrupt"), c.content);
    EXPECT_TRUE(log.has("calendar.json unreadable, rebuilt (revision " + std::to_string(c.revision) + ")"));
    DeviceCalendar_Dispose(cal);
  }
}

// A calendar.json that exists but cannot be read is never replaced: the open
// fails with -7 and the next one (once it is readable) finds everything.
TEST(DeviceCalendarOpen, UnreadableMetadataFailsAndKeepsEverything) {
  TempDir dir;
  HookGuard guard;
  DeviceCalendar* cal = OpenOrFail("Kept");
  ASSERT_EQ(Tx().put("a.ics", Ics("a", "20240101T100000Z")).commit(cal, "t1"), 0);
  DeviceCalendar_Dispose(cal);
  const std::string meta = ReadFile(kFolder + "/calendar.json");

  static int s_errno;
  FileHooks hooks{};
  hooks.open = [](const char* path, const char* mode) -> FILE* {
    if (strstr(path, "calendar.json") && mode[0] == 'r') {
      errno = s_errno;
      return nullptr;
    }
    return fopen(path, mode);
  };
  for (int e : {EACCES, EIO, EMFILE}) {
    SCOPED_TRACE(e);
    LogCapture log;
    s_errno = e;
    File_SetHooks(&hooks);
    cal = nullptr;
    EXPECT_EQ(DeviceCalendar_Open(kId, "New", 0, &cal), -7);
    File_SetHooks(nullptr);
    EXPECT_EQ(cal, nullptr);
    EXPECT_TRUE(log.has(std::string(kId) + ": calendar.json could not be read (" + strerror(e)));
    EXPECT_EQ(ReadFile(kFolder + "/calendar.json"), meta);
    EXPECT_FALSE(FileExists(kFolder + "/calendar.corrupt"));
  }
  // A looping link and a folder in place of the file: the same.
  ASSERT_EQ(rename((kFolder + "/calendar.json").c_str(), "saved.json"), 0);
  ASSERT_EQ(symlink("calendar.json", (kFolder + "/calendar.json").c_str()), 0);
  EXPECT_EQ(DeviceCalendar_Open(kId, "New", 0, &cal), -7);
  ASSERT_EQ(unlink((kFolder + "/calendar.json").c_str()), 0);
  ASSERT_EQ(mkdir((kFolder + "/calendar.json").c_str(), 0700), 0);
  EXPECT_EQ(DeviceCalendar_Open(kId, "New", 0, &cal), -7);
  ASSERT_EQ(rmdir((kFolder + "/calendar.json").c_str()), 0);
  ASSERT_EQ(rename("saved.json", (kFolder + "/calendar.json").c_str()), 0);

  cal = OpenOrFail();
  EXPECT_STREQ(cal->name, "Kept");
  EXPECT_EQ(cal->revision, 1u);
  uint64_t revision = 0;
  EXPECT_EQ(DeviceCalendar_FindTx(cal, "t1", &revision), 0);
  EXPECT_EQ(revision, 1u);
  DeviceCalendar_Dispose(cal);
}

TEST(DeviceCalendarOpen, LoadsFieldsAndCorrectsWhatIsWrong) {
  TempDir dir;
  LogCapture log;
  ASSERT_EQ(mkdir("calendars", 0700), 0);
  ASSERT_EQ(mkdir(kFolder.c_str(), 0700), 0);
  std::string txids;
  for (int i = 0; i < 40; i++) txids += std::string(i ? "," : "") + "{\"txid\":\"t" + std::to_string(i) + "\",\"revision\":" + std::to_string(i) + "}";
  txids += ",{\"txid\":\"bad id\",\"revision\":1},{\"txid\":\"neg\",\"revision\":-1},7";
  WriteFile(kFolder + "/calendar.json",
            "{\"version\":1,\"id\":\"00000000-0000-0000-0000-000000000000\",\"name\":\"\",\"created\":-5,"
            "\"revision\":12,\"bas\":{\"provider\":\"p\",\"synced\":77},\"txids\":[" + txids +
                "],\"userName\":1,\"migrated\":true}");
  DeviceCalendar* cal = OpenOrFail();
  EXPECT_TRUE(log.has("calendar.json names another id, corrected"));
  EXPECT_TRUE(log.has("calendar.json has no valid name, using \"Calendar\""));
  EXPECT_TRUE(log.has("calendar.json has an invalid bas connection, it is not synced"));
  EXPECT_EQ(cal->revision, 12u);
  EXPECT_EQ(cal->created, 0u);
  EXPECT_EQ(cal->synced, 77u);
  EXPECT_EQ(cal->userName, 0);  // only the JSON value true counts
  EXPECT_EQ(cal->migrated, 1);
  EXPECT_EQ(DeviceCalendar_GetBas(cal, nullptr), -1);
  // Of the last 32 elements, 29 are valid: t11 to t39.
  EXPECT_EQ(cal->txidCount, 29u);
  EXPECT_STREQ(cal->txids[0].txid, "t11");
  EXPECT_EQ(DeviceCalendar_FindTx(cal, "t10", nullptr), -2);
  DeviceCalendar_Dispose(cal);
}

// ---- the scan ----

TEST(DeviceCalendarScan, IndexesCalendarFilesOnly) {
  TempDir dir;
  LogCapture log;
  ASSERT_EQ(mkdir("calendars", 0700), 0);
  ASSERT_EQ(mkdir(kFolder.c_str(), 0700), 0);
  WriteFile(kFolder + "/a-b.ics", "x");
  WriteFile(kFolder + "/a~20240101.ics", "yy");
  WriteFile(kFolder + "/a.ics", "");
  WriteFile(kFolder + "/bas-q.ics", "b");
  WriteFile(kFolder + "/BAS-Q.ics", "b");
  WriteFile(kFolder + "/notes.txt", "n");
  WriteFile(kFolder + "/big.ics", std::string(8193, 'x'));
  WriteFile(kFolder + "/edge.ics", std::string(8192, 'x'));
  ASSERT_EQ(mkdir((kFolder + "/dir.ics").c_str(), 0700), 0);
  // A fifo named like an event file must neither block nor be indexed.
  ASSERT_EQ(mkfifo((kFolder + "/fifo.ics").c_str(), 0600), 0);
  DeviceCalendar* cal = OpenOrFail();
  EXPECT_EQ(IndexNames(cal), (std::vector<std::string>{"a.ics", "a~20240101.ics", "a-b.ics", "bas-q.ics", "edge.ics"}));
  EXPECT_EQ(cal->index[1].isOverride, 1);
  EXPECT_EQ(cal->index[3].isBooking, 1);
  EXPECT_EQ(cal->index[1].length, 2u);
  EXPECT_EQ(cal->index[1].crc, crc32(0, (const uint8_t*)"yy", 2));
  EXPECT_EQ(DeviceCalendar_OverrideCount(cal, 0), 1);
  EXPECT_EQ(DeviceCalendar_OverrideCount(cal, 1), 0);
  EXPECT_EQ(DeviceCalendar_OverrideCount(cal, 3), 0);
  EXPECT_TRUE(log.has("\"BAS-Q.ics\" is not a calendar file name, ignored"));
  EXPECT_TRUE(log.has("\"notes.txt\" is not a calendar file name, ignored"));
  EXPECT_TRUE(log.has("\"big.ics\" is unreadable or larger than 8192 bytes, ignored"));
  EXPECT_EQ(DeviceCalendar_Find(cal, "a-b.ics"), 2);
  EXPECT_EQ(DeviceCalendar_Find(cal, "A-b.ics"), -1);
  DeviceCalendar_Dispose(cal);
}

TEST(DeviceCalendarScan, The513thFileIsCountedNotIndexed) {
  TempDir dir;
  LogCapture log;
  ASSERT_EQ(mkdir("calendars", 0700), 0);
  ASSERT_EQ(mkdir(kFolder.c_str(), 0700), 0);
  for (int i = 0; i < 514; i++) WriteFile(kFolder + "/f" + std::to_string(i) + ".ics", "x");
  DeviceCalendar* cal = OpenOrFail();
  EXPECT_EQ(cal->indexCount, 512u);
  EXPECT_TRUE(log.has("more than 512 files, 2 not indexed"));
  for (uint32_t i = 1; i < cal->indexCount; i++)
    EXPECT_LT(DeviceCalendar_CompareNames(cal->index[i - 1].name, cal->index[i].name), 0);
  DeviceCalendar_Dispose(cal);
}

// ---- reading ----

TEST(DeviceCalendarRead, ReadsCorrectsAndRefuses) {
  TempDir dir;
  LogCapture log;
  DeviceCalendar* cal = OpenOrFail();
  const std::string a = Ics("a", "20240101T100000Z", "SUMMARY:Hello\r\n");
  ASSERT_EQ(Tx().put("a.ics", a).put("b~20240101.ics", Ics("b", "20240101", "RECURRENCE-ID:20240101\r\n")).commit(cal, "t"), 0);
  uint8_t* data = nullptr;
  size_t length = 0;
  ASSERT_EQ(DeviceCalendar_ReadFile(cal, 0, &data, &length), 0);
  EXPECT_EQ(std::string((char*)data, length), a);
  EXPECT_EQ(data[length], 0);
  WAllocator_Free(data);
  EXPECT_EQ(DeviceCalendar_ReadFile(cal, 2, &data, &length), -1);
  EXPECT_EQ(DeviceCalendar_ReadFile(cal, -1, &data, &length), -1);

  WriteFile(kFolder + "/a.ics", a + " ");
  ASSERT_EQ(DeviceCalendar_ReadFile(cal, 0, &data, &length), 0);
  WAllocator_Free(data);
  EXPECT_TRUE(log.has(std::string(kId) + ": a.ics changed on disk, index corrected"));
  EXPECT_EQ(cal->index[0].length, a.size() + 1);

  DeviceCalendarIcs_Event event;
  EXPECT_EQ(DeviceCalendar_ParseFile(cal, 0, nullptr, &event), 0);
  EXPECT_STREQ(event.summary, "Hello");
  EXPECT_EQ(DeviceCalendar_ParseFile(cal, 0, nullptr, nullptr), -1);

  WriteFile(kFolder + "/a.ics", std::string(8193, 'x'));
  EXPECT_EQ(DeviceCalendar_ReadFile(cal, 0, &data, &length), -6);
  ASSERT_EQ(unlink((kFolder + "/a.ics").c_str()), 0);
  EXPECT_EQ(DeviceCalendar_ReadFile(cal, 0, &data, &length), -7);
  EXPECT_EQ(data, nullptr);
  DeviceCalendar_Dispose(cal);
}

// ---- names and the connection ----

TEST(DeviceCalendarNaming, UserAndSystemNames) {
  TempDir dir;
  DeviceCalendar* cal = OpenOrFail("First");
  EXPECT_EQ(DeviceCalendar_SetAutoName(cal, "Customer"), 0);
  EXPECT_STREQ(cal->name, "Customer");
  EXPECT_EQ(cal->userName, 0);
  EXPECT_EQ(DeviceCalendar_SetAutoName(cal, "Customer"), 0);
  EXPECT_EQ(DeviceCalendar_SetName(cal, "Customer"), 0);  // the flag changes: saved
  EXPECT_EQ(cal->userName, 1);
  EXPECT_EQ(DeviceCalendar_SetName(cal, "Customer"), 0);
  EXPECT_EQ(DeviceCalendar_SetAutoName(cal, "Other"), 1);
  EXPECT_EQ(DeviceCalendar_SetName(cal, ""), -1);
  EXPECT_EQ(DeviceCalendar_SetName(nullptr, "x"), -1);
  EXPECT_EQ(DeviceCalendar_SetName(cal, "Zoë"), 0);
  EXPECT_EQ(cal->revision, 0u);
  DeviceCalendar_Dispose(cal);
  cal = OpenOrFail("ignored");
  EXPECT_STREQ(cal->name, "Zoë");
  EXPECT_EQ(cal->userName, 1);

  // A failed save restores the previous name and flag.
  HookGuard guard;
  FileHooks hooks{};
  hooks.rename = [](const char*, const char*) {
    errno = EIO;
    return -1;
  };
  File_SetHooks(&hooks);
  EXPECT_EQ(DeviceCalendar_SetName(cal, "Lost"), -7);
  File_SetHooks(nullptr);
  EXPECT_STREQ(cal->name, "Zoë");
  DeviceCalendar_Dispose(cal);
}

TEST(DeviceCalendarNaming, StatusMessagesEndOnWholeCharacters) {
  DeviceCalendar cal;
  memset(&cal, 0, sizeof cal);
  std::string message = std::string(255, 'a') + "é" + std::string(44, 'b');  // byte 256 is inside "é"
  DeviceCalendar_SetBasStatus(&cal, -3, message.c_str());
  EXPECT_EQ(cal.lastStatus, -3);
  ASSERT_NE(cal.lastStatusMessage, nullptr);
  EXPECT_EQ(std::string(cal.lastStatusMessage), std::string(255, 'a'));
  char* kept = cal.lastStatusMessage;
  DeviceCalendar_SetBasStatus(&cal, 0, std::string(255, 'a').c_str());
  EXPECT_EQ(cal.lastStatusMessage, kept);  // the same text is not copied again
  DeviceCalendar_SetBasStatus(&cal, 0, nullptr);
  EXPECT_EQ(cal.lastStatusMessage, nullptr);
}

TEST(DeviceCalendarNaming, ConnectionRecord) {
  const char* customer = "11111111-2222-3333-4444-555555555555";
  const char* r1 = "aaaaaaaa-2222-3333-4444-555555555555";
  const char* r2 = "bbbbbbbb-2222-3333-4444-555555555555";
  json_t* good = json_pack("{s:s,s:s,s:[s,s]}", "provider", "prov", "customer", customer, "resources", r1, r2);
  DeviceCalendar_BasConnection c;
  ASSERT_EQ(DeviceCalendar_BasFromJSON(good, &c), 0);
  EXPECT_EQ(c.daysAhead, 7);
  EXPECT_EQ(c.resourceCount, 2u);
  EXPECT_EQ(c.synced, 0u);
  json_t* back = DeviceCalendar_BasToJSON(&c);
  DeviceCalendar_BasConnection d;
  ASSERT_EQ(DeviceCalendar_BasFromJSON(back, &d), 0);
  EXPECT_EQ(DeviceCalendar_BasSameSource(&c, &d), 1);
  std::swap(d.resources[0], d.resources[1]);
  d.customer[0] = 'A';  // not a hex digit change: '1' -> 'A' breaks equality
  EXPECT_EQ(DeviceCalendar_BasSameSource(&c, &d), 0);
  strcpy(d.customer, "11111111-2222-3333-4444-555555555555");
  for (char* p = d.resources[0]; *p; p++) *p = (char)toupper(*p);
  EXPECT_EQ(DeviceCalendar_BasSameSource(&c, &d), 1);
  EXPECT_EQ(DeviceCalendar_BasSameSource(&c, nullptr), 0);
  json_decref(back);

  struct Bad {
    const char* what;
    const char* key;
    json_t* value;
  };
  Bad bad[] = {
      {"provider", "provider", json_string("a b")},
      {"customer", "customer", json_string("x")},
      {"no resources", "resources", json_array()},
      {"equal resources", "resources", json_pack("[s,s]", r1, "AAAAAAAA-2222-3333-4444-555555555555")},
      {"days 0", "daysAhead", json_integer(0)},
      {"days 366", "daysAhead", json_integer(366)},
      {"synced", "synced", json_string("1")},
  };
  for (Bad& b : bad) {
    SCOPED_TRACE(b.what);
    json_t* copy = json_deep_copy(good);
    json_object_set_new(copy, b.key, b.value);
    EXPECT_EQ(DeviceCalendar_BasFromJSON(copy, nullptr), -1);
    json_decref(copy);
  }
  json_decref(good);
  EXPECT_EQ(DeviceCalendar_BasToJSON(nullptr), nullptr);
}

// ---- commits ----

TEST(DeviceCalendarCommit, CodesAndMessages) {
  TempDir dir;
  DeviceCalendar* cal = OpenOrFail();
  ASSERT_EQ(Tx().put("base.ics", Ics("base", "20240101T100000Z")).commit(cal, "setup"), 0);
  char baseEtag[DEVICECALENDAR_ETAG_SIZE];
  DeviceCalendar_EtagOf(Ics("base", "20240101T100000Z").data(), Ics("base", "20240101T100000Z").size(), baseEtag);
  const std::string ok = Ics("n", "20240101T100000Z");
  std::string bigA(70000, ' '), bigB(70000, ' ');

  struct Case {
    const char* what;
    Tx tx;
    const char* txid;
    int hasIf;
    uint64_t ifRevision;
    int code;
    int index;
    const char* message;
  };
  std::string invalidUtf8 = Ics("n", "20240101T100000Z", "SUMMARY:\xC0\x80\r\n");
  std::string withNul = ok;
  withNul[3] = 0;
  Tx many;
  for (int i = 0; i < 513; i++) many.remove("f" + std::to_string(i) + ".ics");
  const Case cases[] = {
      {"no txid", Tx().put("n.ics", ok), nullptr, 0, 0, -1, -1, "txid required"},
      {"bad txid", Tx().put("n.ics", ok), "a b", 0, 0, -1, -1, "invalid txid"},
      {"no ops", Tx(), "t", 0, 0, -1, -1, "no operations"},
      {"513 ops", many, "t", 0, 0, -6, -1, "more than 512 operations"},
      {"too many bytes", Tx().put("a.ics", bigA).put("b.ics", bigB), "t", 0, 0, -6, -1,
       "more than 131072 bytes of .ics in one commit"},
      {"ifRevision", Tx().put("n.ics", ok), "t", 1, 7, -409, -1, "the calendar has changed (ifRevision)"},
      {"kind", Tx().put("n.ics", ok), "t", 0, 0, -1, 0, nullptr},  // kind patched below
      {"reserved", Tx().put("n.ics", ok).put("bas-x.ics", ok), "t", 0, 0, -8, 1,
       "bas- names are reserved for the booking system"},
      {"reserved capitals", Tx().remove("BAS-x.ics"), "t", 0, 0, -8, 0, "bas- names are reserved for the booking system"},
      {"bad name", Tx().put("../x.ics", ok), "t", 0, 0, -1, 0, "invalid file name"},
      {"slash", Tx().remove("a/b.ics"), "t", 0, 0, -1, 0, "invalid file name"},
      {"case clash index", Tx().put("Base.ics", Ics("Base", "20240101T100000Z")), "t", 0, 0, -1, 0,
       "the name differs only in case from another file"},
      {"case clash plan", Tx().put("n.ics", ok).remove("N.ics"), "t", 0, 0, -1, 1,
       "the name differs only in case from another file"},
      {"ifMatch missing", Tx().remove("n.ics", "00000000-0"), "t", 0, 0, -409, 0, "the file does not exist (ifMatch)"},
      {"ifMatch changed", Tx().remove("base.ics", "00000000-0"), "t", 0, 0, -409, 0, "the file has changed (ifMatch)"},
      {"ifMatch after own put", Tx().put("base.ics", Ics("base", "20240202T100000Z")).remove("base.ics", baseEtag), "t",
       0, 0, -409, 1, "the file has changed (ifMatch)"},
      {"ifMatch after own remove", Tx().remove("base.ics").put("base.ics", ok, baseEtag), "t", 0, 0, -409, 1,
       "the file does not exist (ifMatch)"},
      {"empty", Tx().put("n.ics", ""), "t", 0, 0, -1, 0, "empty .ics"},
      {"8193 bytes", Tx().put("n.ics", std::string(8193, 'x')), "t", 0, 0, -6, 0, "file larger than 8192 bytes"},
      {"NUL", Tx().put("n.ics", withNul), "t", 0, 0, -1, 0, "the .ics is not UTF-8 text"},
      {"overlong", Tx().put("n.ics", invalidUtf8), "t", 0, 0, -1, 0, "the .ics is not UTF-8 text"},
      {"no VEVENT", Tx().put("n.ics", "BEGIN:VEVENT\r\nUID:n\r\n"), "t", 0, 0, -1, 0, "no complete VEVENT"},
      {"no DTSTART", Tx().put("n.ics", Ics("n", "x")), "t", 0, 0, -1, 0, "no valid DTSTART"},
      {"long UID", Tx().put("n.ics", Ics(std::string(256, 'u'), "20240101")), "t", 0, 0, -1, 0, "UID too long"},
      {"no UID", Tx().put("n.ics", "BEGIN:VEVENT\r\nDTSTART:20240101\r\nEND:VEVENT\r\n"), "t", 0, 0, -1, 0,
       "UID required"},
      {"UID mismatch", Tx().put("n.ics", Ics("N", "20240101")), "t", 0, 0, -1, 0, "the UID does not match the file name"},
      {"override without RID", Tx().put("n~20240101.ics", ok), "t", 0, 0, -1, 0,
       "an override file (<key>~<stamp>.ics) needs a RECURRENCE-ID"},
      {"RID in a master", Tx().put("n.ics", Ics("n", "20240101", "RECURRENCE-ID:20240101\r\n")), "t", 0, 0, -1, 0,
       "a RECURRENCE-ID belongs in <key>~<stamp>.ics"},
      {"BAS mark", Tx().put("n.ics", Ics("n", "20240101", "X-OVEX-SOURCE:bas\r\n")), "t", 0, 0, -8, 0,
       "X-OVEX-SOURCE:BAS is reserved for the booking system"},
  };
  const std::string before = ReadFile(kFolder + "/calendar.json");
  const auto files = EventFiles(kFolder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceCalendar_CommitResult r;
    int rc;
    if (std::string(c.what) == "kind") {
      DeviceCalendar_Op op = {3, "n.ics", (const uint8_t*)ok.data(), (uint32_t)ok.size(), nullptr};
      rc = DeviceCalendar_Commit(cal, &op, 1, c.txid, 0, 0, nullptr, &r);
      EXPECT_STREQ(r.message, "op must be put or remove");
    } else {
      rc = c.tx.commit(cal, c.txid, &r, c.hasIf, c.ifRevision);
      EXPECT_STREQ(r.message, c.message);
    }
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.opIndex, c.index);
    EXPECT_EQ(r.revision, 1u);
    EXPECT_EQ(cal->revision, 1u);
    EXPECT_EQ(ReadFile(kFolder + "/calendar.json"), before);
    EXPECT_EQ(EventFiles(kFolder), files);
    EXPECT_EQ(Listing(kFolder), (std::vector<std::string>{"base.ics", "calendar.json"}));
  }
  DeviceCalendar_CommitResult r;
  EXPECT_EQ(Tx().remove("base.ics", "00000000-0").commit(cal, "t", &r), -409);
  EXPECT_STREQ(r.etag, baseEtag);
  EXPECT_EQ(Tx().put("n.ics", ok).commit(nullptr, "t", &r), -1);
  EXPECT_STREQ(r.message, "no calendar");
  DeviceCalendar_Dispose(cal);
}

TEST(DeviceCalendarCommit, LastOperationWinsAndRepeatsAnswerTheFirstRevision) {
  TempDir dir;
  DeviceCalendar* cal = OpenOrFail();
  const std::string a1 = Ics("a", "20240101T100000Z"), a2 = Ics("a", "20240102T100000Z");
  DeviceCalendar_CommitResult r;
  ASSERT_EQ(Tx().put("a.ics", a1).put("a.ics", a2).put("x.ics", Ics("x", "20240101")).remove("x.ics")
                .remove("never.ics").put("Odd key.x~20240101.ics", "ignored").commit(cal, "t1", &r),
            -1);  // the last op's name is invalid: nothing is written
  ASSERT_EQ(Tx().put("a.ics", a1).put("a.ics", a2).put("x.ics", Ics("x", "20240101")).remove("x.ics").remove("never.ics")
                .commit(cal, "t1", &r),
            0);
  EXPECT_EQ(r.revision, 1u);
  EXPECT_EQ(EventFiles(kFolder), (std::map<std::string, std::string>{{"a.ics", a2}}));
  EXPECT_EQ(IndexNames(cal), std::vector<std::string>{"a.ics"});
  char etag[DEVICECALENDAR_ETAG_SIZE];
  DeviceCalendar_EtagOf(a2.data(), a2.size(), etag);
  // ifMatch with the current etag; a UID outside the key set maps to its hashed key.
  char key[DEVICECALENDAR_KEY_SIZE];
  ASSERT_EQ(DeviceCalendar_FileKeyFor("a b:c", 5, key), 0);
  ASSERT_EQ(Tx().remove("a.ics", etag).put(std::string(key) + ".ics", Ics("a b:c", "20240101")).commit(cal, "t2", &r), 0);
  EXPECT_EQ(r.revision, 2u);
  // A repeat answers 1 with the first revision, whatever its operations.
  EXPECT_EQ(Tx().remove("zzz.ics").commit(cal, "t1", &r), 1);
  EXPECT_EQ(r.revision, 1u);
  EXPECT_EQ(cal->revision, 2u);
  // Reopened: revision, txids and index as committed.
  DeviceCalendar_Dispose(cal);
  cal = OpenOrFail();
  EXPECT_EQ(cal->revision, 2u);
  EXPECT_EQ(IndexNames(cal), std::vector<std::string>{std::string(key) + ".ics"});
  uint64_t revision = 0;
  EXPECT_EQ(DeviceCalendar_QueryTx(cal, "t2", &revision), 0);
  EXPECT_EQ(revision, 2u);
  // Declared unknown: refused, and the list keeps the latest 32.
  EXPECT_EQ(DeviceCalendar_QueryTx(cal, "u0", nullptr), -2);
  EXPECT_EQ(DeviceCalendar_IsBurnedTx(cal, "u0"), 1);
  EXPECT_EQ(Tx().remove("q.ics").commit(cal, "u0", &r), -10);
  EXPECT_STREQ(r.message, "txid was declared unknown");
  for (int i = 1; i <= 32; i++) EXPECT_EQ(DeviceCalendar_QueryTx(cal, ("u" + std::to_string(i)).c_str(), nullptr), -2);
  EXPECT_EQ(DeviceCalendar_IsBurnedTx(cal, "u0"), 0);
  EXPECT_EQ(DeviceCalendar_IsBurnedTx(cal, "u1"), 1);
  EXPECT_EQ(Tx().remove("q.ics").commit(cal, "u0", &r), 0);
  EXPECT_EQ(DeviceCalendar_QueryTx(cal, "a b", nullptr), -1);
  // The committed list keeps 32 too.
  for (int i = 0; i < 40; i++) ASSERT_EQ(Tx().remove("q.ics").commit(cal, ("c" + std::to_string(i)).c_str()), 0);
  EXPECT_EQ(cal->txidCount, 32u);
  EXPECT_EQ(DeviceCalendar_FindTx(cal, "c7", nullptr), -2);
  EXPECT_EQ(DeviceCalendar_FindTx(cal, "c8", nullptr), 0);
  DeviceCalendar_Dispose(cal);
}

TEST(DeviceCalendarCommit, FileCountLimit) {
  TempDir dir;
  DeviceCalendar* cal = OpenOrFail();
  Tx fill;
  for (int i = 0; i < 512; i++) {
    std::string k = "f" + std::to_string(i);
    fill.put(k + ".ics", Ics(k, "20240101"));
  }
  ASSERT_EQ(fill.commit(cal, "fill"), 0);
  EXPECT_EQ(cal->indexCount, 512u);
  DeviceCalendar_CommitResult r;
  EXPECT_EQ(Tx().put("new.ics", Ics("new", "20240101")).commit(cal, "t1", &r), -6);
  EXPECT_STREQ(r.message, "more than 512 files in the calendar");
  EXPECT_EQ(Tx().remove("f0.ics").put("new.ics", Ics("new", "20240101")).commit(cal, "t2", &r), 0);
  EXPECT_EQ(cal->indexCount, 512u);
  EXPECT_EQ(DeviceCalendar_Find(cal, "f0.ics"), -1);
  EXPECT_GE(DeviceCalendar_Find(cal, "new.ics"), 0);
  DeviceCalendar_Dispose(cal);
}

// A second record on the folder finds the first one's unfinished journal,
// finishes it and reloads itself before it acts.
TEST(DeviceCalendarCommit, ASecondRecordFinishesAForeignJournal) {
  TempDir dir;
  LogCapture log;
  DeviceCalendar* first = OpenOrFail();
  DeviceCalendar* second = OpenOrFail();
  HookGuard guard;
  // Every rename after the journal's own fails: the commit is decided, not finished.
  static int s_renames;
  s_renames = 0;
  FileHooks hooks{};
  hooks.rename = [](const char* from, const char* to) {
    if (++s_renames > 1) {
      errno = EIO;
      return -1;
    }
    return rename(from, to);
  };
  File_SetHooks(&hooks);
  EXPECT_EQ(Tx().put("a.ics", Ics("a", "20240101")).commit(first, "t1"), 0);
  File_SetHooks(nullptr);
  EXPECT_EQ(first->pending, 1);
  EXPECT_TRUE(FileExists(kFolder + "/.journal"));
  EXPECT_TRUE(log.has("commit t1 is decided but its journal could not be finished"));

  DeviceCalendar_CommitResult r;
  EXPECT_EQ(Tx().put("b.ics", Ics("b", "20240101")).commit(second, "t1", &r), 1);  // committed by the first
  EXPECT_TRUE(log.has("a journal this calendar did not write is on disk, finished first"));
  EXPECT_EQ(r.revision, 1u);
  EXPECT_EQ(second->revision, 1u);
  EXPECT_EQ(IndexNames(second), std::vector<std::string>{"a.ics"});
  EXPECT_EQ(Tx().put("b.ics", Ics("b", "20240101")).commit(second, "t2", &r), 0);
  EXPECT_EQ(r.revision, 2u);
  // The first record settles (its journal is gone) and sees the old index until
  // a foreign journal makes it reload: stale by design.
  EXPECT_EQ(DeviceCalendar_FinishJournal(first), 0);
  EXPECT_EQ(first->pending, 0);
  DeviceCalendar_Dispose(first);
  DeviceCalendar_Dispose(second);
}
// ---- memory ----

int g_allocationsLeft = -1;
void* FailingAlloc(size_t n) { return g_allocationsLeft-- == 0 ? nullptr : malloc(n); }
void* FailingRealloc(void* b, size_t n) { return g_allocationsLeft-- == 0 ? nullptr : realloc(b, n); }

// Every allocation of an open and of a commit failing in turn (jansson's too):
// -4, nothing on disk changes, the record is unchanged; never a rebuilt calendar.
TEST(DeviceCalendarMemory, EveryFailedAllocationIsMinus4AndChangesNothing) {
  TempDir dir;
  JSON_InitializeAllocator();
  struct Restore {
    ~Restore() { WAllocator_SetHooks(nullptr); }
  } restore;
  DeviceCalendar* cal = OpenOrFail("Kept");
  ASSERT_EQ(Tx().put("a.ics", Ics("a", "20240101T100000Z")).commit(cal, "t1"), 0);
  DeviceCalendar_Dispose(cal);
  const std::string meta = ReadFile(kFolder + "/calendar.json");
  // A decided journal waits: it is finished once, never dropped.
  const std::string b = Ics("b", "20240101T100000Z");
  WriteFile(kFolder + "/.t0", b);
  const std::string journal = "{\"txid\":null,\"revision\":1,\"renames\":[[\".t0\",\"b.ics\"]],\"removes\":[]}";
  WriteFile(kFolder + "/.journal", journal);
  const WAllocatorHooks hooks = {FailingAlloc, FailingRealloc, nullptr};

  int opened = -1;
  for (int k = 0; k < 10000 && opened < 0; k++) {
    SCOPED_TRACE("open, allocation " + std::to_string(k));
    g_allocationsLeft = k;
    WAllocator_SetHooks(&hooks);
    cal = nullptr;
    int rc = DeviceCalendar_Open(kId, "New", 0, &cal);
    WAllocator_SetHooks(nullptr);
    if (rc == 0) {
      opened = k;
      EXPECT_STREQ(cal->name, "Kept");
      DeviceCalendar_Dispose(cal);
      break;
    }
    EXPECT_EQ(rc, -4);
    EXPECT_EQ(ReadFile(kFolder + "/calendar.json"), meta);
    EXPECT_FALSE(FileExists(kFolder + "/calendar.corrupt"));
    EXPECT_TRUE(FileExists(kFolder + "/.journal") ? ReadFile(kFolder + "/.journal") == journal
                                                  : ReadFile(kFolder + "/b.ics") == b);
  }
  EXPECT_GT(opened, 3);
  EXPECT_EQ(ReadFile(kFolder + "/b.ics"), b);
  const auto files = EventFiles(kFolder);

  cal = OpenOrFail();
  int committed = -1;
  for (int k = 0; k < 10000 && committed < 0; k++) {
    SCOPED_TRACE("commit, allocation " + std::to_string(k));
    DeviceCalendar_CommitResult r;
    g_allocationsLeft = k;
    WAllocator_SetHooks(&hooks);
    int rc = Tx().put("c.ics", Ics("c", "20240101T100000Z")).remove("a.ics").commit(cal, "t2", &r);
    WAllocator_SetHooks(nullptr);
    if (rc == 0) {
      committed = k;
      break;
    }
    EXPECT_EQ(rc, -4);
    EXPECT_STREQ(r.message, "out of memory");
    EXPECT_EQ(cal->revision, 1u);
    EXPECT_EQ(IndexNames(cal), (std::vector<std::string>{"a.ics", "b.ics"}));
    EXPECT_EQ(EventFiles(kFolder), files);
    EXPECT_EQ(ReadFile(kFolder + "/calendar.json"), meta);
  }
  EXPECT_GT(committed, 3);
  EXPECT_EQ(DeviceCalendar_FinishJournal(cal), 0);
  EXPECT_EQ(IndexNames(cal), (std::vector<std::string>{"b.ics", "c.ics"}));
  DeviceCalendar_Dispose(cal);
  cal = OpenOrFail();
  EXPECT_EQ(cal->revision, 2u);
  DeviceCalendar_Dispose(cal);
}

}  // namespace
