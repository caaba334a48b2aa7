// Formulas and window statistics against tests/Libs/Metrics/metrics_ref.py, a
// numpy float32 reference that parses formulas with python's ast and reads the
// series files with tools/timeseries/ts_read.py.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <random>
#include <sstream>

#include "LogCapture.h"
#include "Metrics/MetricsAggregate.h"
#include "Metrics/MetricsExpression.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "TimeSeries/TimeSeries.h"

namespace {

std::string Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  char text[9];
  snprintf(text, sizeof text, "%08" PRIx32, u);
  return text;
}

std::vector<std::string> RunReference(const std::string& mode, const std::string& cases) {
  ovextest::WriteFile("cases.json", cases);
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", ovextest::SourceDir() + "/tests/Libs/Metrics/metrics_ref.py", mode, "cases.json"}, true);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const char* const kLabels[] = {"a", "b", "m1"};

struct Generator {
  std::mt19937 rng{4711};
  int depth = 0;
  std::string Number() {
    static const char* const forms[] = {"%d", "%d.%d", "0.%d", ".%d"};
    char text[32];
    int form = (int)(rng() % 4);
    snprintf(text, sizeof text, forms[form], form == 0 || form == 1 ? (int)(1 + rng() % 999) : (int)(rng() % 1000),
             (int)(rng() % 1000));
    return text;
  }
  std::string Factor() {
    static const char* const functions[] = {"delta", "last", "first", "avg", "mean", "min", "max", "sum", "count"};
    int pick = (int)(rng() % (depth > 4 ? 2 : 4));
    depth++;
    std::string s;
    if (pick == 0) s = Number();
    else if (pick == 1) s = std::string(functions[rng() % 9]) + (rng() % 4 ? "(" : " ( ") + kLabels[rng() % 3] + ")";
    else if (pick == 2) s = "-" + Factor();
    else s = "(" + Expression() + ")";
    depth--;
    return s;
  }
  std::string Term() {
    std::string s = Factor();
    for (int n = (int)(rng() % 3); n > 0; n--) s += std::string(rng() % 2 ? " * " : "/") + Factor();
    return s;
  }
  std::string Expression() {
    std::string s = Term();
    for (int n = (int)(rng() % 3); n > 0; n--) s += std::string(rng() % 2 ? " + " : "-") + Term();
    return s;
  }
};

// Random formulas of the grammar over random statistics give the reference's bits.
TEST(MetricsExpression, RandomFormulasMatchTheFloat32Reference) {
  ovextest::TempDir dir;
  Generator g;
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  std::string cases = "[";
  std::vector<std::string> got;
  for (int i = 0; i < 400; i++) {
    std::string formula = g.Expression();
    MetricsSourceStats stats[3];
    memset(stats, 0, sizeof stats);
    std::string statsJson = "[";
    for (int s = 0; s < 3; s++) {
      MetricsSourceStats& r = stats[s];
      r.delta = value(g.rng);
      r.last = value(g.rng);
      r.first = g.rng() % 5 ? value(g.rng) : 0.0f;  // zeros make divisions by 0
      r.avg = value(g.rng);
      r.min = value(g.rng);
      r.max = value(g.rng) * 1e30f;  // overflows to infinity
      r.sum = value(g.rng);
      r.count = (int32_t)(g.rng() % 4);
      char text[512];
      snprintf(text, sizeof text,
               "%s{\"delta\": %.9g, \"last\": %.9g, \"first\": %.9g, \"avg\": %.9g, \"min\": %.9g, \"max\": %.9g, "
               "\"sum\": %.9g, \"count\": %d}",
               s ? ", " : "", r.delta, r.last, r.first, r.avg, r.min, r.max, r.sum, r.count);
      statsJson += text;
    }
    statsJson += "]";
    cases += std::string(i ? ", " : "") + "{\"formula\": \"" + formula + "\", \"labels\": [\"a\", \"b\", \"m1\"], " +
             "\"stats\": " + statsJson + "}";
    MetricsExpression* tree = MetricsExpression_Parse(formula.c_str(), kLabels, 3);
    ASSERT_NE(tree, nullptr) << formula;
    MetricsStatsTable table = {stats, 3};
    got.push_back(Bits(MetricsExpression_Evaluate(tree, &table)));
    MetricsExpression_Dispose(tree);
  }
  cases += "]";
  std::vector<std::string> expected = RunReference("eval", cases);
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); i++) {
    bool bothNaN = expected[i].substr(1) == "fc00000" && got[i].substr(1) == "fc00000";
    EXPECT_TRUE(expected[i] == got[i] || bothNaN) << "case " << i << ": " << expected[i] << " vs " << got[i];
  }
}

