# Reports: definitions, generation within a read budget, the schedule on injected
# clocks and the engine's requests.
ovex_add_test(NAME Report_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Report_test.cpp
  LIBS ovex_report)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME ReportDefinition_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReportDefinitionFuzz.cpp
    LIBS ovex_report SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/ReportDefinition_fuzz)
endif()
