# Metrics: formulas and window statistics against a numpy float32 reference,
# definitions, their slot computation on injected clocks, the engine and the service.
ovex_add_test(NAME MetricsExpression_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MetricsExpression_test.cpp
  LIBS ovex_metricsexpr)
ovex_add_test(NAME Metrics_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Metrics_test.cpp
  LIBS ovex_metrics)

# Formula texts and definition documents come from clients and files.
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME MetricsExpression_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/MetricsExpressionFuzz.cpp
    LIBS ovex_metricsexpr SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/MetricsExpression_fuzz)
  ovex_add_fuzz(NAME MetricsDefinition_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/MetricsDefinitionFuzz.cpp
    LIBS ovex_metrics SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/MetricsDefinition_fuzz)
endif()
ovex_add_test(NAME MetricsService_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MetricsService_test.cpp
  LIBS ovex_metrics ovex_wcomtransport ovex_wcomdevice ovex_wcomsession ovex_authclient ovex_ownertrust)
target_include_directories(MetricsService_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