TEST(MetricsExpression, ShapesAvailabilityAndSources) {
  MetricsExpression* t = MetricsExpression_Parse("(delta(energy) - delta(pv)) / 4", (const char* const[]){"energy", "pv"}, 2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->kind, METRICSEXPRESSION_BINARY);
  EXPECT_EQ(t->op, '/');
  EXPECT_EQ(t->left->op, '-');
  EXPECT_EQ(t->left->left->stat, METRICS_STAT_DELTA);
  EXPECT_EQ(t->left->right->sourceIndex, 1);
  EXPECT_EQ(t->right->number, 4.0f);
  uint8_t flags[2] = {0, 0};
  MetricsExpression_CollectSources(t, flags, 1);  // index 1 lies outside: ignored
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);
  MetricsSourceStats stats[2];
  memset(stats, 0, sizeof stats);
  MetricsStatsTable table = {stats, 2};
  EXPECT_EQ(MetricsExpression_CanEvaluate(t, &table), 0);
  stats[0].deltaValid = stats[1].deltaValid = 1;
  EXPECT_EQ(MetricsExpression_CanEvaluate(t, &table), 1);
  MetricsStatsTable shorter = {stats, 1};
  EXPECT_EQ(MetricsExpression_CanEvaluate(t, &shorter), 0);  // a source outside the table
  MetricsExpression_Dispose(t);

  // -count(a) * 2 is (-count(a)) * 2; sum and count are available without values.
  t = MetricsExpression_Parse("-count(a) * 2", kLabels, 3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->op, '*');
  EXPECT_EQ(t->left->kind, METRICSEXPRESSION_UNARY);
  EXPECT_EQ(MetricsExpression_CanEvaluate(t, &table), 1);
  MetricsExpression_Dispose(t);
  t = MetricsExpression_Parse("sum(a) / count(a)", kLabels, 3);
  EXPECT_EQ(MetricsExpression_CanEvaluate(t, &table), 1);
  EXPECT_EQ(MetricsExpression_Evaluate(t, &table), 0.0f);
  MetricsExpression_Dispose(t);
  EXPECT_EQ(MetricsExpression_Evaluate(nullptr, &table), 0.0f);
}

// Parse failures log their exact lines; nesting deeper than 64 is a parse error.
TEST(MetricsExpression, ParseErrorsAndTheNestingBound) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // in order; empty: parses
  } cases[] = {
      {"delta(a b)", {"Parse error in \"delta(a b)\" at position 9"}},
      {"sum(x)", {"MetricsExpression: Unknown source 'x'", "Parse error in \"sum(x)\" at position 5"}},
      {"median(a)", {"MetricsExpression: Unknown function 'median'", "Parse error in \"median(a)\" at position 6"}},
      {"delta a", {"Expected '(' after identifier 'delta' at pos 7", "Parse error in \"delta a\" at position 7"}},
      {"1 + #", {"MetricsExpression: Unexpected character '#' at position 4", "Parse error in \"1 + #\" at position 4"}},
      {"(1 + 2", {"Parse error in \"(1 + 2\" at position 6"}},
      {"1 2", {"Parse error in \"1 2\" at position 2"}},
      {"delta()", {"Parse error in \"delta()\" at position 6"}},
      {"delta (a)", {}},
      {std::string(64, '(') + "1" + std::string(64, ')'), {}},
      {std::string(64, '-') + "1", {}},
      {std::string(65, '(') + "1" + std::string(65, ')'), {"at position 64"}},
      {std::string(100000, '-') + "1", {"Parse error in \"-----"}},  // the line is cut at 1023 bytes
  };
  for (const Case& c : cases) {
    ovextest::LogCapture log;
    MetricsExpression* t = MetricsExpression_Parse(c.text.c_str(), kLabels, 3);
    EXPECT_EQ(t == nullptr, !c.lines.empty()) << c.text.substr(0, 80);
    ASSERT_GE(log.lines.size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); i++) EXPECT_NE(log.lines[i].find(c.lines[i]), std::string::npos) << log.lines[i];
    if (c.lines.empty()) {
      EXPECT_TRUE(log.lines.empty());
    }
    MetricsExpression_Dispose(t);
  }
  // A long chain of operators builds a tree as high as it is long: bounded too.
  std::string chain = "1";
  for (int i = 0; i < 200000; i++) chain += "+1";
  EXPECT_EQ(MetricsExpression_Parse(chain.c_str(), kLabels, 3), nullptr);
  EXPECT_EQ(MetricsExpression_Parse(nullptr, kLabels, 3), nullptr);
}

