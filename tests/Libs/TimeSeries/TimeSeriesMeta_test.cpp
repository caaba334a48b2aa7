// Side files: keys set and cleared, the file removed when empty, failed writes
// that keep the old file, and the enumeration of named series.
#include "TimeSeries/TimeSeriesMeta.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "Folder.h"
#include "TimeSeriesTestUtil.h"
#include "WAllocator.h"

using namespace tstest;
using ovextest::FileExists;
using ovextest::ReadFile;

namespace {

const std::string kSide = std::string("TS/") + kId + ".json";

std::string Keys() {
  json_t* o = json_load_file(kSide.c_str(), 0, nullptr);
  if (!o) return "(none)";
  std::string keys;
  const char* key;
  json_t* value;
  json_object_foreach(o, key, value) keys += std::string(keys.empty() ? "" : ",") + key;
  json_decref(o);
  return keys;
}

std::string Take(char* text) {
  std::string s = text ? text : "(null)";
  WAllocator_Free(text);
  return s;
}

int FailRename(const char*, const char*) { return -1; }

}  // namespace

using SideFile = Fixture;

TEST_F(SideFile, NameAndDescription) {
  char* name = (char*)1;
  char* description = (char*)1;
  EXPECT_EQ(TimeSeriesMeta_Get(kId, &name, &description), 1);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(description, nullptr);
  ASSERT_EQ(TimeSeriesMeta_Set(kId, "Flow", "VirtualPoint log a.b"), 0);
  EXPECT_EQ(ReadFile(kSide), "{\n    \"name\": \"Flow\",\n    \"description\": \"VirtualPoint log a.b\"\n}");
  EXPECT_FALSE(FileExists(kSide + ".tmp"));
  ASSERT_EQ(TimeSeriesMeta_Set(kId, "", nullptr), 0);
  EXPECT_EQ(Keys(), "") << "both empty: an empty object is still written";
  ASSERT_EQ(TimeSeriesMeta_Set(kId, "Flow", "desc"), 0);
  ASSERT_EQ(TimeSeriesMeta_Set(kId, "", "desc"), 0);
  EXPECT_EQ(Keys(), "description");
  ASSERT_EQ(TimeSeriesMeta_Get(kId, &name, &description), 0);
  EXPECT_EQ(Take(name), "(null)");
  EXPECT_EQ(Take(description), "desc");
  EXPECT_EQ(TimeSeriesMeta_Set(nullptr, "a", "b"), -1);
  EXPECT_EQ(TimeSeriesMeta_Get("", &name, nullptr), -1);
  // Ids come from clients: a text that is no uuid never reaches a path.
  for (const char* bad : {"../../etc/passwd", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/../x", "abc"}) {
    EXPECT_EQ(TimeSeriesMeta_Set(bad, "a", nullptr), -1) << bad;
    EXPECT_EQ(TimeSeriesMeta_SetVisual(bad, "line"), -1) << bad;
    EXPECT_EQ(TimeSeriesMeta_Delete(bad), -1) << bad;
  }

  ovextest::WriteFile(kSide, "{ not json");
  EXPECT_EQ(TimeSeriesMeta_Get(kId, &name, &description), -2);
  ASSERT_EQ(TimeSeriesMeta_Set(kId, "New", nullptr), 0) << "an unparsable file is replaced";
  EXPECT_EQ(Keys(), "name");
}

TEST_F(SideFile, InsightsAndVisualClearToNothing) {
  double x = 9, y = 9;
  EXPECT_EQ(TimeSeriesMeta_GetInsights(kId, &x, &y), 1);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(TimeSeriesMeta_SetVisual(kId, ""), 0) << "nothing to clear counts as done";
  EXPECT_FALSE(FileExists(kSide));
  ASSERT_EQ(TimeSeriesMeta_SetInsights(kId, 0.25, 2), 0);
  ASSERT_EQ(TimeSeriesMeta_GetInsights(kId, &x, &y), 0);
  EXPECT_EQ(x, 0.25);
  EXPECT_EQ(y, 2.0);
  ASSERT_EQ(TimeSeriesMeta_SetVisual(kId, "step"), 0);
  char* style = nullptr;
  ASSERT_EQ(TimeSeriesMeta_GetVisual(kId, &style), 0);
  EXPECT_EQ(Take(style), "step");
  EXPECT_EQ(Keys(), "insights,visual");
  ASSERT_EQ(TimeSeriesMeta_ClearInsights(kId), 0);
  EXPECT_EQ(TimeSeriesMeta_ClearInsights(kId), 1);
  EXPECT_EQ(Keys(), "visual");
  ASSERT_EQ(TimeSeriesMeta_ClearVisual(kId), 0);
  EXPECT_FALSE(FileExists(kSide)) << "no key left: the side file goes";
  EXPECT_EQ(TimeSeriesMeta_ClearVisual(kId), 1);

  ASSERT_EQ(TimeSeriesMeta_Set(kId, "Name", nullptr), 0);
  ASSERT_EQ(TimeSeriesMeta_SetVisual(kId, "bars"), 0);
  ASSERT_EQ(TimeSeriesMeta_ClearVisual(kId), 0);
  EXPECT_EQ(Keys(), "name");
  ovextest::WriteFile(kSide, "{\"insights\": {\"x\": \"a\"}}");
  ASSERT_EQ(TimeSeriesMeta_GetInsights(kId, &x, &y), 0);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
  EXPECT_EQ(TimeSeriesMeta_Delete(kId), 0);
  EXPECT_EQ(TimeSeriesMeta_Delete(kId), 1);
}

TEST_F(SideFile, FailedWriteKeepsTheOldFile) {
  ASSERT_EQ(TimeSeriesMeta_Set(kId, "Old", nullptr), 0);
  const std::string before = ReadFile(kSide);
  const TimeSeriesFileOps ops = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, FailRename};
  TimeSeries_SetFileOps(&ops);
  EXPECT_EQ(TimeSeriesMeta_Set(kId, "New", nullptr), -5);
  EXPECT_EQ(ReadFile(kSide), before);
  EXPECT_FALSE(FileExists(kSide + ".tmp"));
  TimeSeries_SetFileOps(nullptr);
  // The temporary path blocked by a folder: dumping fails.
  ASSERT_EQ(Folder_Create((kSide + ".tmp").c_str()), 0);
  EXPECT_EQ(TimeSeriesMeta_Set(kId, "New", nullptr), -4);
  EXPECT_EQ(ReadFile(kSide), before);
}

