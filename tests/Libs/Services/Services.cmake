# The service registry over the real gates, an owner record seeded in a
# temporary system root, and sessions spawned on a lone device.
ovex_add_test(NAME Services_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Services_test.cpp
  LIBS ovex_services ovex_wcomtransport ovex_wcomdevice ovex_wcomsession ovex_authclient ovex_ownertrust TIMEOUT 300)
target_include_directories(Services_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
