# Alarm definitions, the alarm manager and its session over the device manager
# of the points tests, on a temporary data folder and an injected clock.
ovex_add_test(NAME Alarms_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AlarmDefinition_test.cpp ${CMAKE_CURRENT_LIST_DIR}/Alarms_test.cpp
  LIBS ovex_alarms TIMEOUT 300)
target_include_directories(Alarms_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption
  ${CMAKE_SOURCE_DIR}/tests/Libs/VirtualDevice)

if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME alarm_definition_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/AlarmDefinitionFuzz.cpp
    LIBS ovex_alarms SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds)
endif()