// A side file that is there but cannot be read is not taken for a missing one:
// no setter starts afresh over it.
TEST_F(SideFile, AnUnreadableSideFileIsKept) {
  ASSERT_GE(Folder_Create("TS"), 0);
  struct stat st;
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "looping link" : "folder");
    ASSERT_EQ(link ? symlink((std::string(kId) + ".json").c_str(), kSide.c_str()) : mkdir(kSide.c_str(), 0700), 0);
    char* name = nullptr;
    EXPECT_EQ(TimeSeriesMeta_Get(kId, &name, nullptr), -6);
    EXPECT_EQ(TimeSeriesMeta_Set(kId, "Flow", nullptr), -6);
    EXPECT_EQ(TimeSeriesMeta_SetInsights(kId, 1, 2), -6);
    EXPECT_EQ(TimeSeriesMeta_SetVisual(kId, "line"), -6);
    EXPECT_EQ(TimeSeriesMeta_ClearVisual(kId), 1);
    ASSERT_EQ(lstat(kSide.c_str(), &st), 0);
    EXPECT_TRUE(link ? S_ISLNK(st.st_mode) : S_ISDIR(st.st_mode));
    EXPECT_FALSE(FileExists(kSide + ".tmp"));
    ASSERT_EQ(link ? unlink(kSide.c_str()) : rmdir(kSide.c_str()), 0);
  }
}

TEST_F(SideFile, EnumerateListsSeriesWithBothFiles) {
  const char* both = "aaaaaaaa-0000-0000-0000-000000000001";
  const char* sideOnly = "aaaaaaaa-0000-0000-0000-000000000002";
  const char* seriesOnly = "aaaaaaaa-0000-0000-0000-000000000003";
  const char* unnamed = "aaaaaaaa-0000-0000-0000-000000000004";
  const char* upper = "AAAAAAAA-0000-0000-0000-00000000000F";  // a client's spelling of ...000f
  const char* lower = "aaaaaaaa-0000-0000-0000-00000000000f";
  ASSERT_EQ(TimeSeriesMeta_Set(both, "Both", "d"), 0);
  ASSERT_EQ(TimeSeriesMeta_Set(upper, "Upper", nullptr), 0);
  ASSERT_EQ(TimeSeriesMeta_SetVisual(upper, "bars"), 0);
  EXPECT_TRUE(FileExists(std::string("TS/") + lower + ".json"));
  EXPECT_FALSE(FileExists(std::string("TS/") + upper + ".json"));
  char* style = nullptr;
  ASSERT_EQ(TimeSeriesMeta_GetVisual(lower, &style), 0);
  EXPECT_EQ(Take(style), "bars");
  ASSERT_EQ(TimeSeriesMeta_Set(sideOnly, "Side", nullptr), 0);
  ASSERT_EQ(TimeSeriesMeta_SetVisual(unnamed, "line"), 0);
  for (const char* id : {both, seriesOnly, unnamed, lower}) ovextest::WriteFile(std::string("TS/") + id + ".ts", "");
  ovextest::WriteFile("TS/abc.json", "{\"name\": \"short\"}");
  ovextest::WriteFile("TS/abc.ts", "");
  ASSERT_EQ(Folder_Create((std::string("TS/") + "bbbbbbbb-0000-0000-0000-000000000005.json").c_str()), 0);
  std::map<std::string, std::string> seen;
  auto collect = [](const char* id, const char* name, const char* description, void* user) {
    (*(std::map<std::string, std::string>*)user)[id] =
        std::string(name ? name : "(null)") + "/" + (description ? description : "(null)");
  };
  ASSERT_EQ(TimeSeriesMeta_EnumerateAll(collect, &seen), 0);
  std::map<std::string, std::string> want = {{both, "Both/d"}, {unnamed, "(null)/(null)"}, {lower, "Upper/(null)"}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(TimeSeriesMeta_EnumerateAll(nullptr, nullptr), -1);
  ovextest::RemoveTree(dir_ / "TS");
  EXPECT_EQ(TimeSeriesMeta_EnumerateAll(collect, &seen), -2);
}
