# The booking-system wire format against python's hmac and zoneinfo.
ovex_add_test(NAME BOSProtocol_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/BOSProtocol_test.cpp LIBS ovex_bos)

# The libFuzzer target of the replies, the booking list and "fetchFrom".
ovex_add_fuzz(NAME bosprotocol_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BOSProtocolFuzz.cpp
  LIBS ovex_bos
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds
  ARGS -max_len=70000 -timeout=10)

# The service "BOS" against the booking-system stand-in of tools/webapi.
ovex_add_test(NAME BOSService_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/BOSService_test.cpp LIBS ovex_bosservice
  TIMEOUT 240)
target_include_directories(BOSService_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/webapi)

# Legacy booking folders and block constants migrated into calendars.
ovex_add_test(NAME BOSSchedule_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/BOSSchedule_test.cpp LIBS ovex_bosservice)

# The libFuzzer target of the "BOS" configuration, "Calendar" request bodies and legacy folders.
ovex_add_fuzz(NAME bosservice_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BOSServiceFuzz.cpp
  LIBS ovex_bosservice
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/service_seeds
  ARGS -max_len=20000 -timeout=10)
