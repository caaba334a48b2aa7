# Time-series files, their side files and the registry. The layout test runs a
# python3 reader written from the file layout; the crash tests rebuild files from
# recorded writes and kill writers by pid; the signal tests run in forked children.
ovex_add_test(NAME TimeSeries_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimeSeries_test.cpp
  LIBS ovex_timeseries)
# Files made on x86-64, checked in under fixtures/, read on every target.
ovex_add_test(NAME TimeSeriesFixture_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimeSeriesFixture_test.cpp
  LIBS ovex_timeseries)
ovex_add_test(NAME TimeSeriesCrash_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimeSeriesCrash_test.cpp
  LIBS ovex_timeseries
  TIMEOUT 300)
ovex_add_test(NAME TimeSeriesRegistry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimeSeriesRegistry_test.cpp ${CMAKE_CURRENT_LIST_DIR}/TimeSeriesMeta_test.cpp
  LIBS ovex_timeseries)

# The header reader takes files from disk that may be damaged.
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME timeseries_header_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimeSeriesHeader_fuzz.cpp
    LIBS ovex_timeseries
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz_seeds)
endif()
