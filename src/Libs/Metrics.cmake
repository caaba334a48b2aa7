# Metrics: the formula language and the window cursor (also used by reports),
# then the metric definitions, their slot computation, the engine and the
# service "Metrics". Arithmetic is single precision with no fused operations,
# so that results are the same bits on every target.
add_library(ovex_metricsexpr STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Metrics/MetricsExpression.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Metrics/MetricsAggregate.cpp)
target_link_libraries(ovex_metricsexpr PUBLIC ovex_base ovex_timeseries)
target_compile_options(ovex_metricsexpr PRIVATE -ffp-contract=off)

add_library(ovex_metrics STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Metrics/MetricsDefinition.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Metrics/MetricsDefinition_Work.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Metrics/MetricsEngine.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Metrics/MetricsService.cpp)
target_link_libraries(ovex_metrics PUBLIC ovex_metricsexpr ovex_calendarinterval ovex_progress ovex_services
  ovex_virtualdevice ovex_enginedefs)
target_compile_options(ovex_metrics PRIVATE -ffp-contract=off)
