# The weather store and its service, against tools/webapi over HTTPS.
ovex_add_test(NAME Weather_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Weather_test.cpp LIBS ovex_weather ovex_optimumstart_weather TIMEOUT 240)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME Weather_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/WeatherFuzz.cpp LIBS ovex_weather
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/Weather_fuzz)
endif()
target_include_directories(Weather_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/webapi)
