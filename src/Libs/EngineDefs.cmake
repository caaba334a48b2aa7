# What the engines of user definitions share (metrics, reports, notifications):
# the definition files, the requests, the engine's own device and the points.
add_library(ovex_enginedefs STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/EngineDefs/EngineDefs.cpp)
target_link_libraries(ovex_enginedefs PUBLIC ovex_base ovex_json ovex_calendarinterval ovex_services
  ovex_virtualdevice)
