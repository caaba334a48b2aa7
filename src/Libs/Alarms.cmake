# Alarm definitions with their condition trees, the alarm manager and its cloud
# session "STRING(ALARMS)".
add_library(ovex_alarms STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Alarms/AlarmDefinition.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Alarms/Alarms.cpp)
target_link_libraries(ovex_alarms PUBLIC ovex_base ovex_json ovex_comvalue ovex_commessage ovex_wcomsession
  ovex_ownertrust ovex_virtualdevice)
