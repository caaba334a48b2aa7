// Saves judged against an outside oracle: python3-jsonschema with a schema of
// the process limits (byte lengths, integer tokens) and python's compact JSON
// text, over random processes (process_oracle.py, seed in the trace).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "ProcessRun.h"
#include "ProcessStoreTestUtil.h"
#include "TestSupport.h"

using namespace processtest;

namespace {

TEST(ProcessStoreOracle, SavesAgreeWithTheSchemaAndTheCompactText) {
  const char* env = getenv("OVEX_PROCESS_ORACLE_SEED");
  const std::string seed = env && *env ? env : "33";
  SCOPED_TRACE("seed " + seed);
  ovextest::ProcessResult py = ovextest::RunProcess(
      {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/VirtualDevice/process_oracle.py", seed, "1500"});
  ASSERT_EQ(py.status, 0) << py.out;

  ovextest::TempDir dir;
  ASSERT_EQ(ProcessStore_Initialize(), 0);
  OLog_Initialize();
  OLog_SetGlobalLevel(OLOG_LEVEL_OFF);  // 1500 refusals
  std::istringstream lines(py.out);
  std::string line;
  int counts[4] = {0, 0, 0, 0};
  int n = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE("case " + std::to_string(n++) + ": " + line.substr(0, 300));
    Json c = Parse(line);
    ASSERT_TRUE(c);
    const std::string expect = json_string_value(json_object_get(c, "expect"));
    const std::string text = json_string_value(json_object_get(c, "text"));
    Json body(json_pack("{sO}", "process", json_object_get(c, "process")));
    Json reply;
    const int rc = ProcessStore_Save(body, &reply.value);
    const std::string path = kFolder + "/" + kId + ".json";
    if (expect == "accept") {
      counts[0]++;
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(Dump(reply), "{\"rev\":" + std::to_string(json_integer_value(json_object_get(json_object_get(c, "process"), "rev"))) + "}");
      EXPECT_EQ(ovextest::ReadFile(path), text);
      ASSERT_EQ(unlink(path.c_str()), 0);
    } else if (expect == "id") {
      counts[1]++;
      EXPECT_EQ(rc, -1);
      EXPECT_FALSE(reply);
    } else if (expect == "reject") {
      counts[2]++;
      EXPECT_EQ(rc, -3);
      const char* field = json_string_value(json_object_get(reply, "field"));
      EXPECT_NE(field, nullptr);  // the empty text for an unknown key ""
    } else {
      counts[3]++;
      EXPECT_EQ(expect, "large");
      EXPECT_EQ(rc, -4);
    }
    EXPECT_EQ(Listing(kFolder), std::vector<std::string>{});
  }
  OLog_Shutdown();
  // Every kind of verdict came up often enough to mean something.
  EXPECT_GT(counts[0], 300);
  EXPECT_GT(counts[1], 50);
  EXPECT_GT(counts[2], 300);
  EXPECT_GE(counts[3], 2);
}

}  // namespace
