# The log stream session over a lone device's core session and the cloud ring.
ovex_add_test(NAME OLog_WCom_Stream_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OLog_WCom_Stream_test.cpp
  LIBS ovex_coresessions ovex_wcomtransport)
target_include_directories(OLog_WCom_Stream_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
ovex_add_fuzz(NAME utf8_repair_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/Utf8RepairFuzz.cpp LIBS ovex_base)
