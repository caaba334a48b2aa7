# Reports: definitions, their generation and schedule, the engine and the service "Report".
add_library(ovex_report STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Report/ReportDefinition.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Report/ReportDefinition_Work.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Report/ReportEngine.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Report/ReportService.cpp)
target_link_libraries(ovex_report PUBLIC ovex_metricsexpr ovex_calendarinterval ovex_progress ovex_services
  ovex_virtualdevice ovex_enginedefs)
target_compile_options(ovex_report PRIVATE -ffp-contract=off)
