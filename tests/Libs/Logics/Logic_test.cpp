// The logic engine: program reading and its refusals, block creation and the
// type table, connections and their log lines, ticks and intervals, the
// constant and storage readers, storage files and their save timing (parsed
// back by python3's json), and allocation failures.
#include "Logics/Logic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "File.h"
#include "Folder.h"
#include "LogicTestFixture.h"
#include "Logics/LogicTypes.h"
#include "ProcessRun.h"
#include "uuid.h"

using namespace logic_test;

namespace {

class LogicEngineTest : public LogicTest {};

// Records every step of a block whose Work slot the test replaced.
struct Step {
  unsigned id;
  double now;
  int32_t tick;
};
std::vector<Step> g_Steps;
std::map<void*, unsigned> g_ProbeIds;  // instance -> block id
void ProbeWork(void* instance, double now, int32_t tick) { g_Steps.push_back({g_ProbeIds[instance], now, tick}); }

bool HasFile(const std::string& path) { return ovextest::FileExists(path); }

TEST(LogicTypes, TableHoldsEveryTypeOnceWithItsPrefix) {
  std::set<uint32_t> ids;
  int built = 0;
  for (const LogicBlockType& type : g_LogicBlockTypes) {
    EXPECT_TRUE(ids.insert(type.id).second) << type.id;
    std::string prefix = type.prefix;
    EXPECT_EQ(prefix.rfind("Logics_", 0), 0u) << prefix;
    EXPECT_EQ(prefix.back(), '_') << prefix;
    EXPECT_EQ(LogicBlockType_Find(type.id), &type);
    built += type.initialize != nullptr;
  }
  EXPECT_EQ(ids.size(), 78u);
  EXPECT_EQ(built, 78);
  EXPECT_EQ(LogicBlockType_Find(9999), nullptr);
  EXPECT_STREQ(LogicBlockType_Find(311)->prefix, "Logics_Hand0Auto_");
  EXPECT_STREQ(LogicBlockType_Find(309)->prefix, "Logics_16Bitstate_");
}

TEST_F(LogicEngineTest, ProgramReadingAndItsRefusals) {
  struct Case {
    const char* json;
    int result;
    const char* error;  // the ERR line, "" none
    size_t blocks;
  } cases[] = {
      {"{\"version\":2,\"block\":[]}", -3, "Failed to read Logics application! Errorcode: -2", 0},
      {"{\"block\":[]}", -3, "Failed to read Logics application! Errorcode: -2", 0},
      {"{\"version\":\"3\",\"block\":[]}", -3, "Failed to read Logics application! Errorcode: -2", 0},
      {"{\"version\":3}", -3, "Failed to read Logics application! Errorcode: -4", 0},
      {"{\"version\":3,\"enabled\":true,\"block\":{}}", -3, "Failed to read Logics application! Errorcode: -4", 0},
      {"{\"version\":3,\"enabled\":false}", 0, "", 0},
      {"{\"version\":3,\"enabled\":false,\"block\":[{\"id\":1,\"type\":708,\"uuid\":\"x\"}]}", 0, "", 1},
      {"{\"version\":3,\"block\":[]}", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    g_Errors.clear();
    int result = 99;
    Logic* program = Make(c.json, &result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(g_Errors, std::string(c.error).empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{c.error});
    if (program) {
      EXPECT_EQ(Count(program), c.blocks);
      Logic_Work(program, 10.0, 1);  // a disabled program runs what it has
    }
  }

  Logic* out = reinterpret_cast<Logic*>(1);
  EXPECT_EQ(Logic_Initialize(nullptr, nullptr, nullptr, nullptr, nullptr, &out), -1);
  g_Errors.clear();
  EXPECT_EQ(Logic_Initialize(engine_, nullptr, nullptr, nullptr, nullptr, &out), -3);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_Errors, std::vector<std::string>{"Failed to read Logics application! Errorcode: -1"});
}

TEST_F(LogicEngineTest, ProgramRecordNameIdAndTask) {
  Logic* program = Make("{\"version\":3,\"id\":\"AAAAAAAA-2222-4333-8444-555555555555\",\"block\":[]}");
  ASSERT_NE(program, nullptr);
  EXPECT_STREQ(program->name, "NoName!");
  EXPECT_STREQ(program->id.text, "aaaaaaaa-2222-4333-8444-555555555555");
  EXPECT_EQ(program->enabled, 1);
  EXPECT_EQ(program->period, 1.0);
  EXPECT_EQ(program->saveInterval, 60.0);
  ASSERT_NE(program->task, nullptr);
  EXPECT_STREQ(program->task->name.data, "Logic/aaaaaaaa-2222-4333-8444-555555555555");
  EXPECT_STREQ(Logic_GetFullName(program), "NoName!");

  // An "id" that is no uuid, even one that starts like one, gives a new random uuid.
  for (const char* id : {"\"not-a-uuid\"", "\"aaaaaaaa-2222-4333-8444-55555555555\"", "17"}) {
    SCOPED_TRACE(id);
    Logic* other = Make(std::string("{\"version\":3,\"name\":\"Boiler\",\"id\":") + id + ",\"block\":[]}");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(uuid_IsEmpty(&other->id), 0);
    EXPECT_EQ(uuid_Validate(other->id.text), 1);
    EXPECT_STREQ(other->name, "Boiler");
  }

  // A page's program: no task, the nil uuid, the parent's timing, "parent/own" as full name.
  program->period = 2.0;
  program->saveInterval = 30.0;
  int result = 0;
  Logic* page = Make("{\"version\":3,\"name\":\"Page\",\"id\":\"aaaaaaaa-2222-4333-8444-555555555555\",\"block\":[]}",
                     &result, program);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(page->task, nullptr);
  EXPECT_EQ(uuid_IsEmpty(&page->id), 1);
  EXPECT_EQ(page->period, 2.0);
  EXPECT_EQ(page->saveInterval, 30.0);
  const char* full = Logic_GetFullName(page);
  EXPECT_STREQ(full, "NoName!/Page");
  EXPECT_EQ(Logic_GetFullName(page), full);  // kept
}

TEST_F(LogicEngineTest, BlocksThatAreRefusedAreLeftOutSilently) {
  Logic* program = Make(Program({
      Block(1, 708, "{\"Value\":\"7\"}"),
      Block(2, 9999),                                                 // unknown type
      "{\"type\":708,\"uuid\":\"" + Uuid(4) + "\"}",                  // no id
      "{\"id\":5,\"type\":\"708\",\"uuid\":\"" + Uuid(5) + "\"}",     // type not a number
      "{\"id\":6,\"type\":708,\"uuid\":6}",                            // uuid not a text
      "{\"id\":7,\"type\":708}",                                      // no uuid
      "17",                                                           // not an object
      Block(8, 701, "{\"Type\":0}", {In("DEC", "Input1", "Decimal", 1), In("DEC", "Input2", "Decimal", 2)}),
  }));
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(Count(program), 2u);
  EXPECT_NE(Logic_GetBlock(program, 1), nullptr);
  EXPECT_NE(Logic_GetBlock(program, 8), nullptr);
  EXPECT_TRUE(g_Errors.empty());
  EXPECT_NE(Connected(program, 8, "DEC", "Input1"), nullptr);
  EXPECT_EQ(Connected(program, 8, "DEC", "Input2"), nullptr);  // names the missing block 2
  Logic_Work(program, 10.0, 1);
  EXPECT_EQ(*Output<double>(program, 8, "DEC", "Output"), 7.0);
}

TEST_F(LogicEngineTest, RealIdsAreTruncatedAndDuplicateIdsResolveToTheFirst) {
  Logic* program = Make(Program({
      "{\"id\":1.9,\"type\":708,\"uuid\":\"" + Uuid(1) + "\",\"constant\":{\"Value\":\"1\"}}",
      "{\"id\":1,\"type\":708,\"uuid\":\"" + Uuid(2) + "\",\"constant\":{\"Value\":\"2\"}}",
      "{\"id\":1e30,\"type\":708,\"uuid\":\"" + Uuid(3) + "\",\"constant\":{\"Value\":\"3\"}}",
      "{\"id\":-1.5,\"type\":708,\"uuid\":\"" + Uuid(4) + "\",\"constant\":{\"Value\":\"4\"}}",
      Block(9, 701, "{}", {In("DEC", "Input1", "Decimal", 1)}),
  }));
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(Count(program), 5u);
  EXPECT_EQ(Logic_GetBlock(program, 1), program->blocks.first->item);
  EXPECT_EQ(Logic_GetBlock(program, 1)->blockId, 1u);
  EXPECT_EQ(static_cast<LogicBlock*>(program->blocks.first->next->next->item)->blockId, UINT32_MAX);  // saturated
  EXPECT_EQ(static_cast<LogicBlock*>(program->blocks.first->next->next->next->item)->blockId, UINT32_MAX);  // -1 wraps
  Logic_Work(program, 10.0, 1);
  EXPECT_EQ(*Output<double>(program, 9, "DEC", "Output"), 1.0);
  EXPECT_EQ(Logic_GetBlockByUUID(program, Uuid(2).c_str()), program->blocks.first->next->item);
  EXPECT_EQ(Logic_GetBlockByUUID(program, Uuid(7).c_str()), nullptr);
}

TEST_F(LogicEngineTest, ConnectionFailuresAreLoggedAndLeaveTheInputUnconnected) {
  Logic* program = Make(Program({
      Block(1, 708, "{\"Value\":\"true\"}"),
      Block(2, 204, "{}",
            {In("DEC", "Input", "Decimal", 1),       // NOT has no DEC input
             In("BOOL", "Input", "Nothing", 1),      // the source has no such output
             "{\"type\":\"BOOL\",\"name\":\"Input\",\"block\":1}",  // no "output": skipped
             "{\"type\":\"BOOL\",\"name\":\"Input\",\"output\":\"Boolean\",\"block\":\"1\"}",  // skipped
             In("BOOL", "Input", "Boolean", 77)}),   // no block 77: skipped
  }));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(g_Errors, (std::vector<std::string>{
                          "Failed to connect output \"Decimal\" from block #1 to input \"Input\" of block #2 "
                          "(GetInput returned False)",
                          "Failed to connect output \"Nothing\" from block #1 to input \"Input\" of block #2 "
                          "(GetOutput returned False)",
                      }));
  EXPECT_EQ(Connected(program, 2, "BOOL", "Input"), nullptr);

  // Connecting again re-resolves every entry: a slot set by hand is cleared by the failing entry.
  void* slot = nullptr;
  ASSERT_EQ(LogicBlock_GetInput(Logic_GetBlock(program, 2), "BOOL", "Input", &slot), 1);
  *static_cast<void**>(slot) = Output<uint8_t>(program, 1, "BOOL", "Boolean");
  Logic_ConnectBlocks(program);
  EXPECT_EQ(Connected(program, 2, "BOOL", "Input"), nullptr);
}

TEST_F(LogicEngineTest, TicksAndIntervalsThroughTheWorker) {
  Logic* program = Make(Program({Block(1, 708), Block(2, 708), Block(3, 708)}));
  ASSERT_NE(program, nullptr);
  g_ProbeIds.clear();
  for (LinkedListNode* node = program->blocks.first; node; node = node->next) {
    LogicBlock* block = static_cast<LogicBlock*>(node->item);
    block->Work = ProbeWork;  // Constant has no Work slot of its own
    g_ProbeIds[block->instance] = block->blockId;
  }
  Logic_GetBlock(program, 2)->interval = 2;
  Logic_GetBlock(program, 3)->interval = 3;
  g_Steps.clear();

  // 20 ms passes from 5.0 s to 11.5 s: a tick one period after the pass that ticked.
  for (g_MonotonicMs = 5000; g_MonotonicMs <= 11500; g_MonotonicMs += 20) WorkerPass(&g_MonotonicMs);
  std::vector<int32_t> ticks;
  std::map<unsigned, std::vector<int32_t>> stepped;
  size_t block1Passes = 0;
  for (const Step& s : g_Steps) {
    if (s.id == 1) {
      block1Passes++;
      if (s.tick >= 0) ticks.push_back(s.tick);
      if (s.tick == 1) {
        EXPECT_EQ(s.now, 5.0);
      }
      if (s.tick == 7) {
        EXPECT_EQ(s.now, 11.0);
      }
    } else {
      stepped[s.id].push_back(s.tick);
    }
  }
  EXPECT_EQ(block1Passes, 326u);
  EXPECT_EQ(ticks, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(stepped[2], (std::vector<int32_t>{2, 4, 6}));
  EXPECT_EQ(stepped[3], (std::vector<int32_t>{3, 6}));
  EXPECT_EQ(program->tickCounter, 7);
}

TEST_F(LogicEngineTest, ConstantReadersTakeTheirKindsAndLeaveDefaults) {
  Logic* program = Make(Program({Block(1, 708,
                                       "{\"int\":5,\"real\":2.5,\"neg\":-1,\"negReal\":-1.9,\"big\":1e30,"
                                       "\"text\":\"12.5\",\"textTail\":\"12.5x\",\"empty\":\"\",\"yes\":true,"
                                       "\"no\":false,\"zero\":0,\"obj\":{},\"both\":1}")}));
  ASSERT_NE(program, nullptr);
  LogicBlock* block = Logic_GetBlock(program, 1);
  block->persistent = json_pack("{s:i, s:s}", "both", 2, "ptext", "p");
  struct Case {
    const char* name;
    int dec;
    double decValue;
    int boolean;
    uint8_t boolValue;
    int text;
    int enumeration;
    uint32_t enumValue;
  } cases[] = {
      {"int", 1, 5.0, 1, 1, 0, 1, 5},
      {"real", 1, 2.5, 1, 1, 0, 1, 2},
      {"neg", 1, -1.0, 1, 0, 0, 1, UINT32_MAX},  // an integer keeps its low 32 bits
      {"negReal", 1, -1.9, 1, 0, 0, 1, UINT32_MAX},
      {"big", 1, 1e30, 1, 1, 0, 1, UINT32_MAX},  // saturated, never an undefined cast
      {"text", 1, 12.5, 0, 9, 1, 0, 9},
      {"textTail", 0, -7.0, 0, 9, 1, 0, 9},
      {"empty", 0, -7.0, 0, 9, 1, 0, 9},
      {"yes", 0, -7.0, 1, 1, 0, 0, 9},
      {"no", 0, -7.0, 1, 0, 0, 0, 9},
      {"zero", 1, 0.0, 1, 0, 0, 1, 0},
      {"obj", 0, -7.0, 0, 9, 0, 0, 9},
      {"missing", 0, -7.0, 0, 9, 0, 0, 9},
      {"both", 2, 2.0, 2, 1, 0, 2, 2},
      {"ptext", 0, -7.0, 0, 9, 2, 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double d = -7.0;
    uint8_t b = 9;
    const char* t = "default";
    uint32_t e = 9;
    EXPECT_EQ(LogicBlock_GetConstant_WLDEC(block, c.name, &d), c.dec);
    EXPECT_EQ(d, c.decValue);
    EXPECT_EQ(LogicBlock_GetConstant_BOOL(block, c.name, &b), c.boolean);
    EXPECT_EQ(b, c.boolValue);
    EXPECT_EQ(LogicBlock_GetConstant_STRING(block, c.name, &t), c.text);
    if (!c.text) {
      EXPECT_STREQ(t, "default");
    }
    EXPECT_EQ(LogicBlock_GetConstant_ENUM(block, c.name, &e), c.enumeration);
    EXPECT_EQ(e, c.enumValue);
  }
  json_decref(block->persistent);
  block->persistent = nullptr;
}

TEST_F(LogicEngineTest, StorageValuesAndTheirReaders) {
  ovextest::WriteFile("storage/" + Uuid(1) + ".json", "{\"n\": 4, \"b\": true, \"s\": \"x\", \"t\": \"2.5\"}");
  Logic* program = Make(Program({Block(1, 708), Block(2, 708)}));
  ASSERT_NE(program, nullptr);
  LogicBlock* stored = Logic_GetBlock(program, 1);
  LogicBlock* fresh = Logic_GetBlock(program, 2);

  double d = -1.0;
  uint8_t b = 9;
  EXPECT_EQ(LogicBlock_GetStorage_WLDEC(stored, "n", &d), 0);
  EXPECT_EQ(d, 4.0);
  EXPECT_EQ(LogicBlock_GetStorage_WLDEC(stored, "t", &d), 0);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(LogicBlock_GetStorage_WLDEC(stored, "s", &d), -2);
  EXPECT_EQ(LogicBlock_GetStorage_WLDEC(stored, "none", &d), -1);
  EXPECT_EQ(LogicBlock_GetStorage_Bool(stored, "b", &b), 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(LogicBlock_GetStorage_Bool(stored, "s", &b), -2);
  json_t* value = nullptr;
  EXPECT_EQ(LogicBlock_GetStorageValue(stored, "none", &value), -2);
  EXPECT_EQ(LogicBlock_GetStorageValue(fresh, "n", &value), -1);  // no file
  EXPECT_EQ(stored->dirty, 0);

  EXPECT_EQ(LogicBlock_SetStorage_WLDEC(stored, "n", 4.0), 1);  // an equal integer: nothing changes
  EXPECT_EQ(stored->dirty, 0);
  EXPECT_EQ(LogicBlock_SetStorage_WLDEC(stored, "n", 4.5), 0);
  EXPECT_EQ(stored->dirty, 1);
  EXPECT_EQ(stored->saveNow, 0);
  EXPECT_EQ(LogicBlock_SetStorage_WLDEC(stored, "n", 4.5), 1);
  EXPECT_EQ(LogicBlock_SetStorage_WLDEC(stored, "nan", NAN), -1);  // JSON holds no NaN
  EXPECT_EQ(LogicBlock_SetStorageValue(stored, "later", json_true(), 1), 0);
  EXPECT_EQ(stored->saveNow, 1);
  EXPECT_EQ(LogicBlock_SetStorageValue(stored, "later", json_false(), 0), 0);  // clears the earlier save-now
  EXPECT_EQ(stored->saveNow, 0);
  EXPECT_EQ(LogicBlock_SetStorageValue(stored, "\xff", json_true(), 0), -1);  // no valid key
  EXPECT_EQ(LogicBlock_SetStorageValue(stored, "null", nullptr, 0), -1);

  // A block without a file starts from an empty object.
  EXPECT_EQ(LogicBlock_SetStorage_WLDEC(fresh, "n", 1.0), 0);
  EXPECT_EQ(LogicBlock_GetStorage_WLDEC(fresh, "n", &d), 0);
  EXPECT_EQ(d, 1.0);
}

// Storage timing: first write on the next pass, then at most once per save
// interval; save-now writes at once; disposal writes nothing.
TEST_F(LogicEngineTest, StorageIsWrittenOnTheNextPassThenOncePerSaveInterval) {
  Logic* program = Make(Program({Block(1, 708)}));
  ASSERT_NE(program, nullptr);
  LogicBlock* block = Logic_GetBlock(program, 1);
  const std::string file = "storage/" + Uuid(1) + ".json";
  auto pass = [&](double now) { Logic_Work(program, now, -1); };
  auto stored = [&]() -> double {
    json_t* json = Logic_GetBlockStorage(program, Uuid(1).c_str());
    double v = json ? json_number_value(json_object_get(json, "v")) : -1.0;
    if (json) json_decref(json);
    return v;
  };

  pass(100.0);
  ASSERT_EQ(LogicBlock_SetStorage_WLDEC(block, "v", 1.0), 0);  // the change of the step at 100.0
  EXPECT_FALSE(HasFile(file));
  pass(100.25);
  EXPECT_EQ(stored(), 1.0);
  EXPECT_EQ(block->dirty, 0);
  EXPECT_EQ(block->nextSave, 160.25);

  pass(110.0);
  ASSERT_EQ(LogicBlock_SetStorage_WLDEC(block, "v", 2.0), 0);
  for (double t = 110.25; t < 160.0; t += 5.0) pass(t);
  pass(160.0);
  EXPECT_EQ(stored(), 1.0);
  pass(160.25);
  EXPECT_EQ(stored(), 2.0);

  ASSERT_EQ(LogicBlock_SetStorageValue(block, "v", json_real(3.0), 1), 0);
  pass(161.0);
  EXPECT_EQ(stored(), 3.0);
  EXPECT_EQ(block->nextSave, 221.0);

  ASSERT_EQ(LogicBlock_SetStorage_WLDEC(block, "v", 4.0), 0);
  Drop(program);
  program = Make(Program({Block(1, 708)}));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(stored(), 3.0);  // the pending 4.0 was not written
}

TEST_F(LogicEngineTest, AFailedWriteKeepsTheFlagsAndIsRetried) {
  Logic* program = Make(Program({Block(1, 708)}));
  ASSERT_NE(program, nullptr);
  LogicBlock* block = Logic_GetBlock(program, 1);
  const std::string file = "storage/" + Uuid(1) + ".json";
  ovextest::RemoveTree(dir_ / "storage");

  ASSERT_EQ(LogicBlock_SetStorage_WLDEC(block, "v", 1.0), 0);
  Logic_Work(program, 100.0, -1);
  EXPECT_EQ(block->dirty, 1);
  EXPECT_EQ(block->nextSave, 160.0);
  ASSERT_GE(Folder_Create("storage"), 0);
  Logic_Work(program, 159.75, -1);
  EXPECT_FALSE(HasFile(file));
  Logic_Work(program, 160.0, -1);  // the next due pass
  EXPECT_TRUE(HasFile(file));
  EXPECT_EQ(block->dirty, 0);

  // With save-now the write is tried again on every pass.
  ovextest::RemoveTree(dir_ / "storage");
  ASSERT_EQ(LogicBlock_SetStorageValue(block, "v", json_real(2.0), 1), 0);
  Logic_Work(program, 170.0, -1);
  EXPECT_EQ(block->saveNow, 1);
  ASSERT_GE(Folder_Create("storage"), 0);
  Logic_Work(program, 170.25, -1);
  EXPECT_EQ(block->saveNow, 0);
  EXPECT_EQ(ovextest::ReadFile(file), "{\n \"v\": 2.0\n}");
}

// A storage file that is there but cannot be read (a looping link, a folder)
// is not taken for a missing one: the block does not start afresh and write over it.
TEST_F(LogicEngineTest, AnUnreadableStorageFileIsNeitherReplacedNorWrittenOver) {
  Logic* program = Make(Program({Block(1, 708)}));
  ASSERT_NE(program, nullptr);
  LogicBlock* block = Logic_GetBlock(program, 1);
  const std::string file = dir_ / ("storage/" + Uuid(1) + ".json");
  ASSERT_GE(Folder_Create("storage"), 0);
  struct stat st;
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "looping link" : "folder");
    ASSERT_EQ(link ? symlink((Uuid(1) + ".json").c_str(), file.c_str()) : mkdir(file.c_str(), 0700), 0);
    json_t* value = nullptr;
    EXPECT_EQ(LogicBlock_GetStorageValue(block, "v", &value), -1);
    EXPECT_EQ(LogicBlock_SetStorage_WLDEC(block, "v", 1.0), -1);
    EXPECT_EQ(LogicBlock_SetStorageValue(block, "v", json_real(1.0), 1), -1);
    Logic_Work(program, 100.0, -1);
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(link ? S_ISLNK(st.st_mode) : S_ISDIR(st.st_mode));
    EXPECT_EQ(block->storage, nullptr);
    ASSERT_EQ(link ? unlink(file.c_str()) : rmdir(file.c_str()), 0);
  }
  // Once the file is readable again (here: gone) the block starts from an empty object.
  EXPECT_EQ(LogicBlock_SetStorage_WLDEC(block, "v", 2.0), 0);
  Logic_Work(program, 200.0, -1);
  EXPECT_EQ(ovextest::ReadFile(file), "{\n \"v\": 2.0\n}");
}

// A "uuid" that does not parse (or is the nil uuid) gives a block without a
// file: its state stays in memory and is never shared with another such block.
TEST_F(LogicEngineTest, BlocksWithoutAUsableUuidKeepTheirStateInMemory) {
  const char* texts[] = {"not-a-uuid", "12345678-1234-4234-8234-12345678zzzz", "00000000-0000-0000-0000-000000000000",
                         "12345678"};
  std::vector<std::string> blocks;
  for (unsigned i = 0; i < 4; i++) blocks.push_back(Block(i + 1, 301, "{}", {}, texts[i]));
  // A file that the nil uuid or a partial parse would have named.
  ovextest::WriteFile("storage/00000000-0000-0000-0000-000000000000.json", "{\"output\": true}");
  ovextest::WriteFile("storage/12345678-1234-4234-8234-123456780000.json", "{\"output\": true}");
  Logic* program = Make(Program(blocks));
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(Count(program), 4u);
  for (unsigned i = 1; i <= 4; i++) {
    SCOPED_TRACE(texts[i - 1]);
    LogicBlock* block = Logic_GetBlock(program, i);
    EXPECT_EQ(uuid_IsEmpty(&block->id), 1);
    EXPECT_EQ(*Output<uint8_t>(program, i, "BOOL", "Output"), 0);  // nothing read from those files
    json_t* value = nullptr;
    EXPECT_EQ(LogicBlock_GetStorageValue(block, "k", &value), -1);
    ASSERT_EQ(LogicBlock_SetStorageValue(block, "k", json_integer(i), 1), 0);
  }
  Logic_Work(program, 100.0, 1);
  for (unsigned i = 1; i <= 4; i++) {
    json_t* value = nullptr;
    ASSERT_EQ(LogicBlock_GetStorageValue(Logic_GetBlock(program, i), "k", &value), 0);
    EXPECT_EQ(json_integer_value(value), (json_int_t)i);
  }
  FolderIterator it;
  ASSERT_EQ(Folder_Open(&it, "storage"), 0);
  int files = 0;
  for (; Folder_HasNext(&it); Folder_Next(&it)) files += it.entry->d_name[0] != '.';
  Folder_Close(&it);
  EXPECT_EQ(files, 2);  // only the two planted files
}

TEST_F(LogicEngineTest, StorageFunctionsTakeOnlyAUuidText) {
  Logic* program = Make(Program({}));
  ASSERT_NE(program, nullptr);
  const std::string id = Uuid(5);
  json_t* object = json_pack("{s:b}", "output", 1);
  for (const std::string& bad : {id + "/../../escape", id + ".json", std::string("../") + id.substr(3), id.substr(1),
                                 std::string(""), id.substr(0, 35) + "g"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Logic_SetBlockStorage(program, bad.c_str(), object), -1);
    EXPECT_EQ(Logic_GetBlockStorage(program, bad.c_str()), nullptr);
  }
  EXPECT_EQ(Logic_SetBlockStorage(program, nullptr, object), -1);
  EXPECT_FALSE(HasFile(dir_ / "escape.json"));

  // Upper case is taken and named in lower case.
  std::string upper = "ABCDEF00-0000-4000-8000-00000000000A";
  EXPECT_EQ(Logic_SetBlockStorage(program, upper.c_str(), object), 0);
  EXPECT_TRUE(HasFile("storage/abcdef00-0000-4000-8000-00000000000a.json"));
  json_t* back = Logic_GetBlockStorage(program, upper.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(json_equal(back, object));
  json_decref(back);

  // Unparsable files and files that are not objects read as no storage.
  for (const char* content : {"", "{", "[1, 2]", "true", "{\"a\": 1} trailing"}) {
    SCOPED_TRACE(content);
    ovextest::WriteFile("storage/" + id + ".json", content);
    EXPECT_EQ(Logic_GetBlockStorage(program, id.c_str()), nullptr);
  }
  json_decref(object);
}

// python3's json reads the files back, and its one-space dump is byte for byte ours.
TEST_F(LogicEngineTest, StorageFilesAreJSONWithAnIndentationOfOneSpace) {
  Logic* program = Make(Program({Block(1, 708)}));
  ASSERT_NE(program, nullptr);
  LogicBlock* block = Logic_GetBlock(program, 1);
  ASSERT_EQ(LogicBlock_SetStorageValue(block, "output", json_true(), 0), 0);
  ASSERT_EQ(LogicBlock_SetStorage_WLDEC(block, "level", 21.5), 0);
  ASSERT_EQ(LogicBlock_SetStorageValue(block, "list", json_pack("[i,s,{s:n}]", 1, "two", "three"), 0), 0);
  Logic_Work(program, 10.0, 1);
  const std::string file = dir_ / ("storage/" + Uuid(1) + ".json");
  ovextest::ProcessResult result = ovextest::RunProcess(
      {"/usr/bin/python3", "-c",
       "import json,sys\n"
       "text=open(sys.argv[1]).read()\n"
       "data=json.loads(text)\n"
       "assert data['output'] is True and data['level']==21.5 and data['list'][2]['three'] is None, data\n"
       "print('same' if json.dumps(data, indent=1)==text else 'differs:'+json.dumps(data, indent=1))\n",
       file},
      true);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "same\n");
}

TEST_F(LogicEngineTest, BlockLookupByTypeAndName) {
  Logic* program = Make(Program({Block(1, 708, "{\"Name\":\"A\"}"), Block(2, 708, "{\"Name\":\"B\"}"),
                                 Block(3, 708, "{\"Name\":\"B\"}"), Block(4, 204, "{\"Name\":\"B\"}")}));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(Logic_GetBlockByTypeAndName(program, 708, "B"), Logic_GetBlock(program, 2)->instance);
  EXPECT_EQ(Logic_GetBlockByTypeAndName(program, 204, "B"), Logic_GetBlock(program, 4)->instance);
  EXPECT_EQ(Logic_GetBlockByTypeAndName(program, 204, "A"), nullptr);
  EXPECT_EQ(Logic_GetBlockByTypeAndName(program, 708, nullptr), nullptr);
}

// Allocation number g_FailAt (counted from 0) fails.
int g_FailAt = -1;
int g_Allocs = 0;
void* FailingAlloc(size_t size) { return g_Allocs++ == g_FailAt ? nullptr : malloc(size); }

// Every allocation of a program's creation, run, save and disposal may fail:
// the engine's documented result codes, a program with fewer blocks at worst, and no leak (the
// sanitizer build checks at exit).
TEST_F(LogicEngineTest, AllocationFailuresGiveTheirCodesAndLeakNothing) {
  ovextest::WriteFile("storage/" + Uuid(3) + ".json", "{\"output\": true}");
  const std::string text = Program({
      Block(1, 708, "{\"Value\":\"1\"}"),
      Block(2, 303, "{\"Input1\":\"a\",\"Input2\":\"b\"}", {In("BOOL", "Select", "Boolean", 1)}),
      Block(3, 301, "{}", {In("BOOL", "Input", "Boolean", 1)}),
      Block(4, 308, "{}", {In("BOOL", "On", "Boolean", 1)}),
      Block(5, 309, "{}", {In("BOOL", "Bit3", "Boolean", 1)}),
      Block(6, 710, "{\"Curve\":\"0>0;10>50;20>100\"}", {In("DEC", "Input", "Decimal", 1)}),
      Block(7, 701, "{\"Type\":2}", {In("DEC", "Input1", "Decimal", 1)}),
  });
  json_t* json = json_loads(text.c_str(), 0, nullptr);
  ASSERT_NE(json, nullptr);
  WAllocatorHooks hooks = {FailingAlloc, nullptr, nullptr};
  std::set<int> codes;
  int failAt = 0;
  for (;; failAt++) {
    SCOPED_TRACE(failAt);
    g_Allocs = 0;
    g_FailAt = failAt;
    WAllocator_SetHooks(&hooks);
    Logic* program = nullptr;
    int result = Logic_Initialize(engine_, nullptr, json, nullptr, "given", &program);
    codes.insert(result);
    if (result == 0) {
      EXPECT_LE(Count(program), 7u);
      for (double t = 10.0; t < 10.1; t += 0.02) Logic_Work(program, t, -1);
      LogicBlock* onOff = Logic_GetBlock(program, 4);
      if (onOff) LogicBlock_SetStorageValue(onOff, "extra", json_string("x"), 1);
      Logic_Work(program, 11.0, 1);
      Logic_Dispose(program);
    } else {
      EXPECT_TRUE(result == -2 || result == -6) << result;
      EXPECT_EQ(program, nullptr);
    }
    WAllocator_SetHooks(nullptr);
    StateMachineWorker_Work(&g_MonotonicMs);  // frees deleted tasks
    if (g_Allocs <= failAt) break;  // nothing failed: every allocation has been tried
    ASSERT_LT(failAt, 2000);
  }
  json_decref(json);
  EXPECT_GT(failAt, 40);  // the run reached well past the program record
  EXPECT_TRUE(codes.count(0) && codes.count(-2) && codes.count(-6));
}

}  // namespace
