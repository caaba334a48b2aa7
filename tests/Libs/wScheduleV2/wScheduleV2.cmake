# Week schedule items and DateTime, under fixed time zones.
ovex_add_test(NAME wScheduleV2Item_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wScheduleV2Item_test.cpp LIBS ovex_wschedulev2)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME wScheduleV2Item_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/wScheduleV2ItemFuzz.cpp LIBS ovex_wschedulev2
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/wScheduleV2Item_fuzz)
endif()
ovex_add_test(NAME wScheduleV2_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wScheduleV2_test.cpp LIBS ovex_wschedulev2)
ovex_add_test(NAME wSchedulesV2_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wSchedulesV2_test.cpp
  LIBS ovex_wschedulev2 ovex_coresessions ovex_wcomtransport)
target_include_directories(wSchedulesV2_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME wScheduleV2File_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/wScheduleV2FileFuzz.cpp LIBS ovex_wschedulev2
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/wScheduleV2File_fuzz)
endif()
