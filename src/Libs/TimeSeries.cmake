# Time series: the fixed-interval history files, their side files and the
# registry of open series with its flush-on-signal handlers.
add_library(ovex_timeseries STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/TimeSeries/TimeSeries.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/TimeSeries/TimeSeriesMeta.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/TimeSeries/TimeSeriesRegistry.cpp)
target_link_libraries(ovex_timeseries PUBLIC ovex_comvalue ovex_json)
