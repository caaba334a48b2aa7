# The weather store (a forecast over HTTPS, in memory) and the "Weather" service.
add_library(ovex_weather STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Weather/Weather.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Weather/WeatherService.cpp)
target_link_libraries(ovex_weather PUBLIC ovex_base ovex_json ovex_httpclient ovex_services)
