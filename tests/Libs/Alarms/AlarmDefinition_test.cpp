// Definitions: reading rules, the condition tree and its operators, the
// evaluation step with its latching, and the nesting bound.
#include "AlarmsTestUtil.h"

namespace {

using namespace alarmtest;

struct AlarmDefinitionTest : AlarmFixture {};

TEST_F(AlarmDefinitionTest, ReadsDefaultsAndWritesKeysInOrder) {
  AlarmDefinition* d = Def(R"({"id":"x","aid":300,"priority":"7","delay":"9","title":5,"blocked":1})");
  EXPECT_EQ(DumpNew(AlarmDefinition_ToJSON(d), JSON_COMPACT),
            R"({"id":"x","dynamic":false,"priority":0,"aid":44,"title":"","description":"","delay":0,)"
            R"("eval_interval":1000,"state":false,"alarming":false,"signed":false,"blocked":false,"counter":0})");
  EXPECT_EQ(DumpNew(AlarmDefinition_ToListJSON(d), JSON_COMPACT),
            R"({"id":"x","priority":0,"aid":44,"title":"","alarming":false,"signed":false,"blocked":false,"counter":0})");
  AlarmDefinition_Dispose(d);
  // No text id: a random uuid.
  d = Def(R"({"id":12})");
  EXPECT_TRUE(uuid_Validate(AlarmDefinition_GetID(d)));
  AlarmDefinition_Dispose(d);
}

TEST_F(AlarmDefinitionTest, LeafOperatorsAndKinds) {
  struct Row {
    const char* point;
    const char* current;
    const char* op;
    const char* value;
    int expected;
  } rows[] = {
      {"t", "DOUBLE(20.00005)", "==", "DOUBLE(20)", 1}, {"t", "DOUBLE(20.0002)", "==", "DOUBLE(20)", 0},
      {"t", "DOUBLE(20.0002)", "!=", "DOUBLE(20)", 1},  {"t", "DOUBLE(5)", ">", "I32(4)", 1},
      {"t", "DOUBLE(5)", "<", "I32(4)", 0},             {"t", "DOUBLE(4)", ">=", "UI8(4)", 1},
      {"t", "DOUBLE(4)", "<=", "FLOAT(3.5)", 0},        {"t", "DOUBLE(20)", "=>", "DOUBLE(20)", 1},  // unknown: ==
      {"t", "DOUBLE(1)", "==", "BOOL(True)", 1},        {"s", "STRING(on)", ">", "STRING(on)", 0},
      {"s", "STRING(on)", "!=", "STRING(off)", 1},      {"s", "STRING(on)", "==", "STRING(on)", 1},
      {"s", "STRING(on)", "==", "DOUBLE(0)", 1},  // a text against a number compares 0.0
      {"b", "BOOL(True)", "==", "BOOL(True)", 1},       {"b", "BOOL(True)", ">", "BOOL(False)", 0},
      {"b", "BOOL(False)", "!=", "BOOL(True)", 1},
  };
  for (const Row& r : rows) {
    Set(r.point, r.current);
    AlarmDefinition* d = Def(std::string(R"({"id":"x","conditions":{"logic":"AND","conditions":[)") +
                             Leaf(r.point, r.op, r.value) + "]}}");
    EXPECT_EQ(AlarmConditionGroup_Evaluate(d->conditions), r.expected)
        << r.current << " " << r.op << " " << r.value;
    AlarmDefinition_Dispose(d);
  }
}

TEST_F(AlarmDefinitionTest, TreeBuildAndWriteBack) {
  Set("t", "DOUBLE(5.0000)");
  struct Row {
    std::string tree;
    int expected;
    std::string back;  // "" when it equals tree
  } rows[] = {
      {R"({"logic":"and","conditions":[)" + Leaf("t", ">", "DOUBLE(1.0000)") + "," + Leaf("t", "<", "DOUBLE(1.0000)") + "]}", 0,
       R"({"logic":"AND","conditions":[)" + Leaf("t", ">", "DOUBLE(1.0000)") + "," + Leaf("t", "<", "DOUBLE(1.0000)") + "]}"},
      {R"({"logic":"XOR","conditions":[)" + Leaf("t", ">", "DOUBLE(1.0000)") + "," + Leaf("t", "<", "DOUBLE(1.0000)") + "]}", 1,
       R"({"logic":"OR","conditions":[)" + Leaf("t", ">", "DOUBLE(1.0000)") + "," + Leaf("t", "<", "DOUBLE(1.0000)") + "]}"},
      {R"({"logic":"AND","conditions":[]})", 0, ""},
      {R"({"logic":"OR","conditions":[]})", 0, ""},
      // A bad value and a leaf without "point" are dropped; the rest stays.
      {R"({"logic":"AND","conditions":[)" + Leaf("t", ">", "DOUBLE(x)") + R"j(,{"operator":">","value":"I8(1)"},)j" +
           Leaf("t", ">", "DOUBLE(1.0000)") + "]}",
       1, R"({"logic":"AND","conditions":[)" + Leaf("t", ">", "DOUBLE(1.0000)") + "]}"},
      // A nested group; one without "conditions" is dropped.
      {R"({"logic":"AND","conditions":[{"logic":"OR","conditions":[)" + Leaf("t", "==", "DOUBLE(5.0000)") +
           R"(]},{"logic":"OR"}]})",
       1, R"({"logic":"AND","conditions":[{"logic":"OR","conditions":[)" + Leaf("t", "==", "DOUBLE(5.0000)") + "]}]}"},
      // An unknown address is false.
      {R"j({"logic":"OR","conditions":[{"point":"6f766578-0d00-4000-8000-0000000000ff.t","operator":"==","value":"DOUBLE(5.0000)"}]})j",
       0, ""},
  };
  for (const Row& r : rows) {
    json_t* j = J(r.tree);
    AlarmConditionGroup* g = nullptr;
    ASSERT_EQ(AlarmConditionGroup_Create(j, &g), 0) << r.tree;
    EXPECT_EQ(AlarmConditionGroup_Evaluate(g), r.expected) << r.tree;
    json_t* back = AlarmConditionGroup_ToJSON(g);
    EXPECT_EQ(Dump(back, JSON_COMPACT), r.back.empty() ? Dump(j, JSON_COMPACT) : DumpNew(J(r.back), JSON_COMPACT));
    json_decref(back);
    json_decref(j);
    AlarmConditionGroup_Dispose(g);
  }
  json_t* bad = J(R"({"logic":1,"conditions":[]})");
  AlarmConditionGroup* g = nullptr;
  EXPECT_EQ(AlarmConditionGroup_Create(bad, &g), -2);
  json_decref(bad);
  bad = J(R"({"logic":"OR","conditions":{}})");
  EXPECT_EQ(AlarmConditionGroup_Create(bad, &g), -3);
  json_decref(bad);
}

// A tree nested beyond 16 levels loses the groups below the bound; one far
// deeper (from a hostile file) builds, walks and disposes without recursing
// without end.
TEST_F(AlarmDefinitionTest, NestingIsBounded) {
  Set("t", "DOUBLE(5)");
  auto chain = [&](int levels) {
    std::string s;
    for (int i = 0; i < levels; i++) s += R"({"logic":"OR","conditions":[)";
    s += Leaf("t", "==", "DOUBLE(5)");
    for (int i = 0; i < levels; i++) s += "]}";
    return s;
  };
  auto depth = [](const AlarmConditionGroup* g) {
    int n = 0;
    while (g) {
      n++;
      const AlarmConditionElement* e =
          g->elements.count ? (const AlarmConditionElement*)g->elements.first->item : nullptr;
      g = e && e->kind == 1 ? (const AlarmConditionGroup*)e->item : nullptr;
    }
    return n;
  };
  AlarmDefinition* d = Def(R"({"id":"n","conditions":)" + chain(16) + "}");
  EXPECT_EQ(depth(d->conditions), 16);
  EXPECT_EQ(AlarmConditionGroup_Evaluate(d->conditions), 1);
  AlarmDefinition_Dispose(d);
  d = Def(R"({"id":"n","conditions":)" + chain(17) + "}");
  EXPECT_EQ(depth(d->conditions), 16);
  EXPECT_EQ(AlarmConditionGroup_Evaluate(d->conditions), 0);  // the innermost group went with its leaf
  json_t* update = J(R"({"conditions":)" + chain(900) + "}");
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(AlarmDefinition_UpdateFromJSON(d, update), 0);
  json_decref(update);
  EXPECT_EQ(depth(d->conditions), 16);
  json_decref(AlarmDefinition_ToJSON(d));
  AlarmDefinition_Dispose(d);
}

// The evaluation step as a script: each row sets the condition, maybe an
// operation, evaluates at a time and checks the flags.
TEST_F(AlarmDefinitionTest, EvaluationAndLatching) {
  struct Step {
    uint64_t at;
    int condition;  // -1 leaves it
    const char* op;  // "sign", "unsign", "block", "unblock" or ""
    int opResult;
    int alarming, isSigned, counter, pending;
  } steps[] = {
      {0, 0, "sign", -2, 0, 0, 0, 0},      // signing a quiet definition fails
      {0, 1, "", 0, 0, 0, 0, 1},           // the wait starts
      {400, -1, "", 0, 0, 0, 0, 1},        // delay 500 not passed
      {500, -1, "", 0, 1, 0, 1, 0},        // raised
      {600, 0, "", 0, 1, 0, 1, 0},         // latched while unsigned
      {700, 1, "", 0, 1, 0, 1, 0},         // no second raise
      {800, -1, "sign", 0, 1, 1, 0, 0},    // signed while true: stays
      {900, 0, "", 0, 0, 0, 0, 0},         // ends once false
      {1000, 1, "block", 0, 0, 0, 0, 0},   // blocked: no wait
      {2000, -1, "", 0, 0, 0, 0, 0},
      {2100, -1, "unblock", 0, 0, 0, 0, 1},
      {2600, -1, "block", 0, 0, 0, 0, 0},  // blocked while waiting: no raise
  };
  AlarmDefinition* d = Def(R"({"id":"e","delay":500,"conditions":{"logic":"AND","conditions":[)" +
                           Leaf("b", "==", "BOOL(True)") + "]}}");
  EXPECT_EQ(AlarmDefinition_GetNextEvalTime(d), 0u);
  int index = 0;
  for (const Step& s : steps) {
    if (s.condition >= 0) Set("b", s.condition ? "BOOL(True)" : "BOOL(False)");
    std::string op = s.op;
    int rc = 0;
    if (op == "sign") rc = AlarmDefinition_Sign(d);
    if (op == "unsign") rc = AlarmDefinition_Unsign(d);
    if (op == "block") rc = AlarmDefinition_Block(d);
    if (op == "unblock") rc = AlarmDefinition_Unblock(d);
    EXPECT_EQ(rc, s.opResult) << "step " << index;
    AlarmDefinition_Evaluate(d, s.at);
    EXPECT_EQ(AlarmDefinition_IsAlarming(d), s.alarming) << "step " << index;
    EXPECT_EQ(AlarmDefinition_IsSigned(d), s.isSigned) << "step " << index;
    EXPECT_EQ((int)AlarmDefinition_GetCounter(d), s.counter) << "step " << index;
    EXPECT_EQ(d->pending, s.pending) << "step " << index;
    EXPECT_EQ(AlarmDefinition_GetNextEvalTime(d), s.at + 1000) << "step " << index;
    index++;
  }
  // Remaining delay while waiting.
  AlarmDefinition_Unblock(d);
  Set("b", "BOOL(True)");
  AlarmDefinition_Evaluate(d, 5000);
  EXPECT_EQ(AlarmDefinition_GetRemainingDelay(d, 5200), 300u);
  EXPECT_EQ(AlarmDefinition_GetRemainingDelay(d, 5600), 0u);
  AlarmDefinition_Dispose(d);
  // Delay 0 raises at the second evaluation.
  d = Def(R"({"id":"z","conditions":{"logic":"AND","conditions":[)" + Leaf("b", "==", "BOOL(True)") + "]}}");
  AlarmDefinition_Evaluate(d, 0);
  EXPECT_EQ(AlarmDefinition_IsAlarming(d), 0);
  AlarmDefinition_Evaluate(d, 1000);
  EXPECT_EQ(AlarmDefinition_IsAlarming(d), 1);
  AlarmDefinition_Dispose(d);
}

// A leaf reads the current value: a requested value stays for the point's owner.
TEST_F(AlarmDefinitionTest, LeafLeavesRequestedValuesToTheOwner) {
  Set("t", "DOUBLE(1)");
  ComValue asked = V("DOUBLE(50)");
  ASSERT_EQ(VirtualPoint_WriteValue(P(dev, "t"), &asked), 0);
  AlarmDefinition* d = Def(R"({"id":"p","conditions":{"logic":"AND","conditions":[)" +
                           Leaf("t", ">", "DOUBLE(10)") + "]}}");
  EXPECT_EQ(AlarmConditionGroup_Evaluate(d->conditions), 0);
  ComValue adopted;
  EXPECT_EQ(VirtualPoint_GetValue(P(dev, "t"), &adopted), 0);  // still the owner's to adopt
  EXPECT_EQ(T(adopted), "DOUBLE(50.0000)");
  EXPECT_EQ(AlarmConditionGroup_Evaluate(d->conditions), 1);
  AlarmDefinition_Dispose(d);
}

TEST_F(AlarmDefinitionTest, UpdateKeepsIdAndDynamicAndRefusesDynamic) {
  AlarmDefinition* d = Def(R"({"id":"u","title":"a","delay":5})");
  json_t* update = J(R"({"id":"v","dynamic":true,"title":"b","delay":"x","counter":4,"conditions":[1]})");
  EXPECT_EQ(AlarmDefinition_UpdateFromJSON(d, update), 0);
  EXPECT_STREQ(d->id, "u");
  EXPECT_EQ(d->dynamic, 0);
  EXPECT_STREQ(d->title, "b");
  EXPECT_EQ(d->delay, 5u);
  EXPECT_EQ(d->counter, 4u);
  EXPECT_EQ(AlarmDefinition_IsDirty(d), 1);
  AlarmDefinition_Dispose(d);
  d = Def(R"({"id":"w","dynamic":true})");
  EXPECT_EQ(AlarmDefinition_UpdateFromJSON(d, update), -2);
  json_decref(update);
  AlarmDefinition_Dispose(d);
}

}  // namespace
