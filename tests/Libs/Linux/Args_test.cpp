#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Linux/Args.h"

namespace {

struct Split {
  const char* element;
  const char* name;
  const char* value;
};

TEST(Args, SplitsEachElementAtTheFirstEqualsOrElseTheFirstColon) {
  const Split cases[] = {
      {"rp-router=host:8080", "rp-router", "host:8080"},  // '=' wins over a later ':'
      {"rp-router-port:9000", "rp-router-port", "9000"},
      {"a:b:c", "a", "b:c"},
      {"x=", "x", ""},
      {"=v", "", "v"},
      {"daemon", "daemon", ""},
  };
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("/usr/bin/OvexController"));
  for (const Split& c : cases) argv.push_back(const_cast<char*>(c.element));
  std::vector<std::string> before(argv.begin(), argv.end());

  Args_Init((int)argv.size(), argv.data());
  for (const Split& c : cases) {
    ArgsEntry* entry = Args_Get(c.name);
    ASSERT_NE(entry, nullptr) << c.element;
    EXPECT_STREQ(entry->value, c.value) << c.element;
    EXPECT_STREQ(Args_Read(c.name), c.value) << c.element;
  }
  // The program path is an entry of its own besides "app_path".
  EXPECT_STREQ(Args_Read("app_path"), "/usr/bin/OvexController");
  EXPECT_EQ(Args_Exist("/usr/bin/OvexController"), 1);
  // The vector is left as the system passed it (a restart re-executes it).
  for (size_t i = 0; i < argv.size(); i++) EXPECT_EQ(before[i], argv[i]);
  Args_Dispose();
}

TEST(Args, AbsentAndValuelessNamesReadAsTheEmptyText) {
  char* argv[] = {const_cast<char*>("prog"), const_cast<char*>("daemon"), const_cast<char*>("k=1"),
                  const_cast<char*>("k=2")};
  Args_Init(4, argv);
  ASSERT_NE(Args_Read("missing"), nullptr);
  EXPECT_STREQ(Args_Read("missing"), "");
  EXPECT_EQ(Args_Exist("missing"), 0);
  EXPECT_EQ(Args_Get("missing"), nullptr);
  EXPECT_STREQ(Args_Read("daemon"), "");
  EXPECT_EQ(Args_Exist("daemon"), 1);
  EXPECT_STREQ(Args_Read("k"), "1");  // first match
  EXPECT_EQ(Args_Get("K"), nullptr);  // case-sensitive
  Args_Add("late", nullptr);
  EXPECT_STREQ(Args_Read("late"), "");
  Args_Dispose();
  EXPECT_EQ(Args_Exist("k"), 0);
}

TEST(Args, EmptyVectorGivesTheDefaultAppPath) {
  Args_Init(0, nullptr);
  EXPECT_STREQ(Args_Read("app_path"), "./OvexController");
  Args_Dispose();
  char* argv[] = {nullptr};
  Args_Init(1, argv);
  EXPECT_STREQ(Args_Read("app_path"), "./OvexController");
  Args_Dispose();
}

}  // namespace
