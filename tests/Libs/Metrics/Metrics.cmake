# Metrics: formulas and window statistics against a numpy float32 reference,
# definitions, their slot computation on injected clocks, the engine and the service.
ovex_add_test(NAME MetricsExpression_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MetricsExpression_test.cpp
  LIBS ovex_metricsexpr)
ovex_add_test(NAME Metrics_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Metrics_test.cpp
  LIBS ovex_metrics)
