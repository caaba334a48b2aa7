# Week schedules: items, DateTime and the schedule's event log.
add_library(ovex_wschedulev2 STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wScheduleV2/DateTime.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wScheduleV2/wScheduleV2Item.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wScheduleV2/wScheduleV2.cpp)
target_link_libraries(ovex_wschedulev2 PUBLIC ovex_base ovex_json)
