// Formula texts from clients: parse, then evaluate over a statistics table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Metrics/MetricsExpression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  static const char* const labels[] = {"a", "b", "m1", nullptr};
  MetricsExpression* tree = MetricsExpression_Parse(text.c_str(), labels, 4);
  MetricsSourceStats stats[2];
  memset(stats, 0, sizeof stats);
  stats[0].sum = 1e38f;
  stats[0].hasValues = stats[0].deltaValid = 1;
  stats[1].count = 3;
  MetricsStatsTable table = {stats, 2};  // "m1" lies outside the table
  MetricsExpression_Evaluate(tree, &table);
  MetricsExpression_CanEvaluate(tree, &table);
  uint8_t flags[3] = {0, 0, 0};
  MetricsExpression_CollectSources(tree, flags, 3);
  MetricsExpression_Dispose(tree);
  return 0;
}
