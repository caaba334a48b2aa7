// Page blocks on programs without a device: building on the first enabled
// pass, retries, rewiring when disabled and enabled again, pages in pages, the
// nesting bound, nested storage in the engine's folder, and links by "link".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../LogicTestFixture.h"
#include "Logics/Blocks/Global/GlobalBlocks.h"
#include "Logics/Blocks/LogicPorts.h"

using namespace logic_test;

namespace {

class PageBlocksTest : public LogicTest {};

// A page block (type 0) with its nested program's blocks, or without "pageData".
std::string Page(unsigned id, const std::string& constants, const std::vector<std::string>& inputs,
                 const std::vector<std::string>* nested, const std::string& nestedName = "inner",
                 int version = 3) {
  std::string block = Block(id, 0, constants, inputs);
  if (!nested) return block;
  std::string list;
  for (const std::string& b : *nested) list += (list.empty() ? "" : ",") + b;
  block.pop_back();
  return block + ",\"pageData\":{\"version\":" + std::to_string(version) + ",\"name\":\"" + nestedName +
         "\",\"block\":[" + list + "]}}";
}

std::string Named(const std::string& name, const std::string& more = "") {
  return "{\"Name\":\"" + name + "\"" + (more.empty() ? "" : "," + more) + "}";
}

// Outer: 1 Decimal source, 2 Boolean source (PageEnable), 3 the page, 4 a
// DecimalOutput after it. Inside: 10 DecimalInput "In", 11 DecimalOutput "Out".
std::string Rewired(bool wireEnable, const std::string& pageConstants = "{}") {
  std::vector<std::string> nested = {Block(10, 4, Named("In")),
                                     Block(11, 5, Named("Out"), {In("DEC", "Input", "Output", 10)})};
  std::vector<std::string> wires = {In("DEC", "In", "Decimal", 1)};
  if (wireEnable) wires.push_back(In("BOOL", "PageEnable", "Boolean", 2));
  return Program({Block(1, 708), Block(2, 708), Page(3, pageConstants, wires, &nested),
                  Block(4, 5, "{}", {In("DEC", "Input", "Out", 3)})});
}

Logic* Nested(Logic* program, unsigned page) {
  LogicBlock* block = Logic_GetBlock(program, page);
  return block && block->type == 0 ? Logics_InlinePage_Nested(block->instance) : nullptr;
}

size_t Lines(const std::string& part) {
  size_t n = 0;
  for (const std::string& e : g_Errors) n += e.find(part) != std::string::npos;
  return n;
}

TEST_F(PageBlocksTest, BuildsOnTheFirstEnabledPassAndRewiresWhenToggled) {
  Logic* program = Make(Rewired(true));
  ASSERT_NE(program, nullptr);
  // Before the first pass the page has no ports but its own.
  EXPECT_EQ(Lines("to input \"In\" of block #3 (GetInput returned False)"), 1u);
  EXPECT_EQ(Lines("to input \"Input\" of block #4 (GetOutput returned False)"), 1u);
  EXPECT_EQ(g_Errors.size(), 2u);
  g_Errors.clear();
  double* source = Output<double>(program, 1, "DEC", "Decimal");
  uint8_t* enable = Output<uint8_t>(program, 2, "BOOL", "Boolean");
  *source = 7.5;
  *enable = 1;
  Logic_Work(program, 10.0, 1);
  EXPECT_EQ(*Output<uint8_t>(program, 3, "BOOL", "PageEnabled"), 1);
  EXPECT_EQ(*Output<uint8_t>(program, 3, "BOOL", "PageError"), 0);
  EXPECT_EQ(*Output<double>(program, 4, "DEC", "Value"), 7.5);  // built, wired and stepped in one pass
  EXPECT_TRUE(g_Errors.empty());
  ASSERT_NE(Connected(program, 4, "DEC", "Input"), nullptr);

  *enable = 0;
  Logic_Work(program, 10.1, -1);
  EXPECT_EQ(*Output<uint8_t>(program, 3, "BOOL", "PageEnabled"), 0);
  EXPECT_EQ(Connected(program, 4, "DEC", "Input"), nullptr);
  EXPECT_EQ(Lines("to input \"Input\" of block #4 (GetOutput returned False)"), 1u);
  *source = 3.0;
  Logic_Work(program, 10.2, -1);
  EXPECT_EQ(*Output<double>(program, 4, "DEC", "Value"), 7.5);  // unconnected: it holds

  *enable = 1;
  Logic_Work(program, 10.3, -1);
  EXPECT_EQ(*Output<double>(program, 4, "DEC", "Value"), 3.0);
  EXPECT_NE(Connected(program, 4, "DEC", "Input"), nullptr);
}

TEST_F(PageBlocksTest, EdgeCases) {
  struct Row {
    const char* what;
    std::string program;
    uint8_t enabled, error;
    const char* line;  // logged on every pass
  };
  std::vector<std::string> v2 = {Block(10, 4, Named("In"))};
  const Row rows[] = {
      {"disabled by its constant", Rewired(false, "{\"Enabled\":false}"), 0, 0, nullptr},
      {"a text as Enabled counts as true", Rewired(false, "{\"Enabled\":\"no\"}"), 1, 0, nullptr},
      {"no pageData", Program({Block(1, 708), Page(3, "{}", {}, nullptr)}), 1, 1, nullptr},
      {"nested version 2", Program({Block(1, 708), Page(3, "{}", {}, &v2, "inner", 2)}), 1, 1,
       "Failed to read Logics application! Errorcode: -2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Logic* program = Make(row.program);
    ASSERT_NE(program, nullptr);
    g_Errors.clear();
    for (int pass = 0; pass < 3; pass++) Logic_Work(program, 10.0 + pass, pass + 1);
    EXPECT_EQ(*Output<uint8_t>(program, 3, "BOOL", "PageEnabled"), row.enabled);
    EXPECT_EQ(*Output<uint8_t>(program, 3, "BOOL", "PageError"), row.error);
    EXPECT_EQ(Lines(row.line ? row.line : "\x01"), row.line ? 3u : 0u);  // one try per pass
    if (!row.enabled) {
      EXPECT_EQ(Nested(program, 3), nullptr);
      EXPECT_EQ(Connected(program, 4, "DEC", "Input"), nullptr);
    }
    Drop(program);
  }
}

TEST_F(PageBlocksTest, PortsByNameKindAndBlockOrder) {
  // Two BooleanInputs named "B": the page input feeds the first. A DecimalInput of
  // scope 3 inside a page has no point and follows the wire.
  std::vector<std::string> nested = {
      Block(10, 2, Named("B")), Block(11, 2, Named("B")), Block(12, 4, Named("D", "\"Scope\":3")),
      Block(13, 3, Named("First"), {In("BOOL", "Input", "Output", 10)}),
      Block(14, 3, Named("Second"), {In("BOOL", "Input", "Output", 11)}),
      Block(15, 5, Named("D"), {In("DEC", "Input", "Output", 12)}),
  };
  Logic* program = Make(Program({Block(1, 708), Block(2, 708),
                                 Page(3, "{}", {In("BOOL", "B", "Boolean", 1), In("DEC", "D", "Decimal", 2)}, &nested)}));
  ASSERT_NE(program, nullptr);
  *Output<uint8_t>(program, 1, "BOOL", "Boolean") = 1;
  *Output<double>(program, 2, "DEC", "Decimal") = 4.25;
  Logic_Work(program, 10.0, 1);
  Logic_Work(program, 10.1, -1);
  EXPECT_EQ(*Output<uint8_t>(program, 3, "BOOL", "First"), 1);
  EXPECT_EQ(*Output<uint8_t>(program, 3, "BOOL", "Second"), 0);
  EXPECT_EQ(*Output<double>(program, 3, "DEC", "D"), 4.25);
  // Kinds and names that no block carries: no port.
  void* out = nullptr;
  LogicBlock* page = Logic_GetBlock(program, 3);
  EXPECT_EQ(LogicBlock_GetOutput(page, "DEC", "First", &out), 0);
  EXPECT_EQ(LogicBlock_GetOutput(page, "STRING", "D", &out), 0);
  EXPECT_EQ(LogicBlock_GetInput(page, "CARRIER_LINE", "B", &out), 0);
  EXPECT_EQ(LogicBlock_GetInput(page, "BOOL", "First", &out), 0);
}

// A chain of pages, each holding the next; the innermost holds a DecimalInput
// "X", a Memory storing it and a DecimalOutput "Y"; every level passes "X" in
// and "Y" out.
std::string Chain(int levels, int level = 1) {
  std::vector<std::string> blocks;
  const std::string memoryUuid = "00000000-0000-4000-8000-0000000a" + std::to_string(1000 + level);
  if (level == levels) {
    blocks = {Block(10, 4, Named("X")), Block(11, 505, "{}", {In("DEC", "Value", "Output", 10)}, memoryUuid),
              Block(12, 5, Named("Y"), {In("DEC", "Input", "Value", 11)})};
  } else {
    blocks = {Block(10, 4, Named("X")), Chain(levels, level + 1),
              Block(12, 5, Named("Y"), {In("DEC", "Input", "Y", 20 + level + 1)})};
  }
  std::string list;
  for (const std::string& b : blocks) list += (list.empty() ? "" : ",") + b;
  std::string uuid = Uuid(900 + level);
  return "{\"id\":" + std::to_string(20 + level) + ",\"type\":0,\"uuid\":\"" + uuid + "\",\"constant\":{},\"input\":[" +
         In("DEC", "X", "Output", 10) + "],\"pageData\":{\"version\":3,\"name\":\"L" + std::to_string(level) +
         "\",\"block\":[" + list + "]}}";
}

std::string ChainProgram(int levels) {
  std::string outerPage = Chain(levels);
  // The outermost page's "X" comes from the outer source 1, not from an id 10.
  size_t at = outerPage.find(In("DEC", "X", "Output", 10));
  outerPage.replace(at, In("DEC", "X", "Output", 10).size(), In("DEC", "X", "Decimal", 1));
  return Program({Block(1, 708), outerPage, Block(4, 5, "{}", {In("DEC", "Input", "Y", 21)})});
}

TEST_F(PageBlocksTest, PagesInPagesShareTheStorageFolderUpToTheBound) {
  Logic* program = Make(ChainProgram(3));
  ASSERT_NE(program, nullptr);
  *Output<double>(program, 1, "DEC", "Decimal") = 12.0;
  for (int pass = 0; pass < 4; pass++) Logic_Work(program, 10.0 + pass * 0.02, pass ? -1 : 1);
  EXPECT_EQ(*Output<double>(program, 4, "DEC", "Value"), 12.0);
  Logic* l1 = Nested(program, 21);
  ASSERT_NE(l1, nullptr);
  Logic* l2 = Nested(l1, 22);
  ASSERT_NE(l2, nullptr);
  Logic* l3 = Nested(l2, 23);
  ASSERT_NE(l3, nullptr);
  EXPECT_STREQ(Logic_GetFullName(l3), "Test/L1/L2/L3");
  EXPECT_EQ(l3->period, program->period);
  EXPECT_TRUE(ovextest::ReadFile(dir_ / "storage/00000000-0000-4000-8000-0000000a1003.json").find("12") !=
              std::string::npos);
  Drop(program);

  // 16 levels build; a 17th is refused, logged once, and nothing is built below it.
  program = Make(ChainProgram(LOGICS_PAGE_DEPTH_MAX));
  ASSERT_NE(program, nullptr);
  *Output<double>(program, 1, "DEC", "Decimal") = 5.0;
  for (int pass = 0; pass < 3; pass++) Logic_Work(program, 20.0 + pass, pass + 1);
  EXPECT_EQ(*Output<double>(program, 4, "DEC", "Value"), 5.0);
  Drop(program);
  g_Errors.clear();
  program = Make(ChainProgram(LOGICS_PAGE_DEPTH_MAX + 1));
  ASSERT_NE(program, nullptr);
  for (int pass = 0; pass < 3; pass++) Logic_Work(program, 30.0 + pass, pass + 1);
  Logic* level = program;
  for (int i = 1; i <= LOGICS_PAGE_DEPTH_MAX; i++) {
    level = Nested(level, 20 + i);
    ASSERT_NE(level, nullptr) << i;
  }
  EXPECT_EQ(*Output<uint8_t>(level, 20 + LOGICS_PAGE_DEPTH_MAX + 1, "BOOL", "PageError"), 1);
  EXPECT_EQ(Nested(level, 20 + LOGICS_PAGE_DEPTH_MAX + 1), nullptr);
  EXPECT_EQ(Lines("pages nest deeper than 16 levels"), 1u);
}

TEST_F(PageBlocksTest, LinksByUuid) {
  const std::string outUuid = Uuid(50);
  Logic* program = Make(Program({
      Block(1, 708),
      Block(50, 7, "{}", {In("STRING", "Input", "String", 1)}, outUuid),
      Block(51, 5, "{}", {}, Uuid(51)),
      // 60 links the StringOutput, 61 a DecimalOutput, 62 nothing.
      "{\"id\":60,\"type\":6,\"uuid\":\"" + Uuid(60) + "\",\"constant\":{\"Scope\":1},\"link\":\"" + outUuid + "\"}",
      "{\"id\":61,\"type\":6,\"uuid\":\"" + Uuid(61) + "\",\"constant\":{\"Scope\":1},\"link\":\"" + Uuid(51) + "\"}",
      "{\"id\":62,\"type\":4,\"uuid\":\"" + Uuid(62) + "\",\"constant\":{\"Scope\":1}}",
      Block(70, 7, "{}", {In("STRING", "Input", "Output", 60)}),
      Block(71, 7, "{}", {In("STRING", "Input", "Output", 61)}),
      Block(72, 5, "{}", {In("DEC", "Input", "Output", 62)}),
  }));
  ASSERT_NE(program, nullptr);
  // Resolved when the consumers connected: the missing partner is logged once.
  EXPECT_EQ(g_Errors, std::vector<std::string>{"Logics_DecimalInput: Failed to find linked block!"});
  wString_Set(Output<wString>(program, 1, "STRING", "String"), "hello");
  for (int pass = 0; pass < 2; pass++) Logic_Work(program, 10.0 + pass, pass + 1);
  EXPECT_STREQ(LogicPort_Text(Output<wString>(program, 70, "STRING", "Value")), "hello");
  EXPECT_STREQ(LogicPort_Text(Output<wString>(program, 71, "STRING", "Value")), "");
  EXPECT_EQ(*Output<double>(program, 72, "DEC", "Value"), 0.0);
  Logic_ConnectBlocks(program);  // asked again: still stopped, not logged again
  EXPECT_EQ(g_Errors.size(), 1u);
}

}  // namespace