// ---- aggregation ----

struct Series {
  std::string id;
  TimeSeries* handle = nullptr;
};

class MetricsAggregateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (Series& s : series_) TimeSeries_DisposePtr(&s.handle);
  }
  TimeSeries* Make(int n, uint64_t start, uint64_t interval, uint64_t capacity) {
    Series s;
    char id[37];
    snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    s.id = id;
    EXPECT_GE(TimeSeries_InitializePtr(id, &s.handle), 0);
    EXPECT_EQ(TimeSeries_Create(s.handle, start, interval, ComValue_Type_FLOAT), 0);
    if (capacity) {
      EXPECT_EQ(TimeSeries_SetCircular(s.handle, capacity, start), 0);
    }
    series_.push_back(s);
    return s.handle;
  }
  static void Put(TimeSeries* s, uint64_t t, float v) {
    ComValue value;
    ComValue_Clear(&value);
    ComValue_SetFloat(&value, v, true);
    EXPECT_EQ(TimeSeries_SetValue(s, &t, &value, 1), 0);
  }
  std::string Path(size_t i) const { return dir_.path() + "/TS/" + series_[i].id + ".ts"; }
  ovextest::TempDir dir_;
  std::vector<Series> series_;
};

std::string Format(const MetricsStatsTable& table) {
  std::string out;
  for (int32_t i = 0; i < table.count; i++) {
    const MetricsSourceStats& r = table.stats[i];
    char text[256];
    snprintf(text, sizeof text, "%s%s %s %s %s %s %s %s %d %u %u %u %u", i ? " | " : "", Bits(r.delta).c_str(),
             Bits(r.last).c_str(), Bits(r.first).c_str(), Bits(r.avg).c_str(), Bits(r.min).c_str(),
             Bits(r.max).c_str(), Bits(r.sum).c_str(), r.count, r.expected, r.deltaValid, r.hasValues, r.incomplete);
    out += text;
  }
  return out;
}

// Random linear and ring series with gaps, random windows around the readings:
// the reference's table, and the same table for every budget from 1 to 20.
TEST_F(MetricsAggregateTest, RandomWindowsMatchTheReferenceForEveryBudget) {
  std::mt19937 rng(99);
  const uint64_t t0 = 1709294400000ull;
  const uint64_t minute = 60000;
  TimeSeries* meter = Make(1, t0, 5 * minute, 0);
  TimeSeries* noisy = Make(2, t0, minute, 0);
  TimeSeries* ring = Make(3, t0, 2 * minute, 64);
  TimeSeries* sources[4] = {meter, noisy, nullptr, ring};
  float reading = 1000.0f;
  for (int i = 0; i < 200; i++) {
    reading += (float)(rng() % 1000) / 7.0f;
    if (rng() % 5) Put(meter, t0 + (uint64_t)i * 5 * minute, reading);
  }
  std::uniform_real_distribution<float> v(-50.0f, 50.0f);
  for (int i = 0; i < 1000; i++)
    if (rng() % 3) Put(noisy, t0 + (uint64_t)i * minute, v(rng));
  for (int i = 0; i < 300; i++)
    if (rng() % 4) Put(ring, t0 + (uint64_t)i * 2 * minute, v(rng));
  std::string cases = "[";
  std::vector<std::string> got;
  for (int c = 0; c < 40; c++) {
    uint64_t from = t0 + (uint64_t)(rng() % 1100) * minute - 2 * minute + (c % 3 ? 0 : rng() % minute);
    uint64_t to = from + (uint64_t)(1 + rng() % 120) * minute;
    uint64_t now = to + (uint64_t)(rng() % 300) * minute;
    MetricsSourceStats whole[4], part[4];
    MetricsStatsTable table = {whole, 4};
    ASSERT_EQ(MetricsAggregate_Slot(sources, 4, from, to, now, 0, &table), 0);
    for (uint32_t budget = 1; budget <= 20; budget++) {
      MetricsAggregate cursor;
      MetricsAggregate_CursorReset(&cursor);
      MetricsStatsTable step = {part, 4};
      int rc;
      int calls = 0;
      do {
        uint32_t reads = 0;
        rc = MetricsAggregate_Step(&cursor, sources, 4, from, to, now, 0, budget, &reads, &step);
        ASSERT_LE(reads, budget);
        ASSERT_LT(++calls, 100000);
      } while (rc == 1);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(Format(step), Format(table)) << "budget " << budget;
    }
    got.push_back(Format(table));
    char text[512];
    snprintf(text, sizeof text,
             "%s{\"files\": [\"%s\", \"%s\", null, \"%s\"], \"from\": %llu, \"to\": %llu, \"now\": %llu}", c ? ", " : "",
             Path(0).c_str(), Path(1).c_str(), Path(2).c_str(), (unsigned long long)from, (unsigned long long)to,
             (unsigned long long)now);
    cases += text;
  }
  cases += "]";
  for (Series& s : series_) TimeSeries_Sync(s.handle);
  std::vector<std::string> expected = RunReference("aggregate", cases);
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], expected[i]) << "case " << i;
}

