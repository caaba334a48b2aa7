# The progress table and the progress session over a lone device's core session.
ovex_add_test(NAME Progress_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Progress_test.cpp
  LIBS ovex_coresessions ovex_wcomtransport)
target_include_directories(Progress_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
