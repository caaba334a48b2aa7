# The cloud stream link over scripted operations and loopback TCP peers.
ovex_add_test(NAME DataLink_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DataLink_test.cpp LIBS ovex_datalink ovex_tcpclient)

if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME DataLink_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/DataLink_fuzz.cpp LIBS ovex_datalink
                SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds)
endif()