// delta is the difference of the interpolated boundary values; it waits for a
// reading at or after the end; a call before to + lateness does nothing.
TEST_F(MetricsAggregateTest, BoundariesInterpolateAndWaitForLaterReadings) {
  const uint64_t t0 = 1709294400000ull, m = 60000;
  TimeSeries* meter = Make(4, t0, 5 * m, 0);
  Put(meter, t0 + 5 * m, 100.0f);   // 12:05
  Put(meter, t0 + 10 * m, 110.0f);  // 12:10
  MetricsSourceStats stats[1];
  MetricsStatsTable table = {stats, 1};
  TimeSeries* sources[1] = {meter};
  // [12:07, 12:13): end not known yet; sum and count at once.
  ASSERT_EQ(MetricsAggregate_Slot(sources, 1, t0 + 7 * m, t0 + 13 * m, t0 + 20 * m, 0, &table), 0);
  EXPECT_EQ(stats[0].deltaValid, 0);
  EXPECT_EQ(stats[0].count, 2);  // the slots holding 12:07 and 12:12
  Put(meter, t0 + 15 * m, 120.0f);
  ASSERT_EQ(MetricsAggregate_Slot(sources, 1, t0 + 7 * m, t0 + 13 * m, t0 + 20 * m, 0, &table), 0);
  EXPECT_EQ(stats[0].deltaValid, 1);
  EXPECT_FLOAT_EQ(stats[0].delta, 116.0f - 104.0f);
  float at = 0;
  EXPECT_EQ(MetricsAggregate_InterpolateMeter(meter, t0 + 12 * m, t0 + 20 * m, 5 * m, &at), 1);
  EXPECT_FLOAT_EQ(at, 114.0f);
  EXPECT_EQ(MetricsAggregate_ChangeAnchor(meter, t0 + 12 * m, 10), t0 + 10 * m);
  MetricsAggregate cursor;
  MetricsAggregate_CursorReset(&cursor);
  EXPECT_EQ(MetricsAggregate_Step(&cursor, sources, 1, t0, t0 + 15 * m, t0 + 16 * m, 5 * m, 0, nullptr, &table), 4);
  EXPECT_EQ(cursor.started, 0);
  EXPECT_EQ(MetricsAggregate_CursorProgress(&cursor, 1, t0, t0 + 15 * m), 0.0f);
  // With a budget of 10 over 96 slots the first call stops after 10 reads.
  TimeSeries* fine = Make(5, t0, m, 0);
  TimeSeries* one[1] = {fine};
  uint32_t reads = 0;
  EXPECT_EQ(MetricsAggregate_Step(&cursor, one, 1, t0, t0 + 96 * m, t0 + 200 * m, 0, 10, &reads, &table), 1);
  EXPECT_EQ(reads, 10u);
  EXPECT_NEAR(MetricsAggregate_CursorProgress(&cursor, 1, t0, t0 + 96 * m), 10.0f / 96.0f, 1e-6);
  EXPECT_EQ(MetricsAggregate_Step(nullptr, one, 1, t0, t0 + m, t0 + m, 0, 0, nullptr, &table), -1);
}

}  // namespace
