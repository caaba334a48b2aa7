// A whole program run by the worker on the injected monotonic clock in 20 ms
// passes: outputs follow each input change pass by pass (a block placed after
// its source on the same pass, one placed before it on the next), and the
// switches come back from their storage files after a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogicTestFixture.h"

using namespace logic_test;

namespace {

class LogicProgramTest : public LogicTest {};

// Sources 1 A, 2 B (Decimal), 3 S, 4 P, 6 Off (Boolean), 5 text; then the
// DecimalSelector 9 placed before its sources 10 and 12.
std::string TenBlockProgram() {
  return Program({
      Block(1, 708), Block(2, 708), Block(3, 708), Block(4, 708), Block(5, 708), Block(6, 708),
      Block(9, 302, "{}",
            {In("BOOL", "Select", "Output", 12), In("DEC", "Input1", "Output", 10), In("DEC", "Input2", "Decimal", 2)}),
      Block(10, 701, "{\"Type\":0}", {In("DEC", "Input1", "Decimal", 1), In("DEC", "Input2", "Decimal", 2)}),
      Block(11, 702, "{\"Type\":1}", {In("DEC", "Input1", "Output", 10), In("DEC", "Input2", "Decimal", 2)}),
      Block(12, 201, "{}", {In("BOOL", "Input1", "Output", 11), In("BOOL", "Input2", "Boolean", 3)}),
      Block(13, 303, "{\"Input2\":\"high\"}", {In("BOOL", "Select", "Output", 11), In("STRING", "Input1", "String", 5)}),
      Block(14, 308, "{}", {In("BOOL", "On", "Output", 12), In("BOOL", "Off", "Boolean", 6)}),
      Block(15, 301, "{\"MinTime\":0.1}", {In("BOOL", "Input", "Boolean", 4)}),
  });
}

TEST_F(LogicProgramTest, OutputsFollowPassByPassAndSwitchesSurviveARestart) {
  Logic* program = Make(TenBlockProgram());
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(Count(program), 13u);
  EXPECT_TRUE(g_Errors.empty());
  double* a = Output<double>(program, 1, "DEC", "Decimal");
  double* b = Output<double>(program, 2, "DEC", "Decimal");
  uint8_t* s = Output<uint8_t>(program, 3, "BOOL", "Boolean");
  uint8_t* p = Output<uint8_t>(program, 4, "BOOL", "Boolean");
  wString* text = Output<wString>(program, 5, "STRING", "String");
  ASSERT_TRUE(a && b && s && p && text);

  g_MonotonicMs = 5000;
  auto pass = [&]() {
    WorkerPass(&g_MonotonicMs);
    g_MonotonicMs += 20;
  };

  struct Row {
    const char* change;
    double math;
    uint8_t compare, gate;
    double selected;
    const char* chosen;
    uint8_t onOff;
  } rows[] = {
      {"A=1 B=2 S=1 text", 3, 1, 1, 0, "high", 1},  // the selector still sees the first pass's zeros
      {"", 3, 1, 1, 2, "high", 1},                   // ... and its sources' values one pass later
      {"A=-5", -3, 0, 0, 2, "text", 1},
      {"", -3, 0, 0, -3, "text", 1},
      {"B=-10", -15, 0, 0, -3, "text", 1},
      {"", -15, 0, 0, -15, "text", 1},
      {"A=4", -6, 1, 1, -15, "high", 1},
      {"", -6, 1, 1, -10, "high", 1},
      {"S=0", -6, 1, 0, -10, "high", 1},
      {"", -6, 1, 0, -6, "high", 1},
      {"A=-1 text2", -11, 0, 0, -6, "text2", 1},
  };
  for (const Row& row : rows) {
    std::string change = row.change;
    SCOPED_TRACE(change.empty() ? "next pass" : change);
    if (change == "A=1 B=2 S=1 text") {
      *a = 1;
      *b = 2;
      *s = 1;
      wString_Set(text, "text");
    } else if (change == "A=-5") {
      *a = -5;
    } else if (change == "B=-10") {
      *b = -10;
    } else if (change == "A=4") {
      *a = 4;
    } else if (change == "S=0") {
      *s = 0;
    } else if (change == "A=-1 text2") {
      *a = -1;
      wString_Set(text, "text2");
    }
    pass();
    EXPECT_EQ(*Output<double>(program, 10, "DEC", "Output"), row.math);
    EXPECT_EQ(*Output<uint8_t>(program, 11, "BOOL", "Output"), row.compare);
    EXPECT_EQ(*Output<uint8_t>(program, 12, "BOOL", "Output"), row.gate);
    EXPECT_EQ(*Output<double>(program, 9, "DEC", "Output"), row.selected);
    EXPECT_STREQ(Output<wString>(program, 13, "STRING", "Output")->data, row.chosen);
    EXPECT_EQ(*Output<uint8_t>(program, 14, "BOOL", "Output"), row.onOff);
    EXPECT_EQ(*Output<uint8_t>(program, 15, "BOOL", "Output"), 0);
  }

  // A press held for 0.1 s flips the toggle switch once.
  *p = 1;
  int flippedAt = -1;
  for (int i = 0; i < 10; i++) {
    pass();
    if (flippedAt < 0 && *Output<uint8_t>(program, 15, "BOOL", "Output") == 1) flippedAt = i;
  }
  EXPECT_TRUE(flippedAt == 5 || flippedAt == 6) << flippedAt;  // 100 ms after the first pressed pass, to the ms
  *p = 0;
  const std::string toggleFile = "storage/" + Uuid(15) + ".json";
  const std::string onOffFile = "storage/" + Uuid(14) + ".json";
  EXPECT_EQ(ovextest::ReadFile(onOffFile), "{\n \"output\": true\n}");
  EXPECT_EQ(ovextest::ReadFile(toggleFile), "{\n \"output\": true\n}");  // written on the pass after the flip
  EXPECT_EQ(Logic_GetBlock(program, 15)->dirty, 0);
  pass();

  Drop(program);
  StateMachineWorker_Work(&g_MonotonicMs);  // the worker frees the deleted task
  program = Make(TenBlockProgram());
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(*Output<uint8_t>(program, 14, "BOOL", "Output"), 1);
  EXPECT_EQ(*Output<uint8_t>(program, 15, "BOOL", "Output"), 1);
  EXPECT_EQ(*Output<double>(program, 10, "DEC", "Output"), 0.0);  // everything else starts afresh
}

}  // namespace
