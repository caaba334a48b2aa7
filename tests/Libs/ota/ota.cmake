# The software update against the download-host stand-in of tools/webapi over HTTPS.
ovex_add_test(NAME OTA_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OTA_test.cpp LIBS ovex_ota ovex_authclient TIMEOUT 240)
target_include_directories(OTA_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/webapi ${CMAKE_SOURCE_DIR}/tests)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME OTA_list_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OTAListFuzz.cpp LIBS ovex_ota
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/OTA_list_fuzz)
endif()
