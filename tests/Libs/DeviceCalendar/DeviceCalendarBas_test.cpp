// Booking events in the calendar store: replacing the "bas-" files by a fetched
// list (validity, order, duplicates, room, files beyond the window, an
// unchanged fetch), storing and removing the connection, the written files as
// python3-icalendar reads them, and both operations cut or failed at every
// file step through the File seam or killed with SIGKILL at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <sstream>

#include "DeviceCalendar/DeviceCalendar.h"
#include "DeviceCalendarTestUtil.h"
#include "File.h"
#include "FileCutHooks.h"
#include "JSON/JSON.h"
#include "ProcessRun.h"
#include "TestSupport.h"

using namespace caltest;
using ovextest::FileExists;
using ovextest::TempDir;

namespace {

constexpr uint64_t kHour = 3600000ull;
constexpr uint64_t kT0 = 1704103200000ull;  // 2024-01-01 10:00:00 UTC
const char* const kProvider = "p1";
const char* const kCustomer = "6f9619ff-8b86-4011-b42d-00c04fc964ff";
const char* const kRes1 = "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";
const char* const kRes2 = "2c5f39cb-3fb2-4e4c-b4f6-f02ac6b8744c";

struct Booking {
  std::string id;
  uint64_t start, end;
  int32_t heat = 20;
  std::string summary = "Meeting";
  std::string resource = kRes1;
  std::string signature = "";
  uint64_t created = 0;
};

int GetBooking(void* user, uint32_t index, DeviceCalendar_BasBooking* out) {
  const auto* list = (const std::vector<Booking>*)user;
  const Booking& b = (*list)[index];
  out->id = b.id.c_str();
  out->resource = b.resource.c_str();
  out->start = b.start;
  out->end = b.end;
  out->created = b.created;
  out->heat = b.heat;
  out->summary = b.summary.c_str();
  out->signature = b.signature.c_str();
  return 0;
}

int Replace(DeviceCalendar* cal, const std::vector<Booking>& list, DeviceCalendar_BasResult* r = nullptr,
            uint64_t windowEnd = kT0 + 24 * kHour, uint64_t synced = kT0) {
  DeviceCalendar_BasSource source = {(uint32_t)list.size(), list.empty() ? nullptr : GetBooking, (void*)&list};
  return DeviceCalendar_ReplaceBasEvents(cal, &source, kT0, windowEnd, synced, r);
}

DeviceCalendar_BasConnection Connection(int days = 7, const char* resource = kRes1) {
  DeviceCalendar_BasConnection c;
  memset(&c, 0, sizeof c);
  strcpy(c.provider, kProvider);
  strcpy(c.customer, kCustomer);
  strcpy(c.resources[0], resource);
  c.resourceCount = 1;
  c.daysAhead = days;
  c.synced = 99;  // ignored
  return c;
}

DeviceCalendar* Open() {
  DeviceCalendar* cal = nullptr;
  EXPECT_EQ(DeviceCalendar_Open(kId, "Room", 1700000000000ull, &cal), 0);
  return cal;
}

std::vector<std::string> BookingFiles() {
  std::vector<std::string> names;
  for (const auto& f : EventFiles(kFolder))
    if (f.first.compare(0, 4, "bas-") == 0) names.push_back(f.first);
  return names;
}

json_t* Meta() {
  json_error_t e;
  return json_load_file((kFolder + "/calendar.json").c_str(), 0, &e);
}

TEST(DeviceCalendarBas, ReplaceWritesSkipsAndKeeps) {
  TempDir dir;
  DeviceCalendar* cal = Open();
  ASSERT_NE(cal, nullptr);
  const DeviceCalendar_BasConnection c = Connection();
  ASSERT_EQ(DeviceCalendar_SetBas(cal, &c), 0);
  EXPECT_EQ(cal->migrated, 1);
  ASSERT_EQ(Tx().put("local.ics", Ics("local", "20240101T120000Z")).commit(cal, "l1"), 0);
  const uint64_t rev = cal->revision;

  std::vector<Booking> list = {
      {"A1", kT0, kT0 + kHour},
      {"bad", kT0 + kHour, kT0 + kHour},  // end not after start: skipped
      {"a1", kT0 + kHour, kT0 + 2 * kHour},  // same file as "A1": skipped
      {"x y", kT0 + kHour, kT0 + 2 * kHour},  // no file name: skipped
      {"b2", kT0 + 2 * kHour, kT0 + 3 * kHour},
      {"far", kT0 + 30 * kHour, 253402300800000ull},  // end not before year 10000: skipped
  };
  DeviceCalendar_BasResult r;
  ASSERT_EQ(Replace(cal, list, &r), 0);
  EXPECT_EQ(r.written, 2u);
  EXPECT_EQ(r.skipped, 4u);
  EXPECT_EQ(r.changed, 1);
  EXPECT_EQ(cal->revision, rev + 1);
  EXPECT_EQ(cal->synced, kT0);
  EXPECT_EQ(BookingFiles(), (std::vector<std::string>{"bas-a1.ics", "bas-b2.ics"}));
  int at = DeviceCalendar_Find(cal, "bas-a1.ics");
  ASSERT_GE(at, 0);
  DeviceCalendarIcs_Event e;
  ASSERT_EQ(DeviceCalendar_ParseFile(cal, at, nullptr, &e), 0);
  EXPECT_STREQ(e.uid, "bas-a1");
  EXPECT_EQ((uint64_t)e.start, kT0);
  EXPECT_EQ(e.booking, 1);
  EXPECT_EQ(e.heat, 20);
  json_t* meta = Meta();
  EXPECT_EQ(json_integer_value(json_object_get(json_object_get(meta, "bas"), "synced")), (json_int_t)kT0);
  json_decref(meta);

  // The same fetch again: nothing written, only the sync time recorded.
  ASSERT_EQ(Replace(cal, list, &r, kT0 + 24 * kHour, kT0 + 5), 0);
  EXPECT_EQ(r.changed, 0);
  EXPECT_EQ(r.unchanged, 2u);
  EXPECT_EQ(r.written, 0u);
  EXPECT_EQ(cal->revision, rev + 1);
  EXPECT_EQ(cal->synced, kT0 + 5);
  meta = Meta();
  EXPECT_EQ(json_integer_value(json_object_get(json_object_get(meta, "bas"), "synced")), (json_int_t)(kT0 + 5));
  json_decref(meta);

  // A booking beyond the window survives an empty list; one inside it goes.
  std::vector<Booking> later = {{"a1", kT0, kT0 + kHour}, {"late", kT0 + 48 * kHour, kT0 + 49 * kHour}};
  ASSERT_EQ(Replace(cal, later, &r, kT0 + 72 * kHour), 0);
  ASSERT_EQ(Replace(cal, {}, &r), 0);
  EXPECT_EQ(r.kept, 1u);
  EXPECT_EQ(r.removed, 1u);
  EXPECT_EQ(BookingFiles(), (std::vector<std::string>{"bas-late.ics"}));
  EXPECT_GE(DeviceCalendar_Find(cal, "local.ics"), 0);

  // Reopened, the index and the revision are what the record held.
  const uint64_t last = cal->revision;
  DeviceCalendar_Dispose(cal);
  cal = Open();
  EXPECT_EQ(cal->revision, last);
  EXPECT_EQ(IndexNames(cal), (std::vector<std::string>{"bas-late.ics", "local.ics"}));
  EXPECT_EQ(cal->synced, kT0);
  DeviceCalendar_Dispose(cal);
}

TEST(DeviceCalendarBas, RefusedCallsChangeNothing) {
  TempDir dir;
  LogCapture log;
  DeviceCalendar* cal = Open();
  ASSERT_NE(cal, nullptr);
  ASSERT_EQ(Replace(cal, {{"a", kT0, kT0 + kHour}}), 0);
  const uint64_t rev = cal->revision;
  const std::vector<Booking> unsorted = {{"b", kT0 + kHour, kT0 + 2 * kHour}, {"bad", 5, 5}, {"c", kT0, kT0 + kHour}};
  EXPECT_EQ(Replace(cal, unsorted), -1);
  EXPECT_TRUE(log.has("the BAS list is not sorted on the start, nothing replaced"));
  std::vector<Booking> one = {{"b", kT0, kT0 + kHour}};
  DeviceCalendar_BasSource noGet = {1, nullptr, nullptr};
  DeviceCalendar_BasSource tooMany = {65536, GetBooking, &one};
  DeviceCalendar_BasSource fine = {1, GetBooking, &one};
  EXPECT_EQ(DeviceCalendar_ReplaceBasEvents(cal, &noGet, kT0, kT0 + 1, 0, nullptr), -1);
  EXPECT_EQ(DeviceCalendar_ReplaceBasEvents(cal, &tooMany, kT0, kT0 + 1, 0, nullptr), -1);
  EXPECT_EQ(DeviceCalendar_ReplaceBasEvents(cal, &fine, kT0 + 1, kT0, 0, nullptr), -1);
  EXPECT_EQ(DeviceCalendar_ReplaceBasEvents(cal, nullptr, kT0, kT0 + 1, 0, nullptr), -1);
  EXPECT_EQ(DeviceCalendar_ReplaceBasEvents(nullptr, &fine, kT0, kT0 + 1, 0, nullptr), -1);
  DeviceCalendar_BasConnection bad = Connection();
  bad.daysAhead = 0;
  EXPECT_EQ(DeviceCalendar_SetBas(cal, &bad), -1);
  EXPECT_EQ(DeviceCalendar_SetBas(nullptr, nullptr), -1);
  EXPECT_EQ(cal->revision, rev);
  EXPECT_EQ(BookingFiles(), (std::vector<std::string>{"bas-a.ics"}));
  DeviceCalendar_Dispose(cal);
}

// 500 local files leave room for 12 bookings; the latest starts go, an old
// file beyond the window before a fetched booking on equal starts.
TEST(DeviceCalendarBas, RoomDropsTheLatestStarts) {
  TempDir dir;
  LogCapture log;
  DeviceCalendar* cal = Open();
  ASSERT_NE(cal, nullptr);
  Tx tx;
  for (int i = 0; i < 500; i++) tx.put("l" + std::to_string(i) + ".ics", Ics("l" + std::to_string(i), "20240101T100000Z"));
  ASSERT_EQ(tx.commit(cal, "many"), 0);
  const uint64_t windowEnd = kT0 + 100 * kHour;
  ASSERT_EQ(Replace(cal, {{"old", windowEnd + 10 * kHour, windowEnd + 11 * kHour}}, nullptr, kT0 + 200 * kHour), 0);
  std::vector<Booking> list;
  for (int i = 0; i < 11; i++) list.push_back({"b" + std::to_string(i), kT0 + i * kHour, kT0 + i * kHour + 1});
  list.push_back({"tie", windowEnd + 10 * kHour, windowEnd + 12 * kHour});
  list.push_back({"last", windowEnd + 20 * kHour, windowEnd + 21 * kHour});
  DeviceCalendar_BasResult r;
  ASSERT_EQ(Replace(cal, list, &r, windowEnd), 0);
  EXPECT_EQ(r.dropped, 2u);  // "last", then "old" against "tie"
  EXPECT_EQ(r.kept, 0u);
  EXPECT_EQ(r.written, 12u);
  EXPECT_EQ(BookingFiles().size(), 12u);
  EXPECT_LT(DeviceCalendar_Find(cal, "bas-old.ics"), 0);
  EXPECT_GE(DeviceCalendar_Find(cal, "bas-tie.ics"), 0);
  EXPECT_LT(DeviceCalendar_Find(cal, "bas-last.ics"), 0);
  EXPECT_TRUE(log.has("more than 512 files (500 local): 2 BAS bookings with the latest starts dropped"));
  EXPECT_EQ(cal->indexCount, 512u);
  DeviceCalendar_Dispose(cal);
}

TEST(DeviceCalendarBas, SetBasKeepsFilesOfTheSameSourceOnly) {
  TempDir dir;
  DeviceCalendar* cal = Open();
  ASSERT_NE(cal, nullptr);
  // Without booking files, removing rewrites only the metadata.
  ASSERT_EQ(DeviceCalendar_SetBas(cal, nullptr), 0);
  json_t* meta = Meta();
  EXPECT_TRUE(json_is_null(json_object_get(meta, "bas")));
  EXPECT_TRUE(json_is_true(json_object_get(meta, "migrated")));
  json_decref(meta);
  EXPECT_EQ(cal->revision, 0u);

  DeviceCalendar_BasConnection c = Connection(7);
  ASSERT_EQ(DeviceCalendar_SetBas(cal, &c), 0);
  ASSERT_EQ(Replace(cal, {{"a", kT0, kT0 + kHour}, {"b", kT0 + kHour, kT0 + 2 * kHour}}), 0);
  DeviceCalendar_SetBasStatus(cal, -3, "late");
  const uint64_t rev = cal->revision;
  const uint32_t generation = cal->basGeneration;

  // Only daysAhead changes: files, synced time and status stay.
  c = Connection(30);
  ASSERT_EQ(DeviceCalendar_SetBas(cal, &c), 0);
  EXPECT_EQ(cal->revision, rev);
  EXPECT_EQ(BookingFiles().size(), 2u);
  EXPECT_EQ(cal->synced, kT0);
  EXPECT_EQ(cal->lastStatus, -3);
  EXPECT_NE(cal->basGeneration, generation);
  DeviceCalendar_BasConnection stored;
  ASSERT_EQ(DeviceCalendar_GetBas(cal, &stored), 0);
  EXPECT_EQ(stored.daysAhead, 30);
  EXPECT_EQ(stored.synced, kT0);

  // Another resource: every booking file goes in one new revision.
  c = Connection(30, kRes2);
  ASSERT_EQ(DeviceCalendar_SetBas(cal, &c), 0);
  EXPECT_EQ(cal->revision, rev + 1);
  EXPECT_TRUE(BookingFiles().empty());
  EXPECT_EQ(cal->synced, 0u);
  EXPECT_EQ(cal->lastStatus, 0);
  EXPECT_EQ(cal->lastStatusMessage, nullptr);
  DeviceCalendar_Dispose(cal);
  cal = Open();
  ASSERT_EQ(DeviceCalendar_GetBas(cal, &stored), 0);
  EXPECT_STREQ(stored.resources[0], kRes2);
  EXPECT_EQ(stored.synced, 0u);
  EXPECT_EQ(cal->revision, rev + 1);
  DeviceCalendar_Dispose(cal);
}

std::string FromHex(const std::string& hex) {
  if (hex == "-") return "";
  std::vector<uint8_t> b = ovextest::Unhex(hex);
  return std::string(b.begin(), b.end());
}

// python3-icalendar reads back what a booking file carries.
TEST(DeviceCalendarBasReference, IcalendarReadsBookingFiles) {
  TempDir dir;
  DeviceCalendar* cal = Open();
  ASSERT_NE(cal, nullptr);
  Booking full{"Full-1", kT0, kT0 + kHour, -7, "Sal \xc3\xa5tta", kRes2, "sig/1", kT0 - 86400000ull};
  Booking bare{"bare", kT0 + kHour, kT0 + 2 * kHour, 1000, "", "", "", 0};
  ASSERT_EQ(Replace(cal, {full, bare}), 0);
  DeviceCalendar_Dispose(cal);
  ovextest::ProcessResult py = ovextest::RunProcess(
      {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/DeviceCalendar/ics_reference.py", "read",
       kFolder + "/bas-bare.ics", kFolder + "/bas-full-1.ics"});
  ASSERT_EQ(py.status, 0) << "ics_reference.py could not run";
  std::istringstream lines(py.out);
  std::string line;
  std::vector<std::vector<std::string>> got;
  while (std::getline(lines, line)) {
    std::istringstream w(line);
    std::vector<std::string> f;
    std::string word;
    while (w >> word) f.push_back(word);
    got.push_back(f);
  }
  ASSERT_EQ(got.size(), 2u);
  auto extras = [](const std::vector<std::string>& f) {
    std::vector<std::string> out;
    for (size_t i = 7; i < f.size(); i++)
      out.push_back(f[i].substr(0, f[i].find('=')) + "=" + FromHex(f[i].substr(f[i].find('=') + 1)));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(FromHex(got[0][1]), "bas-bare");
  EXPECT_EQ(got[0][2], std::to_string(bare.start));
  EXPECT_EQ(got[0][4], std::to_string(bare.start));  // DTSTAMP without a created time
  EXPECT_EQ(got[0][5], "-");
  EXPECT_EQ(extras(got[0]), (std::vector<std::string>{"X-OVEX-BAS-RESOURCE=", "X-OVEX-HEAT=1000", "X-OVEX-SOURCE=BAS"}));
  EXPECT_EQ(FromHex(got[1][1]), "bas-full-1");
  EXPECT_EQ(got[1][3], std::to_string(full.end));
  EXPECT_EQ(got[1][4], std::to_string(full.created));
  EXPECT_EQ(FromHex(got[1][5]), full.summary);
  EXPECT_EQ(extras(got[1]),
            (std::vector<std::string>{"X-OVEX-BAS-CREATED=20231231T100000Z", std::string("X-OVEX-BAS-RESOURCE=") + kRes2,
                                      "X-OVEX-BAS-SIGNATURE=sig/1", "X-OVEX-HEAT=-7", "X-OVEX-SOURCE=BAS"}));
}

// ---- crash points ----

using Mode = ovextest::CutMode;

const std::vector<Booking> kOld = {{"a", kT0, kT0 + kHour}, {"b", kT0 + kHour, kT0 + 2 * kHour}};
const std::vector<Booking> kNew = {{"a", kT0, kT0 + 2 * kHour}, {"c", kT0 + 3 * kHour, kT0 + 4 * kHour}};

void Prepare() {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ovextest::RemoveTree(std::string(cwd) + "/calendars");
  DeviceCalendar* cal = Open();
  ASSERT_NE(cal, nullptr);
  const DeviceCalendar_BasConnection c = Connection();
  ASSERT_EQ(DeviceCalendar_SetBas(cal, &c), 0);
  ASSERT_EQ(Replace(cal, kOld), 0);
  DeviceCalendar_Dispose(cal);
}

int RunReplace(DeviceCalendar* cal) { return Replace(cal, kNew, nullptr, kT0 + 24 * kHour, kT0 + 7); }
int RunSetBas(DeviceCalendar* cal) {
  const DeviceCalendar_BasConnection c = Connection(7, kRes2);
  return DeviceCalendar_SetBas(cal, &c);
}

// 0 before, 1 after, -1 a mix.
int State(int (*action)(DeviceCalendar*)) {
  DeviceCalendar* cal = Open();
  if (!cal) return -1;
  std::vector<std::string> files = BookingFiles();
  DeviceCalendar_BasConnection c;
  int hasBas = DeviceCalendar_GetBas(cal, &c);
  int state = -1;
  bool leftovers = false;
  for (const std::string& n : Listing(kFolder)) leftovers = leftovers || n[0] == '.';
  if (cal->revision == 1 && files == std::vector<std::string>{"bas-a.ics", "bas-b.ics"} && hasBas == 0 &&
      !strcmp(c.resources[0], kRes1) && c.synced == kT0)
    state = 0;
  if (action == RunReplace && cal->revision == 2 && files == std::vector<std::string>{"bas-a.ics", "bas-c.ics"} &&
      hasBas == 0 && c.synced == kT0 + 7)
    state = 1;
  if (action == RunSetBas && cal->revision == 2 && files.empty() && hasBas == 0 && !strcmp(c.resources[0], kRes2))
    state = 1;
  if (leftovers || IndexNames(cal).size() != files.size()) state = -1;
  DeviceCalendar_Dispose(cal);
  return state;
}

int Steps(int (*action)(DeviceCalendar*)) {
  Prepare();
  DeviceCalendar* cal = Open();
  ovextest::g_cutMode = Mode::Count;
  ovextest::g_cutStep = 0;
  File_SetHooks(&ovextest::kCutHooks);
  EXPECT_EQ(action(cal), 0);
  File_SetHooks(nullptr);
  DeviceCalendar_Dispose(cal);
  return ovextest::g_cutStep;
}

TEST(DeviceCalendarBasCrash, CutOrFailedAtAnyStepIsBeforeOrAfter) {
  TempDir dir;
  for (auto action : {RunReplace, RunSetBas}) {
    const int steps = Steps(action);
    ASSERT_GT(steps, 5);
    int seen[2] = {0, 0};
    for (int n = 0; n < steps; n++) {
      SCOPED_TRACE("step " + std::to_string(n));
      Prepare();
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        DeviceCalendar* cal = nullptr;
        if (DeviceCalendar_Open(kId, "x", 0, &cal) != 0) _exit(3);
        ovextest::g_cutMode = Mode::Exit;
        ovextest::g_cutStep = 0;
        ovextest::g_cutTarget = n;
        File_SetHooks(&ovextest::kCutHooks);
        action(cal);
        _exit(2);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      int state = State(action);
      ASSERT_NE(state, -1);
      seen[state]++;

      // The same step failing instead: refused (-7, before) or done (after).
      Prepare();
      DeviceCalendar* cal = Open();
      ovextest::g_cutMode = Mode::Fail;
      ovextest::g_cutStep = 0;
      ovextest::g_cutTarget = n;
      File_SetHooks(&ovextest::kCutHooks);
      int rc = action(cal);
      File_SetHooks(nullptr);
      ovextest::g_cutMode = Mode::Count;
      if (rc == 0) {
        EXPECT_EQ(DeviceCalendar_FinishJournal(cal), 0);
      }
      const uint64_t revision = cal->revision;
      DeviceCalendar_Dispose(cal);
      EXPECT_TRUE(rc == 0 || rc == -7) << rc;
      EXPECT_EQ(State(action), rc == 0 ? 1 : 0);
      EXPECT_EQ(revision, rc == 0 ? 2u : 1u);
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
  }
}

// A child replacing the bookings or the connection is killed with SIGKILL at a
// random moment (seed logged): reopened, the calendar is all before or all after.
TEST(DeviceCalendarBasCrash, SigkillAtRandomMoments) {
  TempDir dir;
  std::random_device rd;
  const unsigned seed = rd();
  std::mt19937 rng(seed);
  std::cout << "DeviceCalendarBasCrash.SigkillAtRandomMoments seed " << seed << std::endl;
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (auto action : {RunReplace, RunSetBas}) {
    for (int trial = 0; trial < 20; trial++) {
      Prepare();
      const unsigned delayUs = rng() % 20000;
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        DeviceCalendar* cal = nullptr;
        if (DeviceCalendar_Open(kId, "x", 0, &cal) != 0) _exit(3);
        action(cal);
        pause();
        _exit(0);
      }
      usleep(delayUs);
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_NE(State(action), -1) << (action == RunReplace ? "replace" : "connection") << " trial " << trial
                                   << " delay " << delayUs;
    }
  }
}

}  // namespace
