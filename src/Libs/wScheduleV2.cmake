# Week schedules: items, DateTime, schedules with their files and event logs, and
# the registry with its evaluation task and cloud session "STRING(wSchedulesV2)".
add_library(ovex_wschedulev2 STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wScheduleV2/DateTime.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wScheduleV2/wScheduleV2Item.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wScheduleV2/wScheduleV2.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wScheduleV2/wSchedulesV2.cpp)
target_link_libraries(ovex_wschedulev2 PUBLIC ovex_base ovex_json ovex_comvalue ovex_commessage ovex_wcomsession ovex_ownertrust)
